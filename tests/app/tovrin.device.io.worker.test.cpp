// Serial I/O worker on a pty: reply timing, draining at open, polling, stop
// with a read in progress, a stuck handler, a device that vanishes, and why
// a port did not open.
#include "tovrin.device.io.worker.h"

#include "file.permission.checks.h"
#include "quorvel.thread.post.qt.h"
#include "sanitizer.slowdown.h"
#include "serial.log.recorder.h"
#include "serial.pty.pair.h"
#include "serial.scripted.peer.h"

#include <gtest/gtest.h>

#include <QSerialPort>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One worker on its thread, opened on a fresh pty with a scripted peer, and
// every signal it emits, captured on the device thread.
class WorkerHarness {
public:
    explicit WorkerHarness(ReplyLabels labels = ReplyLabels::Carried) {
        if (!pty.isReady()) return;
        peer = std::make_unique<ScriptedSerialPeer>(pty.peerPath());
        io = std::make_unique<DeviceIOThread>("test-" + pty.devicePath(), labels);
        DeviceIOWorker* w = io->worker();
        connectDirect(w, &DeviceIOWorker::portStateChanged, w, [this](bool opened, const QString& detail) {
            push([&] { states.emplace_back(opened, detail); });
        });
        connectDirect(w, &DeviceIOWorker::commandResponse, w, [this](const QString& c, const QByteArray& r) {
            push([&] { responses.emplace_back(c, r); });
        });
        connectDirect(w, &DeviceIOWorker::pollingData, w, [this](const QByteArray& d) {
            push([&] { polls.push_back(d); });
        });
        connectDirect(w, &DeviceIOWorker::pollAnswering, w, [this](bool answering) {
            push([&] { answeringStates.push_back({answering, polls.size()}); });
        });
        connectDirect(w, &DeviceIOWorker::errorOccurred, w, [this](const QString& e) {
            push([&] { errors.push_back(e); });
        });
        io->start();
    }

    ~WorkerHarness() {
        io.reset();  // its last signals still land in the members below
        peer.reset();
    }

    bool ready() const { return pty.isReady() && peer && peer->isOpen(); }

    // Queues `call(worker)` on the device thread, as a driver does.
    template <typename F>
    void post(F call) {
        DeviceIOWorker* w = io->worker();
        postToThread(w, [w, call] { call(w); });
    }

    template <typename F>
    void push(F&& f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f();
        }
        cv.notify_all();
    }
    template <typename P>
    bool waitUntil(P&& pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout * kSanitizerSlowdown, pred);
    }

    bool open(const std::string& path = {}) {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = states.size();
        }
        const QString target = QString::fromStdString(path.empty() ? pty.devicePath() : path);
        post([target](DeviceIOWorker* w) { w->doOpenPort(target, 115200u); });
        // A worker that still has a port first reports its close, then the open.
        auto answered = [&] {
            for (size_t i = before; i < states.size(); ++i)
                if (states[i].first || states[i].second != "closed") return true;
            return false;
        };
        if (!waitUntil(answered, 5s)) return false;
        std::lock_guard<std::mutex> lock(mutex);
        return states.back().first;
    }

    // One doSendCommand and its reply; elapsedMs from the call to the answer.
    QByteArray command(const QString& text, uint32_t timeoutMs, long long* elapsedMs = nullptr,
                       std::chrono::milliseconds grace = 3s) {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = responses.size();
        }
        const auto start = Clock::now();
        post([text, timeoutMs](DeviceIOWorker* w) { w->doSendCommand(text, timeoutMs); });
        const bool answered =
            waitUntil([&] { return responses.size() > before; }, std::chrono::milliseconds(timeoutMs) + grace);
        if (elapsedMs) *elapsedMs = msSince(start);
        if (!answered) return QByteArray("<no commandResponse>");
        std::lock_guard<std::mutex> lock(mutex);
        return responses.back().second;
    }

    size_t pollCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return polls.size();
    }

    PtyPair pty;
    std::unique_ptr<ScriptedSerialPeer> peer;
    std::unique_ptr<DeviceIOThread> io;

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, QString>> states;
    std::vector<std::pair<QString, QByteArray>> responses;
    std::vector<QByteArray> polls;
    std::vector<QString> errors;
    // Each pollAnswering, with how many polls had been delivered before it.
    struct Answering {
        bool answering;
        size_t pollsBefore;
    };
    std::vector<Answering> answeringStates;
};

