// The channel between the two programs: length-prefixed JSON messages over a
// Unix stream socket (one server, one client at a time) and, beside it, a
// POSIX shared-memory segment laid out as a ring of fixed-size slots.
//
// Threads: the server's accept thread or the client's connect thread, and
// per connection a receive thread (which runs the message callback) and a
// send thread (which writes out what the socket could not take at once, so
// that no sender ever waits for the peer to read). All of them run in the
// background (setCurrentThreadBackground): a peer that floods the program is
// read in the turns its window's thread leaves over.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace QELTQuorvel {

class PeerMessageLog;

namespace ipc {
class Connection;
class ListeningSocket;
class SharedMemoryRing;
}  // namespace ipc

enum class IPCMode : uint8_t { Server = 0, Client = 1 };

// One message. The bridge carries type and payload without looking into them
// and never fills the timestamp: the sender does.
struct IPCMessage {
    uint8_t type = 0;
    std::string source;
    std::string payload;
    int64_t timestamp_us = 0;
};

// Shared-memory ring header, native byte order, at offset 0 of the segment.
struct IPCRingHeader {
    uint64_t write_index;
    uint64_t read_index;
    uint64_t capacity;
    uint64_t entry_size;
};
static_assert(sizeof(IPCRingHeader) == 32);

class IPCBridge {
public:
    using MessageCallback = std::function<void(const IPCMessage&)>;

    // Largest envelope a frame may carry; a length of 0 is invalid too.
    static constexpr uint32_t kMaxMessageBytes = 16u * 1024u * 1024u;
    static constexpr uint64_t kRingEntryBytes = 8192;
    static constexpr uint64_t kRingHeaderBytes = sizeof(IPCRingHeader);
    // Bytes that may wait for a peer that is slow to read. A frame always
    // fits an empty queue, whatever its size.
    static constexpr uint64_t kSendQueueBytes = 16u * 1024u * 1024u;
    // A peer that takes no byte of the waiting frames for this long is
    // dropped, as if it had gone away.
    static constexpr std::chrono::milliseconds kStuckPeerLimit{5000};

    // How long a client waits between attempts to connect.
    static constexpr std::chrono::milliseconds kClientRetryPeriod{1000};

    // Any thread. Never fails. retryPeriod is the client's wait between
    // attempts; stop() cuts a wait short. peerName names the other program
    // in the log's summaries (see sumUpLog); "the peer" when not given.
    explicit IPCBridge(IPCMode mode, std::chrono::milliseconds retryPeriod = kClientRetryPeriod);
    IPCBridge(IPCMode mode, const std::string& peerName,
              std::chrono::milliseconds retryPeriod = kClientRetryPeriod);
    // Runs stop(). Must not run on one of the bridge's own threads.
    ~IPCBridge();
    IPCBridge(const IPCBridge&) = delete;
    IPCBridge& operator=(const IPCBridge&) = delete;

    // Any thread except the bridge's own. Server: refuses a path that does
    // not fit a socket address, refuses to displace a live server or a file
    // this user does not own, then binds (mode 0600) and listens; blocks only
    // for those calls. Client: starts the background connect thread (retried
    // every retryPeriod) and returns at once. False, with an ERROR or WARN line
    // of module "ipc", when already running or any step fails.
    bool start(const std::string& socketPath);

    // Any thread except the bridge's own (not from the message callback).
    // Shuts the sockets down, joins the threads, removes the server's socket
    // file and releases the shared memory, and sums up in the log what it
    // held back (sumUpLog). Returns within a few milliseconds unless the
    // message callback itself is slow to return.
    void stop();

    // The lines a peer can make the bridge write once per connection or per
    // message (connected, replaced, refused, disconnected, a refused frame,
    // malformed messages, a failing callback, a write to a peer that has
    // gone, and at DEBUG each message and receive loop) are bounded per kind
    // as PeerMessageLog says: a peer that connects and leaves in a loop or
    // floods messages adds a few lines a second to the log, the rest counted
    // ("N connections from <peer> not logged one by one"). Any thread, about
    // once a second (a window's timer): writes the summaries of a second that
    // is over, so a loop that stopped is summed up too.
    void sumUpLog();

    // Any thread, including the message callback. Never waits for the peer:
    // the frame goes into the socket at once when it has room, and whatever
    // does not fit waits in a queue of at most kSendQueueBytes that the
    // connection's send thread writes out in order. Blocks only for the send
    // lock, which is held for copies and non-blocking writes. True when the
    // frame was written or queued. False when no peer is connected, the
    // envelope is too large, a write fails (the peer is gone: no SIGPIPE is
    // raised), or the queue has no room because the peer stopped reading:
    // that message is dropped and counted, with one WARN per such episode.
    bool sendMessage(const IPCMessage& msg);

