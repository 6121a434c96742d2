// GQ EMF-390 field meter driver.
#include "tovrin.device.emf390.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.field.number.h"
#include "tovrin.device.io.worker.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <optional>

#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {
const std::string kModule = "emf390";

// The end of a gyroscope record.
constexpr uint8_t kGyroMarker = 0xAA;

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string fixed6(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

bool containsAny(const std::string& s, std::initializer_list<const char*> needles) {
    for (const char* n : needles)
        if (s.find(n) != std::string::npos) return true;
    return false;
}

}  // namespace

EMF390Device::EMF390Device() : m_portLoss(std::make_unique<PortLossNotifier>()) {
    QUORVEL_LOG_INFO("GQ-EMF-390 device driver created");
}

EMF390Device::~EMF390Device() {
    if (m_polling) stopPolling();
    if (m_connected || m_io) disconnect();
    QUORVEL_LOG_INFO("GQ-EMF-390 device driver destroyed");
}

EMF390DeviceInfo EMF390Device::deviceInfo() const {
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_info;
}

void EMF390Device::setReadingCallback(ReadingCallback callback) {
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callback = std::move(callback);
    }
    QUORVEL_LOG_INFO("Reading callback registered");
}

void EMF390Device::setPortLostCallback(std::function<void(const std::string&, const std::string&)> callback) {
    m_portLoss->set(std::move(callback));
}

void EMF390Device::onPortLost(const QString& reason) {
    if (!m_connected.exchange(false, std::memory_order_acq_rel)) return;
    m_polling.store(false, std::memory_order_release);
    QUORVEL_LOG_WARN("Serial port lost on " + m_portPath + ": " + reason.toStdString());
    m_portLoss->report(kModule, m_portPath, reason.toStdString());
}

std::string EMF390Device::portPath() const {
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_portPath;
}

void EMF390Device::stopIoThread() {
    DeviceIOThread* io = nullptr;
    {
        // From here askInTurn posts nothing more: what it posted before
        // runs ahead of the stop, on a worker that is still there.
        std::lock_guard<std::mutex> lock(m_ioMutex);
        io = m_io.get();
        m_ioTakesRequests = false;
    }
    if (!io) return;
    QObject::disconnect(m_portLostConnection);
    io->stop();
    // Only now: the device thread reads m_io in its poll cycle until it ends.
    std::lock_guard<std::mutex> lock(m_ioMutex);
    m_io.reset();
}

bool EMF390Device::askInTurn(std::vector<std::string> names, RepliesCallback done) {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (!m_connected.load(std::memory_order_acquire) || !m_ioTakesRequests || !m_io || !m_io->isRunning()) return false;
    DeviceIOWorker* worker = m_io->worker();
    // Runs on the device thread, which alone holds the line, so the poll
    // cycle and these requests take turns; a thread stopped first drops it.
    return postToThread(worker, [worker, names = std::move(names), done = std::move(done)] {
        std::vector<std::string> replies;
        replies.reserve(names.size());
        bool givenUp = false;  // a name went unanswered: its reply is owed
        for (const std::string& name : names) {
            if (givenUp || !worker->isPortOpen()) {
                replies.emplace_back();
                continue;
            }
            replies.push_back(worker->writeAndRead(QByteArray::fromStdString("<" + name + ">>"), kReadTimeoutMs)
                                  .toStdString());
            givenUp = replies.back().empty();
        }
        if (done) done(replies);
    });
}

std::string EMF390Device::sendSyncCommand(const std::string& framed, uint32_t) { return exchange(framed, false); }

std::string EMF390Device::exchange(const std::string& framed, bool afterQuietLine) {
    if (!m_io || !m_io->isRunning()) {
        QUORVEL_LOG_ERROR("I/O thread not available for command: " + framed);
        return {};
    }
    // Each request carries its own tag, so a reply that arrives after its
    // request gave up is dropped rather than taken for the next answer.
    const uint64_t tag = m_reply.arm();
    DeviceIOWorker* worker = m_io->worker();
    postToThread(worker, [worker, tag, afterQuietLine, bytes = QByteArray::fromStdString(framed)] {
        if (afterQuietLine && !worker->waitForQuietLine()) {
            worker->taggedResponse(tag, {});
            return;
        }
        worker->doSendTagged(tag, bytes, kReadTimeoutMs);
    });
    const uint32_t waitMs = kSyncWaitMs + (afterQuietLine ? kOwedReplyLimitMs + kOwedReplyWaitMs : 0);
    const auto reply = m_reply.waitFor(tag, std::chrono::milliseconds(waitMs));
    if (!reply) {
        QUORVEL_LOG_WARN("Timeout waiting for response to: " + framed);
        return {};
    }
    return reply->toStdString();
}

