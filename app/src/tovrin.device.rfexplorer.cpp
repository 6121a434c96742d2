// RF Explorer driver: connect with boot data and configuration exchange,
// framed commands, the range command, and the sweep stream reader thread.
#include "tovrin.device.rfexplorer.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.io.worker.h"
#include "tovrin.device.reply.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QSerialPort>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <sstream>

#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "rfexplorer";

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits of the command path.
constexpr auto kPortOpenWait = 5s;
constexpr uint32_t kBootReadMs = 1000;
constexpr uint32_t kConfigRequestMs = 1000;
constexpr auto kConfigWait = 3s;
constexpr uint32_t kCommandReplyMs = 500;
// A synchronous request waits its read time-out plus this for the worker.
constexpr auto kReplyGrace = 500ms;

// The reader looks for new bytes (and for commands to write) this often, so
// a stop or a command takes effect within about this long.
constexpr int kReaderWaitMs = 50;
constexpr size_t kReaderChunkBytes = 16384;
// How long the driver waits for the reader to write a command for it. The
// reader takes it within kReaderWaitMs on a machine with time to spare; a
// busy one may keep the thread waiting far longer, and a command given up
// is lost.
constexpr auto kReaderWriteWait = 3000ms;
constexpr int kReaderWriteFlushMs = 200;
// Taking the line from the worker and handing it back.
constexpr auto kLineHandoverWait = 3s;
// The worker's hand-over and the reader's own open.
constexpr auto kReaderStartWait = kLineHandoverWait + 1s;

constexpr size_t kBootHexBytes = 40;

