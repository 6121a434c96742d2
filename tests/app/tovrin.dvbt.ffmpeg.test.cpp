// The ffmpeg picture converter's rules: search order, argument lists, frame
// cutting and the bounded error-output reader.
#include "tovrin.dvbt.ffmpeg.h"

#include "dvbt.video.fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

using namespace QELTQuorvel;
using QELTQuorvel::testing::ScopedEnv;

namespace {

// Returns false if the file can't be opened or its mode can't be set. Without `executable` the
// owner's execute bit is not added, which lets the search tests tell "exists" from "can be run".
bool makeFile(const QString& path, bool executable) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFile::ExeOwner);
}

}  // namespace

TEST(FFmpegArguments, RawPictureListIsExactlyTheConverterOne) {
    const QStringList want = {"-f", "rawvideo", "-pixel_format", "gray", "-video_size", "640x480", "-framerate", "15",
                              "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "640x480", "-v", "warning",
                              "pipe:1"};
    EXPECT_EQ(ffmpegRawPictureArguments(), want);
    // Positions 5 and 15 are the values after "-video_size" and "-s". Input and output size must
    // change together, because a raw picture stream carries no size of its own for ffmpeg to read.
    EXPECT_EQ(ffmpegRawPictureArguments(320, 240).at(5), "320x240");
    EXPECT_EQ(ffmpegRawPictureArguments(320, 240).at(15), "320x240");
}

TEST(FFmpegArguments, TransportStreamListReadsMpegTs) {
    const QStringList want = {"-f", "mpegts", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "640x480",
                              "-v", "warning", "pipe:1"};
    EXPECT_EQ(ffmpegTransportStreamArguments(), want);
}

