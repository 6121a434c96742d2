// tinySA / tinySA Ultra driver: connect and identify, default sweep, polled
// "data 0" sweeps parsed into SweepData, and the settings the shell takes.
#include "tovrin.device.tinyrsa.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.field.number.h"
#include "tovrin.device.io.worker.h"
#include "tovrin.device.reply.h"
#include "tovrin.guarded.call.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <locale>
#include <optional>
#include <sstream>

#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "tinyrsa";
constexpr const char* kDeviceName = "tinySA4";
constexpr const char* kPollCommand = "data 0\r\n";
// Read time-outs of the shell: the empty line that wakes the prompt, and
// every other command (a full "data" dump of 450 points takes well under it).
constexpr uint32_t kWakeTimeoutMs = 300;
constexpr uint32_t kCommandTimeoutMs = 1500;
// A synchronous command waits for its read time-out plus this much.
constexpr auto kReplyGrace = std::chrono::milliseconds(500);
constexpr auto kOpenWait = std::chrono::seconds(5);
// How long stopContinuousSweep waits for a sweep callback that is running.
constexpr auto kCallbackDrainWait = std::chrono::seconds(5);

constexpr double kMinFreqHz = 100000.0;
constexpr double kMaxFreqHzBasic = 960000000.0;
constexpr double kMaxFreqHzUltra = 5300000000.0;
// The shell takes the resolution bandwidth in whole kHz within this range.
constexpr double kMinRbwKhz = 3.0;
constexpr double kMaxRbwKhz = 600.0;
// The Ultra also offers an 850 kHz filter.
constexpr double kMaxRbwKhzUltra = 850.0;
constexpr double kMaxAttenuationDb = 31.0;

// A double as a standard stream writes it by default: "0.1", "960", "5300".
std::string fmt(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string wholeHz(double hz) { return std::to_string(std::llround(hz)); }

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Echoes of unanswered commands kept to recognise their late replies; more
// than a few in a row is an analyser that answers nothing at all.
constexpr size_t kAbandonedEchoes = 8;

// A line without the blanks, line ends and prompt pieces around it.
std::string trimmedLine(std::string_view line) {
    static constexpr std::string_view kAround = " \t\r\n>";
    const size_t first = line.find_first_not_of(kAround);
    if (first == std::string_view::npos) return {};
    return std::string(line.substr(first, line.find_last_not_of(kAround) - first + 1));
}

// The first line of a reply that is not blank.
std::string_view firstLine(std::string_view reply) {
    size_t pos = 0;
    while (pos < reply.size()) {
        const size_t nl = reply.find('\n', pos);
        const std::string_view line = reply.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.find_first_not_of(" \t\r>") != std::string_view::npos) return line;
        pos = nl == std::string_view::npos ? reply.size() : nl + 1;
    }
    return {};
}

// How many shell prompts a read holds (see splitAtPrompt).
size_t promptCount(std::string_view bytes) {
    size_t n = 0;
    for (size_t at = bytes.find("ch>"); at != std::string_view::npos; at = bytes.find("ch>", at + 3)) ++n;
    return n;
}

// How much of a line that is no level the console quotes.
constexpr size_t kShownLineBytes = 32;

// The unit a level line may carry after its number.
constexpr std::string_view kLevelUnit = "dBm";

// One level line: the whole line is a finite number, optionally with the
// unit dBm, as every instrument's numbers are read. "nan", "inf", garbage,
// glued text and other units are refused.
bool parseLevel(std::string_view line, double* out) {
    const std::optional<double> level = fieldNumber(line, {kLevelUnit});
    if (!level) return false;
    *out = *level;
    return true;
}

}  // namespace

// Lets sweep parses in only while sweeping, and lets a stop wait, for a
// bounded time, until the parses already in have left. A mutex with a
// condition variable and a count rather than a timed mutex: libstdc++ takes
// a timed mutex with pthread_mutex_clocklock, which ThreadSanitizer does not
// see, and a gate the checker cannot see hides every race behind it.
class SweepParseGate {
public:
    // One parse inside the gate; false when the gate was closed to it.
    class Pass {
    public:
        Pass(SweepParseGate& gate, const std::atomic<bool>& open) : m_gate(gate), m_in(gate.enter(open)) {}
        ~Pass() {
            if (m_in) m_gate.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_in; }

    private:
        SweepParseGate& m_gate;
        const bool m_in;
    };

    // Any thread but the parser's, after `open` was cleared. Blocks until no
    // parse is inside or `limit` has passed; false on the limit.
    bool waitUntilIdle(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_idle.wait_for(lock, limit, [this] { return m_inside == 0; });
    }

private:
    // Checking `open` and counting the parse under one lock means a stop
    // that cleared `open` either sees this parse counted or keeps it out.
    bool enter(const std::atomic<bool>& open) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!open.load(std::memory_order_acquire)) return false;
        ++m_inside;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_inside == 0) m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_inside = 0;
};

