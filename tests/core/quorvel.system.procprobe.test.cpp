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

// Feeds hand-written stat and meminfo texts and a self/fd folder to ProcSystemProbe and compares
// the parsed numbers with ones worked out by hand. The fixture gives each test its own temporary
// root, the test writes files below it, and a probe built on root() reads them in place of /proc.
// Table-driven tests rewrite one file per case, so a case must write its text before it calls the
// probe. Failing reads must return false and leave a message naming the file or field at fault.
// The last two tests use a default-built probe on the live system, where only differences and
// relations between values can be checked.
class FakeProcTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the test name
        // does so for tests within one program.
        m_root = fs::temp_directory_path() / ("quorvel-proc-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed skips TearDown, and its process id can come round again, so
        // leftovers are cleared first.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "self" / "fd");
    }
    // Runs after a failed ASSERT too, so an aborted test still removes its tree.
    void TearDown() override { fs::remove_all(m_root); }
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // probe reads it. Opening truncates, so nothing of the previous case remains. The folder in
    // name must already exist, as self/fd does after SetUp.
    void write(const std::string& name, const std::string& text) { std::ofstream(m_root / name) << text; }
    std::string root() const { return m_root.string(); }

    fs::path m_root;
};

// The tables are in the file's kB, which are units of 1024 bytes, while the probe reports bytes.
constexpr uint64_t KiB = 1024;

// A desktop after a day of use: the file cache fills most of the Active list
// (8,273 MB of it) while programs hold about 1.1 GB, as free(1) shows.
const char* kMeminfo =
    "MemTotal:       16262012 kB\n"
    "MemFree:         1519788 kB\n"
    "MemAvailable:   15135096 kB\n"
    "Buffers:          412024 kB\n"
    "Cached:         12790348 kB\n"
    "Active:          8471552 kB\n"
    "Inactive:        5703688 kB\n"
    "Active(anon):     626560 kB\n"
    "Inactive(anon):   310200 kB\n"
    "Active(file):    7844992 kB\n"
    "Unevictable:       10000 kB\n"
    "Shmem:             98900 kB\n"
    "SReclaimable:     503120 kB\n"
    "SUnreclaim:        91232 kB\n"
    "KernelStack:       12848 kB\n"
    "PageTables:        24904 kB\n";

}  // namespace

// In the first case the eight fields 100+10+50+800+40+5+3+2 give 1010, and idle 800 plus iowait 40
// gives 840; adding the guest fields 70 and 7 again would give 1087. With four fields there is no
// iowait, so idle is 40 alone.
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
        // Makes the nullptr case independent of its place in the table: a file left by another
        // case would otherwise be read.
        fs::remove(m_root / "stat");
        // An empty string is not nullptr, so that case has a file of zero bytes rather than none.
        if (c.stat) write("stat", c.stat);
        ProcSystemProbe probe(root());
        CpuTickTotals ticks;
        std::string error;
        EXPECT_FALSE(probe.readCpuTicks(ticks, error));
        EXPECT_NE(error.find("/stat"), std::string::npos) << error;
    }
}

// Without MemAvailable the estimate is 100+20+300+30 = 450, leaving 550 used; fields missing from
// that sum count as zero. An estimate above the total is held to the total, since the unsigned
// 1000 - 5000 would wrap to a huge number.
TEST_F(FakeProcTree, UsedMemoryIsWhatFreeCallsUsedNotTheActiveList) {
    const struct {
        const char* name;
        const char* meminfo;
        uint64_t usedKiB;
        uint64_t availableKiB;
    } kCases[] = {
        // The Active list counted 8,273 MB, most of it file cache the kernel
        // gives back on demand; MemTotal - MemAvailable is 1,100 MB.
        {"file-cache-on-the-active-list", kMeminfo, 16262012 - 15135096, 15135096},
        // "Active(anon)" and "MemAvailable" lines before the ones asked for.
        {"prefixed-lines-first", "Active(anon): 7 kB\nMemAvailable: 300 kB\nMemTotal: 1000 kB\n", 700, 300},
        // Before 3.14 a kernel has no MemAvailable: free pages plus the
        // buffers, page cache and reclaimable slab.
        {"kernel-without-MemAvailable",
         "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\nActive: 600 kB\n"
         "SReclaimable: 30 kB\n",
         1000 - 450, 450},
        {"old-kernel-only-MemFree", "MemTotal: 1000 kB\nMemFree: 100 kB\n", 900, 100},
        // Some containers report the host's estimate beside their own total.
        {"available-beyond-total", "MemTotal: 1000 kB\nMemAvailable: 5000 kB\n", 0, 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        write("meminfo", c.meminfo);
        ProcSystemProbe probe(root());
        std::string error;
        uint64_t used = 0, available = 0;
        ASSERT_TRUE(probe.readMemoryUsage(used, available, error)) << error;
        EXPECT_EQ(used, c.usedKiB * KiB);
        EXPECT_EQ(available, c.availableKiB * KiB);
    }
}

TEST_F(FakeProcTree, MissingMemoryFieldIsAnErrorNamingIt) {
    const struct {
        const char* name;
        const char* meminfo;
        bool totalReadable;
        const char* errorNames;
    } kCases[] = {
        {"no-total", "MemFree: 100 kB\nMemAvailable: 200 kB\nActive: 200 kB\n", false, "MemTotal"},
        {"neither-available-nor-free", "MemTotal: 1000 kB\nActive: 200 kB\n", true, "MemAvailable"},
        {"unreadable-available", "MemTotal: 1000 kB\nMemAvailable: many kB\n", true, "MemAvailable"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        write("meminfo", c.meminfo);
        ProcSystemProbe probe(root());
        std::string error;
        uint64_t total = 0, used = 0, available = 0;
        // The total needs MemTotal alone, so it stays readable in the cases where usage fails for
        // want of an available figure.
        EXPECT_EQ(probe.readPhysicalMemory(total, error), c.totalReadable);
        if (c.totalReadable) EXPECT_EQ(total, 1000 * KiB);
        // Drops any message of the first call, which could otherwise satisfy the search below.
        error.clear();
        EXPECT_FALSE(probe.readMemoryUsage(used, available, error));
        EXPECT_NE(error.find(c.errorNames), std::string::npos) << error;
    }
}

TEST_F(FakeProcTree, DescriptorCountIsTheEntriesOfTheFdFolder) {
    for (const char* name : {"0", "1", "2"}) write(std::string("self/fd/") + name, "");
    ProcSystemProbe probe(root());
    uint64_t count = 0;
    std::string error;
    ASSERT_TRUE(probe.readOpenDescriptorCount(count, error)) << error;
    EXPECT_EQ(count, 3u);

    // The same probe must now fail, so an earlier successful count may not be reused.
    fs::remove_all(m_root / "self");
    EXPECT_FALSE(probe.readOpenDescriptorCount(count, error));
    EXPECT_NE(error.find("self/fd"), std::string::npos) << error;
}

// How many descriptors are open at the start depends on the test runner, so only the growth by
// five is checked. Nothing else in the process may open or close one between the two counts.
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
    // Both values come from one call, so the sum holds although available memory changes from
    // moment to moment.
    EXPECT_EQ(used + available, total) << "used is what is not available";
}
