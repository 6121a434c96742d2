// Decoder choice, ffmpeg location and the television tabs' viewing session.
#include "tovrin.atsc.decoder.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.atsc.scanner.model.h"
#include "tovrin.device.rtlsdr.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace QELTQuorvel {

// PATH is read once, so later changes to the variable do not reach this object. Empty entries are
// skipped: "/usr/bin::/opt/bin" gives two folders, and the gap is not taken as the current
// directory.
ProgramSearch ProgramSearch::fromEnvironment(const QString& fixedFolder) {
    ProgramSearch search;
    search.pathFolders = qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    search.fixedFolder = fixedFolder;
    return search;
}

// The first match in PATH order wins. A directory can carry the executable bit too, hence the
// additional test for a file.
QString ProgramSearch::onPath(const QString& name) const {
    for (const QString& folder : pathFolders) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable()) return candidate.filePath();
    }
    return {};
}

// The fixed folder is a fallback, looked at only when PATH has no match. A file there is accepted
// without the executable test that onPath() makes.
QString ProgramSearch::find(const QString& name) const {
    QString path = onPath(name);
    if (path.isEmpty() && !fixedFolder.isEmpty()) {
        const QString fixed = QDir(fixedFolder).filePath(name);
        if (QFileInfo(fixed).isFile()) path = fixed;
    }
    return path;
}

// The order is a preference: chooseAtscDecoder() takes the first name it finds and does not look
// at the rest.
const QStringList& atscDecoderCandidates() {
    static const QStringList names{QStringLiteral("atsc_rx"), QStringLiteral("gr-atsc-rx"),
                                   QStringLiteral("atsc_decoder")};
    return names;
}

namespace {

// Goes through an integer because QString::number on a double would write 605000000 as "6.05e+08".
QString wholeHertz(double hz) { return QString::number(std::llround(hz)); }

}  // namespace

