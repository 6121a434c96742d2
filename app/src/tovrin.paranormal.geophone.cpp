// The Geophone tab: controls, sampling timer, alerts and the waveform.
#include "tovrin.paranormal.geophone.h"
#include "tovrin.paranormal.traces.h"

#include "quorvel.logging.engine.h"
#include "tovrin.audio.recorder.h"
#include "tovrin.help.button.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.text.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// Shows the loudness of microphone blocks as a vibration level, with a scrolling waveform and a
// red title on alerts. The recorder's callback feeds blocks to m_model, and a timer at the set
// rate asks the model for a tick, updates the labels and requests a repaint that draws the model's
// history. The recorder is created by the first successful start and kept across stops, so STOP
// merely switches monitoring off. The callback holds a pointer to m_model, so the recorder has to
// be gone before the model is. The waveform is painted on the widget itself beneath the child
// controls, which is why the size hint and the paint code both work from the controls' height.
constexpr const char* kTitleStyle =
    "QLabel { color: #4caf50; background-color: #0a0a1a; border: 2px solid #1a3a1a; border-radius: 8px; "
    "padding: 15px; }";
// Keeps the border width and padding of kTitleStyle, so swapping the two during a flash changes
// colours without moving the controls or the plot below.
constexpr const char* kTitleAlertStyle =
    "QLabel { color: #ff4444; background-color: #1a0a0a; border: 2px solid #ff4444; border-radius: 8px; "
    "padding: 15px; }";
constexpr const char* kIdleStyle = "color: #808090; font-family: Monospace;";
constexpr const char* kMonitoringStyle = "color: #4caf50; font-family: Monospace; font-weight: bold;";
constexpr const char* kNoSensorStyle = "color: #ff9800; font-family: Monospace; font-weight: bold;";
// How long the title stays red after an alert.
constexpr int kAlertFlashMs = 500;

constexpr const char* kGuide = R"html(<h2>Geophone — Vibration Monitor</h2>
<h3>How It Works</h3>
<p>The geophone listens to the <b>microphone</b> chosen in Preferences and keeps only the slow, heavy part of
the sound: a low-pass filter takes out speech and hiss, and the loudness of what remains is the vibration
level. The tab samples that level at the set rate, draws it as a real-time waveform and raises an alert
whenever it leaves the rolling baseline by more than the threshold.</p>
<h3>The Science</h3>
<p>Footsteps, knocks and moving objects shake the floor and the table, and a microphone resting on them picks
the shaking up as low-frequency sound. A geophone or an accelerometer measures the same shaking as
acceleration, the magnitude √(x² + y² + z²) over three axes with gravity removed; here the filtered sound
level stands in for that magnitude, in full-scale units. Each level is compared with a rolling baseline, so
a steady hum does not keep the alert lit.</p>
<h3>Best Practices</h3>
<ul>
<li>Rest the microphone on a stable, flat surface, touching it, away from fans and speakers.</li>
<li>Lower the threshold to catch subtle vibrations; raise it in a noisy building.</li>
<li>Use it with the EMF instruments and the Audio Monitor to confirm an event from several sides.</li>
</ul>)html";

}  // namespace

