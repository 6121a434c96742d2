// The recorder through a fake input: levels, WAV files, limits, failures and
// its helper thread's life.
#include "tovrin.audio.recorder.h"

#include "log.capture.h"
#include "tovrin.audio.wav.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using test::LogCapture;

namespace {

// A file that cannot be opened gives an empty vector, so callers check the size before they use
// offsets. While a recording runs, only what has been flushed is seen.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number, as WAV headers store them. The tests use offset 4 for the RIFF
// size and 40 for the data size. at() throws on a short file, and the bytes are widened to
// uint32_t first so that a top byte of 0x80 or more can be shifted by 24 without overflowing an
// int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
           uint32_t{b.at(at + 3)} << 24;
}

// Polls cond until it holds or 20 s passed.
template <typename Cond>
bool waitUntil(Cond cond) {
    // The condition is tested before the deadline, so one that already holds succeeds at once. It
    // may run many times, and pushUntil() uses that to push a block on each try.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A recorder on a fake input, writing into a temporary "recordings" folder.
struct RecorderRig {
    explicit RecorderRig(std::chrono::milliseconds noDataDelay = 3s) {
        auto in = std::make_unique<FakeAudioInput>();
        // The pointer is taken before the move and stays usable only as long as the recorder
        // lives. After recorder.reset() it must not be touched.
        input = in.get();
        recorder = std::make_unique<AudioRecorder>(std::move(in), noDataDelay);
        // A subfolder, so that a name such as "../x.wav" would land in the temporary folder, where
        // a test can look for it.
        config.output_directory = dir.path().toStdString() + "/recordings";
        // Without timestamps the file name is the prefix plus .wav, so tests can predict the path.
        config.timestamp_filenames = false;
    }
    // The config is handed over here, so a test has to change its limits or prefix before calling
    // init().
    bool init() { return recorder->initialize(config); }
    // Pushes blocks of `frames` samples of `value` until stop() says so.
    template <typename Stop>
    void pushUntil(size_t frames, float value, Stop stop) {
        // At least one block is pushed, as stop() is asked after each push. The result of push()
        // is ignored because the recorder may have ended the capture in between. A timeout fails
        // the test but returns only from this helper, so the caller goes on.
        const std::vector<float> block(frames, value);
        ASSERT_TRUE(waitUntil([&] {
            input->push(block);
            return stop();
        }));
    }

    // Declared before the recorder and so destroyed after it: the recorder can still finish its
    // file before the folder is removed.
    QTemporaryDir dir;
    FakeAudioInput* input = nullptr;  // owned by the recorder
    std::unique_ptr<AudioRecorder> recorder;
    RecordingConfig config;
};

}  // namespace

TEST(AudioRecorder, WritesHeaderAndSamplesAtTheRateTheDeviceRuns) {
    LogCapture log;
    RecorderRig rig;
    // Set before init(), because the rate the device really runs at is expected right after it and
    // later in the WAV header.
    rig.input->setDeviceRateHz(44100);  // the device refuses 48000
    ASSERT_TRUE(rig.init());
    EXPECT_EQ(rig.recorder->sampleRateHz(), 44100u);
    const std::string path = rig.recorder->startRecording("take");
    // A name given by the caller comes back as a resolved path with .wav added, hence the
    // weakly_canonical() on the expected side.
    ASSERT_EQ(path, std::filesystem::weakly_canonical(rig.config.output_directory + "/take.wav").string());
    EXPECT_EQ(rig.recorder->startRecording(), "") << "a second recording while one runs";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One sample in range, one beyond full scale and one that is not a number.
    ASSERT_TRUE(rig.input->push({0.5f, -1.5f, nan}));
    EXPECT_EQ(rig.recorder->getStatus().bytesWritten, 6u);
    EXPECT_EQ(rig.recorder->stopRecording(), path);

    const auto bytes = readBytes(path);
    // A 44-byte header plus three 16-bit samples: 44 + 6 = 50.
    ASSERT_EQ(bytes.size(), 50u);
    const auto header = makeWavHeader(44100, 1, 16, 6);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    // 0.5 becomes 0x3FFF (16383), -1.5 is clamped to -1 and becomes 0x8001 (-32767), and NaN turns
    // into 0. The low byte comes first.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()),
              (std::vector<uint8_t>{0xFF, 0x3F, 0x01, 0x80, 0x00, 0x00}));
    log.drain();
    EXPECT_EQ(log.count(LogLevel::INFO, "audio", "Default input device sample rate: 44100 Hz"), 1u);
    // The text stops at the open bracket, so the rest of the line stays out of the comparison.
    EXPECT_EQ(log.count(LogLevel::INFO, "audio", "Recording stopped: " + path + " ("), 1u);
    EXPECT_EQ(log.count(LogLevel::WARN, "audio", "Recording already in progress: " + path), 1u);

    EXPECT_EQ(rig.recorder->stopRecording(), "") << "nothing left to stop";
    EXPECT_TRUE(rig.init()) << "a second initialize keeps the first";
    log.drain();
    EXPECT_EQ(log.count(LogLevel::WARN, "audio", "No recording in progress to stop"), 1u);
    EXPECT_EQ(log.count(LogLevel::WARN, "audio", "AudioRecorder already initialized"), 1u);
}

