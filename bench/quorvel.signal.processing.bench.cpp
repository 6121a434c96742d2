// SpectrumAnalyzer::analyze() against a bare FFTW execute of the same kind
// of plan plus the dB conversion, for N = 1024 .. 65536, side by side.
// "bare_fftw_execute_db" converts with 10 * log10 as written;
// "bare_fftw_execute_lndb" with the equivalent (10 / ln 10) * ln, which
// glibc computes faster. The analyser also windows each block, takes the
// median and picks peaks; its level step uses the library's four-lane
// logarithm, and its levels must match the 10 * log10 reference to 1e-9 dB
// before its time counts.
#include "quorvel.signal.processing.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "quorvel.logging.engine.h"

using namespace QELTQuorvel;

namespace {

constexpr double kRate = 48000.0;
constexpr unsigned kSeed = 1234;

// Fixed-seed noise with a tone at bin N / 8, so peaks and a floor exist.
std::vector<double> makeBlock(unsigned n) {
    std::mt19937 gen(kSeed);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<double> block(n);
    const double pi = std::acos(-1.0);
    for (unsigned i = 0; i < n; ++i) block[i] = std::sin(2.0 * pi * (n / 8.0) * i / n) + noise(gen);
    return block;
}

// The reference path: one r2c plan, its execute, then 10*log10(|X|^2/N^2 + 1e-20).
class BareFft {
public:
    explicit BareFft(unsigned n) : m_n(n), m_levels(n / 2 + 1) {
        m_in = fftw_alloc_real(n);
        m_out = fftw_alloc_complex(n / 2 + 1);
        m_plan = fftw_plan_dft_r2c_1d(int(n), m_in, m_out, FFTW_ESTIMATE);
    }
    ~BareFft() {
        fftw_destroy_plan(m_plan);
        fftw_free(m_in);
        fftw_free(m_out);
    }
    void load(const std::vector<double>& block) {
        // Same windowed input as the analyser sees, so the outputs compare.
        std::copy(block.begin(), block.end(), m_in);
        SpectrumAnalyzer::applyWindow(m_in, m_n, WindowFunction::BlackmanHarris);
    }
    const std::vector<double>& runLn() {
        fftw_execute(m_plan);
        const double invN2 = 1.0 / (double(m_n) * double(m_n));
        const double dbPerNeper = 10.0 / std::log(10.0);
        for (unsigned k = 0; k <= m_n / 2; ++k) {
            const double re = m_out[k][0], im = m_out[k][1];
            m_levels[k] = dbPerNeper * std::log((re * re + im * im) * invN2 + 1e-20);
        }
        return m_levels;
    }
    const std::vector<double>& run() {
        fftw_execute(m_plan);
        const double invN2 = 1.0 / (double(m_n) * double(m_n));
        for (unsigned k = 0; k <= m_n / 2; ++k) {
            const double re = m_out[k][0], im = m_out[k][1];
            m_levels[k] = 10.0 * std::log10((re * re + im * im) * invN2 + 1e-20);
        }
        return m_levels;
    }

private:
    unsigned m_n;
    double* m_in = nullptr;
    fftw_complex* m_out = nullptr;
    fftw_plan m_plan = nullptr;
    std::vector<double> m_levels;
};

void benchBare(benchmark::State& state, unsigned n, bool naturalLog) {
    BareFft fft(n);
    fft.load(makeBlock(n));
    const auto& levels = naturalLog ? fft.runLn() : fft.run();
    if (std::abs(levels[n / 8] - levels[0]) < 40.0) {
        state.SkipWithError("bare FFT does not show the test tone");
        return;
    }
    if (naturalLog) {
        for (auto _ : state) benchmark::DoNotOptimize(fft.runLn().data());
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(fft.run().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void benchAnalyze(benchmark::State& state, unsigned n, int averaging) {
    SpectrumAnalyzer analyzer(n);
    analyzer.setAveragingCount(averaging);
    const auto block = makeBlock(n);

    // The result must match the reference before its time counts.
    BareFft reference(n);
    reference.load(block);
    const auto& want = reference.run();
    const auto frame = analyzer.analyze(block, kRate);
    if (frame.bin_count != n / 2 + 1) {
        state.SkipWithError("wrong bin count");
        return;
    }
    for (unsigned k = 0; k <= n / 2; ++k) {
        if (std::abs(frame.power_db[k] - want[k]) > 1e-9) {
            state.SkipWithError(("level differs from the reference at bin " + std::to_string(k)).c_str());
            return;
        }
    }
    if (frame.peaks.empty()) {
        state.SkipWithError("no peak found at the test tone");
        return;
    }

    for (auto _ : state) {
        auto result = analyzer.analyze(block, kRate);
        benchmark::DoNotOptimize(result.power_db.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

}  // namespace

int main(int argc, char** argv) {
    // Keep the analyser's INFO and DEBUG lines out of the timings.
    LoggingEngine::instance().setDefaultLevel(LogLevel::ERROR);
    for (unsigned n = 1024; n <= 65536; n *= 2) {
        benchmark::RegisterBenchmark(("bare_fftw_execute_db/" + std::to_string(n)).c_str(), benchBare, n, false)
            ->MinTime(0.1);
        benchmark::RegisterBenchmark(("bare_fftw_execute_lndb/" + std::to_string(n)).c_str(), benchBare, n, true)
            ->MinTime(0.1);
        for (int averaging : {1, 8})
            benchmark::RegisterBenchmark(
                ("analyze/" + std::to_string(n) + "/avg" + std::to_string(averaging)).c_str(), benchAnalyze, n,
                averaging)
                ->MinTime(0.1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
