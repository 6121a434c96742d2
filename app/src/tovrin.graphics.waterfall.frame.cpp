// What one waterfall frame draws: time-grid labels, cell textures and quads.
#include "tovrin.graphics.waterfall.frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace QELTQuorvel {

namespace {

// A frequency or index computed in double precision, truncated towards zero
// into a range a long long can hold.
long long truncToIndex(double value) {
    // std::clamp passes NaN through, and converting NaN to long long is undefined, so NaN becomes
    // 0 first; the limit stays below 2^63, about 9.2e18, so the cast always fits.
    constexpr double kLimit = 4.0e18;
    if (std::isnan(value)) return 0;
    return static_cast<long long>(std::trunc(std::clamp(value, -kLimit, kLimit)));
}

// Rounds a 0..1 channel to 0..255 as the framebuffer would.
uint8_t toByte(float channel) {
    // The added 0.5 turns the truncating cast into rounding: 0.5 gives 127.5 + 0.5 = 128, and 1.0
    // gives 255.5, which still truncates to 255.
    const float scaled = std::clamp(channel, 0.0f, 1.0f) * 255.0f + 0.5f;
    return static_cast<uint8_t>(scaled);
}

}  // namespace

// ---------------------------------------------------------------- time grid

std::vector<WaterfallTimeTick> waterfallTimeTicks(const std::vector<WaterfallRowPtr>& rows,
                                                  const WaterfallGeometry& geometry) {
    std::vector<WaterfallTimeTick> ticks;
    if (rows.size() < 2 || !geometry.drawable()) return ticks;
    const long long plotHeight = geometry.plotHeight();
    const long long drawn = std::min<long long>(plotHeight, static_cast<long long>(rows.size()));
    // One interval per 40 px of height, six at most: a 200 px plot gets five intervals and so six
    // labels, while one under 40 px gets zero and shows only the newest label.
    const long long lines = std::min<long long>(plotHeight / 40, 6);
    const auto newestAt = rows.front()->capturedAt;
    auto ageOf = [&](long long index) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(newestAt - rows[index]->capturedAt);
    };
    for (long long k = 0; k <= lines; ++k) {
        // Spreads the lines over the drawn rows by integer division: 100 rows and 6 lines give
        // indices 0, 16, 33, 50, 66, 83 and 100. The last equals `drawn`, where there is no row to
        // read.
        const long long index = lines == 0 ? 0 : k * drawn / lines;
        std::chrono::milliseconds age{0};
        if (index < drawn) {
            age = ageOf(index);
        } else {
            // The top line is the far edge of the oldest row drawn: continue
            // the rows' average spacing one step past it.
            const auto oldest = ageOf(drawn - 1);
            // Here index equals drawn, so five rows whose oldest is 2000 ms old give 2000 * 5 / 4
            // = 2500 ms. The divisor cannot be zero: this branch needs at least one interval,
            // hence 40 px and two rows.
            age = std::chrono::milliseconds(oldest.count() * index / (drawn - 1));
        }
        const int y = geometry.plotBottom() - static_cast<int>(lines == 0 ? 0 : k * plotHeight / lines);
        ticks.push_back({y, waterfallAgeLabel(age, index == 0)});
    }
    return ticks;
}

// ---------------------------------------------------------------- frequency grid

namespace {

// Grid lines keep this far apart, and a frame draws at most this many
// steps across its plot.
constexpr int kFrequencyTickSpacingPx = 80;
constexpr int kMaxFrequencySteps = 8;

// The smallest step of the 1-2-5 series (..., 0.5, 1, 2, 5, 10, ...) at or
// above `hz`.
double roundStepAtLeast(double hz) {
    // Needs hz > 0, which the callers ensure. For 300000 the decade is 100000; 1 and 2 times that
    // fall short, so the result is 500000.
    const double decade = std::pow(10.0, std::floor(std::log10(hz)));
    // The tolerance accepts a step that rounding left a hair below hz; without it a request for
    // exactly 2 MHz could jump to 5 MHz.
    for (const double m : {1.0, 2.0, 5.0})
        if (m * decade >= hz * (1.0 - 1e-9)) return m * decade;
    // Reached when hz lies above five decades' worth, as with 700000, which yields 1000000.
    return 10.0 * decade;
}

}  // namespace