std::string num(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string mhz(double hz) { return num(hz / 1000000.0); }

std::string hexBytes(const std::string& bytes, size_t limit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    const size_t n = std::min(bytes.size(), limit);
    out.reserve(n * 2);
    for (size_t k = 0; k < n; ++k) {
        const auto b = static_cast<uint8_t>(bytes[k]);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool isConfigLine(std::string_view line) { return startsWith(line, "#C2-F:") || startsWith(line, "#C0"); }
bool isModelLine(std::string_view line) { return startsWith(line, "#C2-M:"); }

std::vector<uint8_t> toBytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs fn on the worker's thread and waits for it at most `wait`; false
// when it did not run in time (it may still run later).
template <typename F>
bool runOnWorker(DeviceIOWorker* worker, F fn, std::chrono::milliseconds wait) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    postToThread(worker, [fn, done] {
        fn();
        {
            std::lock_guard<std::mutex> lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->mutex);
    return done->cv.wait_for(lock, wait, [&] { return done->done; });
}

}  // namespace

// What the device thread and the reader thread share with the driver.
struct RFExplorerDevice::Shared {
    DeviceReplySlot reply;

    // Frames the driver hands to the reader while the reader holds the line.
    enum class WriteState { Pending, Written, Failed, Cancelled };
    struct LineWrite {
        std::string bytes;
        WriteState state = WriteState::Pending;
    };
    std::mutex lineMutex;
    std::condition_variable lineCv;
    bool readerOwnsLine = false;
    std::deque<std::shared_ptr<LineWrite>> outbox;

    PortLossNotifier portLoss;
};

namespace {

enum class ViaReader { NotHeld, Written, Failed };

// The driver's side: queue a frame for the reader and (unless wait is false)
// wait until it was written. NotHeld when no reader holds the line.
ViaReader writeViaReader(RFExplorerDevice::Shared& shared, const std::string& bytes, bool wait) {
    using State = RFExplorerDevice::Shared::WriteState;
    auto item = std::make_shared<RFExplorerDevice::Shared::LineWrite>();
    item->bytes = bytes;
    std::unique_lock<std::mutex> lock(shared.lineMutex);
    if (!shared.readerOwnsLine) return ViaReader::NotHeld;
    shared.outbox.push_back(item);
    if (!wait) return ViaReader::Written;
    shared.lineCv.wait_for(lock, kReaderWriteWait, [&] { return item->state != State::Pending; });
    if (item->state == State::Pending) item->state = State::Cancelled;
    return item->state == State::Written ? ViaReader::Written : ViaReader::Failed;
}

// The reader's side: writes every frame waiting in the outbox.
void flushOutbox(RFExplorerDevice::Shared& shared, QSerialPort& port) {
    using State = RFExplorerDevice::Shared::WriteState;
    std::deque<std::shared_ptr<RFExplorerDevice::Shared::LineWrite>> items;
    {
        std::lock_guard<std::mutex> lock(shared.lineMutex);
        items.swap(shared.outbox);
    }
    if (items.empty()) return;
    for (auto& item : items) {
        {
            std::lock_guard<std::mutex> lock(shared.lineMutex);
            if (item->state != State::Pending) continue;  // its sender gave up
        }
        const qint64 written = port.write(item->bytes.data(), static_cast<qint64>(item->bytes.size()));
        bool ok = written == static_cast<qint64>(item->bytes.size());
        while (ok && port.bytesToWrite() > 0) ok = port.waitForBytesWritten(kReaderWriteFlushMs);
        std::lock_guard<std::mutex> lock(shared.lineMutex);
        if (item->state == State::Pending) item->state = ok ? State::Written : State::Failed;
    }
    shared.lineCv.notify_all();
}

}  // namespace

// Hands the reader's stream items to the driver.
class RFExplorerDevice::ReaderSink : public RfeStreamSink {
public:
    explicit ReaderSink(RFExplorerDevice& device) : m_device(device) {}
    void onSweepSamples(const uint8_t* samples, size_t count) override {
        // A frame ends a silence whether it is taken or refused; only a
        // frame taken makes the stream live.
        m_device.noteFrame();
        m_device.deliverSweep(samples, count);
    }
    void onTextLine(std::string_view line) override { m_device.applyTextLine(line); }

private:
    RFExplorerDevice& m_device;
};

RFExplorerDevice::RFExplorerDevice() : m_shared(std::make_shared<Shared>()) {
    QUORVEL_LOG_INFO("RF Explorer device driver created");
}

RFExplorerDevice::~RFExplorerDevice() {
    if (isConnected()) disconnect();  // holds the analyser or not, as set
    if (isSweeping()) stopContinuousSweep();
    QUORVEL_LOG_INFO("RF Explorer device driver destroyed");
    joinReader();
    QObject::disconnect(m_portLostConnection);
    m_io.reset();
}

// ---------------------------------------------------------------- requests

std::optional<std::string> RFExplorerDevice::exchange(const std::string& bytes, uint32_t timeoutMs, Answer answer) {
    if (!m_io || !m_io->isRunning()) {
        QUORVEL_LOG_ERROR("I/O thread not available for bytes send");
        return std::nullopt;
    }
    DeviceIOWorker* worker = m_io->worker();
    const uint64_t tag = m_shared->reply.arm();
    const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    postToThread(worker, [worker, tag, data, timeoutMs, answer] {
        if (answer == Answer::None)
            worker->doWriteTagged(tag, data, timeoutMs);
        else
            worker->doSendTagged(tag, data, timeoutMs);
    });
    const auto reply = m_shared->reply.waitFor(tag, std::chrono::milliseconds(timeoutMs) + kReplyGrace);
    if (!reply) return std::nullopt;
    return reply->toStdString();
}

std::string RFExplorerDevice::sendSyncBytes(const std::string& bytes, uint32_t timeoutMs) {
    if (!bytes.empty()) {
        const ViaReader via = writeViaReader(*m_shared, bytes, true);
        if (via == ViaReader::Written) return {};
        if (via == ViaReader::Failed) {
            QUORVEL_LOG_ERROR("Stream reader did not write " + std::to_string(bytes.size()) + " bytes");
            return {};
        }
    }
    return exchange(bytes, timeoutMs).value_or(std::string());
}

bool RFExplorerDevice::writeFrame(const std::string& frame, Answer answer) {
    const ViaReader via = writeViaReader(*m_shared, frame, true);
    if (via != ViaReader::NotHeld) return via == ViaReader::Written;
    const auto reply = exchange(frame, kCommandReplyMs, answer);
    if (!reply) return false;
    // The instrument answers a range change with its new configuration.
    const auto* data = reinterpret_cast<const uint8_t*>(reply->data());
    size_t pos = 0;
    while (pos < reply->size()) {
        const RfeScan scan = scanRfeStream(data + pos, reply->size() - pos);
        if (scan.item == RfeItem::Incomplete || scan.item == RfeItem::Nothing) break;
        if (scan.item == RfeItem::Line)
            applyTextLine(std::string_view(reply->data() + pos + scan.payloadAt, scan.payloadSize));
        pos += scan.end;
    }
    return true;
}

void RFExplorerDevice::sendCommand(const std::string& command) { sendFrame(command, Answer::Awaited); }

void RFExplorerDevice::sendFrame(const std::string& command, Answer answer) {
    const std::string frame = rfeCommandFrame(command);
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    bool held;
    {
        std::lock_guard<std::mutex> line(m_shared->lineMutex);
        held = m_shared->readerOwnsLine;
    }
    if (!held && (!m_io || !m_io->isRunning())) {
        QUORVEL_LOG_ERROR("I/O thread not available for command");
        return;
    }
    if (!writeFrame(frame, answer))
        QUORVEL_LOG_ERROR("Command " + escapeDeviceText(command) + " was not written to the device");
}

// ---------------------------------------------------------------- connect

std::string RFExplorerDevice::portPath() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_portPath;
}

bool RFExplorerDevice::connect(const std::string& port, uint32_t baudRate) {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (isConnected()) {
        QUORVEL_LOG_WARN("Already connected -- disconnect first");
        return true;
    }
    joinReader();  // a reader that ended on its own
    QUORVEL_LOG_INFO("Connecting to RF Explorer on " + port + " at " + std::to_string(baudRate) + " baud");
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_portPath = port;
    }
    m_baudRate.store(baudRate, std::memory_order_release);
    m_connectError.clear();
    m_openFailure = SerialOpenFailure{};
    m_streamSilent = false;  // no reader runs here
    m_health.reset();
    m_frameGap = {};
    m_frameGapMs.store(0, std::memory_order_relaxed);
    {
        // Whatever the last instrument said about itself does not carry over.
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_model = RFExplorerModel::None;
        m_info.firmwareVersion.clear();
        m_configuredPoints = 0;
        m_requestedPoints = 0;
    }
    m_rangeReport.reset();  // a range sent to the last connection is no longer awaited

    QObject::disconnect(m_portLostConnection);
    m_io.reset();
    m_io = std::make_unique<DeviceIOThread>("rfexplorer-" + port);
    m_io->start();
    DeviceIOWorker* worker = m_io->worker();
    auto shared = m_shared;
    connectDirect(
        worker, &DeviceIOWorker::taggedResponse, worker,
        [shared](quint64 tag, const QByteArray& response) { shared->reply.offer(tag, response); });

    const auto opened = m_io->openPort(port, baudRate, kPortOpenWait, &m_openFailure);
    if (opened != DeviceIOThread::OpenResult::Opened) {
        m_connectError = m_openFailure.systemText.empty() ? "the port did not open" : m_openFailure.systemText;
        QUORVEL_LOG_ERROR((opened == DeviceIOThread::OpenResult::TimedOut ? "Timeout waiting for port open on "
                                                                            : "Failed to open serial port on ") +
                              port);
        m_io.reset();  // stops the thread
        return false;
    }

    m_portLostConnection = connectDirect(
        worker, &DeviceIOWorker::portLost, worker, [this](const QString& reason) { onPortLost(reason.toStdString()); });
    QUORVEL_LOG_INFO("Serial port opened on worker thread -- requesting device configuration");
    const std::string boot = exchange(std::string(), kBootReadMs).value_or(std::string());
    if (!boot.empty()) logBootData(boot);

    const std::string request = rfeCommandFrame("C0");
    const auto deadline = Clock::now() + kConfigWait;
    bool configured = false;
    while (!configured && Clock::now() < deadline) {
        const auto attemptEnd = Clock::now() + std::chrono::milliseconds(kConfigRequestMs);
        std::string reply = exchange(request, kConfigRequestMs).value_or(std::string());
        size_t pos = 0;
        configured = takeConfigurationLines(reply, pos);
        // A streaming analyser's answer can follow a pause between its
        // sweeps that ended the read; the next request would drop it as
        // stale. Read on, dropping nothing, until this attempt's time is up.
        while (!configured && !reply.empty() && Clock::now() < attemptEnd) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(attemptEnd - Clock::now());
            const std::string more =
                exchange(std::string(), static_cast<uint32_t>(std::max<int64_t>(1, left.count())))
                    .value_or(std::string());
            if (more.empty()) break;
            reply += more;
            configured = takeConfigurationLines(reply, pos);
        }
    }

    if (!configured) {
        // Whatever answered (noise at another rate, another device, nothing)
        // is no RF Explorer: taking it for one would draw its bytes as sweeps.
        m_connectError = "no configuration from the analyser within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kConfigWait).count()) +
                         " s at " + std::to_string(baudRate) + " baud";
        QUORVEL_LOG_ERROR("RF Explorer on " + port + " did not identify itself: " + m_connectError);
        QObject::disconnect(m_portLostConnection);
        m_io.reset();  // stops the thread
        return false;
    }
    takeConfiguredIdentity(port);
    return true;
}

