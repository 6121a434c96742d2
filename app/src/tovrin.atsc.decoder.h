// Watching a television channel as the "ATSC (US)" and "DVB-T2 (EU)" tabs do:
// which ATSC decoder program runs (a user template or the first of the
// known programs found), where ffmpeg is, and the session that holds the
// dongle in its "DVB-T View" mode and pipes its raw IQ stream through the
// decoder (when there is one) into ffmpeg, whose RGB output is cut into
// 640 x 480 pictures. Programs are started with argument lists, never
// through a shell.
#pragma once

#include "tovrin.dvbt.child.io.h"
#include "tovrin.dvbt.ffmpeg.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace QELTQuorvel {

class RTLSDRDevice;
struct IQSamples;

// The folder searched after the system path: where locally built programs
// (gr-atsc, a hand-built ffmpeg) are installed.
inline constexpr char kLocalProgramFolder[] = "/usr/local/bin";

// Where programs are looked for: the folders of the system path, in order,
// then one fixed folder.
struct ProgramSearch {
    QStringList pathFolders;
    QString fixedFolder;

    // The PATH of the process now, and fixedFolder.
    static ProgramSearch fromEnvironment(const QString& fixedFolder = QString::fromLatin1(kLocalProgramFolder));
    // The first executable file name in pathFolders; empty when none.
    QString onPath(const QString& name) const;
    // onPath, else fixedFolder/name when a file exists there; empty when
    // neither. Pure apart from the file system.
    QString find(const QString& name) const;
};

// "atsc_rx", "gr-atsc-rx", "atsc_decoder": the decoder programs tried, in order.
const QStringList& atscDecoderCandidates();

// The user's decode template with every "{freq}" replaced by frequencyHz in
// whole hertz and every "{sample_rate}" by sampleRate (case-sensitive), split
// at blanks; runs of blanks give no empty part. Pure.
QStringList splitDecodeTemplate(const QString& decodeTemplate, double frequencyHz, uint32_t sampleRate);

// The decoder of one viewing; empty program: none (the raw-sample picture).
struct DecoderChoice {
    QString program;
    QStringList arguments;
    bool fromTemplate = false;
    bool isEmpty() const { return program.isEmpty(); }
};

// The template when its first part names an existing file (taken literally,
// relative to the working directory); else the first candidate the search
// finds, run with "--freq", the frequency, "--sample-rate", the rate,
// "--stdin"; else none. Pure apart from the file system.
DecoderChoice chooseAtscDecoder(const QString& decodeTemplate, double frequencyHz, uint32_t sampleRate,
                                const ProgramSearch& search);

// The ffmpeg a television tab runs: the program QELT_FFMPEG names when that
// is set (empty when it names nothing), else "ffmpeg" on the search's path,
// else fixedFolder/ffmpeg whether or not it exists (its start then fails).
QString locateTvFFmpeg(const ProgramSearch& search);

// One viewing at a time. Lives on the GUI thread, which owns the child
// processes and does all their I/O. onIQBlock runs on the dongle's streaming
// thread and only hands the bytes on and queues one drain. The counters may
// be read from any thread; the figures about the children belong to the GUI
// thread.
class TvDecodeSession : public QObject {
    Q_OBJECT
public:
    static constexpr uint32_t kViewSampleRate = 2400000;
    static constexpr int kStartWaitMs = 5000;
    static constexpr int kStopWaitMs = 3000;

    enum class StartResult : uint8_t {
        Started,
        SdrRefused,    // the dongle's mode was refused; nothing was started
        StreamFailed,  // the stream did not start; children ended, mode released
        FFmpegFailed,  // ffmpeg did not start within kStartWaitMs; decoder ended, mode released
    };

    // device: not owned, may be null (every start is refused). logModule: a
    // string literal ("atsc", "dvbt2").
    TvDecodeSession(RTLSDRDevice* device, const char* logModule, QObject* parent = nullptr);
    // Stops a viewing under way.
    ~TvDecodeSession() override;

