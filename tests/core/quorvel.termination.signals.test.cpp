// The handlers both programs install: a write into a pipe whose reader went
// away (standard output piped into `head`) fails instead of ending the
// program, and a program started afterwards gets the default disposition.
#include "quorvel.termination.signals.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace QELTQuorvel;

namespace {

// Exit codes of the child below.
constexpr int kWriteFailedWithEpipe = 10;
constexpr int kWriteDidSomethingElse = 11;
constexpr int kSetUpFailed = 12;

}  // namespace

TEST(TerminationHandlers, ClosedPipeFailsTheWriteInsteadOfEndingTheProgram) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a program starts: the default disposition, which ends it.
        std::signal(SIGPIPE, SIG_DFL);
        int ends[2];
        if (::pipe(ends) != 0 || !installTerminationHandlers("Test")) std::_Exit(kSetUpFailed);
        ::close(ends[0]);  // the reader goes away
        const ssize_t n = ::write(ends[1], "x", 1);
        std::_Exit(n < 0 && errno == EPIPE ? kWriteFailedWithEpipe : kWriteDidSomethingElse);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kWriteFailedWithEpipe);
}

// An ignored SIGPIPE would pass on to nmcli, ffmpeg or espeak-ng; a handler
// is reset by exec.
TEST(TerminationHandlers, ProgramsStartedLaterKeepTheDefaultDisposition) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        if (!installTerminationHandlers("Test")) std::_Exit(kSetUpFailed);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::execl("/bin/sh", "sh", "-c", "grep '^SigIgn:' /proc/self/status", static_cast<char*>(nullptr));
        std::_Exit(kSetUpFailed);
    }
    ::close(ends[1]);
    char buffer[128] = {};
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer - 1);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GT(n, 0);
    // "SigIgn:\t0000000000000000": a hexadecimal mask, bit (signal - 1).
    const unsigned long long ignored = std::strtoull(std::strchr(buffer, ':') + 1, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << buffer;
}
