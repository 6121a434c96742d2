// Wi-Fi scanner: timer, scan jobs on worker threads, sorting and rogue checks.
#include "tovrin.device.wifi.scanner.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {
const std::string kModule = "wifi";
// How long the scanner's end waits for a job it abandoned: an abandoned
// nmcli run is stopped within a few tens of milliseconds and reaped within
// a second even when it ignores the kill's first moments.
constexpr int kAbandonedJobWaitMs = 1500;
// A hidden network at least this strong is worth a warning.
constexpr int kStrongHiddenRssiDbm = -49;

// Each scan runs on a thread of its own, never on Qt's global pool: Qt's own
// painting hands parts of its work to the global pool and waits for them on
// the GUI thread, so an nmcli call stuck there up to its time-out would stall
// the window. Plain threads, started per job and joined here, also keep every
// hand-off (the start, the end) where ThreadSanitizer sees it: a pooled
// thread idling in Qt's uninstrumented wait between jobs hid the start of
// the next job from it. The pool lives until the program exits, which waits
// for a scan in flight.
class ScanPool {
public:
    ~ScanPool() { waitForDone(-1); }

    // Any thread; never blocks (it may join a job thread that already
    // finished). A thread that cannot be started drops the job with an error.
    template <class F>
    void run(F&& job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        joinFinishedLocked();
        Worker& worker = m_workers.emplace_back();
        try {
            worker.thread = std::thread([this, &worker, job = std::forward<F>(job)]() mutable {
                {
                    auto ending = std::move(job);  // its captures go before the job counts as done
                    ending();
                }
                std::lock_guard<std::mutex> done(m_mutex);
                worker.finished = true;
                m_changed.notify_all();
            });
        } catch (const std::system_error& e) {
            m_workers.pop_back();
            QUORVEL_LOG_ERROR(std::string("Cannot start a Wi-Fi scan thread: ") + e.what());
        }
    }

    // Any thread but a scan's; blocks up to timeoutMs (-1: no limit). True
    // when no scan is left, and then what the scans did is visible here.
    bool waitForDone(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto allFinished = [this] {
            return std::all_of(m_workers.begin(), m_workers.end(), [](const Worker& w) { return w.finished; });
        };
        bool done = true;
        if (timeoutMs < 0)
            m_changed.wait(lock, allFinished);
        else
            done = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), allFinished);
        joinFinishedLocked();
        return done;
    }

private:
    struct Worker {
        std::thread thread;
        bool finished = false;  // under m_mutex; the thread only returns after setting it
    };

    void joinFinishedLocked() {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (!it->finished) {
                ++it;
                continue;
            }
            it->thread.join();
            it = m_workers.erase(it);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Worker> m_workers;  // a list: a running job holds its own entry
};

ScanPool& scanPool() {
    static ScanPool pool;
    return pool;
}

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// What a scan job needs of the scanner. The job holds it by shared pointer;
// the scanner clears `owner` under the mutex when it goes, so a job that
// finishes late delivers nothing.
struct WiFiScanner::Shared {
    std::mutex mutex;
    WiFiScanner* owner = nullptr;
    std::mutex networksMutex;
    std::vector<WiFiNetwork> networks;
};

WiFiScanner::WiFiScanner(QObject* parent, std::shared_ptr<WiFiBackend> backend)
    : QObject(parent), m_backend(backend ? std::move(backend) : createDefaultWiFiBackend()),
      m_shared(std::make_shared<Shared>()) {
    qRegisterMetaType<WiFiNetwork>("WiFiNetwork");
    qRegisterMetaType<std::vector<WiFiNetwork>>("std::vector<WiFiNetwork>");
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = this;
    }
    QUORVEL_LOG_INFO("WiFiScanner created -- NetworkManager (nmcli) bridge ready");
}

WiFiScanner::~WiFiScanner() {
    shutdown();
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    // A job still waiting on the tool (one that hangs) ends within moments,
    // so the program's exit, which waits for the jobs, does not wait for it.
    m_backend->abandon();
    // Wait those moments here, so the back end's last user is joined before
    // it goes: the job starts the tool with QProcess, whose fork on the job's
    // thread hides that thread's hand-backs from ThreadSanitizer, and only
    // the join is seen for certain. A job that outlasts the wait still holds
    // the back end by its shared pointer.
    scanPool().waitForDone(kAbandonedJobWaitMs);
    QUORVEL_LOG_INFO("WiFiScanner destroyed");
}

