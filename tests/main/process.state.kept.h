// A test program runs its tests one after another in one process (shards of
// `make test`, --gtest_shuffle): what one test leaves in the process's
// environment or working folder would be the next test's start. After each
// test the environment variables and the working folder are put back as the
// program started its tests, and the output names the test and what it left
// changed, so that the test can be mended. Append it after the listeners
// that set the environment up.
//
// Main thread: the listener runs between tests, when no test thread runs.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

extern char** environ;

namespace QELTQuorvel::test {

class ProcessStateKept : public ::testing::EmptyTestEventListener {
private:
    // After the listeners appended before this one (the shard variables are
    // dropped by then).
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        m_environment = environment();
        m_folder = workingFolder();
    }

    static std::map<std::string, std::string> environment() {
        std::map<std::string, std::string> out;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string line(*entry);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

    static std::string workingFolder() {
        char path[PATH_MAX];
        return ::getcwd(path, sizeof path) ? std::string(path) : std::string();
    }

    // The web engine sets Mesa's "force_s3tc_enable" once, when it starts,
    // for the rest of the process.
    static bool setByALibrary(const std::string& key) { return key == "force_s3tc_enable"; }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        for (const auto& [key, value] : environment()) {
            if (setByALibrary(key)) continue;
            const auto kept = m_environment.find(key);
            if (kept != m_environment.end() && kept->second == value) continue;
            std::fprintf(stderr, "%s left the environment variable %s changed; it is put back\n", name.c_str(),
                         key.c_str());
            if (kept == m_environment.end())
                ::unsetenv(key.c_str());
            else
                ::setenv(key.c_str(), kept->second.c_str(), 1);
        }
        for (const auto& [key, value] : m_environment)
            if (!std::getenv(key.c_str())) {
                std::fprintf(stderr, "%s removed the environment variable %s; it is put back\n", name.c_str(),
                             key.c_str());
                ::setenv(key.c_str(), value.c_str(), 1);
            }
        if (!m_folder.empty() && workingFolder() != m_folder) {
            std::fprintf(stderr, "%s left the working folder at \"%s\"; it is put back\n", name.c_str(),
                         workingFolder().c_str());
            if (::chdir(m_folder.c_str()) != 0)
                std::fprintf(stderr, "cannot enter \"%s\" again (errno %d)\n", m_folder.c_str(), errno);
        }
        std::fflush(stderr);
    }

    std::map<std::string, std::string> m_environment;
    std::string m_folder;
};

}  // namespace QELTQuorvel::test
