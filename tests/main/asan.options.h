// AddressSanitizer settings of every test program, included once per program
// by its test main; without AddressSanitizer this header adds nothing.
//
// At exit LeakSanitizer scans each running thread's stack, static TLS and
// the dynamic TLS of libraries loaded later (Mesa's driver and the libLLVM it
// brings). The GCC 12 runtime finds a dynamic TLS block's bounds by a guess
// made for glibc before 2.25: a block that starts 16 bytes past a page
// boundary is taken to carry a header, and the two words before it, which
// are the allocator's own, are read as the block's start and size. As the
// heap falls that happens now and then (to one in 256 of libLLVM's blocks),
// and the leak check then dies scanning that range ("Tracer caught signal 11 ... LeakSanitizer
// has encountered a fatal error") after the tests have passed. Glibc
// allocates these blocks on the heap and keeps them in each thread's vector
// of TLS blocks, so the leak check reaches what they point to without being
// told their bounds: the guess is switched off.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