TEST(AudioRecorder, SizeLimitStopsOnceAndFinalisesTheHeader) {
    LogCapture log;
    RecorderRig rig;
    rig.config.max_file_size_mb = 1;
    ASSERT_TRUE(rig.init());
    const std::string path = rig.recorder->startRecording();
    ASSERT_EQ(path, rig.config.output_directory + "/quorveltovrin.wav");
    constexpr size_t kBlock = 4800;  // 9600 bytes
    // Push until the block that crosses 1 MiB, then let the recorder stop itself.
    rig.pushUntil(kBlock, 0.25f, [&] {
        const RecordingStatus status = rig.recorder->getStatus();
        // The 44 header bytes count towards the limit. 109 blocks of 9600 bytes give 1046444 with
        // the header, still below 1048576; the 110th makes it 1056044. The recorder may have
        // stopped before the status is read, so that ends the pushing too.
        return !status.recording || status.bytesWritten + 44 >= (1u << 20);
    });
    // The stop is not part of the push that reached the limit, so the status has to be polled
    // before the file is read.
    ASSERT_TRUE(waitUntil([&] { return !rig.recorder->getStatus().recording; }));

    const auto bytes = readBytes(path);
    const uint32_t data = le32(bytes, 40);
    EXPECT_EQ(data + 44u, bytes.size());
    // The RIFF size leaves out its own first 8 bytes: data + 44 - 8 = data + 36.
    EXPECT_EQ(le32(bytes, 4), data + 36);
    EXPECT_GE(data + 44u, 1u << 20);
    // Without its last block the file has to be below the limit: 1056044 - 9600 = 1046444.
    EXPECT_LT(data + 44u - kBlock * 2, 1u << 20) << "stopped on the block that reached the limit";
    log.drain();
    // The limit message may appear again while the stop is pending, so it is checked with at least
    // one. The stop itself must happen exactly once.
    EXPECT_GE(log.count(LogLevel::INFO, "audio", "Max file size reached (1 MB) — stopping"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "audio", "Recording stopped: "), 1u) << "one stop per recording";
    EXPECT_EQ(log.count(LogLevel::WARN, "audio", "No recording in progress to stop"), 0u);
}

TEST(AudioRecorder, DurationLimitStopsTheRecording) {
    LogCapture log;
    RecorderRig rig;
    rig.config.max_duration_seconds = 0.2;
    ASSERT_TRUE(rig.init());
    ASSERT_FALSE(rig.recorder->startRecording().empty());
    // Blocks keep coming until the recorder itself reports the end. No test code calls
    // stopRecording(), so the one stop counted below is the recorder's own.
    rig.pushUntil(480, 0.1f, [&] { return !rig.recorder->getStatus().recording; });
    log.drain();
    EXPECT_GE(log.count(LogLevel::INFO, "audio", "Max recording duration reached (0.200000s) — stopping"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "audio", "Recording stopped: "), 1u);
}

