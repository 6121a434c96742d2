// What one waterfall frame draws, built without OpenGL: the time-grid
// labels, the cells as textures of like rows (colours cached per row) and as
// quads for rows too wide for a texture. Pure functions, any thread; the
// colour cache belongs to one painter.
#pragma once

#include "tovrin.graphics.waterfall.model.h"

#include <QFontMetrics>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace QELTQuorvel {

// Time-grid labels of a frame: one per grid line, bottom (newest) first.
struct WaterfallTimeTick {
    int y = 0;
    QString label;
};
std::vector<WaterfallTimeTick> waterfallTimeTicks(const std::vector<WaterfallRowPtr>& rows,
                                                  const WaterfallGeometry& geometry);

// Frequency-grid lines of a frame and their labels: on round frequencies,
// the multiples of a 1-2-5 step (100 kHz, 2 MHz, 500 MHz), at least 80 px
// apart and at most nine, the step the smallest of those that keeps every
// label (centred on its line, kept inside the plot) a space of `metrics`
// clear of the next. Each label names its line exactly, with as many
// decimals as the step needs ("433.95M", "1.002G", "500k").
struct WaterfallFrequencyTick {
    double hz = 0.0;
    int x = 0;          // the line's pixel column
    int labelLeft = 0;  // the label's left edge
    QString label;
};
std::vector<WaterfallFrequencyTick> waterfallFrequencyTicks(const WaterfallSpan& view, const WaterfallGeometry& geometry,
                                                            const QFontMetrics& metrics);
// A grid line's label: the frequency in G, M, k or Hz with the decimals a
// grid of `stepHz` needs, trailing zeros dropped.
QString waterfallTickText(double hz, double stepHz);

// Vertex and colour arrays of a frame's cells, laid out for one quads draw:
// 4 vertices (x, y) and 4 colours (r, g, b as 0..255) per quad.
struct WaterfallQuads {
    std::vector<float> vertices;
    std::vector<uint8_t> colors;
    size_t quadCount() const { return vertices.size() / 8; }
    void clear() {
        vertices.clear();
        colors.clear();
    }
};

// Fills `out` with one quad per visible bin of the newest rows that fit the
// plot (one band per pixel row at most). Rows without bins or with an empty
// span, and bins whose level is NaN, paint nothing. Only rows with more than
// `widerThanBins` bins take part (0: every row).
void buildWaterfallQuads(const std::vector<WaterfallRowPtr>& rows, const WaterfallSpan& view,
                         const WaterfallGeometry& geometry, const WaterfallGradient& gradient, double minDbm,
                         double maxDbm, WaterfallQuads& out, size_t widerThanBins = 0);

// RGBA texels of each row's cells under one look (gradient and range),
// computed once per row: a frame recolours only the rows that are new.
// Texels are bytes r, g, b, a in memory order; a NaN level has alpha 0.
// Not thread-safe: one painter owns it.
class WaterfallColorCache {
public:
    // Forgets every row when the look differs from the last one.
    void setLook(const WaterfallGradient& gradient, double minDbm, double maxDbm);
    const std::vector<uint32_t>& texelsOf(const WaterfallRowPtr& row);
    // Drops the rows not in `rows` (so a freed row is never looked up).
    void retainOnly(const std::vector<WaterfallRowPtr>& rows);
    size_t size() const { return m_rows.size(); }

private:
    struct Entry {
        WaterfallRowPtr row;  // keeps the key's address from being reused
        std::vector<uint32_t> texels;
    };
    WaterfallGradient m_gradient;
    double m_minDbm = 0.0;
    double m_maxDbm = 0.0;
    bool m_haveLook = false;
    std::unordered_map<const WaterfallRow*, Entry> m_rows;
};

// Consecutive rows sharing span and bin count, drawn as one textured
// rectangle: texel (j, r) is bin j of the r-th row from the top (oldest).
struct WaterfallBandImage {
    int widthTexels = 0;
    int heightTexels = 0;
    std::vector<uint32_t> texels;
    float left = 0, top = 0, right = 0, bottom = 0;  // clipped to the plot
    float uLeft = 0, uRight = 1;                      // texture x at the left and right edge
};

// The band images of a frame, for rows of at most `maxTexels` bins (wider
// rows are left to buildWaterfallQuads). Same rows, places and colours as
// the quads.
void buildWaterfallBandImages(const std::vector<WaterfallRowPtr>& rows, const WaterfallSpan& view,
                              const WaterfallGeometry& geometry, WaterfallColorCache& colors, size_t maxTexels,
                              std::vector<WaterfallBandImage>& out);

}  // namespace QELTQuorvel
