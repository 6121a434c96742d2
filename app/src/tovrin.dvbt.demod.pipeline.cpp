// The DVB-T video pipeline: owner mode, IQ hand-off, the ffmpeg child and
// frame cutting.
#include "tovrin.dvbt.demod.pipeline.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.rtlsdr.h"


#include <algorithm>
#include <cstdio>

// Feeds the dongle's raw samples to an ffmpeg child and turns what the child writes back into
// pictures. Blocks enter on the streaming thread through onIQSamples, wait in the bounded
// hand-off, and are written to the child by drainPendingIQ on the GUI thread; the child's output
// collects in m_videoBuffer until whole frames can be cut from it. m_active gates both ends: it is
// set before the stream starts and cleared first when a viewing ends, so late blocks, drains and
// child exits are ignored.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

// The macro above may name this before it is defined, since it is expanded only where a line is
// logged.
constexpr const char* kModule = "dvbt-decode";

// Six decimals keep single hertz: 474000000 gives "474.000000".
std::string mhzText(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", hz / 1e6);
    return text;
}

}  // namespace

DVBTDemodPipeline::DVBTDemodPipeline(RTLSDRDevice* device, QObject* parent) : QObject(parent), m_device(device) {
    m_errorClock.start();
    QUORVEL_LOG_INFO("DVB-T decode pipeline created");
}

// stopViewing returns at once when nothing is being viewed, so the buffers are emptied here in
// either case.
DVBTDemodPipeline::~DVBTDemodPipeline() {
    stopViewing();
    m_videoBuffer = QByteArray();
    m_handoff.clear();
}

void DVBTDemodPipeline::setVolume(float volume) { m_volume.store(std::clamp(volume, 0.0f, 1.0f)); }

// Takes things in order: program check, owner mode, tuning, child, callback, stream. Each failure
// gives back what was taken before it, so the mode is never left held by a viewing that did not
// start.
bool DVBTDemodPipeline::startViewing(const DVBTChannel& channel) {
    if (m_active.load()) stopViewing();
    if (!m_device || !m_device->isConnected()) {
        emit pipelineError(QStringLiteral("RTL-SDR device not connected"));
        return false;
    }
    if (findFFmpeg().isEmpty()) {
        emit pipelineError(QStringLiteral("Missing dependencies: leandvb and/or ffmpeg not found"));
        return false;
    }
    m_currentChannel = channel;
    if (!m_device->requestMode(SDRDeviceMode::DVBTView)) {
        emit pipelineError(QStringLiteral("Failed to acquire SDR for DVB-T viewing") +
                           QString::fromStdString(sdrHeldBySuffix(*m_device)));
        return false;
    }
    m_device->setSampleRate(kViewSampleRate);
    m_device->setFrequency(channel.frequencyHz);
    m_device->setTunerGainMode(0);  // automatic gain

    m_videoBuffer.clear();
    m_handoff.clear();

    QUORVEL_LOG_INFO("Using raw-IQ RF visualization via ffmpeg");
    emit streamInfoAvailable(QStringLiteral(
        "RF Vision — live IQ visualization (broadcast TV decode needs a DVB-S signal; terrestrial US TV is "
        "ATSC, not decodable here)"));

    // The child must run before samples flow, because drained bytes without a running child are
    // discarded uncounted.
    if (!startFFmpegVideo()) {
        cleanupProcesses();
        m_device->releaseMode();
        return false;
    }
    // The end report is posted to the GUI thread, because onStreamEnded stops the viewing and
    // touches the child.
    m_device->setIQCallback([this](const IQSamples& samples) { onIQSamples(samples); }, this,
                            [this](const std::string& reason) {
                                postToThread(this, [this, reason = QString::fromStdString(reason)] {
                                    onStreamEnded(reason);
                                });
                            });
    // Accepting blocks before the stream starts, so the picture begins with
    // the stream's first block instead of losing what arrives meanwhile.
    m_active.store(true);
    if (!m_device->startStreaming()) {
        // Cleared first, so a drain already queued finds no viewing. stopViewing is not used here:
        // it would announce the end of a viewing whose start was never announced.
        m_active.store(false);
        emit pipelineError(QStringLiteral("Failed to start SDR streaming"));
        m_device->clearIQCallback(this);
        m_handoff.clear();
        cleanupProcesses();
        m_device->releaseMode();
        return false;
    }
    emit pipelineStateChanged(true);
    QUORVEL_LOG_INFO("Pipeline started: Ch " + std::to_string(channel.channel) + " at " +
                         mhzText(channel.frequencyHz) + " MHz");
    return true;
}

