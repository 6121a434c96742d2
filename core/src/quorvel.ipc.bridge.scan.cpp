// The envelope's bulk scans in three builds of one loop: AVX-512 (compares
// straight into bit masks, sixty-four bytes each), AVX2 (thirty-two bytes)
// and the portable version on GCC's 16-byte vectors (SSE2 on x86-64, NEON on
// Arm). The choice is made on the first call from what the processor
// reports, not by ifunc resolvers, so sanitizer builds take it as well.
#include "quorvel.ipc.bridge.scan.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Gates the intrinsics header, the AVX builds and their branches in chooseScans together, so other
// targets compile the portable loop alone.
#define QUORVEL_IPC_SCAN_X86 1
#include <immintrin.h>
#endif

namespace QELTQuorvel::ipc {

namespace {

// Portable: four 32-byte vectors (two 16-byte halves each where the
// processor has no wider ones) per group.
constexpr size_t kPortableBlock = 32;
using PortableBlock = uint8_t __attribute__((vector_size(kPortableBlock)));
using PortableLanes = int8_t __attribute__((vector_size(kPortableBlock)));
// The loops step through a group with fixed offsets, four times 32 bytes or twice 64. A different
// group size would leave bytes unchecked or check them twice, so it must not compile.
static_assert(kScanGroupBytes == 4 * kPortableBlock);

// Gives bytes, not groups, and so a multiple of 128: with three groups and a quote at offset 130,
// group 0 passes, group 1 stops the loop and the result is 128. Zero groups read nothing and give
// 0.
template <bool kControls>
size_t cleanGroupsPortable(const char* p, size_t groups) {
    size_t g = 0;
    for (; g < groups; ++g, p += kScanGroupBytes) {
        PortableLanes any{};
        for (size_t k = 0; k < 4; ++k) {
            PortableBlock v;
            // memcpy rather than a cast, since `p` may have any alignment.
            std::memcpy(&v, p + k * kPortableBlock, sizeof v);
            // A vector compare sets a matching lane to all ones and the others to zero, so hits
            // can be ORed together and tested once per group.
            any |= (v == '"') | (v == '\\');
            // The lanes are unsigned, so UTF-8 bytes from 0x80 up compare above '\r'; as signed
            // values they would be negative and stop the scan.
            if constexpr (kControls) any |= (v <= '\r');
        }
        uint64_t words[kPortableBlock / 8];
        std::memcpy(words, &any, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
    }
    return g * kScanGroupBytes;
}

#ifdef QUORVEL_IPC_SCAN_X86

// The target attribute lets this function use AVX2 while the rest of the file keeps its baseline,
// so it may run only after chooseScans has found the feature.
template <bool kControls>
__attribute__((target("avx2"))) size_t cleanGroupsAvx2(const char* p, size_t groups) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i cr = _mm256_set1_epi8('\r');
    size_t g = 0;
    for (; g < groups; ++g, p += kScanGroupBytes) {
        __m256i any = _mm256_setzero_si256();
        for (size_t k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash));
            // AVX2 has no unsigned byte compare, but min(v, 13) equals v exactly when v is at most
            // 13: 10 stays 10 and hits, 0xC3 becomes 13 and does not.
            if constexpr (kControls) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(_mm256_min_epu8(v, cr), v));
            any = _mm256_or_si256(any, hit);
        }
        if (!_mm256_testz_si256(any, any)) break;
    }
    return g * kScanGroupBytes;
}

template <bool kControls>
__attribute__((target("avx512f,avx512bw"))) size_t cleanGroupsAvx512(const char* p, size_t groups) {
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i cr = _mm512_set1_epi8('\r');
    size_t g = 0;
    for (; g < groups; ++g, p += kScanGroupBytes) {
        const __m512i v0 = _mm512_loadu_si512(p);
        const __m512i v1 = _mm512_loadu_si512(p + 64);
        // One mask bit per byte; the group's two halves share a mask because only whether
        // something hit matters, not where.
        __mmask64 hit = _mm512_cmpeq_epi8_mask(v0, quote) | _mm512_cmpeq_epi8_mask(v0, backslash) |
                        _mm512_cmpeq_epi8_mask(v1, quote) | _mm512_cmpeq_epi8_mask(v1, backslash);
        if constexpr (kControls) hit |= _mm512_cmple_epu8_mask(v0, cr) | _mm512_cmple_epu8_mask(v1, cr);
        if (hit) break;
    }
    return g * kScanGroupBytes;
}