long long processCpuMs() {
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// The rule at a silence window wide enough that a loaded machine's
// scheduler, which holds a thread back for tens of milliseconds, cannot
// stretch a gap inside a reply into the window; the rule's arithmetic is
// the same at the default window. Every bound is one that load cannot
// break: lower bounds only grow under load, and an upper bound lies a
// second or more from the time the rule gives. Each case gets a line and
// worker of its own, so nothing a case's peer still sends reaches the next.
TEST(DeviceIOWorker, ReplyTimingFollowsTheSilenceRule) {
    constexpr uint32_t kSilenceMs = 300;
    constexpr uint32_t kLongTimeoutMs = 4000;  // longer than any reply below takes to fall silent
    constexpr uint32_t kShortTimeoutMs = 1000;
    const struct {
        const char* name;
        PeerReply reply;
        uint32_t timeoutMs;
        QByteArray want;
        long long minMs, maxMs;  // bounds of the time to the answer
    } kCases[] = {
        {"one-burst-returns-once-the-line-falls-silent", replyAfter(10, "OK\r\nch> "), kLongTimeoutMs, "OK\r\nch> ",
         kSilenceMs, kLongTimeoutMs - 1000},
        {"bursts-closer-than-the-silence-are-one-reply", replySplit("first|second", {6}, 20, 5), kLongTimeoutMs,
         "first|second", kSilenceMs, kLongTimeoutMs - 1000},
        {"bursts-further-apart-than-the-silence-end-after-the-first",
         replySplit("first|second", {6}, 4 * kSilenceMs, 5), kLongTimeoutMs, "first|", kSilenceMs,
         kLongTimeoutMs - 1000},
        {"silence-returns-empty-at-the-time-out", withhold(), kShortTimeoutMs, "", kShortTimeoutMs - 10,
         2 * kShortTimeoutMs},
        {"endless-stream-is-cut-at-the-time-out", replyStream("xxxx", 10, 3 * kShortTimeoutMs), kShortTimeoutMs,
         "<nonempty>", kShortTimeoutMs - 10, 2 * kShortTimeoutMs},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WorkerHarness h;
        ASSERT_TRUE(h.ready()) << h.pty.error();
        ASSERT_TRUE(h.open());
        h.peer->setHandler([reply = c.reply](const std::string&) { return reply; });
        auto answer = std::make_shared<std::promise<QByteArray>>();
        std::future<QByteArray> got = answer->get_future();
        const auto start = Clock::now();
        h.post([answer, timeoutMs = c.timeoutMs](DeviceIOWorker* w) {
            answer->set_value(w->writeAndRead("ask\r\n", timeoutMs, kSilenceMs));
        });
        ASSERT_EQ(got.wait_for(std::chrono::milliseconds(c.timeoutMs) * kSanitizerSlowdown + 5s),
                  std::future_status::ready);
        const long long elapsed = msSince(start);
        const QByteArray reply = got.get();
        if (c.want == "<nonempty>") {
            EXPECT_FALSE(reply.isEmpty());
            EXPECT_TRUE(QByteArray(reply).replace("xxxx", "").isEmpty()) << reply.toStdString();
        } else {
            EXPECT_EQ(reply.toStdString(), c.want.toStdString());
        }
        EXPECT_GE(elapsed, c.minMs);
        EXPECT_LE(elapsed, c.maxMs);
    }
}

TEST(DeviceIOWorker, LateAnswerIsNotReadAsTheNextReply) {
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    h.peer->setHandler([](const std::string& req) {
        return req == "slow\r\n" ? replyAfter(350, "SLOW-ANSWER\r\n") : replyNow("FRESH\r\n");
    });
    EXPECT_EQ(h.command("slow\r\n", 150).toStdString(), "");
    ASSERT_TRUE(h.peer->waitForRequests(1, 1s));
    std::this_thread::sleep_for(400ms);  // the slow answer is now waiting in the port
    EXPECT_EQ(h.command("next\r\n", 500).toStdString(), "FRESH\r\n");
}

// An instrument whose replies do not say what they answer (a meter's bare
// numbers): a reply that came a little after its wait used to open the next
// command's reply, and every later answer of the exchange moved one command
// along; half a reply cut at the time-out was read as a number. On such a
// line every reply is its own command's answer, whole, or nothing, however
// late the instrument is, and the log says once that replies come late and
// once, when every late command was answered in time, that they do again.
// Load only moves a reply from late to in time or back: either way it is
// its own command's or none.
TEST(DeviceIOWorker, AnUnlabelledLineNeverTakesALateReplyForAnotherCommands) {
    constexpr uint32_t kWaitMs = 300;
    // Late by a little more than the wait: after the read gave up, well
    // before the line is given up on.
    constexpr int kLateMs = kWaitMs + 100;
    const std::vector<std::string> kCommands = {"a", "b", "c"};
    auto answer = [](const std::string& command) { return "value-of-" + command + "\r\n"; };
    const struct {
        const char* name;
        std::map<std::string, PeerReply> late;  // the other commands are answered at once
    } kCases[] = {
        {"one-command-late", {{"a", replyAfter(kLateMs, answer("a"))}}},
        {"every-command-late",
         {{"a", replyAfter(kLateMs, answer("a"))},
          {"b", replyAfter(kLateMs, answer("b"))},
          {"c", replyAfter(kLateMs, answer("c"))}}},
        {"late-reply-in-two-bursts", {{"b", replySplit(answer("b"), {4}, 30, kLateMs)}}},
        {"reply-begun-just-before-the-wait-ends", {{"a", replySplit(answer("a"), {4}, 30, int(kWaitMs) - 15)}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto log = SerialLogRecorder::install({"io-worker"});
        SerialLogRecorderGuard guard{log};
        WorkerHarness h(ReplyLabels::None);
        ASSERT_TRUE(h.ready()) << h.pty.error();
        ASSERT_TRUE(h.open());
        std::atomic<bool> inTime{false};
        h.peer->setHandler([&, late = c.late](const std::string& request) {
            const std::string command = request.substr(0, request.find('\r'));
            const auto it = late.find(command);
            return it == late.end() || inTime ? replyNow(answer(command)) : it->second;
        });
        // The commands back to back on the device thread, as a poll cycle asks.
        auto exchange = [&](int rounds) {
            auto done = std::make_shared<std::promise<std::vector<std::pair<std::string, QByteArray>>>>();
            auto got = done->get_future();
            h.post([done, rounds, kCommands](DeviceIOWorker* w) {
                std::vector<std::pair<std::string, QByteArray>> replies;
                for (int round = 0; round < rounds; ++round)
                    for (const std::string& command : kCommands)
                        replies.emplace_back(command, w->writeAndRead(QByteArray::fromStdString(command + "\r\n"), kWaitMs));
                done->set_value(replies);
            });
            return got.get();
        };
        bool anyLate = false;
        for (const auto& [command, reply] : exchange(3)) {
            anyLate |= reply.isEmpty();
            if (!reply.isEmpty()) EXPECT_EQ(reply.toStdString(), answer(command)) << "the reply to " << command;
        }
        inTime = true;
        for (const auto& [command, reply] : exchange(1))
            EXPECT_EQ(reply.toStdString(), answer(command)) << "in time again, the reply to " << command;
        ASSERT_TRUE(log->sync());
        const size_t lateLines = log->count("io-worker", "Replies come late on");
        EXPECT_LE(lateLines, 1u) << log->transcript();
        EXPECT_EQ(log->count("io-worker", "Replies come in time again on"), lateLines) << log->transcript();
        if (std::string(c.name) == "every-command-late") EXPECT_TRUE(anyLate) << "no reply was late at all";
    }
}

// After a time-out the worker waited for the owed reply only 300 ms and
// then wrote the next command: a reply later than that landed in that
// command's read (one 720 ms late became the next command's answer, one
// 1.5 s late the answer of the command after). However late a reply is,
// from just past the wait to seconds, nothing is written into the line
// until it has come (or the line stayed quiet for the limit), so no reply
// is ever another command's; a command asked meanwhile goes unanswered.
// The commands are asked round after round, as a poll asks, for longer
// than the reply is late, so that rounds fall on both sides of its coming.
// Load moves a reply from late to in time or back, never to another
// command. Once the instrument answers in time again every command is
// answered, and each episode was said once and ended once.
TEST(DeviceIOWorker, AnUnlabelledLineWritesNothingWhileAReplyIsOwed) {
    constexpr uint32_t kWaitMs = 300;
    const std::vector<std::string> kCommands = {"a", "b", "c"};
    auto answer = [](const std::string& command) { return "value-of-" + command + "\r\n"; };
    const struct {
        const char* name;
        std::string lateCommand;
        int lateMs;
    } kCases[] = {
        {"just-past-the-wait", "a", int(kWaitMs) + 10},
        {"past-the-old-owed-wait", "b", 2 * int(kWaitMs) + 50},
        {"lands-in-the-next-read", "a", 720},
        {"a-second-late", "c", 1000},
        {"lands-two-commands-on", "a", 1500},
        {"three-seconds-late", "b", 3000},
        {"just-inside-the-limit", "a", int(kOwedReplyLimitMs) - 500},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto log = SerialLogRecorder::install({"io-worker"});
        SerialLogRecorderGuard guard{log};
        WorkerHarness h(ReplyLabels::None);
        ASSERT_TRUE(h.ready()) << h.pty.error();
        ASSERT_TRUE(h.open());
        std::atomic<bool> inTime{false};
        h.peer->setHandler([&, late = c.lateCommand, lateMs = c.lateMs](const std::string& request) {
            const std::string command = request.substr(0, request.find('\r'));
            return command == late && !inTime ? replyAfter(lateMs, answer(command)) : replyNow(answer(command));
        });
        // Rounds of the commands back to back on the device thread, 100 ms
        // apart, until `until` says stop.
        auto rounds = [&](std::function<bool(const std::vector<std::pair<std::string, QByteArray>>&)> until) {
            auto done = std::make_shared<std::promise<std::vector<std::pair<std::string, QByteArray>>>>();
            auto got = done->get_future();
            h.post([done, until, kCommands](DeviceIOWorker* w) {
                std::vector<std::pair<std::string, QByteArray>> replies;
                do {
                    for (const std::string& command : kCommands)
                        replies.emplace_back(command,
                                             w->writeAndRead(QByteArray::fromStdString(command + "\r\n"), kWaitMs));
                    std::this_thread::sleep_for(100ms);
                } while (!until(replies));
                done->set_value(replies);
            });
            return got.get();
        };
        const auto lateFor = std::chrono::milliseconds(c.lateMs + 1500);
        const auto start = Clock::now();
        for (const auto& [command, reply] :
             rounds([&](const auto&) { return Clock::now() - start > lateFor * kSanitizerSlowdown; })) {
            if (!reply.isEmpty()) EXPECT_EQ(reply.toStdString(), answer(command)) << "the reply to " << command;
        }
        inTime = true;
        // In time again: within the limit every command is answered, each
        // with its own reply.
        const auto recovered = Clock::now();
        const auto replies = rounds([&](const auto& got) {
            const bool allAnswered = got.size() >= 3 && !got[got.size() - 1].second.isEmpty() &&
                                     !got[got.size() - 2].second.isEmpty() && !got[got.size() - 3].second.isEmpty();
            return allAnswered || Clock::now() - recovered > std::chrono::milliseconds(2 * kOwedReplyLimitMs) * kSanitizerSlowdown;
        });
        for (const auto& [command, reply] : replies)
            if (!reply.isEmpty()) EXPECT_EQ(reply.toStdString(), answer(command)) << "in time again, the reply to " << command;
        ASSERT_GE(replies.size(), 3u);
        for (size_t i = replies.size() - 3; i < replies.size(); ++i)
            EXPECT_EQ(replies[i].second.toStdString(), answer(replies[i].first)) << "in time again, never answered";
        ASSERT_TRUE(log->sync());
        const size_t lateLines = log->count("io-worker", "Replies come late on");
        if (c.lateMs >= 2 * int(kWaitMs)) EXPECT_GE(lateLines, 1u) << log->transcript();
        EXPECT_EQ(log->count("io-worker", "Replies come in time again on"), lateLines) << log->transcript();
        if (lateLines > 0) {
            const std::string named = "the answer to " + c.lateCommand + "\\r\\n came after its 300 ms wait";
            EXPECT_GE(log->count("io-worker", named), 1u) << log->transcript();
        }
    }
}

// A line that talks unasked (a meter in a streaming mode, noise) was
// written into once it paused, and left an owed answer to no command
// behind that never cleared ("the answer to  came after its wait"). Its
// bytes are dropped and said once, nothing is written while it talks, and
// once it is quiet commands are answered again and the episode ends.
TEST(DeviceIOWorker, AnUnlabelledLineThatTalksUnaskedIsWrittenNothingAndSaidOnce) {
    auto log = SerialLogRecorder::install({"io-worker"});
    SerialLogRecorderGuard guard{log};
    WorkerHarness h(ReplyLabels::None);
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    h.peer->setHandler([](const std::string& request) { return replyNow("ok:" + request); });
    h.peer->send(replyStream("noise ", 20, 1500));
    auto ask = [&] {
        auto done = std::make_shared<std::promise<QByteArray>>();
        auto got = done->get_future();
        h.post([done](DeviceIOWorker* w) { done->set_value(w->writeAndRead("q\r\n", 300)); });
        return got.get();
    };
    // Until the line is quiet, a command is not written or its reply is
    // its own (a loaded peer may pause long enough to look quiet).
    QByteArray reply;
    const auto start = Clock::now();
    while (reply != "ok:q\r\n" && Clock::now() - start < 10s * kSanitizerSlowdown) reply = ask();
    EXPECT_EQ(reply.toStdString(), "ok:q\r\n");
    for (int i = 0; i < int(kInTimeAnswersToEndLateEpisode); ++i) EXPECT_EQ(ask().toStdString(), "ok:q\r\n");
    ASSERT_TRUE(log->sync());
    EXPECT_EQ(log->count("io-worker", "Replies come late on"), 1u) << log->transcript();
    EXPECT_EQ(log->count("io-worker", "the answer to  came"), 0u) << log->transcript();
    EXPECT_EQ(log->count("io-worker", "Replies come in time again on"), 1u) << log->transcript();
}

// A command the instrument does not answer (a power-off, say) is written
// and answered at once with nothing: what the instrument might still send is
// not waited for, nor taken as the answer.
TEST(DeviceIOWorker, UnansweredCommandIsWrittenAndAnsweredWithNothing) {
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    h.peer->setHandler([](const std::string&) { return replyAfter(100, "LATE\r\n"); });
    auto answer = std::make_shared<std::promise<std::pair<quint64, QByteArray>>>();
    std::future<std::pair<quint64, QByteArray>> got = answer->get_future();
    DeviceIOWorker* w = h.io->worker();
    connectDirect(w, &DeviceIOWorker::taggedResponse, w,
                  [answer](quint64 tag, const QByteArray& reply) { answer->set_value({tag, reply}); });
    h.post([](DeviceIOWorker* worker) { worker->doWriteTagged(7, "bye\r\n", 5000); });
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    const auto [tag, reply] = got.get();
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(reply.toStdString(), "") << "the late bytes were read as its answer";
    ASSERT_TRUE(h.peer->waitForRequests(1, 5s));
    EXPECT_EQ(h.peer->receivedBytes(), "bye\r\n");
}

TEST(DeviceIOWorker, EmptyCommandWritesNothingAndReadsWhatComes) {
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    h.peer->send(replyAfter(300, "#C2-F:boot\r\n"));
    EXPECT_EQ(h.command("", 1000).toStdString(), "#C2-F:boot\r\n");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h.peer->receivedBytes(), "");
}

TEST(DeviceIOWorker, StaleBytesAreDrainedAtOpen) {
    // The banner is meant to land while the open drains the line. A machine
    // busy enough can keep the instrument's thread from writing it until
    // the open is over (the worker reports the open right after its drain);
    // such a round proves nothing and is run again.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int64_t> openedAt{0};  // steady clock, when the worker reported the port open
        WorkerHarness h;
        ASSERT_TRUE(h.ready()) << h.pty.error();
        connectDirect(h.io->worker(), &DeviceIOWorker::portStateChanged, h.io->worker(),
                      [&openedAt](bool opened, const QString&) {
                          if (opened) openedAt = std::chrono::steady_clock::now().time_since_epoch().count();
                      });
        h.peer->send(replyNow("STALE-BEFORE-OPEN\r\n"));
        ASSERT_TRUE(h.peer->idle() || (std::this_thread::sleep_for(50ms), h.peer->idle()));
        // Early in the 200 ms drain.
        h.peer->send(replyAfter(20, "BANNER-DURING-OPEN\r\n"));
        ASSERT_TRUE(h.open());
        // A read-only request (it drops nothing itself) finds the line empty.
        const std::string firstRead = h.command("", 200).toStdString();
        if (h.peer->lastWritten().time_since_epoch().count() >= openedAt.load()) continue;  // written after the open
        EXPECT_EQ(firstRead, "");
        h.peer->setHandler([](const std::string&) { return replyNow("ANSWER\r\n"); });
        EXPECT_EQ(h.command("hello\r\n", 500).toStdString(), "ANSWER\r\n");
        return;
    }
    GTEST_SKIP() << "in " << kRounds << " rounds the banner never came while the port was opened";
}

TEST(DeviceIOWorker, OpenFailureAndClosedPortAreReported) {
    auto logs = SerialLogRecorder::install({"io-worker", "io-thread"});
    SerialLogRecorderGuard guard{logs};
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    EXPECT_FALSE(h.open("/nonexistent/ttyQELTnothing"));
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        ASSERT_EQ(h.states.size(), 1u);
        EXPECT_FALSE(h.states[0].second.isEmpty());
    }
    EXPECT_EQ(h.command("x\r\n", 50, nullptr, 300ms).toStdString(), "<no commandResponse>");
    ASSERT_TRUE(h.waitUntil([&] { return !h.errors.empty(); }, 2s));
    EXPECT_EQ(h.errors[0].toStdString(), "Port not open for command: x\r\n");
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "io-worker", "Failed to open port for test-"));
    EXPECT_TRUE(logs->waitFor(LogLevel::WARN, "io-worker", "Cannot send command -- port not open for test-"));
}

