// Band work: one run's counters shared between the caller and helper
// threads that the module starts on first use and joins at exit.
#include "tovrin.camera.picture.bands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QELTQuorvel::CameraPixels {

namespace {

// One call's bands. A helper that arrives after the last band was taken
// finds nothing to do and never touches the caller's function.
struct BandRun {
    const std::function<void(int, int)>* band = nullptr;
    int height = 0;
    int bandRows = 1;
    int total = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable finished;
};

void workOn(BandRun& run) {
    for (;;) {
        const int i = run.next.fetch_add(1, std::memory_order_acq_rel);
        if (i >= run.total) return;
        const int y0 = i * run.bandRows;
        (*run.band)(y0, std::min(run.bandRows, run.height - y0));
        if (run.done.fetch_add(1, std::memory_order_acq_rel) + 1 == run.total) {
            std::lock_guard<std::mutex> lock(run.mutex);
            run.finished.notify_all();
        }
    }
}

// The helper threads: each waits for a newer run than it last saw and
// works on it. Started on first use; joined when the program exits.
class Helpers {
public:
    explicit Helpers(int count) : m_owner(::getpid()) {
        m_threads.reserve(size_t(count));
        for (int i = 0; i < count; ++i) m_threads.emplace_back([this] { loop(); });
    }
    ~Helpers() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        // A forked child has the object but not the threads.
        for (std::thread& t : m_threads) ::getpid() == m_owner ? t.join() : t.detach();
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    void offer(std::shared_ptr<BandRun> run) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_run = std::move(run);
            ++m_generation;
        }
        m_wake.notify_all();
    }

private:
    void loop() {
        unsigned long seen = 0;
        for (;;) {
            std::shared_ptr<BandRun> run;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
                if (m_stopping) return;
                seen = m_generation;
                run = m_run;
            }
            if (run) workOn(*run);
        }
    }

    const pid_t m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<BandRun> m_run;  // the newest run; an older one is finished by its caller
    unsigned long m_generation = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

Helpers& helpers() {
    static Helpers instance(pictureBandHelpers());
    return instance;
}

}  // namespace

int pictureBandHelpers() {
    // Asked once: the count reads the system's processor list.
    static const int helpers = std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 3);
    return helpers;
}

void forEachBand(int height, int bandRows, const std::function<void(int y0, int rows)>& band, int minParallelRows) {
    if (height <= 0) return;
    bandRows = std::max(1, bandRows);
    const int total = (height + bandRows - 1) / bandRows;
    if (height < minParallelRows || total < 2 || pictureBandHelpers() == 0) {
        for (int y0 = 0; y0 < height; y0 += bandRows) band(y0, std::min(bandRows, height - y0));
        return;
    }
    auto run = std::make_shared<BandRun>();
    run->band = &band;
    run->height = height;
    run->bandRows = bandRows;
    run->total = total;
    // Publishes the fields above (and the caller's pictures) to whichever
    // thread takes a band.
    run->next.store(0, std::memory_order_release);
    helpers().offer(run);
    workOn(*run);
    std::unique_lock<std::mutex> lock(run->mutex);
    run->finished.wait(lock, [&] { return run->done.load(std::memory_order_acquire) == total; });
}

}  // namespace QELTQuorvel::CameraPixels
