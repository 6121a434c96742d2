// Live readout texts without a window: status-bar metrics, the Wi-Fi and
// Bluetooth top lists, and the tinySA, EMF-390, RF Explorer and RTL-SDR
// identity and status texts.
#include "tovrin.main.status.model.h"

#include "tovrin.device.bluetooth.scanner.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.types.h"
#include "tovrin.device.wifi.scanner.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// Only a name and a strength must be given: the ordering tests look at nothing else, while the
// line-text cases pass their own channel and band because both are printed.
WiFiNetwork network(const std::string& ssid, int rssi, int channel = 6, const std::string& band = "2.4GHz") {
    WiFiNetwork n;
    n.ssid = ssid;
    n.rssi = rssi;
    n.channel = channel;
    n.band = band;
    return n;
}

// The flag decides the last word of a list line, "BLE" or "Classic". An empty name is passed on as
// it is, and the formatter turns it into "(Unknown)".
BluetoothDevice device(const std::string& name, int rssi, bool ble) {
    BluetoothDevice d;
    d.name = name;
    d.rssi = rssi;
    d.isBLE = ble;
    return d;
}

// Drops the style sheets so that a whole list can be compared with a QStringList in one step;
// colours are checked on the lines themselves.
QStringList texts(const std::vector<ScanListLine>& lines) {
    QStringList out;
    for (const ScanListLine& line : lines) out << line.text;
    return out;
}

}  // namespace

