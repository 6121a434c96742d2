// The build stamp: what the library reports until a program sets its own,
// the generator (cmake/QuorvelBuildStamp.cmake) run over a plain folder and a
// git checkout, with and without SOURCE_DATE_EPOCH, and this build's graph,
// in which a new stamp relinks the two programs and nothing else.
#include "quorvel.build.stamp.h"
#include "file.text.read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace QELTQuorvel;

namespace {

constexpr char kFallback[] = "2001-02-03T04:05:06Z";

// Runs `command` in the shell; true when it exited 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Standard output of `command` run in the shell; empty when it failed.
std::string capture(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    return ::pclose(pipe) == 0 ? text : std::string();
}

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
    // returns its revision as the stamp names it, or "" when git is missing
    // or failed.
    std::string makeCheckout() {
        std::ofstream(m_dir / "tree" / "sub" / "file.txt") << "x\n";
        if (QUORVEL_GIT[0] == '\0' || !git("init -q") || !commit()) return {};
        return headRevision();
    }
    // Runs git with `arguments` in tree/; true when it exited 0.
    bool git(const std::string& arguments) {
        return run("cd '" + (m_dir / "tree").string() + "' && '" + QUORVEL_GIT + "' " + arguments);
    }
    // Commits every change in tree/ at 2021-03-04T05:06:07Z.
    bool commit() {
        return git("add -A") &&
               run("cd '" + (m_dir / "tree").string() +
                   "' && GIT_AUTHOR_DATE=2021-03-04T05:06:07Z GIT_COMMITTER_DATE=2021-03-04T05:06:07Z '" + QUORVEL_GIT +
                   "' -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -q -m step");
    }
    // The first 12 hex digits of tree/'s HEAD, whatever git's own short form.
    std::string headRevision() {
        const std::string full = capture("cd '" + (m_dir / "tree").string() + "' && '" + QUORVEL_GIT + "' rev-parse HEAD");
        return full.size() > 12 ? full.substr(0, 12) : std::string();
    }
    // The stamp text the generator wrote for `time` and `revision`.
    static std::string stampCall(const std::string& time, const std::string& revision) {
        return "setStamp(\"" + time + "\", \"" + revision + "\")";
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

// The library, and every test and tool that links it, reports no stamp; a
// program sets its own before anything shows it.
TEST(BuildStamp, LibraryReportsUnknownUntilAProgramSetsItsStamp) {
    EXPECT_STREQ(BuildStamp::buildTime(), "unknown");
    EXPECT_STREQ(BuildStamp::buildRevision(), "unknown");
    BuildStamp::setStamp("2026-05-29T23:55:27Z", "2cc8caa0d41e-dirty");
    EXPECT_STREQ(BuildStamp::buildTime(), "2026-05-29T23:55:27Z");
    EXPECT_STREQ(BuildStamp::buildRevision(), "2cc8caa0d41e-dirty");
    BuildStamp::setStamp(nullptr, nullptr);
    EXPECT_STREQ(BuildStamp::buildTime(), "2026-05-29T23:55:27Z") << "a null must keep the stamp, not clear it";
    EXPECT_STREQ(BuildStamp::buildRevision(), "2cc8caa0d41e-dirty");
    // The stamp is the process's: the tests after this one see the library's again.
    BuildStamp::setStamp("unknown", "unknown");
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
        const std::string text = test::readTextFile(output());
        EXPECT_NE(text.find(stampCall(c.time, c.revision)), std::string::npos) << text;
    }
}

// Applied one after another to one checkout: the revision keeps 12 digits,
// is marked while tracked files differ from the commit, and names a new
// commit (so its stamp file is rewritten and the programs relink).
TEST_F(StampGenerator, RevisionIsTwelveDigitsMarkedDirtyWhileTrackedFilesDiffer) {
    const std::string first = makeCheckout();
    if (first.empty()) GTEST_SKIP() << "no git to make a checkout with";
    const fs::path file = m_dir / "tree" / "sub" / "file.txt";
    const struct {
        const char* name;
        std::function<bool()> change;
        bool dirty;
        bool newCommit;
    } kCases[] = {
        {"fresh-commit-is-clean", [] { return true; }, false, false},
        {"untracked-file-is-no-change", [&] { return bool(std::ofstream(m_dir / "tree" / "new.txt") << "n\n"); },
         false, false},
        {"edited-tracked-file-is-dirty", [&] { return bool(std::ofstream(file) << "y\n"); }, true, false},
        {"staged-edit-is-still-dirty", [&] { return git("add sub/file.txt"); }, true, false},
        {"commit-names-the-new-revision-clean", [&] { return commit(); }, false, true},
        {"file-rewritten-with-its-committed-text-is-clean", [&] { return bool(std::ofstream(file) << "y\n"); }, false,
         true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.change());
        ASSERT_TRUE(generate("tree", "1700000000"));
        const std::string head = headRevision();
        ASSERT_EQ(head.size(), 12u);
        EXPECT_EQ(head != first, c.newCommit);
        const std::string want = head + (c.dirty ? "-dirty" : "");
        EXPECT_NE(test::readTextFile(output()).find(stampCall("2023-11-14T22:13:20Z", want)), std::string::npos)
            << test::readTextFile(output());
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
    EXPECT_NE(test::readTextFile(output()).find("2023-11-14T22:13:21Z"), std::string::npos);
}

namespace {

// One node of this build's Ninja graph as `ninja -t query` prints it.
struct GraphNode {
    bool known = false;
    std::string rule;                                       // of the step that makes it; "" for a source
    std::vector<std::pair<std::string, std::string>> inputs;  // label ("", "| ", "|| "), path
    std::vector<std::string> outputs;                       // of every step that reads it
};

// The nodes `paths` name, read with one run of the build tool; a path it
// does not know is missing from the answer (the whole answer is empty when
// any is unknown).
std::map<std::string, GraphNode> queryGraph(const std::vector<std::string>& paths) {
    std::string command = "'" QUORVEL_MAKE_PROGRAM "' -C '" QUORVEL_BINARY_DIR "' -t query";
    for (const std::string& path : paths) command += " '" + path + "'";
    std::istringstream text(capture(command + " 2>/dev/null"));
    std::map<std::string, GraphNode> nodes;
    GraphNode* node = nullptr;
    enum { None, Inputs, Outputs, Other } section = None;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            node = &nodes[line.substr(0, line.size() - 1)];
            section = None;
        } else if (!node) {
            continue;
        } else if (line.rfind("  input: ", 0) == 0) {
            node->known = true;
            node->rule = line.substr(9);
            section = Inputs;
        } else if (line == "  outputs:") {
            node->known = true;
            section = Outputs;
        } else if (line.rfind("    ", 0) != 0) {
            section = line.rfind("  ", 0) == 0 ? Other : None;
        } else if (section == Inputs) {
            const std::string entry = line.substr(4);
            const size_t label = entry.rfind("|| ", 0) == 0 ? 3 : entry.rfind("| ", 0) == 0 ? 2 : 0;
            node->inputs.emplace_back(entry.substr(0, label), entry.substr(label));
        } else if (section == Outputs) {
            node->outputs.push_back(line.substr(4));
        }
    }
    return nodes;
}

GraphNode queryGraph(const std::string& path) { return queryGraph(std::vector<std::string>{path})[path]; }

}  // namespace

