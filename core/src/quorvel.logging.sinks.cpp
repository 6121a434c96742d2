// Console, rotating file and JSON-lines outputs of the logging engine.
#include "quorvel.logging.sinks.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace QELTQuorvel {

namespace fs = std::filesystem;

namespace {

const char* consoleColour(LogLevel level) {
    switch (level) {
    case LogLevel::DEBUG: return "\x1b[36m";
    case LogLevel::INFO: return "\x1b[32m";
    case LogLevel::WARN: return "\x1b[33m";
    case LogLevel::ERROR: return "\x1b[31m";
    case LogLevel::FATAL: return "\x1b[35m";
    }
    return "";
}

bool goesToStdout(LogLevel level) { return static_cast<uint8_t>(level) <= static_cast<uint8_t>(LogLevel::WARN); }

// LoggingEngine::formatTimestamp's text, appended. The date and time of day
// change once a second, so each thread keeps the last second's text and
// adds only the microseconds.
void appendTimestamp(std::string& out, int64_t microseconds) {
    int64_t seconds = microseconds / 1000000;
    int64_t micros = microseconds % 1000000;
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    thread_local int64_t cachedSecond = INT64_MIN;
    thread_local std::string cachedText;  // up to and without the '.'
    if (seconds != cachedSecond) {
        cachedText = LoggingEngine::formatTimestamp(microseconds);
        cachedText.resize(cachedText.size() - 8);  // ".000000Z"
        cachedSecond = seconds;
    }
    out += cachedText;
    char digits[9] = {'.', '0', '0', '0', '0', '0', '0', 'Z', 0};
    for (int i = 6; i >= 1; --i, micros /= 10) digits[i] = static_cast<char>('0' + micros % 10);
    out.append(digits, 8);
}

constexpr char kHexDigits[] = "0123456789abcdef";

// "<timestamp> [ INFO] [module] message": the part every text line shares.
void appendLinePrefix(std::string& out, const LogEntry& entry) {
    appendTimestamp(out, entry.timestamp);
    out += " [";
    const std::string_view name = logLevelName(entry.level);
    if (name.size() < 5) out.append(5 - name.size(), ' ');
    out += name;
    out += "] [";
    appendVisibleText(out, entry.module);
    out += "] ";
    appendVisibleText(out, entry.message);
}

void makeParentFolder(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);  // throws filesystem_error
}

}  // namespace

// ---- console ---------------------------------------------------------------

std::string ConsoleSink::formatLine(const LogEntry& entry) {
    std::string out = consoleColour(entry.level);
    appendLinePrefix(out, entry);
    out += "\x1b[0m\n";
    return out;
}

std::string ConsoleSink::closedStreamMessage(const std::string& stream, const std::string& reason) {
    return "Console output stopped: " + stream + " cannot be written (" + reason +
           "); the log files keep every line";
}

void ConsoleSink::readyStream(std::ostream& stream) {
    // The stream is shared: a failed state this sink finds was left by another
    // writer (the configuration's "Loaded configuration" line on the GUI
    // thread), whose errno this thread never sees. The sink's own write says
    // whether the stream can still be written, and why not.
    if (!stream.good()) stream.clear();
    errno = 0;
}

void ConsoleSink::checkStream(std::ostream& stream, bool& closed, const char* name) {
    if (stream.good()) return;
    const int error = errno;
    closed = true;
    // Queued only: the drain thread writes it after this line, to every
    // output, this stream no longer among them.
    LoggingEngine::instance().log(LogLevel::WARN, LoggingEngine::kOwnModule,
                                  closedStreamMessage(name, error ? std::strerror(error) : "write failed"),
                                  std::string(logSourcePath(__FILE__)), __LINE__);
}

void ConsoleSink::write(const LogEntry& entry) {
    const std::string line = formatLine(entry);
    const bool toOut = goesToStdout(entry.level);
    std::lock_guard<std::mutex> lock(m_mutex);
    bool& closed = toOut ? m_outClosed : m_errClosed;
    if (closed) return;
    std::ostream& stream = toOut ? m_out : m_err;
    readyStream(stream);
    stream << line;
    checkStream(stream, closed, toOut ? "standard output" : "standard error");
}

void ConsoleSink::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_outClosed) {
        readyStream(m_out);
        m_out.flush();
        checkStream(m_out, m_outClosed, "standard output");
    }
    if (!m_errClosed) {
        readyStream(m_err);
        m_err.flush();
        checkStream(m_err, m_errClosed, "standard error");
    }
}

// ---- output files ----------------------------------------------------------

std::string unwritableLogFileMessage(const std::string& path, const std::string& reason, const std::string& outcome) {
    return "Log file " + path + " cannot be written (" + reason + "): " + outcome;
}

namespace {

// Throws filesystem_error with the reason the last open of `path` failed,
// so the caller can say why.
[[noreturn]] void throwUnopened(const std::string& path) {
    const int error = errno ? errno : EIO;
    throw fs::filesystem_error("cannot open log file", path, std::error_code(error, std::generic_category()));
}

// With the sink's lock held, after a write or (`flushed`) a flush of
// `stream`: the start and the end of a stretch of failed writes are each
// said once, on standard error and in the log. A failed stream is cleared so
// that the next line tries again (space may come back); only a flush that
// went through ends the stretch, since a write may only have filled the
// buffer.
void noteWriteOutcome(std::ofstream& stream, bool& failing, const std::string& path, bool flushed) {
    if (stream.is_open() && stream.good()) {
        if (failing && flushed) {
            failing = false;
            LoggingEngine::instance().log(LogLevel::INFO, LoggingEngine::kOwnModule,
                                          "Log file " + path + " written again",
                                          std::string(logSourcePath(__FILE__)), __LINE__);
        }
        return;
    }
    const int error = errno;
    stream.clear();
    if (failing) return;
    failing = true;
    const std::string text = unwritableLogFileMessage(path, error ? std::strerror(error) : "write failed",
                                                      "its lines are lost until it can be written again");
    std::cerr << "[LoggingEngine] " << text << std::endl;
    LoggingEngine::instance().log(LogLevel::WARN, LoggingEngine::kOwnModule, text,
                                  std::string(logSourcePath(__FILE__)), __LINE__);
}

}  // namespace

