// The television picture widget and the DVB-T viewer around it.
#include "tovrin.dvbt.video.viewer.h"

#include "quorvel.logging.engine.h"
#include "tovrin.dvbt.demod.pipeline.h"
#include "tovrin.ui.shown.text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "dvbt-decode";
// The volume slider keeps room to be moved when the page is at its
// narrowest; without a floor the row squeezes it down to its handle.
constexpr int kVolumeMinWidthPx = 80;
constexpr int kVolumeMaxWidthPx = 120;

const QColor kBackground(10, 10, 10);
const QColor kOutline(40, 40, 50);
const QColor kMessageColour(120, 120, 140);
constexpr int kMessageMarginPx = 8;

const char* kWatchStyle =
    "QPushButton { background-color: #2e7d32; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
    "16px; }QPushButton:hover { background-color: #388e3c; }QPushButton:disabled { background-color: #424242; "
    "color: #808080; }";
const char* kStopStyle =
    "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
    "16px; }QPushButton:hover { background-color: #d32f2f; }QPushButton:disabled { background-color: #424242; "
    "color: #808080; }";
const char* kStatusStyle = "color: #808090; font-family: Monospace;";
const char* kErrorStyle = "color: #ff4444; font-family: Monospace;";

}  // namespace

// Centres the largest rectangle of the frame's proportions inside the area. A 720x576 frame in a
// 320x240 area scales to 300x240 and lands at x = (320 - 300) / 2 = 10, y = 0. A frame without
// width or height gives a null rectangle.
QRect fitVideoFrame(QSize frameSize, QSize areaSize) {
    if (frameSize.isEmpty()) return {};
    const QSize fitted = frameSize.scaled(areaSize, Qt::KeepAspectRatio);
    return {(areaSize.width() - fitted.width()) / 2, (areaSize.height() - fitted.height()) / 2, fitted.width(),
            fitted.height()};
}

// ---------------------------------------------------------------- widget

DVBTVideoWidget::DVBTVideoWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 240);
    setStyleSheet(QStringLiteral("background-color: #0a0a0a;"));
}

DVBTVideoWidget::~DVBTVideoWidget() = default;

QImage DVBTVideoWidget::frame() const {
    std::lock_guard lock(m_mutex);
    // QImage shares its pixels between copies, so little work is done under the lock, and a later
    // setFrame() does not alter the image the caller holds.
    return m_frame;
}

QString DVBTVideoWidget::message() const {
    std::lock_guard lock(m_mutex);
    return m_message;
}

bool DVBTVideoWidget::hasFrame() const {
    std::lock_guard lock(m_mutex);
    return m_hasFrame;
}

// Picture, flag and message change under one lock, so a paint cannot see a new frame beside an old
// message. The lock ends before update(), which only schedules the paint; paintEvent() then takes
// the same mutex itself.
void DVBTVideoWidget::setFrame(QImage frame) {
    {
        std::lock_guard lock(m_mutex);
        m_frame = std::move(frame);
        m_hasFrame = true;
        m_message.clear();
    }
    update();
}

void DVBTVideoWidget::showMessage(QString message) {
    {
        std::lock_guard lock(m_mutex);
        m_message = std::move(message);
        // Only the flag hides the picture: m_frame keeps its image, so frame() can still return
        // the last one while hasFrame() is false.
        m_hasFrame = false;
    }
    update();
}

void DVBTVideoWidget::clearDisplay() {
    {
        std::lock_guard lock(m_mutex);
        // Drops the image as well, unlike showMessage(), which keeps it in memory.
        m_frame = QImage();
        m_hasFrame = false;
        m_message = kIdleMessage;
    }
    update();
}

void DVBTVideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintedTextLog texts(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Covers the whole widget first, because a fitted picture can leave bars at its sides or above
    // and below it.
    painter.fillRect(rect(), kBackground);
    // Held until the painting ends, so the image and message cannot be replaced halfway; a
    // setFrame() on another thread waits meanwhile.
    std::lock_guard lock(m_mutex);
    // A null image passed to setFrame() fails this test, and since setFrame() also cleared the
    // message, only the background is drawn.
    if (m_hasFrame && !m_frame.isNull()) {
        const QRect target = fitVideoFrame(m_frame.size(), size());
        painter.drawImage(target, m_frame);
        painter.setPen(QPen(kOutline, 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline covers one pixel more than the rectangle's width and height, so this
        // one runs just outside the picture. For a target at x 10 and 300 wide, the lines fall on
        // x 9 and x 310, while the picture covers 10 to 309. Where the picture touches the
        // widget's edge, that side is clipped away.
        painter.drawRect(QRect(target.x() - 1, target.y() - 1, target.width() + 1, target.height() + 1));
    } else if (!m_message.isEmpty()) {
        painter.setPen(kMessageColour);
        painter.setFont(QFont(QStringLiteral("Monospace"), 12));
        // Wrapped inside a margin: a line wider than a narrow pane would
        // otherwise lose its ends on both sides.
        texts.draw(painter, rect().adjusted(kMessageMarginPx, 0, -kMessageMarginPx, 0), Qt::AlignCenter | Qt::TextWordWrap,
                   m_message);
    }
}

// ---------------------------------------------------------------- viewer

DVBTVideoViewer::DVBTVideoViewer(DVBTDemodPipeline* pipeline, QWidget* parent)
    : QWidget(parent), m_pipeline(pipeline) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_videoWidget = new DVBTVideoWidget(this);
    // The stretch of 1 gives spare height to the picture, while the rows below keep their own.
    layout->addWidget(m_videoWidget, 1);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(8, 4, 8, 4);
    m_watchButton = new QPushButton(QStringLiteral("WATCH"), this);
    m_watchButton->setMinimumWidth(80);
    m_watchButton->setStyleSheet(QString::fromLatin1(kWatchStyle));
    connect(m_watchButton, &QPushButton::clicked, this, [this] {
        // Starts the channel last given to viewChannel() again; a channel number of 0 or less
        // makes the click do nothing.
        if (m_currentChannel.channel > 0) viewChannel(m_currentChannel);
    });
    controls->addWidget(m_watchButton);

    m_stopButton = new QPushButton(QStringLiteral("STOP"), this);
    m_stopButton->setMinimumWidth(80);
    m_stopButton->setEnabled(false);
    m_stopButton->setStyleSheet(QString::fromLatin1(kStopStyle));
    connect(m_stopButton, &QPushButton::clicked, this, &DVBTVideoViewer::stopViewing);
    controls->addWidget(m_stopButton);
    controls->addSpacing(16);

    auto* volumeLabel = new QLabel(QStringLiteral("Vol:"), this);
    volumeLabel->setStyleSheet(QStringLiteral("color: #b0b0c0;"));
    controls->addWidget(volumeLabel);
    m_volumeSlider = new QSlider(Qt::Horizontal, this);
    m_volumeSlider->setRange(0, 100);
    // Set before valueChanged is connected, so building the viewer does not call setVolume().
    m_volumeSlider->setValue(75);
    m_volumeSlider->setMinimumWidth(kVolumeMinWidthPx);
    m_volumeSlider->setMaximumWidth(kVolumeMaxWidthPx);
    connect(m_volumeSlider, &QSlider::valueChanged, this, [this](int value) {
        // The slider's 0 to 100 becomes 0.0 to 1.0, so 75 is passed on as 0.75.
        if (m_pipeline) m_pipeline->setVolume(static_cast<float>(value) / 100.0f);
    });
    controls->addWidget(m_volumeSlider);
    controls->addStretch();
    layout->addLayout(controls);

    // The channel and the state take a row of their own: beside the buttons
    // they would not fit the pane the Digital TV page leaves the viewer.
    auto* state = new QHBoxLayout;
    state->setContentsMargins(8, 0, 8, 4);
    m_channelLabel = new QLabel(QStringLiteral("No channel"), this);
    m_channelLabel->setStyleSheet(QStringLiteral("color: #80c0a0; font-weight: bold; font-family: Monospace;"));
    state->addWidget(m_channelLabel);
    state->addStretch();
    m_statusLabel = new QLabel(QStringLiteral("Idle"), this);
    m_statusLabel->setStyleSheet(QString::fromLatin1(kStatusStyle));
    state->addWidget(m_statusLabel);
    layout->addLayout(state);

    // The stream's description can be longer than the page is wide: it
    // wraps rather than widening the page (and with it the window).
    m_infoLabel = new QLabel(QString(), this);
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setStyleSheet(QStringLiteral("color: #606070; font-size: 9px; font-family: Monospace;"));
    m_infoLabel->setContentsMargins(8, 0, 8, 4);
    layout->addWidget(m_infoLabel);

    // Without a pipeline the page is still built, and viewChannel() reports the lack of one. These
    // are Qt's automatic connections: a signal emitted on another thread is queued to the
    // receiving widget's thread. Frames go straight to the picture widget, bypassing the viewer.
    if (m_pipeline) {
        connect(m_pipeline, &DVBTDemodPipeline::pipelineStateChanged, this, &DVBTVideoViewer::onPipelineStateChanged);
        connect(m_pipeline, &DVBTDemodPipeline::pipelineError, this, &DVBTVideoViewer::onPipelineError);
        connect(m_pipeline, &DVBTDemodPipeline::streamInfoAvailable, this, &DVBTVideoViewer::onStreamInfo);
        connect(m_pipeline, &DVBTDemodPipeline::videoFrameReady, m_videoWidget, &DVBTVideoWidget::setFrame);
    }
}

// Does not call stopViewing(); ending a running viewing is left to the pipeline's owner.
DVBTVideoViewer::~DVBTVideoViewer() = default;

// The channel and the starting texts are set before the pipeline is started. If startViewing()
// reports an error during the call, its text then replaces "Starting..." instead of being
// overwritten by it.
void DVBTVideoViewer::viewChannel(DVBTChannel channel) {
    m_currentChannel = channel;
    m_channelLabel->setText(
        QStringLiteral("Ch %1  %2 MHz").arg(channel.channel).arg(channel.frequencyHz / 1e6, 0, 'f', 1));
    m_videoWidget->showMessage(QStringLiteral("Tuning to channel %1...").arg(channel.channel));
    m_statusLabel->setText(QStringLiteral("Starting..."));
    if (!m_pipeline) {
        onPipelineError(QStringLiteral("No video pipeline"));
        return;
    }
    // On success the buttons switch at once, without waiting for pipelineStateChanged. On failure
    // nothing is changed here, so an error text can only come through onPipelineError().
    if (m_pipeline->startViewing(channel)) {
        m_watchButton->setEnabled(false);
        m_stopButton->setEnabled(true);
    }
}

void DVBTVideoViewer::stopViewing() {
    // The pipeline is stopped before the texts are set, so a "Pipeline stopped" message written
    // during this call is replaced by "Stopped". A state signal that was queued arrives later and
    // has the last word.
    if (m_pipeline) m_pipeline->stopViewing();
    m_watchButton->setEnabled(true);
    m_stopButton->setEnabled(false);
    m_videoWidget->showMessage(QStringLiteral("Stopped"));
    m_statusLabel->setText(QStringLiteral("Idle"));
    // Otherwise the ended stream's description would stay beside the idle state.
    m_infoLabel->clear();
}

// Keeps exactly one of the two buttons enabled. Going active leaves the tuning message in place
// until the first frame clears it in setFrame(); going inactive hides the last picture, so it does
// not stand there as if still live.
void DVBTVideoViewer::onPipelineStateChanged(bool active) {
    m_watchButton->setEnabled(!active);
    m_stopButton->setEnabled(active);
    m_statusLabel->setText(active ? QStringLiteral("Decoding...") : QStringLiteral("Idle"));
    if (!active) m_videoWidget->showMessage(QStringLiteral("Pipeline stopped"));
}

// Serves the pipeline's signal and also viewChannel() when there is no pipeline. It resets the
// controls so that WATCH can try again, but does not itself stop the pipeline.
void DVBTVideoViewer::onPipelineError(QString error) {
    // The red stays: later states read in red too, until the viewer is rebuilt.
    m_statusLabel->setText(QStringLiteral("Error"));
    m_statusLabel->setStyleSheet(QString::fromLatin1(kErrorStyle));
    m_videoWidget->showMessage(QStringLiteral("Error: ") + error);
    m_watchButton->setEnabled(true);
    m_stopButton->setEnabled(false);
    // The log keeps the error's text after a later state change or message has replaced it on the
    // page.
    QUORVEL_LOG(LogLevel::ERROR, kModule, "Pipeline error: " + error.toStdString());
}

void DVBTVideoViewer::onStreamInfo(QString info) { m_infoLabel->setText(info); }

}  // namespace QELTQuorvel
