// SDR tuner: IQ level and trace, frequency texts, scan bands and stop, the
// settings applier on real gain tables, refusals, "SDR busy", and teardown
// while a replay streams.
#include "tovrin.sdr.tuner.h"

#include "sdr.dongle.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.sdr.radio.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

std::vector<uint8_t> block(size_t bytes, uint8_t even, uint8_t odd) {
    std::vector<uint8_t> b(bytes);
    for (size_t k = 0; k < bytes; ++k) b[k] = k % 2 ? odd : even;
    return b;
}

}  // namespace

TEST(SdrTunerModel, BlockLevelsAndTheTrace) {
    // Expected levels are mean I² + Q² in dB, with a byte scaled as (b - 127.5) / 127.5. Bytes
    // 255, 255 give 1 + 1 = 2, which is 10 log10(2) = 3.01 dB; bytes 127, 128 give 2 x (0.5 /
    // 127.5)², which is -45.1 dB. The trace count does not follow the block size: 2048 pairs and
    // 131072 pairs both add 512 samples.
    const struct {
        const char* name;
        std::vector<uint8_t> iq;
        double levelDb;
        size_t samplesAdded;
    } kCases[] = {
        {"empty-block-floors-at-minus-200", {}, -200.0, 0},
        {"one-byte-is-no-pair", {255}, -200.0, 0},
        {"one-pair-adds-one-sample", {255, 255}, 3.0, 1},
        {"full-scale-is-plus-3", block(4096, 255, 255), 3.0, 512},
        {"smallest-swing-is-minus-45", block(4096, 127, 128), -45.1, 512},
        {"long-block-reads-first-4096-pairs", [] {
             // The quiet part is 8192 bytes, 4096 pairs, and the full-scale tail covers the other
             // 126976. Were the tail measured too, the level would come out near +2.9 dB instead
             // of -45.1.
             auto b = block(262144, 127, 128);
             std::fill(b.begin() + 8192, b.end(), 255);  // beyond the first 4096 pairs
             return b;
         }(), -45.1, 512},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(tunerBlockLevelDb(c.iq.data(), c.iq.size()), c.levelDb, 0.05);
        // A new history for each case, so its final size is exactly what this one block added.
        std::deque<float> history;
        appendTunerHistory(history, c.iq.data(), c.iq.size());
        EXPECT_EQ(history.size(), c.samplesAdded);
    }

    TunerIqMonitor monitor;
    // I = +1 and Q = -1 also have power 2, so this block reads 3.0 dB like the 255, 255 rows
    // above.
    const auto big = block(262144, 255, 0);
    EXPECT_TRUE(monitor.consume(big.data(), big.size())) << "first block queues an update";
    // These blocks get no update of their own but still have to feed the trace. At 512 samples a
    // block, ten blocks make 5120, enough to run into the bound checked next.
    for (int k = 0; k < 9; ++k) EXPECT_FALSE(monitor.consume(big.data(), big.size())) << "one update at a time";
    EXPECT_EQ(monitor.historySize(), kTunerHistoryMax) << "bounded at 4096";
    // Until the update is reported done, consume() keeps answering false; this call is what lets
    // the next block queue one again.
    monitor.updateDone();
    EXPECT_TRUE(monitor.consume(big.data(), big.size()));
    EXPECT_NEAR(monitor.levelDb(), 3.0, 0.05);
}

