// Main window: the central display tabs ("RF Spectrum" with its zoom bar,
// "Waterfall" with its settings, "2D Spectrum", "3D Surface", "Live Trace",
// each captioned with the analyser it shows, and "Audio Monitor") and the
// inputs the sweep hand-off feeds from them.
#include "tovrin.main.window.h"

#include "tovrin.device.types.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.graphics.waterfall.h"
#include "tovrin.graphics.waterfall.settings.h"
#include "tovrin.main.display.tabs.h"
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.popout.window.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// Whole tuning range the displays start with: every analyser fits in it.
constexpr double kDisplayStartHz = 0.0;
// 6 GHz. With the start at 0 Hz this is the span given to both waterfalls, both 2-D plots and the
// 3-D surface when they are built.
constexpr double kDisplayStopHz = 6e9;
// Level range in dBm, 100 dB from bottom to top. It is set on the RF Spectrum pair, so plot and
// waterfall start on one scale, and on the 2D Spectrum plot.
constexpr double kDisplayMinDbm = -120.0;
constexpr double kDisplayMaxDbm = -20.0;
// Used both as the pixmap size and as the button's icon size, so the icon is not rescaled after it
// has been drawn.
constexpr int kIconPx = 18;

// Drawn on a 24 by 24 view box and scaled to the pixmap. The text must stay plain ASCII, as
// zoomButton reads it as Latin-1 and makeSvgIcon passes it on as UTF-8.
constexpr char kZoomInSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><g fill='none' stroke='#00bcd4' stroke-width='2' "
    "stroke-linecap='round'><circle cx='10' cy='10' r='6'/><line x1='14.5' y1='14.5' x2='21' y2='21'/>"
    "<line x1='10' y1='7' x2='10' y2='13'/><line x1='7' y1='10' x2='13' y2='10'/></g></svg>";
// The same lens as the zoom-in icon without the upright stroke; a change to the shape or colour of
// one belongs in the other too.
constexpr char kZoomOutSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><g fill='none' stroke='#00bcd4' stroke-width='2' "
    "stroke-linecap='round'><circle cx='10' cy='10' r='6'/><line x1='14.5' y1='14.5' x2='21' y2='21'/>"
    "<line x1='7' y1='10' x2='13' y2='10'/></g></svg>";
// Four corner brackets, one path each, standing for the full span.
constexpr char kResetSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><g fill='none' stroke='#00bcd4' stroke-width='2' "
    "stroke-linecap='round' stroke-linejoin='round'><path d='M4 9 V4 H9'/><path d='M20 9 V4 H15'/>"
    "<path d='M4 15 V20 H9'/><path d='M20 15 V20 H15'/></g></svg>";

// The central tab widget (tabs can be torn off into windows of their own).
QTabWidget* makeCentralTabWidget(QWidget* parent) { return new DetachableTabWidget(parent); }

QIcon makeSvgIcon(const QString& svg, int sizePx) {
    QSvgRenderer renderer(svg.toUtf8());
    QPixmap pixmap(sizePx, sizePx);
    // A new pixmap has undefined content, so it must be cleared before drawing or the area around
    // the strokes would show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Painting has to end before the pixmap is handed to the icon, since a pixmap should not be
    // copied while a painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

// The button is created without a parent; it gets one, and with it an owner, when its layout takes
// it in.
QPushButton* zoomButton(const char* svg, const QString& tooltip) {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setFixedSize(30, 26);
    button->setIconSize(QSize(kIconPx, kIconPx));
    button->setIcon(makeSvgIcon(QString::fromLatin1(svg), kIconPx));
    button->setToolTip(tooltip);
    return button;
}

}  // namespace