TEST(StatusMetricsTexts, CpuAndMemory) {
    const struct {
        const char* name;
        double cpu;
        // Bytes are divided by 1048576 although the label says MB: 1610612736 gives 1536. The
        // count has to stay 64 bits wide, since 6 GiB cut to 32 bits would leave 2 GiB and read
        // 2048 MB.
        uint64_t bytes;
        const char* wantCpu;
        const char* wantMem;
    } kCases[] = {
        {"before-the-first-sample-all-zero", 0.0, 0, "CPU: 0.0%", "Mem: 0 MB"},
        {"whole-mebibytes-not-megabytes", 12.34, 1610612736ull, "CPU: 12.3%", "Mem: 1536 MB"},
        {"just-over-one-mebibyte-rounds-down", 99.96, 1049000ull, "CPU: 100.0%", "Mem: 1 MB"},
        {"above-4-gib-does-not-wrap", 5.0, 6ull << 30, "CPU: 5.0%", "Mem: 6144 MB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // One decimal, rounded: 12.34 reads 12.3 and 99.96 reads 100.0, so a load just below full
        // can show as full.
        EXPECT_EQ(cpuLoadText(c.cpu), c.wantCpu);
        EXPECT_EQ(memoryUsedText(c.bytes), c.wantMem);
    }
}

// Two values are tried in each of the four bands, one of them at its edge. A limit belongs to the
// weaker side: -50 is good and no longer strong, -65 is fair, -75 is weak.
TEST(StatusTopLists, RssiColourEdges) {
    const struct {
        const char* name;
        int rssi;
        const char* want;
    } kCases[] = {
        {"minus-49-is-strong", -49, "#4caf50"}, {"minus-30-is-strong", -30, "#4caf50"},
        {"minus-50-is-good", -50, "#8bc34a"},   {"minus-64-is-good", -64, "#8bc34a"},
        {"minus-65-is-fair", -65, "#ffc107"},   {"minus-74-is-fair", -74, "#ffc107"},
        {"minus-75-is-weak", -75, "#f44336"},   {"minus-100-is-weak", -100, "#f44336"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rssiColour(c.rssi), c.want);
    }
}

TEST(StatusTopLists, LineTexts) {
    const struct {
        const char* name;
        // The texts are built together with the table, which lets Wi-Fi and Bluetooth lines, made
        // by two different functions, share one loop.
        QString got;
        const char* want;
    } kCases[] = {
        {"short-ssid-padded-to-16", wifiListLine(network("Home", -52, 6, "2.4GHz")),
         "Home              -52 dBm  CH6  2.4GHz"},
        {"20-char-ssid-cut-to-16-with-an-ellipsis", wifiListLine(network("ABCDEFGHIJKLMNOPQRST", -60, 149, "5GHz")),
         "ABCDEFGHIJKLMNO…  -60 dBm  CH149  5GHz"},
        {"16-char-ssid-is-whole", wifiListLine(network("ABCDEFGHIJKLMNOP", -60, 149, "5GHz")),
         "ABCDEFGHIJKLMNOP  -60 dBm  CH149  5GHz"},
        {"unnamed-ble-device-cut-with-an-ellipsis", bluetoothListLine(device("Unknown BLE Device", -70, true)),
         "Unknown BLE Dev…  -70 dBm  BLE"},
        {"hidden-network", wifiListLine(network("", -70, 37, "6GHz")), "(Hidden)          -70 dBm  CH37  6GHz"},
        // Filled in one pass: a marker inside the name is not filled again.
        {"marker-in-ssid-stays-as-typed", wifiListLine(network("%2%3%4", -40, 1, "2.4GHz")),
         "%2%3%4            -40 dBm  CH1  2.4GHz"},
        {"mark-up-ssid-kept-as-text", wifiListLine(network("<b>x</b><img src=x>", -40, 1, "2.4GHz")),
         "<b>x</b><img sr…  -40 dBm  CH1  2.4GHz"},
        {"ble-device", bluetoothListLine(device("Watch", -60, true)), "Watch             -60 dBm  BLE"},
        {"classic-unnamed-device", bluetoothListLine(device("", -81, false)), "(Unknown)         -81 dBm  Classic"},
        {"utf8-name-counts-characters", bluetoothListLine(device("Café Speaker Ünit XL", -55, true)),
         "Café Speaker Ün…  -55 dBm  BLE"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The wanted text is stored as UTF-8 bytes; decoding it makes the ellipsis and each
        // accented letter count as one character. The name takes 16 columns and two spaces follow,
        // so "Home" stands before 14 spaces.
        EXPECT_EQ(c.got, QString::fromUtf8(c.want));
    }
}

// SSIDs and BLE names are chosen by whoever is in radio range: a list line
// stays one line in its own order, whatever control, break or format
// characters or stray bytes they hold, shown as all text from outside is.
TEST(StatusTopLists, ControlAndFormatCharactersInANameShowAsEscapes) {
    const struct {
        const char* name;
        // A byte string, so that names which are not valid UTF-8 can be given too. An escape
        // counts with its written length: in the first case 4 + 3 + 5 + 4 columns make exactly 16,
        // and nothing is cut.
        std::string ssid;
        const char* want;
    } kCases[] = {
        {"osc-title", "\x1b]0;PWNED\x07", "\\x1b]0;PWNED\\x07"},
        {"newline-and-tab", "a\nb\tc", "a\\nb\\tc         "},
        {"del-and-c1", "x\x7fy\xc2\x9bz", "x\\x7fy\\u009bz   "},
        {"invalid-utf8", "ab\xff\xc0", "ab\\xff\\xc0      "},
        {"paragraph-separator", "a\u2029b", "a\\u2029b        "},
        {"bidi-override", "\u202eevil", "\\u202eevil      "},
        {"zero-width-space", "Free\u200bWiFi", "Free\\u200bWiFi  "},
        {"cut-never-splits-an-escape", "ABCDEFGHIJKLM\x1bZ", "ABCDEFGHIJKLM\u2026  "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The second argument stands in for an empty name and must not appear here. In the last
        // case 13 letters, a four-column escape and a Z would need 18 columns: the escape goes as
        // a whole, and the ellipsis and two spaces fill up to 16.
        const QString column = nameColumn(c.ssid, QStringLiteral("(Hidden)"));
        EXPECT_EQ(column, QString::fromUtf8(c.want));
        // This check does not lean on the wanted texts. The control category covers the C0, delete
        // and C1 codes, the format category the direction override and the zero-width space, and
        // the other two the Unicode line and paragraph breaks.
        for (const QChar ch : column) {
            EXPECT_FALSE(ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format ||
                         ch.category() == QChar::Separator_Line || ch.category() == QChar::Separator_Paragraph)
                << int(ch.unicode());
        }
    }
}

TEST(StatusTopLists, CutNeverSplitsASurrogatePair) {
    // 14 letters then an emoji (two UTF-16 units) across the 15th column,
    // the last before the ellipsis.
    const QString column = nameColumn("ABCDEFGHIJKLMN\xF0\x9F\x93\xA1Z", QStringLiteral("(Hidden)"));
    // The name has 14 + 2 + 1 = 17 units, one too many. Keeping 15 of them would leave half an
    // emoji, so the pair goes as a whole; 14 letters, the ellipsis and one space make 16 again.
    EXPECT_EQ(column, QStringLiteral("ABCDEFGHIJKLMN\u2026 "));
}

TEST(StatusTopLists, FiveLinesStrongestFirstThenFillers) {
    // Fillers have a grey of their own, which is none of the four strength colours, so an empty
    // row cannot pass for a weak signal.
    const QString filler = "font-family: monospace; font-size: 11px; color: #555555;";
    {
        SCOPED_TRACE("empty-scan-five-fillers");
        const auto lines = wifiTopLines({});
        EXPECT_EQ(texts(lines), QStringList(5, "--"));
        for (const ScanListLine& line : lines) EXPECT_EQ(line.styleSheet, filler);
    }
    {
        SCOPED_TRACE("three-entries-sorted-then-two-fillers");
        // Given out of order, so a function that merely kept the order of the scan would fail.
        const auto lines = wifiTopLines({network("weak", -80), network("strong", -40), network("mid", -60)});
        ASSERT_EQ(lines.size(), 5u);
        // The space after the name is part of the padding and shows that the name ends there.
        EXPECT_TRUE(lines[0].text.startsWith("strong "));
        EXPECT_TRUE(lines[1].text.startsWith("mid "));
        EXPECT_TRUE(lines[2].text.startsWith("weak "));
        EXPECT_EQ(lines[0].styleSheet, "font-family: monospace; font-size: 11px; color: #4caf50;");
        EXPECT_EQ(lines[2].styleSheet, "font-family: monospace; font-size: 11px; color: #f44336;");
        EXPECT_EQ(lines[3].text, "--");
        EXPECT_EQ(lines[4].styleSheet, filler);
    }
    {
        SCOPED_TRACE("seven-entries-show-the-five-strongest-no-filler");
        std::vector<BluetoothDevice> seven;
        // Each name carries its strength, -30 becoming "d30", so the order can be read from the
        // names alone. -85 and -90 are the two that fall off the list.
        for (int rssi : {-90, -30, -85, -50, -70, -40, -60}) seven.push_back(device("d" + std::to_string(-rssi), rssi, true));
        const QStringList got = texts(bluetoothTopLines(seven));
        ASSERT_EQ(got.size(), 5);
        const char* want[] = {"d30 ", "d40 ", "d50 ", "d60 ", "d70 "};
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(got[i].startsWith(want[i])) << got[i].toStdString();
        EXPECT_FALSE(got.contains("--"));
    }
}

TEST(TinySAPageTexts, SerialFromTheIdOrThePort) {
    const struct {
        const char* name;
        // The text after "usbmodem" is the serial, less its last digit if there is more than one:
        // 12341 gives 1234, but 5 stays 5. The port's own serial is used when the marker is
        // missing, and "--" when that is empty too.
        std::string id;
        QString portSerial;
        const char* want;
    } kCases[] = {
        {"usbmodem-drops-the-interface-digit", "tinyrsa-/dev/cu.usbmodem12341", "", "1234"},
        {"usbmodem-single-digit-kept", "tinyrsa-/dev/cu.usbmodem5", "", "5"},
        {"usbmodem-at-the-end-shows-empty", "tinyrsa-/dev/cu.usbmodem", "", ""},
        {"usbmodem-wins-over-the-port-serial", "tinyrsa-/dev/cu.usbmodem4001", "400", "400"},
        {"no-usbmodem-without-port-serial", "tinyrsa-/dev/ttyACM0", "", "--"},
        {"linux-port-serial-fallback", "tinyrsa-/dev/ttyACM0", "400263573336", "400263573336"},
        {"case-sensitive-marker", "tinyrsa-/dev/cu.USBMODEM1234", "", "--"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tinySASerialText(c.id, c.portSerial), c.want);
    }
}

TEST(TinySAPageTexts, FirmwareVersionRule) {
    const struct {
        const char* name;
        // The text starts at the "v" and ends before the second dash, or before the first if there
        // is only one: "v2.5-17-g1a2b3c" gives "v2.5-17", "v2.1-7" gives "v2.1". Without a "v", or
        // with a dash right after its first digit, the trimmed text is shown whole.
        std::string firmware;
        const char* want;
    } kCases[] = {
        {"cut-before-the-second-dash", "tinySA4_v2.5-17-g1a2b3c", "v2.5-17"},
        {"no-second-dash-cut-at-the-first", "v2.1-7", "v2.1"},
        {"no-v-shown-whole", "1.0", "1.0"},
        {"dash-too-close-to-the-v-shown-whole", "v1-2", "v1-2"},
        {"classic-unit-two-lines", "tinySA_v1.3-2\r\nHW Version:V0.3.1", "v1.3"},
        {"ultra-with-build-number", "tinySA4_v1.4-143-gabcdef\r\nHW Version:V0.4.5.1", "v1.4-143"},
        {"whole-text-is-trimmed", "  1.0 \r\n", "1.0"},
        {"empty", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tinySAFirmwareText(c.firmware), c.want);
    }
}

TEST(TinySAPageTexts, RangeAndSweep) {
    EXPECT_EQ(tinySARangeText(100000, 5.3e9), "100 kHz - 5.3 GHz");
    // The upper limit is given in GHz with one decimal, so 960 MHz rounds to 1.0 GHz. The sweep
    // text below keeps 960 MHz for the same value.
    EXPECT_EQ(tinySARangeText(100000, 960e6), "100 kHz - 1.0 GHz");
    EXPECT_EQ(tinySASweepText(100000, 960e6, 290), "100 kHz - 960 MHz (290 pts)");
    // A decimal is shown only where it is needed: 433 MHz but 435.5 MHz.
    EXPECT_EQ(tinySASweepText(433e6, 435.5e6, 450), "433 MHz - 435.5 MHz (450 pts)");
    EXPECT_EQ(tinySASweepText(1e6, 5.3e9, 0), "1 MHz - 5.3 GHz (0 pts)");
}

// Missing sensors leave no gap or stray comma behind, and with none at all the text is empty
// rather than "--".
TEST(EMF390PageTexts, SensorsInOrderPresentOnly) {
    EXPECT_EQ(emf390SensorsText(true, true, true), "EMF (3-axis), EF (3-axis), Gyro");
    EXPECT_EQ(emf390SensorsText(true, false, true), "EMF (3-axis), Gyro");
    EXPECT_EQ(emf390SensorsText(false, true, false), "EF (3-axis)");
    EXPECT_EQ(emf390SensorsText(false, false, false), "");
}

TEST(OverviewTexts, RfExplorerAndDongle) {
    DeviceInfo rfe;
    rfe.minFreqHz = 15e6;
    rfe.maxFreqHz = 2700e6;
    EXPECT_EQ(rfExplorerOverviewText(rfe), "Active | SA Mode  15-2700MHz");
    RTLSDRDeviceInfo dongle;
    dongle.minFreqHz = 22e6;
    // Chosen with a fraction to show the rounding to whole MHz: 948.6 reads 949.
    dongle.maxFreqHz = 948.6e6;
    const struct {
        const char* name;
        // Holder, frequency and state, in that order. An empty holder means that no mode has the
        // dongle, and the text then reads "FM".
        RTLSDRActivity activity;
        const char* text;
    } kCases[] = {
        {"nobody-holds-it", {"", 98.7e6, "idle"}, "Active | FM 98.7 MHz idle  22-949 MHz"},
        {"radio-plays", {"AM/FM Radio", 100e6, "streaming"}, "Active | AM/FM Radio 100.0 MHz streaming  22-949 MHz"},
        {"adsb-receiver-holds-it", {"ADS-B Tracking", 1090e6, "streaming"},
         "Active | ADS-B Tracking 1090.0 MHz streaming  22-949 MHz"},
        {"atsc-scan-reads-a-channel", {"ATSC Scan", 509e6, "scanning"},
         "Active | ATSC Scan 509.0 MHz scanning  22-949 MHz"},
        {"tv-viewer-holds-it", {"DVB-T View", 578e6, "streaming"},
         "Active | DVB-T View 578.0 MHz streaming  22-949 MHz"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtlSdrStatusText(c.activity, dongle), c.text);
    }
}