TEST(SdrTunerModel, FrequencyTextsScanWrapAndGainLookup) {
    // The argument is in MHz. The unit changes to GHz between 999.999 and 1500, and three decimals
    // are kept in both units.
    EXPECT_EQ(tunerFrequencyText(1500.0), "1.500 GHz");
    EXPECT_EQ(tunerFrequencyText(999.999), "999.999 MHz");
    EXPECT_EQ(tunerFrequencyText(100.1), "100.100 MHz");

    // WFM moves by 0.2 MHz and the band edge belongs to the band: 107.8 + 0.2 = 108.0 is kept,
    // while 107.9 + 0.2 = 108.1 is past the edge and wraps to 88.0. Going down from the lowest
    // frequency wraps to the highest one in the same way.
    const struct {
        const char* name;
        double fromHz;
        bool up;
        DemodMode mode;
        double toHz;
    } kSteps[] = {
        {"wfm-up-wraps-to-88", 107.9e6, true, DemodMode::WFM, 88.0e6},
        {"wfm-up-to-108-stays-in-band", 107.8e6, true, DemodMode::WFM, 108.0e6},
        {"am-down-wraps-to-1700", 530e3, false, DemodMode::AM, 1700e3},
        {"nfm-steps-12-5-khz", 146.52e6, true, DemodMode::NFM, 146.5325e6},
        {"raw-down-wraps-to-174", 130e6, false, DemodMode::Raw, 174e6},
    };
    for (const auto& s : kSteps) EXPECT_NEAR(nextScanFrequencyHz(s.fromHz, s.up, s.mode), s.toHz, 1e-3) << s.name;

    // The lookup takes its table in dB but the wanted gain in tenths of a dB, so the lists are
    // divided by 10 and the argument 420 is not.
    std::vector<double> r820t;
    for (int tenths : {0, 9, 14, 27, 37, 77, 87, 125, 144, 157, 166, 197, 207, 229, 254, 280, 297, 328, 338, 364, 372,
                       386, 402, 421, 434, 439, 445, 480, 496})
        r820t.push_back(tenths / 10.0);
    std::vector<double> e4000;
    for (int tenths : kE4000GainsTenths) e4000.push_back(tenths / 10.0);
    // 42.1 dB is 0.1 away from the wanted 42.0, while its lower neighbour 40.2 dB is 1.8 away, so
    // index 23 wins.
    EXPECT_EQ(tunerGainIndexForTenths(r820t, 420), 23);  // 42.1 dB
    EXPECT_EQ(tunerGainIndexForTenths(e4000, 420), 13);  // 42.0 dB
    // A request far above the table, 500 dB, ends on the last entry.
    EXPECT_EQ(tunerGainIndexForTenths(e4000, 5000), 13);
    // With no table there is no index to give, and -1 says so; a caller has to check for it before
    // indexing.
    EXPECT_EQ(tunerGainIndexForTenths({}, 420), -1);

    size_t presets = 0;
    for (const auto& group : tunerPresetGroups()) presets += group.presets.size();
    EXPECT_EQ(presets, 21u);
}

// The same stored settings go to two tuner chips. Slider positions are indexes into the chip's own
// gain table, so one wanted gain gives different positions, labels and device values.
TEST(SdrTunerWidget, ApplierPicksTheNearestGainOfTheDonglesTableAndSnapsTheRate) {
    const struct {
        const char* name;
        RtlSdrTunerKind tuner;
        int lastSliderPosition, position;
        const char* label;
        int gainTenths;
    } kTables[] = {
        {"r820t", RtlSdrTunerKind::R820T, 28, 23, "42.1 dB", 421},
        {"e4000", RtlSdrTunerKind::E4000, 13, 13, "42.0 dB", 420},
    };
    for (const auto& t : kTables) {
        SCOPED_TRACE(t.name);
        // The dongle is declared before the widget and so destroyed after it. The widget holds a
        // plain pointer to the device, and the tests here that build both keep this order.
        SdrDongle dongle(t.tuner);
        SDRTunerWidget tuner(dongle.device.get());
        // The slider's range follows the table: 29 gains on the R820T give positions 0 to 28.
        EXPECT_EQ(tuner.gainSelector()->maximum(), t.lastSliderPosition);
        auto settings = freshSettings("SdrTuner", sdrTunerSettingSpecs());
        settings->setValue("sampleRateKhz", 600);  // the RTL2832 refuses 300-900 kHz
        applySdrTunerSettings(&tuner, dongle.device.get(), *settings);
        EXPECT_EQ(tuner.gainSelector()->value(), t.position);
        EXPECT_EQ(tuner.gainReadout()->text(), t.label);
        // 600 kHz falls in the refused gap, and the rate in force is its lower edge, 300 kHz.
        EXPECT_EQ(dongle.device->sampleRate(), 300000u);
        EXPECT_EQ(dongle.device->squelchDb(), -60.0f);
        EXPECT_DOUBLE_EQ(tuner.frequencySpin()->value(), 98.7);
        EXPECT_EQ(tuner.frequencyLabel()->text(), "98.700 MHz") << "the read-out says what the entry says";
        // The whole list is compared, so an extra call fails as well as a missing one. Gain mode 1
        // is manual and comes before the gain, since librtlsdr needs manual mode for a set gain to
        // count. The value sent is the table's own, 421 on the R820T, not the wanted 420.
        EXPECT_EQ(dongle.api->calls(),
                  (std::vector<std::string>{"set_sample_rate 300000", "set_tuner_gain_mode 1",
                                            "set_tuner_gain " + std::to_string(t.gainTenths), "set_tuner_gain_mode 1"}));
    }
}