TEST(AudioRecorder, NamesLeavingTheFolderAreRefused) {
    LogCapture log;
    RecorderRig rig;
    ASSERT_TRUE(rig.init());
    const std::string dir = rig.config.output_directory;
    // Both a relative climb out of the folder and an absolute path are refused with an empty
    // result.
    EXPECT_EQ(rig.recorder->startRecording("../x.wav"), "");
    EXPECT_EQ(rig.recorder->startRecording("/tmp/x.wav"), "");
    // This name contains ".." but resolves to a place inside the folder, so it is accepted: the
    // decision rests on the resolved path, not on the spelling.
    const std::string inside = rig.recorder->startRecording("sub/../kept");
    EXPECT_EQ(inside, std::filesystem::weakly_canonical(dir).string() + "/kept.wav") << ".wav appended";
    rig.recorder->stopRecording();
    log.drain();
    // The log shows the path as it was put together, before resolving; an absolute name appears
    // unchanged.
    EXPECT_EQ(log.count(LogLevel::ERROR, "recorder", "Path traversal blocked: " + dir + "/../x.wav"), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "recorder", "Path traversal blocked: /tmp/x.wav"), 1u);
    // This is where "../x.wav" would have ended up, one level above the recordings folder.
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path().toStdString() + "/x.wav"));
}

TEST(AudioRecorder, NoDataWarningOnlyWhenEverySampleWasZero) {
    LogCapture log;
    // The shorter delay brings the check forward. The text of the warning is fixed and still says
    // 3 seconds.
    RecorderRig silent(1500ms);
    RecorderRig live(1500ms);
    ASSERT_TRUE(silent.init());
    ASSERT_TRUE(live.init());
    silent.recorder->enableMonitoring(true);
    live.recorder->enableMonitoring(true);
    ASSERT_TRUE(silent.input->push(std::vector<float>(480, 0.0f)));
    ASSERT_TRUE(live.input->push(std::vector<float>(480, 0.0f)));
    // One tiny negative sample after a silent block is enough to count as data, so the check has
    // to cover all blocks since the start and must not look for positive values only.
    ASSERT_TRUE(live.input->push({0.0f, -0.001f}));
    // The counter tells when the check has run, whether or not it warned. Waiting on it makes the
    // absence of a warning provable for the live input below.
    ASSERT_TRUE(waitUntil([&] { return silent.recorder->noDataChecksDone() == 1; }));
    log.drain();
    EXPECT_EQ(log.count(LogLevel::WARN, "audio", "NO AUDIO DATA after 3 seconds"), 1u);
    // Both recorders share one log, so a count that stays at 1 after the second check means that
    // the live input added nothing.
    ASSERT_TRUE(waitUntil([&] { return live.recorder->noDataChecksDone() == 1; }));
    log.drain();
    EXPECT_EQ(log.count(LogLevel::WARN, "audio", "NO AUDIO DATA after 3 seconds"), 1u) << "the live input warned";
}

