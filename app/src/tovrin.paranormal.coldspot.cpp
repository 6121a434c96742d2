// The "Cold Spot" tab: labels, buttons, traces and the applier.
#include "tovrin.paranormal.coldspot.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.help.button.h"
#include "tovrin.paranormal.controls.h"
#include "tovrin.paranormal.traces.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QFontMetrics>
#include <QVBoxLayout>

// Shows temperature and EMF side by side and reports where they correlate. A reading enters on its
// caller's thread and goes to the model, which decides whether it counts and whether it completes
// a cold spot. Label changes are then posted to the GUI thread, while the signal is emitted
// straight from the caller. Painting is separate from that path: it copies both histories out of
// the model at each repaint. The buttons start and stop the model and switch the controls to
// match.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

// The log macro above names this constant before it is declared, which works because a macro is
// expanded only where it is used.
constexpr const char* kModule = "coldspot";
constexpr double kTraceTopY = 220.0;  // the traces' full scale sits below the controls
constexpr int kCaptionBaselineY = 215;  // the caption just above the traces
constexpr double kTempFullScaleC = 40.0;
constexpr double kEmfFullScaleMg = 20.0;

const char* const kTempStyle =
    "QLabel { color: #29b6f6; background-color: #0a0a1a; border: 2px solid #0d47a1; border-radius: 8px; "
    "padding: 10px; }";
// Border width and padding match kTempStyle, so switching the style does not change the label's
// size through them.
const char* const kTempAlertStyle =
    "QLabel { color: #e3f2fd; background-color: #0a0a2a; border: 2px solid #29b6f6; border-radius: 8px; "
    "padding: 10px; }";
const char* const kStandbyStyle = "color: #808090;";

const char* const kGuideHtml =
    "<h2>Cold Spot Detector</h2>"
    "<h3>How It Works</h3><p>The tab tracks a slow baseline of the temperature from the companion's "
    "Bluetooth thermometers and of the EMF from the EMF-390 meter. A sudden temperature drop below its "
    "baseline that coincides with an EMF spike above its own is reported as a cold spot.</p>"
    "<h3>The Science</h3><p>The thermodynamic hypothesis holds that an energy draw from the surroundings "
    "shows as a local cooling. A detection needs a drop of more than 2 &deg;C together with an EMF rise "
    "of more than 2 mG.</p>"
    "<h3>Best Practices</h3><ul><li>Place the thermometer away from vents, windows and doors.</li>"
    "<li>Let the baselines settle for a few minutes before trusting a detection.</li>"
    "<li>A correlated event weighs more than a temperature drop or an EMF spike alone.</li></ul>";

}  // namespace

// Every child widget gets `this` as its parent, so Qt deletes them with the tab, and the label and
// button members are plain pointers that own nothing.
ColdSpotWidget::ColdSpotWidget(QWidget*) : QWidget(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    m_tempLabel = new QLabel(QStringLiteral("TEMP: -- C"), this);
    m_tempLabel->setAlignment(Qt::AlignCenter);
    m_tempLabel->setFont(QFont(QStringLiteral("Courier"), 28, QFont::Bold));
    m_tempLabel->setStyleSheet(QString::fromLatin1(kTempStyle));
    layout->addWidget(m_tempLabel);

    m_emfLabel = new QLabel(QStringLiteral("EMF: -- mG"), this);
    m_emfLabel->setAlignment(Qt::AlignCenter);
    m_emfLabel->setFont(QFont(QStringLiteral("Courier"), 20, QFont::Bold));
    m_emfLabel->setStyleSheet(QStringLiteral("QLabel { color: #4caf50; padding: 5px; }"));
    layout->addWidget(m_emfLabel);

    m_statusLabel = new QLabel(QStringLiteral("COLD SPOT CORRELATION: STANDBY"), this);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setFont(QFont(QStringLiteral("Monospace"), 14, QFont::Bold));
    m_statusLabel->setStyleSheet(QString::fromLatin1(kStandbyStyle));
    layout->addWidget(m_statusLabel);

    auto* row = new QHBoxLayout();
    m_startButton = new QPushButton(QStringLiteral("START MONITORING"), this);
    m_startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0d47a1; color: white; font-weight: bold; font-size: 12px; "
        "border-radius: 4px; padding: 8px 16px; }"));
    // Comes back disabled, so the tab opens in the idle state that onStartClicked and
    // onStopClicked then switch.
    m_stopButton = makeInstrumentStopButton(this);
    row->addWidget(m_startButton);
    row->addWidget(m_stopButton);
    row->addWidget(new HelpButton(QStringLiteral("Cold Spot"), QString::fromUtf8(kGuideHtml), this));
    row->addStretch();
    layout->addLayout(row);
    // The controls keep their own height at the top; the traces take the rest.
    layout->addStretch(1);
    setStyleSheet(QStringLiteral("background-color: #0d0d1a;"));

    connect(m_startButton, &QPushButton::clicked, this, &ColdSpotWidget::onStartClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &ColdSpotWidget::onStopClicked);
    QUORVEL_LOG_INFO("Cold spot detector initialized");
}

ColdSpotWidget::~ColdSpotWidget() = default;

// A reading that arrives while stopped ends at the first check: the labels stay as they are, but
// the model has still kept the value for the next start.
void ColdSpotWidget::onTemperature(double tempC) {
    const auto outcome = m_model.onTemperature(tempC);
    if (!outcome.taken) return;
    // The value is captured by copy because the lambda may run after this call has returned.
    // Posting it before handle() puts the reading's label change ahead of the detection's.
    postToThread(this, [this, tempC] { showTemperature(tempC); });
    handle(outcome);
}

