// The geophone's rules, without a widget: a one-pole low-pass of the
// microphone and its per-block RMS as the vibration level, a slow moving
// baseline, threshold alerts and a bounded history.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace QELTQuorvel {

struct VibrationSample {
    double accelX = 0.0;  // the three axes stay 0: the level comes from audio
    double accelY = 0.0;
    double accelZ = 0.0;
    double magnitude = 0.0;  // RMS of the filtered block, full scale 1.0
    int64_t timestampUs = 0; // system clock, microseconds since the Unix epoch
    bool alert = false;
};

// Where the waveform is drawn in the tab: below the controls, above a free
// strip at the bottom. Levels map upwards from the midline (a level of 0.1
// reaches the top) and are held inside the plot.
struct GeophonePlot {
    int left = 0;
    int right = 0;
    int top = 0;
    int span = 0;            // height of the plot, 0 when there is no room
    int mid = 0;             // the midline, where a level of 0 lies
    int captionBaseline = 0; // the captions' line, just above the plot
    int bottom() const { return top + span; }
    // The y of a level, held inside the plot.
    double levelY(double level) const;
};

class GeophoneModel {
public:
    // The plot's place: it starts 180 px down (its captions 5 px above it)
    // unless the controls reach lower, keeps 40 px free below and 20 px at
    // either side; a level of 0.1 spans its upper half.
    static constexpr int kPlotTop = 180;
    static constexpr int kCaptionLift = 5;
    static constexpr int kCaptionGap = 4;  // between the controls and the captions' tops
    static constexpr int kPlotBottomReserve = 40;
    static constexpr int kPlotMargin = 20;
    static constexpr double kPlotGain = 5.0;
    // Pure. The plot of a tab `width` x `height` whose controls end at
    // `headerBottom` (the first row below them), captions `captionAscent` high.
    static GeophonePlot plotFor(int width, int height, int headerBottom, int captionAscent);

    static constexpr size_t kHistoryLimit = 500;
    // Low-pass step per sample: keeps the slow, heavy part of the sound
    // (footsteps, knocks through the floor) and drops speech and hiss.
    static constexpr float kFilterStep = 0.02f;
    // Baseline weight of each new level: follows drifts over some 100 samples.
    static constexpr double kBaselineWeight = 0.01;
    static constexpr double kBaselineKeep = 0.99;
    static constexpr double kDefaultThreshold = 0.05;
    static constexpr int kMinRateHz = 1;
    static constexpr int kMaxRateHz = 60;

    // Capture thread, once per block: filters it and stores its level. An
    // empty block changes nothing.
    void onBlock(const float* samples, size_t frames);
    // GUI thread, before capture starts: filter, level, baseline and alert
    // count back to zero. The history stays.
    void resetForStart();

    struct Tick {
        double level = 0.0;
        bool alert = false;
    };
    // GUI thread, once per timer tick: takes in the current level.
    Tick sample(int64_t nowUs) { return addSample(level(), nowUs); }
    // Moves the baseline by `level`, decides the alert (the deviation from
    // the moved baseline above the threshold), counts it and appends the
    // sample (oldest dropped past kHistoryLimit).
    Tick addSample(double level, int64_t nowUs);

    double level() const { return m_level.load(std::memory_order_acquire); }
    double baseline() const { return m_baseline; }  // 0.0: not yet seeded
    int alertCount() const { return m_alertCount; }
    double threshold() const { return m_threshold; }
    void setThreshold(double threshold) { m_threshold = threshold; }
    // Any thread: a copy, oldest first.
    std::deque<VibrationSample> history() const;

    static int clampRateHz(int rateHz);
    // Timer interval of a rate setting: 1000 / the clamped rate, in whole ms.
    static int intervalMsForRate(int rateHz) { return 1000 / clampRateHz(rateHz); }

private:
    float m_filter = 0.0f;  // capture thread, but for the reset before capture starts
    std::atomic<double> m_level{0.0};
    double m_baseline = 0.0;
    double m_threshold = kDefaultThreshold;
    int m_alertCount = 0;
    mutable std::mutex m_historyMutex;
    std::deque<VibrationSample> m_history;
};

}  // namespace QELTQuorvel