// Everything the device thread touches. Handlers hold it by shared pointer,
// so a device thread that outlives its driver never sees freed memory.
struct TinyRSADevice::Shared {
    DeviceReplySlot reply;
    std::atomic<bool> connected{false};
    std::atomic<bool> sweeping{false};

    std::mutex configMutex;  // short holds only; never across a device exchange
    double startHz = 100000.0;
    double stopHz = 960000000.0;
    double rbwHz = 200000.0;
    uint32_t points = kMaxSweepPoints;
    struct PendingSweep {
        uint64_t tag = 0;
        double startHz = 0;
        double stopHz = 0;
        uint32_t points = 0;
        bool applied = false;
    } pending;
    std::shared_ptr<const SweepCallback> callback;
    // The echoes of commands whose reply did not come in time, oldest
    // first: their late replies turn up in a poll's read and are no sweep.
    std::deque<std::string> abandoned;
    LinkHealthReporter health{kModule};
    // Device thread only: whether the last poll's read ended inside a reply,
    // and how many reads in a row brought no whole reply.
    bool lastReadCut = false;
    uint32_t readsWithoutWholeReply = 0;

    // Passed by the parser while it parses and calls back, so that stopping
    // can wait for a callback in progress.
    SweepParseGate parseGate;
    std::string portPath;
    PortLossNotifier portLoss;

    // Caller's thread only.
    QMetaObject::Connection portStateConnection;

    void onTaggedResponse(uint64_t tag, const QByteArray& bytes);
    void onPollingData(const QByteArray& data);
    void onPollAnswering(bool answering);
    void onPortState(bool opened, const QString& detail);
    // Any thread. The reply to `command` did not come in time.
    void abandon(const std::string& command);
    // Device thread. True, forgetting it, when `reply` opens with the echo
    // of an abandoned command.
    bool takeStale(std::string_view reply, std::string* echo);
    // Device thread. A sweep refused for `fault` (the log's line says
    // `logged`): said once per episode.
    void refuseSweep(const std::string& fault, const std::string& logged);
};

void TinyRSADevice::Shared::onTaggedResponse(uint64_t tag, const QByteArray& bytes) {
    if (!reply.awaits(tag)) {
        reply.offer(tag, bytes);  // counted as dropped
        QUORVEL_LOG_DEBUG("Discarded late reply (" + std::to_string(bytes.size()) + " bytes)");
        return;
    }
    {
        // A sweep change takes effect for the parser before the next poll
        // can run, because both happen on this thread.
        std::lock_guard<std::mutex> lock(configMutex);
        if (pending.tag == tag && TinyRSADevice::isPlainAcknowledgement(bytes.toStdString())) {
            startHz = pending.startHz;
            stopHz = pending.stopHz;
            points = pending.points;
            pending.applied = true;
        }
    }
    reply.offer(tag, bytes);
}

void TinyRSADevice::Shared::onPortState(bool opened, const QString& detail) {
    if (opened || !connected.exchange(false)) return;
    sweeping.store(false, std::memory_order_release);
    QUORVEL_LOG_WARN("Serial port lost on " + portPath + ": " + detail.toStdString());
    portLoss.report(kModule, portPath, detail.toStdString());
}

void TinyRSADevice::Shared::onPollAnswering(bool answering) {
    // Answering again is told with the first sweep that can be delivered.
    if (answering || !connected.load(std::memory_order_acquire)) return;
    QUORVEL_LOG_WARN("Analyser on " + portPath + " is not answering the sweep polls");
    health.silent("no reply to the last " + std::to_string(kMissedPollsForSilence) + " sweep polls");
}

void TinyRSADevice::Shared::abandon(const std::string& command) {
    const std::string echo = trimmedLine(command);
    if (echo.empty()) return;  // the wake-up line has no echo to tell
    std::lock_guard<std::mutex> lock(configMutex);
    abandoned.push_back(echo);
    while (abandoned.size() > kAbandonedEchoes) abandoned.pop_front();
}

bool TinyRSADevice::Shared::takeStale(std::string_view reply, std::string* echo) {
    const std::string first = trimmedLine(firstLine(reply));
    if (first.empty()) return false;
    std::lock_guard<std::mutex> lock(configMutex);
    const auto it = std::find(abandoned.begin(), abandoned.end(), first);
    if (it == abandoned.end()) return false;
    *echo = first;
    abandoned.erase(it);
    return true;
}

