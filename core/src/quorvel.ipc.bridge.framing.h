// Framing on the bridge's stream socket: every envelope goes out behind a
// 4-byte big-endian length. The reader pulls the stream in large chunks; the
// writer never waits for room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <string_view>
#include <vector>

namespace QELTQuorvel::ipc {

constexpr size_t kPrefixBytes = 4;

// Pure. The length prefix of a body of n bytes, and back.
void encodePrefix(uint32_t n, char* out);
uint32_t decodePrefix(const unsigned char* in);

// Any thread. Writes what the socket takes now, without waiting for room
// (MSG_DONTWAIT, never SIGPIPE). Returns the bytes written; `failed` tells a
// broken connection from a full socket buffer.
size_t sendWithoutWaiting(int fd, const char* data, size_t n, bool& failed);
// The same for bytes in several places, sent in order with one system call
// where the socket has room for them all.
size_t sendWithoutWaiting(int fd, const std::string_view* pieces, size_t count, bool& failed);

// Hands out exact byte counts from a stream read in large chunks; bodies at
// least as large as a chunk go straight into the caller's buffer. One thread
// (the connection's receive thread); read() blocks until the bytes are there
// and returns false at end of stream or on an error. Does not own `fd`.
class FrameReader {
public:
    // Bytes asked of the kernel at once: frames smaller than this come from
    // one read instead of two.
    static constexpr size_t kChunkBytes = 64 * 1024;

    explicit FrameReader(int fd) : m_fd(fd), m_buffer(kChunkBytes) {}
    bool read(void* dst, size_t n);
    // The same for the text of a string value: also gives how many bytes
    // from the start of `dst` are known to hold neither a quote nor a
    // backslash, checked as they landed (up to the first group of the scan
    // that holds one).
    bool readText(char* dst, size_t n, size_t& plainBytes);
    // The next n bytes (at most kChunkBytes) without taking them: waits until
    // they are buffered. Valid until the next call. Empty at end of stream or
    // on an error.
    std::string_view peek(size_t n);

private:
    // How many bytes from the start of the text are known to be plain, and
    // whether the check goes on.
    struct PlainRun {
        size_t bytes = 0;
        bool open = true;
    };
    bool readInto(char* out, size_t n, PlainRun* run);
    // Copies n buffered bytes to dst + offset (checking them on the way
    // when they continue the plain run).
    void take(char* dst, size_t offset, size_t n, PlainRun* run);
    // Extends the plain run over whole groups of dst up to `upTo`.
    static void checkLanded(const char* dst, size_t upTo, PlainRun* run);
    // Bytes read (0 at end of stream, -1 on an error), waiting for data.
    ssize_t readSome(char* dst, size_t n);

    int m_fd;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
};

}  // namespace QELTQuorvel::ipc
