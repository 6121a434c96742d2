// The text outputs of the logging engine: coloured console lines, a rotating
// log file and one JSON object per line.
#pragma once

#include "quorvel.logging.engine.h"
#include "quorvel.text.visible.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

namespace QELTQuorvel {

// Levels 0-2 go to standard output, the rest to standard error, coloured by
// level; the source position is never shown.
//
// The console and file lines show the module and message as every view
// shows text from outside (appendVisibleText): names from the air and a
// peer's texts cannot send a terminal a command nor be shown reordered,
// and one entry is always one line.
//
// A stream that can no longer be written (standard output piped into a
// reader that went away) is left alone from then on: the sink says so once
// in the log (WARN, module LoggingEngine::kOwnModule, closedStreamMessage,
// with the system's reason for its own failed write, "Broken pipe" also
// when another writer of the stream failed first) and writes the other
// stream's lines as before. The program must not die of SIGPIPE for this
// (installTerminationHandlers sees to it).
class ConsoleSink : public ILogSink {
public:
    ConsoleSink() : ConsoleSink(std::cout, std::cerr) {}
    // Tests hand in their own streams; the sink keeps references to them.
    ConsoleSink(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}
    void write(const LogEntry& entry) override;
    void flush() override;  // standard output, then standard error
    std::string getName() const override { return "console"; }

    // The bytes write() puts out for one entry, colour sequences included.
    static std::string formatLine(const LogEntry& entry);
    // "Console output stopped: standard output cannot be written (Broken
    // pipe); the log files keep every line"
    static std::string closedStreamMessage(const std::string& stream, const std::string& reason);

private:
    // With m_mutex held, before a write or flush of a stream still in use.
    static void readyStream(std::ostream& stream);
    // With m_mutex held: after a failed write or flush, stops that stream.
    void checkStream(std::ostream& stream, bool& closed, const char* name);

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_outClosed = false;  // with m_mutex held
    bool m_errClosed = false;  // with m_mutex held
    std::mutex m_mutex;
};

// "Log file <path> cannot be written (<reason>)" and what follows: the text
// both programs and the file outputs use when a log file fails.
std::string unwritableLogFileMessage(const std::string& path, const std::string& reason, const std::string& outcome);

// Appends to `path`; before a line is written, a file at or past
// rotationSizeMb MiB is moved to path.1 (older backups shift up, the one past
// maxBackups is deleted). Throws std::filesystem::filesystem_error when the
// parent folder cannot be created or the file cannot be opened for writing
// (a folder, a read-only file). A write that fails later (a full disk) is
// said once on standard error and in the log (WARN, module
// LoggingEngine::kOwnModule), the next lines try again, and the first that
// goes through is said once too.
class FileSink : public ILogSink {
public:
    FileSink(const std::string& path, uint64_t rotationSizeMb, uint64_t maxBackups);
    ~FileSink() override;
    void write(const LogEntry& entry) override;
    void flush() override;
    std::string getName() const override { return "file:" + m_path; }

    static std::string formatLine(const LogEntry& entry);  // with the newline

private:
    void rotateIfNeeded();
    void openLogFile();

    // Above this, the line buffer is given back after the line that grew it.
    static constexpr size_t kKeptLineBytes = 4096;

    std::string m_path;
    uint64_t m_rotationBytes;
    uint64_t m_maxBackups;
    uint64_t m_currentSize = 0;
    std::ofstream m_stream;
    std::string m_line;  // the line being written, with m_mutex held
    bool m_failing = false;  // with m_mutex held
    std::mutex m_mutex;
};

// One JSON object per line, never rotated. Every string member is escaped so
// that each line is valid JSON whatever the message holds. Failures to open
// or write are handled as FileSink's.
class JSONSink : public ILogSink {
public:
    explicit JSONSink(const std::string& path);  // throws like FileSink
    ~JSONSink() override;
    void write(const LogEntry& entry) override;
    void flush() override;
    std::string getName() const override { return "json:" + m_path; }

    static std::string formatLine(const LogEntry& entry);  // with the newline

private:
    std::string m_path;
    std::ofstream m_stream;
    bool m_failing = false;  // with m_mutex held
    std::mutex m_mutex;
};

// Appends `text` to `out` as the inside of a JSON string: the seven short
// escapes, and every other character the text log shows as an escape
// (isShownAsEscape: control, line or paragraph break, format character) as
// \uXXXX, above U+FFFF as a surrogate pair; invalid UTF-8 as U+FFFD. Pure,
// any thread.
void appendJsonEscaped(std::string& out, std::string_view text);

}  // namespace QELTQuorvel
