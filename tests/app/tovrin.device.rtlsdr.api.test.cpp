// Back-end choice: an IQ file named by QELT_RTLSDR_IQ_FILE stands in as
// device 0, looping and paced at the tuned rate.
#include "tovrin.device.rtlsdr.api.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"

#include "fresh.process.h"
#include "rtlsdr.iq.synthetic.h"

#include "float.wav.read.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tovrin.audio.output.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// The longest stretch from `from` on without `gap` samples in a row near
// zero (a gap of silence where the output ran dry, or the stop): {start, length}.
std::pair<size_t, size_t> longestSoundingStretch(const std::vector<float>& audio, size_t from, size_t gap) {
    size_t bestFrom = from, bestLength = 0, runFrom = from, quiet = 0;
    auto close = [&](size_t end) {
        if (end > runFrom && end - runFrom > bestLength) {
            bestFrom = runFrom;
            bestLength = end - runFrom;
        }
    };
    for (size_t k = from; k < audio.size(); ++k) {
        if (std::fabs(audio[k]) >= 0.05f) {
            quiet = 0;
            continue;
        }
        if (++quiet < gap) continue;
        close(k + 1 - quiet);
        runFrom = k + 1;
    }
    close(audio.size() - quiet);
    return {bestFrom, bestLength};
}

}  // namespace

TEST(RtlSdrApiChoice, IqFileVariableMakesTheFileDeviceZero) {
    // The back end is chosen once per process, so the choice is made where nothing chose before.
    if (!test::inFreshProcess()) return test::expectPassesInFreshProcess();
    const std::string path = scratchPath("station.cu8");
    ASSERT_TRUE(writeFile(path, makeFmToneIq(240000, 0.1, 1000, 50000)));
    ASSERT_EQ(setenv(kRtlSdrIqFileEnv, path.c_str(), 1), 0);

    const auto api = defaultRtlSdrApi();
    EXPECT_EQ(defaultRtlSdrApi(), api) << "chosen once per process";
    ASSERT_NE(std::dynamic_pointer_cast<RtlSdrReplayApi>(api), nullptr);
    const auto list = RTLSDRDevice::enumerateDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "station.cu8");

    // The audio goes to a WAV file, as QELT_AUDIO_OUTPUT_WAV asks.
    const std::string wav = scratchPath("station.wav");
    ASSERT_EQ(setenv(kAudioWavFileEnv, wav.c_str(), 1), 0);
    RTLSDRDevice device;  // the process's back ends
    ASSERT_TRUE(device.connect(0));
    ASSERT_TRUE(device.setSampleRate(240000));
    device.setDemodMode(DemodMode::WFM);
    device.setVolume(1.0f);
    ASSERT_TRUE(device.startAudioOutput());
    std::atomic<size_t> bytes{0};
    device.setIQCallback([&](const IQSamples& block) { bytes += block.data.size(); });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.startStreaming());
    // At least 0.7 s, longer when a loaded machine is slow to fill the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (int i = 0; i < 40 && std::filesystem::exists(wav) && std::filesystem::file_size(wav) < 44 + 4 * 24000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t underrun = device.audioRing().underrunSamples();
    device.stopStreaming();
    device.stopAudioOutput();
    unsetenv(kAudioWavFileEnv);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Paced: never much more than real time, however fast the machine.
    const double realTimeBytes = seconds * 240000 * 2;
    EXPECT_GT(bytes.load(), 0u);
    EXPECT_LE(static_cast<double>(bytes.load()), realTimeBytes + 2.0 * RTLSDRDevice::streamBlockBytes(240000));

    // What played: a 32-bit float mono WAV at 48 kHz carrying the 1 kHz tone.
    const Testing::FloatWav played = Testing::readFloatWav(wav);
    ASSERT_TRUE(played.read);
    ASSERT_GT(played.fileBytes, played.dataOffset + 4 * 4800);
    EXPECT_EQ(played.formatTag, 3);
    EXPECT_EQ(played.channels, 1);
    EXPECT_EQ(played.rateHz, 48000u);
    EXPECT_EQ(played.dataBytes, played.fileBytes - played.dataOffset);
    const std::vector<float>& audio = played.samples[0];
    size_t firstSound = 0;
    while (firstSound < audio.size() && std::fabs(audio[firstSound]) < 0.05f) ++firstSound;
    ASSERT_LT(firstSound + 4800, audio.size()) << "too little sound in the file";
    // A loaded machine may starve the stream for a moment, and the output
    // then plays silence: the tone is measured where it sounded throughout.
    const auto [from, length] = longestSoundingStretch(audio, firstSound, 24);
    ASSERT_GE(length, 4800u) << "no tenth of a second sounded without a gap";
    const std::vector<float> sound(audio.begin() + static_cast<long>(from),
                                   audio.begin() + static_cast<long>(from + length));
    EXPECT_NEAR(measureToneHz(sound, 48000.0, 480), 1000.0, 5.0);
    // A paced stream at its own rate keeps the ring fed; a loaded machine may
    // starve the streaming thread for a moment, but never for long.
    EXPECT_LT(underrun, 24000u) << "the ring ran dry for more than half a second";
}

