// SpectrumAnalyzer::analyze() against the fastest plain use of FFTW for the
// same job, for N = 1024 .. 65536.
//
// The reference is what a careful FFTW user writes: one r2c plan per size,
// made once with FFTW_ESTIMATE (the planner flag the analyser uses too, so
// both run the same transform), input, output and levels in FFTW's aligned
// buffers, and a timed loop that allocates nothing: execute, then
// 10 * log10(|X|^2 / N^2 + 1e-20) per bin by glibc. Against an analyser that
// averages K blocks (avgK, K > 1) the reference does the same per block: one
// transform, the levels kept as the newest of K rows, and the mean of the K
// rows. Neither transforms more than the one new block per call: a running
// average reuses the levels of the K - 1 blocks before it.
//
// The analyser does more per block: it windows the samples, converts with
// the library's four-lane logarithm, takes the median and picks peaks, and
// returns a fresh frame. Its levels must match the reference's to 1e-9 dB,
// on every block until the history is full and one past it, before its time
// counts.
//
// "reference/N" times the reference alone. "analyze/N/avgK" times the
// analysis and, in the same run, the reference again: the two alternate in
// batches of about a millisecond, so a machine busy with other work slows
// both alike. Its counters give both figures per block as the median of the
// batches (analyze_us, reference_us) and their ratio (vs_reference, the
// goal being at most 1.05).
#include "quorvel.signal.processing.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "quorvel.logging.engine.h"

using namespace QELTQuorvel;

namespace {

constexpr double kRate = 48000.0;
constexpr unsigned kSeed = 1234;
constexpr unsigned kPlannerFlag = FFTW_ESTIMATE;  // as the analyser plans
// Blocks per batch aim at this much time, and this many batches of each
// alternate: each iteration is one batch, timed per block.
constexpr double kBatchSeconds = 1e-3;
constexpr int kBatches = 200;

using Clock = std::chrono::steady_clock;

// Fixed-seed noise with a tone at bin N / 8, so peaks and a floor exist.
std::vector<double> makeBlock(unsigned n) {
    std::mt19937 gen(kSeed);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<double> block(n);
    const double pi = std::acos(-1.0);
    for (unsigned i = 0; i < n; ++i) block[i] = std::sin(2.0 * pi * (n / 8.0) * i / n) + noise(gen);
    return block;
}

class ReferenceFft {
public:
    // With `averaging` above 1 each run also keeps its levels as the newest
    // of that many rows and returns the mean of the rows so far, which is
    // the work the averaging analyser does per block.
    ReferenceFft(unsigned n, int averaging)
        : m_n(n), m_bins(n / 2 + 1), m_rows(unsigned(std::max(averaging, 1))) {
        m_in = fftw_alloc_real(n);
        m_out = fftw_alloc_complex(m_bins);
        m_levels = fftw_alloc_real(size_t(m_bins) * m_rows);
        m_mean = fftw_alloc_real(m_bins);
        m_plan = fftw_plan_dft_r2c_1d(int(n), m_in, m_out, kPlannerFlag);
    }
    ~ReferenceFft() {
        fftw_destroy_plan(m_plan);
        fftw_free(m_in);
        fftw_free(m_out);
        fftw_free(m_levels);
        fftw_free(m_mean);
    }
    ReferenceFft(const ReferenceFft&) = delete;
    ReferenceFft& operator=(const ReferenceFft&) = delete;

