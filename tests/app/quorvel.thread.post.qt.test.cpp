// The thread hand-off helpers: a blocking call made on the target's own
// thread runs at once, and one whose target is destroyed before it ran, or
// whose thread runs no event loop, reports that it never ran. Then the helpers as ThreadSanitizer sees them,
// with the project's suppression list: a plain counter written on both sides of a
// hand-off through Qt (a queued call, a thread pool, a direct connection
// made while the emitting thread runs). Done past the helper, the race must
// be reported (Qt's own locking is invisible to the sanitizer, and the
// suppressions must not hide a race in our code just because Qt is on the
// stack); done through the helper, nothing may be. A thread of ours that
// ends unjoined is still reported as a leak: the list drops only the leaks of
// threads a library started itself.
// Each case runs this test program again as a child under the sanitizer and
// reads its report. Needs a ThreadSanitizer build; elsewhere it skips.
#include "quorvel.thread.post.qt.h"

#include "program.run.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QProcessEnvironment>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace QELTQuorvel;

namespace {

constexpr const char* kModeVariable = "QUORVEL_HANDOFF_PROBE";
constexpr const char* kChildTest = "ThreadPostProbe.ChildRacesOnACounter";

// Written on both sides of the hand-off; deliberately not atomic.
struct Counter {
    int value = 0;
};

// Out of line, so the sanitizer's report names the side that wrote.
[[gnu::noinline]] void writeOnWorker(Counter& counter) { counter.value = 1; }
[[gnu::noinline]] void writeOnGuiThread(Counter& counter) { counter.value += 1; }

// The worker writes, then hands the GUI thread a call that writes again.
void postedFromWorker(const char* mode) {
    QObject receiver;  // lives on the GUI thread
    QEventLoop loop;
    auto counter = std::make_shared<Counter>();
    std::thread worker([&] {
        writeOnWorker(*counter);
        auto onGui = [counter, &loop] {
            writeOnGuiThread(*counter);
            loop.quit();
        };
        if (std::strcmp(mode, "plain-post") == 0) {
            QMetaObject::invokeMethod(&receiver, onGui, Qt::QueuedConnection);
        } else {
            postToThread(&receiver, onGui);
        }
    });
    loop.exec();
    worker.join();
}

// The GUI thread writes, then a QThread's event loop runs a call that writes
// and is waited for, and the GUI thread writes again; then a thread writes
// as its last step and the GUI thread writes after waiting for its end.
// Each of the two hand-offs goes through the helper or past it.
void calledOnThreadAndEnded(bool callThroughHelper, bool endThroughHelper) {
    Counter counter;
    {
        QThread thread;
        QObject context;
        context.moveToThread(&thread);
        thread.start();
        writeOnGuiThread(counter);
        auto call = [&] { writeOnWorker(counter); };
        if (callThroughHelper) {
            callOnThreadAndWait(&context, call);
        } else {
            QMetaObject::invokeMethod(&context, call, Qt::BlockingQueuedConnection);
        }
        writeOnGuiThread(counter);
        thread.quit();
        waitForThreadEnd(&thread);
    }
    std::unique_ptr<QThread> ending(QThread::create([&] { writeOnWorker(counter); }));
    if (endThroughHelper) {
        announceThreadEnd(ending.get());
        ending->start();
        waitForThreadEnd(ending.get());
    } else {
        ending->start();
        ending->wait();
    }
    writeOnGuiThread(counter);
}

// Set on one thread, waited for on another, through a lock the sanitizer
// sees (so it adds no hand-off of its own beyond the one it stands for).
class Signalled {
public:
    void set() {
        // Notified under the lock: the waiter may free this as soon as it
        // sees the flag.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// The GUI thread writes, a pool thread writes, the GUI thread writes again
// once told. The pool's thread is started first (its start alone would order
// the writes) and left idle, so only the queue hands the job over.
void ranOnPool(bool throughHelper) {
    Counter counter;
    Signalled ran;
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    Signalled warm;
    pool.start([&warm] { warm.set(); });
    warm.wait();
    writeOnGuiThread(counter);
    auto job = [&] {
        writeOnWorker(counter);
        ran.set();
    };
    if (throughHelper) {
        runOnPool(&pool, job);
    } else {
        pool.start(job);
    }
    ran.wait();
    writeOnGuiThread(counter);
}

// The GUI thread writes, then connects a slot to a timer that already fires
// on a running thread; the slot writes once, and the GUI thread disconnects
// it while that thread still runs, then writes again.
void connectedWhileRunning(bool throughHelper) {
    Counter counter;
    QThread thread;
    QTimer timer;
    timer.setInterval(1);
    timer.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &timer, qOverload<>(&QTimer::start));
    thread.start();
    std::atomic<bool> fired{false};
    Signalled ran;
    writeOnGuiThread(counter);
    auto slot = [&counter, &fired, &ran] {
        if (fired.exchange(true)) return;
        writeOnWorker(counter);
        ran.set();
    };
    const QMetaObject::Connection connection =
        throughHelper ? connectDirect(&timer, &QTimer::timeout, &timer, slot)
                      : QObject::connect(&timer, &QTimer::timeout, &timer, slot, Qt::DirectConnection);
    ran.wait();
    QObject::disconnect(connection);
    writeOnGuiThread(counter);
    callOnThreadAndWait(&timer, [&timer] { timer.stop(); });
    thread.quit();
    waitForThreadEnd(&thread);
}

// The event dispatcher of a thread that runs no event loop. It only tells,
// once armed, that something was posted to the thread (posting wakes the
// dispatcher of the receiver's thread), so a test knows a queued call waits
// there undelivered.
class PostWatcher final : public QAbstractEventDispatcher {
public:
    void arm() { m_armed.store(true); }
    void waitForPost() { m_posted.wait(); }

    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {
        if (m_armed.load()) m_posted.set();
    }
    void interrupt() override {}

private:
    std::atomic<bool> m_armed{false};
    Signalled m_posted;
};

// A thread that runs no event loop the first time it is started: it ends
// when told, or once a call was posted to it; started again it runs one.
class LoopOnSecondRun final : public QThread {
public:
    // What each run wrote is handed to whoever waits for its end.
    LoopOnSecondRun() { announceThreadEnd(this); }
    // Before start(). The first run ends as soon as something is posted.
    void endFirstRunOncePosted() {
        auto* watcher = new PostWatcher;  // owned by the thread from here on
        setEventDispatcher(watcher);
        watcher->arm();
        m_watcher = watcher;
    }
    void endFirstRun() { m_end.set(); }

protected:
    void run() override {
        if (m_runs++ > 0) {
            exec();
        } else if (m_watcher) {
            m_watcher->waitForPost();
        } else {
            m_end.wait();
        }
    }

private:
    std::atomic<int> m_runs{0};
    PostWatcher* m_watcher = nullptr;
    Signalled m_end;
};

}  // namespace

// Called on the target's own thread the call runs there and then (a queued
// blocking call would wait for itself); from any other thread it runs on the
// target's thread before the caller goes on.
TEST(ThreadPost, BlockingCallRunsOnTheTargetsThreadAndAtOnceOnItsOwn) {
    QThread worker;
    worker.start();
    QObject onGui;
    QObject onWorker;
    onWorker.moveToThread(&worker);
    const struct {
        const char* name;
        QObject* target;
        QObject* caller;  // the call is made on this object's thread
    } kCases[] = {
        {"gui-thread-calls-its-own-object", &onGui, &onGui},
        {"worker-calls-its-own-object", &onWorker, &onWorker},
        {"gui-thread-calls-the-workers-object", &onWorker, &onGui},
        {"worker-calls-the-gui-threads-object", &onGui, &onWorker},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bool returned = false;
        bool ranBeforeReturn = false;
        QThread* ranOn = nullptr;
        QEventLoop loop;
        postToThread(c.caller, [&] {
            bool ran = false;
            returned = callOnThreadAndWait(c.target, [&] {
                ranOn = QThread::currentThread();
                ran = true;
            });
            ranBeforeReturn = ran;
            postToThread(&loop, [&loop] { loop.quit(); });
        });
        loop.exec();
        EXPECT_TRUE(returned);
        EXPECT_TRUE(ranBeforeReturn);
        EXPECT_EQ(ranOn, c.target->thread());
    }
    worker.quit();
    ASSERT_TRUE(waitForThreadEnd(&worker));
}

// The target is destroyed on its own thread while the call waits in that
// thread's queue: the caller is released and told the call never ran.
TEST(ThreadPost, BlockingCallWhoseTargetIsDestroyedFirstReturnsFalse) {
    auto* watcher = new PostWatcher;  // owned by the thread from setEventDispatcher on
    auto* target = new QObject;
    const QPointer<QObject> watched(target);
    std::unique_ptr<QThread> thread(QThread::create([watcher, target] {
        watcher->waitForPost();
        delete target;
    }));
    thread->setEventDispatcher(watcher);
    target->moveToThread(thread.get());
    thread->start();
    watcher->arm();
    bool ran = false;
    EXPECT_FALSE(callOnThreadAndWait(target, [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
    ASSERT_TRUE(waitForThreadEnd(thread.get()));
    EXPECT_TRUE(watched.isNull());
}

// A thread whose event loop will never run the call: the caller is told so
// instead of waiting for ever, and the call does not run when the thread is
// started again and delivers what waits for it.
TEST(ThreadPost, BlockingCallToAThreadWithoutAnEventLoopReturnsFalse) {
    enum class Thread { NeverStarted, Finished, EndsWithTheCallQueued };
    const struct {
        const char* name;
        Thread thread;
    } kCases[] = {
        {"thread-never-started", Thread::NeverStarted},
        {"thread-finished", Thread::Finished},
        {"thread-ends-with-the-call-queued", Thread::EndsWithTheCallQueued},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LoopOnSecondRun thread;
        auto target = std::make_unique<QObject>();
        target->moveToThread(&thread);
        if (c.thread == Thread::Finished) {
            thread.start();
            thread.endFirstRun();
            ASSERT_TRUE(waitForThreadEnd(&thread));
        } else if (c.thread == Thread::EndsWithTheCallQueued) {
            thread.endFirstRunOncePosted();
            thread.start();
        }
        bool ran = false;
        EXPECT_FALSE(callOnThreadAndWait(target.get(), [&ran] { ran = true; }));
        EXPECT_FALSE(ran);
        if (c.thread == Thread::NeverStarted) continue;
        ASSERT_TRUE(waitForThreadEnd(&thread));

        thread.start();  // its second run delivers what waits, in order
        QEventLoop loop;
        postToThread(target.get(), [&loop] { postToThread(&loop, [&loop] { loop.quit(); }); });
        loop.exec();
        EXPECT_FALSE(ran) << "a call the caller gave up on ran later";
        thread.quit();
        ASSERT_TRUE(waitForThreadEnd(&thread));
    }
}

// A joinable thread of ours that ends and is never joined nor detached.
// The sanitizer names a leak only once the thread has exited, which the
// kernel shows as its task gone from /proc/self/task.
void leftAThreadUnjoined() {
    const auto tasks = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const auto before = tasks();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr), 0);
    while (tasks() > before) std::this_thread::yield();
}

// The child's side: runs only when started by PlantedRaceIsSeenOnlyPastTheHelper.
TEST(ThreadPostProbe, ChildRacesOnACounter) {
    const char* mode = std::getenv(kModeVariable);
    if (!mode) GTEST_SKIP() << "runs as the child of PlantedRaceIsSeenOnlyPastTheHelper";
    if (std::strcmp(mode, "leaked-thread") == 0) {
        leftAThreadUnjoined();
    } else if (std::strstr(mode, "thread-call-and-end")) {
        calledOnThreadAndEnded(std::strcmp(mode, "plain-call-thread-call-and-end") != 0,
                               std::strcmp(mode, "plain-end-thread-call-and-end") != 0);
    } else if (std::strstr(mode, "-pool")) {
        ranOnPool(std::strcmp(mode, "helper-pool") == 0);
    } else if (std::strstr(mode, "-direct")) {
        connectedWhileRunning(std::strcmp(mode, "helper-direct") == 0);
    } else {
        postedFromWorker(mode);
    }
}

TEST(ThreadPost, PlantedRaceIsSeenOnlyPastTheHelper) {
    if (!kHandoffAnnotated) GTEST_SKIP() << "needs a ThreadSanitizer build";
    const struct {
        const char* name;
        const char* mode;
        bool reported;
        const char* reportSays = "ThreadSanitizer: data race";
    } kCases[] = {
        {"queued-call-past-the-helper-is-a-race", "plain-post", true},
        {"posted-through-the-helper", "helper-post", false},
        {"blocking-call-past-the-helper-is-a-race", "plain-call-thread-call-and-end", true},
        {"thread-end-past-the-helper-is-a-race", "plain-end-thread-call-and-end", true},
        {"blocking-call-and-thread-end-through-the-helper", "thread-call-and-end", false},
        {"pool-run-past-the-helper-is-a-race", "plain-pool", true},
        {"pool-run-through-the-helper", "helper-pool", false},
        {"direct-connection-made-past-the-helper-is-a-race", "plain-direct", true},
        {"direct-connection-made-through-the-helper", "helper-direct", false},
        {"unjoined-thread-of-ours-is-a-leak", "leaked-thread", true, "ThreadSanitizer: thread leak"},
    };
    const QString suppressions = QStringLiteral(QUORVEL_SOURCE_DIR "/tests/sanitizers/tsan.supp");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kModeVariable, c.mode);
        env.insert("TSAN_OPTIONS", "halt_on_error=0:exitcode=66:second_deadlock_stack=1:die_after_fork=0:suppressions=" +
                                       suppressions);
        test::ProgramRun run;
        run.setProcessEnvironment(env);
        ASSERT_TRUE(run.start(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("--gtest_filter=") + kChildTest}))
            << run.error().toStdString();
        ASSERT_TRUE(run.waitForFinished(60000));
        const std::string report = run.readAllStandardError().toStdString();
        const bool raced = report.find(c.reportSays) != std::string::npos;
        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << report;
        if (c.reported) {
            EXPECT_TRUE(raced) << report;
            if (std::strcmp(c.mode, "leaked-thread") == 0) continue;
            EXPECT_NE(report.find("writeOnGuiThread"), std::string::npos) << report;
            EXPECT_NE(report.find("writeOnWorker"), std::string::npos) << report;
        } else {
            EXPECT_EQ(report.find("ThreadSanitizer"), std::string::npos) << report;
            EXPECT_EQ(run.exitCode(), 0) << report;
        }
    }
}
