// Length-prefixed frames on a stream socket: the chunked reader, the writer
// that never waits, and the bridge's blocking whole-buffer helpers.
#include "quorvel.ipc.bridge.framing.h"

#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.bridge.scan.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace QELTQuorvel {

namespace ipc {

void encodePrefix(uint32_t n, char* out) {
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
}

uint32_t decodePrefix(const unsigned char* in) {
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

size_t sendWithoutWaiting(int fd, const char* data, size_t n, bool& failed) {
    size_t done = 0;
    failed = false;
    while (done < n) {
        const ssize_t w = ::send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            failed = !(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
    }
    return done;
}

size_t sendWithoutWaiting(int fd, const std::string_view* pieces, size_t count, bool& failed) {
    constexpr size_t kMaxPieces = 4;
    iovec iov[kMaxPieces];
    size_t used = 0;
    for (size_t i = 0; i < count && used < kMaxPieces; ++i)
        if (!pieces[i].empty()) iov[used++] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
    // One piece goes out with send(): sendmsg() costs the kernel more per
    // call (it copies in the vector and walks it), which is most of the
    // work for a small frame.
    if (used == 1) return sendWithoutWaiting(fd, static_cast<const char*>(iov[0].iov_base), iov[0].iov_len, failed);
    size_t done = 0;
    size_t first = 0;  // the first piece not wholly written
    failed = false;
    while (first < used) {
        msghdr header{};
        header.msg_iov = iov + first;
        header.msg_iovlen = used - first;
        const ssize_t w = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            failed = !(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        done += static_cast<size_t>(w);
        for (size_t left = static_cast<size_t>(w); left > 0;) {
            const size_t step = std::min(left, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + step;
            iov[first].iov_len -= step;
            left -= step;
            if (iov[first].iov_len == 0) ++first;
        }
    }
    return done;
}

// While messages keep coming, waits in recv() itself: one system call per
// wake-up. Such a wait is also woken, needlessly, each time the peer takes
// bytes this side sent ("room to write" events of the same socket), which
// costs a context switch per event while this side sends in bulk and receives
// nothing. So once recv() has waited for the socket's receive timeout (set by
// the connection) in vain, the thread waits in poll(), which only data, end
// of stream or an error wakes; that costs one more system call, once.
ssize_t FrameReader::readSome(char* dst, size_t n) {
    for (;;) {
        const ssize_t r = ::recv(m_fd, dst, n, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

bool FrameReader::read(void* dst, size_t n) { return readInto(static_cast<char*>(dst), n, nullptr); }

bool FrameReader::readText(char* dst, size_t n, size_t& plainBytes) {
    PlainRun run;
    const bool ok = readInto(dst, n, &run);
    plainBytes = run.bytes;
    return ok;
}

// Bytes are checked as they land, while they are still in the nearest
// caches: those copied from the buffer during the copy, those the kernel
// wrote straight into `dst` right after each read.
void FrameReader::checkLanded(const char* dst, size_t upTo, PlainRun* run) {
    if (!run || !run->open) return;
    const size_t groups = (upTo - run->bytes) / kScanGroupBytes;
    const size_t plain = groupsWithoutQuoteOrBackslash(dst + run->bytes, groups);
    run->bytes += plain;
    run->open = plain == groups * kScanGroupBytes;
}

void FrameReader::take(char* dst, size_t offset, size_t n, PlainRun* run) {
    const char* const src = m_buffer.data() + m_begin;
    m_begin += n;
    if (run && run->open && run->bytes == offset) {
        const size_t plain = copyGroupsWithoutQuoteOrBackslash(dst + offset, src, n);
        run->bytes += plain;
        run->open = plain == n / kScanGroupBytes * kScanGroupBytes;
        return;
    }
    std::memcpy(dst + offset, src, n);
    checkLanded(dst, offset + n, run);
}

bool FrameReader::readInto(char* out, size_t n, PlainRun* run) {
    const size_t have = std::min(n, m_end - m_begin);
    take(out, 0, have, run);
    if (have == n) return true;
    size_t done = have;
    if (n - done >= m_buffer.size()) {
        while (done < n) {
            const ssize_t r = readSome(out + done, n - done);
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
            checkLanded(out, done, run);
        }
        return true;
    }
    m_begin = m_end = 0;
    while (m_end < n - done) {
        const ssize_t r = readSome(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (r <= 0) return false;
        m_end += static_cast<size_t>(r);
    }
    take(out, done, n - done, run);
    return true;
}

std::string_view FrameReader::peek(size_t n) {
    n = std::min(n, m_buffer.size());
    if (m_end - m_begin >= n) return {m_buffer.data() + m_begin, n};
    if (m_buffer.size() - m_begin < n) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    while (m_end - m_begin < n) {
        const ssize_t r = readSome(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (r <= 0) return {};
        m_end += static_cast<size_t>(r);
    }
    return {m_buffer.data() + m_begin, n};
}

}  // namespace ipc

bool IPCBridge::writeAll(int fd, const void* data, uint64_t n) {
    const auto* p = static_cast<const char*>(data);
    bool isSocket = true;
    while (n > 0) {
        const ssize_t w = isSocket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<uint64_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == ENOTSOCK && isSocket) {
            isSocket = false;  // a pipe or file: plain write()
        } else {
            return false;
        }
    }
    return true;
}

bool IPCBridge::readAll(int fd, void* buffer, uint64_t n) {
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r > 0) {
            p += r;
            n -= static_cast<uint64_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace QELTQuorvel