    // The analyser's windowed input, so that the two outputs compare.
    void load(const std::vector<double>& block) {
        std::copy(block.begin(), block.end(), m_in);
        SpectrumAnalyzer::applyWindow(m_in, m_n, WindowFunction::BlackmanHarris);
    }
    const double* run() {
        fftw_execute(m_plan);
        const double invN2 = 1.0 / (double(m_n) * double(m_n));
        const fftw_complex* __restrict out = m_out;
        double* __restrict levels = m_levels + size_t(m_next) * m_bins;
        for (unsigned k = 0; k < m_bins; ++k) {
            const double re = out[k][0], im = out[k][1];
            levels[k] = 10.0 * std::log10((re * re + im * im) * invN2 + 1e-20);
        }
        if (m_rows == 1) return levels;
        m_next = (m_next + 1) % m_rows;
        m_filled = std::min(m_filled + 1, m_rows);
        // Row by row, oldest first, each loop a plain vectorisable stream.
        const unsigned oldest = m_filled < m_rows ? 0 : m_next;
        double* __restrict mean = m_mean;
        const double* __restrict first = m_levels + size_t(oldest) * m_bins;
        std::copy(first, first + m_bins, mean);
        for (unsigned r = 1; r < m_filled; ++r) {
            const double* __restrict row = m_levels + size_t((oldest + r) % m_rows) * m_bins;
            for (unsigned k = 0; k < m_bins; ++k) mean[k] += row[k];
        }
        const double rows = double(m_filled);
        for (unsigned k = 0; k < m_bins; ++k) mean[k] /= rows;
        return mean;
    }
    unsigned bins() const { return m_bins; }

private:
    unsigned m_n;
    unsigned m_bins;
    unsigned m_rows;
    unsigned m_next = 0;    // row written next
    unsigned m_filled = 0;  // rows holding levels
    double* m_in = nullptr;
    fftw_complex* m_out = nullptr;
    double* m_levels = nullptr;  // m_rows rows of m_bins levels
    double* m_mean = nullptr;
    fftw_plan m_plan = nullptr;
};

void benchReference(benchmark::State& state, unsigned n) {
    ReferenceFft fft(n, 1);
    fft.load(makeBlock(n));
    const double* levels = fft.run();
    if (std::abs(levels[n / 8] - levels[0]) < 40.0) {
        state.SkipWithError("the reference does not show the test tone");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(fft.run());
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// Empty when the analysis matches the reference, else what differs.
std::string checkAgainstReference(SpectrumAnalyzer& analyzer, ReferenceFft& reference,
                                  const std::vector<double>& block) {
    const double* want = reference.run();
    const auto frame = analyzer.analyze(block, kRate);
    if (frame.bin_count != reference.bins()) return "wrong bin count";
    for (unsigned k = 0; k < reference.bins(); ++k)
        if (std::abs(frame.power_db[k] - want[k]) > 1e-9)
            return "level differs from the reference at bin " + std::to_string(k);
    if (frame.peaks.empty()) return "no peak found at the test tone";
    return {};
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void benchAnalyze(benchmark::State& state, unsigned n, int averaging) {
    SpectrumAnalyzer analyzer(n);
    analyzer.setAveragingCount(averaging);
    const auto block = makeBlock(n);
    ReferenceFft reference(n, averaging);
    reference.load(block);
    // Compared on every block that fills the history, and once more past it,
    // so both averages run from a full history, as in a running display.
    for (int i = 0; i <= averaging; ++i) {
        if (const std::string fault = checkAgainstReference(analyzer, reference, block); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
    }

    // Batch size from one warm reference block.
    const auto probeStart = Clock::now();
    benchmark::DoNotOptimize(reference.run());
    const double probeSeconds = std::chrono::duration<double>(Clock::now() - probeStart).count();
    const int perBatch = std::clamp(int(kBatchSeconds / std::max(probeSeconds, 1e-9)), 1, 4096);

    std::vector<double> analyzeUs, referenceUs;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < perBatch; ++i) {
            auto frame = analyzer.analyze(block, kRate);
            benchmark::DoNotOptimize(frame.power_db.data());
        }
        const double analyzeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < perBatch; ++i) benchmark::DoNotOptimize(reference.run());
        const double referenceSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(analyzeSeconds / perBatch);
        analyzeUs.push_back(1e6 * analyzeSeconds / perBatch);
        referenceUs.push_back(1e6 * referenceSeconds / perBatch);
    }
    const double a = median(analyzeUs), r = median(referenceUs);
    state.counters["analyze_us"] = a;
    state.counters["reference_us"] = r;
    state.counters["vs_reference"] = a / r;
    state.SetItemsProcessed(int64_t(state.iterations()) * n);  // per block, as the iteration time
}

}  // namespace

int main(int argc, char** argv) {
    // Keep the analyser's INFO and DEBUG lines out of the timings.
    LoggingEngine::instance().setDefaultLevel(LogLevel::ERROR);
    for (unsigned n = 1024; n <= 65536; n *= 2) {
        benchmark::RegisterBenchmark(("reference/" + std::to_string(n)).c_str(), benchReference, n)->MinTime(0.1);
        for (int averaging : {1, 8})
            benchmark::RegisterBenchmark(
                ("analyze/" + std::to_string(n) + "/avg" + std::to_string(averaging)).c_str(), benchAnalyze, n,
                averaging)
                ->UseManualTime()
                ->Iterations(kBatches);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
