// NetworkManager back end of the Wi-Fi scanner.
#include "tovrin.device.wifi.backend.h"


#include <QElapsedTimer>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace QELTQuorvel {

namespace {

// nmcli answers within a few seconds even while rescanning; past this we
// give up on it rather than leave a scan job hanging.
constexpr int kNmcliTimeoutMs = 20000;
// How often a run waiting on nmcli looks whether its scanner has gone, so a
// program ending meanwhile waits this long for it, not kNmcliTimeoutMs.
constexpr int kAbandonCheckMs = 50;

// Callers accept an answer only when started is true and exitCode is 0. started with exitCode -1
// means the run was killed here or ended by a signal; out may then hold partial text, which no
// caller parses.
struct NmcliResult {
    bool started = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program and waits for it, up to kNmcliTimeoutMs, or until
// `abandoned` is set. The child is started with posix_spawn, which runs only
// the C library between the fork and the exec, and is reaped here by its own
// pid, so the calling scan thread's hand-offs before and after stay ordinary
// ones (QProcess's own fork path hid them from ThreadSanitizer).
NmcliResult runNmcli(const std::string& program, const ChildEnvironment& environment, const QStringList& args,
                     const std::atomic<bool>& abandoned) {
    NmcliResult r;
    if (abandoned.load(std::memory_order_acquire)) {
        r.err = program + " was not asked: the Wi-Fi scanner is closing";
        return r;
    }
    const std::string file = environment.resolve(program);
    // An empty path from resolve is reported as a missing program, before any pipe or child exists
    // to clean up.
    if (file.empty()) {
        r.err = program + " could not be started: " + std::strerror(ENOENT);
        return r;
    }
    // -1 marks an end that was never opened, so the failure path below closes just the descriptors
    // that exist.
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these descriptors from leaking into programs other threads start meanwhile.
    // The child still gets its two write ends, because the dup2 copies made below do not carry the
    // flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        // The message is built before the closes, which could overwrite errno.
        r.err = program + " could not be started: " + std::strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
        return r;
    }
    // argv points into the strings of argStore, so argStore has to be complete before the first
    // pointer is taken and must outlive the spawn; a later push_back could move the strings.
    std::vector<std::string> argStore{program};
    for (const QString& arg : args) argStore.push_back(arg.toStdString());
    std::vector<char*> argv;
    for (std::string& arg : argStore) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp = environment.envp();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, the program reads end of file at once instead of waiting for
    // someone to type.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, file.c_str(), &actions, nullptr, argv.data(), envp.data());
    // After the spawn this process also gives up its own copies of the write ends; while one
    // stayed open here, the reads below would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // posix_spawn returns the error number itself, so rc is used here and not errno.
        r.err = program + " could not be started: " + std::strerror(rc);
        return r;
    }
    r.started = true;

