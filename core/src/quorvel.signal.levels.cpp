// Bin levels in dB, four bins at a time.
//
// glibc's scalar log costs about as much per bin as the transform itself, so
// the level step is done here with a logarithm written in GCC vector types:
// the classic reduction x = 2^k * (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)),
// s = f / (2 + f) and a degree-14 odd series in s (the coefficients of the
// long-standing freely distributable fdlibm log, accurate to about one unit
// in the last place). Integer work stays in 64-bit lanes, which SSE2 and AVX2
// both have; the exponent turns into a double by the 2^52 bias trick, since
// neither has a 64-bit integer to double conversion.
#include "quorvel.signal.levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The vector types live only inside this file's inline helpers, so the ABI
// note GCC gives for passing them by value does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// AVX2 doubles the lanes where the processor has it. Sanitizer builds take
// the one generic version: their run-time starts after ifunc resolvers run.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

namespace QELTQuorvel::SignalLevels {

namespace {

const double kDbPerNeper = 10.0 / std::log(10.0);

using V4d = double __attribute__((vector_size(32)));
using V4i = int64_t __attribute__((vector_size(32)));

// ln 2 split so that k * kLn2Hi is exact for every exponent k.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
// The series' coefficients: log(1 + f) = f - f^2/2 + s * (f^2/2 + R(s^2)).
constexpr double kLg1 = 6.666666666666735130e-01;
constexpr double kLg2 = 3.999999999940941908e-01;
constexpr double kLg3 = 2.857142874366239149e-01;
constexpr double kLg4 = 2.222219843214978396e-01;
constexpr double kLg5 = 1.818357216161805012e-01;
constexpr double kLg6 = 1.531383769920937332e-01;
constexpr double kLg7 = 1.479819860511658591e-01;

constexpr int64_t kMantissaMask = 0x000fffffffffffffLL;
constexpr int64_t kOneBits = 0x3ff0000000000000LL;       // 1.0
constexpr int64_t kImplicitBit = 0x0010000000000000LL;   // 2^52, the exponent's lowest bit
// Added to the mantissa, carries into the exponent exactly when 1 + f >= sqrt(2).
constexpr int64_t kSqrt2Carry = 0x00095f6400000000LL;
constexpr int64_t kTwo52Bits = 0x4330000000000000LL;     // 2^52
constexpr double kTwo52 = 4503599627370496.0;
constexpr double kExponentBias = 1023.0;

template <class To, class From>
[[gnu::always_inline]] inline To bitCast(From from) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof(to));
    return to;
}

// ln(x) for four positive, finite, normal doubles; other lanes give garbage
// and are redone by the caller.
[[gnu::always_inline]] inline V4d lnNormal(V4d x) {
    const V4i bits = bitCast<V4i>(x);
    const V4i mantissa = bits & kMantissaMask;
    const V4i carry = (mantissa + kSqrt2Carry) & kImplicitBit;  // 0 or 2^52
    // Scale 1 + f into [sqrt(2)/2, sqrt(2)) and count the halving in k.
    const V4d m = bitCast<V4d>(mantissa | (carry ^ kOneBits));
    const V4i biased = (bits >> 52) + (carry >> 52);  // sign is 0: x > 0
    const V4d dk = (bitCast<V4d>(biased | kTwo52Bits) - kTwo52) - kExponentBias;

    const V4d f = m - 1.0;
    const V4d s = f / (2.0 + f);
    const V4d z = s * s;
    const V4d w = z * z;
    const V4d t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
    const V4d t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    const V4d r = t2 + t1;
    const V4d hfsq = 0.5 * f * f;
    return dk * kLn2Hi - ((hfsq - (s * (hfsq + r) + dk * kLn2Lo)) - f);
}

inline double scalarLevel(double re, double im, double invN2) {
    const double power = (re * re + im * im) * invN2 + kPowerFloor;
    return power == kPowerFloor ? kEmptyBinDb : kDbPerNeper * std::log(power);
}

