// Audio device table: handles 1..n, stable for the process, per direction.
#include "tovrin.audio.devices.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

// An id gets its number the first time it shows up in a direction and keeps it, so the test checks
// handles against ids rather than list positions.
TEST(AudioDeviceCatalog, HandlesAreStableAcrossChangesAndPerDirection) {
    FakeAudioDeviceCatalog catalog;
    catalog.setDevices(AudioDirection::Output,
                       {{"sink.hdmi", "HDMI", false}, {"sink.usb", "USB DAC", true}, {"sink.jack", "Headphones", false}});
    catalog.setDevices(AudioDirection::Input, {{"source.mic", "Microphone", true}});

    auto outputs = catalog.outputDevices();
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].handle, 1u);
    EXPECT_EQ(outputs[1].handle, 2u);
    EXPECT_EQ(outputs[1].name, "USB DAC");
    EXPECT_TRUE(outputs[1].isDefault);
    EXPECT_EQ(catalog.inputDevices().at(0).handle, 1u) << "inputs are numbered on their own";

    // The USB DAC is unplugged, a new device appears, then the DAC returns.
    catalog.setDevices(AudioDirection::Output,
                       {{"sink.hdmi", "HDMI", false}, {"sink.jack", "Headphones", true}, {"sink.bt", "Headset", false}});
    // sink.jack has moved up to index 1 but keeps the 3 from the first list. The new sink.bt takes
    // the next unused number, 4, not the 2 that the unplugged sink.usb left behind.
    outputs = catalog.outputDevices();
    EXPECT_EQ(outputs[1].handle, 3u);
    EXPECT_EQ(outputs[2].handle, 4u);
    catalog.setDevices(AudioDirection::Output, {{"sink.usb", "USB DAC", true}});
    EXPECT_EQ(catalog.outputDevices().at(0).handle, 2u);

    // Lookup goes from handle to id within one direction. Output 2 is known here while input 2 is
    // not, and an unknown handle gives an empty id instead of failing.
    EXPECT_EQ(catalog.deviceId(AudioDirection::Output, 2), QByteArray("sink.usb"));
    EXPECT_EQ(catalog.deviceId(AudioDirection::Input, 1), QByteArray("source.mic"));
    EXPECT_TRUE(catalog.deviceId(AudioDirection::Output, 0).isEmpty()) << "0 is the system default";
    EXPECT_TRUE(catalog.deviceId(AudioDirection::Output, 99).isEmpty());
    EXPECT_TRUE(catalog.deviceId(AudioDirection::Input, 2).isEmpty());
}

TEST(AudioDeviceCatalog, ProcessCatalogCanBeReplacedAndRestored) {
    const auto original = audioDeviceCatalog();
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(audioDeviceCatalog(), original);
    original->outputDevices();  // Qt's lists: empty without sound hardware, never a crash

    auto fake = std::make_shared<FakeAudioDeviceCatalog>();
    setAudioDeviceCatalog(fake);
    EXPECT_EQ(audioDeviceCatalog(), fake);
    // Null does not leave the process without a catalog: the next call supplies one. The local
    // fake still holds its object, so a new catalog cannot reuse that address and the last
    // comparison stays meaningful.
    setAudioDeviceCatalog(nullptr);
    const auto fresh = audioDeviceCatalog();
    EXPECT_NE(fresh, nullptr);
    EXPECT_NE(fresh, fake);
}
