// Audio inputs without a sound card: WAV file replay, silence, no device, the
// fake, and Qt's back end failing cleanly.
#include "tovrin.audio.input.file.h"
#include "tovrin.audio.recorder.h"

#include "log.capture.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using test::LogCapture;

namespace {

// Writes the low bytes of v, least significant first, as RIFF needs, whatever the host's byte
// order. A negative sample arrives as two's complement: -0.5 in 24 bits is 0xFFC00000, and its
// three low bytes go out as 00 00 C0.
void put(std::string& out, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// A WAV file: formatTag 1 or 3, `frames` frames of `channels` channels; the
// first channel holds k / frames (k = 0..), the others -0.5.
std::string wavBytes(uint16_t tag, uint16_t bits, uint16_t channels, uint32_t rate, uint32_t frames) {
    // The samples are built before the header because both size fields depend on their total
    // length.
    std::string data;
    for (uint32_t k = 0; k < frames; ++k)
        for (uint16_t c = 0; c < channels; ++c) {
            // The constant -0.5 in the other channels makes a reader that picks the wrong channel
            // or averages them miss the ramp.
            const double v = c == 0 ? static_cast<double>(k) / frames : -0.5;
            if (tag == 3) {
                const float f = static_cast<float>(v);
                uint32_t u;
                // Copies the float's bit pattern; a cast would convert the value to an integer
                // instead.
                std::memcpy(&u, &f, 4);
                put(data, u, 4);
            } else {
                // Full scale is 2^15 or 2^23, so 0.25 becomes 8192 in 16 bits. The ramp stays
                // below 1, which keeps the largest value inside the signed range.
                const double scale = bits == 16 ? 32768.0 : 8388608.0;
                put(data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * scale))), bits / 8);
            }
        }
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the samples.
    put(out, static_cast<uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, tag, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    // Bytes per second, then bytes per frame: 8000 Hz, 2 channels and 16 bits give 32000 and 4.
    put(out, rate * channels * bits / 8, 4);
    put(out, channels * bits / 8, 2);
    put(out, bits, 2);
    out += "data";
    put(out, static_cast<uint32_t>(data.size()), 4);
    return out + data;
}

std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.path().toStdString() + "/" + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller opens the path. Binary mode keeps sample bytes that look like newlines
    // unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Collects what an input delivers.
struct Collector {
    // Guards samples: blocks arrive on another thread while the test thread polls in waitFor.
    std::mutex mutex;
    std::vector<float> samples;
    AudioBlockFn fn() {
        // The callback captures this, so the collector must outlive delivery; the tests stop the
        // input before their collector goes out of scope.
        return [this](const float* s, size_t n) {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), s, s + n);
        };
    }
    // Returns a copy that may hold more than count samples, or fewer once 20 seconds have passed,
    // so callers check the size before indexing.
    std::vector<float> waitFor(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (samples.size() >= count || std::chrono::steady_clock::now() > deadline) return samples;
            }
            // Sleeps with the lock released, otherwise the delivering thread would be held up.
            std::this_thread::sleep_for(2ms);
        }
    }
};

}  // namespace

TEST(WavInputFile, FirstChannelOfEachSupportedFormat) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        uint16_t tag, bits, channels;
    } kCases[] = {
        {"pcm16-stereo-takes-left", 1, 16, 2},
        {"pcm24-mono-sign-extends", 1, 24, 1},
        {"float32-three-channels", 3, 32, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Four frames are fewer than the six samples awaited, so the check also covers the wrap
        // from the last frame to the first.
        const std::string path = writeFile(dir, c.name, wavBytes(c.tag, c.bits, c.channels, 8000, 4));
        ReplayAudioInput input(ReplayAudioInput::Source::WavFile, path);
        ASSERT_TRUE(input.open(0, 48000)) << input.lastError();
        EXPECT_EQ(input.rateHz(), 8000u) << "a file runs at its own rate";
        Collector got;
        ASSERT_TRUE(input.start(got.fn()));
        const std::vector<float> s = got.waitFor(6);
        // Must come before the ASSERT below, which leaves the test on failure and destroys the
        // collector ahead of the input.
        input.stop();
        ASSERT_GE(s.size(), 6u);
        const float want[] = {0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f};  // loops back to the start
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(s[k], want[k], 1e-4) << k;
    }
}

TEST(WavInputFile, EachOpenPlaysFromTheStart) {
    QTemporaryDir dir;
    // The ramp is 1000 frames long and only the first 200 samples are checked, so a play position
    // kept from the first run would show as a wrong value in the second.
    const std::string path = writeFile(dir, "ramp.wav", wavBytes(1, 16, 1, 8000, 1000));
    ReplayAudioInput input(ReplayAudioInput::Source::WavFile, path);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(input.open(0, 48000));
        Collector got;
        ASSERT_TRUE(input.start(got.fn()));
        const std::vector<float> s = got.waitFor(200);
        input.stop();
        ASSERT_GE(s.size(), 200u);
        EXPECT_EQ(s[0], 0.0f) << run;
        EXPECT_NEAR(s[199], 199.0 / 1000, 1e-4) << run;
    }
}