std::string EMF390Device::sendCommand(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (!m_connected) {
        QUORVEL_LOG_WARN("Cannot send command -- not connected");
        return {};
    }
    const std::string framed = "<" + name + ">>";
    QUORVEL_LOG_DEBUG("Sending command: " + framed);
    return sendSyncCommand(framed);
}

bool EMF390Device::connect(const std::string& port, uint32_t baudRate) {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_connected) {
        QUORVEL_LOG_WARN("Already connected -- disconnect first");
        return true;
    }
    QUORVEL_LOG_INFO("Connecting to GQ-EMF-390 on " + port + " at " + std::to_string(baudRate) + " baud");
    stopIoThread();  // first: the device thread reads the port path
    {
        std::lock_guard<std::mutex> info(m_infoMutex);
        m_portPath = port;
    }
    m_baudRate.store(baudRate, std::memory_order_release);
    // The meter's replies are bare readings that do not say what they answer.
    auto io = std::make_unique<DeviceIOThread>("emf390-" + port, ReplyLabels::None);
    io->start();
    DeviceIOWorker* worker = io->worker();
    {
        std::lock_guard<std::mutex> ioLock(m_ioMutex);
        m_io = std::move(io);
        m_ioTakesRequests = true;
    }
    connectDirect(worker, &DeviceIOWorker::taggedResponse, worker,
                  [this](quint64 tag, const QByteArray& reply) { m_reply.offer(tag, reply); });

    const auto opened = m_io->openPort(port, baudRate, std::chrono::milliseconds(kPortOpenWaitMs), &m_openFailure);
    m_connectError.clear();
    if (opened == DeviceIOThread::OpenResult::TimedOut) {
        m_connectError = "the port did not open within " + std::to_string(kPortOpenWaitMs / 1000) + " s";
        QUORVEL_LOG_ERROR("Timeout waiting for port open on " + port);
        stopIoThread();
        return false;
    }
    if (opened == DeviceIOThread::OpenResult::Failed) {
        m_connectError = m_openFailure.systemText.empty() ? "the port did not open" : m_openFailure.systemText;
        QUORVEL_LOG_ERROR("Failed to open serial port on " + port);
        stopIoThread();
        return false;
    }
    m_portLostConnection = connectDirect(
        worker, &DeviceIOWorker::portLost, worker, [this](const QString& reason) { onPortLost(reason); });
    connectDirect(worker, &DeviceIOWorker::pollAnswering, worker,
                  [this](bool answering) { onPollAnswering(answering); });
    m_health.reset();  // nothing polls yet
    m_faultyFields = 0;
    connectDirect(worker, &DeviceIOWorker::repliesLate, worker, [this](bool late, const QString& detail) {
        if (late)
            m_health.repliesLate(detail.toStdString());
        else
            m_health.repliesInTime(detail.toStdString());
    });
    QUORVEL_LOG_INFO("Serial port opened on worker thread -- sending identification query");
    // A query that went unanswered is asked once more before the meter is
    // given up or its sensor taken for absent: one reply lost on a busy
    // machine would otherwise leave the meter unconnected, or that sensor
    // unread, for the whole session. The second query goes out only once
    // the line has proven quiet: the first one's answer, however late, is
    // dropped and never taken for the second's (or for a later command's).
    const auto probe = [this](const std::string& framed) {
        std::string reply = sendSyncCommand(framed);
        if (!reply.empty()) return reply;
        QUORVEL_LOG_WARN("No reply to " + framed + " while connecting -- asking once more");
        return exchange(framed, true);
    };
    // Why the meter did not connect, with its late answers named when
    // replies came late.
    const auto failure = [this](const std::string& why) {
        const std::string late = m_health.lateDetail();
        return late.empty() ? why : why + " in time (" + kRepliesComeLate + ": " + late + ")";
    };
    std::string version = probe("<GETVER>>");
    if (version.empty()) {
        m_connectError = failure("no answer to GETVER");
        QUORVEL_LOG_ERROR("No response to GETVER -- device may not be a GQ-EMF-390 or may need a power cycle" +
                          (m_health.lateDetail().empty() ? std::string() : "; replies come late: " + m_health.lateDetail()));
        stopIoThread();
        return false;
    }
    QUORVEL_LOG_INFO("GETVER response: " + escapeDeviceText(version));
    if (version.find("EMF") == std::string::npos && version.find("emf") == std::string::npos) {
        m_connectError = "the device does not identify as an EMF-390";
        QUORVEL_LOG_ERROR("Device does not identify as EMF-390: " + escapeDeviceText(version));
        stopIoThread();
        return false;
    }
    EMF390DeviceInfo info;
    version = trimRight(version);
    const auto blank = version.rfind(' ');
    if (blank != std::string::npos) {
        info.model = version.substr(0, blank);
        info.firmware = version.substr(blank + 1);
    } else {
        info.model = version;
        info.firmware = "unknown";
    }
    // The meter may send its serial number as raw bytes (NULs and all).
    info.serial = identifierText(trimRight(sendSyncCommand("<GETSERIAL>>")));
    QUORVEL_LOG_INFO("Serial number: " + info.serial);
    const std::string emf = probe("<GETEMF>>");
    info.hasEMF = !emf.empty() && containsAny(emf, {"EMF", "mG", "."});
    const std::string ef = probe("<GETEF>>");
    info.hasEF = !ef.empty() && containsAny(ef, {"EF", "V/m", "."});
    info.hasGyro = !probe("<GETGYRO>>").empty();
    auto yesNo = [](bool b) { return std::string(b ? "YES" : "NO"); };
    QUORVEL_LOG_INFO("Capabilities probed -- EMF: " + yesNo(info.hasEMF) + ", EF: " + yesNo(info.hasEF) +
                         ", Gyro: " + yesNo(info.hasGyro));
    {
        std::lock_guard<std::mutex> l(m_infoMutex);
        m_info = info;
    }
    m_connected.store(true, std::memory_order_release);
    QUORVEL_LOG_INFO("GQ-EMF-390 connected successfully on " + port + " (Model: " + escapeDeviceText(info.model) +
                         ", FW: " + escapeDeviceText(info.firmware) + ", S/N: " + info.serial + ")");
    return true;
}