bool RFExplorerDevice::takeConfigurationLines(const std::string& reply, size_t& pos) {
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    while (pos < reply.size()) {
        const RfeScan scan = scanRfeStream(data + pos, reply.size() - pos);
        if (scan.item == RfeItem::Incomplete) {
            pos += scan.begin;  // the rest may still come
            return false;
        }
        if (scan.item == RfeItem::Nothing) {
            pos += scan.end;
            return false;
        }
        if (scan.item == RfeItem::Line) {
            const std::string_view line(reply.data() + pos + scan.payloadAt, scan.payloadSize);
            pos += scan.end;
            if (isConfigLine(line) && line.size() >= 4) {
                if (parseConfigFrame(toBytes(line))) {
                    QUORVEL_LOG_INFO("Configuration frame received");
                    return true;
                }
            } else if (isModelLine(line) && line.size() >= 7) {
                parseModelFrame(toBytes(line));
                QUORVEL_LOG_INFO("Model info frame received");
            } else {
                QUORVEL_LOG_DEBUG("Skipped reply line: " + escapeDeviceText(line));
            }
            continue;
        }
        pos += scan.end;
    }
    return false;
}

void RFExplorerDevice::logBootData(const std::string& boot) {
    QUORVEL_LOG_INFO("Boot data (" + std::to_string(boot.size()) + " bytes): " + hexBytes(boot, kBootHexBytes));
    if (boot.find("$S") != std::string::npos)
        QUORVEL_LOG_INFO("Device is in SA (Spectrum Analyzer) mode - streaming $S frames");
    if (const size_t at = boot.find("#C2-M:"); at != std::string::npos) {
        QUORVEL_LOG_INFO("Config frame detected in boot data");
        if (const size_t end = boot.find("\r\n", at); end != std::string::npos)
            QUORVEL_LOG_INFO("Model: " + escapeDeviceText(std::string_view(boot).substr(at, end - at)));
    }
    if (const size_t at = boot.find("#C2-F:"); at != std::string::npos) {
        if (const size_t end = boot.find("\r\n", at); end != std::string::npos)
            QUORVEL_LOG_INFO("Config: " + escapeDeviceText(std::string_view(boot).substr(at, end - at)));
    }
}