TEST(DeviceIOWorker, ReopeningFirstReportsTheCloseThenTheOpen) {
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.open());
    std::lock_guard<std::mutex> lock(h.mutex);
    ASSERT_EQ(h.states.size(), 3u);
    EXPECT_EQ(h.states[1], std::make_pair(false, QString("closed")));
    EXPECT_TRUE(h.states[2].first);
}

TEST(DeviceIOWorker, PollingStartsRestartsAndStops) {
    auto logs = SerialLogRecorder::install({"io-worker", "io-thread"});
    SerialLogRecorderGuard guard{logs};
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    h.peer->setHandler([](const std::string& req) {
        if (req == "poll-a\r\n") return replyNow("A\r\n");
        if (req == "poll-b\r\n") return replyNow("B\r\n");
        return withhold();
    });
    auto polled = [&](const char* what, size_t n) {
        return h.waitUntil([&] { return std::count(h.polls.begin(), h.polls.end(), QByteArray(what)) >= long(n); }, 3s);
    };

    h.post([](DeviceIOWorker* w) { w->doStartPolling(QStringLiteral("poll-a\r\n"), 30u, 200u); });
    ASSERT_TRUE(polled("A\r\n", 3));

    h.post([](DeviceIOWorker* w) { w->doStartPolling(QStringLiteral("poll-b\r\n"), 30u, 200u); });
    ASSERT_TRUE(polled("B\r\n", 3));
    // The new timer replaced the old one: only poll-b is written from now on.
    h.peer->clearReceived();
    ASSERT_TRUE(polled("B\r\n", 6));
    for (const auto& req : h.peer->requests()) EXPECT_EQ(req, "poll-b\r\n");

    h.post([](DeviceIOWorker* w) { w->doStopPolling(); });
    std::this_thread::sleep_for(100ms);  // a tick already under way may still finish
    const size_t stopped = h.peer->requests().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(h.peer->requests().size(), stopped);

    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "io-worker", "(interval 30 ms, cmd: poll-a\r\n)"));
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "io-worker", "(interval 30 ms, cmd: poll-b\r\n)"));
    ASSERT_TRUE(logs->sync());
    EXPECT_EQ(logs->count("io-worker", "Stopping polling for test-"), 2u);
}