    std::string errText;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &errText};
    // Does one read of at most 4096 bytes, and is called only after poll has reported the pipe, so
    // it does not block. End of file or a real error closes the pipe; EINTR and EAGAIN leave it
    // for the next round.
    const auto drain = [&](int i) {
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(fds[i].fd);
            fds[i].fd = -1;  // poll skips it from now on
        }
    };
    const auto readable = [&](int timeoutMs) {
        if (fds[0].fd < 0 && fds[1].fd < 0) return;
        if (::poll(fds, 2, timeoutMs) <= 0) return;
        // POLLHUP counts as readable: a pipe whose writers are gone may report nothing else, and
        // drain must run once more to read the end of file and close it.
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) drain(i);
    };

    QElapsedTimer waited;
    waited.start();
    int status = 0;
    bool finished = false;
    // Alternates between checking for the exit and emptying the pipes. Waiting for the exit alone
    // could deadlock, since a child that fills a pipe blocks until someone reads it.
    while (!finished) {
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child || (got < 0 && errno != EINTR)) {
            finished = got == child;
            break;
        }
        if (waited.elapsed() >= kNmcliTimeoutMs || abandoned.load(std::memory_order_acquire)) break;
        const qint64 left = kNmcliTimeoutMs - waited.elapsed();
        // Normally 50 ms, less near the end: at 19980 ms elapsed, 20 ms are left and the slice is
        // 20. The lower bound of 1 matters because the clock is read again after the check above,
        // and a negative time-out would make poll wait without limit.
        const int slice = static_cast<int>(std::min<qint64>(kAbandonCheckMs, std::max<qint64>(left, 1)));
        // readable returns at once when both pipes are closed, so without this sleep the loop
        // would spin on waitpid.
        if (fds[0].fd < 0 && fds[1].fd < 0)
            ::usleep(static_cast<useconds_t>(std::min(slice, 10)) * 1000);  // both pipes closed: only the exit is left
        else
            readable(slice);
    }
    if (!finished) {
        ::kill(child, SIGKILL);
        // SIGKILL cannot be ignored, so this blocking wait is short. It must still be made, or the
        // child would stay behind as a zombie.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        for (pollfd& f : fds)
            if (f.fd >= 0) ::close(f.fd);
        r.err = abandoned.load(std::memory_order_acquire) ? program + " was stopped: the Wi-Fi scanner is closing"
                                                          : program + " did not answer";
        return r;
    }
    // What the child wrote before it ended; a descendant that kept the pipe
    // open is not waited for.
    for (int i = 0; i < 2; ++i) {
        while (fds[i].fd >= 0) {
            // Each pipe is polled alone with a zero time-out: whatever is already buffered is
            // read, and the first empty poll ends the loop.
            pollfd one = fds[i];
            if (::poll(&one, 1, 0) <= 0 || !(one.revents & (POLLIN | POLLHUP | POLLERR))) break;
            drain(i);
        }
        if (fds[i].fd >= 0) ::close(fds[i].fd);
    }
    // A child ended by a signal has no exit status and gets -1, which failureText words as a crash
    // when there was no error output.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // One line for the log and the window: the first one that says something.
    const QStringList errLines = QString::fromLocal8Bit(QByteArray::fromStdString(errText)).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : errLines) {
        if (line.trimmed().isEmpty()) continue;
        r.err = line.trimmed().toStdString();
        break;
    }
    return r;
}

// Why a run that did not give the answer wanted failed, for the log.
std::string failureText(const NmcliResult& r, const std::string& program) {
    // Covers runs that never started, were killed here or died by a signal; the first two already
    // carry their reason in err.
    if (!r.started || r.exitCode < 0) return r.err.empty() ? program + " crashed" : r.err;
    if (r.exitCode != 0)
        return program + " exited with status " + std::to_string(r.exitCode) + (r.err.empty() ? "" : ": " + r.err);
    // Reached when the program exited with 0 but its answer was not the one wanted; 80 characters
    // keep the log line short.
    return program + " answered: " + QString::fromStdString(r.out).trimmed().left(80).toStdString();
}

// Gives the channelBand codes of WiFiSighting: 2412 gives 1, 5180 gives 2, 5955 gives 3. The upper
// bound of the second range is exclusive, so 5925 itself counts as 3. Everything outside the
// ranges, including 0 for a missing frequency, gives 0.
int bandFromMHz(int mhz) {
    if (mhz >= 2400 && mhz < 2500) return 1;
    if (mhz >= 4900 && mhz < 5925) return 2;
    if (mhz >= 5925 && mhz <= 7125) return 3;
    return 0;
}

// One network can yield several codes: "WPA1 WPA2" gives {2, 4}, and the scanner then names the
// strongest it knows. "WPA2 802.1X" gives {9}.
std::set<int> securityFromNm(const std::string& field) {
    std::set<int> out;
    std::istringstream in(field);
    std::string token;
    // Searched in the whole field up front, because the marker may follow the suites it applies
    // to.
    bool enterprise = field.find("802.1X") != std::string::npos;
    bool any = false;
    while (in >> token) {
        if (token == "WPA3") out.insert(enterprise ? 12 : 11), any = true;
        else if (token == "WPA2") out.insert(enterprise ? 9 : 4), any = true;
        else if (token == "WPA1") out.insert(enterprise ? 7 : 2), any = true;
        else if (token == "WEP") out.insert(1), any = true;
        else if (token == "OWE") out.insert(13), any = true;  // enhanced open: none of the named suites
        else if (token != "802.1X" && token != "--") out.insert(99), any = true;
    }
    // Only an empty field or "--" means open. A lone "802.1X" leaves the set empty, so the scanner
    // calls it Unknown and raises no open-network alarm.
    if (!any && (field.empty() || field == "--")) out.insert(0);
    return out;
}

}  // namespace