void TinyRSADevice::Shared::refuseSweep(const std::string& fault, const std::string& logged) {
    if (health.refuse(fault))
        QUORVEL_LOG_WARN("Sweep dropped: " + logged);
    else
        QUORVEL_LOG_DEBUG("Sweep dropped: " + logged);
}

void TinyRSADevice::Shared::onPollingData(const QByteArray& data) {
    const SweepParseGate::Pass pass(parseGate, sweeping);
    if (!pass) return;

    SweepData labels;
    labels.deviceName = kDeviceName;
    uint32_t expectedPoints;
    std::shared_ptr<const SweepCallback> cb;
    {
        std::lock_guard<std::mutex> lock(configMutex);
        labels.startFreqHz = startHz;
        labels.stopFreqHz = stopHz;
        labels.rbwHz = rbwHz;
        expectedPoints = points;
        cb = callback;
    }
    // A stalled analyser may answer several queued polls back to back, so
    // one read can hold more than one reply: each ends at the prompt. A
    // read may also end inside a reply (its time-out ran out, or the
    // analyser paused), and the next one then opens with the rest of it.
    const std::string_view bytes(data.constData(), static_cast<size_t>(data.size()));
    const std::vector<std::string_view> replies = splitAtPrompt(bytes);
    const size_t prompts = promptCount(bytes);
    bool whole = false;
    bool broken = false;
    bool cut = false;
    for (size_t i = 0; i < replies.size(); ++i) {
        std::string_view reply = replies[i];
        const bool ended = i < prompts;
        if (!ended) {
            if (reply.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;  // after the last prompt
            // A line the read cut in two is no level and no fault.
            const size_t lastEnd = reply.rfind('\n');
            reply = reply.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
        }
        std::string staleEcho;
        if (takeStale(reply, &staleEcho)) {
            QUORVEL_LOG_DEBUG("Late reply to \"" + escapeDeviceText(staleEcho) + "\" dropped");
            continue;
        }
        SweepData sweep = labels;
        sweep.timestamp = nowUs();
        ReplyFaults faults;
        parseSweepReply(reply, sweep, &faults);
        const bool faulty = faults.outOfRange > 0 || faults.unreadableLines > 0;
        const bool incomplete = !faulty && sweep.numPoints < expectedPoints;
        if (!ended && incomplete) {
            // The rest came after the read ended; it opens the next one.
            cut = true;
            broken = true;
            continue;
        }
        // A bare prompt or blank bytes.
        if (sweep.numPoints == 0 && !faulty && !faults.echo) continue;
        const size_t after = static_cast<size_t>(replies[i].data() - bytes.data()) + replies[i].size();
        if (i == 0 && !faults.echo && incomplete &&
            (lastReadCut || bytes.find("data", after) != std::string_view::npos)) {
            // The end of a reply the last read cut, or one whose start was
            // dropped as stale before this poll was written.
            QUORVEL_LOG_DEBUG("Rest of a cut reply dropped (" + std::to_string(sweep.numPoints) + " levels)");
            broken = true;
            continue;
        }
        whole = true;
        const std::string fault = sweepFault(sweep, faults, expectedPoints);
        if (!fault.empty()) {
            // The log keeps both counts beside the reason.
            const std::string counts =
                std::to_string(sweep.numPoints) + " levels for " + std::to_string(expectedPoints) + " points";
            refuseSweep(fault, sweep.numPoints != expectedPoints && fault != counts ? counts + " (" + fault + ")" : fault);
            continue;
        }
        if (const uint64_t refused = health.live())
            QUORVEL_LOG_INFO("Sweeps readable again after " + std::to_string(refused) + " dropped");
        if (LoggingEngine::instance().mayLog(LogLevel::DEBUG)) {
            char peak[64];
            std::snprintf(peak, sizeof peak, "%.6f", sweep.peakPowerDbm);
            QUORVEL_LOG_DEBUG("Poll sweep: " + std::to_string(sweep.numPoints) + " pts, peak " + peak + " dBm");
        }
        if (!cb || !*cb) continue;
        try {
            (*cb)(sweep);
        } catch (const std::exception& e) {
            QUORVEL_LOG_ERROR(std::string("Sweep callback exception: ") + e.what());
        } catch (...) {
            QUORVEL_LOG_ERROR("Sweep callback exception: unknown exception");
        }
    }
    lastReadCut = cut;
    // Bytes that never make a whole reply (a line that trickles, a reply cut
    // at every read) are an analyser whose sweeps cannot be read.
    if (whole) {
        readsWithoutWholeReply = 0;
    } else if (broken && ++readsWithoutWholeReply >= kMissedPollsForSilence) {
        const std::string fault =
            "no whole reply to the last " + std::to_string(readsWithoutWholeReply) + " sweep polls";
        refuseSweep(fault, fault);
    }
}

// ---------------------------------------------------------------- pure parts

uint8_t TinyRSADevice::modelFromVersion(std::string_view versionReply) {
    std::string lower(versionReply);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (lower.find("tinysa4") != std::string::npos || lower.find("ultra") != std::string::npos) ? 1 : 0;
}

std::string TinyRSADevice::instrumentLines(std::string_view reply, std::string_view command) {
    static constexpr std::string_view kPrompt = "ch>";
    static constexpr std::string_view kBlank = " \t\r\n";
    auto trim = [](std::string_view text) {
        const size_t first = text.find_first_not_of(kBlank);
        if (first == std::string_view::npos) return std::string_view();
        return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    };
    const std::string_view echo = trim(command);
    std::string out;
    size_t pos = 0;
    while (pos < reply.size()) {
        const size_t nl = reply.find('\n', pos);
        std::string_view line = trim(reply.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? reply.size() : nl + 1;
        while (line.substr(0, kPrompt.size()) == kPrompt) line = trim(line.substr(kPrompt.size()));
        if (line.empty() || line == echo) continue;
        if (!out.empty()) out += "\r\n";
        out += line;
    }
    return out;
}

std::vector<std::string_view> TinyRSADevice::splitAtPrompt(std::string_view bytes) {
    // "ch>" without its blank: a pause of the device may cut the prompt so
    // that the blank starts the next read.
    static constexpr std::string_view kPrompt = "ch>";
    std::vector<std::string_view> replies;
    size_t from = 0;
    for (size_t at = bytes.find(kPrompt); at != std::string_view::npos; at = bytes.find(kPrompt, from)) {
        replies.push_back(bytes.substr(from, at - from));
        from = at + kPrompt.size();
    }
    if (from < bytes.size()) replies.push_back(bytes.substr(from));
    return replies;
}

void TinyRSADevice::parseSweepReply(std::string_view reply, SweepData& sweep, ReplyFaults* faults) {
    ReplyFaults unused;
    ReplyFaults& found = faults ? *faults : unused;
    size_t pos = 0;
    while (pos < reply.size()) {
        const size_t nl = reply.find('\n', pos);
        std::string_view line = reply.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? reply.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // The echo of the poll and the shell's prompt (possibly cut in two by
        // a pause of the device: "ch" here, "> " at the start of the next).
        if (line.find("data") != std::string_view::npos) {
            found.echo = true;
            continue;
        }
        if (line.find("ch>") != std::string_view::npos) continue;
        double level = 0;
        if (!parseLevel(line, &level)) {
            if (line.find_first_not_of(" \t\r") == std::string_view::npos || line == "ch" ||
                line.substr(0, 1) == ">")
                continue;  // blank, or a piece of a prompt cut in two
            if (found.unreadableLines++ == 0) found.firstUnreadable = std::string(line.substr(0, kShownLineBytes));
            continue;
        }
        if (level < kMinLevelDbm || level > kMaxLevelDbm) {
            if (found.outOfRange++ == 0) found.firstOutOfRange = level;
            continue;
        }
        sweep.powersDbm.push_back(level);
    }

    const size_t n = sweep.powersDbm.size();
    sweep.numPoints = static_cast<uint32_t>(n);
    if (n == 0) return;
    size_t peakIndex = 0;
    for (size_t i = 1; i < n; ++i)
        if (sweep.powersDbm[i] > sweep.powersDbm[peakIndex]) peakIndex = i;
    sweep.peakPowerDbm = sweep.powersDbm[peakIndex];
    // A single point lies at the start frequency.
    sweep.peakFreqHz = n == 1 ? sweep.startFreqHz
                              : sweep.startFreqHz + static_cast<double>(peakIndex) *
                                                        (sweep.stopFreqHz - sweep.startFreqHz) /
                                                        static_cast<double>(n - 1);
    std::vector<double> sorted(sweep.powersDbm);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2), sorted.end());
    sweep.noiseFloorDbm = sorted[n / 2];
}