// Tabs appear in the order of the addTab calls, which must match the order of the titles in
// DisplayTabTitle. The widget members set here are what sweepDisplayInputs() later reads, so this
// has to run before that call for any display to be fed.
void TovrinMainWindow::createCentralWidget() {
    m_tabWidget = makeCentralTabWidget(this);

    // "RF Spectrum": the 2-D plot over a waterfall, zoomed together.
    m_rfSpectrum2DWidget = new Spectrum2DWidget;
    m_rfSpectrum2DWidget->setFrequencyRange(kDisplayStartHz, kDisplayStopHz);
    m_rfSpectrum2DWidget->setDbRange(kDisplayMinDbm, kDisplayMaxDbm);
    m_rfSpectrum2DWidget->setMaxHoldEnabled(true);
    m_rfSpectrumWaterfall = new WaterfallWidget;
    m_rfSpectrumWaterfall->setFrequencyRange(kDisplayStartHz, kDisplayStopHz);
    m_rfSpectrumWaterfall->setDbRange(kDisplayMinDbm, kDisplayMaxDbm);
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(m_rfSpectrum2DWidget);
    splitter->addWidget(m_rfSpectrumWaterfall);
    // The factors 2 and 3 repeat the ratio of the starting heights, 240 to 360, so extra height is
    // shared in the same proportion when the window grows.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({240, 360});

    auto* zoomBar = new QWidget;
    auto* zoomLayout = new QHBoxLayout(zoomBar);
    zoomLayout->setContentsMargins(6, 3, 6, 3);
    zoomLayout->setSpacing(4);
    zoomLayout->addWidget(new QLabel(QStringLiteral("Zoom")));
    QPushButton* zoomOut = zoomButton(kZoomOutSvg, QStringLiteral("Zoom out 2\u00d7 (or scroll down over the waterfall)"));
    QPushButton* zoomIn = zoomButton(kZoomInSvg, QStringLiteral("Zoom in 2\u00d7 (or scroll up over the waterfall)"));
    QPushButton* reset = zoomButton(kResetSvg, QStringLiteral("Reset to the full frequency span"));
    auto* zoomLabel = new QLabel(QStringLiteral("1.0\u00d7"));
    zoomLabel->setMinimumWidth(48);
    // The casts give the braced list one element type; pointers to different classes could not be
    // deduced as one list.
    for (QWidget* w : {static_cast<QWidget*>(zoomOut), static_cast<QWidget*>(zoomIn), static_cast<QWidget*>(reset),
                       static_cast<QWidget*>(zoomLabel)})
        zoomLayout->addWidget(w);
    zoomLayout->addStretch();
    zoomLayout->addWidget(makeSweepSourceCaption());
    WaterfallWidget* rfWaterfall = m_rfSpectrumWaterfall;
    Spectrum2DWidget* rfPlot = m_rfSpectrum2DWidget;
    // The buttons act on the waterfall alone, which holds the zoom state. The plot and the label
    // follow its zoomChanged signal, so a zoom that starts in the waterfall itself reaches them by
    // the same path.
    connect(zoomOut, &QPushButton::clicked, rfWaterfall, &WaterfallWidget::zoomOut);
    connect(zoomIn, &QPushButton::clicked, rfWaterfall, &WaterfallWidget::zoomIn);
    connect(reset, &QPushButton::clicked, rfWaterfall, &WaterfallWidget::resetZoom);
    // The lambda holds plain pointers; the waterfall, plot and label all live on the same page.
    // With the window as context, the connection also ends when the window goes.
    connect(rfWaterfall, &WaterfallWidget::zoomChanged, this, [rfWaterfall, rfPlot, zoomLabel](double startHz, double stopHz) {
        rfPlot->zoomToFrequencyRange(startHz, stopHz);
        // One decimal is shown, so a factor of 2 reads as 2.0×, in line with the 1.0× the label
        // starts with before any signal has arrived.
        zoomLabel->setText(QStringLiteral("%1\u00d7").arg(rfWaterfall->zoomFactor(), 0, 'f', 1));
    });

    auto* rfPage = new QWidget;
    auto* rfLayout = new QVBoxLayout(rfPage);
    rfLayout->setContentsMargins(0, 0, 0, 0);
    rfLayout->setSpacing(0);
    // Stretch 0 keeps the zoom bar at its own height, and the splitter with stretch 1 takes all
    // the rest.
    rfLayout->addWidget(zoomBar, 0);
    rfLayout->addWidget(splitter, 1);
    m_tabWidget->addTab(rfPage, QString::fromLatin1(DisplayTabTitle::kRfSpectrum));
    appendLog(QStringLiteral("[DISPLAY] Combined RF Spectrum (spectrum + waterfall + zoom) initialized"));

    // "Waterfall", bound to its settings and their dialog.
    m_waterfallWidget = new WaterfallWidget;
    m_waterfallWidget->setFrequencyRange(kDisplayStartHz, kDisplayStopHz);
    m_waterfallSettings = new FeatureSettings(QStringLiteral("Waterfall"), QStringLiteral("Waterfall"), this);
    // Defaults are registered before the settings are applied, so that a value never saved still
    // has something to fall back on.
    WaterfallConfigDialog::registerDefaults(*m_waterfallSettings);
    WaterfallConfigDialog::applyToWidget(*m_waterfallSettings, m_waterfallWidget);
    WaterfallWidget* waterfall = m_waterfallWidget;
    FeatureSettings* waterfallSettings = m_waterfallSettings;
    // Captured by value because the lambda is called long after this function has returned, when
    // references to its locals would dangle.
    auto openWaterfallSettings = [this, waterfall, waterfallSettings] {
        auto* dialog = new WaterfallConfigDialog(waterfallSettings, this);
        dialog->setTarget(waterfall);
        // Each call creates a new dialog and show() returns at once, so the dialog must live on
        // the heap and delete itself when closed; otherwise closed dialogs would pile up until the
        // window is destroyed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    };
    m_tabWidget->addTab(FeatureConfigDialog::makeFeatureTabContainer(withSweepSourceCaption(m_waterfallWidget),
                                                                     QStringLiteral("Waterfall"), openWaterfallSettings),
                        QString::fromLatin1(DisplayTabTitle::kWaterfall));
    appendLog(QStringLiteral("[DISPLAY] Waterfall widget initialized - waiting for real device data"));

    // "2D Spectrum".
    m_spectrum2DWidget = new Spectrum2DWidget;
    m_spectrum2DWidget->setFrequencyRange(kDisplayStartHz, kDisplayStopHz);
    m_spectrum2DWidget->setDbRange(kDisplayMinDbm, kDisplayMaxDbm);
    m_spectrum2DWidget->setMaxHoldEnabled(true);
    m_tabWidget->addTab(withSweepSourceCaption(m_spectrum2DWidget), QString::fromLatin1(DisplayTabTitle::kSpectrum2D));
    appendLog(QStringLiteral("[DISPLAY] 2D Spectrum widget initialized (max hold enabled)"));

    // "3D Surface".
    m_spectrum3DWidget = new Spectrum3DWidget;
    m_spectrum3DWidget->setFrequencyRange(kDisplayStartHz, kDisplayStopHz);
    m_tabWidget->addTab(withSweepSourceCaption(m_spectrum3DWidget), QString::fromLatin1(DisplayTabTitle::kSurface3D));
    appendLog(QStringLiteral("[DISPLAY] 3D Surface widget initialized - waiting for real device data"));

    // "Live Trace": peak level over time.
    m_liveTraceWidget = new LiveTraceWidget;
    m_tabWidget->addTab(withSweepSourceCaption(m_liveTraceWidget), QString::fromLatin1(DisplayTabTitle::kLiveTrace));
    appendLog(QStringLiteral("[DISPLAY] Live Trace widget initialized - waiting for real device data"));

    // Called after the other five tabs are in place and while m_tabWidget is already set, which
    // keeps the audio tab last among the display tabs.
    createAudioMonitorTab();
    // The main window takes ownership of the tab widget here and, through it, of the pages.
    setCentralWidget(m_tabWidget);
}

// Builds one callback per display, through which each sweep is passed on. A display that has not
// been created leaves its input at the default value, so the receiver has to allow for inputs that
// were not set.
SweepDisplayInputs TovrinMainWindow::sweepDisplayInputs() const {
    SweepDisplayInputs inputs;
    // The guarded pointer is copied into the callback and turns null when the widget is deleted.
    // The test inside therefore runs at every sweep, and a callback kept longer than its widget
    // does nothing.
    auto waterfallInput = [](QPointer<WaterfallWidget> view) {
        return [view](const SweepData& s) {
            if (view) view->addSpectrumLine(s.powersDbm, s.startFreqHz, s.stopFreqHz);
        };
    };
    auto plotInput = [](QPointer<Spectrum2DWidget> plot) {
        return [plot](const SweepData& s) {
            if (plot) plot->updateSpectrum(s.powersDbm, s.startFreqHz, s.stopFreqHz);
        };
    };
    if (m_waterfallWidget) inputs.waterfall = waterfallInput(m_waterfallWidget);
    if (m_spectrum2DWidget) inputs.spectrum2D = plotInput(m_spectrum2DWidget);
    if (m_rfSpectrum2DWidget) inputs.rfSpectrum2D = plotInput(m_rfSpectrum2DWidget);
    // The RF page's waterfall and plot have inputs of their own, so they are fed directly and not
    // through the separate Waterfall and 2D Spectrum tabs.
    if (m_rfSpectrumWaterfall) inputs.rfWaterfall = waterfallInput(m_rfSpectrumWaterfall);
    if (m_spectrum3DWidget)
        inputs.surface3D = [surface = QPointer<Spectrum3DWidget>(m_spectrum3DWidget)](const SweepData& s) {
            if (surface) surface->addSpectrumLine(s.powersDbm, s.startFreqHz, s.stopFreqHz);
        };
    if (m_liveTraceWidget)
        inputs.liveTrace = [trace = QPointer<LiveTraceWidget>(m_liveTraceWidget)](const SweepData& s) {
            // The trace gets only the peak level and its frequency, one sample per sweep, whereas
            // the other displays receive the full list of powers with its start and stop
            // frequency.
            if (trace) trace->addSample(s.peakPowerDbm, s.peakFreqHz);
        };
    return inputs;
}

}  // namespace QELTQuorvel
