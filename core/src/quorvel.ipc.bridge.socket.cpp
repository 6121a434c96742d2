// The listening socket and its claim on the path, and the peer check.
#include "quorvel.ipc.bridge.socket.h"

#include "quorvel.ipc.bridge.peer.lines.h"
#include "quorvel.logging.engine.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace QELTQuorvel::ipc {

namespace {

// Claims a path for one server, listens on it, and admits only peers running under this process's
// effective uid. open() first has claimPath() bind an abstract marker socket and clear a stale
// socket file, then binds, restricts and listens on the real path. The marker descriptor stays
// held as long as the claim does, and the device and inode recorded after the bind tell release()
// whether the file is still its own. Failures after the marker is bound go through release(), so a
// later attempt starts clean.
constexpr const char* kModule = "ipc";

std::string errorText(int err) { return std::strerror(err); }

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Linux keeps a name in the abstract socket namespace only while a socket is
// bound to it, so a crashed server never leaves it behind. Binding it tells
// servers of this path apart without connecting to them (which would make a
// live server drop its client).
std::string servedMarkerName(const std::string& path) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[64];
    // The leading zero byte puts the name in the abstract namespace. The result is 34 bytes: the
    // zero, 17 characters of prefix and 16 hex digits, well inside the 64-byte buffer.
    const int n = std::snprintf(name, sizeof name, "%cqelt-quorvel-ipc-%016llx", '\0',
                                static_cast<unsigned long long>(hash));
    // The length is passed explicitly because the first byte is zero; building from the pointer
    // alone would give an empty string.
    return std::string(name, static_cast<size_t>(n));
}

}  // namespace

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed structure supplies the terminator, so the path may take at most
    // kMaxSocketPathBytes.
    std::memcpy(addr.sun_path, path.data(), path.size());  // checked to fit by start()
    return addr;
}

bool peerIsTrusted(int fd, IPCMode mode, bool quiet, PeerMessageLog& lines) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel fills in these credentials, so the answer does not depend on anything the peer
    // sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        QUORVEL_LOG_PEER(lines, kRefusedConnections, "Dropping peer: SO_PEERCRED failed: " + errorText(errno));
        return false;
    }
    const uid_t self = ::geteuid();
    if (cred.uid == self) return true;
    const std::string text = (mode == IPCMode::Server ? "Refusing client with uid " : "Refusing server with uid ") +
                             std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) +
                             "): only uid " + std::to_string(self) + " is trusted";
    if (quiet) {
        QUORVEL_LOG(LogLevel::DEBUG, kModule, text);
    } else {
        QUORVEL_LOG_PEER(lines, kRefusedConnections, text);
    }
    return false;
}

bool ListeningSocket::open(const std::string& path) {
    m_path = path;
    if (!claimPath(path)) return false;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "socket() failed: " + errorText(errno));
        release();
        return false;
    }
    // Linux gives the socket file the mode of the socket itself, so this makes
    // the file owner-only from the moment it exists; the chmod below covers
    // kernels that ignore it. Nobody can connect before listen() anyway.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const sockaddr_un addr = socketAddress(path);
    // If this fails m_ownsFile is still false, so release() drops the marker but leaves whatever
    // is at the path alone.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "bind() failed: " + errorText(errno));
        ::close(fd);
        release();
        return false;
    }
    struct stat st {};
    // Ownership is not recorded yet, so this failure branch unlinks the file itself before
    // release() frees the marker.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::stat(path.c_str(), &st) != 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "chmod() failed: " + errorText(errno));
        ::close(fd);
        ::unlink(path.c_str());
        release();
        return false;
    }
    // Device and inode together identify the file just bound. They are set before m_ownsFile, and
    // from then on release() does the unlinking, as when listen() fails.
    m_boundDevice = st.st_dev;
    m_boundInode = st.st_ino;
    m_ownsFile = true;
    if (::listen(fd, 1) != 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "listen() failed: " + errorText(errno));
        ::close(fd);
        release();
        return false;
    }
    // Published last, so other threads calling fd() see either -1 or a socket that is already
    // listening.
    m_fd.store(fd);
    return true;
}

bool ListeningSocket::claimPath(const std::string& path) {
    const int marker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (marker < 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "socket() failed: " + errorText(errno));
        return false;
    }
    const std::string name = servedMarkerName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    // Every byte within the given length counts in an abstract name, so the length stops right
    // after the 34 bytes; passing sizeof addr would make the trailing zeros part of the name.
    const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(marker, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
        // Saved before close(), which may overwrite errno.
        const int err = errno;
        ::close(marker);
        if (err == EADDRINUSE) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Another IPC server is already listening on " + path);
        } else {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "bind() failed: " + errorText(err));
        }
        return false;
    }
    m_markerFd = marker;

    struct stat st {};
    // lstat() does not follow a symbolic link, so a link at the path is refused below as not being
    // a socket.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Cannot inspect " + path + ": " + errorText(errno));
        release();
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Refusing to replace " + path + ": it is not a socket");
        release();
        return false;
    }
    // A server of another kind may hold the path without the marker: ask it.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe >= 0) {
        const sockaddr_un target = socketAddress(path);
        const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        const int err = errno;
        ::close(probe);
        // The probe is non-blocking, so a listener with a full backlog answers EAGAIN instead of
        // stalling the start; that still means a live server. A refused connection falls through
        // to the stale-file handling.
        if (rc == 0 || err == EAGAIN || err == EINPROGRESS) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Another IPC server is already listening on " + path);
            release();
            return false;
        }
    }
    if (st.st_uid != ::geteuid()) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Refusing to remove stale socket " + path + " owned by uid " + std::to_string(st.st_uid));
        release();
        return false;
    }
    // A file that vanished since the lstat() is as good as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Cannot remove stale socket " + path + ": " + errorText(errno));
        release();
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Removed stale socket " + path);
    return true;
}

void ListeningSocket::shutdown() {
    const int fd = m_fd.load();
    // Leaves m_fd set, so the descriptor number cannot be reused while another thread may still be
    // in accept() on it.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ListeningSocket::release() {
    // The exchange makes repeated calls harmless: a second one gets -1 and closes nothing.
    const int fd = m_fd.exchange(-1);
    closeQuietly(fd);
    if (m_ownsFile) {
        struct stat st {};
        // If another file has taken the path since, its inode or device differs and it stays.
        if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_boundDevice && st.st_ino == m_boundInode)
            ::unlink(m_path.c_str());
        m_ownsFile = false;
    }
    // The marker goes last, so no other server using it can claim the path while the file is still
    // being removed.
    closeQuietly(m_markerFd);
    m_markerFd = -1;
}

}  // namespace QELTQuorvel::ipc
