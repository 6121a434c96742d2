// The DVB-T video pipeline on a paced generated dongle, with the fake
// ffmpeg (argument list, exits, a stalled or chatty child) and the real one
// (pixels follow the stream).
#include "tovrin.dvbt.demod.pipeline.h"

#include "dvbt.video.fixture.h"
#include "module.log.capture.h"
#include "qt.event.wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;
using QELTQuorvel::testing::FakeFFmpeg;
using QELTQuorvel::testing::PacedDongle;
using QELTQuorvel::testing::processGone;
using QELTQuorvel::testing::ScopedEnv;
using QELTQuorvel::testing::fakeFFmpegPath;
using QELTQuorvel::testing::streamByte;
using QELTQuorvel::testing::testChannel;

namespace {

constexpr int64_t kLimit = DVBTDemodPipeline::kMaxPendingBytes;

// What the pipeline said, in order: "state:1", "state:0", "error:<text>",
// "info", and the frames it emitted.
struct PipelineRecord {
    std::vector<QString> events;
    std::vector<QImage> frames;
    // Goes first when the record goes, taking the connections with it: a
    // pipeline that outlives the record still reports its stop.
    QObject context;

    explicit PipelineRecord(DVBTDemodPipeline& pipeline) {
        QObject::connect(&pipeline, &DVBTDemodPipeline::pipelineStateChanged, &context, [this](bool active) {
            events.push_back(active ? "state:1" : "state:0");
        });
        QObject::connect(&pipeline, &DVBTDemodPipeline::pipelineError, &context,
                         [this](const QString& error) { events.push_back("error:" + error); });
        QObject::connect(&pipeline, &DVBTDemodPipeline::streamInfoAvailable, &context,
                         [this](const QString&) { events.push_back("info"); });
        QObject::connect(&pipeline, &DVBTDemodPipeline::videoFrameReady, &context, [this](const QImage& frame) {
            if (frames.size() < 4) frames.push_back(frame);
        });
    }
    size_t count(const QString& event) const { return std::count(events.begin(), events.end(), event); }
};

IQSamples block(size_t bytes, uint8_t value = 0x55) {
    IQSamples samples;
    samples.data.assign(bytes, value);
    samples.sampleRate = DVBTDemodPipeline::kViewSampleRate;
    return samples;
}

class DvbtPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(fakeFFmpegPath())) << "fake-ffmpeg is built with this test";
        log = Testing::ModuleLogCapture::attach("dvbt-decode");
    }
    void TearDown() override { log->detach(); }

    PacedDongle dongle;
    std::shared_ptr<Testing::ModuleLogCapture> log;
};

}  // namespace

TEST_F(DvbtPipeline, WithoutFFmpegTheErrorComesBeforeAnyModeRequest) {
    ScopedEnv none(kFFmpegProgramEnv, "/nonexistent/ffmpeg");
    DVBTDemodPipeline pipeline(dongle.device.get());
    PipelineRecord record(pipeline);
    EXPECT_FALSE(pipeline.startViewing(testChannel(21, 474.0)));
    EXPECT_EQ(record.events, std::vector<QString>{"error:Missing dependencies: leandvb and/or ffmpeg not found"});
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_TRUE(dongle.api->calls().empty()) << "the dongle was not touched";
    EXPECT_FALSE(pipeline.isActive());
}

TEST_F(DvbtPipeline, NoConnectedDongleIsReportedFirst) {
    FakeFFmpeg fake("grey");
    RTLSDRDevice unplugged(dongle.api, std::make_shared<FakeAudioOutput>());
    for (RTLSDRDevice* device : {static_cast<RTLSDRDevice*>(nullptr), &unplugged}) {
        DVBTDemodPipeline pipeline(device);
        PipelineRecord record(pipeline);
        EXPECT_FALSE(pipeline.startViewing(testChannel(21, 474.0)));
        EXPECT_EQ(record.events, std::vector<QString>{"error:RTL-SDR device not connected"});
    }
    EXPECT_FALSE(fake.ran());
}

