// Debian's dump1090-mutability as the yardstick the Mode S benchmarks run
// beside the decoder: found on the usual paths, run once over a recording
// of unsigned 8-bit I/Q at 2.4 MS/s (its file input rate), its CPU time,
// statistics and printed frames read back. Any thread; several may run it
// at once.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QELTQuorvel::bench {

// The installed program's path, or empty when it is not installed.
inline std::string findDump1090() {
    for (const char* p : {"/usr/bin/dump1090-mutability", "/usr/local/bin/dump1090-mutability"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

// Runs the reference decoder once and blocks until it exits; returns its
// CPU seconds (user + system), its accepted-message count from the
// statistics it prints at exit, and the messages it printed from addresses
// (and formats) in `sent`. `extraArgs` go after the others (as "--fix");
// `frames`, when given, receives every frame it printed, as upper-case hex.
// False, with `error` set, when it could not run or printed no statistics.
inline bool runDump1090(const std::string& binary, const std::string& path,
                        const std::set<std::pair<uint32_t, unsigned>>& sent, double& cpuSeconds, uint64_t& accepted,
                        uint64_t& zeroError, uint64_t& inRecording, std::string& error,
                        const std::vector<std::string>& extraArgs = {}, std::vector<std::string>* frames = nullptr) {
    // Built before the fork: the child of a threaded process may only call
    // what is safe in a signal handler until it executes.
    std::vector<const char*> argv = {binary.c_str(), "--ifile", path.c_str(), "--iformat", "UC8", "--raw", "--stats"};
    for (const auto& a : extraArgs) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec, so a child started by another thread holds no end of
    // this pipe and its end of file comes when this child exits.
    if (pipe2(out, O_CLOEXEC) != 0) return error = "pipe failed", false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return error = "fork failed", false;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        execv(binary.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return error = "dump1090-mutability failed: " + text.substr(0, 200), false;
    cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    // "  1234 accepted with correct CRC" / "  56 accepted with 1-bit error repaired"
    accepted = zeroError = 0;
    const std::regex good(R"((\d+)\s+accepted with correct CRC)");
    const std::regex fixed(R"((\d+)\s+accepted with (\d+)-bit error repaired)");
    bool statistics = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), good); it != std::sregex_iterator(); ++it) {
        zeroError = std::stoull((*it)[1]);
        statistics = true;
    }
    accepted = zeroError;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), fixed); it != std::sregex_iterator(); ++it)
        accepted += std::stoull((*it)[1]);
    if (!statistics) return error = "no statistics in dump1090-mutability output", false;
    // "*8D4840D6202CC371C32CE0576098;": one accepted message per line.
    inRecording = 0;
    const std::regex raw(R"(\*([0-9A-Fa-f]{14}|[0-9A-Fa-f]{28});)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), raw); it != std::sregex_iterator(); ++it) {
        std::string hex = (*it)[1];
        for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (frames) frames->push_back(hex);
        auto byte = [&](size_t k) { return uint32_t(std::stoul(hex.substr(2 * k, 2), nullptr, 16)); };
        const unsigned df = byte(0) >> 3;
        if (sent.count({byte(1) << 16 | byte(2) << 8 | byte(3), df})) ++inRecording;
    }
    return true;
}

}  // namespace QELTQuorvel::bench
