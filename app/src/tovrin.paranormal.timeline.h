// The "Timeline" tab: anomaly events of nine sensors drawn in one lane
// each, coincidences ringed and marked by a line through all lanes, with a
// coincidence count, CLEAR and a status line. No instrument feeds it yet;
// appendEvent is the writer. Geometry lives in tovrin.paranormal.timeline.model.
#pragma once

#include "tovrin.paranormal.timeline.model.h"
#include "tovrin.settings.dialog.h"

#include <QWidget>

#include <deque>
#include <mutex>

class QLabel;
class QPushButton;

namespace QELTQuorvel {

class FeatureSettings;

class AnomalyTimelineWidget : public QWidget {
    Q_OBJECT
public:
    explicit AnomalyTimelineWidget(QWidget* parent = nullptr);
    ~AnomalyTimelineWidget() override;

    // Any thread: appends `event` (callers append in time order) under the
    // event mutex, then requests a repaint on the GUI thread. Never blocks
    // longer than a paint holds the mutex.
    void appendEvent(const TimelineEvent& event);
    // Any thread. A copy of the events.
    std::deque<TimelineEvent> events() const;

    // Stored only; the drawn range always runs from the first to the last event.
    double coincidenceWindowS = 2.0;
    int32_t coincidenceThreshold = 3;
    int32_t timeSpanS = 120;

    // For tests and the test bed.
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* coincidenceLabel() const { return m_coincidenceLabel; }
    QPushButton* clearButton() const { return m_clearButton; }

    static QString guideHtml();

signals:
    void coincidenceDetected(int sensorCount, double timestamp);

public slots:
    void onClearClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::deque<TimelineEvent> m_events;
    int32_t m_coincidenceCount = 0;
    mutable std::mutex m_eventMutex;  // guards m_events and m_coincidenceCount
    QLabel* m_statusLabel = nullptr;
    QLabel* m_coincidenceLabel = nullptr;
    QPushButton* m_clearButton = nullptr;
};

// Stores "coincidenceWindow", "coincidenceThreshold" and "timeSpan" and
// repaints. GUI thread.
void applyTimelineSettings(AnomalyTimelineWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