// The placeholders are filled in before the split. "/opt/rx -f {freq} -s {sample_rate}" at 605 MHz
// and 2400000 becomes "/opt/rx", "-f", "605000000", "-s", "2400000". Quotes have no special
// meaning, so a path containing a space falls into two parts.
QStringList splitDecodeTemplate(const QString& decodeTemplate, double frequencyHz, uint32_t sampleRate) {
    QString command = decodeTemplate;
    command.replace(QStringLiteral("{freq}"), wholeHertz(frequencyHz));
    command.replace(QStringLiteral("{sample_rate}"), QString::number(sampleRate));
    return command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

DecoderChoice chooseAtscDecoder(const QString& decodeTemplate, double frequencyHz, uint32_t sampleRate,
                                const ProgramSearch& search) {
    DecoderChoice choice;
    if (!decodeTemplate.isEmpty()) {
        QStringList parts = splitDecodeTemplate(decodeTemplate, frequencyHz, sampleRate);
        // The program part is tested as a path, not looked up in PATH, so a bare name counts only
        // if that file is in the current directory. A template that fails this test is passed over
        // and the known decoders are tried.
        if (!parts.isEmpty() && QFileInfo(parts.first()).isFile()) {
            choice.program = parts.takeFirst();
            choice.arguments = parts;
            choice.fromTemplate = true;
            return choice;
        }
    }
    for (const QString& name : atscDecoderCandidates()) {
        const QString path = search.find(name);
        if (path.isEmpty()) continue;
        choice.program = path;
        choice.arguments = {QStringLiteral("--freq"), wholeHertz(frequencyHz), QStringLiteral("--sample-rate"),
                            QString::number(sampleRate), QStringLiteral("--stdin")};
        return choice;
    }
    // Still empty here, which start() takes as "no decoder" and feeds the samples straight to
    // ffmpeg.
    return choice;
}

// When the variable is set, even to nothing, neither PATH nor the fixed folder is searched. The
// fixed folder's path is returned without checking that the file exists; a wrong one shows up when
// startChild() fails.
QString locateTvFFmpeg(const ProgramSearch& search) {
    if (qEnvironmentVariableIsSet(kFFmpegProgramEnv)) return findFFmpegProgram({});
    const QString onPath = search.onPath(QStringLiteral("ffmpeg"));
    return onPath.isEmpty() ? QDir(search.fixedFolder).filePath(QStringLiteral("ffmpeg")) : onPath;
}

// ---------------------------------------------------------------- session

TvDecodeSession::TvDecodeSession(RTLSDRDevice* device, const char* logModule, QObject* parent)
    : QObject(parent), m_device(device), m_logModule(logModule) {
    // One clock times the error lines of both children and keeps running across sessions.
    m_errorClock.start();
}

TvDecodeSession::~TvDecodeSession() { stop(); }

// Blocks the calling thread for up to kStartWaitMs. A child that does not start is logged and
// ended here, so callers only have to deal with null.
QProcess* TvDecodeSession::startChild(const QString& program, const QStringList& arguments) {
    auto* child = new QProcess(this);
    // Standard output carries the video data; error text merged into it would corrupt the stream.
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->setProgram(program);
    child->setArguments(arguments);
    child->start(QIODevice::ReadWrite);
    if (child->waitForStarted(kStartWaitMs)) return child;
    QUORVEL_LOG(LogLevel::WARN, m_logModule,
                "Could not start " + program.toStdString() + ": " + child->errorString().toStdString());
    endChildProcess(child, this, kStopWaitMs);
    return nullptr;
}

// Takes the device, starts the children and only then starts the stream, so that a consumer exists
// before the first block arrives. A decoder that fails to start is tolerated; a missing ffmpeg or
// a failed stream undoes what was done so far.
TvDecodeSession::StartResult TvDecodeSession::start(double frequencyHz, const DecoderChoice& decoder,
                                                    const QString& ffmpegProgram) {
    stop();
    const std::string holder = tvFeatureName(m_logModule, SDRDeviceMode::DVBTView);
    if (!m_device || !m_device->requestMode(SDRDeviceMode::DVBTView, holder)) return StartResult::SdrRefused;
    if (m_device->handle()) m_device->setSampleRate(kViewSampleRate);
    m_device->setFrequency(frequencyHz);
    if (m_device->handle()) m_device->setTunerGainMode(0);  // automatic gain

    m_handoff.clear();
    m_frameBuf.clear();
    m_decoderErrors = BoundedErrorLines();
    m_ffmpegErrors = BoundedErrorLines();
    m_writtenIQBytes.store(0);
    m_forwardedBytes.store(0);

    if (!decoder.isEmpty()) {
        m_decoder = startChild(decoder.program, decoder.arguments);
        if (m_decoder) {
            // Read, so that a chatty decoder never grows the process's buffer.
            connect(m_decoder, &QProcess::readyReadStandardError, this, &TvDecodeSession::onDecoderErrors);
        } else {
            QUORVEL_LOG(LogLevel::WARN, m_logModule, "Real ATSC decoder failed to start; falling back to RF Vision");
        }
    }

    // Chosen by the decoder that really started, not the one asked for, because drainIQ() uses the
    // same test to decide who gets the samples. The two must agree, or ffmpeg would be told to
    // expect the wrong input.
    m_ffmpegArguments = m_decoder ? ffmpegTransportStreamArguments() : ffmpegRawPictureArguments();
    m_ffmpeg = ffmpegProgram.isEmpty() ? nullptr : startChild(ffmpegProgram, m_ffmpegArguments);
    // The session is not active yet, so stop() would return at once; the device and a decoder
    // already running have to be released here.
    if (!m_ffmpeg) {
        m_device->releaseMode();
        endChildren();
        return StartResult::FFmpegFailed;
    }
    connect(m_ffmpeg, &QProcess::readyReadStandardOutput, this, &TvDecodeSession::onFFmpegOutput);
    connect(m_ffmpeg, &QProcess::readyReadStandardError, this, &TvDecodeSession::onFFmpegErrors);
    if (m_decoder) connect(m_decoder, &QProcess::readyReadStandardOutput, this, &TvDecodeSession::onDecoderOutput);

    m_device->setIQCallback([this](const IQSamples& block) { onIQBlock(block); }, this,
                            [this](const std::string& reason) {
                                // The report is moved to this object's thread, because stop()
                                // handles the child processes, and a QProcess must be used on the
                                // thread it lives in.
                                postToThread(this, [this, reason = QString::fromStdString(reason)] {
                                    // A stop since the report took back what it
                                    // queued; a late one finds none active.
                                    if (!m_active.load()) return;
                                    QUORVEL_LOG(LogLevel::WARN, m_logModule,
                                                "Viewing stopped: the SDR stream ended (" + reason.toStdString() + ")");
                                    stop();
                                    emit streamEnded(reason);
                                });
                            });
    // Blocks are taken from the stream's first on.
    m_active.store(true);
    if (!m_device->startStreaming()) {
        // Cleared first, so that a block which still arrives is ignored while the callback and the
        // children are being removed.
        m_active.store(false);
        m_device->clearIQCallback(this);
        m_handoff.clear();
        endChildren();
        m_device->releaseMode();
        return StartResult::StreamFailed;
    }
    return StartResult::Started;
}

void TvDecodeSession::stop() {
    // The exchange lets just one call do the work; repeated calls, such as the destructor's after
    // an earlier stop, return here.
    if (!m_active.exchange(false)) return;
    // The stream ends before the children do, so that samples stop coming before their consumer
    // goes away.
    endViewingStream(m_device, this, m_handoff);
    endChildren();
}

void TvDecodeSession::endChildren() {
    // What they still say on the way out is logged first.
    if (m_decoder) onDecoderErrors();
    if (m_ffmpeg) onFFmpegErrors();
    logChildErrorLines(m_logModule, "decoder", m_decoderErrors.finish(m_errorClock.elapsed()));
    logChildErrorLines(m_logModule, "ffmpeg", m_ffmpegErrors.finish(m_errorClock.elapsed()));
    QProcess* decoder = m_decoder;
    QProcess* ffmpeg = m_ffmpeg;
    // Both pointers are cleared before the processes are ended: a signal delivered during the wait
    // then finds null in its slot and returns.
    m_decoder = nullptr;
    m_ffmpeg = nullptr;
    endChildProcess(decoder, this, kStopWaitMs);
    endChildProcess(ffmpeg, this, kStopWaitMs);
    m_frameBuf.clear();
}

// Touches only the atomic flag and the handoff, and leaves the processes to drainIQ() on this
// object's thread. A drain is posted only when push() returns true, not for each block.
void TvDecodeSession::onIQBlock(const IQSamples& block) {
    if (!m_active.load()) return;
    if (m_handoff.push(block.data.data(), block.data.size()))
        postToThread(this, [this] { drainIQ(); });
}

void TvDecodeSession::drainIQ() {
    const QByteArray taken = m_handoff.take();
    // A drain posted before a stop can run after it. The handoff is emptied before this test, so
    // those samples are discarded rather than left for the next session.
    if (taken.isEmpty() || !m_active.load()) return;
    QProcess* consumer = m_decoder ? m_decoder : m_ffmpeg;
    if (writeBoundedToChild(consumer, taken, m_droppedWriteBytes))
        m_writtenIQBytes.fetch_add(static_cast<uint64_t>(taken.size()));
}

void TvDecodeSession::onDecoderOutput() {
    if (!m_decoder) return;
    const QByteArray stream = m_decoder->readAllStandardOutput();
    // The decoder's output becomes ffmpeg's input. Bytes are counted as forwarded only if the
    // write was accepted.
    if (writeBoundedToChild(m_ffmpeg, stream, m_droppedWriteBytes))
        m_forwardedBytes.fetch_add(static_cast<uint64_t>(stream.size()));
}

void TvDecodeSession::onFFmpegOutput() {
    if (!m_ffmpeg) return;
    m_frameBuf.append(m_ffmpeg->readAllStandardOutput());
    // A pipe delivers pieces of any size, so bytes collect here until at least one whole picture
    // is present.
    if (m_frameBuf.size() < kRgbFrameBytes) return;
    const int dropped = cutRgbFrames(m_frameBuf, kVideoFrameWidth, kVideoFrameHeight, [this](const QImage& frame) {
        m_framesEmitted.fetch_add(1);
        emit frameReady(frame);
    });
    m_framesDropped.fetch_add(static_cast<uint64_t>(dropped));
}

void TvDecodeSession::onFFmpegErrors() {
    if (m_ffmpeg)
        logChildErrorLines(m_logModule, "ffmpeg",
                           m_ffmpegErrors.feed(m_ffmpeg->readAllStandardError(), m_errorClock.elapsed()));
}

void TvDecodeSession::onDecoderErrors() {
    if (m_decoder)
        logChildErrorLines(m_logModule, "decoder",
                           m_decoderErrors.feed(m_decoder->readAllStandardError(), m_errorClock.elapsed()));
}

int64_t TvDecodeSession::bytesWaitingToWrite() const {
    return (m_decoder ? m_decoder->bytesToWrite() : 0) + (m_ffmpeg ? m_ffmpeg->bytesToWrite() : 0);
}

// Counts both the text not yet read from the children and what the two collectors still hold back.
int64_t TvDecodeSession::errorBytesWaiting() const {
    return childErrorBytesWaiting(m_decoder) + childErrorBytesWaiting(m_ffmpeg) + m_decoderErrors.pendingBytes() +
           m_ffmpegErrors.pendingBytes();
}

}  // namespace QELTQuorvel
