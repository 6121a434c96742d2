// The environment a helper program is started with, copied once.
#include "tovrin.child.environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// Takes one copy of the process environment and its search path, then finds programs and builds
// environment arrays from that copy. Nothing changes the copy after capture(), so the const
// methods need no lock.
extern char** environ;

namespace QELTQuorvel {

ChildEnvironment ChildEnvironment::capture() {
    ChildEnvironment env;
    for (char** entry = environ; entry && *entry; ++entry) env.m_entries.emplace_back(*entry);
    const char* path = std::getenv("PATH");
    env.m_searchPath = path ? path : "/usr/local/bin:/usr/bin:/bin";
    return env;
}

std::string ChildEnvironment::resolve(const std::string& program) const {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return program;
    size_t from = 0;
    // The loop also runs when from equals the size, so a trailing colon counts as an empty entry,
    // meaning the current directory: "/bin:" tries "/bin" and then ".", and an empty PATH tries
    // only ".".
    while (from <= m_searchPath.size()) {
        size_t to = m_searchPath.find(':', from);
        if (to == std::string::npos) to = m_searchPath.size();
        const std::string dir = to == from ? "." : m_searchPath.substr(from, to - from);
        const std::string candidate = dir + "/" + program;
        // Directories can pass the X_OK test too, so the regular-file test is needed.
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return {};
}

std::vector<char*> ChildEnvironment::envp() const {
    std::vector<char*> out;
    out.reserve(m_entries.size() + 1);
    for (const std::string& entry : m_entries) out.push_back(const_cast<char*>(entry.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace QELTQuorvel
