// The Audio Monitor's rules without a widget: how captured blocks are thinned
// into the one-second drawing ring and kept at full rate for the analysis,
// the 64 log-spaced bands, the 15–22 Hz infrasound level, peak hold, the
// transient and infrasound detections, the waveform geometry, the zoom and
// pan rules and the texts of the REC line. Pure functions and plain value
// classes: no locks, no threads; the widget decides who calls what where.
#pragma once

#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace QELTQuorvel::audiomonitor {

// The drawing ring holds the last second at 48 kHz.
constexpr size_t kRingSamples = 48000;
// A block adds about this many samples to the ring, however long it is.
constexpr size_t kRingSamplesPerBlock = 512;
// Analysis transform size: 1025 bins, about 23 Hz apart at 48 kHz.
constexpr unsigned kFftSize = 2048;
constexpr int kBandCount = 64;
constexpr double kLowestBandHz = 15.0;
constexpr double kHighestBandHz = 22000.0;
// The infrasound band ("19 Hz").
constexpr double kInfrasoundLowHz = 15.0;
constexpr double kInfrasoundHighHz = 22.0;
// Level of a band that has no bin (and the infrasound level before any).
constexpr double kEmptyLevelDb = -120.0;
// Level of silence, and of each band before the first analysis.
constexpr double kSilenceDb = -96.0;
// A transient lights the display for this many GUI updates.
constexpr int kTransientUpdates = 90;
// The held peak stays this many updates, then shrinks by kHoldDecay per update.
constexpr int kHoldUpdates = 60;
constexpr double kHoldDecay = 0.95;
// A transient needs the peak above the lower of the alarm setting and this:
// with the default -3 dBFS alarm, a jump to -20 dBFS already counts.
constexpr double kTransientCeilingDb = -20.0;
// Waveform zoom range; at or below kZoomSnap a wheel snaps back to the whole second.
constexpr float kMinZoom = 1.0f;
constexpr float kMaxZoom = 64.0f;
constexpr float kZoomSnap = 1.01f;
constexpr double kZoomPerNotch = 1.25;

// ---- Blocks into the drawing ring ---------------------------------------------------

// Every how many samples a block of n enters the ring: n / 512, at least 1.
size_t thinningStep(size_t n);
// Appends samples 0, s, 2s, ... of the block and drops the oldest beyond capacity.
void appendThinned(std::deque<float>& ring, const float* samples, size_t n, size_t capacity = kRingSamples);

// ---- Full-rate analysis input -------------------------------------------------------

// The newest full-rate samples for the band analysis, and the same audio
// decimated for the infrasound measurement (block averages of about
// rate / kInfrasoundRateHz samples, so a second is ~1.5k values). Loses no
// sample pushed to it. Not thread-safe: the owner locks.
class AnalysisFeed {
public:
    static constexpr double kInfrasoundRateHz = 1500.0;

    explicit AnalysisFeed(double rateHz = 48000.0);
    // Empties both histories and sets the input rate.
    void reset(double rateHz);
    void push(const float* samples, size_t n);

    double rateHz() const { return m_rateHz; }
    double decimatedRateHz() const { return m_rateHz / static_cast<double>(m_decimation); }
    // Full-rate samples held, up to kFftSize.
    size_t fullRateCount() const { return m_fullCount; }
    // The newest kFftSize samples, oldest first; false (out untouched) until that many arrived.
    bool newestFullRate(std::vector<double>& out) const;
    // The decimated values of the last second (ceil(decimated rate) of them),
    // oldest first; false until that many arrived.
    bool lastSecondDecimated(std::vector<double>& out) const;

private:
    double m_rateHz = 48000.0;
    size_t m_decimation = 32;
    std::vector<float> m_full;  // circular, kFftSize
    size_t m_fullNext = 0;
    size_t m_fullCount = 0;
    std::vector<double> m_decimated;  // circular, a little over one second
    size_t m_decNext = 0;
    size_t m_decCount = 0;
    size_t m_decNeeded = 0;
    double m_accumulator = 0.0;
    size_t m_accumulated = 0;
};

// ---- Analysis -----------------------------------------------------------------------

// Lower edge of band i (0..64): 15 Hz * (22000/15)^(i/64).
double bandLowHz(int band);
// Geometric centre of band i.
double bandCentreHz(int band);
// The 64 band levels from an analyser's power vector (dB, bin k at k * binHz):
// each band's loudest bin, kEmptyLevelDb when it has none above that.
std::vector<double> bandLevels(const std::vector<double>& powerDb, double binHz);
// The loudest level in 15–22 Hz of the decimated values at rateHz (at least a
// second of them), on the band scale (Hann window, |X|^2 / M^2): the mean is
// removed first, so a DC offset reads nothing. kEmptyLevelDb for too little input.
double infrasoundLevelDb(const std::vector<double>& decimated, double rateHz);
// Index of the loudest band: the first strictly above all before it, from
// kEmptyLevelDb; 0 when none is above it.
int loudestBand(const std::vector<double>& bands);