void RFExplorerDevice::takeConfiguredIdentity(const std::string& port) {
    std::string text;
    double minHz, maxHz;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        text = rfeModelText(m_model);
        m_info.id = "rfexplorer-" + port;
        m_info.name = "RF Explorer " + text;
        m_info.manufacturer = "RF Explorer";
        m_info.model = text;
        m_info.serialNumber.clear();
        m_info.connectionType = "usb";
        m_info.minFreqHz = minHz = m_minFreqHz;
        m_info.maxFreqHz = maxHz = m_maxFreqHz;
        m_info.available = true;
    }
    m_connected.store(true, std::memory_order_release);
    QUORVEL_LOG_INFO("RF Explorer connected: " + text + " (" + mhz(minHz) + " - " + mhz(maxHz) + " MHz)" +
                         " on " + port);
}

void RFExplorerDevice::setPortLostCallback(std::function<void(const std::string&, const std::string&)> callback) {
    m_shared->portLoss.set(std::move(callback));
}

void RFExplorerDevice::onPortLost(const std::string& reason) {
    if (!m_connected.exchange(false, std::memory_order_acq_rel)) return;
    m_sweeping.store(false, std::memory_order_release);
    QUORVEL_LOG_WARN("Serial port lost on " + m_portPath + ": " + reason);
    m_shared->portLoss.report(kModule, m_portPath, reason);
}

void RFExplorerDevice::disconnect() { release(true); }

void RFExplorerDevice::disconnectForReconnect() { release(false); }

void RFExplorerDevice::release(bool powerOff) {
    const bool hold = holdOnDisconnect();
    endStream(hold);
    joinReader();
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (!m_io) return;
    QUORVEL_LOG_INFO("Disconnecting from RF Explorer on " + m_portPath);
    // Without hold the analyser is left sweeping: neither "CH" (above) nor
    // "CS" goes out. A lost port takes no goodbye either: the command would
    // only wait out its time-out. Before a reconnect the analyser stays
    // powered: after "CS" it would answer nothing at the next connect.
    if (!hold)
        QUORVEL_LOG_INFO("Analyser left sweeping (hold on disconnect is off)");
    else if (powerOff && m_io->isRunning() && isConnected())
        exchange(rfeCommandFrame("CS"), kCommandReplyMs, Answer::None);
    QObject::disconnect(m_portLostConnection);
    m_io->stop();
    m_io.reset();
    m_connected.store(false, std::memory_order_release);
    QUORVEL_LOG_INFO("RF Explorer disconnected");
}

// ---------------------------------------------------------------- frames