GeophoneWidget::GeophoneWidget(QWidget* parent, RecorderFactory makeRecorder)
    : QWidget(parent), m_makeRecorder(std::move(makeRecorder)) {
    // An empty factory means the real microphone recorder; passing another one lets a caller
    // supply a different source. Nothing is opened here, since the factory is first called from
    // onStartClicked.
    if (!m_makeRecorder) m_makeRecorder = [] { return std::make_unique<AudioRecorder>(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_title = new QLabel("GEOPHONE", this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(QFont("Courier", 36, QFont::Bold));
    m_title->setStyleSheet(kTitleStyle);
    layout->addWidget(m_title);

    auto* row = new QHBoxLayout;
    m_start = new QPushButton("START MONITORING", this);
    m_start->setStyleSheet(
        "QPushButton { background-color: #2e7d32; color: white; font-weight: bold; font-size: 12px; "
        "border-radius: 4px; padding: 8px 16px; }");
    m_stop = new QPushButton("STOP", this);
    m_stop->setEnabled(false);
    m_stop->setStyleSheet(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; "
        "padding: 8px 16px; }QPushButton:disabled { background-color: #424242; }");
    row->addWidget(m_start);
    row->addWidget(m_stop);
    row->addSpacing(20);
    auto* thresholdLabel = new QLabel("Threshold:", this);
    thresholdLabel->setStyleSheet("color: #b0b0c0;");
    row->addWidget(thresholdLabel);
    m_slider = new QSlider(Qt::Horizontal, this);
    // Slider units are hundredths of the model's threshold, so the range 1 to 100 covers 0.01 to
    // 1.00 and can never set zero.
    m_slider->setRange(1, 100);
    m_slider->setValue(5);
    m_slider->setMaximumWidth(150);
    row->addWidget(m_slider);
    row->addStretch();
    m_alerts = new QLabel("Alerts: 0", this);
    m_alerts->setStyleSheet(kIdleStyle);
    row->addWidget(m_alerts);
    row->addWidget(new HelpButton("Geophone", kGuide, this));
    m_status = new QLabel("Idle", this);
    m_status->setStyleSheet(kIdleStyle);
    row->addWidget(m_status);
    layout->addLayout(row);
    // Takes up the spare height so the controls stay at the top and the area under them is left
    // free for the painted waveform.
    layout->addStretch();
    setStyleSheet("background-color: #0d0d1a;");

    // Connected after the slider received its initial value, so building the tab does not write to
    // the model; later moves do, for example 25 becomes 0.25. The repaint is needed because the
    // band and its caption show the threshold.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_model.setThreshold(value / 100.0);
        update();
    });
    connect(m_start, &QPushButton::clicked, this, &GeophoneWidget::onStartClicked);
    connect(m_stop, &QPushButton::clicked, this, &GeophoneWidget::onStopClicked);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &GeophoneWidget::updateFromMic);

    QUORVEL_LOG(LogLevel::INFO, "geophone", "Geophone vibration monitor initialized");
}

// The timer stops first so that no tick runs during teardown. The recorder is then released
// explicitly in the body, while m_model still exists, because its level callback writes through a
// raw pointer to that member.
GeophoneWidget::~GeophoneWidget() {
    m_timer->stop();
    if (m_recorder) m_recorder->enableMonitoring(false);
    m_recorder.reset();  // shuts down: no level callback runs after this
}

QString GeophoneWidget::titleText() const { return m_title->text(); }
QString GeophoneWidget::statusText() const { return m_status->text(); }
QString GeophoneWidget::alertsText() const { return m_alerts->text(); }

// Repaints at once, so the dotted band and the caption follow a new threshold even while no timer
// is running.
void GeophoneWidget::setThreshold(double threshold) {
    m_model.setThreshold(threshold);
    update();
}

// While idle the clamped rate is just stored, and the next start derives the timer interval from
// it. While running, the interval changes on the spot, without a restart of monitoring or a reset
// of the model.
void GeophoneWidget::setSampleRateHz(int rateHz) {
    m_sampleRateHz = GeophoneModel::clampRateHz(rateHz);
    if (m_running) m_timer->setInterval(GeophoneModel::intervalMsForRate(m_sampleRateHz));
}

void GeophoneWidget::setStatus(const QString& text, const char* style) {
    m_status->setText(text);
    m_status->setStyleSheet(style);
}