void ColdSpotWidget::onEMFReading(double emfMg) {
    const auto outcome = m_model.onEmf(emfMg);
    if (!outcome.taken) return;
    postToThread(this, [this, emfMg] { showEmf(emfMg); });
    handle(outcome);
}

// The event is copied because the posted lambda can outlive the outcome. The signal is emitted on
// the reading's thread, so a directly connected slot runs there too and must not touch widgets
// unless that is the GUI thread.
void ColdSpotWidget::handle(const ColdSpotModel::Outcome& outcome) {
    if (!outcome.event) return;
    const ColdSpotEvent event = *outcome.event;
    postToThread(this, [this, event] { showDetection(event.tempDropC, event.emfRiseMg); });
    emit coldSpotDetected(event);
}

void ColdSpotWidget::showTemperature(double tempC) {
    m_tempLabel->setText(QStringLiteral("TEMP: %1 C").arg(tempC, 0, 'f', 1));
    if (m_model.temperatureBaseline() - tempC > ColdSpotModel::kDropLimitC)
        m_tempLabel->setStyleSheet(QString::fromLatin1(kTempAlertStyle));
    // Asks for a repaint so that paintEvent picks up the sample the model has just stored.
    update();
}

void ColdSpotWidget::showEmf(double emfMg) {
    m_emfLabel->setText(QStringLiteral("EMF: %1 mG").arg(emfMg, 0, 'f', 2));
    update();
}

// The drop and rise belong to the event, but the number is read from the model when this runs. A
// drop of 2.36, a rise of 3.04 and a count of 3 give "Drop: 2.4C + EMF: +3.0 mG (#3)".
void ColdSpotWidget::showDetection(double dropC, double riseMg) {
    m_statusLabel->setText(QStringLiteral("COLD SPOT DETECTED — Drop: %1C + EMF: +%2 mG (#%3)")
                               .arg(dropC, 0, 'f', 1)
                               .arg(riseMg, 0, 'f', 1)
                               .arg(m_model.count()));
    m_statusLabel->setStyleSheet(QStringLiteral(
        "color: #e3f2fd; font-weight: bold; background-color: #0d47a1; padding: 8px; border-radius: 4px;"));
}

void ColdSpotWidget::onStartClicked() {
    m_model.start();
    showInstrumentRunState(true, m_startButton, m_stopButton, m_statusLabel, QStringLiteral("MONITORING — tracking baseline..."),
                           QStringLiteral("color: #29b6f6; font-weight: bold;"));
}

void ColdSpotWidget::onStopClicked() {
    m_model.stop();
    showInstrumentRunState(false, m_startButton, m_stopButton, m_statusLabel, QStringLiteral("STANDBY"),
                           QString::fromLatin1(kStandbyStyle));
}

void ColdSpotWidget::setStoredSettings(double tempDropC, double emfSpikeMg, double windowSec, int units) {
    m_tempDropC = tempDropC;
    m_emfSpikeMg = emfSpikeMg;
    m_windowSec = windowSec;
    m_units = units;
}

// The font, caption baseline and trace top must be the ones paintEvent uses, or the reserved space
// no longer fits what is drawn.
QSize ColdSpotWidget::minimumSizeHint() const {
    return traceTabLeastSize(QWidget::minimumSizeHint(), QWidget::sizeHint(), QFont(QStringLiteral("Monospace"), 9),
                             kCaptionBaselineY, int(kTraceTopY));
}

void ColdSpotWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintedTextLog texts(this);
    painter.fillRect(rect(), QColor(0x0d, 0x0d, 0x1a));
    std::vector<double> temps;
    std::vector<double> emfs;
    m_model.histories(temps, emfs);
    // A line needs two points. Without two temperatures only the background is painted, even if
    // EMF values exist.
    if (temps.size() < 2) return;
    const QFont captionFont(QStringLiteral("Monospace"), 9);
    // If the font's ascent is 11, the caption's top is 215 - 11 = 204. Controls whose bottom() is
    // 219 then give 219 + 1 + 4 - 204 = 20, so the caption baseline moves to 235 and the trace top
    // to 240.
    const int shift = belowControlsShiftPx(this, kCaptionBaselineY - QFontMetrics(captionFont).ascent());
    const TracePlot plot{double(width()), double(height()), kTraceTopY + shift};
    QList<QLineF> drawn = plot.lines(temps, kTempFullScaleC);
    painter.setPen(QPen(QColor(0x29, 0xb6, 0xf6), 1.5));
    painter.drawLines(drawn);
    if (emfs.size() >= 2) {
        QColor green(0x4c, 0xaf, 0x50);
        // Partly transparent because the EMF is drawn second and would otherwise hide the
        // temperature line where they cross.
        green.setAlpha(150);
        painter.setPen(QPen(green, 1.0));
        const QList<QLineF> emfLines = plot.lines(emfs, kEmfFullScaleMg);
        painter.drawLines(emfLines);
        drawn += emfLines;
    }
    noteTracePlot(this, plot, drawn);
    painter.setPen(QColor(0x29, 0x78, 0xb4));
    painter.setFont(captionFont);
    texts.draw(painter, QPointF(20, kCaptionBaselineY + shift),
               QStringLiteral("Temperature (blue) + EMF (green) Correlation"));
}

void applyColdSpotSettings(ColdSpotWidget* widget, FeatureSettings& settings) {
    // A null widget returns before any setting is read.
    if (!widget) return;
    const double tempDropC = settings.value(QStringLiteral("tempDropC")).toDouble();
    const double emfSpikeMg = settings.value(QStringLiteral("emfSpikeMg")).toDouble();
    const double windowSec = settings.value(QStringLiteral("windowSec")).toDouble();
    const int units = settings.value(QStringLiteral("units")).toInt();
    widget->setStoredSettings(tempDropC, emfSpikeMg, windowSec, units);
    widget->update();
}

}  // namespace QELTQuorvel
