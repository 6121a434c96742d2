// Decoder choice (template splitting, the candidate search over an injected
// PATH and fixed folder), where ffmpeg is taken from, and the viewing
// session on a paced dongle with the fake ffmpeg, fake decoder scripts and,
// where installed, the real ffmpeg decoding a transport stream.
#include "tovrin.atsc.decoder.h"

#include "module.log.capture.h"
#include "qt.event.wait.h"
#include "sdr.dongle.h"  // PrintTo for QString
#include "tv.scanner.fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;
using QELTQuorvel::testing::CarrierDongle;
using QELTQuorvel::testing::FakeFFmpeg;
using QELTQuorvel::testing::FakeProgramFolder;
using QELTQuorvel::testing::ScopedEnv;
using QELTQuorvel::testing::fakeFFmpegPath;
using QELTQuorvel::testing::processGone;

namespace {

// Held as a double in hertz; the arguments expected below spell it as plain digits, so a
// conversion that gave "5.09e+08" or a decimal part would fail.
constexpr double kChannel20Hz = 509000000.0;
// What a decoder found by the search is given, in contrast to one named by a template, whose
// arguments come from the template alone.
const QStringList kAutoArguments{"--freq", "509000000", "--sample-rate", "2400000", "--stdin"};

// An executable (or, with executable false, a plain) file in dir.
QString makeProgram(const QTemporaryDir& dir, const QString& name, bool executable = true) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // An empty path on failure makes the caller's comparison fail instead of pointing at a file
    // that was never written.
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // The owner's execute bit is the only difference between the two kinds, so a test can show
    // that the search looks at permission and not just at the name.
    file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

IQSamples iqBlock(size_t bytes, uint8_t value) {
    IQSamples block;
    block.data.assign(bytes, value);
    return block;
}

}  // namespace

// The template is cut into words without a shell, so "$freq" and ";rm" reach the program as
// ordinary arguments. Placeholders are replaced wherever they occur, even twice in one word:
// "f={freq},{freq}" becomes "f=509000000,509000000".
TEST(AtscDecodeTemplate, SplitsAtBlanksWithThePlaceholdersReplaced) {
    const struct {
        const char* name;
        const char* tmpl;
        QStringList want;
    } kCases[] = {
        {"channel-20-four-arguments", "/opt/atsc_rx --freq {freq} --rate {sample_rate}",
         {"/opt/atsc_rx", "--freq", "509000000", "--rate", "2400000"}},
        {"runs-of-blanks-give-no-empty-argument", "  /opt/atsc_rx   --freq  {freq}  ",
         {"/opt/atsc_rx", "--freq", "509000000"}},
        {"placeholders-are-case-sensitive", "rx {FREQ} {Sample_Rate}", {"rx", "{FREQ}", "{Sample_Rate}"}},
        {"every-occurrence-inside-words", "rx f={freq},{freq}", {"rx", "f=509000000,509000000"}},
        {"shell-dollar-stays-literal", "rx -f $freq ;rm", {"rx", "-f", "$freq", ";rm"}},
        {"blank-template", "   ", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitDecodeTemplate(QString::fromUtf8(c.tmpl), kChannel20Hz, 2400000), c.want);
    }
}