std::string TinyRSADevice::sweepFault(const SweepData& sweep, const ReplyFaults& faults, uint32_t points) {
    if (faults.outOfRange > 0)
        return "level " + fmt(faults.firstOutOfRange) + " dBm is outside " + fmt(kMinLevelDbm) + " to " +
               fmt(kMaxLevelDbm) + " dBm";
    if (faults.unreadableLines > 0) return "\"" + escapeDeviceText(faults.firstUnreadable) + "\" is not a level";
    // Levels are placed on the frequency axis by their index: a reply with
    // more or fewer of them cannot be labelled with this range.
    if (sweep.numPoints != points)
        return std::to_string(sweep.numPoints) + " levels for " + std::to_string(points) + " points";
    return {};
}

// ---------------------------------------------------------------- driver

TinyRSADevice::TinyRSADevice() : m_shared(std::make_shared<Shared>()) {
    QUORVEL_LOG_INFO("TinyRSA device driver created");
}

TinyRSADevice::~TinyRSADevice() {
    if (isSweeping()) stopContinuousSweep();
    if (isConnected()) disconnect();
    endIoThread();  // a thread left by a lost port
    QUORVEL_LOG_INFO("TinyRSA device driver destroyed");
}

void TinyRSADevice::endIoThread() {
    if (!m_io) return;
    QObject::disconnect(m_shared->portStateConnection);
    m_io->stop();
    m_io.reset();
}

