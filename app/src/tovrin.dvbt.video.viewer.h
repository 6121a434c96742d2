// The television picture: DVBTVideoWidget shows the latest RGB frame fitted
// into itself with its aspect ratio kept (or a centred message), and
// DVBTVideoViewer puts it above WATCH / STOP, a volume slider and status
// labels bound to a DVBTDemodPipeline, whose signals it mirrors.
#pragma once

#include "tovrin.dvbt.scanner.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <mutex>

class QLabel;
class QPushButton;
class QSlider;

namespace QELTQuorvel {

class DVBTDemodPipeline;

// Where a frame of frameSize is drawn in an area of areaSize: the largest
// size with the frame's proportions that fits (computed in integers,
// truncated), centred (halves rounded toward zero). Empty for an empty frame.
QRect fitVideoFrame(QSize frameSize, QSize areaSize);

// The picture surface of the television tabs. Its slots and paintEvent
// take one mutex; every caller in the program calls them on the GUI thread.
class DVBTVideoWidget : public QWidget {
    Q_OBJECT
public:
    static inline const QString kIdleMessage = QStringLiteral("Select a locked channel and click WATCH");

    explicit DVBTVideoWidget(QWidget* parent = nullptr);
    ~DVBTVideoWidget() override;

    // Copies under the mutex, for the test bed and tests.
    QImage frame() const;
    QString message() const;
    bool hasFrame() const;

public slots:
    // Shows frame (an implicitly shared copy) and empties the message.
    void setFrame(QImage frame);
    // Shows text instead of the picture; the frame is kept, not shown.
    void showMessage(QString message);
    // Forgets the frame and shows the idle message.
    void clearDisplay();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable std::mutex m_mutex;  // guards the three members below
    QImage m_frame;
    QString m_message = kIdleMessage;
    bool m_hasFrame = false;
};

// Page 1 of the Digital TV tab's right pane. GUI thread only. The pipeline
// is not owned and must outlive the viewer (the scanner tab owns both).
class DVBTVideoViewer : public QWidget {
    Q_OBJECT
public:
    explicit DVBTVideoViewer(DVBTDemodPipeline* pipeline, QWidget* parent = nullptr);
    ~DVBTVideoViewer() override;

    DVBTChannel currentChannel() const { return m_currentChannel; }
    DVBTVideoWidget* videoWidget() const { return m_videoWidget; }
    QPushButton* watchButton() const { return m_watchButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QSlider* volumeSlider() const { return m_volumeSlider; }
    QLabel* channelLabel() const { return m_channelLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* infoLabel() const { return m_infoLabel; }

public slots:
    // Starts the pipeline on channel; blocks while ffmpeg starts (up to 5 s).
    void viewChannel(QELTQuorvel::DVBTChannel channel);
    void stopViewing();
    void onPipelineStateChanged(bool active);
    void onPipelineError(QString error);
    void onStreamInfo(QString info);

private:
    DVBTDemodPipeline* m_pipeline;
    DVBTVideoWidget* m_videoWidget = nullptr;
    QPushButton* m_watchButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QLabel* m_channelLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_infoLabel = nullptr;
    DVBTChannel m_currentChannel;
};

}  // namespace QELTQuorvel