// A template wins only if its program exists; otherwise the known names are tried in the PATH
// folders and then in the fixed folder. All folders are temporary, so decoders installed on the
// machine cannot affect the result.
TEST(AtscDecoderChoice, TemplateNamingAFileWinsElseTheCandidatesInOrder) {
    QTemporaryDir pathA, pathB, fixed, elsewhere;
    const QString userProgram = makeProgram(elsewhere, "my_rx");
    ProgramSearch search{{pathA.path(), pathB.path()}, fixed.path()};

    // The user's template, when its first part exists.
    DecoderChoice choice = chooseAtscDecoder(userProgram + " --freq {freq} --rate {sample_rate}", kChannel20Hz,
                                             2400000, search);
    EXPECT_EQ(choice.program, userProgram);
    EXPECT_EQ(choice.arguments, (QStringList{"--freq", "509000000", "--rate", "2400000"}));
    EXPECT_TRUE(choice.fromTemplate);

    // A template whose program is missing falls through, silently.
    EXPECT_TRUE(chooseAtscDecoder(elsewhere.filePath("gone --freq {freq}"), kChannel20Hz, 2400000, search).isEmpty());

    // In "candidate-order-beats-path-order" gr-atsc-rx in the second folder wins over atsc_decoder
    // in the first: the search takes one name through all PATH folders before it goes on to the
    // next name. Folder order decides only between files of the same name.
    const struct {
        const char* name;
        std::vector<std::pair<const QTemporaryDir*, const char*>> files;
        const QTemporaryDir* wantDir;
        const char* wantName;
    } kCases[] = {
        {"path-before-the-fixed-folder", {{&pathB, "atsc_rx"}, {&fixed, "gr-atsc-rx"}}, &pathB, "atsc_rx"},
        {"only-the-fixed-folder", {{&fixed, "atsc_decoder"}}, &fixed, "atsc_decoder"},
        {"candidate-order-beats-path-order", {{&pathA, "atsc_decoder"}, {&pathB, "gr-atsc-rx"}}, &pathB, "gr-atsc-rx"},
        {"first-path-folder-first", {{&pathA, "atsc_rx"}, {&pathB, "atsc_rx"}}, &pathA, "atsc_rx"},
        {"nothing-anywhere", {}, nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The folders are shared by all cases, so every candidate is removed first; a file left
        // from an earlier case could win over the one under test.
        for (const QTemporaryDir* dir : {&pathA, &pathB, &fixed})
            for (const QString& name : atscDecoderCandidates()) QFile::remove(dir->filePath(name));
        for (const auto& [dir, name] : c.files) makeProgram(*dir, QString::fromLatin1(name));
        choice = chooseAtscDecoder(QString(), kChannel20Hz, 2400000, search);
        // The last case has no expected folder, so the loop must move on before wantDir is
        // dereferenced.
        if (!c.wantDir) {
            EXPECT_TRUE(choice.isEmpty());
            continue;
        }
        EXPECT_EQ(choice.program, c.wantDir->filePath(QString::fromLatin1(c.wantName)));
        EXPECT_EQ(choice.arguments, kAutoArguments);
        EXPECT_FALSE(choice.fromTemplate);
    }

    // On the path only an executable counts.
    for (const QString& name : atscDecoderCandidates()) QFile::remove(pathA.filePath(name));
    // The fixed folder is left empty in this search, so the plain file in pathA is the only thing
    // that could be chosen.
    makeProgram(pathA, "atsc_rx", false);
    EXPECT_TRUE(chooseAtscDecoder(QString(), kChannel20Hz, 2400000, ProgramSearch{{pathA.path()}, QString()}).isEmpty());
}

// The environment override comes first, then PATH, then the fixed folder. Only the last is
// returned unchecked, which leaves a missing ffmpeg to show itself when the session tries to start
// it.
TEST(AtscDecoderChoice, FFmpegFromTheOverrideElsePathElseTheFixedFolder) {
    QTemporaryDir path, fixed;
    const ProgramSearch search{{path.path()}, fixed.path()};
    {
        // Keeps an override set on the developer's machine from deciding the answer. The block
        // ends this before the override is given a value below.
        ScopedEnv unset(kFFmpegProgramEnv, QByteArray());
        EXPECT_EQ(locateTvFFmpeg(search), fixed.filePath("ffmpeg")) << "used whether or not it exists";
        const QString onPath = makeProgram(path, "ffmpeg");
        EXPECT_EQ(locateTvFFmpeg(search), onPath);
    }
    ScopedEnv named(kFFmpegProgramEnv, fakeFFmpegPath().toUtf8());
    EXPECT_EQ(locateTvFFmpeg(search), fakeFFmpegPath());
    // PATH still holds an ffmpeg at this point, so the empty result shows that an override naming
    // a missing file is final and does not fall through to the search.
    ScopedEnv missing(kFFmpegProgramEnv, QByteArray("/nonexistent/ffmpeg"));
    EXPECT_TRUE(locateTvFFmpeg(search).isEmpty());
}

// gtest builds a new fixture for each test, so no dongle mode, script or log line carries over.
// Sessions hold a plain pointer to the dongle's device; as locals of the test body they are
// destroyed before the fixture's dongle is.
class TvSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(fakeFFmpegPath())) << "fake-ffmpeg is built with this test";
        // The name has to match the one each session is given, or its log lines would not be found
        // here.
        log = Testing::ModuleLogCapture::attach("test-tv");
    }
    void TearDown() override { log->detach(); }

    // The carrier is at 509.2 MHz, 200 kHz above the centre of channel 20, so it falls inside the
    // 2.4 MHz that the session samples around 509 MHz.
    CarrierDongle dongle{{{509.2, -20.0}}, true};
    FakeProgramFolder programs;
    std::shared_ptr<Testing::ModuleLogCapture> log;
};

