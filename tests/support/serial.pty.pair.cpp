// socat-backed pseudo-terminal pair for serial-instrument tests.
#include "serial.pty.pair.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

// Runs socat as a child process that holds two linked pseudo-terminals, one for the code under
// test and one for the test's side. The constructor makes a private folder, starts socat and polls
// until both links resolve, leaving either m_ready set or a reason in m_error. unplug(), the
// destructor and a failed start all end the child through endSocat(), and m_pid above zero means
// there is still a child to reap.
extern char** environ;

namespace QELTQuorvel::test {

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr auto kTermTimeout = std::chrono::milliseconds(1000);
constexpr auto kPollStep = std::chrono::milliseconds(5);

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // follows the link: the pty itself exists
}
}  // namespace

PtyPair::PtyPair() {
    char dirTemplate[] = "/tmp/qelt-pty-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        m_error = std::string("mkdtemp failed: ") + std::strerror(errno);
        return;
    }
    m_dir = dirTemplate;
    // Takes the random part mkdtemp filled in, so /tmp/qelt-pty-Ab12Cd gives ttyQELTAb12Cddev and
    // ttyQELTAb12Cdpeer.
    const std::string unique = m_dir.substr(m_dir.rfind('-') + 1);
    m_devicePath = m_dir + "/ttyQELT" + unique + "dev";
    m_peerPath = m_dir + "/ttyQELT" + unique + "peer";

    const std::string devArg = "pty,raw,echo=0,link=" + m_devicePath;
    const std::string peerArg = "pty,raw,echo=0,link=" + m_peerPath;
    const std::string logPath = m_dir + "/socat.log";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>("-d"), const_cast<char*>("-d"),
                               const_cast<char*>(devArg.c_str()), const_cast<char*>(peerArg.c_str()), nullptr};
    const int rc = ::posix_spawnp(&m_pid, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        // posix_spawnp returns its error number, so the text comes from rc and not from errno.
        m_error = std::string("cannot start socat: ") + std::strerror(rc);
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (exists(m_devicePath) && exists(m_peerPath)) {
            m_ready = true;
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has already reaped the child here; clearing the pid keeps endSocat() from
            // signalling a number the system may reuse.
            m_pid = -1;
            m_error = "socat exited before the ptys appeared (see " + logPath + ")";
            return;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    m_error = "the ptys did not appear within 5 s";
    endSocat(SIGKILL);
}

PtyPair::~PtyPair() {
    // The child goes first, as its links and log lie in the folder removed next.
    endSocat(SIGTERM);
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

void PtyPair::unplug() { endSocat(SIGKILL); }

void PtyPair::endSocat(int signal) {
    // Also a guard for kill(), where -1 would address every process we may signal and 0 our own
    // process group.
    if (m_pid <= 0) return;
    ::kill(m_pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + kTermTimeout;
    int status = 0;
    // Zero means still running; the pid or an error ends the loop.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // Makes a second call do nothing, as when the destructor follows unplug().
    m_pid = -1;
}

}  // namespace QELTQuorvel::test