bool TinyRSADevice::connect(const std::string& port, uint32_t baudRate) {
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (m_shared->connected.load(std::memory_order_acquire)) {
        QUORVEL_LOG_WARN("Already connected -- disconnect first");
        return true;
    }
    QUORVEL_LOG_INFO("Connecting to TinySA on " + port + " at " + std::to_string(baudRate) + " baud");
    m_portPath = port;
    m_shared->portPath = port;

    endIoThread();
    m_io = std::make_unique<DeviceIOThread>("tinyrsa-" + port);
    m_io->start();
    DeviceIOWorker* worker = m_io->worker();
    std::shared_ptr<Shared> shared = m_shared;
    connectDirect(worker, &DeviceIOWorker::taggedResponse, worker,
                  [shared](quint64 tag, const QByteArray& bytes) { shared->onTaggedResponse(tag, bytes); });
    connectDirect(worker, &DeviceIOWorker::pollAnswering, worker,
                  [shared](bool answering) { shared->onPollAnswering(answering); });
    // No device thread runs for these yet.
    shared->health.reset();
    shared->lastReadCut = false;
    shared->readsWithoutWholeReply = 0;
    {
        std::lock_guard<std::mutex> lock(shared->configMutex);
        shared->abandoned.clear();
    }

    const auto opened = m_io->openPort(port, baudRate, kOpenWait, &m_openFailure);
    if (opened == DeviceIOThread::OpenResult::TimedOut) {
        QUORVEL_LOG_ERROR("Timeout waiting for port open on " + port);
        endIoThread();
        return false;
    }
    if (opened == DeviceIOThread::OpenResult::Failed) {
        QUORVEL_LOG_ERROR("Failed to open serial port on " + port);
        endIoThread();
        return false;
    }
    m_shared->portStateConnection = connectDirect(
        worker, &DeviceIOWorker::portStateChanged, worker,
        [shared](bool isOpen, const QString& detail) { shared->onPortState(isOpen, detail); });

    QUORVEL_LOG_INFO("Serial port opened on worker thread -- sending identification query");
    sendSyncCommand("\r\n", kWakeTimeoutMs);
    const std::string version = sendSyncCommand("version\r\n", kCommandTimeoutMs);
    if (version.empty()) {
        QUORVEL_LOG_ERROR("No response to version query -- device may not be a TinySA or may need a power cycle");
        endIoThread();
        return false;
    }
    QUORVEL_LOG_INFO("Version response: " + escapeDeviceText(version));

    const uint8_t model = modelFromVersion(version);
    {
        std::lock_guard<std::mutex> lock(m_infoMutex);
        m_info.id = "tinyrsa-" + port;
        m_info.manufacturer = "TinySA";
        m_info.connectionType = "usb";
        m_info.available = true;
        m_model = model;
        m_info.name = m_info.model = model == 1 ? "TinySA Ultra" : "TinySA";
        m_info.minFreqHz = kMinFreqHz;
        m_info.maxFreqHz = model == 1 ? kMaxFreqHzUltra : kMaxFreqHzBasic;
        // The version text alone: the echo's "v" would read as a version.
        m_info.firmwareVersion = instrumentLines(version, "version");
    }
    QUORVEL_LOG_INFO(model == 1 ? "Detected TinySA Ultra (100 kHz - 5.3 GHz)"
                                : "Detected TinySA original (100 kHz - 960 MHz)");
    m_shared->connected.store(true, std::memory_order_release);

    sendSyncCommand("sweep 100000 960000000 290\r\n", kCommandTimeoutMs);
    QUORVEL_LOG_INFO("Default sweep configured: 100 kHz - 960 MHz, 290 points");
    {
        std::lock_guard<std::mutex> lock(m_shared->configMutex);
        m_shared->startHz = 100000.0;
        m_shared->stopHz = 960000000.0;
        m_shared->points = 290;
    }
    QUORVEL_LOG_INFO("TinySA4 connected successfully on " + port);
    return true;
}