// The applier sets the entry and the read-out but must not tune the dongle. An out-of-range value
// is where the two could part: 9000 MHz is cut to 2200 by the entry, and the read-out has to show
// 2.200 GHz, not 9000.
TEST(SdrTunerWidget, AfterTheApplierTheReadOutAgreesWithTheEntry) {
    const struct {
        const char* name;
        double storedMhz;
        double entryMhz;
        const char* readout;
    } kCases[] = {
        {"default-differs-from-the-built-entry", 98.7, 98.7, "98.700 MHz"},
        {"gigahertz-entry", 1500.0, 1500.0, "1.500 GHz"},
        {"beyond-the-entry-range-shows-the-kept-value", 9000.0, 2200.0, "2.200 GHz"},
        {"non-finite-keeps-both", std::nan(""), 100.1, "100.100 MHz"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SdrDongle dongle;
        SDRTunerWidget tuner(dongle.device.get());
        auto settings = freshSettings("SdrTuner", sdrTunerSettingSpecs());
        settings->setValue("defaultFreqMhz", c.storedMhz);
        applySdrTunerSettings(&tuner, dongle.device.get(), *settings);
        EXPECT_DOUBLE_EQ(tuner.frequencySpin()->value(), c.entryMhz);
        EXPECT_EQ(tuner.frequencyLabel()->text(), c.readout);
        // rfind with position 0 can match only at the start of the call, so npos means that this
        // call is not a retune.
        for (const std::string& call : dongle.api->calls())
            EXPECT_EQ(call.rfind("set_center_freq", 0), std::string::npos) << "the applier retuned: " << call;
    }
}

TEST(SdrTunerWidget, StoredNaNFrequencyChangesNothing) {
    SdrDongle dongle;
    SDRTunerWidget tuner(dongle.device.get());
    auto settings = freshSettings("SdrTuner", sdrTunerSettingSpecs());
    settings->setValue("defaultFreqMhz", std::nan(""));
    applySdrTunerSettings(&tuner, dongle.device.get(), *settings);
    // 100.1 is the entry's value from construction. The settings' own default is 98.7, so this
    // also shows that NaN is not replaced by that default.
    EXPECT_DOUBLE_EQ(tuner.frequencySpin()->value(), 100.1);
}

TEST(SdrTunerWidget, TuningShowsTheFrequencyAndARefusalSaysSo) {
    SdrDongle dongle;
    SDRTunerWidget tuner(dongle.device.get());
    // The rows share one tuner and their order counts: the refused third row expects the 999.999
    // MHz left by the second.
    const struct {
        const char* name;
        double mhz;
        const char* display;
        const char* status;
    } kTunes[] = {
        {"ghz-readout", 1500.0, "1.500 GHz", "Tuned to 1500.000 MHz"},
        {"mhz-readout", 999.999, "999.999 MHz", "Tuned to 999.999 MHz"},
        // The AM band lies below every tuner here: the readout keeps the
        // dongle's frequency instead of claiming the tune.
        {"below-the-tuner-refused", 1.01, "999.999 MHz", "Cannot tune to 1.010 MHz"},
    };
    for (const auto& t : kTunes) {
        SCOPED_TRACE(t.name);
        tuner.frequencySpin()->setValue(t.mhz);
        tuner.onTuneClicked();
        EXPECT_EQ(tuner.frequencyLabel()->text(), t.display);
        EXPECT_EQ(tuner.status()->text(), t.status);
    }
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 999.999e6);

    // A refused scan step stops the scan instead of pretending to step.
    tuner.modeSelector()->setCurrentIndex(tuner.modeSelector()->findText("AM"));
    // The dongle still stands at 999.999 MHz, far outside the AM band, so the first step up goes
    // to the band's lower end, 530 kHz, which the tuner refuses.
    tuner.startScan(true);
    ASSERT_TRUE(tuner.isScanning());
    tuner.onScanStep();
    EXPECT_FALSE(tuner.isScanning());
    EXPECT_EQ(tuner.status()->text(), "Scan stopped: cannot tune to 0.530 MHz");
    EXPECT_EQ(tuner.frequencyLabel()->text(), "999.999 MHz");
}

