// Audio outputs: the fake pulls on demand; Qt's fails cleanly without sound hardware.
#include "tovrin.audio.output.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

using namespace QELTQuorvel;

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
    EXPECT_EQ(output.pull(4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(pulls, 1);

    output.setStartFailure(AudioOutputError::DeviceFailed, "busy");
    EXPECT_FALSE(output.start(0, 48000, [](float*, size_t) {}));
    EXPECT_EQ(output.lastErrorKind(), AudioOutputError::DeviceFailed);
    EXPECT_EQ(output.lastError(), "busy");
    EXPECT_FALSE(output.isRunning());
}

TEST(QtAudioOutput, NoSoundHardwareIsAClearError) {
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio output";
    auto catalog = std::make_shared<FakeAudioDeviceCatalog>();
    catalog->setDevices(AudioDirection::Output, {{"gone", "Unplugged", false}});
    const uint32_t handle = catalog->outputDevices().at(0).handle;
    QtAudioOutput output(catalog);
    for (uint32_t h : {0u, handle}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(output.start(h, 48000, [](float* out, size_t frames) { std::fill(out, out + frames, 0.0f); }));
        EXPECT_FALSE(output.isRunning());
        EXPECT_EQ(output.lastErrorKind(), AudioOutputError::NoDevice);
        EXPECT_EQ(output.lastError(), "No audio output device available");
    }
    output.stop();
}
