// Spectrum analysis by FFT: windowing, a real-to-complex transform of fixed
// size, bin levels in dB, optional averaging, band selection, noise floor and
// peak picking. Results are plain SpectrumFrame records.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct fftw_plan_s;  // FFTW's opaque plan; fftw3.h stays out of this header

namespace QELTQuorvel {

enum class WindowFunction : uint8_t { Hann = 0, Hamming = 1, BlackmanHarris = 2, FlatTop = 3 };

// One peak of a spectrum.
struct SpectrumPoint {
    double frequency_hz = 0.0;
    double power_db = 0.0;
};

// The result of one analysis. A failed analysis has bin_count 0, no levels,
// no peaks and noise_floor_db kFailedNoiseFloorDb.
struct SpectrumFrame {
    int64_t timestamp_us = 0;     // wall clock when the analysis started
    double start_freq_hz = 0.0;   // lower band edge as requested
    double stop_freq_hz = 0.0;    // upper band edge as requested
    uint32_t bin_count = 0;       // entries of power_db
    std::vector<double> power_db; // lowest frequency first
    std::vector<SpectrumPoint> peaks;  // lowest frequency first
    double noise_floor_db = 0.0;  // median level of the band
};

class SpectrumAnalyzer {
public:
    // Noise floor reported by an analysis that could not run.
    static constexpr double kFailedNoiseFloorDb = -999.0;

    // Any thread, but FFTW's planner is not reentrant: never construct or
    // destroy two analysers at once. Sizes below 2 and allocation or planning
    // failures are logged; such an analyser exists but every analyze() fails.
    explicit SpectrumAnalyzer(unsigned fftSize);
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Any thread; calls on one analyser are serialised by its lock. Analyses
    // the whole band, 0 Hz to sampleRate / 2.
    SpectrumFrame analyze(const std::vector<double>& samples, double sampleRate);
    // Any thread. Uses the first N samples (zero-padded when fewer). Returns
    // the failed frame (see SpectrumFrame) when the analyser could not be set
    // up, the sample rate is not a positive finite number or a band edge is
    // not finite; each failure is logged.
    SpectrumFrame analyze(const std::vector<double>& samples, double sampleRate, double startHz,
                          double stopHz);

    // Any thread; these take the analysis lock and affect later analyses.
    void setWindowFunction(WindowFunction window);
    void setAveragingCount(int count);  // below 2 stores 1; always empties the history
    void setPeakThresholdDb(double db);
    uint32_t getFFTSize() const { return m_fftSize; }

    // Pure helpers, any thread.
    // Multiplies data[0..n-1] by the window of length n; unknown windows and
    // n = 0 leave the data unchanged.
    static void applyWindow(double* data, uint64_t n, WindowFunction window);
    // Local maxima at or above thresholdDb, strictly above both neighbours;
    // a peak two bins after the last one is merged into it, keeping the
    // higher. Frequencies are startHz + binHz * index.
    static std::vector<SpectrumPoint> findPeaks(const std::vector<double>& levels, double thresholdDb,
                                                double startHz, double binHz);

private:
    SpectrumFrame failedFrame(SpectrumFrame frame) const;
    void rebuildWindowTable();  // with m_mutex held
    // The helpers below run with m_mutex held.
    // dB levels of bins [firstBin, firstBin + count) of the transform output, appended to out.
    void appendLevels(size_t firstBin, size_t count, std::vector<double>& out) const;
    // Stores the transform's levels as the newest history row, then appends
    // the mean of the history rows over bins [firstBin, firstBin + count) to out.
    void appendAveragedLevels(size_t firstBin, size_t count, std::vector<double>& out);
    double medianOf(const std::vector<double>& levels);  // levels not empty

    uint32_t m_fftSize = 0;
    fftw_plan_s* m_plan = nullptr;
    double* m_input = nullptr;   // N doubles, FFTW-aligned
    double* m_output = nullptr;  // N / 2 + 1 interleaved complex values, FFTW-aligned
    WindowFunction m_window = WindowFunction::BlackmanHarris;
    double m_peakThresholdDb = -80.0;
    int m_averagingCount = 1;
    // The last m_historyRows level rows (N / 2 + 1 each) in up to
    // m_averagingCount slots, added as they fill; slot m_historyNext is written next.
    std::vector<double> m_history;
    size_t m_historyRows = 0;
    size_t m_historyNext = 0;
    std::vector<const double*> m_historyBand;  // reused: each row's band start, oldest first
    std::vector<double> m_windowTable;  // coefficients of m_window for N points; empty: none
    std::vector<double> m_sortScratch;     // reused by the median selection
    std::vector<uint32_t> m_bucketCounts;  // reused by the median selection
    std::vector<uint16_t> m_bucketOf;      // each level's bucket, reused by the median selection
    std::mutex m_mutex;
};

}  // namespace QELTQuorvel
