// The DVB-T video pipeline: holds the RTL-SDR in its DVB-T View owner mode
// at 2.4 MS/s with automatic gain and streams the raw IQ bytes into an
// ffmpeg child, which reads them as grey 640 x 480 frames and writes RGB
// frames back; the pipeline cuts those into pictures. No television
// demodulation takes place: the picture is a live view of the raw samples.
#pragma once

#include "tovrin.dvbt.child.io.h"
#include "tovrin.dvbt.ffmpeg.h"
#include "tovrin.dvbt.scanner.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QString>

#include <atomic>
#include <cstdint>

namespace QELTQuorvel {

class RTLSDRDevice;
struct IQSamples;

// Lives on the GUI thread, which owns the ffmpeg child and does all process
// I/O. onIQSamples runs on the dongle's streaming thread and only appends to
// the bounded hand-off and queues one drain. The atomic counters and
// pendingIQBytes may be read from any thread; the figures about the child
// (bytes waiting, error lines, process id) belong to the GUI thread.
class DVBTDemodPipeline : public QObject {
    Q_OBJECT
public:
    // Bytes of IQ waiting for the GUI thread, and bytes waiting in the
    // process's write buffer, are each held to this (4 MiB, just under a
    // second of the 4.8 MB/s stream); bytes beyond it are dropped and
    // counted, so a stalled GUI or ffmpeg stalls the picture, not memory.
    static constexpr int64_t kMaxPendingBytes = kMaxChildBacklogBytes;
    static constexpr uint32_t kViewSampleRate = 2400000;
    static constexpr int kStartWaitMs = 5000;
    static constexpr int kTerminateWaitMs = 3000;

    // device: not owned, may be null (starting then fails). Logs "DVB-T
    // decode pipeline created".
    explicit DVBTDemodPipeline(RTLSDRDevice* device, QObject* parent = nullptr);
    // Stops viewing (the child is ended, the dongle given back).
    ~DVBTDemodPipeline() override;

    // GUI thread. Stops a running viewing first (pipelineStateChanged(false)).
    // Blocks up to 5 s while ffmpeg starts. True when viewing started; every
    // false result has been reported through pipelineError before returning,
    // and then no child runs and the dongle's mode is released.
    bool startViewing(const DVBTChannel& channel);
    // GUI thread; does nothing unless viewing. Blocks until the streaming
    // thread has ended and for up to 4 s while ffmpeg is ended (terminate,
    // then kill). Once it returns no drain is queued and no block is taken.
    void stopViewing();

    // The program the next start runs; empty when there is none.
    static QString findFFmpeg() { return findFFmpegProgram(); }

    bool isActive() const { return m_active.load(); }
    DVBTChannel currentChannel() const { return m_currentChannel; }
    void setVolume(float volume);  // clamped to 0..1; nothing plays it (no sound is decoded)
    float volume() const { return m_volume.load(); }

    // For the test bed, the window summary and tests.
    int64_t pendingIQBytes() const;
    // Bytes in the child's write buffer; 0 when there is no child. GUI thread.
    int64_t bytesWaitingToWrite() const;
    bool isDrainScheduled() const { return m_handoff.isDrainScheduled(); }
    uint64_t droppedIQBytes() const { return m_handoff.droppedBytes(); }       // hand-off over its limit
    uint64_t droppedWriteBytes() const { return m_droppedWriteBytes.load(); } // write buffer over its limit
    uint64_t writtenIQBytes() const { return m_writtenIQBytes.load(); }      // handed to the child this viewing
    uint64_t framesEmitted() const { return m_framesEmitted.load(); }
    uint64_t framesDropped() const { return m_framesDropped.load(); }
    uint64_t errorLinesSeen() const { return m_errorLines.linesSeen(); }
    uint64_t errorLinesSuppressed() const { return m_errorLines.linesSuppressed(); }
    // Bytes of error output read but not yet handled; GUI thread.
    int64_t errorBytesWaiting() const;
    qint64 ffmpegProcessId() const { return m_ffmpegProcess ? m_ffmpegProcess->processId() : 0; }

    // The IQ callback, on the dongle's streaming thread: appends the block
    // to the hand-off (or drops it, past the limit) and queues one drain;
    // ignored unless viewing.
    void onIQSamples(const IQSamples& samples);

signals:
    void videoFrameReady(QImage frame);
    void pipelineStateChanged(bool active);
    void pipelineError(QString error);
    void streamInfoAvailable(QString info);

public slots:
    // GUI thread: the child's output, cut into frames.
    void onFFmpegVideoReadyRead();
    // GUI thread, queued by onIQSamples: the hand-off into the child.
    void drainPendingIQ();
    void onFFmpegFinished(int exitCode, QProcess::ExitStatus status);

private:
    bool startFFmpegVideo();
    // GUI thread: the viewing's stream ended by itself. Stops viewing, then
    // reports the reason through pipelineError.
    void onStreamEnded(const QString& reason);
    void cleanupProcesses();
    void onFFmpegErrorOutput();

    RTLSDRDevice* m_device;
    QProcess* m_ffmpegProcess = nullptr;  // child of this object; GUI thread only
    std::atomic<bool> m_active{false};
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int64_t m_frameBytes = 0;
    QByteArray m_videoBuffer;  // ffmpeg output not yet cut; GUI thread only

    IQByteHandoff m_handoff;  // streaming thread -> GUI thread

    DVBTChannel m_currentChannel;
    std::atomic<float> m_volume{0.75f};

    BoundedErrorLines m_errorLines;  // GUI thread only
    QElapsedTimer m_errorClock;

    std::atomic<uint64_t> m_droppedWriteBytes{0};
    std::atomic<uint64_t> m_writtenIQBytes{0};
    std::atomic<uint64_t> m_framesEmitted{0};
    std::atomic<uint64_t> m_framesDropped{0};
};

}  // namespace QELTQuorvel
