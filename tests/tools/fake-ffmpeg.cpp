// A stand-in for ffmpeg in the video pipeline's tests, pointed at through
// QELT_FFMPEG. It records its argument list and behaves as the test asks,
// through its environment:
//
//   FAKE_FFMPEG_RECORD=file   write the arguments there, one a line, at start
//   FAKE_FFMPEG_MODE=
//     grey     (default) read standard input and write each byte as one RGB
//              pixel (R = G = B = the byte), as ffmpeg does with grey frames;
//              exit FAKE_FFMPEG_EXIT at the end of the input
//     exit     exit at once with FAKE_FFMPEG_EXIT (default 0)
//     stall    never read; wait to be ended
//     warn     read standard input and write one warning line to standard
//              error per block read, nothing to standard output
//     flood    write warning lines to standard error as fast as they are
//              taken, without end, reading nothing
//     garbage  write 64 KiB of binary bytes without line ends to standard
//              error, then exit FAKE_FFMPEG_EXIT
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int exitCode() {
    const char* code = std::getenv("FAKE_FFMPEG_EXIT");
    return code ? std::atoi(code) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (const char* record = std::getenv("FAKE_FFMPEG_RECORD")) {
        // Written aside and renamed, so a reader never sees half a list.
        const std::string partial = std::string(record) + ".part";
        if (std::FILE* file = std::fopen(partial.c_str(), "w")) {
            for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
            std::fclose(file);
            std::rename(partial.c_str(), record);
        }
    }
    const std::string mode = std::getenv("FAKE_FFMPEG_MODE") ? std::getenv("FAKE_FFMPEG_MODE") : "grey";
    if (mode == "exit") return exitCode();
    if (mode == "stall") {
        for (;;) ::pause();
    }
    if (mode == "flood") {
        char line[96];
        for (unsigned long n = 1;; ++n) {
            const int len = std::snprintf(line, sizeof line, "[mpegts @ 0x5555] Packet corrupt (stream %lu)\n", n);
            if (!writeAll(2, reinterpret_cast<const unsigned char*>(line), static_cast<size_t>(len))) return exitCode();
        }
    }
    if (mode == "garbage") {
        std::vector<unsigned char> junk(65536);
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<unsigned char>((i * 37 + 1) % 256 | 0x80);
        writeAll(2, junk.data(), junk.size());
        return exitCode();
    }
    std::vector<unsigned char> in(65536);
    std::vector<unsigned char> out(in.size() * 3);
    unsigned long block = 0;
    for (;;) {
        const ssize_t n = ::read(0, in.data(), in.size());
        if (n <= 0) break;
        if (mode == "warn") {
            char line[96];
            const int len = std::snprintf(line, sizeof line, "[rawvideo @ 0x5555] Invalid data in block %lu\n", ++block);
            writeAll(2, reinterpret_cast<const unsigned char*>(line), static_cast<size_t>(len));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = in[i];
        if (!writeAll(1, out.data(), static_cast<size_t>(n) * 3)) break;
    }
    return exitCode();
}