void TinyRSADevice::disconnect() {
    if (isSweeping()) stopContinuousSweep();
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (!m_io) return;
    QUORVEL_LOG_INFO("Disconnecting from TinySA on " + m_portPath);
    endIoThread();
    m_shared->connected.store(false, std::memory_order_release);
    QUORVEL_LOG_INFO("TinySA disconnected");
}

std::string TinyRSADevice::sendSyncCommand(const std::string& command, uint32_t timeoutMs) {
    if (!m_io || !m_io->isRunning()) {
        QUORVEL_LOG_ERROR("I/O thread not available for command: " + command);
        return {};
    }
    DeviceIOWorker* worker = m_io->worker();
    const uint64_t tag = m_shared->reply.arm();
    const QByteArray bytes = QByteArray::fromStdString(command);
    postToThread(worker, [worker, tag, bytes, timeoutMs] { worker->doSendTagged(tag, bytes, timeoutMs); });
    const auto answer = m_shared->reply.waitFor(tag, std::chrono::milliseconds(timeoutMs) + kReplyGrace);
    if (!answer || answer->isEmpty()) m_shared->abandon(command);
    if (!answer) {
        QUORVEL_LOG_WARN("Timeout waiting for response to command");
        return {};
    }
    return answer->toStdString();
}

std::string TinyRSADevice::sendRawCommand(const std::string& command) {
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (!isConnected()) {
        QUORVEL_LOG_WARN("Cannot send command -- not connected");
        return {};
    }
    QUORVEL_LOG_DEBUG("Sending raw command: " + command);
    return sendSyncCommand(command + "\r\n", kCommandTimeoutMs);
}

void TinyRSADevice::setSweepCallback(SweepCallback callback) {
    auto held = std::make_shared<const SweepCallback>(std::move(callback));
    {
        std::lock_guard<std::mutex> lock(m_shared->configMutex);
        m_shared->callback = std::move(held);
    }
    QUORVEL_LOG_INFO("Sweep data callback registered");
}

void TinyRSADevice::setHealthCallback(LinkHealthCallback callback) { m_shared->health.setCallback(std::move(callback)); }

void TinyRSADevice::setPortLostCallback(std::function<void(const std::string&, const std::string&)> callback) {
    m_shared->portLoss.set(std::move(callback));
}

void TinyRSADevice::startContinuousSweep(std::optional<uint32_t> requestedMs) {
    const uint32_t intervalMs = requestedMs.value_or(sweepIntervalMs());
    if (isSweeping()) {
        QUORVEL_LOG_WARN("Continuous sweep already active");
        return;
    }
    if (!isConnected()) {
        QUORVEL_LOG_ERROR("Cannot start continuous sweep -- not connected");
        return;
    }
    if (!m_io || !m_io->isRunning()) {
        QUORVEL_LOG_ERROR("Cannot start sweep -- I/O thread not running");
        return;
    }
    QUORVEL_LOG_INFO("Starting continuous sweep mode on worker thread (interval " + std::to_string(intervalMs) +
                     " ms)");
    m_shared->sweeping.store(true, std::memory_order_release);
    m_sweepIntervalMs.store(intervalMs, std::memory_order_release);
    DeviceIOWorker* worker = m_io->worker();
    std::shared_ptr<Shared> shared = m_shared;
    connectDirect(worker, &DeviceIOWorker::pollingData, worker,
                  [shared](const QByteArray& data) { shared->onPollingData(data); });
    postToThread(worker, [worker, intervalMs] {
        worker->doStartPolling(QString(kPollCommand), intervalMs, kCommandTimeoutMs);
    });
}

void TinyRSADevice::setSweepInterval(uint32_t intervalMs) {
    m_sweepIntervalMs.store(intervalMs, std::memory_order_release);
    if (!isSweeping() || !m_io || !m_io->isRunning()) return;
    QUORVEL_LOG_INFO("Continuous sweep interval set to " + std::to_string(intervalMs) + " ms");
    DeviceIOWorker* worker = m_io->worker();
    postToThread(worker, [worker, intervalMs] {
        worker->doStartPolling(QString(kPollCommand), intervalMs, kCommandTimeoutMs);
    });
}

void TinyRSADevice::stopContinuousSweep() {
    if (!m_shared->sweeping.exchange(false, std::memory_order_acq_rel)) return;
    QUORVEL_LOG_INFO("Stopping continuous sweep mode");
    bool onDeviceThread = false;
    if (m_io && m_io->isRunning()) {
        DeviceIOWorker* worker = m_io->worker();
        onDeviceThread = QThread::currentThread() == worker->thread();
        QObject::disconnect(worker, &DeviceIOWorker::pollingData, nullptr, nullptr);
        postToThread(worker, [worker] { worker->doStopPolling(); });
    }
    // A parse that began before the flag was cleared may still call back;
    // wait for it, so that nothing is delivered once this returns.
    if (!onDeviceThread) {
        if (!m_shared->parseGate.waitUntilIdle(kCallbackDrainWait))
            QUORVEL_LOG_WARN("Sweep callback still running after 5 s");
    }
    QUORVEL_LOG_INFO("Continuous sweep stopped");
}