// An instrument that stops answering with its port open used to be polled
// on for ever without a word; a missed poll or two is a hiccup, a run of
// them is silence, and the first reply after it is told before its data.
TEST(DeviceIOWorker, APollRunWithoutRepliesIsToldOnceAndSoIsTheFirstReplyAfter) {
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    std::atomic<bool> silent{false};
    std::atomic<int> hiccups{0};  // polls still to leave unanswered before replying again
    std::atomic<int> unanswered{0};
    h.peer->setHandler([&](const std::string&) {
        if (!silent.load() && hiccups.load() <= 0) return replyNow("L\r\n");
        --hiccups;
        ++unanswered;
        return withhold();
    });
    h.post([](DeviceIOWorker* w) { w->doStartPolling(QStringLiteral("poll\r\n"), 20u, 60u); });
    ASSERT_TRUE(h.waitUntil([&] { return h.polls.size() >= 2; }, 3s));

    // Short of the run: missed polls, then a reply, say nothing.
    hiccups = int(kMissedPollsForSilence) - 1;
    ASSERT_TRUE(h.waitUntil([&] { return unanswered.load() >= int(kMissedPollsForSilence) - 1; }, 3s));
    const size_t before = h.pollCount();
    ASSERT_TRUE(h.waitUntil([&] { return h.polls.size() > before + 2; }, 3s));
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        EXPECT_TRUE(h.answeringStates.empty());
    }

    silent = true;
    ASSERT_TRUE(h.waitUntil([&] { return !h.answeringStates.empty(); }, 5s));
    // More silent polls after it: still one report.
    const int at = unanswered.load();
    ASSERT_TRUE(h.waitUntil([&] { return unanswered.load() >= at + 3; }, 5s));
    silent = false;
    ASSERT_TRUE(h.waitUntil([&] { return h.answeringStates.size() >= 2; }, 5s));
    ASSERT_TRUE(h.waitUntil([&] { return h.polls.size() > h.answeringStates[1].pollsBefore; }, 3s));
    h.post([](DeviceIOWorker* w) { w->doStopPolling(); });

    std::lock_guard<std::mutex> lock(h.mutex);
    ASSERT_EQ(h.answeringStates.size(), 2u);
    EXPECT_FALSE(h.answeringStates[0].answering);
    EXPECT_TRUE(h.answeringStates[1].answering);
    // The first reply after the silence is told before its data goes out.
    EXPECT_EQ(h.answeringStates[1].pollsBefore, h.answeringStates[0].pollsBefore);
}

