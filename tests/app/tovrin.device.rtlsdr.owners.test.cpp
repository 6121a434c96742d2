// Who holds the dongle: a television scan holds one manual gain and gives the
// user's gain mode back, a feature that takes the dongle tells the one that
// used it, a refusal names the holder, and the readouts say who listens
// where and doing what.
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"

#include "module.log.capture.h"
#include "sdr.dongle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

using OwnerCalls = std::vector<std::string>;

// The gain calls among what the dongle was told.
OwnerCalls gainCallsOf(const RtlSdrReplayApi& api) {
    OwnerCalls gain;
    for (const std::string& call : api.calls())
        if (call.rfind("set_tuner_gain", 0) == 0) gain.push_back(call);
    return gain;
}

// Who was told that the dongle was taken, and by whom.
struct TakenLog {
    std::vector<std::string> lines;
    RTLSDRDevice::TakenCallback tell(const std::string& who) {
        return [this, who](const std::string& by) { lines.push_back(who + " <- " + by); };
    }
};

}  // namespace

// Under automatic gain each step's level follows what that step hears, so a
// floor met at one step said nothing about the next; and the user's own gain
// mode came back as manual whenever a gain had ever been set.
TEST(RtlSdrOwners, ATelevisionScanHoldsOneManualGainAndGivesBackTheUsersGainMode) {
    const struct {
        const char* name;
        RtlSdrTunerKind tuner;
        bool userManual;
        OwnerCalls scanGain, restored;
    } kCases[] = {
        {"user-on-automatic-after-a-manual-gain", RtlSdrTunerKind::R820T, false,
         {"set_tuner_gain_mode 1", "set_tuner_gain 297"}, {"set_tuner_gain_mode 0"}},
        {"user-on-manual-gain", RtlSdrTunerKind::R820T, true, {"set_tuner_gain_mode 1", "set_tuner_gain 297"},
         {"set_tuner_gain_mode 1", "set_tuner_gain 420"}},
        {"e4000-takes-its-own-nearest-step", RtlSdrTunerKind::E4000, true,
         {"set_tuner_gain_mode 1", "set_tuner_gain 290"}, {"set_tuner_gain_mode 1", "set_tuner_gain 420"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SdrDongle dongle(c.tuner);
        RTLSDRDevice& device = *dongle.device;
        device.setGain(42.0);
        if (!c.userManual) device.setTunerGainMode(0);
        ASSERT_EQ(device.manualGain(), c.userManual);
        dongle.api->clearCalls();

        ASSERT_TRUE(device.requestMode(SDRDeviceMode::DVBTScan));
        EXPECT_EQ(gainCallsOf(*dongle.api), c.scanGain);
        dongle.api->clearCalls();
        const std::vector<IQCapture> captures = device.captureAt({474e6, 482e6, 490e6});
        EXPECT_TRUE(gainCallsOf(*dongle.api).empty()) << "one gain at every step";
        const int scanGainTenths = std::stoi(c.scanGain[1].substr(std::string("set_tuner_gain ").size()));
        for (const IQCapture& capture : captures) EXPECT_EQ(capture.manualGainTenthsDb, scanGainTenths);

        dongle.api->clearCalls();
        device.releaseMode();
        EXPECT_EQ(gainCallsOf(*dongle.api), c.restored);
        EXPECT_EQ(device.manualGain(), c.userManual);
        EXPECT_EQ(dongle.api->manualGain(), c.userManual);
    }
}

TEST(RtlSdrOwners, CapturesUnderAutomaticGainCarryNoGain) {
    SdrDongle dongle;
    dongle.device->setTunerGainMode(0);
    for (const IQCapture& capture : dongle.device->captureAt({474e6})) EXPECT_FALSE(capture.manualGainTenthsDb);
    dongle.device->setGain(29.7);
    for (const IQCapture& capture : dongle.device->captureAt({474e6})) EXPECT_EQ(capture.manualGainTenthsDb, 297);
}

// The driver switched to manual and recorded the gain before the tuner took
// it, so a refused gain still tagged every capture with it.
TEST(RtlSdrOwners, AGainTheTunerRefusesIsNeitherRecordedNorTagged) {
    const struct {
        const char* name;
        bool userManual;
        OwnerCalls gainCalls;
    } kCases[] = {
        {"from-automatic-goes-back-to-automatic", false,
         {"set_tuner_gain_mode 1", "set_tuner_gain 297", "set_tuner_gain_mode 0"}},
        {"from-manual-keeps-its-gain", true, {"set_tuner_gain_mode 1", "set_tuner_gain 297"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto capture = Testing::ModuleLogCapture::attach("rtlsdr");
        SdrDongle dongle;
        RTLSDRDevice& device = *dongle.device;
        ASSERT_TRUE(device.setGain(42.0));
        if (!c.userManual) device.setTunerGainMode(0);
        dongle.api->setTunerGainResult(-1);
        dongle.api->clearCalls();

        EXPECT_FALSE(device.setGain(29.7));
        EXPECT_EQ(gainCallsOf(*dongle.api), c.gainCalls);
        EXPECT_EQ(device.manualGain(), c.userManual);
        EXPECT_EQ(dongle.api->manualGain(), c.userManual);
        EXPECT_DOUBLE_EQ(device.gainDb(), 42.0);
        EXPECT_TRUE(capture->has("WARN The tuner refused a gain of 29.7 dB; its gain is unchanged"));
        const std::optional<int> wantTag = c.userManual ? std::optional<int>(420) : std::nullopt;
        for (const IQCapture& iq : device.captureAt({474e6})) EXPECT_EQ(iq.manualGainTenthsDb, wantTag);

        // A scan that cannot fix its gain says so and gives no capture a
        // gain, so no floor is carried from one channel to the next.
        ASSERT_TRUE(device.requestMode(SDRDeviceMode::DVBTScan, "DVB-T Scan"));
        EXPECT_TRUE(capture->has("WARN DVB-T Scan could not fix the tuner gain: each channel is read against its own "
                                 "floor only, none against the floor of another"));
        for (const IQCapture& iq : device.captureAt({474e6, 482e6})) EXPECT_FALSE(iq.manualGainTenthsDb);
        device.releaseMode();
        EXPECT_EQ(device.manualGain(), c.userManual);

        // Once the tuner takes gains again, the next scan holds its own.
        dongle.api->setTunerGainResult(0);
        ASSERT_TRUE(device.requestMode(SDRDeviceMode::DVBTScan, "DVB-T Scan"));
        for (const IQCapture& iq : device.captureAt({474e6})) EXPECT_EQ(iq.manualGainTenthsDb, 297);
        device.releaseMode();
        capture->detach();
    }
}

// The tuner retuned the dongle under the playing radio, and a scan took it
// from the radio, and neither was told.
TEST(RtlSdrOwners, AFeatureThatTakesTheDongleTellsTheOneThatUsedIt) {
    auto capture = Testing::ModuleLogCapture::attach("rtlsdr");
    SdrDongle dongle;
    RTLSDRDevice& device = *dongle.device;
    TakenLog told;
    const int radio = 0, tuner = 0;  // their addresses tell them apart

    ASSERT_TRUE(device.claimUnowned(&radio, "AM/FM Radio", told.tell("radio"), [&] {
        device.setFrequency(100e6);
        device.startAudioOutput();
        device.startStreaming();
    }));
    EXPECT_EQ(device.holderName(), "AM/FM Radio");
    EXPECT_EQ(device.activity().state, std::string("streaming"));
    EXPECT_EQ(device.activity().frequencyHz, 100e6);
    EXPECT_TRUE(device.useUnowned({}, &radio)) << "the holder itself";
    EXPECT_FALSE(device.useUnowned([&] { device.setFrequency(98.7e6); }, &tuner)) << "another may not retune it";
    EXPECT_EQ(device.centerFrequencyHz(), 100e6);
    EXPECT_EQ(sdrBusyText(device), "SDR busy: AM/FM Radio");

    ASSERT_TRUE(device.claimUnowned(&tuner, "SDR Tuner", told.tell("tuner")));
    EXPECT_EQ(told.lines, (std::vector<std::string>{"radio <- SDR Tuner"}));
    EXPECT_EQ(device.holderName(), "SDR Tuner");
    device.releaseUnowned(&radio);  // no longer the radio's: nothing happens
    EXPECT_EQ(device.holderName(), "SDR Tuner");

    ASSERT_TRUE(device.requestMode(SDRDeviceMode::DVBTScan, "ATSC Scan"));
    EXPECT_EQ(told.lines, (std::vector<std::string>{"radio <- SDR Tuner", "tuner <- ATSC Scan"}));
    EXPECT_FALSE(device.isStreaming());
    EXPECT_EQ(device.holderName(), "ATSC Scan");
    EXPECT_FALSE(device.claimUnowned(&radio, "AM/FM Radio", told.tell("radio")));
    EXPECT_EQ(sdrBusyText(device), "SDR busy: ATSC Scan");
    EXPECT_TRUE(capture->has("INFO SDR: ATSC Scan took the dongle from SDR Tuner"));

    device.captureAt({506.31e6, 509.25e6}, 509e6);
    const RTLSDRActivity scanning = device.activity();
    EXPECT_EQ(scanning.holder, "ATSC Scan");
    EXPECT_EQ(scanning.frequencyHz, 509e6) << "the channel read, not the tuning it returns to";
    EXPECT_EQ(scanning.state, std::string("scanning"));

    device.releaseMode();
    EXPECT_FALSE(device.isStreaming()) << "no one is left to stream for";
    EXPECT_EQ(device.holderName(), "");
    EXPECT_EQ(device.activity().state, std::string("idle"));
    EXPECT_EQ(device.activity().frequencyHz, 100e6);
    EXPECT_EQ(told.lines.size(), 2u) << "each was told once";
    capture->detach();
}

TEST(RtlSdrOwners, ARefusalNamesTheFeatureThatHoldsTheDongle) {
    auto capture = Testing::ModuleLogCapture::attach("rtlsdr");
    SdrDongle dongle;
    RTLSDRDevice& device = *dongle.device;
    EXPECT_EQ(sdrBusyText(device), "SDR busy");
    EXPECT_EQ(sdrHeldBySuffix(device), "");
    ASSERT_TRUE(device.requestMode(SDRDeviceMode::ADSBTracking));
    EXPECT_FALSE(device.requestMode(SDRDeviceMode::DVBTScan));
    EXPECT_TRUE(capture->has("WARN SDR busy: ADS-B Tracking holds the dongle; DVB-T Scan refused"));
    EXPECT_EQ(sdrHeldBySuffix(device), ": ADS-B Tracking holds it");
    EXPECT_EQ(device.activity().holder, "ADS-B Tracking");
    EXPECT_EQ(device.activity().frequencyHz, 1090e6);
    device.releaseMode();
    capture->detach();
}
