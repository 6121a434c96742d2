// The "Tesla Field" tab: title, buttons, status, traces and the applier.
#include "tovrin.paranormal.tesla.field.h"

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
#include <QTimer>
#include <QFontMetrics>
#include <QVBoxLayout>

// Runs a tab that plots electric-field and EMF readings and flashes its title red on a spike. A
// reading enters through onEFReading, where the model decides whether it is taken and whether it
// is a spike; the display work is then posted to the widget's thread, where showReading updates
// the labels and asks for a repaint. paintEvent draws from a snapshot of the model and keeps no
// samples of its own. The start and stop buttons switch the model and the controls together, and
// applyTeslaFieldSettings carries stored settings into the widget.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

// QUORVEL_LOG_MODULE is plain text until it is expanded, so it may be defined before this
// constant, but the constant must be visible wherever the macro is used.
constexpr const char* kModule = "tesla";
// Both heights are base positions: paintEvent moves them down by one common shift, so the
// caption's baseline stays 5 pixels above the traces.
constexpr double kTraceTopY = 160.0;  // the traces' full scale sits below the controls
constexpr int kCaptionBaselineY = 155;  // the caption just above the traces
constexpr double kEmfFullScaleMg = 10.0;
// Shared by the constructor and onStopClicked, so a stopped tab looks the same as one not yet
// started.
const char* const kIdleStyle = "color: #808090; font-family: Monospace;";

// Contains a dash outside ASCII, so it has to be read with fromUtf8; fromLatin1 would turn it into
// stray characters. The 10 mG in the text repeats kEmfFullScaleMg by hand, and the two must change
// together.
const char* const kGuideHtml =
    "<h2>Tesla Field — Static Electric Field Mapper</h2>"
    "<h3>How It Works</h3><p>The EMF-390's electric-field sensor is plotted as a time series; every "
    "reading above 5 V/m counts as a spike and flashes the readout red.</p>"
    "<h3>The Science</h3><p>Static electric fields come from charge separation. Indoors readings lie "
    "between 0 and 5 V/m; a spike above 5 V/m stands out from that background.</p>"
    "<h3>Best Practices</h3><ul><li>Thunderstorms raise the field outdoors: watch them as a reference.</li>"
    "<li>Correlate electric-field spikes with EMF events.</li>"
    "<li>The green overlay is the EMF in mG on a 10 mG scale.</li></ul>";

}  // namespace

QString TeslaFieldWidget::normalTitleStyle() {
    return QStringLiteral(
        "QLabel { color: #00bcd4; background-color: #0a0a1a; border: 2px solid #00434d; border-radius: 8px; "
        "padding: 15px; }");
}

// Border width, radius and padding equal those of normalTitleStyle, so a flash changes colours
// without moving the layout.
QString TeslaFieldWidget::spikeTitleStyle() {
    return QStringLiteral(
        "QLabel { color: #ff4444; background-color: #1a0a0a; border: 2px solid #ff4444; border-radius: 8px; "
        "padding: 15px; }");
}

// The child widgets get this as their parent and the button row joins the main layout, so Qt
// deletes them with the tab and the destructor has nothing to do.
TeslaFieldWidget::TeslaFieldWidget(QWidget*) : QWidget(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    m_titleLabel = new QLabel(QStringLiteral("STATIC FIELD"), this);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setFont(QFont(QStringLiteral("Courier"), 36, QFont::Bold));
    m_titleLabel->setMinimumHeight(100);
    m_titleLabel->setStyleSheet(normalTitleStyle());
    layout->addWidget(m_titleLabel);

    auto* row = new QHBoxLayout();
    m_startButton = new QPushButton(QStringLiteral("START FIELD SCAN"), this);
    m_startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #00838f; color: white; font-weight: bold; font-size: 12px; "
        "border-radius: 4px; padding: 8px 16px; }"));
    m_stopButton = makeInstrumentStopButton(this);
    m_statusLabel = new QLabel(QStringLiteral("Idle"), this);
    m_statusLabel->setStyleSheet(QString::fromLatin1(kIdleStyle));
    row->addWidget(m_startButton);
    row->addWidget(m_stopButton);
    row->addWidget(new HelpButton(QStringLiteral("Tesla Field"), QString::fromUtf8(kGuideHtml), this));
    row->addStretch();
    row->addWidget(m_statusLabel);
    layout->addLayout(row);
    // The controls keep their own height at the top; the traces take the rest.
    layout->addStretch(1);
    // A style sheet set on the tab also reaches its children; the title and start button keep
    // their own background because their own sheets take precedence.
    setStyleSheet(QStringLiteral("background-color: #0d0d1a;"));

    connect(m_startButton, &QPushButton::clicked, this, &TeslaFieldWidget::onStartClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &TeslaFieldWidget::onStopClicked);
    QUORVEL_LOG_INFO("Tesla field mapper initialized");
}

TeslaFieldWidget::~TeslaFieldWidget() = default;

// Touches no widget itself, since Qt widgets may only be used on their own thread: the model is
// updated on the calling thread and the rest is posted. A reading the model does not take ends
// here, without a repaint.
void TeslaFieldWidget::onEFReading(double efVm, double emfMg) {
    const auto outcome = m_model.onReading(efVm, emfMg);
    if (!outcome.taken) return;
    const bool spike = outcome.spike;
    // The values are captured by copy because this call may have returned before the posted
    // function runs. Carrying spike along keeps the flash tied to its own reading even if newer
    // ones have reached the model.
    postToThread(this, [this, efVm, emfMg, spike] { showReading(efVm, emfMg, spike); });
}

