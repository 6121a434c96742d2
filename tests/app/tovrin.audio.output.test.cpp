// Audio outputs: the fake pulls on demand; Qt's fails cleanly without sound
// hardware; the WAV file keeps silence or only what played.
#include "tovrin.audio.output.h"

#include "float.wav.read.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace QELTQuorvel;

// The counter is a plain int, so the test relies on pull() running the callback on the calling
// thread before it returns.
TEST(FakeAudioOutput, PullsOnDemandAndStopsPulling) {
    FakeAudioOutput output;
    int pulls = 0;
    ASSERT_TRUE(output.start(2, 48000, [&](float* out, size_t frames) {
        ++pulls;
        for (size_t k = 0; k < frames; ++k) out[k] = 0.25f;
    }));
    EXPECT_TRUE(output.isRunning());
    EXPECT_EQ(output.deviceHandle(), 2u);
    EXPECT_EQ(output.pull(4), std::vector<float>(4, 0.25f));
    output.stop();
    // A stopped output still hands back the number of samples asked for, filled with zeros and not
    // with the last level. The count of 1 below shows that the callback was not run for them.
    EXPECT_EQ(output.pull(4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(pulls, 1);

    // The failure is armed while the output is stopped, so the next start() has to return false
    // and report exactly this kind and text.
    output.setStartFailure(AudioOutputError::DeviceFailed, "busy");
    EXPECT_FALSE(output.start(0, 48000, [](float*, size_t) {}));
    EXPECT_EQ(output.lastErrorKind(), AudioOutputError::DeviceFailed);
    EXPECT_EQ(output.lastError(), "busy");
    EXPECT_FALSE(output.isRunning());
}

TEST(QtAudioOutput, NoSoundHardwareIsAClearError) {
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio output";
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    // The catalog lists a device that Qt cannot open here, so its handle is valid for the catalog
    // while no hardware stands behind it.
    catalog->setDevices(AudioDirection::Output, {{"gone", "Unplugged", false}});
    const uint32_t handle = catalog->outputDevices().at(0).handle;
    QtAudioOutput output(catalog);
    // Both the handle 0 and the listed one must end in the same error, whichever way the device is
    // looked up.
    for (uint32_t h : {0u, handle}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(output.start(h, 48000, [](float* out, size_t frames) { std::fill(out, out + frames, 0.0f); }));
        EXPECT_FALSE(output.isRunning());
        EXPECT_EQ(output.lastErrorKind(), AudioOutputError::NoDevice);
        EXPECT_EQ(output.lastError(), "No audio output device available");
    }
    output.stop();
}

// Runs where a sound server is reachable (PULSE_SERVER pointing at a null sink does).
TEST(QtAudioOutput, PullsFromItsOwnThreadAndStopsCleanly) {
    if (QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "no audio output on this machine";
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    const QAudioDevice first = QMediaDevices::audioOutputs().front();
    // The fake catalog carries the id of a real Qt device, so the handle taken from it leads to
    // hardware that can be opened.
    catalog->setDevices(AudioDirection::Output, {{first.id(), first.description(), first.isDefault()}});
    const uint32_t handle = catalog->outputDevices().at(0).handle;

    QtAudioOutput output(catalog);
    for (uint32_t h : {0u, handle, 77u /* unknown: falls back to the default */}) {
        SCOPED_TRACE(h);
        // Atomics, because the callback runs on the output's thread while this one polls.
        std::atomic<size_t> frames{0};
        std::atomic<bool> offGuiThread{true};
        const auto gui = std::this_thread::get_id();
        ASSERT_TRUE(output.start(h, 48000, [&](float* out, size_t n) {
            // The flag is only ever cleared, so a single pull on the test's thread is enough to
            // fail the check after stop().
            if (std::this_thread::get_id() == gui) offGuiThread = false;
            std::fill(out, out + n, 0.0f);
            frames += n;
        })) << output.lastError();
        EXPECT_TRUE(output.isRunning());
        // Waits up to 5 s for the first pull. The loop also ends on the deadline, so the check
        // after it decides.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (frames.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(frames.load(), 0u);
        output.stop();
        EXPECT_FALSE(output.isRunning());
        const size_t atStop = frames.load();
        // The callback holds references to locals of this loop round, so a pull after stop() would
        // touch dead objects. The pause gives a late pull time to show up in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(frames.load(), atStop) << "pulled after stop() returned";
        EXPECT_TRUE(offGuiThread.load());
    }
}

TEST(WavFileAudioOutput, UnwritablePathIsAnErrorAndStopIsHarmless) {
    WavFileAudioOutput output("/nonexistent-folder/out.wav");
    EXPECT_FALSE(output.start(0, 48000, [](float* out, size_t frames) { std::fill(out, out + frames, 0.0f); }));
    EXPECT_FALSE(output.isRunning());
    EXPECT_EQ(output.lastErrorKind(), AudioOutputError::DeviceFailed);
    // Only the path is looked for, since the rest of the message may vary.
    EXPECT_NE(output.lastError().find("/nonexistent-folder/out.wav"), std::string::npos);
    output.stop();
}

TEST(WavFileAudioOutput, SkippingSilenceKeepsOnlyThePeriodsThatPlayed) {
    // Five silent periods, five of sound, then silence until stopped.
    constexpr int kSoundFrom = 5, kSoundTo = 10, kPullsBeforeStop = 15;
    // 0.25 is exact in a float, so the samples read back can be counted with ==.
    constexpr float kLevel = 0.25f;
    constexpr uint32_t kRate = 48000;
    // 48000 * 20 / 1000 = 960 frames, which is 20 ms.
    constexpr size_t kPeriod = kRate * 20 / 1000;
    const struct {
        const char* name;
        WavFileAudioOutput::SilentPeriods silent;
        bool keepsSilence;
    } kCases[] = {
        {"write-keeps-real-time-silence", WavFileAudioOutput::SilentPeriods::Write, true},
        {"skip-leaves-only-the-sound", WavFileAudioOutput::SilentPeriods::Skip, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath("out.wav").toStdString();
        WavFileAudioOutput output(path, c.silent);
        std::atomic<int> pulls{0};
        ASSERT_TRUE(output.start(0, kRate, [&](float* out, size_t frames) {
            // fetch_add returns the count before this pull, so pulls are numbered from 0 and
            // numbers 5 to 9 carry sound.
            const int n = pulls.fetch_add(1);
            std::fill(out, out + frames, n >= kSoundFrom && n < kSoundTo ? kLevel : 0.0f);
        }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pulls.load() < kPullsBeforeStop && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The file is read only after stop(), which completes the header. More than 15 pulls may
        // have happened by then, so the length check below uses the real count.
        output.stop();
        ASSERT_GE(pulls.load(), kPullsBeforeStop);
        const Testing::FloatWav wav = Testing::readFloatWav(path);
        ASSERT_TRUE(wav.read);
        // The data chunk has to reach the end of the file, with nothing after it.
        EXPECT_EQ(wav.dataBytes, wav.fileBytes - wav.dataOffset) << "header completed at stop";
        // A float WAV as readers (sox) expect it: an 18-byte format chunk
        // with cbSize, and a fact chunk with the length in frames.
        EXPECT_EQ(wav.riffBytes, wav.fileBytes - 8);
        // Tag 3 is IEEE float. The 18 bytes are the usual 16 plus the 2-byte cbSize, which is 0 as
        // no extra fields follow.
        EXPECT_EQ(wav.formatTag, 3);
        EXPECT_EQ(wav.formatBytes, 18u);
        EXPECT_EQ(wav.cbSize, 0);
        EXPECT_EQ(wav.factFrames, static_cast<int64_t>(wav.samples[0].size()));
        const std::vector<float>& samples = wav.samples[0];
        const size_t sounding = std::count(samples.begin(), samples.end(), kLevel);
        // Five periods of 960 make 4800 samples in both modes, so skipping must not lose any
        // sound.
        EXPECT_EQ(sounding, (kSoundTo - kSoundFrom) * kPeriod);
        if (c.keepsSilence) {
            // With silence kept, each pull adds one period: 15 pulls give 14400 samples, where
            // skipping leaves 4800.
            EXPECT_EQ(samples.size(), static_cast<size_t>(pulls.load()) * kPeriod);
        } else {
            EXPECT_EQ(samples.size(), sounding) << "a silent period was written";
        }
    }
}