// A new commit rewrites the stamp source; the steps that then run are the
// ones reading it, and theirs in turn. An order-only input only orders a
// step and never reruns it. The links among them must be the two programs:
// the stamp once lived in the library and relinked every test program.
TEST(BuildStampGraph, NewStampRelinksTheTwoProgramsAndNothingElse) {
    if (std::string(QUORVEL_GENERATOR).find("Ninja") == std::string::npos) GTEST_SKIP() << "graph read with Ninja";
    const std::string stamp = "core/generated/quorvel.build.stamp.program.cpp";
    const std::set<std::string> programs = {"app/qelt-quorveltovrin", "companion/qelt-quorveltovrinravlix"};
    if (!queryGraph(*programs.begin()).known) GTEST_SKIP() << "a build without the programs";
    ASSERT_TRUE(queryGraph(stamp).known) << "the stamp source moved: " << stamp;

    // CMake names a generated file both ways: relative, and absolute as the
    // compile step reads it.
    const std::string absolute = std::string(QUORVEL_BINARY_DIR) + "/" + stamp;
    // One query per step of the walk: the nodes changed so far, then every
    // step that reads one of them.
    std::set<std::string> seen = {stamp, absolute}, linked;
    for (std::vector<std::string> changed = {stamp, absolute}; !changed.empty();) {
        const std::map<std::string, GraphNode> changedNodes = queryGraph(changed);
        ASSERT_EQ(changedNodes.size(), changed.size()) << "the build tool did not answer for every node";
        std::map<std::string, std::set<std::string>> readers;  // output -> the changed nodes it reads
        for (const auto& [path, node] : changedNodes)
            for (const std::string& output : node.outputs)
                if (!seen.count(output)) readers[output].insert(path);
        std::vector<std::string> candidates;
        for (const auto& [output, from] : readers) candidates.push_back(output);
        changed.clear();
        if (candidates.empty()) break;
        for (const auto& [output, next] : queryGraph(candidates)) {
            bool rerun = false;
            for (const auto& [label, path] : next.inputs) rerun |= readers[output].count(path) && label != "|| ";
            if (!rerun) continue;
            seen.insert(output);
            changed.push_back(output);
            if (next.rule.find("LINKER") != std::string::npos) linked.insert(output);
        }
    }
    EXPECT_EQ(linked, programs);
}