bool RFExplorerDevice::parseConfigFrame(const std::vector<uint8_t>& frame) {
    RfeConfigFields fields;
    const std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.size());
    switch (parseRfeConfigFields(text, fields)) {
        case RfeConfigStatus::TooShort:
            QUORVEL_LOG_WARN("Config frame too short to parse");
            return false;
        case RfeConfigStatus::MissingMarker:
            QUORVEL_LOG_WARN("Config frame missing C0 marker");
            return false;
        case RfeConfigStatus::Ok:
            break;
    }
    std::string message;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (fields.startKHz) m_startFreqHz = *fields.startKHz * 1000.0;
        if (fields.stepHz) m_stepHz = *fields.stepHz;
        if (fields.topDbm) m_topDbm = *fields.topDbm;
        if (fields.bottomDbm) m_bottomDbm = *fields.bottomDbm;
        if (fields.points) m_points = m_configuredPoints = *fields.points;
        if (fields.modelCode && m_model == RFExplorerModel::None) m_model = rfeModelFromCode(*fields.modelCode);
        if (fields.minKHz) m_minFreqHz = *fields.minKHz * 1000.0;
        if (fields.maxKHz) m_maxFreqHz = *fields.maxKHz * 1000.0;
        if (fields.maxSpanKHz) m_maxSpanHz = *fields.maxSpanKHz * 1000.0;
        if (m_stepHz > 0 && m_points != 0) m_stopFreqHz = m_startFreqHz + m_stepHz * (m_points - 1);
        message = "Config parsed: " + mhz(m_startFreqHz) + " - " + mhz(m_stopFreqHz) + " MHz, " +
                  std::to_string(m_points) + " pts, step " + num(m_stepHz / 1000.0) + " kHz, model " +
                  rfeModelText(m_model);
    }
    QUORVEL_LOG_INFO(message);
    // Only the range the report itself gives, never what the driver assumed.
    if (fields.startKHz && fields.stepHz && fields.points && *fields.points > 0) {
        const double startHz = *fields.startKHz * 1000.0;
        if (const auto late =
                m_rangeReport.reported(startHz, startHz + *fields.stepHz * (*fields.points - 1), *fields.stepHz))
            tellLateRange(*late);
    }
    return true;
}

RfeRangeConfirmation::Result RFExplorerDevice::awaitRangeReport(std::chrono::milliseconds wait) {
    return m_rangeReport.await(wait);
}

void RFExplorerDevice::setLateRangeCallback(LateRangeCallback callback) {
    auto held = std::make_shared<const LateRangeCallback>(std::move(callback));
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_lateRangeCallback = std::move(held);
}

void RFExplorerDevice::tellLateRange(const RfeRangeConfirmation::Result& late) {
    const std::string asked = mhz(late.askedStartHz) + " - " + mhz(late.askedStopHz) + " MHz";
    if (late.outcome == RfeRangeConfirmation::Outcome::Shown)
        QUORVEL_LOG_INFO("Late configuration report confirms the sweep range " + asked);
    else
        QUORVEL_LOG_WARN("Late configuration report shows " + mhz(late.startHz) + " - " + mhz(late.stopHz) +
                         " MHz, not the sweep range sent (" + asked + ")");
    std::shared_ptr<const LateRangeCallback> callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_lateRangeCallback;
    }
    if (!callback || !*callback) return;
    try {
        (*callback)(late);
    } catch (const std::exception& e) {
        QUORVEL_LOG_ERROR("Late range callback threw: " + escapeDeviceText(e.what()));
    } catch (...) {
        QUORVEL_LOG_ERROR("Late range callback threw an unknown exception");
    }
}

std::chrono::milliseconds RFExplorerDevice::rangeReportWait() const {
    const auto gap = std::chrono::milliseconds(m_frameGapMs.load(std::memory_order_relaxed));
    return std::max<std::chrono::milliseconds>(gap * kMissedFramesForSilence,
                                               std::chrono::milliseconds(kMinStreamSilenceMs));
}

bool RFExplorerDevice::parseModelFrame(const std::vector<uint8_t>& frame) {
    const auto fields =
        parseRfeModelFields(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    if (!fields) return false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_model = fields->model;
        if (!fields->firmware.empty()) m_info.firmwareVersion = fields->firmware;
    }
    QUORVEL_LOG_INFO(std::string("Model identified: ") + rfeModelText(fields->model));
    return true;
}

// ---------------------------------------------------------------- stream

void RFExplorerDevice::setSweepCallback(SweepCallback callback) {
    auto held = std::make_shared<const SweepCallback>(std::move(callback));
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callback = std::move(held);
    }
    QUORVEL_LOG_INFO("Sweep data callback registered");
}

