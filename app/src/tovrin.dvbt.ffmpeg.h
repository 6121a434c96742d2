// The ffmpeg picture converter of the television tabs: where the program is
// found, its two argument lists, cutting its RGB output into frames, and a
// bounded reader of its error output. ffmpeg is started as a child process
// and never linked; these are the pure rules its callers share.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string_view>

namespace QELTQuorvel {

class ReportLimiter;

// Names the ffmpeg program to run instead of searching for one: a path, or a
// bare name searched on the system path. A name that finds nothing counts as
// "no ffmpeg" (tests point it at fakes or at nothing).
inline constexpr char kFFmpegProgramEnv[] = "QELT_FFMPEG";

// The picture every caller gets: 640 x 480, 3 bytes per pixel (R, G, B).
inline constexpr int kVideoFrameWidth = 640;
inline constexpr int kVideoFrameHeight = 480;
inline constexpr int kVideoFrameRate = 15;
inline constexpr int64_t kRgbFrameBytes = int64_t{kVideoFrameWidth} * kVideoFrameHeight * 3;
// Output kept waiting beyond this many whole frames is old picture: fewer
// than four frames stay, so the picture lags by at most about 0.2 s.
inline constexpr int kMaxKeptFrames = 3;

// The fixed places searched before the system path, in order: the Homebrew
// and local prefixes of the original platform read as Linux's local prefix,
// then the distribution's.
QStringList ffmpegSearchPlaces();

// Any thread. The program named by QELT_FFMPEG when that is set (empty when
// it names nothing that exists); otherwise the first of places that exists
// as a file, else "ffmpeg" on the system path; empty when none is found.
QString findFFmpegProgram(const QStringList& places = ffmpegSearchPlaces());

// Raw samples read as grey frames of width x height at 15 frames/s on
// standard input, RGB frames of the same size on standard output.
QStringList ffmpegRawPictureArguments(int width = kVideoFrameWidth, int height = kVideoFrameHeight);
// An MPEG transport stream on standard input, 640 x 480 RGB frames out.
QStringList ffmpegTransportStreamArguments();

// Cuts whole RGB frames of width x height from the front of buffer. When
// more than kMaxKeptFrames frames wait, the oldest whole frames are dropped
// first, so fewer than four remain; each remaining whole frame is passed to
// emitFrame, in order, as a deep copy (QImage::Format_RGB888); a partial
// frame stays in buffer for the next read. Returns the frames dropped.
// Any one thread at a time per buffer.
int cutRgbFrames(QByteArray& buffer, int width, int height, const std::function<void(const QImage&)>& emitFrame);

// Reads a child's error output without letting it grow: bytes are split
// into lines, each line is cleaned to printable text and shortened, and at
// most kLinesPerWindow lines per kWindowMs are handed out to be logged (the
// program's one rate limit, ReportLimiter); the rest are counted and summed
// up in one line before the next line handed out. A line longer than
// kMaxLineChars is cut; its rest is dropped unread. One thread at a time;
// a new run of the child takes a new reader (move-assigned).
class BoundedErrorLines {
public:
    static constexpr int kMaxLineChars = 200;
    static constexpr int kLinesPerWindow = 5;
    static constexpr int64_t kWindowMs = 10000;

    BoundedErrorLines();
    ~BoundedErrorLines();
    BoundedErrorLines(BoundedErrorLines&&) noexcept;
    BoundedErrorLines& operator=(BoundedErrorLines&&) noexcept;

    // bytes: what was read now; nowMs: any steady clock. Returns the lines to
    // log now, oldest first.
    QStringList feed(const QByteArray& bytes, int64_t nowMs);
    // The unfinished last line (when the child has ended), and the summary
    // of lines held back since the last line handed out.
    QStringList finish(int64_t nowMs);

    uint64_t linesSeen() const;
    uint64_t linesSuppressed() const;
    // Bytes of the unfinished line held for the next read (bounded).
    int pendingBytes() const { return static_cast<int>(m_partial.size()); }

private:
    void takeLine(const QByteArray& raw, int64_t nowMs, QStringList& out);

    QByteArray m_partial;
    bool m_partialCut = false;  // the unfinished line passed kMaxLineChars
    std::unique_ptr<ReportLimiter> m_limiter;
};

// One thread at a time. Logs each of `lines` (from BoundedErrorLines) as a
// WARN line "<who>: <line>" of `module`, from the caller's source line.
void logChildErrorLines(const char* module, std::string_view who, const QStringList& lines,
                        std::source_location where = std::source_location::current());

}  // namespace QELTQuorvel
