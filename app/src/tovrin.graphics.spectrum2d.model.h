// Rules of the 2-D spectrum plot kept apart from the widget: how a sweep
// moves the data span and the view, max hold and the running mean, the
// rebuild throttle, grid steps, the noise-floor median and peak picking, the
// nearest-peak search, known signal bands and the frequency text.
// Plain code with no widgets. Any thread; each object is used by one thread
// at a time (the widget uses them on the GUI thread).
#pragma once

#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace QELTQuorvel {

// A sweep whose start or stop moved by more than this is a new span and
// resets the view; smaller moves are analyser jitter and keep the user's zoom.
inline constexpr double kSpanChangeHz = 1'000'000.0;
// Narrowest view the zoom commands and drag selection accept.
inline constexpr double kMinViewSpanHz = 1000.0;
// Data-driven scene rebuilds happen at most once per this interval per view.
inline constexpr std::chrono::milliseconds kRebuildInterval{101};
// The trailing rebuild waits this long past the window's end: two windows
// more. A stream of sweeps one window apart or closer has its next rebuild
// due with a sweep at most one sweep past the window's end, so the timer
// stays at least a window clear of it whatever the jitter (see
// RebuildThrottle); the last sweep of a stream that stopped still shows
// within three windows.
inline constexpr std::chrono::milliseconds kTrailingGrace = 2 * kRebuildInterval;
// Ctrl-wheel keeps the amplitude axis between these two widths.
inline constexpr double kMinDbRange = 10.0;
inline constexpr double kMaxDbRange = 200.0;
// Peak labels: a bin must stand this far above both neighbours and this far
// above the median; at most kMaxPeakLabels of the strongest are labelled.
inline constexpr double kPeakProminenceDb = 3.0;
inline constexpr double kPeakAboveMedianDb = 6.0;
inline constexpr size_t kMaxPeakLabels = 15;

struct SpectrumSpan {
    double startHz = 0.0;
    double stopHz = 0.0;
    double widthHz() const { return stopHz - startHz; }
};