void RFExplorerDevice::startContinuousSweep(uint32_t /*intervalMs*/) {
    if (isSweeping()) {
        QUORVEL_LOG_WARN("Continuous sweep already active");
        return;
    }
    if (!isConnected()) {
        QUORVEL_LOG_ERROR("Cannot start continuous sweep -- not connected");
        return;
    }
    QUORVEL_LOG_INFO("Starting continuous sweep stream reader");
    joinReader();  // the previous run's reader, when it ended on its own
    sendCommand("CD");
    m_sweepsDelivered.store(0, std::memory_order_relaxed);
    m_framesRejected.store(0, std::memory_order_relaxed);
    m_sweepsSkipped.store(0, std::memory_order_relaxed);
    m_sweepsRefused.store(0, std::memory_order_relaxed);
    // The reader that used these has been joined.
    m_pacer.reset();
    m_heldSweep.reset();
    m_sweeping.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        m_reader = std::thread([this] { readerMain(); });
    }
    // Until the reader holds the line, the worker is letting go of it and a
    // command sent now would be lost in the hand-over: wait for the reader
    // to hold it, or to give up.
    std::unique_lock<std::mutex> line(m_shared->lineMutex);
    if (!m_shared->lineCv.wait_for(line, kReaderStartWait, [this] {
            return m_shared->readerOwnsLine || !m_sweeping.load(std::memory_order_acquire);
        }))
        QUORVEL_LOG_WARN("Stream reader did not take the serial line in time");
}

void RFExplorerDevice::stopContinuousSweep() { endStream(true); }

void RFExplorerDevice::endStream(bool hold) {
    if (!m_sweeping.exchange(false, std::memory_order_acq_rel)) return;
    QUORVEL_LOG_INFO("Stopping continuous sweep mode");
    bool onReader;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        onReader = m_reader.get_id() == std::this_thread::get_id();
    }
    if (onReader) {
        // Called from the sweep callback: the reader writes the hold command
        // itself before it lets go of the line, and is joined later.
        if (hold && writeViaReader(*m_shared, rfeCommandFrame("CH"), false) == ViaReader::NotHeld)
            QUORVEL_LOG_ERROR("Command CH was not written to the device");
    } else {
        joinReader();
        if (hold) sendFrame("CH", Answer::None);
    }
    QUORVEL_LOG_INFO("Continuous sweep stopped");
}

void RFExplorerDevice::joinReader() {
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        if (!m_reader.joinable() || m_reader.get_id() == std::this_thread::get_id()) return;
        reader = std::move(m_reader);
    }
    reader.join();
}

void RFExplorerDevice::readerMain() {
    setCurrentThreadName("rfe-reader");
    QUORVEL_LOG_INFO("Stream reader thread started");
    DeviceIOWorker* worker = (m_io && m_io->isRunning()) ? m_io->worker() : nullptr;
    const QString path = QString::fromStdString(m_portPath);

    // A serial port wants an event dispatcher on its thread; creating an event
    // loop gives this plain thread one. The loop itself never runs.
    QEventLoop dispatcherAnchor;
    QSerialPort port;
    std::optional<std::string> lostReason;
    port.setPortName(path);
    const uint32_t baudRate = m_baudRate.load(std::memory_order_acquire);
    port.setBaudRate(static_cast<qint32>(baudRate), QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);

    // The line is exclusive: the worker lets go of it first.
    if (worker && !runOnWorker(worker, [worker] { worker->doClosePort(); }, kLineHandoverWait))
        QUORVEL_LOG_WARN("Worker did not release the serial line in time");

    if (!port.open(QIODevice::ReadWrite)) {
        QUORVEL_LOG_ERROR("Failed to open stream port: " + port.errorString().toStdString());
        {
            std::lock_guard<std::mutex> lock(m_shared->lineMutex);  // startContinuousSweep waits on it
            m_sweeping.store(false, std::memory_order_release);
        }
        m_shared->lineCv.notify_all();
    } else {
        QUORVEL_LOG_INFO("Stream port opened - reading continuous $S frames");
        {
            std::lock_guard<std::mutex> lock(m_shared->lineMutex);
            m_shared->readerOwnsLine = true;
        }
        m_shared->lineCv.notify_all();
        RfeStreamAssembler assembler;
        ReaderSink sink(*this);
        std::vector<uint8_t> chunk(kReaderChunkBytes);
        m_callbackReports.rearm();  // a new run reports its first failure at once
        m_lastFrameAt = Clock::now();  // the silence of a new run counts from here
        while (m_sweeping.load(std::memory_order_acquire)) {
            releaseHeldSweep();  // a sweep waiting for its slot goes within kReaderWaitMs of it
            flushOutbox(*m_shared, port);
            if (port.bytesAvailable() == 0 && !port.waitForReadyRead(kReaderWaitMs)) {
                const auto error = port.error();
                if (error == QSerialPort::ResourceError ||
                    (error == QSerialPort::ReadError && serialLineGone(static_cast<int>(port.handle())))) {
                    QUORVEL_LOG_ERROR("Stream port lost: " + port.errorString().toStdString());
                    m_sweeping.store(false, std::memory_order_release);
                    lostReason = port.errorString().toStdString();
                    break;
                }
                port.clearError();
                checkStreamSilence();
                continue;
            }
            while (port.bytesAvailable() > 0 && m_sweeping.load(std::memory_order_acquire)) {
                const qint64 n = port.read(reinterpret_cast<char*>(chunk.data()), static_cast<qint64>(chunk.size()));
                if (n <= 0) break;
                assembler.feed(chunk.data(), static_cast<size_t>(n), sink);
            }
            m_framesRejected.store(assembler.rejectedCount(), std::memory_order_relaxed);
            checkStreamSilence();  // bytes without a whole frame keep no stream alive
        }
        // A hold command queued from the callback still goes out; then the
        // driver's commands go back through the worker.
        flushOutbox(*m_shared, port);
        {
            std::lock_guard<std::mutex> lock(m_shared->lineMutex);
            m_shared->readerOwnsLine = false;
            for (auto& item : m_shared->outbox)
                if (item->state == Shared::WriteState::Pending) item->state = Shared::WriteState::Failed;
            m_shared->outbox.clear();
        }
        m_shared->lineCv.notify_all();
        port.close();
    }
    QUORVEL_LOG_INFO("Stream reader thread stopped");

    if (lostReason) {
        // The adapter is gone: nothing to hand the line back to.
        onPortLost(*lostReason);
        return;
    }
    if (worker) {
        const bool handedBack = runOnWorker(
            worker, [worker, path, baudRate] { worker->doOpenPort(path, baudRate); }, kLineHandoverWait);
        if (!handedBack || !worker->isPortOpen())
            QUORVEL_LOG_ERROR("Serial line not handed back to the command path on " + m_portPath);
    }
}