TEST(RtlSdrReplay, LoopsShortFilesAndFailsOpenOnAMissingOne) {
    const std::string path = scratchPath("tiny.cu8");
    ASSERT_TRUE(writeFile(path, {1, 2, 3, 4, 5, 6}));
    auto replay = RtlSdrReplayApi::fromFile(path);
    RtlSdrHandle* handle = nullptr;
    ASSERT_EQ(replay->open(&handle, 0), 0);
    std::vector<uint8_t> buffer(16);
    int n = 0;
    ASSERT_EQ(replay->readSync(handle, buffer.data(), 16, &n), 0);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4}));

    RtlSdrReplayOptions once;
    once.loop = false;
    auto single = RtlSdrReplayApi::fromFile(path, once);
    ASSERT_EQ(single->open(&handle, 0), 0);
    ASSERT_EQ(single->readSync(handle, buffer.data(), 16, &n), 0);
    EXPECT_EQ(n, 6);
    ASSERT_EQ(single->readSync(handle, buffer.data(), 16, &n), 0);
    EXPECT_EQ(n, 0);

    auto missing = RtlSdrReplayApi::fromFile(scratchPath("no-such-recording.cu8"));
    EXPECT_EQ(missing->getDeviceCount(), 1u);
    EXPECT_LT(missing->open(&handle, 0), 0);
    EXPECT_EQ(handle, nullptr);
}

// The value that makes a replayed dongle's open fail: a librtlsdr error,
// always negative; anything else is refused rather than read as 0 (success).
TEST(RtlSdrApiChoice, OpenResultVariableTakesOnlyANegativeCode) {
    const struct {
        const char* name;
        const char* text;
        std::optional<int> want;
    } kCases[] = {
        {"permission", "-3", -3},
        {"busy", "-6", -6},
        {"zero-is-no-failure", "0", std::nullopt},
        {"positive", "3", std::nullopt},
        {"trailing-junk", "-3x", std::nullopt},
        {"empty", "", std::nullopt},
        {"beyond-int", "-99999999999", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseRtlSdrOpenResult(c.text), c.want);
    }
}

// The value that makes a replayed dongle's reads fail after a while: seconds
// of samples (0 fails the first read), optionally with the librtlsdr result.
TEST(RtlSdrApiChoice, FailReadsVariableTakesSecondsAndANegativeCode) {
    const struct {
        const char* name;
        const char* text;
        bool valid;
        double seconds;
        int rc;
    } kCases[] = {
        {"seconds-only-is-an-unplugged-dongle", "5", true, 5.0, kRtlSdrReadGoneResult},
        {"at-once", "0", true, 0.0, kRtlSdrReadGoneResult},
        {"fraction", "0.25", true, 0.25, kRtlSdrReadGoneResult},
        {"with-io-error", "30,-1", true, 30.0, -1},
        {"negative-seconds", "-1", false, 0, 0},
        {"code-not-negative", "5,0", false, 0, 0},
        {"code-junk", "5,x", false, 0, 0},
        {"seconds-junk", "5s", false, 0, 0},
        {"not-a-number", "nan", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"code-only", ",-4", false, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<RtlSdrReadFailure> failure = parseRtlSdrReadFailure(c.text);
        ASSERT_EQ(failure.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(failure->afterSeconds, c.seconds);
        EXPECT_EQ(failure->result, c.rc);
    }
}

// The replay counts seconds of samples, not of the clock, so the failure
// comes after the same samples however fast they are read; from then on
// every read fails, as a dongle that was pulled out does, until it is
// opened again.
TEST(RtlSdrReplay, ReadsFailOnceTheirSecondsOfSamplesAreServed) {
    const struct {
        const char* name;
        double seconds;
        uint32_t rate;
        int okReads;  // 16384-byte reads before the failure
    } kCases[] = {
        {"at-once", 0.0, 2048000, 0},
        {"half-a-read-in", 0.002, 2048000, 1},   // 8192 samples is 4 ms: the first read passes the mark
        {"one-second-at-adsb-rate", 1.0, 2000000, 245},  // 8192 samples a read: 244.14 reads make a second
        {"a-minute-at-radio-rate", 60.0, 240000, 1758},  // 1757.8 reads
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto replay = RtlSdrReplayApi::fromGenerator(
            [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::fill(buffer, buffer + len, 127); });
        RtlSdrHandle* handle = nullptr;
        ASSERT_EQ(replay->open(&handle, 0), 0);
        ASSERT_EQ(replay->setSampleRate(handle, c.rate), 0);
        replay->failReadsAfterSeconds(c.seconds, -4);
        std::vector<uint8_t> buffer(16384);
        int n = 0;
        int ok = 0;
        while (ok < 100000 && replay->readSync(handle, buffer.data(), 16384, &n) == 0) ++ok;
        EXPECT_EQ(ok, c.okReads);
        EXPECT_EQ(replay->readSync(handle, buffer.data(), 16384, &n), -4) << "it stays gone";
        EXPECT_EQ(n, 0);
        replay->close(handle);
        ASSERT_EQ(replay->open(&handle, 0), 0);
        EXPECT_EQ(replay->readSync(handle, buffer.data(), 16384, &n), c.seconds == 0.0 ? -4 : 0)
            << "opened again, the count starts again";
        replay->close(handle);
    }
}
