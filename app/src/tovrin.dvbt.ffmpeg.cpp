// The ffmpeg picture converter: search, argument lists, frame cutting and
// the bounded error-output reader.
#include "tovrin.dvbt.ffmpeg.h"

#include "quorvel.logging.engine.h"
#include "tovrin.guarded.call.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>

namespace QELTQuorvel {

// Supplies what a caller needs to run ffmpeg as a child process: the program's path, an argument
// list for raw grey input or for a transport stream, a cutter for the picture bytes it writes and
// a rate-limited reader for its error text. Both argument lists read pipe:0 and write headerless
// rgb24 frames to pipe:1, the layout cutRgbFrames takes apart. Error bytes go through
// BoundedErrorLines::feed while the child runs and through finish once it has ended, and the lines
// returned suit logChildErrorLines. Between reads, state lives in the caller's buffer and in each
// reader's partial line and limiter.
QStringList ffmpegSearchPlaces() {
    return {QStringLiteral("/usr/local/bin/ffmpeg"), QStringLiteral("/usr/bin/ffmpeg")};
}

QString findFFmpegProgram(const QStringList& places) {
    const QString named = qEnvironmentVariable(kFFmpegProgramEnv);
    // A name that is set decides alone: when it finds nothing the result is empty, and neither
    // places nor the plain "ffmpeg" search is tried.
    if (!named.isEmpty()) {
        if (!named.contains(QLatin1Char('/'))) return QStandardPaths::findExecutable(named);
        return QFileInfo(named).isFile() ? named : QString();
    }
    for (const QString& place : places)
        if (QFileInfo(place).isFile()) return place;
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QStringList ffmpegRawPictureArguments(int width, int height) {
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    // Order matters: options before -i describe the input, those after it the output. The size is
    // given twice because raw video carries no header that could tell it.
    return {"-f", "rawvideo", "-pixel_format", "gray", "-video_size", size, "-framerate",
            QString::number(kVideoFrameRate), "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size,
            "-v", "warning", "pipe:1"};
}

QStringList ffmpegTransportStreamArguments() {
    // The literal size has to agree with kVideoFrameWidth and kVideoFrameHeight, or a cutter
    // working with those would split the stream at the wrong bytes.
    return {"-f",     "mpegts", "-i", "pipe:0",  "-f", "rawvideo", "-pix_fmt",
            "rgb24", "-s",     "640x480", "-v", "warning", "pipe:1"};
}

int cutRgbFrames(QByteArray& buffer, int width, int height, const std::function<void(const QImage&)>& emitFrame) {
    // Widened before multiplying so the product is formed in 64 bits; 640 x 480 gives 921600
    // bytes.
    const int64_t frameBytes = int64_t{width} * height * 3;
    const int64_t size = buffer.size();
    if (frameBytes <= 0 || size < frameBytes) return 0;
    int64_t dropped = 0;
    // With 5.5 frames waiting, the excess over three is 2.5 frames and the division drops 2, which
    // leaves three whole frames and the half one.
    if (size > kMaxKeptFrames * frameBytes) dropped = (size - kMaxKeptFrames * frameBytes) / frameBytes;
    int64_t offset = dropped * frameBytes;
    const auto* bytes = reinterpret_cast<const uchar*>(buffer.constData());
    while (size - offset >= frameBytes) {
        // The QImage only borrows the bytes: copy() makes the frame the
        // receiver keeps, so the buffer may be reused at once.
        const QImage view(bytes + offset, width, height, width * 3, QImage::Format_RGB888);
        emitFrame(view.copy());
        offset += frameBytes;
    }
    // Removed once after the loop, so the rest is shifted a single time. Until here bytes points
    // into buffer, so emitFrame must not change it.
    buffer.remove(0, static_cast<qsizetype>(offset));
    return static_cast<int>(dropped);
}

// ---------------------------------------------------------------- error output

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Printable ASCII only: a child writing binary garbage must not put control
// characters into the log.
QString cleanLine(const QByteArray& raw, bool cut) {
    QString line;
    line.reserve(raw.size() + 3);
    for (const char c : raw) {
        // Where char is signed, bytes from 0x80 up would be negative; as unsigned they fail the
        // range test and each becomes one '?'.
        const auto u = static_cast<unsigned char>(c);
        line.append(u == '\t' ? QLatin1Char(' ') : (u >= 0x20 && u < 0x7f ? QLatin1Char(c) : QLatin1Char('?')));
    }
    if (cut) line.append(QStringLiteral("..."));
    return line;
}

QString heldBackLine(uint64_t heldBack) { return QStringLiteral("%1 more lines not shown").arg(heldBack); }

std::chrono::steady_clock::time_point errorClockTime(int64_t nowMs) {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs));
}

}  // namespace

