// Back-end choice: an IQ file named by QELT_RTLSDR_IQ_FILE stands in as
// device 0, looping and paced at the tuned rate.
#include "tovrin.device.rtlsdr.api.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"

#include "rtlsdr.iq.synthetic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

TEST(RtlSdrApiChoice, IqFileVariableMakesTheFileDeviceZero) {
    const std::string path = ::testing::TempDir() + "station.cu8";
    ASSERT_TRUE(writeFile(path, makeFmToneIq(240000, 0.1, 1000, 50000)));
    ASSERT_EQ(setenv(kRtlSdrIqFileEnv, path.c_str(), 1), 0);

    const auto api = defaultRtlSdrApi();
    EXPECT_EQ(defaultRtlSdrApi(), api) << "chosen once per process";
    ASSERT_NE(std::dynamic_pointer_cast<RtlSdrReplayApi>(api), nullptr);
    const auto list = RTLSDRDevice::enumerateDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "station.cu8");

    RTLSDRDevice device;  // the process's back end
    ASSERT_TRUE(device.connect(0));
    ASSERT_TRUE(device.setSampleRate(240000));
    std::atomic<size_t> bytes{0};
    device.setIQCallback([&](const IQSamples& block) { bytes += block.data.size(); });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.startStreaming());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device.stopStreaming();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Paced: never much more than real time, however fast the machine.
    const double realTimeBytes = seconds * 240000 * 2;
    EXPECT_GT(bytes.load(), 0u);
    EXPECT_LE(static_cast<double>(bytes.load()), realTimeBytes + 2.0 * RTLSDRDevice::streamBlockBytes(240000));
}

TEST(RtlSdrReplay, LoopsShortFilesAndFailsOpenOnAMissingOne) {
    const std::string path = ::testing::TempDir() + "tiny.cu8";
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

    auto missing = RtlSdrReplayApi::fromFile(::testing::TempDir() + "no-such-recording.cu8");
    EXPECT_EQ(missing->getDeviceCount(), 1u);
    EXPECT_LT(missing->open(&handle, 0), 0);
    EXPECT_EQ(handle, nullptr);
}