// An empty decoder choice selects the raw picture: the IQ bytes go straight to ffmpeg. The test
// also follows the dongle through the session, from taken, tuned and streaming to idle with no
// callback left.
TEST_F(TvSession, WithoutADecoderFFmpegDrawsTheRawSamples) {
    FakeFFmpeg fake("grey");
    TvDecodeSession session(dongle.device.get(), "test-tv");
    int frames = 0;
    QObject::connect(&session, &TvDecodeSession::frameReady, [&](const QImage& frame) {
        EXPECT_EQ(frame.size(), QSize(640, 480));
        ++frames;
    });
    ASSERT_EQ(session.start(kChannel20Hz, {}, fakeFFmpegPath()), TvDecodeSession::StartResult::Started);
    EXPECT_FALSE(session.hasDecoder());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTView);
    EXPECT_EQ(dongle.device->centerFrequencyHz(), kChannel20Hz);
    EXPECT_EQ(dongle.device->sampleRate(), 2400000u);
    EXPECT_TRUE(dongle.device->isStreaming());
    ASSERT_TRUE(waitFor([&] { return frames >= 2; }, 20000));
    // Read only after frames have come, when the fake has certainly run and its arguments can be
    // known.
    EXPECT_EQ(fake.arguments(), ffmpegRawPictureArguments());
    session.stop();
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_FALSE(dongle.device->hasIQCallback());
}

// The dongle already belongs to a scan, so the session must fail before it starts either child and
// must leave the owner's mode alone. Releasing on this path would take the dongle away from the
// scan.
TEST_F(TvSession, ARefusedDongleStartsNothingAndTakesNothingBack) {
    FakeFFmpeg fake("grey");
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::DVBTScan));
    TvDecodeSession session(dongle.device.get(), "test-tv");
    const QString decoder = programs.addDrainingDecoder("atsc_rx");
    EXPECT_EQ(session.start(kChannel20Hz, {decoder, {}, false}, fakeFFmpegPath()),
              TvDecodeSession::StartResult::SdrRefused);
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTScan);
    // Lets pending events run first, so that a child started by mistake has a chance to show up in
    // the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(fake.ran());
    EXPECT_TRUE(programs.recordedArguments("atsc_rx").isEmpty());
    TvDecodeSession orphan(nullptr, "test-tv");
    EXPECT_EQ(orphan.start(kChannel20Hz, {}, fakeFFmpegPath()), TvDecodeSession::StartResult::SdrRefused);
}

// Start fails at ffmpeg, after a working decoder was supplied. Everything taken on the way has to
// be undone: the decoder, the dongle's mode, the streaming and the callback, or the next user
// would find the dongle busy.
TEST_F(TvSession, AMissingFFmpegEndsTheDecoderAndGivesTheDongleBack) {
    TvDecodeSession session(dongle.device.get(), "test-tv");
    const QString decoder = programs.addDrainingDecoder("atsc_rx");
    EXPECT_EQ(session.start(kChannel20Hz, {decoder, {"--stdin"}, false}, programs.filePath("no-ffmpeg")),
              TvDecodeSession::StartResult::FFmpegFailed);
    EXPECT_FALSE(session.isActive());
    EXPECT_FALSE(session.hasDecoder());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_FALSE(dongle.device->isStreaming());
    EXPECT_FALSE(dongle.device->hasIQCallback());
}

// A decoder that cannot start is not an error for the caller: the result is still Started, but
// ffmpeg must get the raw-picture arguments, as no transport stream will come.
TEST_F(TvSession, ADecoderThatWillNotStartFallsBackToTheRawPicture) {
    FakeFFmpeg fake("grey");
    TvDecodeSession session(dongle.device.get(), "test-tv");
    ASSERT_EQ(session.start(kChannel20Hz, {programs.filePath("not-there"), {}, false}, fakeFFmpegPath()),
              TvDecodeSession::StartResult::Started);
    EXPECT_FALSE(session.hasDecoder());
    ASSERT_TRUE(waitFor([&] { return fake.ran(); }));
    EXPECT_EQ(fake.arguments(), ffmpegRawPictureArguments());
    EXPECT_TRUE(log->has("WARN Real ATSC decoder failed to start; falling back to RF Vision"));
}

