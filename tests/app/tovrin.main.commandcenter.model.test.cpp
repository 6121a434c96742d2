// Command-centre rules: the selector's entries and index checks, the
// configure targets of overview labels, and the RF Explorer and RTL-SDR
// identity texts from what the drivers report.
#include "tovrin.main.commandcenter.model.h"

#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.types.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

// Checks the pure functions behind the device pages, with no window or hardware. Small tables
// cover the index check, the label targets and the frequency text. The RF Explorer and RTL-SDR
// tests first ask for the texts with a null pointer, which yields the placeholders, and then
// compare these with what filled or empty driver records give.
TEST(CommandCenterModel, SelectorEntriesNameTheSevenPagesInStackOrder) {
    EXPECT_EQ(deviceSelectorEntries(),
              (QStringList{"All Devices (Combined)", "TinySA4 Ultra", "GQ-EMF-390", "RF Explorer", "RTL-SDR Tuner",
                           "WiFi Scanner", "Bluetooth Scanner"}));
    EXPECT_EQ(deviceSelectorEntries().size(), kDevicePageCount);
    // The constant is used as an index, so inserting an entry ahead of the WiFi one without moving
    // the constant fails here.
    EXPECT_EQ(deviceSelectorEntries()[kWiFiPage], "WiFi Scanner");
}

// An index is showable when 0 <= index < count. QComboBox reports -1 when nothing is selected, and
// with an empty stack even 0 is out of range.
TEST(CommandCenterModel, OnlyAnIndexNamingAPageIsShowable) {
    const struct {
        const char* name;
        int index, count;
        bool want;
    } kCases[] = {
        {"cleared-selector-reports-minus-one", -1, 7, false},
        {"first-page", 0, 7, true},
        {"last-page", 6, 7, true},
        {"one-past-the-end", 7, 7, false},
        {"empty-stack", 0, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isShowableDevicePage(c.index, c.count), c.want);
    }
}

TEST(CommandCenterModel, ConfigTargetMatchesExactly) {
    const struct {
        const char* name;
        // A QVariant because that is what QObject::property() returns; for a property that was
        // never set it is invalid, as in the first row.
        QVariant property;
        ConfigTarget want;
    } kCases[] = {
        {"no-property", QVariant(), ConfigTarget::None},
        {"tinysa", QVariant(QStringLiteral("TinySA")), ConfigTarget::TinySA},
        {"emf390", QVariant(QStringLiteral("EMF390")), ConfigTarget::EMF390},
        {"rf-explorer", QVariant(QStringLiteral("RFExplorer")), ConfigTarget::RFExplorer},
        {"case-differs", QVariant(QStringLiteral("emf390")), ConfigTarget::None},
        {"trailing-space", QVariant(QStringLiteral("TinySA ")), ConfigTarget::None},
        {"empty-text", QVariant(QString()), ConfigTarget::None},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(configTargetOf(c.property), c.want);
    }
    // Writing a target as text and reading it back must give the same target, so the two functions
    // have to change together.
    for (ConfigTarget t : {ConfigTarget::TinySA, ConfigTarget::EMF390, ConfigTarget::RFExplorer})
        EXPECT_EQ(configTargetOf(configTargetText(t)), t);
}

// The unit is chosen before rounding: 999.9999e6 lies below 1e9, so it stays in MHz, rounds to
// 1000.000 and loses its trailing zeros, giving "1000 MHz" and not "1 GHz".
TEST(CommandCenterModel, CompactFrequencyText) {
    const struct {
        const char* name;
        double hz;
        const char* want;
    } kCases[] = {
        {"whole-mhz", 15e6, "15 MHz"},
        {"ghz-one-decimal", 2.7e9, "2.7 GHz"},
        {"below-one-mhz-in-khz", 240e3, "240 kHz"},
        {"ghz-two-decimals", 2.35e9, "2.35 GHz"},
        {"mhz-two-decimals", 433.92e6, "433.92 MHz"},
        {"rounds-to-three-decimals", 999.9999e6, "1000 MHz"},
        {"zero", 0.0, "0 Hz"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compactFrequencyText(c.hz), c.want);
    }
}

