// Shared bits of the fuzz targets: a private scratch folder per process and
// a quiet logging engine (lines are filtered out, never written).
#pragma once

#include "quorvel.logging.engine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace QELTQuorvel::fuzz {

inline const std::string& scratchDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/quorvel-fuzz-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

inline void quietLogging() { LoggingEngine::instance().setDefaultLevel(LogLevel::FATAL); }

inline std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    return path;
}

}  // namespace QELTQuorvel::fuzz
