// The /proc back end of the system probe, on fake proc trees and on the real one.
#include "quorvel.system.procprobe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

namespace {

class FakeProcTree : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("quorvel-proc-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "self" / "fd");
    }
    void TearDown() override { fs::remove_all(m_root); }
    void write(const std::string& name, const std::string& text) { std::ofstream(m_root / name) << text; }
    std::string root() const { return m_root.string(); }

    fs::path m_root;
};

constexpr uint64_t KiB = 1024;

const char* kMeminfo =
    "MemTotal:       16000000 kB\n"
    "MemFree:         2000000 kB\n"
    "MemAvailable:    9000000 kB\n"
    "Active:          5000000 kB\n"
    "Inactive:        4000000 kB\n"
    "Active(anon):    1000000 kB\n"
    "Inactive(anon):   500000 kB\n"
    "Unevictable:       10000 kB\n"
    "SUnreclaim:        20000 kB\n"
    "KernelStack:        3000 kB\n"
    "PageTables:         4000 kB\n";

}  // namespace

TEST_F(FakeProcTree, CpuLineSumsTheEightTimeFieldsAndCountsIowaitAsIdle) {
    const struct {
        const char* name;
        const char* stat;
        uint64_t total;
        uint64_t idle;
    } kCases[] = {
        // guest and guest_nice are already inside user and nice.
        {"guest-time-counted-twice", "cpu  100 10 50 800 40 5 3 2 70 7\ncpu0 1 2 3 4\n", 1010, 840},
        {"old-kernel-four-fields", "cpu 10 20 30 40\n", 100, 40},
        {"per-cpu-lines-added-again", "cpu  1 1 1 1 1 1 1 1 0 0\ncpu0 1 1 1 1 1 1 1 1 0 0\n", 8, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        write("stat", c.stat);
        ProcSystemProbe probe(root());
        CpuTickTotals ticks;
        std::string error;
        ASSERT_TRUE(probe.readCpuTicks(ticks, error)) << error;
        EXPECT_EQ(ticks.totalTicks, c.total);
        EXPECT_EQ(ticks.idleTicks, c.idle);
    }
}

TEST_F(FakeProcTree, MalformedOrMissingCpuLineIsAnError) {
    const struct {
        const char* name;
        const char* stat;  // nullptr: no file
    } kCases[] = {
        {"no-file", nullptr},
        {"per-cpu-line-only", "cpu0 1 2 3 4\n"},
        {"too-few-fields", "cpu 1 2 3\n"},
        {"text-in-a-counter", "cpu 1 2 x 4\n"},
        {"negative-counter", "cpu 1 -2 3 4\n"},
        {"empty-file", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_root / "stat");
        if (c.stat) write("stat", c.stat);
        ProcSystemProbe probe(root());
        CpuTickTotals ticks;
        std::string error;
        EXPECT_FALSE(probe.readCpuTicks(ticks, error));
        EXPECT_NE(error.find("/stat"), std::string::npos) << error;
    }
}

TEST_F(FakeProcTree, MemoryFiguresFollowTheDocumentedFields) {
    write("meminfo", kMeminfo);
    ProcSystemProbe probe(root());
    std::string error;
    uint64_t total = 0, used = 0, available = 0;
    ASSERT_TRUE(probe.readPhysicalMemory(total, error)) << error;
    ASSERT_TRUE(probe.readMemoryUsage(used, available, error)) << error;
    EXPECT_EQ(total, 16000000 * KiB);
    // Active + Unevictable + SUnreclaim + KernelStack + PageTables; the
    // "Active(anon)" line must not be taken for "Active".
    EXPECT_EQ(used, (5000000 + 10000 + 20000 + 3000 + 4000) * KiB);
    // MemFree + Inactive.
    EXPECT_EQ(available, (2000000 + 4000000) * KiB);
}

TEST_F(FakeProcTree, MissingPageFieldFailsUsageButKeepsTotal) {
    write("meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nActive: 200 kB\n");
    ProcSystemProbe probe(root());
    std::string error;
    uint64_t total = 0, used = 0, available = 0;
    EXPECT_TRUE(probe.readPhysicalMemory(total, error));
    EXPECT_EQ(total, 1000 * KiB);
    EXPECT_FALSE(probe.readMemoryUsage(used, available, error));
    EXPECT_NE(error.find("Inactive"), std::string::npos) << error;

    write("meminfo", "MemFree: 100 kB\nActive: 200 kB\nInactive: 1 kB\n");
    EXPECT_FALSE(probe.readPhysicalMemory(total, error));
    EXPECT_NE(error.find("MemTotal"), std::string::npos) << error;
    EXPECT_TRUE(probe.readMemoryUsage(used, available, error)) << "wired fields are optional";
    EXPECT_EQ(used, 200 * KiB);
}

TEST_F(FakeProcTree, DescriptorCountIsTheEntriesOfTheFdFolder) {
    for (const char* name : {"0", "1", "2"}) write(std::string("self/fd/") + name, "");
    ProcSystemProbe probe(root());
    uint64_t count = 0;
    std::string error;
    ASSERT_TRUE(probe.readOpenDescriptorCount(count, error)) << error;
    EXPECT_EQ(count, 3u);

    fs::remove_all(m_root / "self");
    EXPECT_FALSE(probe.readOpenDescriptorCount(count, error));
    EXPECT_NE(error.find("self/fd"), std::string::npos) << error;
}

TEST(ProcSystemProbe, CountsThisProcessesDescriptorsExactly) {
    ProcSystemProbe probe;
    uint64_t before = 0, after = 0;
    std::string error;
    ASSERT_TRUE(probe.readOpenDescriptorCount(before, error)) << error;
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(probe.readOpenDescriptorCount(after, error)) << error;
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(after, before + 5) << "the folder's own listing descriptor must not be counted";
}

TEST(ProcSystemProbe, ReadsTheRealMachine) {
    ProcSystemProbe probe;
    std::string error;
    CpuTickTotals ticks;
    ASSERT_TRUE(probe.readCpuTicks(ticks, error)) << error;
    EXPECT_GT(ticks.totalTicks, 0u);
    EXPECT_LE(ticks.idleTicks, ticks.totalTicks);
    uint64_t total = 0, used = 0, available = 0;
    ASSERT_TRUE(probe.readPhysicalMemory(total, error)) << error;
    ASSERT_TRUE(probe.readMemoryUsage(used, available, error)) << error;
    EXPECT_GT(total, 0u);
    EXPECT_GT(used, 0u);
    EXPECT_LE(used + available, total + total / 10) << "the two figures cover separate pages";
}