TEST(WavInputFile, UnplayableFilesAreRejectedAndLeaveNoDevice) {
    QTemporaryDir dir;
    std::string noData = wavBytes(1, 16, 1, 8000, 0);
    // The last case passes its length, 12, because the string contains zero bytes and would
    // otherwise end after the 04. It stops right after WAVE, before a format chunk.
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } kCases[] = {
        {"missing-file", dir.path().toStdString() + "/absent.wav", "No such file or directory"},
        {"not-riff", writeFile(dir, "text.wav", "hello, this is not a wave file at all"), "not a RIFF/WAVE file"},
        {"8-bit-pcm", writeFile(dir, "eight.wav", wavBytes(1, 8, 1, 8000, 4)), "unsupported sample format"},
        {"no-samples", writeFile(dir, "empty.wav", noData), "no samples"},
        {"truncated-header", writeFile(dir, "short.wav", std::string("RIFF\x04\0\0\0WAVE", 12)), "no format chunk"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ReplayAudioInput input(ReplayAudioInput::Source::WavFile, c.path);
        EXPECT_FALSE(input.open(0, 48000));
        EXPECT_EQ(input.rateHz(), 0u);
        EXPECT_FALSE(input.start([](const float*, size_t) {}));
        // Drained before counting so that pending messages are included. One line is expected per
        // file, although start was tried after the failed open.
        log.drain();
        EXPECT_EQ(log.count(LogLevel::ERROR, "audio", "Audio input file " + c.path + " rejected: " + c.reason), 1u);
    }
}

TEST(ReplayAudioInput, SilenceNoDeviceAndUnknownHandles) {
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    catalog->setDevices(AudioDirection::Input, {{"mic", "Mic", true}});
    ReplayAudioInput silence(ReplayAudioInput::Source::Silence, {}, catalog);
    EXPECT_FALSE(silence.open(9, 48000));
    EXPECT_EQ(silence.lastError(), "No audio input device has the handle 9");
    const uint32_t mic = catalog->inputDevices().at(0).handle;  // given out, as Preferences lists them
    ASSERT_TRUE(silence.open(mic, 16000)) << "stands in for every catalog device";
    // Silence has no rate of its own and takes the one asked for, unlike a file.
    EXPECT_EQ(silence.rateHz(), 16000u);
    Collector got;
    ASSERT_TRUE(silence.start(got.fn()));
    const std::vector<float> s = got.waitFor(320);
    silence.stop();
    EXPECT_EQ(std::count(s.begin(), s.end(), 0.0f), static_cast<long>(s.size()));

    // The catalog still lists a microphone; this source hides it, and even the default handle 0
    // fails.
    ReplayAudioInput none(ReplayAudioInput::Source::NoDevice, {}, catalog);
    EXPECT_TRUE(none.inputs().empty());
    EXPECT_FALSE(none.open(0, 48000));
    EXPECT_EQ(none.lastError(), "No audio input device available");
}

TEST(ReplayAudioInput, RecorderOnA44kFileWritesA44100HzHeader) {
    QTemporaryDir dir;
    // 4410 frames last a tenth of a second and the replay loops, so the recorder does not run out
    // of input while the test waits.
    const std::string path = writeFile(dir, "in.wav", wavBytes(1, 24, 1, 44100, 4410));
    AudioRecorder recorder(std::make_unique<ReplayAudioInput>(ReplayAudioInput::Source::WavFile, path));
    RecordingConfig config;
    config.output_directory = dir.path().toStdString() + "/recordings";
    ASSERT_TRUE(recorder.initialize(config));
    const std::string out = recorder.startRecording("copy");
    ASSERT_FALSE(out.empty());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recorder.getStatus().bytesWritten < 2000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // Stopping first ends the writing, so the header is read from a finished file.
    ASSERT_EQ(recorder.stopRecording(), out);
    std::ifstream in(out, std::ios::binary);
    uint8_t header[44];
    in.read(reinterpret_cast<char*>(header), 44);
    // The sample rate sits at byte 24, least significant byte first: 44100 is 0xAC44, stored as 44
    // AC 00.
    EXPECT_EQ(header[24] | header[25] << 8 | header[26] << 16, 44100);
}

TEST(DefaultAudioInput, EnvironmentChoosesSilenceOrNoDevice) {
    qputenv(kAudioInputEnv, "none");
    EXPECT_FALSE(createDefaultAudioInput()->open(0, 48000));
    // The variable is read at creation, so changing it affects the next input made.
    qputenv(kAudioInputEnv, "silence");
    auto silent = createDefaultAudioInput();
    EXPECT_TRUE(silent->open(0, 48000));
    EXPECT_EQ(silent->rateHz(), 48000u);
    qputenv(kAudioInputEnv, "none");  // as the test main leaves it for every test
}

TEST(FakeAudioInput, DeliversOnlyWhileRunning) {
    FakeAudioInput input;
    EXPECT_FALSE(input.start([](const float*, size_t) {})) << "not open";
    ASSERT_TRUE(input.open(0, 48000));
    int blocks = 0;
    // Adds up samples, not calls, so the expected 3 does not depend on how push splits its data.
    ASSERT_TRUE(input.start([&](const float*, size_t n) { blocks += static_cast<int>(n); }));
    EXPECT_TRUE(input.push({1, 2, 3}));
    input.stop();
    EXPECT_FALSE(input.push({1}));
    EXPECT_EQ(blocks, 3);
}

TEST(QtAudioInput, NoMicrophoneIsAClearError) {
    // The check relies on the machine having no real input, so it is skipped where one exists.
    if (!QMediaDevices::audioInputs().isEmpty()) GTEST_SKIP() << "this machine has an audio input";
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    QtAudioInput input(catalog);
    EXPECT_TRUE(input.inputs().empty());
    EXPECT_FALSE(input.open(0, 48000));
    EXPECT_EQ(input.lastError(), "No audio input device available");
    EXPECT_FALSE(input.start([](const float*, size_t) {}));
    // Stopping an input that was not opened must be harmless.
    input.stop();
}