// The unit follows the magnitude of hz, so negative frequencies are scaled too, while the decimals
// follow the step, so that neighbouring lines never share a rounded label.
QString waterfallTickText(double hz, double stepHz) {
    double scale = 1.0;
    QChar unit;
    if (std::abs(hz) >= 1e9) scale = 1e9, unit = QLatin1Char('G');
    else if (std::abs(hz) >= 1e6) scale = 1e6, unit = QLatin1Char('M');
    else if (std::abs(hz) >= 1e3) scale = 1e3, unit = QLatin1Char('k');
    else return QString::number(hz, 'f', 0) + QStringLiteral(" Hz");
    // A step of 0.05 in the unit needs two decimals, one of 2 none.
    const int decimals = std::clamp(int(std::ceil(-std::log10(stepHz / scale) - 1e-9)), 0, 9);
    // For 433950000 Hz and a 50 kHz step, the step is 0.05 in M and -log10 of it is 1.3, rounded
    // up to 2 decimals: "433.95".
    QString text = QString::number(hz / scale, 'f', decimals);
    // Zeros are chopped only while a decimal point remains, so "1.50" becomes "1.5" and "2.0"
    // becomes "2", but "500" keeps its zeros.
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text + unit;
}

// Tries steps from fine to coarse and returns the first set of ticks whose labels do not crowd
// each other. The metrics must be those of the font the labels are drawn with, or the spacing test
// means nothing.
std::vector<WaterfallFrequencyTick> waterfallFrequencyTicks(const WaterfallSpan& view, const WaterfallGeometry& geometry,
                                                            const QFontMetrics& metrics) {
    std::vector<WaterfallFrequencyTick> ticks;
    const double span = view.width();
    // The negated comparison also rejects a NaN width. Finite bounds matter because both loops
    // below rely on them to end.
    if (!geometry.drawable() || !(span > 0.0) || !std::isfinite(span) || !std::isfinite(view.startHz)) return ticks;
    const int steps = std::clamp(geometry.plotWidth() / kFrequencyTickSpacingPx, 1, kMaxFrequencySteps);
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    // Multiplying by 1.5 overshoots the current step but not the next, so the series advances one
    // entry at a time: 1 to 2, 2 to 5, 5 to 10. Coarser steps leave fewer lines, and one or none
    // ends the loop.
    for (double step = roundStepAtLeast(span / steps);; step = roundStepAtLeast(step * 1.5)) {
        ticks.clear();
        // Indexed multiples, so that rounding never drifts; a line on the
        // view's edge counts despite the last bit.
        const double slack = step * 1e-9;
        // Starts at the first multiple inside the view: from 88.3 MHz with a 2 MHz step, k is 45
        // and the first line is at 90 MHz.
        for (double k = std::ceil((view.startHz - slack) / step); k * step <= view.stopHz + slack; k += 1.0) {
            const double hz = k * step + 0.0;  // never "-0"
            const QString label = waterfallTickText(hz, step);
            const int x = geometry.pixelOf(hz, view);
            const int wide = metrics.horizontalAdvance(label);
            // Centres the label, pulls it back from the right edge, then from the left one. The
            // left edge wins when the label is wider than the plot.
            const int left = std::max(geometry.plotLeft(), std::min(x - wide / 2, geometry.plotRight() - wide));
            ticks.push_back({hz, x, left, label});
        }
        // On a mirrored axis rising frequencies run right to left, so the labels are ordered by
        // position before neighbours are compared. The pointers hold because `ticks` does not
        // change until the next round clears it.
        std::vector<const WaterfallFrequencyTick*> byLeft;
        for (const WaterfallFrequencyTick& t : ticks) byLeft.push_back(&t);
        std::sort(byLeft.begin(), byLeft.end(), [](auto* a, auto* b) { return a->labelLeft < b->labelLeft; });
        bool apart = true;
        for (size_t i = 1; i < byLeft.size() && apart; ++i)
            apart = byLeft[i]->labelLeft >= byLeft[i - 1]->labelLeft + metrics.horizontalAdvance(byLeft[i - 1]->label) + space;
        if (apart || ticks.size() <= 1) return ticks;
    }
}

// ---------------------------------------------------------------- quads