void EMF390Device::disconnect() {
    if (m_polling) stopPolling();
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (!m_io) return;
    QUORVEL_LOG_INFO("Disconnecting from GQ-EMF-390 on " + m_portPath);
    stopIoThread();
    m_connected.store(false, std::memory_order_release);
    QUORVEL_LOG_INFO("GQ-EMF-390 disconnected");
}

namespace {

// The number in a reply: the field after the first '=' (the whole reply
// without one) read as every instrument's numbers are, with one of `units`
// allowed behind it. None when that field is not wholly a finite number.
std::optional<double> numberIn(const std::string& reply, std::initializer_list<std::string_view> units) {
    const auto eq = reply.find('=');
    if (eq == std::string::npos) {
        const std::optional<double> value = fieldNumber(reply, units);
        if (!value) QUORVEL_LOG_DEBUG("Failed to parse reading from: " + escapeDeviceText(reply));
        return value;
    }
    std::string rest = reply.substr(eq + 1);
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    rest = rest.substr(start);
    const std::optional<double> value = fieldNumber(rest, units);
    if (!value) QUORVEL_LOG_DEBUG("Failed to parse number from: " + escapeDeviceText(rest));
    return value;
}

// A number as the console shows it: "12.5", "-5", "1e+308".
std::string shortNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// How much of a reply that is no number the console quotes.
constexpr size_t kShownReplyBytes = 32;

}  // namespace

double EMF390Device::parseReading(const std::string& reply, const std::string&) {
    return numberIn(reply, {kEmfUnit, kEfUnit}).value_or(0.0);
}

EMF390Device::ValueStatus EMF390Device::readValue(const std::string& reply, std::string_view unit, double maxValue,
                                                  double* out) {
    if (reply.empty()) return ValueStatus::Missing;
    const std::optional<double> value = numberIn(reply, {unit});
    if (!value) return ValueStatus::Unreadable;
    *out = *value;
    return *value < 0.0 || *value > maxValue ? ValueStatus::OutOfRange : ValueStatus::Measured;
}

std::string EMF390Device::valueFault(ValueStatus status, const std::string& reply, double value, double maxValue) {
    switch (status) {
        case ValueStatus::Measured:
            return {};
        case ValueStatus::Missing:
            return "no reply";
        case ValueStatus::Unreadable:
            return "\"" + escapeDeviceText(trimRight(reply).substr(0, kShownReplyBytes)) + "\" is no number";
        case ValueStatus::OutOfRange:
            return shortNumber(value) + " is outside 0 to " + shortNumber(maxValue);
    }
    return {};
}