    // Any thread; lock-free. Messages sendMessage dropped because the peer
    // was not reading, since construction.
    uint64_t droppedMessageCount() const { return m_droppedMessages.load(std::memory_order_relaxed); }
    // Any thread; lock-free. Messages received but refused as malformed
    // (see isWellFormed), since construction; the log says so once per peer.
    uint64_t malformedMessageCount() const { return m_malformedMessages.load(std::memory_order_relaxed); }

    // Any thread except from inside the callback. Waits for a running
    // callback to return. The callback runs on the receive thread and may
    // call sendMessage; an exception it throws is logged and swallowed.
    void setMessageCallback(MessageCallback callback);

    // Any thread; lock-free.
    bool isConnected() const;
    // Any thread; lock-free. True once a peer's connection was taken up, also
    // when it ended at once. A client connects once: after that it never
    // connects again, whether or not anyone saw the link up.
    bool hasHadConnection() const { return m_hadConnection.load(); }
    IPCMode mode() const { return m_mode; }

    // Any thread except the bridge's own; not concurrently with the ring
    // calls below. Opens or creates the named segment (mode 0660), grows it
    // to sizeBytes when smaller and maps it; the server writes the ring
    // header. False when sizeBytes <= 32 or a system call fails; nothing of
    // this attempt is left behind.
    bool initSharedMemory(const std::string& name, uint64_t sizeBytes);
    // Unmaps; the server also removes the name, and so does a client that
    // created the segment itself when no server has taken it up (and the
    // name still leads to that segment). A segment another process made is
    // never removed by a client. Harmless when nothing is mapped.
    void cleanupSharedMemory();

    // One writer thread and one reader thread (possibly in two processes).
    // Slot positions come from the shared header but are bounded by this
    // process's own mapping. writeSpectrumData returns false when nothing is
    // mapped, sizeBytes exceeds a slot, the header is invalid or the ring is
    // full. readSpectrumData copies one whole slot (at most bufferBytes) and
    // returns the bytes copied, or 0 when nothing is unread.
    bool writeSpectrumData(const void* data, uint64_t sizeBytes);
    uint64_t readSpectrumData(void* buffer, uint64_t bufferBytes);

    // Pure; any thread. The envelope: {"type":N,"source":"..","payload":"..","timestamp_us":N}
    static std::string serialiseMessage(const IPCMessage& msg);
    // Pure; any thread; never fails: missing or malformed fields read as 0 or
    // empty, and an envelope that is not well formed as an empty message.
    static IPCMessage deserialiseMessage(const std::string& json);
    // Pure; any thread. False when the envelope's type is there but is not a
    // whole number from 0 to 255 ("258", "2.9"): the receive thread refuses
    // such a message rather than guess which type was meant.
    static bool isWellFormed(const std::string& json);

    // Blocking whole-buffer I/O; EINTR is retried. False on any failure or
    // end of stream. writeAll never raises SIGPIPE on a socket.
    static bool writeAll(int fd, const void* data, uint64_t n);
    static bool readAll(int fd, void* buffer, uint64_t n);

private:
    void acceptLoop();
    void connectLoop(std::string path);
    void joinThreads();
    void dispatch(const IPCMessage& msg);
    void connectionEnded(ipc::Connection& connection);
    std::shared_ptr<ipc::Connection> makeConnection(int fd);
    bool adoptConnection(int fd, const std::string& connectedLine);

    const IPCMode m_mode;
    const std::chrono::milliseconds m_retryPeriod;
    // Outlives every connection, which logs through it.
    const std::unique_ptr<PeerMessageLog> m_peerLines;
    std::mutex m_retryMutex;  // with m_retryWake, ends the client's wait at stop()
    std::condition_variable m_retryWake;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_connected{false};  // the current connection is up
    std::atomic<bool> m_hadConnection{false};
    std::thread m_acceptThread;
    std::thread m_connectThread;
    std::unique_ptr<ipc::ListeningSocket> m_listener;  // server, while started

    // The current connection, or the last one until it is joined; senders
    // hold a reference while they write, so its descriptor stays open under
    // them. m_connMutex orders publishing and retiring it.
    std::shared_ptr<ipc::Connection> m_connection;
    std::mutex m_connMutex;
    std::mutex m_lifecycleMutex;  // start/stop against each other
    std::atomic<uint64_t> m_droppedMessages{0};
    std::atomic<uint64_t> m_malformedMessages{0};

    MessageCallback m_callback;
    std::mutex m_callbackMutex;

    std::unique_ptr<ipc::SharedMemoryRing> m_ring;
};

}  // namespace QELTQuorvel