TEST(AudioRecorder, StoppingARecordingWhileMonitoringKeepsTheLevels) {
    RecorderRig rig;
    ASSERT_TRUE(rig.init());
    // The counters are read straight after push() without waiting, so the callback must have run
    // by the time push() returns.
    std::atomic<int> calls{0};
    std::atomic<double> lastPeak{0};
    rig.recorder->setLevelCallback([&](const std::vector<float>& samples, double peak, double rms) {
        ++calls;
        lastPeak = peak;
        EXPECT_EQ(samples.size(), 4u);
        // The squares add up to 0.625; divided by 4 that is 0.15625, whose root is about 0.395.
        // The peak is the largest absolute value, 0.5.
        EXPECT_NEAR(rms, std::sqrt((0.25 + 0.25 + 0.0625 + 0.0625) / 4), 1e-6);
    });
    rig.recorder->enableMonitoring(true);
    const std::string path = rig.recorder->startRecording();
    ASSERT_TRUE(rig.input->push({0.5f, -0.5f, 0.25f, -0.25f}));
    EXPECT_EQ(rig.recorder->stopRecording(), path);
    // Monitoring still needs the input, so ending the recording must not stop the capture.
    EXPECT_TRUE(rig.input->isRunning());
    ASSERT_TRUE(rig.input->push({0.5f, -0.5f, 0.25f, -0.25f}));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(lastPeak, 0.5);
    // Two blocks were pushed, but only the first came before the stop: 4 samples of 2 bytes.
    EXPECT_EQ(readBytes(path).size(), 44u + 8u) << "only the block recorded before the stop";
    rig.recorder->enableMonitoring(false);
    EXPECT_FALSE(rig.input->isRunning());
    EXPECT_FALSE(rig.input->push({0.1f})) << "capture stops when nothing needs it";
}

TEST(AudioRecorder, HeaderIsValidWhileTheFileStillGrows) {
    RecorderRig rig;
    ASSERT_TRUE(rig.init());
    const std::string path = rig.recorder->startRecording();
    std::vector<uint8_t> bytes;
    rig.pushUntil(480, 0.2f, [&] {
        // The file is read again after each push. Its size is tested before le32(), which would
        // throw on a file shorter than the header.
        bytes = readBytes(path);
        return bytes.size() >= 44 && le32(bytes, 40) > 0;
    });
    // Still recording, so the sizes checked below were written during the recording and not by a
    // stop.
    EXPECT_TRUE(rig.recorder->getStatus().recording);
    const uint32_t data = le32(bytes, 40);
    EXPECT_EQ(data + 44u, bytes.size()) << "the patched size covers what was flushed with it";
    EXPECT_EQ(le32(bytes, 4), data + 36);
    rig.recorder->stopRecording();
}

TEST(AudioRecorder, AFailingDiskIsReportedNotClaimedAsAGoodFile) {
    // Linux offers /dev/full as a device on which each write fails for lack of space.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const struct {
        const char* name;
        size_t frames;  // one block: past stdio's buffer fails at once, within it only at the flush
        bool stopsByItself;
    } kCases[] = {
        {"write-error-mid-recording-ends-it", 48000, true},
        {"flush-error-at-stop-returns-no-path", 10, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecorderRig rig;
        rig.config.filename_prefix = "full";
        ASSERT_TRUE(rig.init());
        // The link needs the recordings folder, which init() has created by now, and has to be
        // there before startRecording() opens full.wav through it.
        std::filesystem::create_symlink("/dev/full", rig.config.output_directory + "/full.wav");
        const std::string path = rig.recorder->startRecording();
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(rig.input->push(std::vector<float>(c.frames, 0.3f)));
        // 48000 samples are 96000 bytes, so the write itself fails and the recorder ends the
        // recording. 10 samples are 20 bytes that wait in the buffer, so the error shows only when
        // stopRecording() flushes, and it returns no path.
        if (c.stopsByItself) {
            ASSERT_TRUE(waitUntil([&] { return !rig.recorder->getStatus().recording; }));
        } else {
            EXPECT_EQ(rig.recorder->stopRecording(), "");
        }
        // The failure and its text stay readable after the recording has ended.
        const RecordingStatus status = rig.recorder->getStatus();
        EXPECT_TRUE(status.failed);
        EXPECT_NE(status.error.find("No space left"), std::string::npos) << status.error;
        // The writer thread may report the failure a moment after the
        // status turned; the line itself is what the user sees.
        ASSERT_TRUE(log.waitFor(LogLevel::ERROR, "audio", "Recording failed: " + path + ": ", std::chrono::seconds(20)));
        log.drain();
        EXPECT_EQ(log.count(LogLevel::ERROR, "audio", "Recording failed: " + path + ": "), 1u);
        // A failed recording must not also be logged as a normal stop.
        EXPECT_EQ(log.count(LogLevel::INFO, "audio", "Recording stopped: "), 0u);
        // The next recording starts clean.
        std::filesystem::remove(path);
        // Removing the path deleted only the link, so the same name now opens an ordinary file.
        // The new start also has to clear the failed state.
        EXPECT_EQ(rig.recorder->startRecording(), path);
        EXPECT_FALSE(rig.recorder->getStatus().failed);
        EXPECT_EQ(rig.recorder->stopRecording(), path);
    }
}

