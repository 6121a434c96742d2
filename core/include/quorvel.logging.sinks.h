// The text outputs of the logging engine: coloured console lines, a rotating
// log file and one JSON object per line.
#pragma once

#include "quorvel.logging.engine.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace QELTQuorvel {

// Levels 0-2 go to standard output, the rest to standard error, coloured by
// level; the source position is never shown.
//
// The console and file lines show the module and message with every control
// character written visibly: "\n", "\r", "\t", other C0 controls, DEL and
// bytes outside well-formed UTF-8 as "\xHH", C1 controls as "\u00HH". Names
// from the air cannot send a terminal a command, and one entry is always
// one line.
class ConsoleSink : public ILogSink {
public:
    void write(const LogEntry& entry) override;
    void flush() override;  // standard output, then standard error
    std::string getName() const override { return "console"; }

    // The bytes write() puts out for one entry, colour sequences included.
    static std::string formatLine(const LogEntry& entry);

private:
    std::mutex m_mutex;
};

// Appends to `path`; before a line is written, a file at or past
// rotationSizeMb MiB is moved to path.1 (older backups shift up, the one past
// maxBackups is deleted). Throws std::filesystem::filesystem_error when the
// parent folder cannot be created; a file that cannot be opened drops lines.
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
    std::mutex m_mutex;
};

// One JSON object per line, never rotated. Every string member is escaped so
// that each line is valid JSON whatever the message holds.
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
    std::mutex m_mutex;
};

// Appends `text` to `out` as the inside of a JSON string: the seven short
// escapes, other control bytes as \u00XX, invalid UTF-8 as U+FFFD.
void appendJsonEscaped(std::string& out, std::string_view text);

}  // namespace QELTQuorvel