TEST_F(DvbtPipeline, StartsTheFakeWithExactlyTheArgumentListAndTunesTheDongle) {
    FakeFFmpeg fake("grey");
    const uint32_t rateBefore = dongle.device->sampleRate();
    DVBTDemodPipeline pipeline(dongle.device.get());
    PipelineRecord record(pipeline);
    ASSERT_TRUE(pipeline.startViewing(testChannel(21, 474.0)));
    ASSERT_TRUE(waitFor([&] { return fake.ran(); }));
    EXPECT_EQ(fake.arguments(), ffmpegRawPictureArguments());
    EXPECT_EQ(fake.arguments().size(), 19);
    EXPECT_EQ(record.events, (std::vector<QString>{"info", "state:1"}));
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTView);
    EXPECT_EQ(dongle.device->sampleRate(), 2400000u);
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 474e6);
    const auto calls = dongle.api->callsWithout("read_sync");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_tuner_gain_mode 0"), calls.end()) << "automatic gain";
    EXPECT_TRUE(dongle.device->isStreaming());

    // The fake turns grey bytes into pixels: frames arrive.
    ASSERT_TRUE(waitFor([&] { return pipeline.framesEmitted() >= 2; }, 10000));
    const qint64 pid = pipeline.ffmpegProcessId();
    pipeline.stopViewing();
    EXPECT_EQ(record.events.back(), "state:0");
    EXPECT_TRUE(waitFor([&] { return processGone(pid); })) << "no child is left running";
    EXPECT_EQ(pipeline.ffmpegProcessId(), 0);
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_EQ(dongle.device->sampleRate(), rateBefore) << "the dongle's tuning is given back";
    EXPECT_FALSE(dongle.device->isStreaming());
    EXPECT_FALSE(dongle.device->hasIQCallback());

    EXPECT_TRUE(log->has("INFO Pipeline stopped"));
    const auto lines = log->linesAfter("INFO Pipeline stopped");
    for (const std::string& want : std::vector<std::string>{
             "INFO DVB-T decode pipeline created", "INFO Using raw-IQ RF visualization via ffmpeg",
          "INFO Starting ffmpeg video decoder: " + fakeFFmpegPath().toStdString(),
          "INFO Pipeline started: Ch 21 at 474.000000 MHz"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(DvbtPipeline, RealFFmpegPaintsEachStreamByteAsAGreyPixel) {
    ScopedEnv realOne(kFFmpegProgramEnv, QByteArray());
    ASSERT_FALSE(DVBTDemodPipeline::findFFmpeg().isEmpty()) << "ffmpeg is in .ci/debian-packages";
    DVBTDemodPipeline pipeline(dongle.device.get());
    PipelineRecord record(pipeline);
    ASSERT_TRUE(pipeline.startViewing(testChannel(34, 578.0)));
    ASSERT_TRUE(waitFor([&] { return !record.frames.empty(); }, 15000));
    pipeline.stopViewing();

    const int64_t first = dongle.firstOffset->load();
    ASSERT_GE(first, 0);
    const QImage& frame = record.frames.front();
    ASSERT_EQ(frame.size(), QSize(640, 480));
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t want = streamByte(static_cast<uint64_t>(first + y * 640 + x));
            if (frame.pixel(x, y) != qRgb(want, want, want) && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << frame.pixel(x, y)
                              << ", want grey " << int(want);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(DvbtPipeline, AnExitOfItsOwnStopsViewingAndOnlyAFailureIsAnError) {
    const struct {
        const char* name;
        const char* exitCode;
        std::vector<QString> want;
    } kCases[] = {
        {"exit-1-is-a-failed-decode", "1", {"info", "state:1", "error:Video decode failed (exit 1)", "state:0"}},
        {"exit-0-stops-quietly", "0", {"info", "state:1", "state:0"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeFFmpeg fake("exit", c.exitCode);
        DVBTDemodPipeline pipeline(dongle.device.get());
        PipelineRecord record(pipeline);
        ASSERT_TRUE(pipeline.startViewing(testChannel(21, 474.0)));
        ASSERT_TRUE(waitFor([&] { return !pipeline.isActive(); }, 10000));
        EXPECT_EQ(record.events, c.want);
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
        EXPECT_FALSE(dongle.device->isStreaming());
        EXPECT_TRUE(log->has("WARN ffmpeg exited: code=" + std::string(c.exitCode) + " status=0"));
    }
}

TEST_F(DvbtPipeline, GarbageOnTheErrorOutputIsLoggedCleanAndTheExitReported) {
    FakeFFmpeg fake("garbage", "3");
    DVBTDemodPipeline pipeline(dongle.device.get());
    PipelineRecord record(pipeline);
    ASSERT_TRUE(pipeline.startViewing(testChannel(21, 474.0)));
    ASSERT_TRUE(waitFor([&] { return !pipeline.isActive(); }, 10000));
    EXPECT_EQ(record.count("error:Video decode failed (exit 3)"), 1u);
    const auto lines = log->linesAfter("WARN ffmpeg exited: code=3 status=0");
    const auto said = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("WARN ffmpeg: ", 0) == 0; });
    ASSERT_NE(said, lines.end()) << "its last words are logged";
    EXPECT_LE(said->size(), 13u + BoundedErrorLines::kMaxLineChars + 3);
    EXPECT_TRUE(std::all_of(said->begin(), said->end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
}

TEST_F(DvbtPipeline, AProgramThatWillNotStartIsReportedAndTheDongleGivenBack) {
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath("ffmpeg");
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    file.close();
    ScopedEnv program(kFFmpegProgramEnv, notExecutable.toUtf8());
    DVBTDemodPipeline pipeline(dongle.device.get());
    PipelineRecord record(pipeline);
    EXPECT_FALSE(pipeline.startViewing(testChannel(21, 474.0)));
    ASSERT_EQ(record.events.size(), 2u);
    EXPECT_TRUE(record.events.back().startsWith("error:Failed to start ffmpeg: ")) << record.events.back().toStdString();
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_FALSE(dongle.device->isStreaming());
    EXPECT_EQ(pipeline.ffmpegProcessId(), 0);
}

TEST_F(DvbtPipeline, ARefusedModeRequestStartsNoProcess) {
    FakeFFmpeg fake("grey");
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::ADSBTracking));  // another feature holds the dongle
    DVBTDemodPipeline pipeline(dongle.device.get());
    PipelineRecord record(pipeline);
    EXPECT_FALSE(pipeline.startViewing(testChannel(21, 474.0)));
    EXPECT_EQ(record.events,
              std::vector<QString>{"error:Failed to acquire SDR for DVB-T viewing: ADS-B Tracking holds it"});
    EXPECT_FALSE(fake.ran());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::ADSBTracking) << "the holder keeps the dongle";
    dongle.device->releaseMode();
}

TEST_F(DvbtPipeline, AConsumerThatStopsReadingMakesItDropWithinBothLimits) {
    FakeFFmpeg fake("stall");
    DVBTDemodPipeline pipeline(dongle.device.get());
    ASSERT_TRUE(pipeline.startViewing(testChannel(21, 474.0)));
    int64_t mostPending = 0, mostWaiting = 0;
    const bool dropped = waitFor(
        [&] {
            mostPending = std::max(mostPending, pipeline.pendingIQBytes());
            mostWaiting = std::max(mostWaiting, pipeline.bytesWaitingToWrite());
            return pipeline.droppedWriteBytes() > 0 && mostWaiting > kLimit / 2;
        },
        20000);
    EXPECT_TRUE(dropped) << "waiting " << mostWaiting;
    EXPECT_LE(mostWaiting, kLimit);
    EXPECT_LE(mostPending, kLimit);
    EXPECT_TRUE(pipeline.isActive()) << "the picture stalls, viewing goes on";

    // The GUI side stalls too: blocks past the hand-off's limit are dropped.
    dongle.device->stopStreaming();
    ASSERT_TRUE(waitFor([&] { return pipeline.pendingIQBytes() == 0 && !pipeline.isDrainScheduled(); }));
    const uint64_t droppedBefore = pipeline.droppedIQBytes();
    for (int i = 0; i < 20; ++i) pipeline.onIQSamples(block(262144));
    EXPECT_EQ(pipeline.pendingIQBytes(), kLimit) << "sixteen blocks fit exactly";
    EXPECT_EQ(pipeline.droppedIQBytes() - droppedBefore, 4u * 262144u);
    pipeline.stopViewing();  // ends a child that reads nothing
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
}

TEST_F(DvbtPipeline, NothingIsQueuedOnceStopReturns) {
    FakeFFmpeg fake("grey");
    DVBTDemodPipeline pipeline(dongle.device.get());
    ASSERT_TRUE(pipeline.startViewing(testChannel(21, 474.0)));
    // Count what reaches the pipeline's queue after the stop.
    struct MetaCallCounter : QObject {
        int calls = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MetaCall) ++calls;
            return false;
        }
    } counter;
    dongle.device->stopStreaming();
    pipeline.onIQSamples(block(4096));  // a drain is queued and not yet run
    ASSERT_TRUE(pipeline.isDrainScheduled());
    pipeline.stopViewing();
    pipeline.installEventFilter(&counter);
    pipeline.onIQSamples(block(4096));  // a late block of the ended stream
    EXPECT_FALSE(pipeline.isDrainScheduled());
    EXPECT_EQ(pipeline.pendingIQBytes(), 0);
    QCoreApplication::sendPostedEvents(&pipeline, QEvent::MetaCall);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.calls, 0);
    pipeline.removeEventFilter(&counter);
}

