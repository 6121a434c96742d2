// Live trace view: a strip chart of the peak level of each sweep, the last
// 600 samples with an amplitude grid, relative-time labels, a filled trace,
// the latest peak and its frequency; direction and amplitude zoom from a
// context menu or the wheel. Painted with QPainter on a plain widget.
#pragma once

#include "tovrin.graphics.live.model.h"

#include <QWidget>

#include <cstdint>
#include <deque>
#include <mutex>

namespace QELTQuorvel {

class PacedRepaint;

class LiveTraceWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSamples = 600;
    // streamDirection values.
    static constexpr int kLeftToRight = 0;  // newest at the left edge
    static constexpr int kRightToLeft = 1;  // newest at the right edge

    struct TraceSample {
        double dbm = 0.0;
        double freqHz = 0.0;
        int64_t timestampUs = 0;  // system clock, when added
    };

    // GUI thread.
    explicit LiveTraceWidget(QWidget* parent = nullptr);
    ~LiveTraceWidget() override;

    // Any thread; holds the data mutex only for the push. Adds one sample
    // stamped now, keeping the last 600, and asks for a repaint (at most one
    // a frame, none while the widget is not shown). A level that is not a
    // finite number is dropped.
    void addSample(double dbm, double freqHz);

    // Any thread: copies taken under the data mutex, newest first.
    int sampleCount() const;
    std::deque<TraceSample> samplesSnapshot() const;

    // GUI thread. The context menu's entries; each repaints and logs.
    int streamDirection() const { return m_streamDirection; }
    void setStreamDirection(int direction);
    double rangeMinDbm() const { return m_rangeMinDbm; }
    double rangeMaxDbm() const { return m_rangeMaxDbm; }
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void clearTrace();
    // Completed paint passes, for tests and tools.
    long long paintCount() const { return m_paintCount; }

signals:
    void sampleClicked(double dbm, int64_t timestamp);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setRange(TraceRange range);

    std::deque<TraceSample> m_samples;
    int m_maxSamples = kMaxSamples;
    int m_streamDirection = kRightToLeft;
    double m_rangeMinDbm = kTraceDefaultMinDbm;
    double m_rangeMaxDbm = kTraceDefaultMaxDbm;
    mutable std::mutex m_dataMutex;
    PacedRepaint* m_dataRepaint = nullptr;  // repaints for new samples, any thread asks
    long long m_paintCount = 0;
};

}  // namespace QELTQuorvel