// ---- Detections ---------------------------------------------------------------------

struct Thresholds {
    double peakAlarmDb = -3.0;
    double infrasoundDb = -30.0;
    double noiseFloorDb = -60.0;
};

struct AnomalyTag {
    int band = 0;
    QString label;
};

// What the detections remember between GUI updates.
struct DetectorState {
    double heldPeak = 0.0;  // linear
    int holdCounter = 0;
    double previousPeakDb = kSilenceDb;
    bool anomalyActive = false;
    bool infrasoundActive = false;
    double infrasoundLevelDb = kEmptyLevelDb;
    int anomalyFrames = 0;
    std::vector<AnomalyTag> tags;  // of the latest update
};

// What one update found, for its log lines.
struct UpdateFindings {
    double peakDb = kSilenceDb;
    bool transient = false;
    double transientFromDb = 0.0;
    bool infrasound = false;
};

// 20 log10(linear), kSilenceDb for 0 (or less).
double toDb(double linear);

// One GUI update's hold, transient and infrasound rules on the block peak
// (linear) and the current bands; state.infrasoundLevelDb must already hold
// this update's level. timeText ("HH:mm:ss") goes into the tags.
UpdateFindings runDetections(DetectorState& state, const Thresholds& thresholds, double peakLinear,
                             const std::vector<double>& bands, const QString& timeText);

// Whole GiB of a recording's counted bytes to warn about now: the count in
// GiB when above lastWarned, else 0.
int gibToWarn(uint64_t recordedBytes, int lastWarnedGiB);

// ---- Waveform and zoom ----------------------------------------------------------------

struct WaveformLayout {
    size_t visible = 0;  // V: samples in view
    size_t start = 0;    // S: first one
    size_t step = 1;     // d: samples per point
    int points = 0;      // N
};
// The view of `count` ring samples in a plot `plotWidthPx` (widget width - 66) wide.
WaveformLayout waveformLayout(size_t count, float zoom, float pan, int plotWidthPx);
// One column of the waveform: the smallest and the largest sample of its
// bucket, each clamped to -1..1 (0 and 0 for an empty bucket). The column
// shows the span between them, as audio editors draw an envelope: a cycle
// shorter than a column fills it from trough to crest instead of averaging
// to a flat line.
struct WaveformColumn {
    float low = 0.0f;
    float high = 0.0f;
};
std::vector<WaveformColumn> waveformColumns(const std::vector<float>& ring, const WaveformLayout& layout);
// One straight stroke of the waveform from (x0, v0) to (x1, v1): x in
// columns from the first, v in full-scale units (+1 at the top).
struct WaveformStroke {
    float x0 = 0.0f, v0 = 0.0f, x1 = 0.0f, v1 = 0.0f;
};
// The strokes that draw the columns: each column's span as an upright
// stroke (none for a column of one value), and between neighbours a stroke
// joining the nearest values of their spans, so the envelope is unbroken.
// Columns of one sample each give the plain line through the samples.
std::vector<WaveformStroke> waveformStrokes(const std::vector<WaveformColumn>& columns);

// The peak labels' boxes, given loudest first at the places their bars ask
// for: a box that would cover a louder one's moves up just clear of it
// (adjacent bands ask for nearly the same place, and the translucent boxes
// then showed one value through the other); a box that would then rise above
// `topLimitY` is left out (an empty rectangle in its place).
std::vector<QRect> peakLabelBoxes(const std::vector<QRect>& wanted, int topLimitY);

// A stored zoom into the allowed range (an imported profile may hold anything).
float clampZoom(double zoom);
// The wheel: zoom by 1.25 per notch (120 units), 1..64; back to 1 and the
// live edge (pan 1) once it is 1.01 or less. Returns {zoom, pan}.
std::pair<float, float> wheelZoom(float zoom, float pan, int angleDelta);
// Pan while dragging: from the drag start, right moves back in time.
float dragPan(float startPan, int startX, int x, int widgetWidthPx);

// ---- Texts ------------------------------------------------------------------------------

// "hh:mm:ss" of whole seconds.
QString formatElapsed(int64_t seconds);
// "%1 MB" (MiB, one decimal) below 1024 MiB, else "%1 GB" (GiB, two decimals).
QString formatRecordedSize(uint64_t bytes);

}  // namespace QELTQuorvel::audiomonitor