bool TinyRSADevice::sendSweepCommand(double startHz, double stopHz, uint32_t points) {
    const std::string command = "sweep " + wholeHz(startHz) + " " + wholeHz(stopHz) + " " + std::to_string(points);
    if (!m_io || !m_io->isRunning()) {
        QUORVEL_LOG_ERROR("I/O thread not available for command: " + command + "\r\n");
        return false;
    }
    DeviceIOWorker* worker = m_io->worker();
    const uint64_t tag = m_shared->reply.arm();
    {
        std::lock_guard<std::mutex> lock(m_shared->configMutex);
        m_shared->pending = {tag, startHz, stopHz, points, false};
    }
    const QByteArray bytes = QByteArray::fromStdString(command + "\r\n");
    postToThread(worker, [worker, tag, bytes] { worker->doSendTagged(tag, bytes, kCommandTimeoutMs); });
    const auto reply = m_shared->reply.waitFor(tag, std::chrono::milliseconds(kCommandTimeoutMs) + kReplyGrace);
    const bool answered = reply.has_value();
    if (!reply || reply->isEmpty()) m_shared->abandon(command);
    bool applied;
    {
        std::lock_guard<std::mutex> lock(m_shared->configMutex);
        applied = m_shared->pending.applied;
        m_shared->pending = {};
    }
    if (!applied) {
        QUORVEL_LOG_ERROR(std::string(answered ? "Refused or empty reply" : "No reply") + " to \"" +
                              command + "\" -- sweep left unchanged");
    }
    return applied;
}

bool TinyRSADevice::setSweepRange(double startHz, double stopHz) {
    if (!(startHz < stopHz)) {
        QUORVEL_LOG_ERROR("Invalid sweep range: start must be less than stop");
        return false;
    }
    double minHz;
    double maxHz;
    {
        std::lock_guard<std::mutex> lock(m_infoMutex);
        minHz = m_info.minFreqHz;
        maxHz = m_info.maxFreqHz;
    }
    if (startHz < minHz || stopHz > maxHz) {
        QUORVEL_LOG_ERROR("Sweep range (" + fmt(startHz / 1e6) + " - " + fmt(stopHz / 1e6) +
                              " MHz) exceeds device limits (" + fmt(minHz / 1e6) + " - " +
                              fmt(maxHz / 1e6) + " MHz)");
        return false;
    }
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (!isConnected()) {
        QUORVEL_LOG_WARN("Cannot set sweep range -- not connected");
        return false;
    }
    if (!sendSweepCommand(startHz, stopHz, sweepPoints())) return false;
    QUORVEL_LOG_INFO("Sweep range set: " + fmt(startHz / 1e6) + " - " + fmt(stopHz / 1e6) + " MHz");
    return true;
}

bool TinyRSADevice::isPlainAcknowledgement(std::string_view reply) {
    if (reply.empty()) return false;
    const size_t eol = reply.find('\n');
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : reply.substr(eol + 1);
    std::string left;
    for (char c : rest)
        if (!std::isspace(static_cast<unsigned char>(c))) left += c;
    return left.empty() || left == "ch>";
}

bool TinyRSADevice::sendSetting(const std::string& command) {
    const std::string reply = sendSyncCommand(command + "\r\n", kCommandTimeoutMs);
    if (isPlainAcknowledgement(reply)) return true;
    QUORVEL_LOG_ERROR(std::string(reply.empty() ? "No reply" : "Refused") + " to \"" + command + "\"");
    return false;
}

bool TinyRSADevice::setSweepPoints(uint32_t points) {
    bool exact = true;
    if (points < 1 || points > kMaxSweepPoints) {
        QUORVEL_LOG_WARN("Point count clamped to 1-450 range");
        points = std::clamp<uint32_t>(points, 1, kMaxSweepPoints);
        exact = false;
    }
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (!isConnected()) {
        QUORVEL_LOG_WARN("Cannot set sweep points -- not connected");
        return false;
    }
    if (!sendSweepCommand(sweepStartHz(), sweepStopHz(), points)) return false;
    QUORVEL_LOG_INFO("Sweep points set to " + std::to_string(points));
    return exact;
}