TEST(SdrTunerWidget, ScanWithSquelchMinus80StopsAtTheFirstStepWithSamples) {
    SdrDongle dongle;
    SDRTunerWidget tuner(dongle.device.get());
    dongle.device->setFrequency(107.9e6);
    dongle.device->setDemodMode(DemodMode::WFM);
    // No byte is exactly zero on the 127.5-centred scale, so the quietest block with samples reads
    // about -45 dB. At -80 the squelch therefore passes as soon as there is a level to compare.
    tuner.squelchSelector()->setValue(-80);
    tuner.startScan(true);
    tuner.onScanStep();  // no samples yet: the scan goes on
    EXPECT_TRUE(tuner.isScanning());
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 88.0e6) << "wrapped from the top of the band";

    tuner.onPowerToggle();
    ASSERT_TRUE(pumpEventsUntil([&] { return tuner.iqMonitor().historySize() > 0; }));
    // The history can fill before the queued update has written the read-out, so both are waited
    // for before the next step looks at the level.
    ASSERT_TRUE(pumpEventsUntil([&] { return tuner.signalReadout()->text() != "Signal: --"; }));
    // The step tunes first and judges afterwards: it leaves 88.0 MHz, and the station is reported
    // at 88.2.
    tuner.onScanStep();
    EXPECT_FALSE(tuner.isScanning());
    EXPECT_EQ(tuner.status()->text(), "Station found: 88.200 MHz");
    tuner.onPowerToggle();
    EXPECT_FALSE(dongle.device->isStreaming());
}

TEST(SdrTunerWidget, WhileAnOwnerHoldsTheDongleOnlySquelchReachesIt) {
    SdrDongle dongle;
    SDRTunerWidget tuner(dongle.device.get());
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::DVBTView));
    // Drops the calls made so far, so that the empty list expected below speaks only for the
    // tuner's actions.
    dongle.api->clearCalls();
    const double before = dongle.device->centerFrequencyHz();

    const struct {
        const char* name;
        std::function<void()> act;
    } kActions[] = {
        {"tune", [&] { tuner.onTuneClicked(); }},
        {"mode", [&] { tuner.modeSelector()->setCurrentIndex(2); }},
        {"gain", [&] { tuner.gainSelector()->setValue(20); }},
        {"power-on", [&] { tuner.onPowerToggle(); }},
        {"scan-step", [&] {
             tuner.startScan(true);
             tuner.onScanStep();
         }},
    };
    for (const auto& a : kActions) {
        SCOPED_TRACE(a.name);
        // Without this reset the busy text of the previous action would still stand and the next
        // one would pass without reporting anything.
        tuner.status()->setText("Ready");
        a.act();
        EXPECT_EQ(tuner.status()->text(), "SDR busy: DVB-T View");
    }
    EXPECT_FALSE(tuner.isPowered());
    EXPECT_FALSE(tuner.isScanning());
    // Squelch is kept by the device object and makes no dongle call, which is why it may change
    // under another owner. The call list is checked only after this line, so it covers the squelch
    // too.
    tuner.squelchSelector()->setValue(-30);
    EXPECT_EQ(dongle.device->squelchDb(), -30.0f);
    EXPECT_TRUE(dongle.api->calls().empty()) << "no call reached the dongle";
    EXPECT_EQ(dongle.device->centerFrequencyHz(), before);
    EXPECT_EQ(dongle.device->demodMode(), DemodMode::Raw) << "the owner's demodulation stays";
    EXPECT_FALSE(dongle.device->isStreaming());
}

