// The steps of the spectrum analyser around its FFT, four values at a time:
// the window product before it, the bin levels in dB after it, with a
// logarithm the compiler keeps in vector registers, and the mean of averaged rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QELTQuorvel::SignalLevels {

// Added to every normalised power so that an empty bin reads kEmptyBinDb
// instead of -infinity.
constexpr double kPowerFloor = 1e-20;
constexpr double kEmptyBinDb = -200.0;  // 10 * log10(kPowerFloor)

// Any thread; pure. levels[k] = 10 * log10(|X[k]|^2 * invN2 + kPowerFloor)
// for the `bins` interleaved complex values of `spectrum`. An empty bin reads
// exactly kEmptyBinDb; a non-finite bin reads what std::log gives it (NaN or
// +infinity). Every other level is within a few units in the last place of
// the scalar 10 * log10.
void powerLevelsDb(const double* spectrum, size_t bins, double invN2, double* levels);

// Any thread; pure. out[i] = samples[i] * window[i] for i < n, exactly as
// the scalar product rounds; out may not overlap the inputs.
void multiply(const double* samples, const double* window, size_t n, double* out);

// Any thread; pure. mean[j] = (rows[0][j] + rows[1][j] + ... ) / rowCount for
// j < n, summed in the order of `rows`, exactly as the scalar loop rounds;
// rowCount > 0; mean may not overlap the rows.
void meanOfRows(const double* const* rows, size_t rowCount, size_t n, double* mean);

// Any thread; pure. bucket[k] = min(int64((values[k] - lowest) * scale), lastBucket)
// for k < n, exactly as that scalar expression gives it; every
// (values[k] - lowest) * scale must be finite and in [0, 65536).
void bucketIndexes(const double* values, size_t n, double lowest, double scale, uint16_t lastBucket,
                   uint16_t* bucket);

// The same levels by glibc's scalar log, bin by bin: the reference for tests and
// benchmarks.
void powerLevelsDbScalar(const double* spectrum, size_t bins, double invN2, double* levels);

}  // namespace QELTQuorvel::SignalLevels