bool EMF390Device::parseGyro(const QByteArray& reply, double* x, double* y, double* z) {
    if (reply.size() < 7 || static_cast<uint8_t>(reply[6]) != kGyroMarker) return false;
    auto be16 = [&](int at) {
        return static_cast<int16_t>((static_cast<uint8_t>(reply[at]) << 8) | static_cast<uint8_t>(reply[at + 1]));
    };
    *x = be16(0);
    *y = be16(2);
    *z = be16(4);
    return true;
}

void EMF390Device::startPolling(uint32_t intervalMs) {
    if (m_polling) {
        QUORVEL_LOG_WARN("Polling already active");
        return;
    }
    if (!m_connected) {
        QUORVEL_LOG_ERROR("Cannot start polling -- not connected");
        return;
    }
    if (!m_io || !m_io->isRunning()) {
        QUORVEL_LOG_ERROR("Cannot start polling -- I/O thread not running");
        return;
    }
    QUORVEL_LOG_INFO("Starting sensor polling on worker thread (interval " + std::to_string(intervalMs) + " ms)");
    m_polling.store(true, std::memory_order_release);
    m_pollIntervalMs.store(intervalMs, std::memory_order_release);
    DeviceIOWorker* worker = m_io->worker();
    m_pollConnection = connectDirect(worker, &DeviceIOWorker::pollingData, worker,
                                     [this](const QByteArray& data) { pollCycle(data); });
    postToThread(worker, [worker, intervalMs] {
        worker->doStartPolling(QStringLiteral("<GETEMF>>"), intervalMs, kReadTimeoutMs);
    });
}

void EMF390Device::stopPolling() {
    if (!m_polling) return;
    QUORVEL_LOG_INFO("Stopping sensor polling");
    m_polling.store(false, std::memory_order_release);
    if (m_io && m_io->isRunning()) {
        QObject::disconnect(m_pollConnection);
        DeviceIOWorker* worker = m_io->worker();
        postToThread(worker, [worker] { worker->doStopPolling(); });
    }
    QUORVEL_LOG_INFO("Sensor polling stopped");
}

void EMF390Device::onPollAnswering(bool answering) {
    // Answering again is told with the first reading that is delivered.
    if (answering || !m_polling.load(std::memory_order_acquire)) return;
    // The device thread: the worker is there while its handlers run.
    const bool late = m_io && m_io->worker() && m_io->worker()->repliesComeLate();
    QUORVEL_LOG_WARN("Meter on " + m_portPath + " is not answering the poll" + (late ? " in time" : ""));
    const std::string polls = "the last " + std::to_string(kMissedPollsForSilence) + " polls";
    m_health.silent(late ? "replies to " + polls + " came late" : "no reply to " + polls);
}

void EMF390Device::setHealthCallback(LinkHealthCallback callback) { m_health.setCallback(std::move(callback)); }

void EMF390Device::setLateRepliesCallback(LateRepliesCallback callback) {
    m_health.setLateCallback(std::move(callback));
}