bool WiFiScanner::initialize() {
    if (initialized) {
        QUORVEL_LOG_WARN("WiFiScanner already initialized");
        return true;
    }
    QUORVEL_LOG_INFO("Initializing NetworkManager WiFi scanner...");
    return takeProbe(probe(*m_backend));
}

WiFiScanner::Probe WiFiScanner::probe(WiFiBackend& backend) {
    Probe p;
    std::string whyNot;
    if (!backend.openClient(&whyNot)) {
        p.error = whyNot.empty() ? "NetworkManager cannot be reached" : whyNot;
        p.logLine = "NetworkManager unavailable: " + p.error;
        return p;
    }
    const auto name = backend.interfaceName(&whyNot);
    if (!name) {
        p.error = whyNot.empty() ? "no Wi-Fi interface" : whyNot;
        p.logLine = "No WiFi interface available on this system: " + p.error;
        return p;
    }
    p.ok = true;
    p.interfaceName = name->empty() ? "unknown" : *name;
    p.poweredOn = backend.poweredOn();
    return p;
}

bool WiFiScanner::takeProbe(const Probe& p) {
    if (!p.ok) {
        m_unavailableReason = QString::fromStdString(p.error);
        if (startsFailureEpisode()) QUORVEL_LOG_WARN(p.logLine);
        return false;
    }
    endFailureEpisode();
    m_unavailableReason.clear();
    interfaceName = p.interfaceName;
    m_clientOpen = true;
    QUORVEL_LOG_INFO("NetworkManager interface '" + interfaceName + "' initialized successfully");
    if (!p.poweredOn)
        QUORVEL_LOG_WARN("WiFi interface '" + interfaceName + "' is powered off -- scans will fail until enabled");
    scanTimer = new QTimer(this);
    connect(scanTimer, &QTimer::timeout, this, &WiFiScanner::onScanTimer);
    initialized = true;
    QUORVEL_LOG_INFO("WiFi scanner initialization complete");
    return true;
}

bool WiFiScanner::startsFailureEpisode() { return m_failuresInEpisode++ == 0; }

void WiFiScanner::endFailureEpisode() {
    if (m_failuresInEpisode == 0) return;
    QUORVEL_LOG_INFO("NetworkManager answers again after " + std::to_string(m_failuresInEpisode) +
                     (m_failuresInEpisode == 1 ? " failed attempt" : " failed attempts"));
    m_failuresInEpisode = 0;
}

void WiFiScanner::start(unsigned intervalMs) {
    if (initialized || m_starting) return;
    QUORVEL_LOG_INFO("Initializing NetworkManager WiFi scanner...");
    m_starting = true;
    startRetryTimer(intervalMs);
    onRetryTimer();
}

void WiFiScanner::retryUntilAvailable(unsigned intervalMs) {
    if (initialized) return;
    QUORVEL_LOG_INFO("Asking NetworkManager again every " + std::to_string(intervalMs) + "ms");
    startRetryTimer(intervalMs);
}

void WiFiScanner::startRetryTimer(unsigned intervalMs) {
    m_retryIntervalMs = intervalMs;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        connect(m_retryTimer, &QTimer::timeout, this, &WiFiScanner::onRetryTimer);
    }
    m_retryTimer->start(static_cast<int>(intervalMs));
}

template <class Work, class Deliver>
void WiFiScanner::runJob(Work work, Deliver deliver) {
    std::shared_ptr<Shared> shared = m_shared;
    std::shared_ptr<WiFiBackend> backend = m_backend;
    scanPool().run([shared, backend, work = std::move(work), deliver = std::move(deliver)]() mutable {
        {
            // A scanner gone before its job started asks NetworkManager nothing.
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!shared->owner) return;
        }
        auto result = work(*backend);
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (WiFiScanner* owner = shared->owner) deliver(owner, *shared, std::move(result));  // else the scanner is gone
    });
}

