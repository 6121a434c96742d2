// The bridge's socket life cycle: the server's listening socket with the
// claim on its path, the socket address of a path, and the peer check.
#pragma once

#include "quorvel.ipc.bridge.h"

#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace QELTQuorvel::ipc {

// Longest path a socket address holds, with its terminating zero.
constexpr size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// Pure. The address of a path already checked to fit.
sockaddr_un socketAddress(const std::string& path);

// Any thread. True when the peer runs as this process's user; otherwise logs
// why (WARN through `lines`, or DEBUG when `quiet`) and returns false.
bool peerIsTrusted(int fd, IPCMode mode, bool quiet, PeerMessageLog& lines);

// The server's listening socket. open() and release() on the thread that
// starts and stops the bridge; fd() and shutdown() on any thread. Owns the
// listening descriptor, the marker that claims the path and the socket file
// it created; the destructor releases them.
class ListeningSocket {
public:
    ListeningSocket() = default;
    ~ListeningSocket() { release(); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Refuses to displace a live server or a file this user does not own,
    // then binds (mode 0600) and listens. False, with an ERROR line, when a
    // step fails; nothing of the attempt is left behind.
    bool open(const std::string& path);
    // The listening descriptor, or -1.
    int fd() const { return m_fd.load(); }
    // Ends a blocked accept(); the descriptor stays open until release().
    void shutdown();
    // Closes the socket and the marker and removes the socket file while it
    // is still the one this object bound. Only with no accept() running.
    void release();

private:
    bool claimPath(const std::string& path);

    std::atomic<int> m_fd{-1};
    int m_markerFd = -1;  // abstract-namespace socket claiming the path
    std::string m_path;
    bool m_ownsFile = false;
    uint64_t m_boundDevice = 0;  // the socket file this object created
    uint64_t m_boundInode = 0;
};

}  // namespace QELTQuorvel::ipc