void EMF390Device::pollCycle(const QByteArray& emfReply) {
    if (!m_polling.load(std::memory_order_acquire)) return;
    EMF390Reading r;
    r.timestamp = nowMicros();
    // Without its total the cycle is no reading: none goes out.
    const std::string emfText = emfReply.toStdString();
    const ValueStatus emfStatus = readValue(emfText, kEmfUnit, kMaxEmfMg, &r.emf);
    if (emfStatus != ValueStatus::Measured) {
        const std::string fault = "EMF " + valueFault(emfStatus, emfText, r.emf, kMaxEmfMg);
        // Said once per run of such readings; the end of the run says how many.
        if (m_health.refuse(fault))
            QUORVEL_LOG_WARN("Reading dropped: " + fault);
        else
            QUORVEL_LOG_DEBUG("Reading dropped: " + fault);
        return;
    }
    DeviceIOWorker* worker = m_io ? m_io->worker() : nullptr;
    if (worker) {
        const EMF390DeviceInfo info = deviceInfo();
        // After an exchange that got no answer the line owes it, and the
        // rest of the cycle is given up: its values are not measured. The
        // next poll is seconds away; by then the owed answer has come and
        // been dropped, or the line has stayed quiet long enough.
        bool givenUp = false;
        auto ask = [&](const char* command) -> QByteArray {
            if (givenUp || !worker->isPortOpen()) return {};
            QByteArray reply = worker->writeAndRead(QByteArray(command), kReadTimeoutMs);
            givenUp = reply.isEmpty();
            return reply;
        };
        const struct {
            const char* command;
            const char* name;
            std::string_view unit;
            double maxValue;
            std::optional<double>* field;
            bool present;
        } kAxes[] = {{"<GETEMF_X>>", "EMF X", kEmfUnit, kMaxEmfMg, &r.emfX, true},
                     {"<GETEMF_Y>>", "EMF Y", kEmfUnit, kMaxEmfMg, &r.emfY, true},
                     {"<GETEMF_Z>>", "EMF Z", kEmfUnit, kMaxEmfMg, &r.emfZ, true},
                     {"<GETEF>>", "EF", kEfUnit, kMaxEfVm, &r.ef, info.hasEF},
                     {"<GETEF_X>>", "EF X", kEfUnit, kMaxEfVm, &r.efX, info.hasEF},
                     {"<GETEF_Y>>", "EF Y", kEfUnit, kMaxEfVm, &r.efY, info.hasEF},
                     {"<GETEF_Z>>", "EF Z", kEfUnit, kMaxEfVm, &r.efZ, info.hasEF}};
        uint32_t faulty = 0;
        uint32_t bit = 1;
        for (const auto& axis : kAxes) {
            // A sensor the meter does not have is not asked for: its
            // unanswered query would leave the line owing every cycle.
            const std::string reply = axis.present ? ask(axis.command).toStdString() : std::string();
            double value = 0.0;
            const ValueStatus status = readValue(reply, axis.unit, axis.maxValue, &value);
            if (status == ValueStatus::Measured) {
                *axis.field = value;
            } else if (status != ValueStatus::Missing) {
                // A value that is no measurement stays unmeasured; said once
                // while it lasts.
                faulty |= bit;
                if (!(m_faultyFields & bit))
                    QUORVEL_LOG_WARN(std::string(axis.name) + " not measured: " +
                                     valueFault(status, reply, value, axis.maxValue));
            }
            bit <<= 1;
        }
        m_faultyFields = faulty;
        const QByteArray gyro = info.hasGyro ? ask("<GETGYRO>>") : QByteArray();
        double gx = 0, gy = 0, gz = 0;
        if (parseGyro(gyro, &gx, &gy, &gz)) {
            r.gyroX = gx;
            r.gyroY = gy;
            r.gyroZ = gz;
        } else if (!gyro.isEmpty()) {
            QUORVEL_LOG_DEBUG("Ignoring malformed gyroscope record of " + std::to_string(gyro.size()) + " bytes");
        }
        const QByteArray mode = ask("<GETMODE>>");
        if (!mode.isEmpty()) r.mode = QString::fromUtf8(mode).trimmed().toStdString();
    }
    if (LoggingEngine::instance().mayLog(LogLevel::DEBUG)) {
        auto shown = [](const std::optional<double>& v) { return v ? fixed6(*v) : std::string("--"); };
        QUORVEL_LOG_DEBUG("Poll cycle: EMF=" + fixed6(r.emf) + " mG, EF=" + shown(r.ef) + " V/m, Gyro=(" +
                          shown(r.gyroX) + "," + shown(r.gyroY) + "," + shown(r.gyroZ) + ")");
    }
    if (const uint64_t refused = m_health.live())
        QUORVEL_LOG_INFO("Readings readable again after " + std::to_string(refused) + " dropped");
    ReadingCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_callback;
    }
    if (!callback) return;
    try {
        callback(r);
    } catch (const std::exception& e) {
        QUORVEL_LOG_ERROR(std::string("Reading callback exception: ") + e.what());
    }
}

EMF390Reading EMF390Device::readSensors() {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    EMF390Reading r;
    r.timestamp = nowMicros();
    if (!m_connected) {
        QUORVEL_LOG_WARN("Cannot read sensors -- not connected");
        return r;
    }
    const EMF390DeviceInfo info = deviceInfo();
    if (info.hasEMF) r.emf = parseReading(sendSyncCommand("<GETEMF>>"));
    double ef = 0.0;
    if (info.hasEF && readValue(sendSyncCommand("<GETEF>>"), kEfUnit, kMaxEfVm, &ef) == ValueStatus::Measured) r.ef = ef;
    r.mode = trimRight(sendSyncCommand("<GETMODE>>"));
    QUORVEL_LOG_DEBUG("Sensor read: EMF=" + fixed6(r.emf) + " mG, EF=" + (r.ef ? fixed6(*r.ef) : "--") +
                          " V/m, Mode=" + escapeDeviceText(r.mode));
    return r;
}

}  // namespace QELTQuorvel