bool DVBTDemodPipeline::startFFmpegVideo() {
    const QString path = findFFmpeg();
    if (path.isEmpty()) {
        emit pipelineError(QStringLiteral("ffmpeg binary not found"));
        return false;
    }
    m_frameWidth = kVideoFrameWidth;
    m_frameHeight = kVideoFrameHeight;
    // Widened before multiplying; three bytes per RGB pixel make 640 x 480 x 3 = 921600 bytes a
    // frame.
    m_frameBytes = int64_t{m_frameWidth} * m_frameHeight * 3;
    m_errorLines = BoundedErrorLines();
    // Starts again with each viewing, unlike the counters of dropped bytes and of frames, which
    // run on for the life of the pipeline.
    m_writtenIQBytes.store(0);

    m_ffmpegProcess = new QProcess(this);
    connect(m_ffmpegProcess, &QProcess::readyReadStandardOutput, this, &DVBTDemodPipeline::onFFmpegVideoReadyRead);
    // Read, so that a chatty ffmpeg (a warning per damaged block) never grows
    // the process's buffer; logged at a bounded rate.
    connect(m_ffmpegProcess, &QProcess::readyReadStandardError, this, &DVBTDemodPipeline::onFFmpegErrorOutput);
    connect(m_ffmpegProcess, &QProcess::finished, this, &DVBTDemodPipeline::onFFmpegFinished);
    m_ffmpegProcess->setProgram(path);
    m_ffmpegProcess->setArguments(ffmpegRawPictureArguments(m_frameWidth, m_frameHeight));

    QUORVEL_LOG_INFO("Starting ffmpeg video decoder: " + path.toStdString());
    m_ffmpegProcess->start(QIODevice::ReadWrite);
    if (!m_ffmpegProcess->waitForStarted(kStartWaitMs)) {
        emit pipelineError(QStringLiteral("Failed to start ffmpeg: ") + m_ffmpegProcess->errorString());
        // Disconnected before the delete, so the failed child cannot call back into this object;
        // the null pointer then makes cleanupProcesses skip it.
        m_ffmpegProcess->disconnect(this);
        delete m_ffmpegProcess;
        m_ffmpegProcess = nullptr;
        return false;
    }
    return true;
}

void DVBTDemodPipeline::onIQSamples(const IQSamples& samples) {
    if (!m_active.load()) return;
    // push returns true only when no drain is owed, so blocks arriving before the GUI thread gets
    // round to it share one queued call.
    if (m_handoff.push(samples.data.data(), samples.data.size()))
        postToThread(this, [this] { drainPendingIQ(); });
}

void DVBTDemodPipeline::drainPendingIQ() {
    // Taken before the checks, because take also clears the owed-drain flag; were it left set, no
    // later push would queue a drain.
    const QByteArray taken = m_handoff.take();
    if (taken.isEmpty() || !m_active.load()) return;
    if (writeBoundedToChild(m_ffmpegProcess, taken, m_droppedWriteBytes))
        m_writtenIQBytes.fetch_add(static_cast<uint64_t>(taken.size()));
}

void DVBTDemodPipeline::onFFmpegVideoReadyRead() {
    if (!m_ffmpegProcess) return;
    m_videoBuffer.append(m_ffmpegProcess->readAllStandardOutput());
    // Output arrives in pieces of any size, so less than one frame stays in the buffer for the
    // next read.
    if (m_frameBytes == 0 || m_videoBuffer.size() < m_frameBytes) return;
    const int dropped = cutRgbFrames(m_videoBuffer, m_frameWidth, m_frameHeight, [this](const QImage& frame) {
        m_framesEmitted.fetch_add(1);
        emit videoFrameReady(frame);
    });
    m_framesDropped.fetch_add(static_cast<uint64_t>(dropped));
}

void DVBTDemodPipeline::onFFmpegErrorOutput() {
    if (!m_ffmpegProcess) return;
    logChildErrorLines(kModule, "ffmpeg",
                       m_errorLines.feed(m_ffmpegProcess->readAllStandardError(), m_errorClock.elapsed()));
}

void DVBTDemodPipeline::onFFmpegFinished(int exitCode, QProcess::ExitStatus status) {
    if (!m_active.load()) return;
    // Its last words say why it ended; they are logged before the exit.
    onFFmpegErrorOutput();
    logChildErrorLines(kModule, "ffmpeg", m_errorLines.finish(m_errorClock.elapsed()));
    QUORVEL_LOG_WARN("ffmpeg exited: code=" + std::to_string(exitCode) +
                         " status=" + std::to_string(static_cast<int>(status)));
    // An exit with code 0 ends the viewing without an error. The error goes out before stopViewing
    // reports the inactive state; onStreamEnded reports in the opposite order.
    if (exitCode != 0) emit pipelineError(QStringLiteral("Video decode failed (exit %1)").arg(exitCode));
    stopViewing();
}

void DVBTDemodPipeline::stopViewing() {
    // The exchange lets one call do the work; a repeated stop, such as the destructor's, returns
    // here.
    if (!m_active.exchange(false)) return;
    // The stream ends before the child, so no new block arrives while the child is being let go.
    // This also removes other calls queued to this object, an end report among them.
    endViewingStream(m_device, this, m_handoff);
    cleanupProcesses();
    emit pipelineStateChanged(false);
    QUORVEL_LOG_INFO("Pipeline stopped");
}

void DVBTDemodPipeline::onStreamEnded(const QString& reason) {
    // A stop since the report took back what it queued; a late one of an
    // earlier viewing finds none active.
    if (!m_active.load()) return;
    QUORVEL_LOG_WARN("Viewing stopped: the SDR stream ended (" + reason.toStdString() + ")");
    stopViewing();
    emit pipelineError(QString::fromStdString(sdrStreamEndedText(reason.toStdString())));
}

void DVBTDemodPipeline::cleanupProcesses() {
    QProcess* process = m_ffmpegProcess;
    // Forgotten before it is ended: the child may live on until it exits, but nothing here reaches
    // it again.
    m_ffmpegProcess = nullptr;
    endChildProcess(process, this, kTerminateWaitMs);
    m_videoBuffer.clear();
}

int64_t DVBTDemodPipeline::pendingIQBytes() const { return m_handoff.pendingBytes(); }

int64_t DVBTDemodPipeline::bytesWaitingToWrite() const {
    return m_ffmpegProcess ? m_ffmpegProcess->bytesToWrite() : 0;
}

int64_t DVBTDemodPipeline::errorBytesWaiting() const {
    // Adds what the process object still holds unread to what m_errorLines has taken in but not
    // yet handled.
    return childErrorBytesWaiting(m_ffmpegProcess) + m_errorLines.pendingBytes();
}

}  // namespace QELTQuorvel