[[gnu::always_inline]] inline void levelsKernel(const double* spectrum, size_t bins, double invN2,
                                                double* levels) {
    size_t k = 0;
    for (; k + 4 <= bins; k += 4) {
        V4d a;
        V4d b;
        std::memcpy(&a, spectrum + 2 * k, sizeof(a));
        std::memcpy(&b, spectrum + 2 * k + 4, sizeof(b));
        const V4d a2 = a * a;
        const V4d b2 = b * b;
        // re^2 + im^2 per bin, in the same order as the scalar form.
        const V4d re2 = __builtin_shufflevector(a2, b2, 0, 2, 4, 6);
        const V4d im2 = __builtin_shufflevector(a2, b2, 1, 3, 5, 7);
        const V4d power = (re2 + im2) * invN2 + kPowerFloor;
        const V4d db = kDbPerNeper * lnNormal(power);
        // Empty bins read the floor exactly. NaN and infinity (from
        // non-finite samples) take the scalar path, which the vector form
        // does not cover; the lane masks keep the common case branch-free.
        const V4i regular = (power >= kPowerFloor) & (power < HUGE_VAL);
        if ((regular[0] & regular[1] & regular[2] & regular[3]) == 0) {
            for (int j = 0; j < 4; ++j)
                levels[k + j] = scalarLevel(spectrum[2 * (k + j)], spectrum[2 * (k + j) + 1], invN2);
            continue;
        }
        const V4d result = power == kPowerFloor ? V4d{} + kEmptyBinDb : db;
        std::memcpy(levels + k, &result, sizeof(result));
    }
    for (; k < bins; ++k) levels[k] = scalarLevel(spectrum[2 * k], spectrum[2 * k + 1], invN2);
}

}  // namespace

VECTOR_CLONES
void powerLevelsDb(const double* spectrum, size_t bins, double invN2, double* levels) {
    levelsKernel(spectrum, bins, invN2, levels);
}

VECTOR_CLONES
void multiply(const double* samples, const double* window, size_t n, double* out) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        V4d a;
        V4d w;
        std::memcpy(&a, samples + i, sizeof(a));
        std::memcpy(&w, window + i, sizeof(w));
        const V4d product = a * w;
        std::memcpy(out + i, &product, sizeof(product));
    }
    for (; i < n; ++i) out[i] = samples[i] * window[i];
}

VECTOR_CLONES
void meanOfRows(const double* const* rows, size_t rowCount, size_t n, double* mean) {
    const double count = double(rowCount);
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        V4d sum;
        std::memcpy(&sum, rows[0] + j, sizeof(sum));
        for (size_t r = 1; r < rowCount; ++r) {
            V4d row;
            std::memcpy(&row, rows[r] + j, sizeof(row));
            sum += row;
        }
        const V4d result = sum / count;
        std::memcpy(mean + j, &result, sizeof(result));
    }
    for (; j < n; ++j) {
        double sum = rows[0][j];
        for (size_t r = 1; r < rowCount; ++r) sum += rows[r][j];
        mean[j] = sum / count;
    }
}

VECTOR_CLONES
void bucketIndexes(const double* values, size_t n, double lowest, double scale, uint16_t lastBucket,
                   uint16_t* bucket) {
    using V4i32 = int32_t __attribute__((vector_size(16)));
    const V4i32 last = V4i32{} + lastBucket;
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        V4d v;
        std::memcpy(&v, values + k, sizeof(v));
        // Truncation towards zero, as the scalar conversion; the range fits 32 bits.
        V4i32 index = __builtin_convertvector((v - lowest) * scale, V4i32);
        index = index < last ? index : last;
        for (int j = 0; j < 4; ++j) bucket[k + j] = uint16_t(index[j]);
    }
    for (; k < n; ++k) bucket[k] = uint16_t(std::min<int64_t>(int64_t((values[k] - lowest) * scale), lastBucket));
}

void powerLevelsDbScalar(const double* spectrum, size_t bins, double invN2, double* levels) {
    for (size_t k = 0; k < bins; ++k) levels[k] = scalarLevel(spectrum[2 * k], spectrum[2 * k + 1], invN2);
}

}  // namespace QELTQuorvel::SignalLevels