bool TinyRSADevice::takeLiveSweep(double startHz, double stopHz, uint32_t points) {
    if (!std::isfinite(startHz) || !std::isfinite(stopHz) || !(startHz < stopHz) || points == 0) return false;
    {
        std::lock_guard<std::mutex> lock(m_shared->configMutex);
        if (m_shared->startHz == startHz && m_shared->stopHz == stopHz && m_shared->points == points) return true;
        m_shared->startHz = startHz;
        m_shared->stopHz = stopHz;
        m_shared->points = points;
    }
    QUORVEL_LOG_INFO("Live sweep taken from the analyser: " + fmt(startHz / 1e6) + " - " + fmt(stopHz / 1e6) +
                     " MHz, " + std::to_string(points) + " points");
    return true;
}

bool TinyRSADevice::setRBW(double rbwHz) {
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (!isConnected()) {
        QUORVEL_LOG_WARN("Cannot set RBW -- not connected");
        return false;
    }
    if (!(rbwHz > 0)) {  // also NaN: let the analyser choose
        if (!sendSetting("rbw auto")) return false;
        {
            std::lock_guard<std::mutex> lock(m_shared->configMutex);
            m_shared->rbwHz = 0.0;
        }
        QUORVEL_LOG_INFO("RBW set to auto");
        return true;
    }
    const double maxKhz = isUltra() ? kMaxRbwKhzUltra : kMaxRbwKhz;
    double khz = rbwHz / 1000.0;
    bool exact = true;
    if (khz < kMinRbwKhz || khz > maxKhz) {
        QUORVEL_LOG_WARN("RBW clamped to 3-" + fmt(maxKhz) + " kHz range");
        khz = std::clamp(khz, kMinRbwKhz, maxKhz);
        exact = false;
    }
    const long long wholeKhz = std::llround(khz);
    if (!sendSetting("rbw " + std::to_string(wholeKhz))) return false;
    const double storedHz = static_cast<double>(wholeKhz) * 1000.0;
    {
        std::lock_guard<std::mutex> lock(m_shared->configMutex);
        m_shared->rbwHz = storedHz;
    }
    QUORVEL_LOG_INFO("RBW set to " + fmt(storedHz / 1000.0) + " kHz");
    return exact;
}

bool TinyRSADevice::setAttenuation(double attenuationDb) {
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (!isConnected()) {
        QUORVEL_LOG_WARN("Cannot set attenuation -- not connected");
        return false;
    }
    const double clamped = std::isnan(attenuationDb) ? 0.0 : std::clamp(attenuationDb, 0.0, kMaxAttenuationDb);
    if (!sendSetting("attenuate " + std::to_string(static_cast<int>(clamped)))) return false;
    {
        std::lock_guard<std::mutex> lock(m_infoMutex);
        m_attenuationDb = clamped;
    }
    QUORVEL_LOG_INFO("Attenuation set to " + fmt(clamped) + " dB");
    return clamped == attenuationDb;
}

bool TinyRSADevice::setMode(bool highInput) {
    std::lock_guard<std::mutex> device(m_deviceMutex);
    if (!isConnected()) {
        QUORVEL_LOG_WARN("Cannot set mode -- not connected");
        return false;
    }
    if (!sendSetting(highInput ? "mode high input" : "mode low input")) return false;
    m_highInput.store(highInput, std::memory_order_release);
    QUORVEL_LOG_INFO(std::string("Mode set to ") + (highInput ? "High Input" : "Low Input"));
    return true;
}

bool TinyRSADevice::isConnected() const { return m_shared->connected.load(std::memory_order_acquire); }
bool TinyRSADevice::isSweeping() const { return m_shared->sweeping.load(std::memory_order_acquire); }

bool TinyRSADevice::isUltra() const {
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_model == 1;
}

DeviceInfo TinyRSADevice::getDeviceInfo() const {
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_info;
}

double TinyRSADevice::sweepStartHz() const {
    std::lock_guard<std::mutex> lock(m_shared->configMutex);
    return m_shared->startHz;
}

double TinyRSADevice::sweepStopHz() const {
    std::lock_guard<std::mutex> lock(m_shared->configMutex);
    return m_shared->stopHz;
}

uint32_t TinyRSADevice::sweepPoints() const {
    std::lock_guard<std::mutex> lock(m_shared->configMutex);
    return m_shared->points;
}

double TinyRSADevice::rbwHz() const {
    std::lock_guard<std::mutex> lock(m_shared->configMutex);
    return m_shared->rbwHz;
}

double TinyRSADevice::attenuationDb() const {
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_attenuationDb;
}

bool TinyRSADevice::isHighInput() const { return m_highInput.load(std::memory_order_acquire); }

uint32_t TinyRSADevice::sweepIntervalMs() const { return m_sweepIntervalMs.load(std::memory_order_acquire); }

}  // namespace QELTQuorvel
