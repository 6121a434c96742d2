// The build stamp: the one this build carries, and the generator
// (cmake/QuorvelBuildStamp.cmake) run over a plain folder and a git checkout,
// with and without SOURCE_DATE_EPOCH.
#include "quorvel.build.stamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace QELTQuorvel;

namespace {

const std::regex kIsoUtc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
constexpr char kFallback[] = "2001-02-03T04:05:06Z";

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `command` in the shell; true when it exited 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

class StampGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("quorvel-stamp-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "tree" / "sub");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A git checkout at tree/ with one commit made at 2021-03-04T05:06:07Z;
    // returns its short revision, or "" when git is missing or failed.
    std::string makeCheckout() {
        const std::string git = QUORVEL_GIT;
        if (git.empty()) return {};
        const std::string tree = (m_dir / "tree").string();
        const std::string date = "GIT_AUTHOR_DATE=2021-03-04T05:06:07Z GIT_COMMITTER_DATE=2021-03-04T05:06:07Z ";
        std::ofstream(m_dir / "tree" / "sub" / "file.txt") << "x\n";
        if (!run("cd '" + tree + "' && '" + git + "' init -q && '" + git + "' add -A && " + date + "'" + git +
                 "' -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -q -m one"))
            return {};
        if (!run("cd '" + tree + "' && '" + git + "' rev-parse --short HEAD > '" + (m_dir / "rev").string() + "'"))
            return {};
        std::string rev = readFile(m_dir / "rev");
        while (!rev.empty() && (rev.back() == '\n' || rev.back() == '\r')) rev.pop_back();
        return rev;
    }

    // Runs the generator over `source` (relative to the scratch folder) with
    // SOURCE_DATE_EPOCH set to `epoch` (unset when null); true on success.
    bool generate(const std::string& source, const char* epoch) {
        const std::string env = epoch ? "env SOURCE_DATE_EPOCH='" + std::string(epoch) + "' "
                                      : std::string("env -u SOURCE_DATE_EPOCH ");
        return run(env + "'" + QUORVEL_CMAKE_COMMAND + "' -DSOURCE_DIR='" + (m_dir / source).string() +
                   "' -DOUTPUT='" + output().string() + "' -DFALLBACK_TIME=" + kFallback + " -DGIT='" +
                   QUORVEL_GIT + "' -P '" + QUORVEL_SOURCE_DIR + "/cmake/QuorvelBuildStamp.cmake' 2>/dev/null");
    }
    fs::path output() const { return m_dir / "out" / "quorvel.build.stamp.cpp"; }

    fs::path m_dir;
};

}  // namespace

TEST(BuildStamp, ThisBuildCarriesATimeAndARevision) {
    EXPECT_TRUE(std::regex_match(BuildStamp::buildTime(), kIsoUtc)) << BuildStamp::buildTime();
    EXPECT_TRUE(std::regex_match(BuildStamp::buildRevision(), std::regex("[0-9a-f]{4,40}|unknown")))
        << BuildStamp::buildRevision();
    EXPECT_STRNE(BuildStamp::buildRevision(), "2cc8caa") << "a fixed revision instead of the build's";
}

TEST_F(StampGenerator, RevisionFromTheCheckoutAndTimeFromEpochCommitOrConfiguration) {
    const std::string rev = makeCheckout();
    if (rev.empty()) GTEST_SKIP() << "no git to make a checkout with";
    const struct {
        const char* name;
        const char* source;
        const char* epoch;  // null: unset
        std::string time, revision;
    } kCases[] = {
        {"checkout-names-its-commit-and-commit-time", "tree", nullptr, "2021-03-04T05:06:07Z", rev},
        {"epoch-wins-over-the-commit-time", "tree", "1700000000", "2023-11-14T22:13:20Z", rev},
        {"epoch-zero-is-a-time-not-unset", "tree", "0", "1970-01-01T00:00:00Z", rev},
        {"malformed-epoch-is-ignored", "tree", "yesterday", "2021-03-04T05:06:07Z", rev},
        {"folder-inside-a-checkout-is-no-checkout", "tree/sub", nullptr, kFallback, "unknown"},
        {"epoch-without-a-checkout", "tree/sub", "1700000000", "2023-11-14T22:13:20Z", "unknown"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(generate(c.source, c.epoch));
        const std::string text = readFile(output());
        EXPECT_NE(text.find("buildTime() { return \"" + c.time + "\"; }"), std::string::npos) << text;
        EXPECT_NE(text.find("buildRevision() { return \"" + c.revision + "\"; }"), std::string::npos) << text;
    }
}

// An unchanged stamp leaves the file alone, so a rebuild compiles nothing;
// a changed one rewrites it.
TEST_F(StampGenerator, UnchangedStampLeavesTheFileUntouched) {
    ASSERT_TRUE(generate("tree/sub", "1700000000"));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(output(), old);
    ASSERT_TRUE(generate("tree/sub", "1700000000"));
    EXPECT_EQ(fs::last_write_time(output()), old);
    ASSERT_TRUE(generate("tree/sub", "1700000001"));
    EXPECT_NE(fs::last_write_time(output()), old);
    EXPECT_NE(readFile(output()).find("2023-11-14T22:13:21Z"), std::string::npos);
}