    // GUI thread. Stops a viewing under way first, then takes the dongle's
    // "DVB-T View" mode, tunes it to frequencyHz at 2.4 MS/s with automatic
    // gain, starts the decoder (a decoder that does not start within 5 s is
    // dropped with a warning: the raw-sample picture instead) and ffmpeg
    // (transport stream in with a decoder, grey raw frames without), then
    // the stream. Blocks up to 10 s while the children start. Every result
    // but Started leaves no child and no stream running and no mode held.
    StartResult start(double frequencyHz, const DecoderChoice& decoder, const QString& ffmpegProgram);
    // GUI thread; does nothing unless active. Stops the stream (no block
    // arrives after it), empties the IQ slot when it holds this session's
    // callable, releases the mode, then ends the decoder and ffmpeg
    // (terminate, up to 3 s each, then kill). Nothing of the viewing is
    // queued once it returns.
    void stop();

    bool isActive() const { return m_active.load(); }  // any thread
    bool hasDecoder() const { return m_decoder != nullptr; }
    qint64 decoderProcessId() const { return m_decoder ? m_decoder->processId() : 0; }
    qint64 ffmpegProcessId() const { return m_ffmpeg ? m_ffmpeg->processId() : 0; }
    QStringList ffmpegArguments() const { return m_ffmpegArguments; }  // of the last start

    // Streaming thread (or a test): hands the block to the GUI thread for the
    // IQ consumer (the decoder, else ffmpeg); ignored unless active.
    void onIQBlock(const IQSamples& block);

    // For the test bed, the window summary and tests.
    int64_t pendingIQBytes() const { return m_handoff.pendingBytes(); }
    uint64_t droppedIQBytes() const { return m_handoff.droppedBytes(); }          // hand-off over its limit
    uint64_t droppedWriteBytes() const { return m_droppedWriteBytes.load(); }    // a child's write buffer full
    uint64_t writtenIQBytes() const { return m_writtenIQBytes.load(); }          // into the IQ consumer
    uint64_t forwardedBytes() const { return m_forwardedBytes.load(); }          // decoder -> ffmpeg
    uint64_t framesEmitted() const { return m_framesEmitted.load(); }
    uint64_t framesDropped() const { return m_framesDropped.load(); }
    uint64_t errorLinesSeen() const { return m_decoderErrors.linesSeen() + m_ffmpegErrors.linesSeen(); }
    // GUI thread: bytes waiting in the children's write buffers, and error
    // output read but not yet handled.
    int64_t bytesWaitingToWrite() const;
    int64_t errorBytesWaiting() const;

signals:
    // A deep copy of one 640 x 480 RGB picture.
    void frameReady(QImage frame);
    // GUI thread: the viewing's stream ended by itself (its reads failed);
    // the viewing has been stopped (see stop()). reason is the dongle's.
    void streamEnded(QString reason);

private slots:
    void drainIQ();
    void onFFmpegOutput();
    void onDecoderOutput();
    void onFFmpegErrors();
    void onDecoderErrors();

private:
    QProcess* startChild(const QString& program, const QStringList& arguments);
    void endChildren();

    RTLSDRDevice* m_device;
    const char* m_logModule;
    QProcess* m_decoder = nullptr;  // children of this session; GUI thread only
    QProcess* m_ffmpeg = nullptr;
    QStringList m_ffmpegArguments;
    std::atomic<bool> m_active{false};
    QByteArray m_frameBuf;  // ffmpeg output not yet cut into pictures

    IQByteHandoff m_handoff;
    BoundedErrorLines m_decoderErrors;  // GUI thread only
    BoundedErrorLines m_ffmpegErrors;
    QElapsedTimer m_errorClock;

    std::atomic<uint64_t> m_droppedWriteBytes{0};
    std::atomic<uint64_t> m_writtenIQBytes{0};
    std::atomic<uint64_t> m_forwardedBytes{0};
    std::atomic<uint64_t> m_framesEmitted{0};
    std::atomic<uint64_t> m_framesDropped{0};
};

}  // namespace QELTQuorvel