// The copying scans stop looking at the first group that holds a quote or
// a backslash and copy the rest in one piece.
__attribute__((target("avx2"))) size_t copyCleanGroupsAvx2(char* dst, const char* src, size_t n) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    size_t done = 0;
    // A tail shorter than a group is copied but not scanned: n = 300 with no hits gives 256.
    for (; done + kScanGroupBytes <= n; done += kScanGroupBytes) {
        __m256i any = _mm256_setzero_si256();
        for (size_t k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done + 32 * k));
            // Stored before the test, so the group that stops the scan is already in `dst` and the
            // copy below resumes one group later.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + done + 32 * k), v);
            const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash));
            any = _mm256_or_si256(any, hit);
        }
        if (!_mm256_testz_si256(any, any)) {
            // Cannot underflow, as the loop condition guarantees a whole group at `done`. With n =
            // 300 and a quote at 130, this copies the 44 bytes from 256 and 128 is returned.
            std::memcpy(dst + done + kScanGroupBytes, src + done + kScanGroupBytes, n - done - kScanGroupBytes);
            return done;
        }
    }
    std::memcpy(dst + done, src + done, n - done);
    return done;
}

__attribute__((target("avx512f,avx512bw"))) size_t copyCleanGroupsAvx512(char* dst, const char* src, size_t n) {
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i backslash = _mm512_set1_epi8('\\');
    size_t done = 0;
    for (; done + kScanGroupBytes <= n; done += kScanGroupBytes) {
        const __m512i v0 = _mm512_loadu_si512(src + done);
        const __m512i v1 = _mm512_loadu_si512(src + done + 64);
        _mm512_storeu_si512(dst + done, v0);
        _mm512_storeu_si512(dst + done + 64, v1);
        if (_mm512_cmpeq_epi8_mask(v0, quote) | _mm512_cmpeq_epi8_mask(v0, backslash) |
            _mm512_cmpeq_epi8_mask(v1, quote) | _mm512_cmpeq_epi8_mask(v1, backslash)) {
            std::memcpy(dst + done + kScanGroupBytes, src + done + kScanGroupBytes, n - done - kScanGroupBytes);
            return done;
        }
    }
    std::memcpy(dst + done, src + done, n - done);
    return done;
}

#endif

// Copies everything first, then scans the copy; the division rounds down, leaving the tail
// unscanned as in the other builds.
size_t copyCleanGroupsPortable(char* dst, const char* src, size_t n) {
    std::memcpy(dst, src, n);
    return cleanGroupsPortable<false>(dst, n / kScanGroupBytes);
}

using Scan = size_t (*)(const char*, size_t);
using CopyScan = size_t (*)(char*, const char*, size_t);

struct Scans {
    Scan escapes;
    Scan quotes;
    CopyScan copyQuotes;
};

Scans chooseScans() {
#ifdef QUORVEL_IPC_SCAN_X86
    __builtin_cpu_init();
    // Tested before AVX2, which such processors also report and which would otherwise win.
    // AVX-512BW implies the AVX-512F that the functions also need.
    if (__builtin_cpu_supports("avx512bw"))
        return {cleanGroupsAvx512<true>, cleanGroupsAvx512<false>, copyCleanGroupsAvx512};
    if (__builtin_cpu_supports("avx2")) return {cleanGroupsAvx2<true>, cleanGroupsAvx2<false>, copyCleanGroupsAvx2};
#endif
    return {cleanGroupsPortable<true>, cleanGroupsPortable<false>, copyCleanGroupsPortable};
}

const Scans& scans() {
    // A local static is initialised once even when several threads make the first call together.
    static const Scans chosen = chooseScans();
    return chosen;
}

}  // namespace

size_t groupsWithoutEscapes(const char* p, size_t groups) { return scans().escapes(p, groups); }

size_t groupsWithoutQuoteOrBackslash(const char* p, size_t groups) { return scans().quotes(p, groups); }

// Takes bytes where the two scans above take groups, because the tail must be copied too.
size_t copyGroupsWithoutQuoteOrBackslash(char* dst, const char* src, size_t n) {
    return scans().copyQuotes(dst, src, n);
}

}  // namespace QELTQuorvel::ipc
