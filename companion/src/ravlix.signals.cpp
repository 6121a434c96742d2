// Self-pipe signal handling for the companion.
#include "ravlix.signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace QELTQuorvel {

namespace {

// Read end watched by the GUI thread, write end used by the handler.
int g_wakePipe[2] = {-1, -1};

size_t appendText(char* buffer, size_t at, size_t capacity, const char* text) {
    while (*text && at < capacity) buffer[at++] = *text++;
    return at;
}

}  // namespace

size_t formatSignalNotice(int signalNumber, char* buffer, size_t capacity) {
    size_t at = appendText(buffer, 0, capacity, "\n[QuorvelTovrinRavlix] Received signal ");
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

void signalHandler(int signalNumber) {
    const int savedErrno = errno;
    char notice[96];
    const size_t length = formatSignalNotice(signalNumber, notice, sizeof notice);
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, notice, length);
    if (g_wakePipe[1] >= 0) {
        const char byte = 1;
        written = ::write(g_wakePipe[1], &byte, 1);  // a full pipe already holds a wake-up
    }
    errno = savedErrno;
}

bool installTerminationHandlers() {
    if (g_wakePipe[0] < 0 && ::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "[QuorvelTovrinRavlix] Cannot create the signal pipe: %s\n", std::strerror(errno));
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
            std::fprintf(stderr, "[QuorvelTovrinRavlix] Cannot install the handler for signal %d: %s\n",
                         signalNumber, std::strerror(errno));
            std::fflush(stderr);
            ok = false;
        }
    }
    return ok;
}

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
    if (g_wakePipe[0] < 0) return;
    m_notifier = new QSocketNotifier(g_wakePipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatcher::onWake);
}

void TerminationWatcher::onWake() {
    char drain[64];
    while (::read(g_wakePipe[0], drain, sizeof drain) > 0) {
    }
    emit terminationRequested();
}

}  // namespace QELTQuorvel