void buildWaterfallQuads(const std::vector<WaterfallRowPtr>& rows, const WaterfallSpan& view,
                         const WaterfallGeometry& geometry, const WaterfallGradient& gradient, double minDbm,
                         double maxDbm, WaterfallQuads& out, size_t widerThanBins) {
    // Clearing first means every early return leaves an empty result rather than the previous
    // frame's cells.
    out.clear();
    if (rows.empty() || !geometry.drawable() || !(view.width() > 0.0)) return;
    // Rows are newest first, so limiting the count drops the oldest. With fewer rows than pixels
    // each gets a taller band: 150 rows on 600 px are 4 px high.
    const size_t drawn = std::min(static_cast<size_t>(geometry.plotHeight()), rows.size());
    const double rowHeight = static_cast<double>(geometry.plotHeight()) / static_cast<double>(drawn);
    const double plotLeft = geometry.plotLeft();
    const double plotRight = geometry.plotRight();
    const double bottomY = geometry.plotBottom();

    // Room for every visible bin up front; the arrays are trimmed at the end.
    size_t capacity = 0;
    // This is an upper bound, since the loop below writes at most one quad per bin of these same
    // rows. The raw write pointers depend on it; a row admitted below but not counted here would
    // overrun the arrays.
    for (size_t i = 0; i < drawn; ++i)
        if (rows[i]->bins.size() > widerThanBins) capacity += rows[i]->bins.size();
    // Each quad takes four corners of x and y, 8 floats, and four corners of r, g and b, 12 bytes.
    out.vertices.resize(capacity * 8);
    out.colors.resize(capacity * 12);
    float* vertex = out.vertices.data();
    uint8_t* color = out.colors.data();

    for (size_t i = 0; i < drawn; ++i) {
        const WaterfallRow& row = *rows[i];
        const double span = row.stopHz - row.startHz;
        if (row.bins.size() <= widerThanBins || row.bins.empty() || !(span > 0.0)) continue;
        const long long count = static_cast<long long>(row.bins.size());
        const double binWidth = span / static_cast<double>(count);
        // Only bins touching the view are visited. For a row of 100 bins over 100 to 200 MHz and a
        // view of 120.5 to 130.2 MHz, first is 20 and last is 30.
        const long long first = std::max(0LL, truncToIndex((view.startHz - row.startHz) / binWidth));
        const long long last = std::min(count - 1, truncToIndex((view.stopHz - row.startHz) / binWidth));
        if (first > last) continue;
        // Row i's top and row i+1's bottom come from the same expression, so neighbouring bands
        // meet without a gap or overlap.
        const float top = static_cast<float>(bottomY - rowHeight * static_cast<double>(i + 1));
        const float bottom = static_cast<float>(bottomY - rowHeight * static_cast<double>(i));

        for (long long j = first; j <= last; ++j) {
            const double level = row.bins[static_cast<size_t>(j)];
            if (std::isnan(level)) continue;
            const double f0 = row.startHz + static_cast<double>(j) * binWidth;
            double x0 = geometry.xOf(f0, view);
            double x1 = geometry.xOf(f0 + binWidth, view);
            if (x0 > x1) std::swap(x0, x1);  // mirrored axis
            const double left = std::max(x0, plotLeft);
            const double right = std::min(x1, plotRight);
            // Drops cells that clipping left without width, including bin 0 when the view ends
            // less than one bin before the row and truncation towards zero still selected it.
            if (right <= left) continue;
            const WaterfallColor c = gradientColorAt(gradient, levelFraction(level, minDbm, maxDbm));
            const float l = static_cast<float>(left);
            const float r = static_cast<float>(right);
            // Corners go round the outline: top left, top right, bottom right, bottom left.
            // Another order would fold the quad.
            vertex[0] = l, vertex[1] = top, vertex[2] = r, vertex[3] = top;
            vertex[4] = r, vertex[5] = bottom, vertex[6] = l, vertex[7] = bottom;
            vertex += 8;
            const uint8_t rgb[3] = {toByte(c.red), toByte(c.green), toByte(c.blue)};
            // All four corners get the same colour, so the cell stays flat even when colours are
            // interpolated.
            for (int corner = 0; corner < 4; ++corner, color += 3) std::copy(rgb, rgb + 3, color);
        }
    }
    out.vertices.resize(static_cast<size_t>(vertex - out.vertices.data()));
    out.colors.resize(static_cast<size_t>(color - out.colors.data()));
}

// ---------------------------------------------------------------- band images

void WaterfallColorCache::setLook(const WaterfallGradient& gradient, double minDbm, double maxDbm) {
    auto sameStops = [&] {
        if (gradient.size() != m_gradient.size()) return false;
        for (size_t i = 0; i < gradient.size(); ++i) {
            const auto& a = gradient[i];
            const auto& b = m_gradient[i];
            if (a.position != b.position || a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
        }
        return true;
    };
    // Calling this every frame with an unchanged look is cheap and keeps the cache. The flag makes
    // the first call count even if its values equal the members' defaults.
    if (m_haveLook && minDbm == m_minDbm && maxDbm == m_maxDbm && sameStops()) return;
    m_gradient = gradient;
    m_minDbm = minDbm;
    m_maxDbm = maxDbm;
    m_haveLook = true;
    m_rows.clear();
}

// The reference stays valid while other rows are added, as unordered_map never moves its elements,
// but not after setLook changes the look or retainOnly drops the row. Call setLook first, since
// the colours are fixed on first use.
const std::vector<uint32_t>& WaterfallColorCache::texelsOf(const WaterfallRowPtr& row) {
    auto [it, added] = m_rows.try_emplace(row.get());
    if (!added) return it->second.texels;
    it->second.row = row;
    std::vector<uint32_t>& texels = it->second.texels;
    texels.resize(row->bins.size());
    for (size_t j = 0; j < texels.size(); ++j) {
        const double level = row->bins[j];
        if (std::isnan(level)) {
            texels[j] = 0;  // fully transparent: no cell
            continue;
        }
        const WaterfallColor c = gradientColorAt(m_gradient, levelFraction(level, m_minDbm, m_maxDbm));
        const uint8_t bytes[4] = {toByte(c.red), toByte(c.green), toByte(c.blue), 255};
        // Copying bytes instead of shifting them into an integer keeps r, g, b, a in memory order
        // on any byte order.
        std::memcpy(&texels[j], bytes, sizeof bytes);
    }
    return texels;
}

// Entries own their rows, so rows gone from the history stay in memory until this runs.
void WaterfallColorCache::retainOnly(const std::vector<WaterfallRowPtr>& rows) {
    if (m_rows.empty()) return;
    std::unordered_set<const WaterfallRow*> keep;
    keep.reserve(rows.size());
    for (const auto& row : rows) keep.insert(row.get());
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (keep.count(it->first))
            ++it;
        else
            it = m_rows.erase(it);
    }
}