TEST(DeviceIOWorker, StopEndsAPollBlockedInALongRead) {
    auto logs = SerialLogRecorder::install({"io-worker", "io-thread"});
    SerialLogRecorderGuard guard{logs};
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    // The peer never answers and the poll reads for up to 30 s.
    h.post([](DeviceIOWorker* w) { w->doStartPolling(QStringLiteral("data 0\r\n"), 10u, 30000u); });
    ASSERT_TRUE(h.peer->waitForRequests(1, 2s));
    std::this_thread::sleep_for(50ms);

    // stop() gives a thread that does not end 5 s and then reports false; a
    // read left to run would hold it for 30 s.
    EXPECT_TRUE(h.io->stop());
    EXPECT_FALSE(h.io->isRunning());
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "io-thread", "Worker thread stopped for test-"));
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "io-worker", "Port closed for test-"));
    ASSERT_TRUE(logs->sync());
    EXPECT_EQ(logs->count("io-worker", "Port closed in destructor"), 0u);
    std::lock_guard<std::mutex> lock(h.mutex);
    EXPECT_EQ(h.states.back(), std::make_pair(false, QString("closed")));
}

TEST(DeviceIOWorker, AStuckHandlerIsLeftRunningNotTerminated) {
    auto logs = SerialLogRecorder::install({"io-worker", "io-thread"});
    SerialLogRecorderGuard guard{logs};
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inHandler{false};
    connectDirect(h.io->worker(), &DeviceIOWorker::pollingData, h.io->worker(), [&, released](const QByteArray&) {
        inHandler = true;
        released.wait();
    });
    h.peer->setHandler([](const std::string&) { return replyNow("1\r\n"); });
    h.post([](DeviceIOWorker* w) { w->doStartPolling(QStringLiteral("p\r\n"), 10u, 200u); });
    const auto deadline = Clock::now() + 3s * kSanitizerSlowdown;
    while (!inHandler && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(inHandler);
    // A driver's request queued behind the stuck call, and its receiver, which
    // stands for a driver that is freed once stop() has given up.
    auto answers = std::make_shared<std::atomic<int>>(0);
    connectDirect(h.io->worker(), &DeviceIOWorker::taggedResponse, h.io->worker(),
                  [answers](quint64, const QByteArray&) { ++*answers; });
    h.post([](DeviceIOWorker* w) { w->doSendTagged(quint64{7}, QByteArray("late\r\n"), 100u); });

    const auto start = Clock::now();
    EXPECT_FALSE(h.io->stop());
    EXPECT_GE(msSince(start), 4900);
    EXPECT_TRUE(logs->waitFor(LogLevel::WARN, "io-thread", "Worker thread did not stop within 5s for test-"));

    release.set_value();  // the thread now finishes on its own: port closed, worker freed
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "io-worker", "Worker destroyed for device: test-"));
    EXPECT_TRUE(logs->has(LogLevel::INFO, "io-worker", "Port closed for test-"));
    EXPECT_EQ(answers->load(), 0) << "a request queued before the thread was left still reached a receiver";
    h.io.reset();
}