void RFExplorerDevice::setHealthCallback(LinkHealthCallback callback) { m_health.setCallback(std::move(callback)); }

void RFExplorerDevice::noteFrame() {
    const auto now = Clock::now();
    const auto gap = now - m_lastFrameAt;
    m_lastFrameAt = now;
    if (!m_streamSilent) {
        m_frameGap = gap;
        m_frameGapMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(),
                           std::memory_order_relaxed);
        return;
    }
    // The silence just ended is no frame interval of the analyser. The
    // stream is live again once one of its frames is taken.
    m_streamSilent = false;
    QUORVEL_LOG_INFO("Sweep stream on " + m_portPath + " is running again");
}

void RFExplorerDevice::checkStreamSilence() {
    if (m_streamSilent || !m_sweeping.load(std::memory_order_acquire)) return;
    const auto limit =
        std::max<Clock::duration>(m_frameGap * kMissedFramesForSilence, std::chrono::milliseconds(kMinStreamSilenceMs));
    const auto quiet = Clock::now() - m_lastFrameAt;
    if (quiet < limit) return;
    m_streamSilent = true;
    const auto quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count();
    QUORVEL_LOG_WARN("Sweep stream on " + m_portPath + " stopped: no frame for " + std::to_string(quietMs) + " ms");
    m_health.silent("no sweep frame for " + std::to_string(quietMs) + " ms");
}

void RFExplorerDevice::deliverSweep(const uint8_t* samples, size_t count) {
    if (!m_sweeping.load(std::memory_order_acquire)) return;  // stopping: nothing more goes out
    double startHz, stepHz;
    uint32_t configuredPoints;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        startHz = m_startFreqHz;
        stepHz = m_stepHz;
        configuredPoints = m_configuredPoints;
    }
    // A frame of another length than the analyser said it sweeps is noise
    // or a frame cut short: drawn, it would be labelled with the wrong
    // frequencies. Warned once per run of such frames.
    if (configuredPoints != 0 && count != configuredPoints) {
        m_sweepsRefused.fetch_add(1, std::memory_order_relaxed);
        if (m_health.refuse("frames of " + std::to_string(count) + " points, the analyser is configured for " +
                            std::to_string(configuredPoints)))
            QUORVEL_LOG_WARN("Sweep frame of " + std::to_string(count) +
                             " points refused: the analyser is configured for " + std::to_string(configuredPoints) +
                             " points");
        return;
    }
    if (const uint64_t refused = m_health.live())
        QUORVEL_LOG_INFO("Sweep frames readable again after " + std::to_string(refused) + " refused");
    if (!currentCallback()) return;
    releaseHeldSweep();  // its slot may have come before this one
    SweepData sweep = buildRfeSweep(samples, count, startHz, stepHz, nowUs());
    switch (m_pacer.offer(Clock::now(), std::chrono::milliseconds(sweepIntervalMs()))) {
        case SweepPacer::Decision::Pass:
            passSweep(sweep);
            return;
        case SweepPacer::Decision::HoldReplacing:
            m_sweepsSkipped.fetch_add(1, std::memory_order_relaxed);
            [[fallthrough]];
        case SweepPacer::Decision::Hold:
            m_heldSweep = std::move(sweep);
            return;
    }
}

