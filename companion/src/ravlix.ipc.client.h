// The companion's end of the link to the main program: an IPC bridge in
// client mode, the handler of every message type the main program sends
// (spectrum alerts go to the correlation engine), the link state shown in the
// status bar, and a fresh connection whenever an established one is lost.
#pragma once

#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.peer.log.h"
#include "ravlix.console.feed.h"

#include <QObject>
#include <QStringList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace QELTQuorvel {

class CorrelationEngine;
struct AlertEvent;

class RavlixIpcClient : public QObject {
    Q_OBJECT
public:
    static constexpr char kDefaultSocketPath[] = "/tmp/qelt-quorveltovrin.sock";
    static constexpr char kDefaultSharedMemoryName[] = "/qelt-quorvel-shm";
    static constexpr uint64_t kSharedMemoryBytes = 4u * 1024u * 1024u;
    static constexpr char kSource[] = "quorveltovrinravlix";

    // Status bar texts and their styles.
    static constexpr char kConnectingText[] = "IPC: Connecting...";
    static constexpr char kConnectingStyle[] = "color: #ffc107;";
    static constexpr char kOfflineText[] = "IPC: Offline";
    static constexpr char kConnectedText[] = "IPC: Connected";
    static constexpr char kConnectedStyle[] = "color: #4caf50;";
    static constexpr char kPeerDisconnectedText[] = "IPC: Peer Disconnected";
    static constexpr char kRedStyle[] = "color: #f44336;";
    // The states the status label shows, in the texts and styles above.
    enum class LinkStatus : uint8_t { Connecting, Offline, Connected, PeerDisconnected };

    // The socket path, or $QELT_IPC_SOCKET when set (tests run side by side
    // on their own paths); likewise the segment name and $QELT_IPC_SHM.
    static std::string socketPath();
    static std::string sharedMemoryName();

    // `engine` may be null and must outlive this object's stop(). GUI thread.
    explicit RavlixIpcClient(CorrelationEngine* engine, QObject* parent = nullptr);
    ~RavlixIpcClient() override;  // stop()

    // GUI thread. Creates and starts the bridge and maps the shared memory;
    // the outcome goes to the console and the status label through the
    // signals. Returns what the bridge's start returned.
    bool start();
    // GUI thread. Stops and deletes the bridge; afterwards nothing is
    // received, sent or reconnected. Idempotent.
    void stop();

    // Any thread.
    bool isConnected() const;
    // Any thread. False when there is no bridge or the send fails.
    bool sendMessage(const IPCMessage& message);

    // GUI thread, once a second: follows the bridge's connection state on the
    // status label, and when an established link has gone, starts a new
    // bridge that keeps retrying until the main program is back. Sums up in
    // the log what a flood of messages held back.
    void pollConnection();

    // The message handler; runs on the bridge's receive thread (public so the
    // handling of each type can be driven directly). What it has to say is
    // posted to this object's thread and emitted there; called on that
    // thread, it emits at once. Its log lines (module "ipc") are bounded per
    // kind of message as PeerMessageLog says ("N spectrum alerts from
    // QuorvelTovrin not logged one by one"), a payload cut as a console line.
    void handleMessage(const IPCMessage& message);

    // The RF alert recorded for a spectrum alert (type 1) message; its
    // description is the payload and its source the message's source, each
    // cut to kShownPayloadBytes.
    static AlertEvent rfAlertFromMessage(const IPCMessage& message);
    // The number after the first `"<member>":` of a payload, or 0 when the
    // member is missing or not followed by a decimal number.
    static double payloadNumber(const std::string& payload, const std::string& member);

signals:
    // Emitted only on this object's thread (the GUI thread): lines and states
    // of the receive thread arrive there through postToThread; its lines
    // through a ConsoleFeed, so a flood of messages is summed up in one line
    // instead of queuing one call per message. statusChanged says the link's
    // state only when it changes: however many heartbeats or shutdown
    // notices arrive, at most one call waits to show the newest state. A payload in a line is cut to
    // kShownPayloadBytes. The lines of the receive
    // thread come in one consoleLines call per take (oldest first, the line
    // that sums up dropped ones before them), so that the window can show
    // them in one update; lines of this thread come one by one.
    void consoleLine(const QELTQuorvel::ConsoleLine& line);
    void consoleLines(const QList<QELTQuorvel::ConsoleLine>& lines);
    void statusChanged(const QString& text, const QString& style);

private:
    bool startBridge();
    // Any thread: emits on this object's thread, at once when called there.
    void emitConsoleLine(const ConsoleLine& line);
    void emitStatus(LinkStatus status);
    // This object's thread: emits statusChanged when `status` is not shown.
    void showStatus(LinkStatus status);

    void emitFedConsoleLines();

    CorrelationEngine* m_engine;
    ConsoleFeed m_consoleFeed;  // lines of the receive thread
    // The newest state the receive thread has to show: a state that repeats
    // replaces the one waiting, so it never becomes a queue.
    BoundedFeed<LinkStatus> m_statusFeed{1};
    std::optional<LinkStatus> m_shownStatus;  // this object's thread
    PeerMessageLog m_peerLog;   // what the log keeps of the main program's messages
    std::unique_ptr<IPCBridge> m_bridge;
    std::string m_socketPath;
    std::string m_shmName;
    bool m_lastConnected = false;             // as seen by the last poll
    bool m_stopped = false;
};

}  // namespace QELTQuorvel