// The frequency span the bins cover and the part of it on screen.
struct SpectrumSpans {
    SpectrumSpan data{0.0, 6'000'000'000.0};
    SpectrumSpan view{0.0, 6'000'000'000.0};
    bool sweepSeen = false;

    // A sweep's span becomes the data span. The view follows it on the first
    // sweep and when the start or the stop moved by more than kSpanChangeHz;
    // otherwise the view (a zoom) is kept. Returns true when the view was reset.
    bool applySweep(double startHz, double stopHz);
};

// The live trace, max hold and running mean. Only finite levels are folded
// into max hold and the mean, so a NaN bin never poisons either trace: each
// bin of the mean counts its own finite samples.
class SpectrumTraces {
public:
    // Stores bins as the live trace (an empty sweep is accepted) and folds it
    // into max hold / the mean when those are on. A sweep of another length
    // restarts them from this sweep.
    void ingest(const std::vector<double>& bins, bool maxHoldOn, bool averageOn);
    void clearMaxHold() { m_maxHold.clear(); }
    void clearAverage();

    const std::vector<double>& live() const { return m_live; }
    const std::vector<double>& maxHold() const { return m_maxHold; }
    const std::vector<double>& average() const { return m_average; }
    int averageCount() const { return m_averageCount; }  // sweeps in the mean

private:
    std::vector<double> m_live;
    std::vector<double> m_maxHold;
    std::vector<double> m_average;
    std::vector<uint32_t> m_averageSamples;  // finite samples per bin
    int m_averageCount = 0;
};

// Limits data-driven rebuilds to one per kRebuildInterval and makes sure the
// newest data is drawn: an entry inside the window asks for one trailing
// rebuild, due kTrailingGrace after the window's end. While sweeps keep
// coming, the next one past the window rebuilds first, with its own sweep,
// in the same frame as the other displays; a rebuild of its own between
// sweeps would cost the window a whole frame more to compose. The trailing
// rebuild is for a stream that stopped. The clock is injectable for tests.
class RebuildThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class Action {
        Rebuild,  // rebuild now; the time is stored
        Schedule, // arm the trailing rebuild after `delay`
        Nothing,  // a trailing rebuild is already armed, or none is due
    };
    struct Decision {
        Action action = Action::Nothing;
        std::chrono::milliseconds delay{0};
    };

    explicit RebuildThrottle(Clock clock = {});
    void setClock(Clock clock);

    // New data arrived. The first entry only starts the clock (and schedules
    // the trailing rebuild).
    Decision onData();
    // The trailing rebuild's timer fired. Rebuild when the window is over,
    // Schedule again with the rest of it when the timer came early.
    Decision onTimer();
    bool trailingPending() const { return m_pending; }

private:
    std::chrono::steady_clock::time_point now() const;

    Clock m_clock;
    bool m_started = false;
    bool m_pending = false;
    std::chrono::steady_clock::time_point m_last{};
};

// Amplitude grid step: 2 dB up to 15 dB of range, 5 dB up to 30 dB, else 10 dB.
double amplitudeGridStepDb(double rangeDb);
// Frequency grid step: a 1-2-5 step near a tenth of the view span.
double frequencyGridStepHz(double viewSpanHz);
// Multiples of step from the first at or above fromHz to toHz inclusive.
std::vector<double> gridMultiples(double fromHz, double toHz, double step);

// Frequency of bin i of n bins across the data span. A single bin sits in
// the middle of the span.
double binFrequencyHz(const SpectrumSpan& data, size_t i, size_t n);

// The level at index n/2 of the ascending non-NaN levels; nothing when the
// trace holds no such level.
std::optional<double> medianLevelDbm(const std::vector<double>& trace);

// The scene x at which a text that keeps its own pixel size (it ignores the
// view's stretch) starts so that it ends `marginPx` pixels short of the
// scene x `rightScene`, at `pixelsPerUnit` view pixels per scene unit.
double rightAlignedTextX(double rightScene, double textWidthPx, double marginPx, double pixelsPerUnit);

// Scene units to add left of a scene `sceneWidth` wide, fitted into a view
// `viewWidthPx` wide, so that the margin left of the plot (which starts at
// scene x `plotLeft`) is at least `labelRoomPx` pixels: 0 when it already
// is, and when the view is too narrow for any margin to help. Any thread.
double levelLabelRoomScene(double sceneWidth, double plotLeft, double viewWidthPx, double labelRoomPx);

// The scene place of the hover read-out's top-left corner, a text of its
// own pixel size beside the cross at scene (crossX, crossY): right of and
// above the cross, on its left where it would pass the plot's right edge,
// below it where it would pass the plot's top; offsets and size in view
// pixels, turned into scene units at the view's scale (sx, sy pixels per
// unit). Any thread.
inline constexpr double kReadoutBesidePx = 8.0;  // between the cross and the text's near end
inline constexpr double kReadoutAbovePx = 20.0;  // from the text's top down to the cross, a line and a little
inline constexpr double kReadoutBelowPx = 8.0;   // from the cross down to the text's top when flipped below
struct SceneTextPlace {
    double x = 0.0;
    double y = 0.0;
};
SceneTextPlace cursorReadoutPlace(double crossX, double crossY, double textWidthPx, double plotRight, double plotTop,
                                  double sx, double sy);

struct PeakInfo {
    uint64_t index = 0;
    double freqHz = 0.0;
    double dbm = 0.0;
};

// Inner bins more than kPeakProminenceDb above both neighbours and above
// thresholdDbm, inside the view, strongest first (equal levels by index),
// at most kMaxPeakLabels.
std::vector<PeakInfo> findPeakLabels(const std::vector<double>& trace, const SpectrumSpan& data,
                                     const SpectrumSpan& view, double thresholdDbm);

// Every peak findPeakLabels would consider, strongest first (equal levels
// by index), without its cap.
std::vector<PeakInfo> findPeakCandidates(const std::vector<double>& trace, const SpectrumSpan& data,
                                         const SpectrumSpan& view, double thresholdDbm);

// Between a placed text and any other text, symbol or trace, in view pixels.
inline constexpr double kPlotTextGapPx = 2.0;

// The topmost point the traces reach in each pixel column of a view, so that
// a text can be put where no trace passes through it. Any thread; pure.
class TraceSkyline {
public:
    // Columns from x `left` over `width` pixels, with no trace yet.
    TraceSkyline(int left, int width);
    // Adds a trace drawn through `points` (view pixels).
    void add(const QPolygonF& points);
    // True when no trace comes within gapPx of `box` (view pixels): the
    // traces pass below it in every column it spans and gapPx either side.
    bool clearOf(const QRectF& box, double gapPx) const;

private:
    int m_left = 0;
    std::vector<double> m_top;  // +infinity where no trace passes
};

// Whether `box`, grown by gapPx on every side, meets a box of `taken`.
bool meetsAny(const QRectF& box, const std::vector<QRectF>& taken, double gapPx);

// The first of `places` that lies inside `within` and keeps kPlotTextGapPx
// from every box of `taken`; nothing when none does. Any thread; pure.
std::optional<QRectF> firstFreePlace(const std::vector<QRectF>& places, const QRectF& within,
                                     const std::vector<QRectF>& taken);

// A peak's label as placed, in view pixels: shown or left out, on a plate
// (over a trace) or beside the traces.
struct PeakLabelPlace {
    bool shown = false;
    bool plated = false;
    QRectF box;
};
// Places the labels of peaks whose tips' symbols are `tips` (view pixels,
// strongest first), each `sizes[k]` large, inside `plot`, so that none meets
// another, a box of `taken` (the other texts) or a peak's tip, each within
// kPlotTextGapPx: above its tip (on its right, its left or centred, then a
// row higher, up to three rows), or level with it beside its spike. A place
// the traces keep clear of comes first; failing one, a place over a trace,
// on a plate; failing that the label is left out and the next peak's is
// tried, until `maxShown` are shown. A tip that a box of `taken` covers
// gets no label. The boxes placed are added to `taken`.
std::vector<PeakLabelPlace> placePeakLabels(const std::vector<QRectF>& tips, const std::vector<QSizeF>& sizes,
                                            const QRectF& plot, const TraceSkyline& traces,
                                            std::vector<QRectF>& taken, size_t maxShown);

// Strongest bin within n/50 (at least 5) bins of freqHz; the bin under
// freqHz wins ties, then the lowest index. NaN bins are passed over. False
// (outputs untouched) for an empty trace, a data span not above 0 or a
// window without a level.
bool findNearestPeak(const std::vector<double>& trace, const SpectrumSpan& data, double freqHz,
                     double& peakFreqHz, double& peakDbm);

// Name of the known signal band at freqHz, or an empty string.
QString identifySignal(double freqHz);

// "2.4G", "433.92M", "1.5k", "500 Hz": axis and read-out text of a frequency.
QString formatFrequency(double hz);

// Mouse-wheel zoom of the view around centreHz by factor (0.8 in, 1.25
// out); never narrower than kMinViewSpanHz, never beyond the data span.
SpectrumSpan zoomViewAround(const SpectrumSpan& view, const SpectrumSpan& data, double centreHz, double factor);
// Ctrl-wheel zoom of the amplitude axis around levelDbm; the new width stays
// within kMinDbRange..kMaxDbRange. Returns {min, max}.
std::pair<double, double> zoomLevelsAround(double minDbm, double maxDbm, double levelDbm, double factor);
// Menu zoom about the view's centre: newSpan wide, clipped to the data span.
SpectrumSpan zoomViewAboutCentre(const SpectrumSpan& view, const SpectrumSpan& data, double newSpanHz);
// A left drag from fromHz to toHz selects a range only when it spans more
// than kMinViewSpanHz; the range is returned low end first.
std::optional<SpectrumSpan> dragSelection(double fromHz, double toHz);

}  // namespace QELTQuorvel