TEST(AudioRecorder, EndsBeforeTheDataWouldPassWhatA32BitSizeHolds) {
    LogCapture log;
    RecorderRig rig;
    ASSERT_TRUE(rig.init());
    const std::string path = rig.recorder->startRecording();
    // Only the counter moves; nothing is written to the file. That is why the file on disk stays
    // small while its header names a huge size.
    rig.recorder->addDataBytesForTesting(kWavMaxDataBytes - 100);  // some 12 hours in
    ASSERT_TRUE(rig.input->push(std::vector<float>(50, 0.1f)));   // 100 bytes: exactly full
    // Reaching the limit exactly is allowed, so the recording goes on until a block no longer
    // fits.
    EXPECT_TRUE(rig.recorder->getStatus().recording);
    ASSERT_TRUE(rig.input->push(std::vector<float>(1, 0.1f)));    // one more sample would wrap
    ASSERT_TRUE(waitUntil([&] { return !rig.recorder->getStatus().recording; }));
    EXPECT_EQ(readBytes(path).size(), 44u + 100u) << "the block past the limit was not written";
    const auto bytes = readBytes(path);
    // The header follows the counter: max - 100 + 100 is the maximum itself, and the refused
    // sample is not included.
    EXPECT_EQ(le32(bytes, 40), static_cast<uint32_t>(kWavMaxDataBytes));
    // The RIFF size is 36 more than the data size and here has the highest value 32 bits can hold,
    // so any further byte would wrap it to a small number.
    EXPECT_EQ(le32(bytes, 4), 0xFFFFFFFFu);
    log.drain();
    EXPECT_GE(log.count(LogLevel::INFO, "audio", "Max WAV file size reached (4 GiB) — stopping"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "audio", "Recording stopped: "), 1u);
}

TEST(AudioRecorder, DestroyedRightAfterMonitoringStartsOrDuringALimitStop) {
    // Repeated because the outcome depends on how far the helper thread has got when the recorder
    // goes.
    for (int round = 0; round < 20; ++round) {
        RecorderRig rig;  // the no-data check is 3 s away
        ASSERT_TRUE(rig.init());
        rig.recorder->setLevelCallback([](const std::vector<float>&, double, double) {});
        rig.recorder->enableMonitoring(true);
        // Destroyed with the no-data check still pending and a level callback set.
        rig.recorder.reset();
    }
    for (int round = 0; round < 20; ++round) {
        RecorderRig rig;
        rig.config.max_file_size_mb = 1;
        ASSERT_TRUE(rig.init());
        const std::string path = rig.recorder->startRecording();
        // 524288 samples of 2 bytes are 1048576 bytes, so this single block reaches the limit.
        ASSERT_TRUE(rig.input->push(std::vector<float>(1 << 19, 0.1f)));  // 1 MiB: the limit asks for a stop
        // Odd rounds give way to other threads, so the limit stop has a better chance to come
        // first; even rounds go straight to the destructor.
        if (round % 2) std::this_thread::yield();
        rig.recorder.reset();
        // Read only after the recorder is gone, when the file must be complete and closed.
        const auto bytes = readBytes(path);
        EXPECT_EQ(le32(bytes, 40) + 44u, bytes.size()) << "finalised by whichever stop came first";
    }
}

