// A log sink that records every line the logging engine hands it, so tests
// can check which lines a component wrote (the engine writes on its own
// thread, so reads go through sync(), which waits for the queue to drain).
#pragma once

#include "quorvel.logging.engine.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QELTQuorvel::Testing {

class LogCapture {
public:
    // Registers a recording sink and lowers the default level to DEBUG.
    LogCapture();
    ~LogCapture();  // unregisters the sink
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Waits (up to `timeout`) until every line logged before the call has
    // been written, then returns all recorded lines of `module` (every
    // module when empty), oldest first.
    std::vector<LogEntry> sync(const std::string& module = {},
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // sync(), then the lines whose message equals `message` exactly.
    size_t count(const std::string& module, const std::string& message);
    // sync(), then the first line whose message starts with `prefix`, or nullptr.
    std::unique_ptr<LogEntry> find(const std::string& module, const std::string& prefix);
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
    std::string m_name;
};

}  // namespace QELTQuorvel::Testing