// After "SDR taken by AM/FM Radio" the tuner kept "Signal: -43.7 dB" and its
// trace, a level it no longer measured; switched off it kept them too.
TEST(SdrTunerWidget, LosingTheDongleOrGoingOffBlanksWhatItNoLongerMeasures) {
    const struct {
        const char* name;
        bool takenByTheRadio;
        const char* status;
    } kCases[] = {
        {"taken-by-the-radio", true, "SDR taken by AM/FM Radio"},
        {"switched-off", false, "SDR Off"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SdrDongle dongle;
        SDRTunerWidget tuner(dongle.device.get());
        // Tuner and radio work on the same device, so powering the radio has to take it from the
        // tuner.
        SDRRadioWidget radio(dongle.device.get());
        tuner.onPowerToggle();
        ASSERT_TRUE(tuner.isPowered());
        ASSERT_TRUE(pumpEventsUntil([&] { return tuner.signalReadout()->text() != "Signal: --"; }));
        // There has to be a trace and a level first, otherwise the blank state checked below would
        // prove nothing.
        ASSERT_GT(tuner.iqMonitor().historySize(), 0u);

        if (c.takenByTheRadio) {
            radio.onPowerToggle();
            ASSERT_TRUE(radio.isPowered());
            // The tuner learns of its loss through the event loop, so its state is waited for and
            // not read at once.
            ASSERT_TRUE(pumpEventsUntil([&] { return !tuner.isPowered(); }));
        } else {
            tuner.onPowerToggle();
        }
        EXPECT_EQ(tuner.status()->text(), c.status);
        EXPECT_EQ(tuner.signalReadout()->text(), "Signal: --");
        EXPECT_EQ(tuner.iqMonitor().historySize(), 0u);
        // A monitor that has been cleared reports -120, unlike the -200 of an empty block.
        EXPECT_EQ(tuner.iqMonitor().levelDb(), -120.0);
        if (radio.isPowered()) radio.onPowerToggle();
    }
}

// A dongle whose reads failed used to leave the tuner "SDR: ON" over a
// frozen level. It goes off, gives the dongle and the sound back and says
// why, whether the reads fail at once or after a while; powered on again on
// the dongle that is gone, it says so again.
TEST(SdrTunerWidget, AStreamThatEndsByItselfTurnsTheTunerOffAndSaysWhy) {
    const struct {
        const char* name;
        int okReads;
    } kCases[] = {{"fails-at-power-on", 0}, {"fails-after-a-while", 300}};
    const QString said = "SDR stream ended - Read error: -4 (no device: the dongle was unplugged)";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SdrDongle dongle;
        SDRTunerWidget tuner(dongle.device.get());
        // The first round fails after the case's number of good reads; the second fails at the
        // first read, as a dongle that is already gone would.
        for (int round = 0; round < 2; ++round) {
            dongle.api->failReadsAfter(round == 0 ? c.okReads : 0, -4);
            tuner.onPowerToggle();
            ASSERT_TRUE(pumpEventsUntil([&] { return !tuner.isPowered(); }, 30000));
            EXPECT_EQ(tuner.status()->text(), said);
            EXPECT_EQ(tuner.signalReadout()->text(), "Signal: --");
            EXPECT_FALSE(dongle.device->isStreaming());
            // Stream, audio output and claim are separate things to give back. If one were kept,
            // the next user of the dongle or of the sound would find it taken.
            EXPECT_FALSE(dongle.device->isAudioOutputOpen());
            EXPECT_EQ(dongle.device->holderName(), "") << "the claim is given back";
        }
    }
}
