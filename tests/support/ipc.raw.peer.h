// A peer of the IPC bridge made of a plain socket: the tests write frames,
// broken ones included, byte by byte as they choose.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace QELTQuorvel::test {

// A socket connected to the server at `path`, or -1. The caller closes it.
inline int connectRaw(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// `body` behind its 4-byte big-endian length, as the bridge frames a message.
inline std::string frame(const std::string& body) {
    const auto n = static_cast<uint32_t>(body.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body;
}

}  // namespace QELTQuorvel::test