void TeslaFieldWidget::showReading(double efVm, double emfMg, bool spike) {
    // The field is shown with one decimal and the EMF with two: 7 and 1.5 read "EF: 7.0 V/m" and
    // "EMF: 1.50 mG".
    m_titleLabel->setText(QStringLiteral("EF: %1 V/m\nEMF: %2 mG").arg(efVm, 0, 'f', 1).arg(emfMg, 0, 'f', 2));
    if (spike) {
        // The timer below takes this as its context object, so Qt drops the pending call if the
        // tab is destroyed first and the lambda cannot reach a deleted label.
        m_titleLabel->setStyleSheet(spikeTitleStyle());
        // Each spike schedules its own return; the first to fire ends the red.
        QTimer::singleShot(TitleFlashSchedule::kFlashMs, this, [this] {
            if (m_model.isRunning()) m_titleLabel->setStyleSheet(normalTitleStyle());
        });
    }
    // The count is read from the model now, not carried with the reading, so it may already
    // include spikes whose own display is still queued.
    m_statusLabel->setText(QStringLiteral("SCANNING | Spikes: %1").arg(m_model.spikeCount()));
    // The title's two lines make the controls taller: the tab asks again for
    // room for its plot under them.
    updateGeometry();
    // update() only schedules a paint, so several readings arriving close together can share one.
    update();
}

void TeslaFieldWidget::onStartClicked() {
    m_model.start();
    showInstrumentRunState(true, m_startButton, m_stopButton, m_statusLabel, QStringLiteral("SCANNING FIELD"),
                           QStringLiteral("color: #00bcd4; font-family: Monospace; font-weight: bold;"));
}

void TeslaFieldWidget::onStopClicked() {
    m_model.stop();
    showInstrumentRunState(false, m_startButton, m_stopButton, m_statusLabel, QStringLiteral("Idle"),
                           QString::fromLatin1(kIdleStyle));
}

// Samples are not rescaled: the new maximum goes to the model, comes back through snapshot and
// takes effect at the next paint for the whole trace.
void TeslaFieldWidget::setDisplayMaximum(double vm) {
    m_model.setDisplayMaximum(vm);
    update();
}

void TeslaFieldWidget::setStoredSettings(double spikeVm, int historySeconds) {
    m_spikeVm = spikeVm;
    m_historySeconds = historySeconds;
}

// The font and both heights must equal those used in paintEvent; otherwise the space asked for
// would not fit the caption and traces that are drawn.
QSize TeslaFieldWidget::minimumSizeHint() const {
    return traceTabLeastSize(QWidget::minimumSizeHint(), QWidget::sizeHint(), QFont(QStringLiteral("Monospace"), 9),
                             kCaptionBaselineY, int(kTraceTopY));
}

void TeslaFieldWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintedTextLog texts(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x0d, 0x0d, 0x1a));
    std::vector<double> ef;
    std::vector<double> emf;
    double maxVm = TeslaFieldModel::kDefaultMaxVm;
    m_model.snapshot(ef, emf, maxVm);
    // A line needs two points, so with fewer samples the tab shows only its background. The fill
    // has to come before this return.
    if (ef.size() < 2) return;
    const QFont captionFont(QStringLiteral("Monospace"), 9);
    // The ascent is subtracted to get the caption's top edge, which is what must clear the
    // controls. A shift of 20 puts the baseline at 175 and the traces' top at 180.
    const int shift = belowControlsShiftPx(this, kCaptionBaselineY - QFontMetrics(captionFont).ascent());
    const TracePlot plot{double(width()), double(height()), kTraceTopY + shift};
    const QList<QLineF> efLines = plot.lines(ef, maxVm);
    // Each trace has its own vertical scale: maxVm for the field and a fixed 10 mG for the EMF, so
    // their heights cannot be compared directly. The field's sample count is passed along here as
    // well.
    const QList<QLineF> emfLines = plot.lines(emf, kEmfFullScaleMg, ef.size());
    painter.setPen(QPen(QColor(0x00, 0xbc, 0xd4), 1.5));
    painter.drawLines(efLines);
    QColor green(0x4c, 0xaf, 0x50);
    // An alpha of 120 out of 255 is a little under half, which lets the cyan trace show through
    // where the EMF, drawn later, crosses it.
    green.setAlpha(120);
    painter.setPen(QPen(green, 1.0));
    painter.drawLines(emfLines);
    noteTracePlot(this, plot, efLines + emfLines);
    painter.setPen(QColor(0x00, 0x96, 0xaa));
    painter.setFont(captionFont);
    texts.draw(painter, QPointF(20, kCaptionBaselineY + shift), QStringLiteral("Electric Field (cyan) + EMF (green)"));
}

void applyTeslaFieldSettings(TeslaFieldWidget* widget, FeatureSettings& settings) {
    // Tested before any setting is read, so a missing tab makes the call do nothing.
    if (!widget) return;
    const double spikeVm = settings.value(QStringLiteral("spikeVm")).toDouble();
    widget->setDisplayMaximum(displayMaximumFromSetting(settings.value(QStringLiteral("maxDisplayVm")).toDouble()));
    const int historySeconds = settings.value(QStringLiteral("historySeconds")).toInt();
    widget->setStoredSettings(spikeVm, historySeconds);
}

}  // namespace QELTQuorvel