// Calling start on an active session replaces the viewing. Both of A's processes must end, and
// bytes of A still buffered for an unfinished picture must be discarded, or B's first frame would
// begin with them.
TEST_F(TvSession, WatchingBEndsAsChildrenFirstAndItsFirstFrameIsBsOwn) {
    FakeFFmpeg fake("grey");
    TvDecodeSession session(dongle.device.get(), "test-tv");
    std::vector<QImage> frames;
    QObject::connect(&session, &TvDecodeSession::frameReady, [&](const QImage& f) { frames.push_back(f); });
    // A passes the IQ through its "decoder" into the fake.
    const QString decoder = programs.addScript("atsc_rx", "exec cat");
    ASSERT_EQ(session.start(kChannel20Hz, {decoder, {}, false}, fakeFFmpegPath()),
              TvDecodeSession::StartResult::Started);
    // Kept now because the session reports B's processes after the second start. "exec" in the
    // script replaces the shell with cat, so this id is that of the program holding the pipes.
    const qint64 decoderA = session.decoderProcessId(), ffmpegA = session.ffmpegProcessId();
    ASSERT_GT(decoderA, 0);
    // A ends on a part picture of 0xAA: 1.5 frames after whatever came before.
    dongle.device->stopStreaming();
    // Once nothing is pending, the 0xAA block cannot be mixed with dongle data still in the queue.
    ASSERT_TRUE(waitFor([&] { return !session.pendingIQBytes(); }));
    const uint64_t before = session.framesEmitted();
    // A grey picture takes 640 x 480 = 307200 bytes and this block has 460800, so at least one
    // picture completes and part of another may stay behind.
    session.onIQBlock(iqBlock(640 * 480 * 3 / 2, 0xAA));
    ASSERT_TRUE(waitFor([&] { return session.framesEmitted() > before; }, 20000));

    frames.clear();
    ASSERT_EQ(session.start(515e6, {}, fakeFFmpegPath()), TvDecodeSession::StartResult::Started);
    EXPECT_TRUE(waitFor([&] { return processGone(decoderA) && processGone(ffmpegA); }));
    EXPECT_FALSE(session.hasDecoder());
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 515e6);
    // Leftover bytes would fill the new picture from its top, which is why checking the first row
    // is enough.
    ASSERT_TRUE(waitFor([&] { return !frames.empty(); }, 20000));
    // The generated stream never reaches 0xAA: a leftover of A would.
    for (int x = 0; x < 640; ++x) ASSERT_NE(frames.front().pixel(x, 0), qRgb(0xAA, 0xAA, 0xAA)) << x;
}

// The child never empties its pipe, so data beyond the limits has to be dropped. Two stores are
// watched: blocks queued but not yet handled, and bytes handed to the process but not yet written.
TEST_F(TvSession, ADecoderThatNeverReadsLeavesMemoryFlat) {
    FakeFFmpeg fake("grey");
    TvDecodeSession session(dongle.device.get(), "test-tv");
    const QString decoder = programs.addScript("atsc_rx", "exec sleep 600");
    ASSERT_EQ(session.start(kChannel20Hz, {decoder, {}, false}, fakeFFmpegPath()),
              TvDecodeSession::StartResult::Started);
    ASSERT_TRUE(session.hasDecoder());
    dongle.device->stopStreaming();  // the test feeds the blocks
    int64_t mostWaiting = 0, mostPending = 0;
    for (int i = 0; i < 64; ++i) {  // 16 MiB into a child that takes none
        session.onIQBlock(iqBlock(262144, 0x33));
        // Running the event loop after each block moves queued data on towards the child; the
        // peaks are sampled afterwards, on every round.
        QCoreApplication::processEvents();
        mostWaiting = std::max(mostWaiting, session.bytesWaitingToWrite());
        mostPending = std::max(mostPending, session.pendingIQBytes());
    }
    ASSERT_TRUE(waitFor([&] { return session.pendingIQBytes() == 0; }));
    EXPECT_LE(mostWaiting, kMaxChildBacklogBytes + 65536) << "a pipe's worth may sit in the kernel";
    EXPECT_LE(mostPending, kMaxChildBacklogBytes);
    // Of the 16 MiB fed in, more than 8 MiB must be counted as dropped, so the loss is visible to
    // the caller and not silent.
    EXPECT_GT(session.droppedWriteBytes(), 8u * 1048576u);
    EXPECT_TRUE(session.isActive()) << "the picture stalls, the viewing goes on";
    // Read before stop, while the session still has the process.
    const qint64 pid = session.decoderProcessId();
    session.stop();  // ends a child that reads nothing
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }));
}