// Gets a recorder if there is none yet, then resets the model, enables monitoring and starts the
// timer. Later starts skip the set-up and reuse the recorder already held.
void GeophoneWidget::onStartClicked() {
    if (!m_recorder) {
        auto recorder = m_makeRecorder();
        RecordingConfig config;
        config.sample_rate = 48000;
        config.channels = 1;
        config.bits_per_sample = 16;
        config.output_directory = "recordings";
        config.filename_prefix = "quorveltovrin";
        config.timestamp_filenames = true;
        config.max_duration_seconds = 0;
        config.max_file_size_mb = 0;
        // A missing recorder and one that fails to initialize are handled alike. The failed object
        // is still a local, so returning destroys it and leaves m_recorder null; START stays
        // enabled and the next click tries again from the beginning.
        if (!recorder || !recorder->initialize(config)) {
            QUORVEL_LOG(LogLevel::WARN, "geophone", "No microphone available — geophone needs a mic");
            setStatus("NO SENSOR", kNoSensorStyle);
            m_title->setText(
                "NO MICROPHONE\n\nThe geophone derives vibration from real\nmicrophone audio. Connect or enable a "
                "microphone, choose it\nin Preferences and check that it is not muted\nin the sound server "
                "(PipeWire or PulseAudio).");
            return;
        }
        // Captures the model alone, so the callback touches no widget; the display catches up on
        // the next timer tick. The callback is installed before monitoring is enabled, so the
        // first block already has somewhere to go.
        recorder->setLevelCallback(
            [model = &m_model](const std::vector<float>& samples, double, double) {
                model->onBlock(samples.data(), samples.size());
            });
        m_recorder = std::move(recorder);
    }
    // Comes before monitoring is enabled, so the reset cannot discard blocks that belong to the
    // new session.
    m_model.resetForStart();
    m_recorder->enableMonitoring(true);
    m_running = true;
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
    setStatus("MONITORING", kMonitoringStyle);
    m_timer->start(GeophoneModel::intervalMsForRate(m_sampleRateHz));
}

// Clears m_running before anything else, since updateFromMic and the delayed title restyle both
// test it. The recorder stays allocated for the next start, and the history is left in place, so
// the last waveform remains on screen.
void GeophoneWidget::onStopClicked() {
    m_running = false;
    m_timer->stop();
    if (m_recorder) m_recorder->enableMonitoring(false);
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
    setStatus("Idle", kIdleStyle);
}

void GeophoneWidget::updateFromMic() {
    if (!m_running) return;
    // Milliseconds times 1000 gives the model a timestamp in microseconds, though its resolution
    // is still one millisecond.
    const GeophoneModel::Tick tick = m_model.sample(QDateTime::currentMSecsSinceEpoch() * 1000);
    if (tick.alert) {
        m_title->setStyleSheet(kTitleAlertStyle);
        emit vibrationAlert(tick.level);
        // Passing this as the context object drops the pending call if the widget is destroyed
        // within the delay.
        QTimer::singleShot(kAlertFlashMs, this, [this] {
            if (m_running) m_title->setStyleSheet(kTitleStyle);
        });
    }
    m_title->setText(QString("VIBRATION\n%1").arg(tick.level, 0, 'f', 5));
    m_alerts->setText(QString("Alerts: %1").arg(m_model.alertCount()));
    update();
}

// The layout knows nothing of the painted waveform, so its own minimum would let the window shrink
// until no plot was left. This adds room for the caption, the smallest useful trace and the bottom
// reserve below the controls.
QSize GeophoneWidget::minimumSizeHint() const {
    QSize least = QWidget::minimumSizeHint();
    const int captionAscent = QFontMetrics(QFont(QStringLiteral("Monospace"), 9)).ascent();
    // The controls as laid out take their preferred height where the tab
    // has room, more than their least.
    const int controls = std::max(least.height(), QWidget::sizeHint().height());
    // Normally the fixed kPlotTop wins; with taller fonts the controls reach lower and the plot
    // start moves down with them, leaving space for the caption's ascent in between.
    const int plotTop = std::max(GeophoneModel::kPlotTop,
                                 controls + GeophoneModel::kCaptionGap + captionAscent + GeophoneModel::kCaptionLift);
    least.setHeight(std::max(least.height(), plotTop + kLeastTracePlotPx + GeophoneModel::kPlotBottomReserve));
    return least;
}

void GeophoneWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), QColor("#0d0d1a"));
    // Takes a copy, so the sample count and the points stay consistent for the whole paint. One
    // sample cannot form a segment, so below two just the background is drawn and the recorded
    // texts and traces are emptied, leaving none from an earlier paint.
    const std::deque<VibrationSample> history = m_model.history();
    if (history.size() < 2) {
        notePaintedTexts(this, {});
        notePaintedTraces(this, {});
        return;
    }

    const QFont captionFont("Monospace", 9);
    const QFontMetrics captionMetrics(captionFont);
    const GeophonePlot plot = GeophoneModel::plotFor(w, h, controlsBottom(), captionMetrics.ascent());
    const QRectF plotRect(QPointF(plot.left, plot.top), QPointF(plot.right, plot.bottom()));
    // The box of every line drawn, for the check that none leaves the plot.
    QPolygonF ends;
    // Draw plot lines through this helper, not the painter directly: it also collects both end
    // points, from which the bounding box reported at the end is computed.
    auto line = [&](QPointF from, QPointF to) {
        painter.drawLine(from, to);
        ends << from << to;
    };
    painter.setPen(QPen(QColor("#1e321e"), 1, Qt::DashLine));
    line(QPointF(plot.left, plot.mid), QPointF(plot.right, plot.mid));
    // The threshold band, where it lies inside the plot.
    const int band = static_cast<int>(m_model.threshold() * plot.span * GeophoneModel::kPlotGain);
    painter.setPen(QPen(QColor(0x50, 0x28, 0x28, 120), 1, Qt::DotLine));
    if (plot.mid - band >= plot.top) line(QPointF(plot.left, plot.mid - band), QPointF(plot.right, plot.mid - band));
    if (plot.mid + band <= plot.bottom()) line(QPointF(plot.left, plot.mid + band), QPointF(plot.right, plot.mid + band));

    // Divides by the sample count, not the number of gaps: 100 samples over 400 px are 4 px apart
    // and the newest lies at 396. The early return guarantees a divisor of at least 2.
    const double step = static_cast<double>(plot.right - plot.left) / static_cast<double>(history.size());
    for (size_t i = 1; i < history.size(); ++i) {
        // A segment takes its colour from its newer end, so the line leading up to an alert sample
        // is red and the one after it is green again unless that sample alerts too.
        painter.setPen(QPen(QColor(history[i].alert ? "#ff3c3c" : "#4caf50"), 1.5));
        line(QPointF(plot.left + step * static_cast<double>(i - 1), plot.levelY(history[i - 1].magnitude)),
             QPointF(plot.left + step * static_cast<double>(i), plot.levelY(history[i].magnitude)));
    }
    painter.setPen(QColor("#78a078"));
    painter.setFont(captionFont);
    const QString caption = QStringLiteral("Vibration Waveform (magnitude)");
    const QString threshold = QString("Threshold: %1").arg(m_model.threshold(), 0, 'f', 3);
    // 120 px from the right edge, closer where the type is wider than that.
    const QPoint thresholdAt(std::min(w - 120, w - 1 - captionMetrics.horizontalAdvance(threshold)), plot.captionBaseline);
    painter.drawText(QPoint(plot.left, plot.captionBaseline), caption);
    painter.drawText(thresholdAt, threshold);
    if (paintedTextsRecorded()) {
        notePaintedTexts(this, {paintedTextBox(captionMetrics, QPoint(plot.left, plot.captionBaseline), caption),
                                paintedTextBox(captionMetrics, thresholdAt, threshold)});
        notePaintedTraces(this, {{plotRect, ends.boundingRect()}});
    }
}

// Measures the controls as currently laid out, so the plot follows font and size changes.
// QRect::bottom() is the last row inside a child, hence the + 1 for the first free row. Hidden
// children are ignored, and with no visible child the result is 0.
int GeophoneWidget::controlsBottom() const {
    int bottom = 0;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(this)) bottom = std::max(bottom, child->geometry().bottom() + 1);
    return bottom;
}

// Passes the stored values through the widget's setters, so it can run while monitoring is on: the
// threshold repaints and the rate retimes the running timer. A null widget is ignored.
void applyGeophoneSettings(GeophoneWidget* widget, FeatureSettings& settings) {
    if (!widget) return;
    widget->setThreshold(settings.value("thresholdG").toDouble());
    widget->setSampleRateHz(settings.value("sampleRateHz").toInt());
    widget->setAlertSound(settings.value("alertSound").toBool());
}

}  // namespace QELTQuorvel
