// How much slower a test program built with a sanitizer runs: ThreadSanitizer
// most, AddressSanitizer less. Bounds that only guard against a hang or a
// blocking call stretch by this much there.
#pragma once

namespace QELTQuorvel::test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace QELTQuorvel::test
