// EVP session panel.
#include "tovrin.paranormal.evp.recorder.h"

#include "quorvel.logging.engine.h"
#include "tovrin.help.button.h"
#include "tovrin.settings.store.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace QELTQuorvel {

namespace {
// Runs a timed session in which the user marks anomalies, without capturing sound. The record,
// stop and mark handlers pass the current clock value to the session model, then bring the
// buttons, status and log into line with it. A repeating timer redraws the elapsed time while a
// session runs. Painting draws the waveform samples under their own mutex.
const std::string kModule = "evp";

// The clock shows whole seconds; refreshing each second keeps it current.
constexpr int kClockRefreshMs = 1000;

const char* kIdleClockStyle =
    "QLabel { color: #ff1744; background-color: #0a0a1a; border: 2px solid #1a1a2a; border-radius: 8px; "
    "padding: 10px; }";
const char* kSessionClockStyle =
    "QLabel { color: #ff1744; background-color: #1a0a0a; border: 2px solid #ff1744; border-radius: 8px; "
    "padding: 10px; }";
const char* kIdleStatusStyle = "color: #808090; font-family: Monospace;";
const char* kSessionStatusStyle = "color: #ff1744; font-family: Monospace; font-weight: bold;";

// A steady clock does not jump when the system time is changed. Its zero point is arbitrary, so
// only the difference between two readings has a meaning.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// An empty `clock` falls back to steadySeconds. A supplied one replaces it for start, stop, marks
// and the display alike, so it must count in seconds too and not run backwards.
EVPRecorderWidget::EVPRecorderWidget(QWidget* parent, Clock clock)
    : QWidget(parent), m_clock(clock ? std::move(clock) : Clock(steadySeconds)) {
    qRegisterMetaType<EVPMark>();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    m_timeLabel = new QLabel(QStringLiteral("00:00:00"), this);
    m_timeLabel->setAlignment(Qt::AlignCenter);
    QFont clockFont(QStringLiteral("Courier"), 36);
    clockFont.setBold(true);
    m_timeLabel->setFont(clockFont);
    m_timeLabel->setStyleSheet(kIdleClockStyle);
    layout->addWidget(m_timeLabel);

    auto* row = new QHBoxLayout;
    m_recordButton = new QPushButton(QStringLiteral("REC EVP SESSION"), this);
    m_recordButton->setStyleSheet(
        "QPushButton { background-color: #d32f2f; color: white; font-weight: bold; font-size: 13px; "
        "border-radius: 4px; padding: 8px 20px; }");
    m_stopButton = new QPushButton(QStringLiteral("STOP"), this);
    // Stop and mark start out disabled because they only make sense within a session;
    // onRecordClicked and onStopClicked switch all three buttons together.
    m_stopButton->setEnabled(false);
    m_stopButton->setStyleSheet(
        "QPushButton { background-color: #424242; color: white; font-weight: bold; border-radius: 4px; "
        "padding: 8px 20px; }QPushButton:disabled { background-color: #2a2a2a; }");
    m_markButton = new QPushButton(QStringLiteral("MARK ANOMALY"), this);
    m_markButton->setEnabled(false);
    m_markButton->setStyleSheet(
        "QPushButton { background-color: #ff6f00; color: white; font-weight: bold; border-radius: 4px; "
        "padding: 8px 20px; }QPushButton:disabled { background-color: #2a2a2a; }");
    row->addWidget(m_recordButton);
    row->addWidget(m_stopButton);
    row->addWidget(m_markButton);
    row->addWidget(new HelpButton(QStringLiteral("EVP Recorder"), guideHtml(), this));
    // The status wraps in what the row leaves rather than widening the page.
    m_statusLabel = new QLabel(QStringLiteral("Idle"), this);
    m_statusLabel->setStyleSheet(kIdleStatusStyle);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_statusLabel, 1);
    layout->addLayout(row);

    m_markLog = new QTextEdit(this);
    m_markLog->setReadOnly(true);
    m_markLog->setFont(QFont(QStringLiteral("Monospace"), 10));
    m_markLog->setMaximumHeight(150);
    m_markLog->setStyleSheet("QTextEdit { background-color: #0a0a1a; color: #ff5252; border: none; }");
    // One block per mark line: the log keeps the same newest marks as the list.
    m_markLog->document()->setMaximumBlockCount(EVPSessionModel::kMaxKeptMarks);
    layout->addWidget(m_markLog);
    setStyleSheet("background-color: #0d0d1a;");

    m_clockTimer = new QTimer(this);
    m_clockTimer->setInterval(kClockRefreshMs);
    connect(m_clockTimer, &QTimer::timeout, this, &EVPRecorderWidget::refreshClock);
    connect(m_recordButton, &QPushButton::clicked, this, &EVPRecorderWidget::onRecordClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &EVPRecorderWidget::onStopClicked);
    connect(m_markButton, &QPushButton::clicked, this, &EVPRecorderWidget::onMarkClicked);

    QUORVEL_LOG(LogLevel::INFO, kModule, "EVP session recorder initialized");
}

EVPRecorderWidget::~EVPRecorderWidget() = default;

// The time is worked out afresh from the clock and not counted in ticks, so a late or dropped
// timeout delays the display but adds no lasting error.
void EVPRecorderWidget::refreshClock() { m_timeLabel->setText(EVPSessionModel::clockText(m_session.elapsedS(m_clock()))); }