BoundedErrorLines::BoundedErrorLines()
    : m_limiter(std::make_unique<ReportLimiter>(std::chrono::milliseconds(kWindowMs), ReportLimiter::Clock{},
                                                kLinesPerWindow)) {}
BoundedErrorLines::~BoundedErrorLines() = default;
BoundedErrorLines::BoundedErrorLines(BoundedErrorLines&&) noexcept = default;
BoundedErrorLines& BoundedErrorLines::operator=(BoundedErrorLines&&) noexcept = default;

uint64_t BoundedErrorLines::linesSeen() const { return m_limiter->total(); }
uint64_t BoundedErrorLines::linesSuppressed() const { return m_limiter->totalHeldBack(); }

void BoundedErrorLines::takeLine(const QByteArray& raw, int64_t nowMs, QStringList& out) {
    const bool cut = m_partialCut;
    m_partialCut = false;
    // Blank lines leave before the limiter, so they use up no allowance and are not counted. The
    // empty piece between the two ends of "\r\n" goes this way.
    if (raw.trimmed().isEmpty()) return;
    uint64_t heldBack = 0;
    if (!m_limiter->admitAt(errorClockTime(nowMs), heldBack)) return;
    if (heldBack > 0) out << heldBackLine(heldBack);
    out << cleanLine(raw, cut);
}

QStringList BoundedErrorLines::feed(const QByteArray& bytes, int64_t nowMs) {
    QStringList out;
    qsizetype pos = 0;
    const qsizetype size = bytes.size();
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && !isLineEnd(bytes[end])) ++end;
        // Only what fits in one line is kept; the rest of a long line is
        // passed over without being copied.
        const qsizetype room = kMaxLineChars - m_partial.size();
        // For a 250-byte line read at once, room is 200, so 200 bytes are kept, 50 are skipped and
        // the cut is marked. Once the line is full, room and take are 0.
        const qsizetype take = std::min(room, end - pos);
        if (take > 0) m_partial.append(bytes.constData() + pos, take);
        if (end - pos > take) m_partialCut = true;
        // No line end was found, so m_partial and its cut mark wait for the next feed or for
        // finish.
        if (end == size) break;
        takeLine(m_partial, nowMs, out);
        m_partial.clear();
        pos = end + 1;
    }
    return out;
}

QStringList BoundedErrorLines::finish(int64_t nowMs) {
    QStringList out;
    if (!m_partial.isEmpty()) takeLine(m_partial, nowMs, out);
    m_partial.clear();
    m_partialCut = false;
    // Takes the count that no later line will announce, since otherwise lines held back at the end
    // of a run would go unmentioned.
    if (const uint64_t heldBack = m_limiter->takeHeldBack(); heldBack > 0) out << heldBackLine(heldBack);
    return out;
}

void logChildErrorLines(const char* module, std::string_view who, const QStringList& lines,
                        std::source_location where) {
    auto& engine = LoggingEngine::instance();
    if (lines.isEmpty() || !engine.shouldLog(LogLevel::WARN, module)) return;
    const std::string source(logSourcePath(where.file_name()));
    for (const QString& line : lines)
        engine.log(LogLevel::WARN, module, std::string(who) + ": " + line.toStdString(), source,
                   static_cast<int32_t>(where.line()));
}

}  // namespace QELTQuorvel