TEST(DeviceIOWorker, VanishingDeviceEndsTheReadAndReportsTheClose) {
    auto logs = SerialLogRecorder::install({"io-worker", "io-thread"});
    SerialLogRecorderGuard guard{logs};
    WorkerHarness h;
    ASSERT_TRUE(h.ready()) << h.pty.error();
    ASSERT_TRUE(h.open());
    // A poll that reads for up to 10 minutes from a device that stays silent:
    // far longer than any machine takes to notice the unplug, so a read left
    // to run out cannot pass the wait below.
    h.post([](DeviceIOWorker* w) { w->doStartPolling(QStringLiteral("data 0\r\n"), 20u, 600000u); });
    ASSERT_TRUE(h.peer->waitForRequests(1, 2s));

    h.pty.unplug();
    ASSERT_TRUE(h.waitUntil([&] { return !h.states.back().first; }, 10s)) << "the read ran on after the unplug";
    EXPECT_FALSE(h.io->worker()->isPortOpen());

    // No busy loop afterwards: the process stays nearly idle.
    const long long cpuBefore = processCpuMs();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(processCpuMs() - cpuBefore, 150 * kSanitizerSlowdown);

    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "io-worker", "Port lost for test-"));
    ASSERT_TRUE(logs->sync());
    EXPECT_EQ(logs->count("io-worker", "Port lost for test-"), 1u);
    EXPECT_EQ(logs->count("io-worker", "Polling tick but port is closed"), 0u);

    // The worker still answers, as for any closed port, and stops cleanly.
    EXPECT_EQ(h.command("x\r\n", 50, nullptr, 300ms).toStdString(), "<no commandResponse>");
    EXPECT_TRUE(h.io->stop());
}