TEST(AudioRecorder, InputSelectionByCatalogHandle) {
    LogCapture log;
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    catalog->setDevices(AudioDirection::Input, {{"mic-a", "Mic A", true}, {"mic-b", "Mic B", false}});
    // Taken from the catalog instead of being assumed, and kept for use after Mic B has been
    // removed.
    const uint32_t b = catalog->inputDevices().at(1).handle;
    // The input shares the catalog with the test, so later setDevices() calls change what it can
    // find.
    auto in = std::make_unique<FakeAudioInput>(catalog);
    FakeAudioInput* input = in.get();
    QTemporaryDir dir;
    AudioRecorder recorder(std::move(in));
    RecordingConfig config;
    config.output_directory = dir.path().toStdString();
    EXPECT_FALSE(recorder.selectInputDevice("1")) << "before initialize";
    ASSERT_TRUE(recorder.initialize(config));
    std::atomic<int> calls{0};
    recorder.setLevelCallback([&](const std::vector<float>&, double, double) { ++calls; });
    // Monitoring keeps the capture running without a recording, so push() returning true below
    // shows that a device is open.
    recorder.enableMonitoring(true);

    // "7" is a proper number without a device. "-1" must be refused as text and not wrap to a
    // large handle, and 4294967296 is 2^32, one more than a 32-bit handle can hold.
    const struct {
        const char* name;
        std::string id;
        const char* wantError;
    } kRefused[] = {
        {"handle-never-given-out", "7", "Failed to select input device 7: No audio input device has the handle 7"},
        {"not-a-number", "mic", "Invalid device ID 'mic': not a number"},
        {"negative", "-1", "Invalid device ID '-1': not a number"},
        {"past-32-bits", "4294967296", "Invalid device ID '4294967296': out of range"},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(recorder.selectInputDevice(c.id));
        log.drain();
        // The log gathers lines across the cases, but each message is different, so each is
        // expected exactly once.
        EXPECT_EQ(log.count(LogLevel::ERROR, "audio", c.wantError), 1u);
        EXPECT_TRUE(input->push({0.1f})) << "the previous device keeps running";
    }
    // Mic B disappears after its handle was given out, which has to be reported differently from a
    // handle that never existed.
    catalog->setDevices(AudioDirection::Input, {{"mic-a", "Mic A", true}});
    EXPECT_FALSE(recorder.selectInputDevice(std::to_string(b)));
    log.drain();
    EXPECT_EQ(log.count(LogLevel::ERROR, "audio",
                        "Failed to select input device " + std::to_string(b) + ": Audio input device " +
                            std::to_string(b) + " has gone"),
              1u);

    // Mic A keeps the handle 1 although the device list was replaced.
    EXPECT_TRUE(recorder.selectInputDevice("1"));
    EXPECT_EQ(input->openedHandle(), 1u);
    EXPECT_TRUE(input->push({0.1f})) << "monitoring continues on the new device";
    ASSERT_FALSE(recorder.startRecording().empty());
    // Refused while recording, even for the device that is already open.
    EXPECT_FALSE(recorder.selectInputDevice("1"));
    log.drain();
    EXPECT_EQ(log.count(LogLevel::ERROR, "audio", "Cannot change input device while recording"), 1u);
}

TEST(AudioRecorder, NoInputDeviceFailsInitialize) {
    LogCapture log;
    auto in = std::make_unique<FakeAudioInput>();
    // Set before the input moves into the recorder, so that initialize() is what meets the
    // failure.
    in->setFailure(true, "No audio input device available");
    QTemporaryDir dir;
    AudioRecorder recorder(std::move(in));
    RecordingConfig config;
    config.output_directory = dir.path().toStdString();
    EXPECT_FALSE(recorder.initialize(config));
    // A failed initialize() leaves the recorder unusable, so a start returns no path and logs its
    // own error.
    EXPECT_EQ(recorder.startRecording(), "");
    recorder.enableMonitoring(true);  // harmless while uninitialised
    log.drain();
    EXPECT_EQ(log.count(LogLevel::ERROR, "audio", "Failed to open audio input: No audio input device available"), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "audio", "Cannot start recording — not initialized"), 1u);
}
