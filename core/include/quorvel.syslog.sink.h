// Log output that sends each line as an RFC 5424 message to a remote
// collector over UDP or TCP. write() only formats and queues; the sender
// thread ("quorvel-syslog") does all network work, so a slow, absent or
// black-holed collector never holds up logging or program exit.
//
// Module and message are shown as the text log shows them (see ConsoleSink:
// no control byte, no broken UTF-8), the module as MSGID also without
// blanks or other non-ASCII and cut to 32 characters, so each line is one
// valid record whatever it holds.
//
// A collector that cannot be reached (refused, unresolved, timed out) starts
// an episode: said once in the log (WARN, module "syslog"), messages wait in
// the queue while the sender retries with a growing back-off, and once one
// goes out again the end is said once, with the count of datagrams known to
// be lost meanwhile (a UDP refusal tells of a datagram already sent; those
// count as dropped too).
#pragma once

#include "quorvel.logging.engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace QELTQuorvel {

enum class SyslogFacility : int {
    Kernel = 0, User = 1, Mail = 2, Daemon = 3, Auth = 4, Syslog = 5, Lpr = 6, News = 7,
    Uucp = 8, Cron = 9, AuthPriv = 10, Ftp = 11, Ntp = 12, Audit = 13, Alert = 14, Clock = 15,
    Local0 = 16, Local1 = 17, Local2 = 18, Local3 = 19, Local4 = 20, Local5 = 21, Local6 = 22, Local7 = 23,
};

class SyslogSink : public ILogSink {
public:
    // Messages kept while the collector is away, and the bytes they take;
    // past either the oldest go. The sender's batch is a former queue, so
    // the sink holds at most twice each. 8 MiB is far more than 10 000
    // typical lines take; only long lines meet it.
    static constexpr size_t kMaxQueuedMessages = 10000;
    static constexpr size_t kMaxQueuedBytes = 8u << 20;
    // A connection attempt (and one blocked send) gives up after this long.
    static constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
    static constexpr auto kSendTimeout = std::chrono::milliseconds(1000);
    // After a failed connection, wait this long before the next try, doubling
    // up to the maximum, instead of trying once per message.
    static constexpr auto kInitialBackoff = std::chrono::milliseconds(500);
    static constexpr auto kMaxBackoff = std::chrono::milliseconds(30000);
    // At destruction, what is still queued gets this long to go out.
    static constexpr auto kShutdownGrace = std::chrono::milliseconds(2500);

    // protocol "tcp" selects TCP, anything else UDP (readLoggingSettings
    // lets only "udp" and "tcp" through). Tries to connect at once (at most
    // kConnectTimeout): success prints "[SyslogSink] Connected to
    // <host>:<port> via <protocol>" on standard output; failing starts an
    // episode, the sender retries.
    SyslogSink(const std::string& host, int port, const std::string& protocol, SyslogFacility facility,
               const std::string& appName);
    // Blocks at most about kShutdownGrace + kSendTimeout.
    ~SyslogSink() override;

    void write(const LogEntry& entry) override;  // formats and queues only
    void flush() override;                       // wakes the sender, does not wait
    std::string getName() const override;

    std::string formatRFC5424(const LogEntry& entry) const;
    int calculatePriority(LogLevel level) const;
    int logLevelToSyslogSeverity(LogLevel level) const;
    static std::string getHostname();

    // Messages dropped: the queue was full, a datagram too large, one known
    // lost to a collector that was away, or time ran out at exit.
    uint64_t droppedCount() const { return m_dropped.load(); }
    // The WARN line (module LoggingEngine::kOwnModule) that the sender logs
    // once messages go out again after `count` were dropped from a full queue.
    static std::string droppedMessagesMessage(uint64_t count);
    bool isConnected() const { return m_connected.load(); }

private:
    // False with the reason in `why`; prints nothing.
    bool connectSocket(std::string& why);
    bool reconnect(std::string& why);
    // 0, or the errno of the failed send.
    int sendMessage(const std::string& text);
    int sendAll(const std::string& bytes);
    // UDP: waits up to kUdpProbeWait for a refusal of the datagram just
    // sent; its errno, or 0 when none came.
    int udpRefusal();
    // Sender thread (and the constructor): the collector's absence and
    // return are each said once per episode (module "syslog").
    void beginEpisode(const std::string& why);
    void endEpisode();
    std::string collectorName() const;
    bool peerHasClosed();
    std::chrono::steady_clock::time_point stopDeadline() const;
    void closeSocket();
    void senderLoop();

    std::string m_host;
    int m_port;
    std::string m_protocol;
    bool m_tcp;
    SyslogFacility m_facility;
    std::string m_appName;
    std::string m_hostname;
    int m_socket = -1;
    std::atomic<bool> m_connected{false};
    std::mutex m_socketMutex;

    // Drops the oldest queued messages while past a bound; with the queue lock held.
    void trimQueue();

    std::deque<std::string> m_queue;
    size_t m_queuedBytes = 0;          // with the queue lock held
    uint64_t m_fullDropsUnreported = 0;  // with the queue lock held
    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::thread m_sender;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_dropped{0};

    // Sender-thread state.
    bool m_away = false;            // the collector is unreachable (said)
    uint64_t m_lostWhileAway = 0;   // datagrams known lost meanwhile
    bool m_saidTooLarge = false;    // a datagram past the size limit was said
    std::chrono::steady_clock::time_point m_nextConnectAttempt{};
    std::chrono::milliseconds m_backoff = kInitialBackoff;
    // Set by the destructor before m_running clears; read by the sender.
    std::atomic<bool> m_stopping{false};
    std::atomic<std::chrono::steady_clock::rep> m_stopDeadline{0};
};

}  // namespace QELTQuorvel