TEST_F(TvSession, AnFFmpegFloodingItsErrorOutputLeavesMemoryFlatAndTheLogShort) {
    FakeFFmpeg fake("flood");
    TvDecodeSession session(dongle.device.get(), "test-tv");
    ASSERT_EQ(session.start(kChannel20Hz, {}, fakeFFmpegPath()), TvDecodeSession::StartResult::Started);
    int64_t mostWaiting = 0;
    // The peak is sampled inside the wait's condition, so it is taken on every poll while the
    // flood runs and not just once at the end.
    ASSERT_TRUE(waitFor(
        [&] {
            mostWaiting = std::max(mostWaiting, session.errorBytesWaiting());
            return session.errorLinesSeen() >= 20000;
        },
        60000));
    EXPECT_LE(mostWaiting, 4 * 65536 + BoundedErrorLines::kMaxLineChars);
    session.stop();
    const auto lines = log->linesAfter("never");
    // rfind with position 0 matches only at the start of the line. At least one ffmpeg line must
    // reach the log, so the cause can be seen, but at most 20 out of 20000 or more.
    const auto copied = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("WARN ffmpeg: [mpegts", 0) == 0;
    });
    EXPECT_GE(copied, 1);
    EXPECT_LE(copied, 20) << "the flood is not copied into the log";
}

TEST_F(TvSession, ADecodersTransportStreamBecomesColourPictures) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    const QString ts = programs.filePath("test.ts");
    QProcess make;
    // Makes a two-second colour test pattern as MPEG-2 video in a transport stream. An ffmpeg
    // built without the needed parts skips the test, as that says nothing about the session.
    make.start(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-t", "2", "-c:v",
                        "mpeg2video", "-f", "mpegts", ts});
    if (!make.waitForFinished(60000) || make.exitCode() != 0 || !QFile::exists(ts))
        GTEST_SKIP() << "this ffmpeg cannot make a test stream";
    // The decoder drains the IQ it is given and writes the stream, over and
    // over as a broadcast would (ffmpeg reads on until it has probed enough).
    const QString decoder = programs.addScript(
        "atsc_rx", QByteArray("exec 3<&0\ncat <&3 > /dev/null &\nwhile cat '") + ts.toUtf8() + "'; do :; done");
    // The script above first copies its input to descriptor 3, because a shell gives a background
    // command /dev/null as standard input; the draining cat would otherwise read nothing. Its loop
    // ends when cat can no longer write.
    TvDecodeSession session(dongle.device.get(), "test-tv");
    QImage first;
    QObject::connect(&session, &TvDecodeSession::frameReady, [&](const QImage& f) {
        if (first.isNull()) first = f;
    });
    ASSERT_EQ(session.start(kChannel20Hz, {decoder, {}, false}, ffmpeg), TvDecodeSession::StartResult::Started);
    ASSERT_TRUE(session.hasDecoder());
    EXPECT_EQ(session.ffmpegArguments(), ffmpegTransportStreamArguments());
    ASSERT_TRUE(waitFor([&] { return !first.isNull(); }, 60000));
    EXPECT_GT(session.forwardedBytes(), 0u);
    EXPECT_GT(session.writtenIQBytes(), 0u) << "the IQ goes to the decoder";
    bool colour = false;
    // Looks at every eighth pixel of row 100 and stops at the first one whose red, green and blue
    // differ. A raw-sample picture has all three equal everywhere.
    for (int x = 0; x < 640 && !colour; x += 8) {
        const QRgb p = first.pixel(x, 100);
        colour = qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
    }
    EXPECT_TRUE(colour) << "the test pattern's colour bars, not grey samples";
}
