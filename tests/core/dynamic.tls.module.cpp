// A library with thread-local storage of its own, loaded by a test with
// dlopen: glibc then allocates each thread's block of it on the heap at the
// thread's first access, which is what the leak check at exit scans last.
#include <cstddef>

namespace {
thread_local char t_block[40];
}  // namespace

extern "C" char* quorvelDynamicTlsBlock() { return t_block; }
extern "C" size_t quorvelDynamicTlsBlockSize() { return sizeof t_block; }
