// Reading a whole file in a test: logs, exports and generated sources.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace QELTQuorvel::test {

// The bytes of `path`, or "" when it cannot be read.
inline std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace QELTQuorvel::test