// ---- file ------------------------------------------------------------------

FileSink::FileSink(const std::string& path, uint64_t rotationSizeMb, uint64_t maxBackups)
    : m_path(path), m_rotationBytes(rotationSizeMb * 1048576ULL), m_maxBackups(maxBackups) {
    makeParentFolder(m_path);
    openLogFile();
    if (!m_stream.is_open()) throwUnopened(m_path);
}

FileSink::~FileSink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream.is_open()) m_stream.close();
}

// FileSink::formatLine's text, appended.
static void appendFileLine(std::string& out, const LogEntry& entry) {
    appendLinePrefix(out, entry);
    if (!entry.file.empty()) {
        out += " (";
        out += entry.file;
        out += ':';
        char number[16];
        const auto end = std::to_chars(number, number + sizeof number, entry.line).ptr;
        out.append(number, end);
        out += ')';
    }
    out += '\n';
}

std::string FileSink::formatLine(const LogEntry& entry) {
    std::string out;
    out.reserve(64 + entry.module.size() + entry.message.size() + entry.file.size());
    appendFileLine(out, entry);
    return out;
}

void FileSink::write(const LogEntry& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Formatted into a buffer the sink keeps, so a line allocates nothing.
    m_line.clear();
    appendFileLine(m_line, entry);
    if (m_line.capacity() > kKeptLineBytes) m_line.shrink_to_fit();
    rotateIfNeeded();
    if (!m_stream.is_open()) openLogFile();  // a rotation that could not reopen it
    if (m_stream.is_open()) {
        m_stream.write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
        m_currentSize += m_line.size();
    }
    noteWriteOutcome(m_stream, m_failing, m_path, false);
}

void FileSink::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream.is_open()) return;
    m_stream.flush();
    noteWriteOutcome(m_stream, m_failing, m_path, true);
}

void FileSink::rotateIfNeeded() {
    if (m_currentSize < m_rotationBytes) return;
    if (m_stream.is_open()) m_stream.close();
    auto numbered = [this](uint64_t k) { return m_path + "." + std::to_string(k); };
    for (uint64_t k = m_maxBackups; k >= 2; --k) {
        if (fs::exists(numbered(k - 1))) fs::rename(numbered(k - 1), numbered(k));
    }
    if (fs::exists(m_path)) fs::rename(m_path, numbered(1));
    if (fs::exists(numbered(m_maxBackups + 1))) fs::remove(numbered(m_maxBackups + 1));
    m_currentSize = 0;
    openLogFile();
}

void FileSink::openLogFile() {
    errno = 0;
    m_stream.open(m_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_stream.is_open()) return;
    m_stream.seekp(0, std::ios::end);
    const auto pos = m_stream.tellp();
    m_currentSize = pos > 0 ? static_cast<uint64_t>(pos) : 0;
}

// ---- JSON ------------------------------------------------------------------

namespace {

// One UTF-16 unit as JSON's \uXXXX.
void appendJsonUnit(std::string& out, char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xf];
}

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    appendJsonUnit(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // A multi-byte UTF-8 sequence is copied whole when it is well formed,
        // but for what the text log shows as an escape (isShownAsEscape): legal
        // in JSON, yet `jq -r` or `tail -f` would hand a C1 control to a
        // terminal as a command (U+009B is CSI), U+2029 would break the line
        // and a bidirectional control reorder it. Here they take JSON's own
        // escape, a surrogate pair above U+FFFF.
        char32_t cp = 0;
        const size_t len = utf8SequenceAt(text, i, cp);
        if (len != 0 && isShownAsEscape(cp)) {
            if (cp > 0xFFFF) {
                appendJsonUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
                appendJsonUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                appendJsonUnit(out, cp);
            }
            i += len;
        } else if (len != 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
}

JSONSink::JSONSink(const std::string& path) : m_path(path) {
    makeParentFolder(m_path);
    errno = 0;
    m_stream.open(m_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_stream.is_open()) throwUnopened(m_path);
}

JSONSink::~JSONSink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream.is_open()) m_stream.close();
}

std::string JSONSink::formatLine(const LogEntry& entry) {
    std::string out;
    out.reserve(96 + entry.module.size() + entry.message.size() + entry.file.size());
    out += "{\"timestamp\":\"";
    appendTimestamp(out, entry.timestamp);
    out += "\",\"level\":\"";
    out += logLevelName(entry.level);
    out += "\",\"module\":\"";
    appendJsonEscaped(out, entry.module);
    out += "\",\"message\":\"";
    appendJsonEscaped(out, entry.message);
    out += '"';
    if (!entry.file.empty()) {
        out += ",\"file\":\"";
        appendJsonEscaped(out, entry.file);
        out += "\",\"line\":";
        out += std::to_string(entry.line);
    }
    out += "}\n";
    return out;
}

void JSONSink::write(const LogEntry& entry) {
    const std::string line = formatLine(entry);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream.is_open()) return;
    m_stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    noteWriteOutcome(m_stream, m_failing, m_path, false);
}

void JSONSink::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream.is_open()) return;
    m_stream.flush();
    noteWriteOutcome(m_stream, m_failing, m_path, true);
}

}  // namespace QELTQuorvel
