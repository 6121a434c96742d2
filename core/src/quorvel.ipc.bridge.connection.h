// One connected peer of the bridge: its socket, its receive thread (which
// reads frames and hands each message to the bridge) and its send thread
// with the queue of frames the socket could not take at once. Everything
// that belongs to one peer lives here and goes with it.
#pragma once

#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.bridge.sendqueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace QELTQuorvel::ipc {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    struct Hooks {
        // Receive thread: one decoded message; may call send().
        std::function<void(const IPCMessage&)> deliver;
        // Receive or send thread: the peer is gone, broke the framing or was
        // dropped; called once, before the threads end.
        std::function<void(Connection&)> ended;
        // Receive thread: a message was refused as malformed.
        std::function<void()> malformed;
    };

    // Takes ownership of `fd` (closed by the destructor), enlarges its send
    // buffer and sets its receive timeout. `running` is the bridge's flag and
    // `lines` the bridge's bound on the lines a peer makes it write (see
    // quorvel.ipc.bridge.peer.lines.h); both must outlive the connection's
    // threads.
    Connection(int fd, const std::atomic<bool>& running, Hooks hooks, PeerMessageLog& lines);
    // Shuts the socket down, waits for the threads unless called on the
    // receive thread, and closes the descriptor.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The thread that accepted or connected. Starts the receive thread, which
    // keeps this object alive until it ends. False, with an ERROR line, when
    // the thread could not be started.
    bool start();

    // Any thread; idempotent. Ends both threads soon: blocked reads and
    // writes on the socket return.
    void shutdown();

    // Any thread but the receive thread. Waits for both threads to end.
    void join();

    // Any thread, also the message callback. See SendQueue::send.
    SendQueue::Outcome send(const IPCMessage& msg) { return m_queue.send(msg); }

    bool onReceiveThread() const { return std::this_thread::get_id() == m_receiveThread.get_id(); }

private:
    void receiveLoop();
    void readMessages();
    void sendLoop();
    void end();

    const int m_fd;
    const std::atomic<bool>& m_running;
    const Hooks m_hooks;
    PeerMessageLog& m_lines;
    SendQueue m_queue;
    std::thread m_receiveThread;
    std::atomic<bool> m_shutDown{false};
    std::atomic<bool> m_ended{false};
};

}  // namespace QELTQuorvel::ipc
