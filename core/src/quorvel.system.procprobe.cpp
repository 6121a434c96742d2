// Linux back end of the system probe: /proc/stat, /proc/meminfo, /proc/self/fd.
#include "quorvel.system.procprobe.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace QELTQuorvel {

namespace {

constexpr uint64_t kBytesPerKiB = 1024;

// The aggregate line prints user nice system idle iowait irq softirq steal
// guest guest_nice; the last two are part of user and nice already.
constexpr size_t kCpuFieldsCounted = 8;
// Fields after idle are optional: a line without them is accepted and they add nothing.
constexpr size_t kCpuFieldsRequired = 4;  // user nice system idle
constexpr size_t kIdleField = 3;
constexpr size_t kIowaitField = 4;

std::string errnoText(int err) { return std::strerror(err); }

// Reads a whole small file, or only up to the first line feed when firstLineOnly.
bool readText(const std::string& path, bool firstLineOnly, std::string& text, std::string& error) {
    // The "e" sets close-on-exec, so a program started meanwhile by another thread does not
    // inherit the descriptor.
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        error = "cannot open " + path + ": " + errnoText(errno);
        return false;
    }
    text.clear();
    char buffer[4096];
    bool failed = false;
    while (std::fgets(buffer, sizeof buffer, file)) {
        text += buffer;
        // A line longer than the buffer arrives in pieces; only the piece ending in a line feed
        // completes it.
        if (firstLineOnly && !text.empty() && text.back() == '\n') break;
    }
    // fgets returns null both at the end of the file and on an error; only ferror tells them
    // apart. The message is built before fclose, which may change errno.
    if (std::ferror(file)) {
        failed = true;
        error = "cannot read " + path + ": " + errnoText(errno);
    }
    std::fclose(file);
    return !failed;
}

// Accepts only plain digits filling the whole text: an empty text, a sign, a trailing letter or a
// number beyond 64 bits fails. After "12x" value may already hold 12, so callers must not use it
// on failure.
bool parseUnsigned(std::string_view text, uint64_t& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The words are views into the caller's text, which must outlive them.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\n')) ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\n') ++pos;
        if (pos > start) words.push_back(line.substr(start, pos - start));
    }
    return words;
}

// The value of one "Key:   123 kB" line of meminfo, in bytes.
bool findMeminfoBytes(std::string_view meminfo, std::string_view key, uint64_t& bytes) {
    size_t lineStart = 0;
    while (lineStart < meminfo.size()) {
        size_t lineEnd = meminfo.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = meminfo.size();
        const std::string_view line = meminfo.substr(lineStart, lineEnd - lineStart);
        // Without a final line feed this goes one past the size, which ends the loop.
        lineStart = lineEnd + 1;
        // The key must start the line and be followed at once by the colon, so "Cached" does not
        // match "SwapCached:". The size test comes first to keep the index of the colon in range.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
        const auto words = splitWords(line.substr(key.size() + 1));
        uint64_t value = 0;
        if (words.empty() || !parseUnsigned(words[0], value)) return false;
        const bool inKiB = words.size() > 1 && words[1] == "kB";
        // "MemTotal: 2048 kB" gives 2048 * 1024 = 2097152 bytes; a value without the unit is taken
        // as bytes.
        bytes = inKiB ? value * kBytesPerKiB : value;
        return true;
    }
    return false;
}

}  // namespace

ProcSystemProbe::ProcSystemProbe(std::string procRoot) : m_procRoot(std::move(procRoot)) {}

