// The leak check at the exit of a test program built with AddressSanitizer
// (tests/main/asan.options.h): it passes while a thread still holds dynamic
// TLS, wherever on the heap glibc put that.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Set in the environment of the copy of this program that holds the block.
constexpr char kHolderVariable[] = "QUORVEL_TEST_DYNAMIC_TLS_HOLDER";
constexpr uintptr_t kPageBytes = 4096;
// Where in a page a block must start for the runtime of GCC 12 to guess it
// carries a header.
constexpr uintptr_t kGuessedHeaderEnd = 16;
// Threads tried before the holder gives up: each places its block by its own
// allocations, which only another thread's allocations of the same size can
// upset.
constexpr int kPlacingThreads = 32;
// Allocations one thread makes at most to reach the page offset: a page's
// worth of the smallest chunks.
constexpr size_t kMaxSteps = kPageBytes / 16;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using BlockOf = char* (*)();
using SizeOf = size_t (*)();

// The allocations of the thread that holds the block, reachable from here
// until the process ends.
std::vector<void*>* g_holderAllocations = nullptr;

// On a thread of its own: allocates blocks of the TLS block's size until the
// next one would start kGuessedHeaderEnd bytes into a page, then makes glibc
// allocate the thread's TLS block of the library (its first access). True,
// with the thread's allocations handed to `kept`, when the block landed
// there; otherwise the allocations are freed.
bool placeBlock(BlockOf block, size_t size, std::vector<void*>& kept) {
    kept.reserve(kMaxSteps);  // so that the list itself allocates nothing meanwhile
    uintptr_t previous = 0;
    for (size_t i = 0; i < kMaxSteps; ++i) {
        void* p = std::malloc(size);
        kept.push_back(p);
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        if (previous != 0 && at > previous && (at + (at - previous)) % kPageBytes == kGuessedHeaderEnd) break;
        previous = at;
    }
    if (reinterpret_cast<uintptr_t>(block()) % kPageBytes == kGuessedHeaderEnd) return true;
    for (void* p : kept) std::free(p);
    kept.clear();
    return false;
}

// Runs in the copy of this program that the test below starts: leaves a
// thread running, blocked for good, whose dynamic TLS block of the library
// starts kGuessedHeaderEnd bytes into a page, so that the leak check at exit
// scans it. Says "placed" when it did.
TEST(LeakCheckAtExit, HolderOfDynamicTls) {
    if (!std::getenv(kHolderVariable)) GTEST_SKIP() << "runs in the program the test below starts";
    void* library = dlopen(QUORVEL_DYNAMIC_TLS_MODULE, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto block = reinterpret_cast<BlockOf>(dlsym(library, "quorvelDynamicTlsBlock"));
    const auto size = reinterpret_cast<SizeOf>(dlsym(library, "quorvelDynamicTlsBlockSize"));
    ASSERT_TRUE(block && size);
    int never[2];
    ASSERT_EQ(::pipe(never), 0);  // the holder waits on it for good
    for (int attempt = 0; attempt < kPlacingThreads; ++attempt) {
        bool placed = false;
        int placedSignal[2];
        ASSERT_EQ(::pipe(placedSignal), 0);
        std::thread([&placed, block, size, signalFd = placedSignal[1], neverFd = never[0]] {
            auto* kept = new std::vector<void*>;
            placed = placeBlock(block, size(), *kept);
            if (placed) g_holderAllocations = kept;
            else delete kept;
            const char byte = 1;
            const bool holds = placed;
            [[maybe_unused]] const ssize_t written = ::write(signalFd, &byte, 1);
            if (!holds) return;
            char none;
            [[maybe_unused]] const ssize_t got = ::read(neverFd, &none, 1);
        }).detach();
        char byte;
        ASSERT_EQ(::read(placedSignal[0], &byte, 1), 1);
        ::close(placedSignal[0]);
        ::close(placedSignal[1]);
        if (placed) {
            std::printf("placed\n");
            std::fflush(stdout);
            return;
        }
    }
}

TEST(LeakCheckAtExit, PassesWhileAThreadHoldsDynamicTlsWhereverItLies) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only a build with AddressSanitizer checks for leaks at exit";
#else
    char folderName[] = "/tmp/quorvel-leak-check-XXXXXX";
    ASSERT_NE(::mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    const std::string outPath = folder + "/stdout";
    const std::string errPath = folder + "/stderr";
    std::vector<std::string> strings = {"/proc/self/exe", "--gtest_filter=LeakCheckAtExit.HolderOfDynamicTls"};
    const size_t argumentCount = strings.size();
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    strings.push_back(std::string(kHolderVariable) + "=1");
    strings.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? std::string(asanOptions) + ":" : "") +
                      "detect_leaks=1");
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("ASAN_OPTIONS=", 0) != 0) strings.push_back(*entry);
    std::vector<char*> argv, envp;
    for (size_t i = 0; i < strings.size(); ++i) (i < argumentCount ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string said = readFile(outPath);
    const std::string complained = readFile(errPath);
    std::filesystem::remove_all(folder);
    ASSERT_NE(said.find("placed\n"), std::string::npos)
        << "no thread's block landed where the check is tested\n" << said << complained;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << complained;
    EXPECT_EQ(complained.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << complained;
#endif
}

}  // namespace