TEST_F(DvbtPipeline, AChattyChildLeavesMemoryFlatAndTheLogShort) {
    FakeFFmpeg fake("warn");
    DVBTDemodPipeline pipeline(dongle.device.get());
    ASSERT_TRUE(pipeline.startViewing(testChannel(21, 474.0)));
    int64_t mostWaiting = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            mostWaiting = std::max(mostWaiting, pipeline.errorBytesWaiting());
            return pipeline.errorLinesSeen() >= 100;
        },
        20000));
    // Read as it comes: never more than what one pipe holds waits.
    EXPECT_LE(mostWaiting, 65536 + BoundedErrorLines::kMaxLineChars);
    EXPECT_GT(pipeline.errorLinesSuppressed(), 0u);
    pipeline.stopViewing();
    const auto lines = log->linesAfter("INFO Pipeline stopped");
    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("WARN ffmpeg: [rawvideo", 0) == 0;
    });
    EXPECT_GE(warnings, 1);
    EXPECT_LE(static_cast<uint64_t>(warnings), pipeline.errorLinesSeen() / 4) << "the flood is not copied into the log";
}

TEST_F(DvbtPipeline, ASecondStartStopsTheFirstBeforeStarting) {
    FakeFFmpeg fake("grey");
    DVBTDemodPipeline pipeline(dongle.device.get());
    PipelineRecord record(pipeline);
    ASSERT_TRUE(pipeline.startViewing(testChannel(21, 474.0)));
    const qint64 firstPid = pipeline.ffmpegProcessId();
    ASSERT_TRUE(pipeline.startViewing(testChannel(22, 482.0)));
    EXPECT_EQ(record.events, (std::vector<QString>{"info", "state:1", "state:0", "info", "state:1"}));
    EXPECT_TRUE(waitFor([&] { return processGone(firstPid); }));
    EXPECT_NE(pipeline.ffmpegProcessId(), firstPid);
    EXPECT_EQ(pipeline.currentChannel().channel, 22);
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 482e6);
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTView);
}

TEST_F(DvbtPipeline, DestroyingAViewingPipelineEndsTheChildAndGivesTheDongleBack) {
    FakeFFmpeg fake("grey");
    auto pipeline = std::make_unique<DVBTDemodPipeline>(dongle.device.get());
    ASSERT_TRUE(pipeline->startViewing(testChannel(21, 474.0)));
    ASSERT_TRUE(waitFor([&] { return pipeline->framesEmitted() > 0; }, 10000));
    const qint64 pid = pipeline->ffmpegProcessId();
    pipeline.reset();
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }));
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_FALSE(dongle.device->hasIQCallback());
    QCoreApplication::processEvents();
}

TEST(DvbtPipelineVolume, IsClampedAndStartsAtThreeQuarters) {
    DVBTDemodPipeline pipeline(nullptr);
    EXPECT_FLOAT_EQ(pipeline.volume(), 0.75f);
    pipeline.setVolume(1.5f);
    EXPECT_FLOAT_EQ(pipeline.volume(), 1.0f);
    pipeline.setVolume(-0.5f);
    EXPECT_FLOAT_EQ(pipeline.volume(), 0.0f);
}