TEST(FFmpegSearch, PlacesComeInOrderThenThePath) {
    EXPECT_EQ(ffmpegSearchPlaces(), (QStringList{"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}));
    // A program named by this variable overrides the list of places, as the next test shows, so a
    // setting on the host must not reach these checks.
    ScopedEnv noOverride(kFFmpegProgramEnv, QByteArray());
    QTemporaryDir dir;
    const QString first = dir.filePath("first-ffmpeg"), second = dir.filePath("second-ffmpeg");
    // Only the second place exists at this point, and it is not marked executable: a listed place
    // counts by existing.
    ASSERT_TRUE(makeFile(second, false));
    EXPECT_EQ(findFFmpegProgram({first, second}), second) << "a place that does not exist is passed over";
    ASSERT_TRUE(makeFile(first, false));
    EXPECT_EQ(findFFmpegProgram({first, second}), first) << "the first place that exists wins";

    // None of the places: "ffmpeg" on the system path.
    QTemporaryDir pathDir;
    ASSERT_TRUE(makeFile(pathDir.filePath("ffmpeg"), true));
    ScopedEnv path("PATH", pathDir.path().toUtf8());
    EXPECT_EQ(findFFmpegProgram({dir.filePath("nowhere")}), pathDir.filePath("ffmpeg"));
    // This directory is never created, so neither the list nor the path can supply a program.
    ScopedEnv emptyPath("PATH", dir.filePath("empty").toUtf8());
    EXPECT_TRUE(findFFmpegProgram({dir.filePath("nowhere")}).isEmpty()) << "nothing anywhere: empty";
}

TEST(FFmpegSearch, TheVariableNamesTheProgramOrNothing) {
    QTemporaryDir dir;
    const QString fake = dir.filePath("fake-ffmpeg");
    ASSERT_TRUE(makeFile(fake, true));
    {
        ScopedEnv named(kFFmpegProgramEnv, fake.toUtf8());
        // The one listed place does not exist, so a match can only have come from the variable.
        EXPECT_EQ(findFFmpegProgram({fake + ".other"}), fake);
    }
    {
        // A name that finds nothing is "no ffmpeg", even where one is installed.
        ScopedEnv missing(kFFmpegProgramEnv, dir.filePath("missing").toUtf8());
        // The listed program does exist here, so an empty result proves that the search does not
        // fall back to the places.
        EXPECT_TRUE(findFFmpegProgram({fake}).isEmpty());
    }
    {
        ScopedEnv path("PATH", dir.path().toUtf8());
        ScopedEnv bare(kFFmpegProgramEnv, "fake-ffmpeg");
        EXPECT_EQ(findFFmpegProgram({}), fake) << "a bare name is searched on the path";
    }
}

// ---------------------------------------------------------------- frames

namespace {

// Frames whose every byte is their sequence number, plus a partial tail.
QByteArray numberedFrames(double frames) {
    QByteArray bytes;
    // A fraction gives a cut-off last frame: 2.5 frames of 640x480 at 3 bytes a pixel are 2.5 *
    // 921600 = 2304000 bytes.
    const auto total = static_cast<qsizetype>(frames * kRgbFrameBytes);
    bytes.reserve(total);
    // Numbering starts at 1, so the first frame's bytes differ from a zeroed buffer. With 2.5
    // frames the tail is filled with 3.
    for (qsizetype i = 0; i < total; ++i) bytes.append(static_cast<char>(i / kRgbFrameBytes + 1));
    return bytes;
}

}  // namespace

TEST(FFmpegFrames, OneReadIsCutIntoWholeFramesKeepingFewerThanFour) {
    // At most the three newest whole frames are emitted, and older whole ones are counted as
    // dropped. From 4.5 frames four are whole: 1 is dropped, 2, 3 and 4 are emitted, and half a
    // frame stays for the next read.
    const struct {
        const char* name;
        double framesRead;
        int wantDropped;
        std::vector<int> wantEmitted;  // sequence numbers, oldest first
        qsizetype wantLeft;
    } kCases[] = {
        {"five-frames-keep-only-the-newest-three", 5.0, 2, {3, 4, 5}, 0},
        {"two-and-a-half-emit-two-keep-half", 2.5, 0, {1, 2}, kRgbFrameBytes / 2},
        {"less-than-a-frame-waits", 0.5, 0, {}, kRgbFrameBytes / 2},
        {"three-and-a-half-drop-nothing", 3.5, 0, {1, 2, 3}, kRgbFrameBytes / 2},
        {"four-and-a-half-drop-the-oldest", 4.5, 1, {2, 3, 4}, kRgbFrameBytes / 2},
        {"nothing-read", 0.0, 0, {}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QByteArray buffer = numberedFrames(c.framesRead);
        std::vector<int> emitted;
        // The buffer is passed by reference and shortened in place: emitted and dropped frames
        // leave it, and the partial tail moves to its front.
        const int dropped = cutRgbFrames(buffer, kVideoFrameWidth, kVideoFrameHeight, [&](const QImage& frame) {
            EXPECT_EQ(frame.format(), QImage::Format_RGB888);
            EXPECT_EQ(frame.size(), QSize(640, 480));
            // All bytes of a frame are equal, so one channel gives its sequence number. The last
            // pixel is read because it would show the next frame's number if a cut fell too late.
            emitted.push_back(qRed(frame.pixel(639, 479)));
        });
        EXPECT_EQ(dropped, c.wantDropped);
        EXPECT_EQ(emitted, c.wantEmitted);
        EXPECT_EQ(buffer.size(), c.wantLeft);
        // Equal first and last bytes mean that one sequence number fills the rest. A leftover byte
        // of an emitted frame would make them differ.
        if (c.wantLeft > 0) EXPECT_EQ(buffer.at(0), buffer.at(c.wantLeft - 1)) << "only the partial frame stays";
    }
}

TEST(FFmpegFrames, PixelsComeInRgbOrderRowByRowAndOwnTheirBytes) {
    QByteArray buffer(static_cast<qsizetype>(kRgbFrameBytes), '\0');
    // A row is 640 * 3 = 1920 bytes with no padding, so pixel (5, 479) starts at 479 * 1920 + 15 =
    // 919695 and its blue byte is two further on.
    auto at = [&](int x, int y) { return static_cast<qsizetype>(y) * 1920 + x * 3; };
    buffer[at(0, 0)] = 10, buffer[at(0, 0) + 1] = 20, buffer[at(0, 0) + 2] = 30;
    buffer[at(639, 0)] = 40;
    buffer[at(5, 479) + 2] = 50;
    QImage got;
    // Assigning a QImage shares its pixels instead of copying them, so `got` survives the refill
    // below only if the emitted frame does not point into the buffer.
    cutRgbFrames(buffer, 640, 480, [&](const QImage& frame) { got = frame; });
    ASSERT_FALSE(got.isNull());
    buffer.fill('\x7f', kRgbFrameBytes);  // reused at once by the next read
    EXPECT_EQ(got.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(got.pixel(639, 0), qRgb(40, 0, 0));
    EXPECT_EQ(got.pixel(5, 479), qRgb(0, 0, 50));
    EXPECT_EQ(got.bytesPerLine(), 1920);
}

// ---------------------------------------------------------------- error output

TEST(FFmpegErrorLines, LinesAreJoinedAcrossReadsAndCleaned) {
    BoundedErrorLines lines;
    EXPECT_TRUE(lines.feed("[rawvideo @ 0x1] Invalid ", 0).isEmpty()) << "half a line waits";
    // The carriage return is dropped, the blank line gives no entry, and "next\tline" is held back
    // until its line end arrives.
    EXPECT_EQ(lines.feed("data\r\n\nnext\tline", 1), QStringList{"[rawvideo @ 0x1] Invalid data"});
    EXPECT_EQ(lines.feed(QByteArray("\n\x01\xff\x1b[31m\n", 9), 2), (QStringList{"next line", "???[31m"}))
        << "control and high bytes never reach the log";
    EXPECT_TRUE(lines.finish(3).isEmpty());
    // The blank line is not counted: the three are "Invalid data", "next line" and the one with
    // replaced bytes.
    EXPECT_EQ(lines.linesSeen(), 3u);
}

TEST(FFmpegErrorLines, ALongLineIsCutAndItsRestNeverHeld) {
    BoundedErrorLines lines;
    const QByteArray garbage(1 << 20, 'x');  // a megabyte without a line end
    EXPECT_TRUE(lines.feed(garbage, 0).isEmpty());
    EXPECT_TRUE(lines.feed(garbage, 0).isEmpty());
    EXPECT_LE(lines.pendingBytes(), BoundedErrorLines::kMaxLineChars);
    // "tail" still belongs to the overlong line and vanishes with its rest. Only the line end
    // closes that line, after which "short" is read as a new one.
    const QStringList out = lines.feed("tail\nshort\n", 0);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], QString(BoundedErrorLines::kMaxLineChars, 'x') + "...");
    EXPECT_EQ(out[1], "short");
    EXPECT_EQ(lines.feed("unfinished", 0), QStringList{});
    EXPECT_EQ(lines.finish(0), QStringList{"unfinished"}) << "the last words of a child that ended";
}

TEST(FFmpegErrorLines, AFloodIsHeldToAFewLinesAWindowAndSummedUp) {
    BoundedErrorLines lines;
    QByteArray flood;
    // The first window lets 5 of these 1000 lines through. The other 995 and the "more" line below
    // make the 996 reported when the next window opens.
    for (int i = 0; i < 1000; ++i) flood += "warning " + QByteArray::number(i) + "\n";
    const QStringList first = lines.feed(flood, 0);
    ASSERT_EQ(first.size(), BoundedErrorLines::kLinesPerWindow);
    EXPECT_EQ(first.front(), "warning 0");
    EXPECT_TRUE(lines.feed("more\n", BoundedErrorLines::kWindowMs - 1).isEmpty());
    EXPECT_EQ(lines.feed("later\n", BoundedErrorLines::kWindowMs),
              (QStringList{"996 more lines not shown", "later"}));
    // Reporting the suppressed lines does not reset this total.
    EXPECT_EQ(lines.linesSuppressed(), 996u);
    EXPECT_EQ(lines.linesSeen(), 1002u);
    // "later" took one of this window's five places and the summary line took none, so four of
    // these ten pass and six are left for finish() to report.
    for (int i = 0; i < 10; ++i) lines.feed("again\n", BoundedErrorLines::kWindowMs);
    EXPECT_EQ(lines.finish(BoundedErrorLines::kWindowMs), QStringList{"6 more lines not shown"});
}
