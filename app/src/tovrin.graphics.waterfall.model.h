// The waterfall's logic without OpenGL: colour map, frequency and age texts,
// band descriptions, plot geometry and the thread-safe row history with its
// frequency spans and zoom.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace QELTQuorvel {

// One stop of a colour gradient; channels 0..1.
struct WaterfallColorStop {
    double position = 0.0;  // 0..1 along the colour range
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
};
// Stops in ascending position, the first at 0 and the last at 1.
using WaterfallGradient = std::vector<WaterfallColorStop>;

struct WaterfallColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
};

// A stop from 0..255 channels, kept as channel / 255 in single precision.
WaterfallColorStop waterfallStop(double position, int red, int green, int blue);
// The view's own look: deep blue, cyan, teal, yellow, white.
WaterfallGradient airSpyGradient();

// All free functions below are pure and callable from any thread.

// Position of a level in the colour range, clamped to 0..1. A NaN level gives
// NaN (the caller draws nothing). A range whose maximum is not above its
// minimum gives 1 from the minimum upwards and 0 below it.
double levelFraction(double levelDbm, double minDbm, double maxDbm);
// Colour at position `t` (clamped to 0..1; NaN counts as 0), interpolated
// between the two stops around it. Fewer than two stops give grey 0.5.
WaterfallColor gradientColorAt(const WaterfallGradient& stops, double t);
// The same colour in 0..255 channels, each truncated (the colour bar's form).
QColor gradientBarColorAt(const WaterfallGradient& stops, double t);

// Axis text: "2.4G", "433.92M", "1.5k", "500 Hz".
QString formatWaterfallFrequency(double hz);
// The multi-line radio band description of the analysis box.
QString describeWaterfallBand(double hz);
// Time-grid text of a row captured `age` before the newest one: "now" for
// the newest row, tenths under ten seconds ("-0.5s", "-2.5s"), then "-25s",
// "-1:15".
QString waterfallAgeLabel(std::chrono::milliseconds age, bool newest);

struct WaterfallSpan {
    double startHz = 0.0;
    double stopHz = 0.0;
    double width() const { return stopHz - startHz; }
    bool operator==(const WaterfallSpan&) const = default;
};

// Plot area and the pixel <-> frequency mapping of a widget of W x H pixels:
// the plot runs from x 72 to W - 72 and from y 8 to H - 32. A mirrored
// geometry puts the low frequencies on the right; every mapping (cells,
// grid, cursor, markers, pointer) goes through it, so they stay aligned.
class WaterfallGeometry {
public:
    static constexpr int kSideMarginPx = 72;
    static constexpr int kTopMarginPx = 8;
    static constexpr int kBottomMarginPx = 32;

    WaterfallGeometry(int widthPx, int heightPx, bool mirrored = false)
        : m_widthPx(widthPx), m_heightPx(heightPx), m_mirrored(mirrored) {}

    int width() const { return m_widthPx; }
    int height() const { return m_heightPx; }
    bool mirrored() const { return m_mirrored; }
    bool drawable() const { return m_widthPx > 2 * kSideMarginPx && m_heightPx > kTopMarginPx + kBottomMarginPx; }
    int plotLeft() const { return kSideMarginPx; }
    int plotRight() const { return m_widthPx - kSideMarginPx; }
    int plotTop() const { return kTopMarginPx; }
    int plotBottom() const { return m_heightPx - kBottomMarginPx; }
    int plotWidth() const { return m_widthPx - 2 * kSideMarginPx; }
    int plotHeight() const { return m_heightPx - kTopMarginPx - kBottomMarginPx; }
    QRect plotRect() const { return QRect(QPoint(plotLeft(), plotTop()), QPoint(plotRight() - 1, plotBottom() - 1)); }
    bool insidePlotX(int x) const { return x >= plotLeft() && x <= plotRight(); }

    // Fractional pixel x of a frequency (not clamped).
    double xOf(double hz, const WaterfallSpan& view) const;
    // Whole pixel x (truncated); the plot's low edge when the view is empty.
    int pixelOf(double hz, const WaterfallSpan& view) const;
    // Frequency under pointer x, clamped to the view.
    double frequencyAt(double x, const WaterfallSpan& view) const;

private:
    int m_widthPx;
    int m_heightPx;
    bool m_mirrored;
};

// One spectrum line, immutable once stored.
struct WaterfallRow {
    std::vector<double> bins;  // dBm, ascending frequency
    double startHz = 0.0;
    double stopHz = 0.0;
    std::chrono::system_clock::time_point capturedAt;
};
using WaterfallRowPtr = std::shared_ptr<const WaterfallRow>;

// What a frame paints from: taken in one locked step.
struct WaterfallSnapshot {
    std::vector<WaterfallRowPtr> rows;  // newest first
    int historyDepth = 0;
    int64_t linesReceived = 0;
    WaterfallSpan view;
    WaterfallSpan data;
    double zoomFactor = 1.0;
};

// Result of a zoom or pan: `changed` is false when the request was refused.
struct WaterfallZoomChange {
    bool changed = false;
    WaterfallSpan view;
    double zoomFactor = 1.0;
};

// The history and the frequency spans of one view. Every call is
// thread-safe and holds the lock only briefly (no drawing, no callbacks).
class WaterfallModel {
public:
    static constexpr int kDefaultHistoryDepth = 200;
    static constexpr double kDefaultStopHz = 6'000'000'000.0;
    static constexpr double kMinimumSpanHz = 100.0;   // finer zoom shows nothing useful
    static constexpr double kZoomedAbove = 1.01;      // factors up to this count as "full view"

    // Any thread. An empty line is refused (returns false, nothing changes).
    // Drops the oldest rows beyond the depth; follows the line's span unless
    // zoomed.
    bool addLine(const std::vector<double>& bins, double startHz, double stopHz,
                 std::chrono::system_clock::time_point capturedAt);
    // Values below 1 count as 1; drops the oldest rows at once.
    void setHistoryDepth(int rows);
    // Drops every row (a new source starts the picture afresh); the spans,
    // zoom and the count of lines received stay.
    void clearRows();
    void setFrequencyRange(double startHz, double stopHz);

    WaterfallSnapshot snapshot() const;
    int historyDepth() const;
    size_t rowCount() const;
    int64_t linesReceived() const;
    WaterfallSpan view() const;
    WaterfallSpan data() const;
    double zoomFactor() const;
    bool zoomed() const { return zoomFactor() > kZoomedAbove; }
    // Level of the newest row's bin at `hz`, or `fallbackDbm` without one.
    double levelAt(double hz, double fallbackDbm) const;

    WaterfallZoomChange zoomIn();
    WaterfallZoomChange zoomOut();
    WaterfallZoomChange resetZoom();
    WaterfallZoomChange zoomToRange(double startHz, double stopHz);
    // One wheel step about `pointerHz`: halves the span when `closer`,
    // doubles it otherwise.
    WaterfallZoomChange wheelZoom(double pointerHz, bool closer);
    // Moves the view (same width) to start at `startHz`, kept inside the data.
    WaterfallZoomChange panTo(double startHz);

private:
    WaterfallZoomChange currentLocked() const { return {true, m_view, m_zoomFactor}; }
    void showAllLocked();

    mutable std::mutex m_mutex;
    std::deque<WaterfallRowPtr> m_rows;  // newest at the front
    int m_historyDepth = kDefaultHistoryDepth;
    int64_t m_linesReceived = 0;
    WaterfallSpan m_view{0.0, kDefaultStopHz};
    WaterfallSpan m_data{0.0, kDefaultStopHz};
    double m_zoomFactor = 1.0;
};

}  // namespace QELTQuorvel