std::shared_ptr<const RFExplorerDevice::SweepCallback> RFExplorerDevice::currentCallback() {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    if (!m_callback || !*m_callback) return nullptr;
    return m_callback;
}

void RFExplorerDevice::releaseHeldSweep() {
    if (!m_heldSweep || !m_pacer.releaseDue(Clock::now(), std::chrono::milliseconds(sweepIntervalMs()))) return;
    const SweepData sweep = std::move(*m_heldSweep);
    m_heldSweep.reset();
    if (m_sweeping.load(std::memory_order_acquire)) passSweep(sweep);
}

void RFExplorerDevice::passSweep(const SweepData& sweep) {
    const std::shared_ptr<const SweepCallback> callback = currentCallback();
    if (!callback) return;
    std::string failure;
    try {
        (*callback)(sweep);
        m_sweepsDelivered.fetch_add(1, std::memory_order_relaxed);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    uint64_t heldBack = 0;
    if (m_callbackReports.admit(heldBack))
        QUORVEL_LOG_ERROR("Sweep callback threw: " + escapeDeviceText(failure) + ReportLimiter::heldBackNote(heldBack));
}

void RFExplorerDevice::applyTextLine(std::string_view line) {
    if (isConfigLine(line)) {
        parseConfigFrame(toBytes(line));
    } else if (isModelLine(line)) {
        parseModelFrame(toBytes(line));
    } else {
        QUORVEL_LOG_DEBUG("Ignored device line: " + escapeDeviceText(line));
    }
}

// ---------------------------------------------------------------- settings

bool RFExplorerDevice::setSweepRange(double startHz, double stopHz) {
    if (!std::isfinite(startHz) || !std::isfinite(stopHz)) {
        QUORVEL_LOG_ERROR("Invalid sweep range: frequencies must be finite");
        return false;
    }
    if (startHz >= stopHz) {
        QUORVEL_LOG_ERROR("Invalid sweep range: start must be less than stop");
        return false;
    }
    SweepSettings now = sweepSettings();
    if (startHz < now.minHz || stopHz > now.maxHz) {
        QUORVEL_LOG_ERROR("Sweep range (" + mhz(startHz) + " - " + mhz(stopHz) +
                              " MHz) exceeds device limits (" + mhz(now.minHz) + " - " + mhz(now.maxHz) +
                              " MHz)");
        return false;
    }
    const double span = stopHz - startHz;
    if (span > now.maxSpanHz) {
        QUORVEL_LOG_ERROR("Sweep span (" + mhz(span) + " MHz) exceeds max span (" + mhz(now.maxSpanHz) + " MHz)");
        return false;
    }
    const auto command = rfeRangeCommand(startHz, stopHz, now.topDbm, now.bottomDbm);
    if (!command) {
        QUORVEL_LOG_ERROR("Sweep range (" + mhz(startHz) + " - " + mhz(stopHz) +
                              " MHz) cannot be written as a range command");
        return false;
    }
    // Nothing of the range is in force yet: the sweeps go on being labelled
    // with the range the analyser reports until its report shows this one.
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    bool held;
    {
        std::lock_guard<std::mutex> line(m_shared->lineMutex);
        held = m_shared->readerOwnsLine;
    }
    if (!held && (!m_io || !m_io->isRunning())) {
        QUORVEL_LOG_ERROR("I/O thread not available for config command");
        return false;
    }
    // Before the write: the worker reads the report with the command's reply.
    m_rangeReport.asked(startHz, stopHz);
    if (!writeFrame(*command)) {
        QUORVEL_LOG_ERROR("Config command was not written to the device");
        return false;
    }
    QUORVEL_LOG_INFO("Config command sent: " + mhz(startHz) + " - " + mhz(stopHz) + " MHz");
    return true;
}

void RFExplorerDevice::setSweepPoints(uint32_t points) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_requestedPoints = points;
    }
    QUORVEL_LOG_INFO("Sweep points requested: " + std::to_string(points) + " (device may adjust to supported value)");
}

DeviceInfo RFExplorerDevice::getDeviceInfo() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_info;
}

RFExplorerModel RFExplorerDevice::model() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_model;
}

RFExplorerDevice::SweepSettings RFExplorerDevice::sweepSettings() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return SweepSettings{m_startFreqHz, m_stopFreqHz, m_stepHz,    m_points,    m_topDbm,
                         m_bottomDbm,   m_minFreqHz,  m_maxFreqHz, m_maxSpanHz, m_requestedPoints ? m_requestedPoints : m_points};
}

}  // namespace QELTQuorvel