// Returns running totals, from which the caller takes differences. "cpu 100 0 50 800 50 0 0 0"
// gives 1000 ticks in total and 850 idle.
bool ProcSystemProbe::readCpuTicks(CpuTickTotals& out, std::string& error) {
    const std::string path = m_procRoot + "/stat";
    std::string line;
    if (!readText(path, true, line, error)) return false;
    const auto words = splitWords(line);
    if (words.empty() || words[0] != "cpu" || words.size() < 1 + kCpuFieldsRequired) {
        error = "no aggregate cpu line in " + path;
        return false;
    }
    CpuTickTotals totals;
    // words[0] is the label, so field n is in words[n + 1]; the second test stops at the end of a
    // shorter line.
    for (size_t field = 0; field < kCpuFieldsCounted && field + 1 < words.size(); ++field) {
        uint64_t ticks = 0;
        if (!parseUnsigned(words[field + 1], ticks)) {
            error = "malformed cpu line in " + path;
            return false;
        }
        totals.totalTicks += ticks;
        // Time spent waiting for I/O counts as idle, so a machine held up by its disk does not
        // appear busy.
        if (field == kIdleField || field == kIowaitField) totals.idleTicks += ticks;
    }
    // Copied only once every counted field has parsed, so a malformed line leaves out untouched.
    out = totals;
    return true;
}

bool ProcSystemProbe::readPhysicalMemory(uint64_t& totalBytes, std::string& error) {
    const std::string path = m_procRoot + "/meminfo";
    std::string meminfo;
    if (!readText(path, false, meminfo, error)) return false;
    if (!findMeminfoBytes(meminfo, "MemTotal", totalBytes)) {
        error = "no MemTotal in " + path;
        return false;
    }
    return true;
}

bool ProcSystemProbe::readMemoryUsage(uint64_t& usedBytes, uint64_t& availableBytes, std::string& error) {
    const std::string path = m_procRoot + "/meminfo";
    std::string meminfo;
    if (!readText(path, false, meminfo, error)) return false;

    uint64_t total = 0;
    if (!findMeminfoBytes(meminfo, "MemTotal", total)) {
        error = "no MemTotal in " + path;
        return false;
    }
    uint64_t available = 0;
    if (!findMeminfoBytes(meminfo, "MemAvailable", available)) {
        // A kernel older than 3.14 gives no estimate of its own: free pages
        // plus the caches it can drop, as free(1) counted before.
        if (!findMeminfoBytes(meminfo, "MemFree", available)) {
            error = "no MemAvailable or MemFree in " + path;
            return false;
        }
        for (const char* key : {"Buffers", "Cached", "SReclaimable"}) {
            uint64_t bytes = 0;
            // A cache line that is absent or malformed adds nothing and is no failure, unlike
            // MemFree above.
            if (findMeminfoBytes(meminfo, key, bytes)) available += bytes;
        }
    }
    // Inside some containers meminfo mixes the host's figures with the
    // container's; nothing is counted as available beyond what is installed.
    availableBytes = std::min(available, total);
    // Cannot wrap below zero, because available was capped at total: 8 GiB installed and 10 GiB
    // reported available give 0 used.
    usedBytes = total - availableBytes;
    return true;
}

bool ProcSystemProbe::readOpenDescriptorCount(uint64_t& count, std::string& error) {
    const std::string path = m_procRoot + "/self/fd";
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        error = "cannot list " + path + ": " + errnoText(errno);
        return false;
    }
    // Listing the directory opens a descriptor that appears in the list itself. It is left out
    // below, so a process with 5 open descriptors reports 5 and not 6.
    const int ownFd = ::dirfd(dir);
    uint64_t entries = 0;
    // readdir returns null both at the end and on an error, and sets errno only on an error, so it
    // must be cleared beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        uint64_t fd = 0;
        if (parseUnsigned(name, fd) && ownFd >= 0 && fd == static_cast<uint64_t>(ownFd)) continue;
        ++entries;
    }
    // Saved before closedir, which may overwrite it.
    const int readErr = errno;
    ::closedir(dir);
    if (readErr != 0) {
        error = "cannot list " + path + ": " + errnoText(readErr);
        return false;
    }
    count = entries;
    return true;
}

std::shared_ptr<ISystemProbe> createPlatformSystemProbe() { return std::make_shared<ProcSystemProbe>(); }

}  // namespace QELTQuorvel
