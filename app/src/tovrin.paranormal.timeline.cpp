// Multi-sensor anomaly timeline tab.
#include "tovrin.paranormal.timeline.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.help.button.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {
// Shows anomaly events as dots in sensor lanes under a header row of labels and a clear button.
// appendEvent stores an event from any thread and posts a repaint; paintEvent then has
// layoutTimeline compute the whole geometry afresh, so nothing drawn is kept between paints. One
// mutex guards the event list and the coincidence count, and a paint holds it from layout to the
// last stroke. Clearing empties the list, which brings back the empty message.
const std::string kModule = "timeline";
}  // namespace

AnomalyTimelineWidget::AnomalyTimelineWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("ANOMALY TIMELINE"), this);
    title->setStyleSheet("color: #ffab40; font-weight: bold; font-size: 13px;");
    row->addWidget(title);
    row->addStretch();
    row->addWidget(new HelpButton(QStringLiteral("Timeline"), guideHtml(), this));
    m_coincidenceLabel = new QLabel(QStringLiteral("Coincidences: 0"), this);
    m_coincidenceLabel->setStyleSheet("color: #ffab40; font-family: Monospace; font-weight: bold;");
    row->addWidget(m_coincidenceLabel);
    m_clearButton = new QPushButton(QStringLiteral("CLEAR"), this);
    m_clearButton->setStyleSheet(
        "QPushButton { background-color: #424242; color: white; border-radius: 4px; padding: 4px 12px; }");
    row->addWidget(m_clearButton);
    m_statusLabel = new QLabel(QStringLiteral("Monitoring all sensors..."), this);
    m_statusLabel->setStyleSheet("color: #808090; font-family: Monospace;");
    row->addWidget(m_statusLabel);
    layout->addLayout(row);
    layout->addStretch();  // the lanes are painted on the widget below the row
    setStyleSheet("background-color: #0d0d1a;");
    connect(m_clearButton, &QPushButton::clicked, this, &AnomalyTimelineWidget::onClearClicked);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Multi-sensor anomaly timeline initialized");
}

AnomalyTimelineWidget::~AnomalyTimelineWidget() = default;

void AnomalyTimelineWidget::appendEvent(const TimelineEvent& event) {
    {
        // Locked only for the append and released before the repaint is requested, so a thread
        // that posts is not holding up a paint.
        std::lock_guard lock(m_eventMutex);
        m_events.push_back(event);
    }
    // Widgets may only be touched on their own thread, hence the post. update() merely schedules a
    // paint, so a burst of events can be drawn by a single one.
    postToThread(this, [this] { update(); });
}

std::deque<TimelineEvent> AnomalyTimelineWidget::events() const {
    std::lock_guard lock(m_eventMutex);
    // The copy is complete before the lock is released, so the caller can walk it while other
    // threads append.
    return m_events;
}

void AnomalyTimelineWidget::onClearClicked() {
    {
        std::lock_guard lock(m_eventMutex);
        m_events.clear();
        m_coincidenceCount = 0;
    }
    m_coincidenceLabel->setText(QStringLiteral("Coincidences: 0"));
    // The list is now empty, so the next paint draws the empty message instead of lanes and dots.
    update();
}

void AnomalyTimelineWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTextLog texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height();
    p.fillRect(rect(), QColor("#0d0d1a"));
    // Held until the paint returns. A thread calling appendEvent waits that long, and nothing
    // called from here may lock the mutex again, as std::mutex is not recursive.
    std::lock_guard lock(m_eventMutex);
    const TimelineLayout layout = layoutTimeline(m_events, w, h);
    if (layout.empty) {
        p.setPen(QColor(0x50, 0x50, 0x64));
        p.setFont(QFont(QStringLiteral("Monospace"), 11));
        texts.draw(p, rect(), Qt::AlignCenter, timelineEmptyText());
        return;
    }
    const auto& lanes = timelineLanes();
    const QFont small(QStringLiteral("Monospace"), 8);
    p.setFont(small);
    for (int i = 0; i < kTimelineLaneCount; ++i) {
        const int y = layout.laneTops[i];
        p.setPen(QPen(QColor(0x19, 0x19, 0x28), 1));
        // 60 and w - 20 repeat the left and right margins that layoutTimeline uses for the dots,
        // so the separators span the same range. Change both places together.
        p.drawLine(60, y, w - 20, y);
        p.setPen(lanes[i].colour);
        // Dots are centred at y + laneHalf; the extra 4 px lowers the name's position a little
        // below that line.
        texts.draw(p, QPoint(5, y + layout.laneHalf + 4), QString::fromLatin1(lanes[i].name));
    }
    // Tests whether a span is set, not its value. With a single event there is no range, so the
    // lanes and names appear but no dots, captions or status text.
    if (!layout.spanS) return;
    for (const TimelineDot& dot : layout.dots) {
        const int r = dot.radius;
        // Pen and brush are set anew for each dot, because a coincidence leaves a dashed red pen
        // and an empty brush behind.
        p.setPen(Qt::NoPen);
        p.setBrush(lanes[dot.lane].colour);
        p.drawEllipse(QRect(dot.centre.x() - r, dot.centre.y() - r, 2 * r, 2 * r));
        if (!dot.coincidence) continue;
        p.setPen(QPen(QColor("#ff1744"), 2));
        p.setBrush(Qt::NoBrush);
        // The ring is 20 px across and so clears the coincidence dot, whose radius of 6 makes it
        // 12 px across.
        p.drawEllipse(QRect(dot.centre.x() - 10, dot.centre.y() - 10, 20, 20));
        QColor faint("#ff1744");
        faint.setAlpha(100);
        p.setPen(QPen(faint, 1, Qt::DashLine));
        // Runs from the first lane's top to the bottom of the lane area. At h = 600 the nine lanes
        // are 60 px each and end at 580, which is h - 20.
        p.drawLine(dot.centre.x(), 40, dot.centre.x(), h - 20);
    }
    p.setPen(QColor(0x50, 0x50, 0x64));
    p.setFont(small);
    texts.draw(p, QPoint(60, h - 5), layout.leftCaption);
    texts.draw(p, QPoint(w - 50, h - 5), QStringLiteral("NOW"));
    m_statusLabel->setText(layout.statusText);
}

QString AnomalyTimelineWidget::guideHtml() {
    return QStringLiteral(
        "<h2>Multi-Sensor Anomaly Timeline</h2>"
        "<h3>How It Works</h3>"
        "<p>Each sensor has its own lane, and every anomaly event is a dot in its lane, oldest on the left and "
        "newest at NOW. Events where three or more different sensors trigger within 2 seconds are flagged as a "
        "<b>coincidence</b>: a larger dot with a red ring. CLEAR empties the timeline.</p>"
        "<h3>The Science</h3>"
        "<p>One sensor alone is easily fooled; several independent sensors reacting together (multi-sensor "
        "fusion) are much harder to explain away. The coincidence window is 2 seconds by default, and a "
        "coincidence is meant to be announced aloud with the number of sensors involved. The nine lanes are EMF, "
        "EF, RF, AUDIO, VIB (vibration), TEMP, VIS (visual), REM (field pod) and OVL (word generator).</p>"
        "<h3>Best Practices</h3>"
        "<ul><li>Run all sensors together so every lane can report.</li>"
        "<li>Treat coincidences of four or more sensors as the strongest evidence.</li>"
        "<li>Review the timeline after the investigation, not only live.</li>"
        "<li>The red vertical lines show at a glance where coincidences happened.</li></ul>");
}

void applyTimelineSettings(AnomalyTimelineWidget* widget, FeatureSettings& settings) {
    // With no widget nothing is stored and the settings are not read.
    if (!widget) return;
    widget->coincidenceWindowS = settings.value("coincidenceWindow").toDouble();
    widget->coincidenceThreshold = settings.value("coincidenceThreshold").toInt();
    widget->timeSpanS = settings.value("timeSpan").toInt();
    widget->update();
}

}  // namespace QELTQuorvel
