// Main window: the spectrum displays follow one analyser at a time. With
// the tinySA and the RF Explorer both connected, each display used to take
// both analysers' sweeps, so its axis jumped between two ranges and the
// waterfall and the surface interleaved rows of both. The first analyser
// connected now holds the displays; when it is lost the next one takes
// over, on displays cleared of the lost one's picture. Each display tab
// says which analyser it shows.
#include "tovrin.main.window.h"

#include "tovrin.device.types.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.graphics.waterfall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// The span the displays show before any analyser: what a cleared display
// goes back to, so that none keeps the last analyser's frequency axis.
constexpr double kNoAnalyserStartHz = 0.0;
constexpr double kNoAnalyserStopHz = WaterfallModel::kDefaultStopHz;

constexpr char kCaptionStyle[] = "color: #80c0d0; font-weight: bold;";
constexpr char kCaptionTip[] =
    "The spectrum displays show one analyser at a time: the first one connected. When it is lost, "
    "the next connected analyser takes over. The other analyser's sweeps still reach its own page "
    "and the console.";

}  // namespace

void TovrinMainWindow::showSweepOnDisplays(const QString& analyser, const SweepData& sweep) {
    const QString before = m_sweepSource.holder();
    const bool shown = m_sweepSource.accepts(analyser);
    if (m_sweepSource.holder() != before) showSweepSource();
    if (shown) feedSweepToDisplays(sweepDisplayInputs(), sweep);
}

void TovrinMainWindow::onAnalyserConnected(const QString& analyser) {
    m_sweepSource.connected(analyser);
    showSweepSource();
}

void TovrinMainWindow::onAnalyserLost(const QString& analyser) {
    if (!m_sweepSource.lost(analyser)) return;
    clearSweepDisplays();
    showSweepSource();
    const QString next = m_sweepSource.holder();
    appendLog(next.isEmpty() ? QStringLiteral("[DISPLAY] %1 lost - the spectrum displays wait for an analyser").arg(analyser)
                             : QStringLiteral("[DISPLAY] %1 lost - the spectrum displays now show %2").arg(analyser, next));
}

void TovrinMainWindow::followReadableAnalyser(const QString& analyser, bool readable) {
    const QString before = m_sweepSource.holder();
    if (!m_sweepSource.setReadable(analyser, readable)) return;
    clearSweepDisplays();
    showSweepSource();
    appendLog(QStringLiteral("[DISPLAY] %1 sends unreadable sweeps - the spectrum displays now show %2")
                  .arg(before, m_sweepSource.holder()));
}

void TovrinMainWindow::clearSweepDisplays() {
    // The last analyser's rows and traces would stand under the next one's
    // axis: the displays start afresh, unzoomed, on the span they show
    // before any analyser, which the next analyser's first sweep replaces.
    for (WaterfallWidget* waterfall : {m_waterfallWidget, m_rfSpectrumWaterfall}) {
        if (!waterfall) continue;
        waterfall->clearHistory();
        waterfall->resetZoom();
        waterfall->setFrequencyRange(kNoAnalyserStartHz, kNoAnalyserStopHz);
    }
    for (Spectrum2DWidget* plot : {m_spectrum2DWidget, m_rfSpectrum2DWidget}) {
        if (!plot) continue;
        plot->clearTraces();
        plot->setFrequencyRange(kNoAnalyserStartHz, kNoAnalyserStopHz);
    }
    if (m_spectrum3DWidget) {
        m_spectrum3DWidget->clearRows();
        m_spectrum3DWidget->setFrequencyRange(kNoAnalyserStartHz, kNoAnalyserStopHz);
    }
    if (m_liveTraceWidget) m_liveTraceWidget->clearTrace();
}

QLabel* TovrinMainWindow::makeSweepSourceCaption() {
    auto* caption = new QLabel(m_sweepSource.caption());
    caption->setObjectName(QStringLiteral("sweepSourceCaption"));
    caption->setStyleSheet(QLatin1String(kCaptionStyle));
    caption->setToolTip(QLatin1String(kCaptionTip));
    m_sweepSourceCaptions.append(caption);
    return caption;
}

QWidget* TovrinMainWindow::withSweepSourceCaption(QWidget* display) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 3, 6, 3);
    barLayout->addWidget(makeSweepSourceCaption());
    barLayout->addStretch();
    layout->addWidget(bar, 0);
    layout->addWidget(display, 1);
    return page;
}

void TovrinMainWindow::showSweepSource() {
    // An analyser that went quiet or sends unreadable sweeps keeps its last
    // picture on the displays; the caption says it is no longer current.
    const QString text =
        m_sweepSource.caption() + m_instrumentHealth.displayNote(m_sweepSource.holder(), m_sweepSource.holderShown());
    for (QLabel* caption : m_sweepSourceCaptions) caption->setText(text);
}

QStringList TovrinMainWindow::sweepSourceCaptions() const {
    QStringList texts;
    for (const QLabel* caption : m_sweepSourceCaptions) texts << caption->text();
    return texts;
}

}  // namespace QELTQuorvel