TEST(CommandCenterModel, RfExplorerPageTextsFollowTheDriver) {
    const RfExplorerPageTexts absent = rfExplorerPageTexts(nullptr);
    EXPECT_EQ(absent.model, "WSUB3G + 6G Combo");
    EXPECT_EQ(absent.firmware, "01.12B13");
    // Just the length of the placeholder serial is fixed, not its text.
    EXPECT_EQ(absent.serial.size(), 16);
    EXPECT_EQ(absent.range, "15 MHz - 2.7 GHz");

    DeviceInfo configured;
    configured.model = "WSUB1G";
    configured.firmwareVersion = "01.15";
    configured.serialNumber = "ABCDEF0123456789";
    configured.minFreqHz = 240e3;
    configured.maxFreqHz = 960e6;
    const RfExplorerPageTexts got = rfExplorerPageTexts(&configured);
    EXPECT_EQ(got.model, "WSUB1G");
    EXPECT_EQ(got.firmware, "01.15");
    EXPECT_EQ(got.serial, "ABCDEF0123456789");
    // Each end picks its own unit: 240e3 Hz becomes kHz and 960e6 Hz becomes MHz.
    EXPECT_EQ(got.range, "240 kHz - 960 MHz");

    // A driver that reported nothing (no model, no firmware, no range)
    // leaves the placeholders.
    const DeviceInfo silent;
    // A record that exists but is empty must read like a null pointer, field by field.
    const RfExplorerPageTexts kept = rfExplorerPageTexts(&silent);
    EXPECT_EQ(kept.model, absent.model);
    EXPECT_EQ(kept.firmware, absent.firmware);
    EXPECT_EQ(kept.serial, absent.serial);
    EXPECT_EQ(kept.range, absent.range);
}

TEST(CommandCenterModel, RtlSdrPageTextsFollowTheTuner) {
    const RtlSdrPageTexts absent = rtlSdrPageTexts(nullptr);
    EXPECT_EQ(absent.chipset, "RTL2832U + Elonics E4000");
    EXPECT_EQ(absent.range, "52 MHz - 2200 MHz");
    EXPECT_EQ(absent.gap, "1097-1254 MHz (L-band)");
    EXPECT_EQ(absent.gains, "14 levels (-1 to 42 dB)");

    RTLSDRDeviceInfo e4000;
    // Supplies the name, range and gap for tuner type 1; the gains are filled in separately below.
    applyTunerLimits(1, e4000);
    e4000.gains = {-1.0, 1.5, 4.0, 6.5, 9.0, 11.5, 14.0, 16.5, 19.0, 21.5, 24.0, 29.0, 34.0, 42.0};
    const RtlSdrPageTexts e = rtlSdrPageTexts(&e4000);
    EXPECT_EQ(e.chipset, "RTL2832U + Elonics E4000");
    EXPECT_EQ(e.range, "52 MHz - 2200 MHz");
    // Without the "(L-band)" of the placeholder, which shows that this text came from the record.
    EXPECT_EQ(e.gap, "1097-1254 MHz");
    EXPECT_EQ(e.gains, "14 levels (-1 to 42 dB)");

    RTLSDRDeviceInfo r820t;
    applyTunerLimits(5, r820t);
    r820t.gains = {49.6, 0.0, 0.9, 28.0};  // unsorted: min and max are looked for
    const RtlSdrPageTexts r = rtlSdrPageTexts(&r820t);
    EXPECT_EQ(r.chipset, "RTL2832U + Rafael Micro R820T");
    EXPECT_EQ(r.range, "24 MHz - 1766 MHz");
    // A tuner without a gap says so instead of showing an empty text or the placeholder.
    EXPECT_EQ(r.gap, "None");
    // Taking the first and last entries would give 49.6 to 28; the true extremes are 0 and 49.6.
    EXPECT_EQ(r.gains, "4 levels (0 to 49.6 dB)");

    // No gain list reported: the placeholder stays.
    r820t.gains.clear();
    EXPECT_EQ(rtlSdrPageTexts(&r820t).gains, absent.gains);
}