// The line My\:Net:AA\:BB:6 gives "My:Net", "AA:BB" and "6". There is one more field than there
// are unescaped colons, so an empty line gives one empty field and a trailing colon adds an empty
// one.
std::vector<std::string> NetworkManagerWiFiBackend::splitTerseLine(const std::string& line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A backslash that ends the line has nothing to escape and is kept as a plain character.
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<WiFiSighting> NetworkManagerWiFiBackend::parseScanOutput(const std::string& text) {
    std::vector<WiFiSighting> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto f = splitTerseLine(line);
        if (f.size() != 6) continue;
        WiFiSighting s;
        // Left unset when empty, which is how the scanner recognises a hidden network.
        if (!f[0].empty()) s.ssid = f[0];
        if (!f[1].empty()) s.bssid = f[1];
        // stoi throws on text that is not a number or does not fit an int, and an empty signal
        // field throws too. Just that line is dropped; the rest of the list survives.
        try {
            if (!f[2].empty()) s.channel = std::stoi(f[2]);
            // stoi stops at the space, so the unit does no harm.
            const int mhz = f[3].empty() ? 0 : std::stoi(f[3]);  // "2412 MHz"
            s.channelBand = bandFromMHz(mhz);
            const int quality = std::stoi(f[4]);
            // Integer division: 74 and 75 both give -63 dBm. The result runs from -100 to -50, so
            // a stronger signal still reads as -50.
            s.rssiDbm = std::clamp(quality, 0, 100) / 2 - 100;
        } catch (const std::exception&) {
            continue;
        }
        s.security = securityFromNm(f[5]);
        out.push_back(std::move(s));
    }
    return out;
}

NetworkManagerWiFiBackend::NetworkManagerWiFiBackend(std::string program)
    : m_program(std::move(program)), m_environment(ChildEnvironment::capture()) {}

bool NetworkManagerWiFiBackend::openClient(std::string* whyNot) {
    const auto r = runNmcli(m_program, m_environment, {"-t", "-f", "RUNNING", "general"}, m_abandoned);
    if (r.started && r.exitCode == 0 && r.out.find("running") != std::string::npos) return true;
    if (whyNot) *whyNot = failureText(r, m_program);
    return false;
}

std::optional<std::string> NetworkManagerWiFiBackend::interfaceName(std::string* whyNot) {
    const auto r = runNmcli(m_program, m_environment, {"-t", "-f", "DEVICE,TYPE", "device"}, m_abandoned);
    if (!r.started || r.exitCode != 0) {
        if (whyNot) *whyNot = failureText(r, m_program);
        return std::nullopt;
    }
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = splitTerseLine(line);
        // The type must match exactly, so related types such as "wifi-p2p" are passed over. With
        // several adapters the first one listed wins.
        if (f.size() == 2 && f[1] == "wifi") return f[0];
    }
    if (whyNot) *whyNot = m_program + " lists no Wi-Fi device";
    return std::nullopt;
}

bool NetworkManagerWiFiBackend::poweredOn() {
    const auto r = runNmcli(m_program, m_environment, {"radio", "wifi"}, m_abandoned);
    // "disabled" does not contain "enabled", so a plain search is enough. A run that failed also
    // counts as off.
    return r.started && r.exitCode == 0 && r.out.find("enabled") != std::string::npos;
}

WiFiScanOutcome NetworkManagerWiFiBackend::scan() {
    WiFiScanOutcome outcome;
    // The field order here must stay in step with the indexes parseScanOutput uses. Forcing a
    // rescan is what makes this call slow.
    const auto r = runNmcli(m_program, m_environment, {"-t", "-f", "SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY", "device", "wifi", "list", "--rescan", "yes"}, m_abandoned);
    if (!r.started || r.exitCode != 0) {
        outcome.error = failureText(r, m_program);
        return outcome;
    }
    // Depends on the run alone: an empty list is a successful scan that saw nothing.
    outcome.ok = true;
    outcome.networks = parseScanOutput(r.out);
    return outcome;
}

// Pairs with the acquire loads in runNmcli, whose waiting loop looks at the flag about every 50
// ms. Nothing resets it, so an abandoned back end stays unusable.
void NetworkManagerWiFiBackend::abandon() { m_abandoned.store(true, std::memory_order_release); }

// Shared ownership lets a scan job that outlasts its scanner keep using the back end. The variable
// is read once here, so changing it later does not affect a back end already made.
std::shared_ptr<WiFiBackend> createDefaultWiFiBackend() {
    const QString program = qEnvironmentVariable(kNmcliProgramEnv);
    return std::make_shared<NetworkManagerWiFiBackend>(program.isEmpty() ? "nmcli" : program.toStdString());
}

}  // namespace QELTQuorvel