void WiFiScanner::onRetryTimer() {
    // A try still waiting on the tool is not doubled.
    if (initialized || m_retryInFlight) return;
    m_retryInFlight = true;
    runJob(&WiFiScanner::probe, [](WiFiScanner* owner, Shared&, Probe p) {
        postToThread(owner, [owner, p = std::move(p)] {
            owner->m_retryInFlight = false;
            // Shut down meanwhile: the answer is no longer wanted.
            if (!owner->m_retryTimer || !owner->m_retryTimer->isActive() || owner->initialized) return;
            const bool firstAnswer = std::exchange(owner->m_starting, false);
            if (!owner->takeProbe(p)) {
                if (firstAnswer) {
                    QUORVEL_LOG_INFO("Asking NetworkManager again every " +
                                     std::to_string(owner->m_retryIntervalMs) + "ms");
                    emit owner->startFailed(owner->m_unavailableReason);
                } else {
                    emit owner->scanFailed(owner->m_unavailableReason);
                }
                return;
            }
            owner->m_retryTimer->stop();
            owner->startScanning(owner->m_retryIntervalMs);
            emit owner->ready();
        });
    });
}

void WiFiScanner::shutdown() {
    if (m_retryTimer) m_retryTimer->stop();
    m_starting = false;
    if (!initialized) return;
    QUORVEL_LOG_INFO("Shutting down WiFi scanner...");
    stopScanning();
    m_clientOpen = false;
    if (scanTimer) scanTimer->stop();
    scanTimer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_shared->networksMutex);
        m_shared->networks.clear();
    }
    interfaceName.clear();
    m_scanFailing = false;
    m_unavailableReason.clear();
    initialized = false;
    QUORVEL_LOG_INFO("WiFi scanner shutdown complete");
}

void WiFiScanner::startScanning(unsigned intervalMs) {
    if (!initialized) {
        QUORVEL_LOG_ERROR("Cannot start scanning -- not initialized");
        return;
    }
    if (scanning) {
        QUORVEL_LOG_WARN("WiFi scanning already active");
        return;
    }
    scanIntervalMs = intervalMs;
    QUORVEL_LOG_INFO("Starting periodic WiFi scan every " + std::to_string(intervalMs) + "ms");
    onScanTimer();
    scanTimer->start(static_cast<int>(intervalMs));
    scanning = true;
    QUORVEL_LOG_INFO("Periodic WiFi scanning active");
}

void WiFiScanner::stopScanning() {
    if (!scanning) return;
    QUORVEL_LOG_INFO("Stopping periodic WiFi scanning");
    if (scanTimer) scanTimer->stop();
    scanning = false;
    QUORVEL_LOG_INFO("Periodic WiFi scanning stopped");
}

std::string WiFiScanner::getInterfaceName() const { return interfaceName; }

bool WiFiScanner::waitForScans(int timeoutMs) { return scanPool().waitForDone(timeoutMs); }

std::vector<WiFiNetwork> WiFiScanner::lastNetworks() const {
    std::lock_guard<std::mutex> lock(m_shared->networksMutex);
    return m_shared->networks;
}

void WiFiScanner::onScanTimer() {
    if (!m_clientOpen) {
        QUORVEL_LOG_ERROR("WiFi client handle is null -- cannot scan");
        return;
    }
    runJob(&WiFiScanner::performScan, [](WiFiScanner* owner, Shared& shared, ScanResult result) {
        // Rogue hits are queued before the list, so receivers see them first.
        if (result.ok) {
            for (const WiFiNetwork& n : result.networks) {
                const std::string reason = rogueReason(n);
                if (reason.empty()) continue;
                postToThread(owner, [owner, n, reason] { emit owner->rogueNetworkDetected(n, reason); });
            }
            {
                std::lock_guard<std::mutex> netLock(shared.networksMutex);
                shared.networks = result.networks;
            }
            postToThread(owner, [owner, list = std::move(result.networks)] {
                owner->endFailureEpisode();
                owner->m_scanFailing = false;
                owner->m_unavailableReason.clear();
                emit owner->networksUpdated(list);
            });
        } else {
            // The list of an earlier scan is no longer what is in the air.
            {
                std::lock_guard<std::mutex> netLock(shared.networksMutex);
                shared.networks.clear();
            }
            postToThread(owner, [owner, error = QString::fromStdString(result.error), line = result.logLine] {
                if (owner->startsFailureEpisode()) QUORVEL_LOG_ERROR(line);
                owner->m_unavailableReason = error;
                owner->m_scanFailing = true;
                emit owner->scanFailed(error);
            });
        }
    });
}