// Cuts the drawn rows into runs of equal shape and makes one image per run. setLook must already
// have been called on `colors`.
void buildWaterfallBandImages(const std::vector<WaterfallRowPtr>& rows, const WaterfallSpan& view,
                              const WaterfallGeometry& geometry, WaterfallColorCache& colors, size_t maxTexels,
                              std::vector<WaterfallBandImage>& out) {
    out.clear();
    if (rows.empty() || !geometry.drawable() || !(view.width() > 0.0)) return;
    const size_t drawn = std::min(static_cast<size_t>(geometry.plotHeight()), rows.size());
    const double rowHeight = static_cast<double>(geometry.plotHeight()) / static_cast<double>(drawn);
    const double bottomY = geometry.plotBottom();
    auto drawable = [&](const WaterfallRow& row) {
        return !row.bins.empty() && row.bins.size() <= maxTexels && row.stopHz - row.startHz > 0.0;
    };
    // Equality is exact because the whole run shares one set of texture coordinates; a shifted row
    // would paint its bins at the wrong frequencies.
    auto sameShape = [](const WaterfallRow& a, const WaterfallRow& b) {
        return a.bins.size() == b.bins.size() && a.startHz == b.startHz && a.stopHz == b.stopHz;
    };

    size_t newest = 0;
    while (newest < drawn) {
        const WaterfallRow& first = *rows[newest];
        if (!drawable(first)) {
            ++newest;
            continue;
        }
        // maxTexels limits the height as well as the width: with a limit of 4, ten like rows
        // become images of 4, 4 and 2 rows.
        size_t oldest = newest;
        while (oldest + 1 < drawn && oldest + 1 - newest < maxTexels && sameShape(*rows[oldest + 1], first)) ++oldest;

        const double xStart = geometry.xOf(first.startHz, view);
        const double xStop = geometry.xOf(first.stopHz, view);
        const double left = std::max(std::min(xStart, xStop), static_cast<double>(geometry.plotLeft()));
        const double right = std::min(std::max(xStart, xStop), static_cast<double>(geometry.plotRight()));
        // A run outside the plot yields no image, and its rows are not coloured either.
        if (right > left) {
            WaterfallBandImage image;
            image.widthTexels = static_cast<int>(first.bins.size());
            image.heightTexels = static_cast<int>(oldest - newest + 1);
            image.texels.resize(static_cast<size_t>(image.widthTexels) * image.heightTexels);
            uint32_t* line = image.texels.data();
            // Copies from oldest down to newest, as the first texture line is the top one. Testing
            // before the decrement lets the unsigned index stop correctly when newest is 0.
            for (size_t i = oldest + 1; i-- > newest; line += image.widthTexels) {
                const std::vector<uint32_t>& texels = colors.texelsOf(rows[i]);
                std::copy(texels.begin(), texels.end(), line);
            }
            image.left = static_cast<float>(left);
            image.right = static_cast<float>(right);
            image.top = static_cast<float>(bottomY - rowHeight * static_cast<double>(oldest + 1));
            image.bottom = static_cast<float>(bottomY - rowHeight * static_cast<double>(newest));
            // A row over 100 to 200 MHz seen through 125 to 175 MHz gets 0.25 and 0.75. On a
            // mirrored axis xStart exceeds xStop, so uLeft becomes the larger and the texture is
            // flipped. The divisor is not zero, because right > left requires distinct ends.
            image.uLeft = static_cast<float>((left - xStart) / (xStop - xStart));
            image.uRight = static_cast<float>((right - xStart) / (xStop - xStart));
            out.push_back(std::move(image));
        }
        newest = oldest + 1;
    }
}

}  // namespace QELTQuorvel
