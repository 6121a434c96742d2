// The test beds' --log FILE: the program's own log outputs
// (installLogOutputs) with the rotating file at FILE and no console copy,
// since the test beds print their report on standard output. Header only:
// every .cpp file in this folder is a program of its own. GUI thread.
#pragma once

#include "quorvel.logging.engine.h"
#include "quorvel.logging.settings.h"
#include "tovrin.app.startup.h"

#include <QString>

#include <iostream>

namespace QELTQuorvel::testbed {

class LogFile {
public:
    // An empty path logs nowhere. A file that cannot be opened is reported on
    // standard error and the run goes on without it.
    explicit LogFile(const QString& path) : m_on(!path.isEmpty()) {
        if (!m_on) return;
        LoggingSettings settings;
        settings.file = path.toStdString();
        installLogOutputs(settings, LogConsole::Off, std::cerr);
    }
    // Writes every line still queued and closes the file.
    ~LogFile() {
        if (m_on) LoggingEngine::instance().shutdown();
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

private:
    const bool m_on;
};

}  // namespace QELTQuorvel::testbed