WiFiScanner::ScanResult WiFiScanner::performScan(WiFiBackend& backend) {
    ScanResult result;
    std::string whyNot;
    if (!backend.interfaceName(&whyNot)) {
        result.error = whyNot.empty() ? "no Wi-Fi interface" : whyNot;
        result.logLine = "WiFi interface unavailable during scan: " + result.error;
        return result;
    }
    if (!backend.poweredOn()) {
        // Not a failure: with the radio off no network is visible.
        QUORVEL_LOG_WARN("WiFi interface is powered off -- skipping scan");
        result.ok = true;
        return result;
    }
    WiFiScanOutcome outcome = backend.scan();
    if (!outcome.ok) {
        result.error = outcome.error;
        result.logLine = "NetworkManager scan failed: " + result.error;
        return result;
    }
    const int64_t now = nowMicros();
    int hiddenCount = 0;
    for (const WiFiSighting& s : outcome.networks) {
        result.networks.push_back(fromSighting(s, now));
        if (result.networks.back().hidden) ++hiddenCount;
    }
    std::stable_sort(result.networks.begin(), result.networks.end(),
                     [](const WiFiNetwork& a, const WiFiNetwork& b) { return a.rssi > b.rssi; });
    QUORVEL_LOG_INFO("Scan complete: " + std::to_string(result.networks.size()) + " networks found (" +
                         std::to_string(hiddenCount) + " hidden)");
    result.ok = true;
    return result;
}

WiFiNetwork WiFiScanner::fromSighting(const WiFiSighting& s, int64_t timestamp) {
    WiFiNetwork n;
    if (s.ssid) {
        n.ssid = *s.ssid;
        n.hidden = false;
    } else {
        n.hidden = true;
    }
    if (s.bssid) n.bssid = *s.bssid;
    n.rssi = s.rssiDbm;
    if (s.channel) {
        n.channel = *s.channel;
        switch (s.channelBand) {
        case 3: n.band = "6GHz"; break;
        case 2: n.band = "5GHz"; break;
        case 1: n.band = "2.4GHz"; break;
        default: n.band = "Unknown";
        }
        n.frequency = channelToFrequency(n.channel, n.band);
    }
    auto has = [&](int code) { return s.security.count(code) > 0; };
    if (has(11) || has(12)) n.security = "WPA3";
    else if (has(4) || has(9)) n.security = "WPA2";
    else if (has(2) || has(7)) n.security = "WPA";
    else if (has(1)) n.security = "WEP";
    else if (has(0)) n.security = "Open";
    else n.security = "Unknown";
    n.timestamp = timestamp;
    return n;
}

std::string WiFiScanner::rogueReason(const WiFiNetwork& n) {
    if (n.security == "Open" && !n.ssid.empty())
        return "Open network detected -- possible evil twin or rogue AP: " + n.ssid;
    if (n.hidden && n.rssi >= kStrongHiddenRssiDbm)
        return "Strong hidden network at " + std::to_string(n.rssi) + " dBm on channel " + std::to_string(n.channel) +
               " -- possible covert surveillance device";
    return {};
}

double WiFiScanner::channelToFrequency(int channel, const std::string band) {
    if (band == "2.4GHz" && channel >= 1 && channel <= 13) return (2407.0 + 5.0 * channel) * 1e6;
    if (band == "2.4GHz" && channel == 14) return 2.484e9;
    if (band == "5GHz" && channel >= 36 && channel <= 177) return (5000.0 + 5.0 * channel) * 1e6;
    if (band == "6GHz" && channel >= 1 && channel <= 233) return (5950.0 + 5.0 * channel) * 1e6;
    QUORVEL_LOG_WARN("Unrecognized channel/band combination: ch=" + std::to_string(channel) + " band=" + band);
    return 0;
}

}  // namespace QELTQuorvel
