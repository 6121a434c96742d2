// Geophone level, baseline and alerts.
#include "tovrin.paranormal.geophone.model.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

// Turns microphone blocks into a vibration level and judges that level against a slow baseline.
// onBlock runs the low-pass over a block, carries the filter state into the next one and publishes
// the RMS through an atomic; addSample later compares a level with the baseline and records it
// under the history's mutex. Baseline and alert count have no lock, so they must stay on one
// thread.
void GeophoneModel::onBlock(const float* samples, size_t frames) {
    if (frames == 0) return;
    float y = m_filter;
    double sum = 0.0;
    for (size_t k = 0; k < frames; ++k) {
        y += kFilterStep * (samples[k] - y);
        sum += static_cast<double>(y) * static_cast<double>(y);
    }
    m_filter = y;
    m_level.store(std::sqrt(sum / static_cast<double>(frames)), std::memory_order_release);
}

void GeophoneModel::resetForStart() {
    m_filter = 0.0f;
    m_level.store(0.0, std::memory_order_release);
    m_baseline = 0.0;
    m_alertCount = 0;
}

GeophoneModel::Tick GeophoneModel::addSample(double level, int64_t nowUs) {
    Tick tick;
    tick.level = level;
    // Zero means unseeded: the first non-zero level becomes the baseline outright, so it deviates
    // by nothing.
    if (m_baseline == 0.0)
        m_baseline = tick.level;
    else
        m_baseline = kBaselineKeep * m_baseline + kBaselineWeight * tick.level;
    // With baseline 0.01 and level 0.07 the baseline first moves to 0.0106; the deviation of
    // 0.0594 then exceeds the default 0.05.
    tick.alert = std::fabs(tick.level - m_baseline) > m_threshold;
    {
        std::lock_guard lock(m_historyMutex);
        m_history.push_back({0.0, 0.0, 0.0, tick.level, nowUs, tick.alert});
        while (m_history.size() > kHistoryLimit) m_history.pop_front();
    }
    if (tick.alert) ++m_alertCount;
    return tick;
}

std::deque<VibrationSample> GeophoneModel::history() const {
    std::lock_guard lock(m_historyMutex);
    return m_history;
}

GeophonePlot GeophoneModel::plotFor(int width, int height, int headerBottom, int captionAscent) {
    GeophonePlot plot;
    plot.left = kPlotMargin;
    plot.right = std::max(width - kPlotMargin, plot.left);
    plot.top = std::max(kPlotTop, headerBottom + kCaptionGap + captionAscent + kCaptionLift);
    plot.span = std::max(height - plot.top - kPlotBottomReserve, 0);
    plot.mid = plot.span / 2 + plot.top;
    plot.captionBaseline = plot.top - kCaptionLift;
    return plot;
}

double GeophonePlot::levelY(double level) const {
    const double y = mid - level * span * GeophoneModel::kPlotGain;
    // std::clamp would hand a NaN back, so a non-finite result goes to the midline instead.
    return std::isfinite(y) ? std::clamp(y, static_cast<double>(top), static_cast<double>(bottom())) : mid;
}

int GeophoneModel::clampRateHz(int rateHz) { return std::clamp(rateHz, kMinRateHz, kMaxRateHz); }

}  // namespace QELTQuorvel