TEST(DeviceIOThread, StopBeforeStartDoesNothingAndStartTwiceStartsOnce) {
    auto logs = SerialLogRecorder::install({"io-worker", "io-thread"});
    SerialLogRecorderGuard guard{logs};
    {
        DeviceIOThread never("never-started");
        EXPECT_FALSE(never.isRunning());
        EXPECT_TRUE(never.stop());
    }
    DeviceIOThread io("twice");
    io.start();
    io.start();
    EXPECT_TRUE(io.isRunning());
    EXPECT_TRUE(io.stop());
    ASSERT_TRUE(logs->sync());
    EXPECT_EQ(logs->count("io-thread", "Stopping worker thread for never-started"), 0u);
    EXPECT_EQ(logs->count("io-thread", "Starting worker thread for twice"), 1u);
    EXPECT_EQ(logs->count("io-worker", "Worker destroyed for device: never-started"), 1u);
}

// A port that does not open says why in the driver's terms: the user may not
// open it (mode 000 without the 'dialout' group's help), it is not there, or
// another program holds it.
TEST(DeviceIOThread, OpenFailureSaysWhy) {
    PtyPair refused, held;
    ASSERT_TRUE(refused.isReady() && held.isReady());
    ASSERT_EQ(::chmod(refused.devicePath().c_str(), 0), 0);
    QSerialPort other;  // another program's hold on the port (its lock file)
    other.setPortName(QString::fromStdString(held.devicePath()));
    ASSERT_TRUE(other.open(QIODevice::ReadWrite)) << other.errorString().toStdString();

    const struct {
        const char* name;
        std::string path;
        SerialOpenError want;
    } kCases[] = {
        {"mode-000", refused.devicePath(), SerialOpenError::PermissionDenied},
        {"missing", "/nonexistent/ttyUSB9", SerialOpenError::NotFound},
        {"held-by-another-program", held.devicePath(), SerialOpenError::Busy},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FilePermissionChecks checks;  // as a user without privileges
        ASSERT_TRUE(checks.active()) << checks.error();
        DeviceIOThread io("test-" + c.path);
        io.start();
        SerialOpenFailure failure;
        EXPECT_EQ(io.openPort(c.path, 115200, 5s, &failure), DeviceIOThread::OpenResult::Failed);
        EXPECT_EQ(failure.kind, c.want) << failure.systemText;
        EXPECT_FALSE(failure.systemText.empty());
        io.stop();
    }
}

// A read that finds nothing leaves the line in place; a pulled cable does not.
TEST(SerialLine, AnEmptyReadIsNoLossButAPulledCableIs) {
    PtyPair pty;
    ASSERT_TRUE(pty.isReady()) << pty.error();
    QSerialPort port(QString::fromStdString(pty.devicePath()));
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    const int fd = static_cast<int>(port.handle());
    char byte;
    EXPECT_LE(::read(fd, &byte, 1), 0);  // nothing was sent: what a spurious wake-up reads
    EXPECT_FALSE(serialLineGone(fd));

    pty.unplug();
    const auto deadline = Clock::now() + 10s;
    while (!serialLineGone(fd) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(serialLineGone(fd));
    EXPECT_TRUE(serialLineGone(-1));
}
