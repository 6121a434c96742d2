// Client end of the IPC bridge and the handlers of the main program's messages.
#include "ravlix.ipc.client.h"

#include "quorvel.alert.system.h"
#include "quorvel.logging.engine.h"
#include "quorvel.text.cut.h"
#include "quorvel.thread.post.qt.h"
#include "ravlix.correlation.engine.h"

#include <QThread>

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace QELTQuorvel {

namespace {

// Keeps one bridge to the main program and turns what arrives over it into log lines, console
// lines, link states and RF alerts for the correlation engine. Messages are handled on the
// bridge's receive thread; from there, lines and states pass through bounded feeds and are emitted
// on the client's own thread. A regular poll on that thread announces a new connection and
// replaces a bridge whose link has ended. The engine must outlive stop(), because each spectrum
// alert is ingested into it directly from the receive thread.
constexpr char kModule[] = "ipc";

// These numbers are compared with the type field of a received message, so both programs must
// agree on them. A number not listed here ends in the default branch of handleMessage.
enum MessageType : uint8_t {
    kHeartbeat = 0,
    kSpectrumAlert = 1,
    kCorrelationResponse = 4,
    kShutdownNotice = 7,
};

// The kinds of the main program's messages, as the client's PeerMessageLog
// lists them.
enum MainMessageKind : size_t {
    // The values index the vector built by mainMessageKinds, so they must run from 0 without gaps,
    // and kUnhandledTypes must stay last because it sets the vector's size.
    kSpectrumAlerts,
    kCorrelationResponses,
    kShutdownNotices,
    kUnhandledTypes,
};

std::vector<PeerMessageLog::Kind> mainMessageKinds() {
    std::vector<PeerMessageLog::Kind> kinds(kUnhandledTypes + 1);
    kinds[kSpectrumAlerts] = {LogLevel::INFO, "spectrum alerts"};
    kinds[kCorrelationResponses] = {LogLevel::INFO, "correlation responses"};
    kinds[kShutdownNotices] = {LogLevel::INFO, "shutdown notices"};
    kinds[kUnhandledTypes] = {LogLevel::INFO, "messages of unhandled types"};
    return kinds;
}

// A variable that is set but empty counts as unset, so the fallback is used instead of an empty
// name.
std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string RavlixIpcClient::socketPath() { return environmentOr("QELT_IPC_SOCKET", kDefaultSocketPath); }

std::string RavlixIpcClient::sharedMemoryName() { return environmentOr("QELT_IPC_SHM", kDefaultSharedMemoryName); }

// The socket path and segment name are read from the environment once, here. Reconnects reuse
// them, so changing a variable later does not affect this object.
RavlixIpcClient::RavlixIpcClient(CorrelationEngine* engine, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_peerLog(kModule, "QuorvelTovrin", mainMessageKinds()),
      m_socketPath(socketPath()),
      m_shmName(sharedMemoryName()) {}

RavlixIpcClient::~RavlixIpcClient() { stop(); }

bool RavlixIpcClient::startBridge() {
    m_bridge = std::make_unique<IPCBridge>(IPCMode::Client, "QuorvelTovrin");
    // The handler is installed before the bridge starts, so that the first message already finds
    // it. It captures this, which is why the destructor has to stop the bridge.
    m_bridge->setMessageCallback([this](const IPCMessage& message) { handleMessage(message); });
    // A new bridge counts as not yet seen connected. Without the reset, a stop() and start() after
    // a live link would hide the next connection from pollConnection.
    m_lastConnected = false;
    return m_bridge->start(m_socketPath);
}

bool RavlixIpcClient::start() {
    m_stopped = false;
    if (!startBridge()) {
        QUORVEL_LOG(LogLevel::INFO, kModule, "IPC bridge start returned false -- QuorvelTovrin may not be running");
        emit consoleLine(QStringLiteral("[IPC] Could not connect to QuorvelTovrin (will retry)"));
        showStatus(LinkStatus::Offline);
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "IPC bridge started in Client mode");
    emit consoleLine(QStringLiteral("[IPC] Connecting to QuorvelTovrin..."));
    // A failed mapping is only reported: start() still returns true and the status still goes to
    // Connecting.
    if (m_bridge->initSharedMemory(m_shmName, kSharedMemoryBytes)) {
        QUORVEL_LOG(LogLevel::INFO, kModule, "Shared memory attached (4 MB ring buffer)");
        emit consoleLine(QStringLiteral("[IPC] Shared memory ring buffer attached"));
    } else {
        QUORVEL_LOG(LogLevel::INFO, kModule, "Shared memory attach deferred -- server may not be running yet");
        emit consoleLine(QStringLiteral("[IPC] Shared memory not available yet (will retry on connection)"));
    }
    showStatus(LinkStatus::Connecting);
    return true;
}

void RavlixIpcClient::stop() {
    m_stopped = true;
    if (!m_bridge) return;
    QUORVEL_LOG(LogLevel::INFO, kModule, "Stopping IPC bridge...");
    m_bridge->stop();
    m_bridge->cleanupSharedMemory();
    m_bridge.reset();
    // Summed up only after the bridge is gone, when no further message can add to the counts.
    m_peerLog.sumUpAll();
}

bool RavlixIpcClient::isConnected() const { return m_bridge && m_bridge->isConnected(); }

bool RavlixIpcClient::sendMessage(const IPCMessage& message) { return m_bridge && m_bridge->sendMessage(message); }

void RavlixIpcClient::pollConnection() {
    if (m_stopped || !m_bridge) return;
    m_peerLog.sumUp();
    m_bridge->sumUpLog();
    const bool connected = m_bridge->isConnected();
    // Only the change to connected is shown. Once a poll has seen the link up, later polls
    // therefore leave a PeerDisconnected state from a shutdown notice in place while the bridge
    // still reports a connection.
    if (connected && !m_lastConnected) {
        showStatus(LinkStatus::Connected);
        emit consoleLine(QStringLiteral("[IPC] Connected to QuorvelTovrin"));
    }
    m_lastConnected = connected;
    // A bridge that has not had a connection yet is left to go on trying; only one whose link was
    // up and ended is replaced.
    if (connected || !m_bridge->hasHadConnection()) return;

    // The bridge connects once; after the main program went away it stays
    // unconnected, also when the link ended before any poll saw it up. A new
    // bridge retries every second until it is back.
    QUORVEL_LOG(LogLevel::INFO, kModule, "Link to QuorvelTovrin lost -- reconnecting");
    emit consoleLine(QStringLiteral("[IPC] Link to QuorvelTovrin lost (will reconnect)"));
    m_bridge->stop();
    m_bridge->cleanupSharedMemory();
    m_bridge.reset();
    if (!startBridge()) {
        showStatus(LinkStatus::Offline);
        return;
    }
    if (!m_bridge->initSharedMemory(m_shmName, kSharedMemoryBytes))
        QUORVEL_LOG(LogLevel::DEBUG, kModule, "Shared memory not attached after reconnect");
    showStatus(LinkStatus::Connecting);
}

// Searches the text for the quoted name directly followed by a colon instead of parsing JSON, and
// takes the first match. With {"frequency_hz": 100.5} and the member frequency_hz, the blank is
// skipped and the result is 100.5.
double RavlixIpcClient::payloadNumber(const std::string& payload, const std::string& member) {
    const std::string key = "\"" + member + "\":";
    const size_t at = payload.find(key);
    if (at == std::string::npos) return 0.0;
    size_t i = at + key.size();
    while (i < payload.size() && std::isspace(static_cast<unsigned char>(payload[i]))) ++i;
    // A plain decimal number only: sign, digits, fraction, exponent. Read
    // without the locale, which the application object has set from the
    // environment.
    const char* first = payload.data() + i;
    const char* last = payload.data() + payload.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (first < last && *first == '+') ++first;
    const char* body = (first < last && *first == '-') ? first + 1 : first;
    // from_chars would also read "inf" and "nan". Requiring a digit or a point after the sign
    // turns these, and quoted values, into 0.
    if (body == last || !(std::isdigit(static_cast<unsigned char>(*body)) || *body == '.')) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // A number too large or too small for a double sets an error code and also gives 0. Text after
    // the number is ignored, so "12abc" yields 12.
    return result.ec == std::errc() ? value : 0.0;
}

AlertEvent RavlixIpcClient::rfAlertFromMessage(const IPCMessage& message) {
    AlertEvent alert;
    alert.id = 0;
    alert.alert_type = "rf_anomaly";
    alert.severity = 1;
    alert.source_app = payloadForDisplay(message.source);  // cut as the payload, for the same reason
    alert.frequency_hz = payloadNumber(message.payload, "frequency_hz");
    alert.amplitude_dbm = payloadNumber(message.payload, "amplitude_dbm");
    alert.sensor_type = 0;
    alert.sensor_value = 0.0;
    // Cut as a console line is: the engine holds hundreds of alerts, and a
    // message may carry megabytes.
    alert.description = payloadForDisplay(message.payload);
    alert.acknowledged = false;
    alert.correlation_id.clear();
    // The sender's time is passed on unchanged; the engine replaces it when it lies too far from
    // the moment of receipt.
    alert.timestamp_us = message.timestamp_us;
    return alert;
}

void RavlixIpcClient::emitConsoleLine(const ConsoleLine& line) {
    if (QThread::currentThread() == thread()) {
        emit consoleLine(line);
        // On the client's own thread the line skips the feed, so it can overtake lines of the
        // receive thread that are still waiting.
        return;
    }
    // Dropped, unsent, when this client is gone first.
    if (m_consoleFeed.push(line)) postToThread(this, [this] { emitFedConsoleLines(); });
}

void RavlixIpcClient::emitFedConsoleLines() {
    const ConsoleFeed::Taken taken = m_consoleFeed.take();
    QList<ConsoleLine> lines;
    lines.reserve(static_cast<qsizetype>(taken.items.size()) + 1);
    // The dropped lines are older than those still held, so the line that counts them comes first.
    if (taken.dropped > 0) lines << ConsoleFeed::droppedLine(taken.dropped);
    for (const ConsoleLine& line : taken.items) lines << line;
    if (!lines.isEmpty()) emit consoleLines(lines);
}

void RavlixIpcClient::emitStatus(LinkStatus status) {
    if (QThread::currentThread() == thread()) {
        showStatus(status);
        return;
    }
    // One call waits at most, whatever the peer sends; it shows the newest
    // state. Dropped, unsent, when this client is gone first.
    if (m_statusFeed.push(status))
        postToThread(this, [this] {
            const BoundedFeed<LinkStatus>::Taken taken = m_statusFeed.take();
            if (!taken.items.empty()) showStatus(taken.items.back());
        });
}

void RavlixIpcClient::showStatus(LinkStatus status) {
    // m_shownStatus starts empty, which equals no state, so the first status is emitted whatever
    // it is.
    if (m_shownStatus == status) return;
    m_shownStatus = status;
    switch (status) {
    case LinkStatus::Connecting:
        emit statusChanged(QString::fromLatin1(kConnectingText), QString::fromLatin1(kConnectingStyle));
        break;
    case LinkStatus::Offline:
        emit statusChanged(QString::fromLatin1(kOfflineText), QString::fromLatin1(kRedStyle));
        break;
    case LinkStatus::Connected:
        emit statusChanged(QString::fromLatin1(kConnectedText), QString::fromLatin1(kConnectedStyle));
        break;
    case LinkStatus::PeerDisconnected:
        emit statusChanged(QString::fromLatin1(kPeerDisconnectedText), QString::fromLatin1(kRedStyle));
        break;
    }
}

void RavlixIpcClient::handleMessage(const IPCMessage& message) {
    switch (message.type) {
    case kHeartbeat:
        // Any heartbeat proves the link is up, so the label need not wait for the next poll.
        emitStatus(LinkStatus::Connected);
        break;
    case kSpectrumAlert: {
        QUORVEL_LOG_PEER(m_peerLog, kSpectrumAlerts, "Received SpectrumAlert from " + payloadForDisplay(message.source));
        AlertEvent alert = rfAlertFromMessage(message);
        // Copied before the alert is moved into the engine, because the moved-from description can
        // no longer be relied on.
        const QString description = QString::fromStdString(alert.description);
        // Ingesting may run the correlation callback right here on the receive thread, before the
        // console line for the alert itself is queued.
        if (m_engine) m_engine->ingestRFAlert(std::move(alert));
        emitConsoleLine({QStringLiteral("[IPC] RF alert from QuorvelTovrin: "), description});
        break;
    }
    case kCorrelationResponse:
        QUORVEL_LOG_PEER(m_peerLog, kCorrelationResponses,
                         "Received CorrelationResponse: " + payloadForDisplay(message.payload));
        emitConsoleLine({QStringLiteral("[IPC] Correlation response: "),
                         QString::fromStdString(payloadForDisplay(message.payload))});
        break;
    case kShutdownNotice:
        QUORVEL_LOG_PEER(m_peerLog, kShutdownNotices, "QuorvelTovrin is shutting down");
        emitStatus(LinkStatus::PeerDisconnected);
        emitConsoleLine(QStringLiteral("[IPC] QuorvelTovrin disconnected (shutdown)"));
        break;
    default:
        QUORVEL_LOG_PEER(m_peerLog, kUnhandledTypes,
                         "Received unhandled IPC message type: " + std::to_string(static_cast<int>(message.type)));
        break;
    }
}

}  // namespace QELTQuorvel
