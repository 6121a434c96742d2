// Self-pipe signal handling shared by both programs.
#include "quorvel.termination.signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace QELTQuorvel {

namespace {

// Read end watched by the GUI thread, write end used by the handler; -1 until
// installTerminationHandlers() ran.
int g_wakePipe[2] = {-1, -1};
// The handler may only read memory that never changes while it can run.
char g_programTag[32] = "QuorvelTovrin";

size_t appendText(char* buffer, size_t at, size_t capacity, const char* text) {
    while (*text && at < capacity) buffer[at++] = *text++;
    return at;
}

void signalHandler(int signalNumber) {
    const int savedErrno = errno;
    char notice[96];
    const size_t length = formatSignalNotice(g_programTag, signalNumber, notice, sizeof notice);
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, notice, length);
    if (g_wakePipe[1] >= 0) {
        const char byte = 1;
        written = ::write(g_wakePipe[1], &byte, 1);  // a full pipe already holds a wake-up
    }
    errno = savedErrno;
}

// A write into a pipe whose reader went away (standard output piped into
// `head`) must fail with EPIPE, not end the program. A handler rather than
// SIG_IGN: an ignored disposition would pass on to the programs started
// later (nmcli, ffmpeg), while a handler is reset by exec.
void brokenPipeHandler(int) {}

}  // namespace

size_t formatSignalNotice(const char* programTag, int signalNumber, char* buffer, size_t capacity) {
    size_t at = appendText(buffer, 0, capacity, "\n[");
    at = appendText(buffer, at, capacity, programTag);
    at = appendText(buffer, at, capacity, "] Received signal ");
    char digits[12];
    size_t count = 0;
    unsigned value = signalNumber < 0 ? 0u - static_cast<unsigned>(signalNumber) : static_cast<unsigned>(signalNumber);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof digits);
    if (signalNumber < 0 && at < capacity) buffer[at++] = '-';
    while (count > 0 && at < capacity) buffer[at++] = digits[--count];
    return appendText(buffer, at, capacity, ", shutting down...\n");
}

bool installTerminationHandlers(const char* programTag) {
    std::snprintf(g_programTag, sizeof g_programTag, "%s", programTag);
    if (g_wakePipe[0] < 0 && ::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "[%s] Cannot create the signal pipe: %s\n", g_programTag, std::strerror(errno));
        std::fflush(stderr);
        g_wakePipe[0] = g_wakePipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            std::fprintf(stderr, "[%s] Cannot install the handler for signal %d: %s\n", g_programTag, signalNumber,
                         std::strerror(errno));
            std::fflush(stderr);
            ok = false;
        }
    }
    struct sigaction pipeAction {};
    pipeAction.sa_handler = brokenPipeHandler;
    sigemptyset(&pipeAction.sa_mask);
    pipeAction.sa_flags = SA_RESTART;
    if (::sigaction(SIGPIPE, &pipeAction, nullptr) != 0) {
        std::fprintf(stderr, "[%s] Cannot install the handler for signal %d: %s\n", g_programTag, SIGPIPE,
                     std::strerror(errno));
        std::fflush(stderr);
        ok = false;
    }
    return ok;
}

int terminationWakeFd() { return g_wakePipe[0]; }

void drainTerminationWakes() {
    if (g_wakePipe[0] < 0) return;
    char drain[64];
    while (::read(g_wakePipe[0], drain, sizeof drain) > 0) {
    }
}

}  // namespace QELTQuorvel