void EVPRecorderWidget::onRecordClicked() {
    if (m_recording.load()) return;
    m_session.start(m_clock());
    m_recording = true;
    m_recordButton->setEnabled(false);
    m_stopButton->setEnabled(true);
    m_markButton->setEnabled(true);
    // No audio is captured here; the status says so rather than claiming a recording.
    m_statusLabel->setText(QStringLiteral("SESSION ACTIVE — marks only, no audio recorded"));
    m_statusLabel->setStyleSheet(kSessionStatusStyle);
    m_timeLabel->setStyleSheet(kSessionClockStyle);
    // The first timeout comes a full interval later, so without this call the label would go on
    // showing the previous session's time for about a second.
    refreshClock();
    m_clockTimer->start();
}

void EVPRecorderWidget::onStopClicked() {
    if (!m_recording.load()) return;
    m_clockTimer->stop();
    m_session.stop(m_clock());
    m_recording = false;
    m_recordButton->setEnabled(true);
    m_stopButton->setEnabled(false);
    m_markButton->setEnabled(false);
    m_statusLabel->setText(EVPSessionModel::stoppedText(m_session.sessionMarkCount()));
    m_statusLabel->setStyleSheet(kIdleStatusStyle);
    m_timeLabel->setStyleSheet(kIdleClockStyle);
}

void EVPRecorderWidget::onMarkClicked() {
    EVPMark mark;
    // The model decides whether the mark is accepted. If it refuses, no line is added to the log;
    // otherwise the line is built from the time in `mark`.
    if (!m_session.mark(m_clock(), &mark)) return;
    // Lines from earlier sessions stay above the new ones, because starting a session does not
    // clear this log; the block limit set in the constructor drops the oldest.
    m_markLog->append(EVPSessionModel::markLogLine(mark.time));
}

void EVPRecorderWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    p.fillRect(rect(), QColor("#0d0d1a"));
    // Held until the function ends, so code that takes the same mutex cannot replace the samples
    // between the size check and the last line drawn.
    std::lock_guard lock(m_waveformMutex);
    const size_t n = m_waveform.size();
    if (n < 2) return;
    QPen centre(QColor("#1e1414"), 1, Qt::DashLine);
    p.setPen(centre);
    p.drawLine(20, 150, w - 20, 150);
    p.setPen(QPen(QColor("#ff1744"), 1));
    // Samples are spread between margins of 20 pixels. With a width of 440 and 100 samples the
    // step is 400 / 100 = 4, so sample 0 lies at x = 20 and sample 99 at 20 + 4 * 99 = 416.
    const double step = double(w - 40) / double(n);
    for (size_t i = 1; i < n; ++i) {
        // Zero lies on the dashed line at y = 150 and positive samples go up: 0.5 gives 150 - 30 =
        // 120 and -1 gives 210. Values are not clamped, so a sample beyond 1 leaves the band from
        // 90 to 210.
        const float y0 = 150.0f - 60.0f * m_waveform[i - 1];
        const float y1 = 150.0f - 60.0f * m_waveform[i];
        p.drawLine(QPointF(20 + step * double(i - 1), y0), QPointF(20 + step * double(i), y1));
    }
}

// The text promises marks only and no audio, as does the status line set in onRecordClicked; a
// change to what the tab records must reach both.
QString EVPRecorderWidget::guideHtml() {
    return QStringLiteral(
        "<h2>EVP Session Recorder</h2>"
        "<h3>How It Works</h3>"
        "<p>REC EVP SESSION starts a session clock. Press <b>MARK ANOMALY</b> whenever you hear or suspect "
        "something: each mark is logged with the seconds into the session. STOP ends the session and reports "
        "how many anomalies you marked.</p>"
        "<p>This tab records <b>no audio</b> and makes no automatic marks. To keep the sound, start the "
        "<b>Audio Monitor</b>'s REC at the same moment; its WAV file and these mark times then line up.</p>"
        "<h3>The Science</h3>"
        "<p>EVP are commonly graded in three classes by how audible they are: class A is clear to anyone, "
        "class B needs attention, class C is faint and open to interpretation. Energy is judged as the "
        "root-mean-square level of each audio buffer in dB; a burst some 20 dB over the noise floor stands "
        "out from the background.</p>"
        "<h3>Best Practices</h3>"
        "<ul><li>Use an external microphone, away from the computer's fans.</li>"
        "<li>Keep the room silent; say aloud any noise you make yourself.</li>"
        "<li>Leave pauses of 10 to 20 seconds between questions.</li>"
        "<li>Press MARK ANOMALY at once, so the time is close to the event.</li>"
        "<li>Afterwards, review the marked moments in the Audio Monitor's recording.</li></ul>");
}

// Writes the widget's public members directly; it starts no session and asks for no repaint. A
// null widget returns before any setting is read. Text that is not a number becomes 0 in the
// numeric fields.
void applyEvpRecorderSettings(EVPRecorderWidget* widget, FeatureSettings& settings) {
    if (!widget) return;
    widget->recordingDir = settings.value("recordingDir").toString();
    widget->sessionFormat = settings.value("format").toInt();
    widget->autoMarkDb = settings.value("autoMarkDb").toDouble();
    widget->autoStart = settings.value("autoStart").toBool();
}

}  // namespace QELTQuorvel
