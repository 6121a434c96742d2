// Settings rows of the SDR group: tuner, AM/FM radio, the three television
// scanners, the ADS-B radar and the RF vision imager.
#include "tovrin.feature.rows.h"

#include "tovrin.feature.rows.build.h"

namespace QELTQuorvel {

using namespace featurerows;

namespace {

// Why a row is shown read-only: what the feature does instead.
constexpr char kNoCrystalCorrection[] =
    "Not applied: the dongle is driven without a crystal correction; tune to the frequency it shows instead.";
// Reason for the "fmDeemphasis" row of the AM/FM radio. It names no time constant, so it holds
// whichever of that row's values (75, 50 or 0) is stored.
constexpr char kFixedDeemphasis[] = "Not applied: FM is de-emphasised by one fixed filter.";
// Shared by the "dwellMs" rows of all three television scanners, whose defaults differ (100 ms for
// one, 150 ms for two), so the wording must stay free of any one scanner's numbers. The two
// literals join into one string; the space that ends the first keeps the words apart.
constexpr char kFixedChannelCaptures[] =
    "Not applied: each channel is read from a few captures of fixed length (about 10 ms each); the time spent on a "
    "channel cannot be set.";
// Covers both persistence rows of the RF vision imager, the on/off switch and the decay factor,
// since a fixed fade per mode leaves neither of them anything to control.
constexpr char kFixedFades[] = "Not applied: each visualization mode fades its frames at its own fixed rate.";

}  // namespace

// Builds the tuner's rows in display order, each section() heading standing ahead of the rows it
// groups. Numeric rows give default, minimum, maximum and step in that order; real() adds the
// number of decimals before the unit. A new default has to lie inside its own limits.
QList<SettingSpec> sdrTunerSettingSpecs() {
    // The gain is a whole number of tenths of a dB, so the step of 5 is 0.5 dB and the maximum of
    // 500 is 50.0 dB. Sample rates run from 240 in steps of 16, which still reaches the rates the
    // help text names: 240 + 49 * 16 = 1024 and 240 + 113 * 16 = 2048. The squelch row stops at
    // -80, so the -999 that disables squelch cannot be entered here.
    const QList<SettingSpec> rows = {
        section("section_tuning", "Tuning"),
        real("defaultFreqMhz", "Default frequency", 98.7, 24.0, 2200.0, 0.05, 3, "MHz",
             "Frequency (MHz) the tuner loads at startup."),
        choice("defaultMode", "Demodulation mode", 0, "Default demodulation mode applied when the tuner starts.",
               {{"WFM (Wide FM)", 0}, {"NFM (Narrow FM)", 1}, {"AM", 2}, {"USB", 3}, {"LSB", 4}, {"Raw IQ", 5}}),
        integer("sampleRateKhz", "Sample rate", 240, 240, 3200, 16, "kHz",
                "RTL-SDR baseband sample rate (kHz). 240 kHz suits narrow\n"
                "FM broadcast; 1024 kHz is typical for WFM stereo;\n"
                "2048 kHz is DVB-T / ADS-B territory."),
        integer("defaultGainTenths", "Default gain (tenths of dB)", 420, 0, 500, 5, "0.1 dB",
                "Manual LNA gain in tenths of a dB. E4000 tuners support\n"
                "~0 to 49 dB. Value 420 = 42.0 dB."),
        integer("defaultSquelch", "Default squelch", -60, -80, 0, 1, "dB",
                "Squelch threshold (dB). Signals quieter than this are muted.\n"
                "Use -999 via the radio tab to disable."),
        section("section_tuner", "Tuner"),
        check("agcEnabled", "Enable auto gain control (AGC)", false,
              "When enabled, the RTL-SDR auto-adjusts gain. Manual\n"
              "slider changes override AGC momentarily."),
        integer("freqCorrectionPpm", "Frequency correction", 0, -200, 200, 1, "ppm",
                "Crystal frequency correction in parts-per-million. Most\n"
                "RTL-SDR dongles drift 30-60 ppm from cold start."),
        section("section_display", "Display"),
        check("showSignalDisplay", "Show signal waveform visualization", true, nullptr),
    };
    // The first string of the pair is the row's key and must be spelled as in the list above; the
    // second is the reason shown to the user. The const list itself stays unmarked, so it is the
    // result of this call that has to be returned.
    return withReadOnly(rows, {{"freqCorrectionPpm", kNoCrystalCorrection}});
}

// Start-up station, audio and power-on rows of the AM/FM radio. Both bands keep their own default
// frequency, FM in MHz as a real and AM in kHz as an integer, so switching the default band leaves
// the other band's station as it was.
QList<SettingSpec> amFmRadioSettingSpecs() {
    // A choice row's default is the value paired with an entry, not its position: "fmDeemphasis"
    // starts at 75, which is its first entry, and its 0 means "Off", the last one. Entries can
    // therefore be reordered, but changing a paired number changes what a stored setting means.
    const QList<SettingSpec> rows = {
        section("section_default", "Default Station"),
        choice("defaultBand", "Default band", 0,
               "The band the radio opens in: 0 = FM (88-108 MHz),\n"
               "1 = AM (530-1700 kHz).",
               {{"FM (88-108 MHz)", 0}, {"AM (530-1700 kHz)", 1}}),
        real("defaultFmMhz", "Default FM frequency", 98.7, 87.5, 108.1, 0.1, 2, "MHz",
             "The FM station the dial is tuned to on startup."),
        integer("defaultAmKhz", "Default AM frequency", 1010, 530, 1700, 10, "kHz",
                "The AM station the dial is tuned to on startup."),
        section("section_audio", "Audio"),
        slider("defaultVolume", "Default volume", 75, 0, 100, 1, "%",
               "Default volume level when the radio powers on (0-100%)."),
        real("defaultSquelchDb", "Default squelch", -60.0, -90.0, 0.0, 1.0, 1, "dB",
             "Squelch threshold (dB). Audio mutes when signal drops below.\n"
             "Set very negative to effectively disable."),
        choice("fmDeemphasis", "FM de-emphasis", 75,
               "FM broadcast pre-emphasis timing. 75 µs = Americas,\n"
               "50 µs = Europe/Asia/Australia.",
               {{"75 µs (Americas)", 75}, {"50 µs (Europe/Asia/AU)", 50}, {"Off", 0}}),
        section("section_behavior", "Behavior"),
        check("autoPowerOn", "Auto power-on when tab is opened", false,
              "When enabled, the radio starts streaming as soon as\n"
              "the tab is created. Disabled by default to avoid\n"
              "fighting other SDR tabs (DVB-T, ADS-B)."),
    };
    // De-emphasis stays in the list, so the user sees the setting together with the reason it has
    // no effect.
    return withReadOnly(rows, {{"fmDeemphasis", kFixedDeemphasis}});
}

// Rows of the only one of the three television scanners here with a region choice; its channel
// width follows from the region (8, 7 or 6 MHz), while the help texts of the other two name a
// single width.
QList<SettingSpec> dvbtScannerSettingSpecs() {
    // The lock threshold is inclusive by its help text: with the default, a channel at 15.0 dB
    // counts as locked and one at 14.5 dB, a single step lower, does not.
    const QList<SettingSpec> rows = {
        section("section_scan", "Scan Parameters"),
        choice("defaultRegion", "Default region", 0, "Region plan applied when the scanner is first opened.",
               {{"Europe (UHF 8 MHz)", 0}, {"Australia (UHF 7 MHz)", 1}, {"Americas (VHF 6 MHz)", 2}}),
        real("snrLockDb", "SNR lock threshold", 15.0, 3.0, 40.0, 0.5, 1, "dB",
             "Signal-to-noise ratio (dB) at or above which a channel\n"
             "is marked LOCKED."),
        integer("dwellMs", "Scan dwell per channel", 100, 25, 2000, 25, "ms",
                "Milliseconds spent sampling each channel during scan.\n"
                "Higher values improve weak-signal detection."),
    };
    // The dwell row keeps its default and range but is marked read-only, because the scan reads a
    // fixed number of captures per channel.
    return withReadOnly(rows, {{"dwellMs", kFixedChannelCaptures}});
}

// The location row names what this build uses: Qt Positioning (GeoClue or
// an NMEA source), which asks for no permission of its own.
QList<SettingSpec> adsbRadarSettingSpecs() {
    // Returned directly, as no row here is marked read-only. The help texts set the order for the
    // home position: GPS when enabled, else the zip code, else latitude and longitude, so those
    // two matter only with GPS off and the zip blank. Four decimals match the step of 0.0001
    // degree, about 11 m of latitude. A trail length of 0 is allowed, while the refresh rate and
    // stale timeout cannot reach 0. Rows with a null help text rely on their label alone.
    return {
        section("section_location", "Home Location"),
        check("useGps", "Auto-detect location via Qt Positioning (GeoClue)", false,
              "When enabled, the app requests the device's current GPS\n"
              "position from Qt Positioning (GeoClue or an NMEA source) on startup\n"
              "and centers the radar on the resolved coordinates. Requires a\n"
              "working location source: GeoClue with location services enabled."),
        text("homeZip", "Home zip code",
             "US zip code that centers the map on startup. Overrides lat/lon.\n"
             "Ignored when GPS auto-detect is enabled above."),
        real("homeLat", "Home latitude", 47.81, -90.0, 90.0, 0.0001, 4, "deg",
             "Latitude (decimal degrees) used when zip is blank and GPS is off."),
        real("homeLon", "Home longitude", -122.49, -180.0, 180.0, 0.0001, 4, "deg",
             "Longitude (decimal degrees) used when zip is blank and GPS is off."),
        section("section_tracking", "Tracking"),
        integer("defaultRangeNm", "Default range", 100, 5, 2000, 5, "NM", "Radar display range (nautical miles)."),
        integer("staleSec", "Aircraft stale timeout", 30, 5, 600, 5, "s",
                "Aircraft not heard from for this many seconds are\n"
                "removed from the track table."),
        integer("trailPoints", "Trail length", 30, 0, 200, 5, "points",
                "Number of historical position points rendered in\n"
                "each aircraft's trail."),
        integer("refreshHz", "Display refresh rate", 1, 1, 30, 1, "Hz",
                "How often the radar repaints (Hz). 1 Hz matches the\n"
                "ADS-B position broadcast interval."),
        section("section_display", "Display"),
        check("showCoastlines", "Show coastlines", true, nullptr),
        check("showAirports", "Show major airports", true, nullptr),
        check("showRangeRings", "Show range rings", true, nullptr),
        check("showCompass", "Show compass rose", true, nullptr),
        check("showSweepBeam", "Show rotating sweep beam", true, nullptr),
    };
}

// Rows of the ATSC scanner, the only scanner list here with a decode section besides the scan
// parameters.
QList<SettingSpec> atscScannerSettingSpecs() {
    // Two limits work together, as the help texts describe them: a channel at -80 dBm falls below
    // the default minimum power of -75 and is skipped, while one at -70 dBm goes on to be judged
    // by its SNR. A blank decode command is a valid setting and selects the built-in fallback.
    const QList<SettingSpec> rows = {
        section("section_scan", "Scan Parameters"),
        real("snrLockDb", "SNR lock threshold", 12.0, 3.0, 35.0, 0.5, 1, "dB",
             "SNR (dB) at or above which an ATSC channel is considered\n"
             "locked. ATSC 8VSB requires ~15 dB for Class A reception."),
        real("powerDbm", "Minimum power", -75.0, -120.0, -20.0, 1.0, 1, "dBm",
             "RF power (dBm) below which channels are skipped as noise."),
        integer("dwellMs", "Scan dwell per channel", 150, 25, 2000, 25, "ms",
                "Milliseconds spent sampling each 6 MHz channel."),
        section("section_decode", "Video Decode Pipeline"),
        command("decodeCmd", "Decode pipeline override",
             "Optional shell command used to decode the selected channel.\n"
             "Leave blank to use the default grayscale RF Vision fallback.\n"
             "Example: /opt/gr-atsc/bin/atsc_rx --freq {freq} --rate {sample_rate}"),
    };
    // Only the dwell time is marked; both thresholds and the decode command stay editable.
    return withReadOnly(rows, {{"dwellMs", kFixedChannelCaptures}});
}

// Rows of the DVB-T2 scanner. Its keys also occur in the other scanners' lists with other defaults
// and limits, so a key identifies a row only within its own list.
QList<SettingSpec> dvbt2ScannerSettingSpecs() {
    // The SNR threshold starts at 5.0 dB here, not 3.0 as for the other two scanners, so a value
    // such as 4.0 that is valid there is out of range here.
    const QList<SettingSpec> rows = {
        section("section_scan", "Scan Parameters"),
        real("snrLockDb", "SNR lock threshold", 17.0, 5.0, 40.0, 0.5, 1, "dB",
             "SNR (dB) at or above which a DVB-T2 channel is locked.\n"
             "256-QAM needs ~20 dB for clean decode."),
        real("powerDbm", "Minimum power", -75.0, -120.0, -20.0, 1.0, 1, "dBm",
             "RF power (dBm) below which channels are skipped as noise."),
        integer("dwellMs", "Scan dwell per channel", 150, 25, 2000, 25, "ms",
                "Milliseconds spent sampling each 8 MHz channel."),
    };
    return withReadOnly(rows, {{"dwellMs", kFixedChannelCaptures}});
}

// Rows of the RF vision imager: start-up view, frequency and brightness, then the persistence
// rows, which are shown for information only.
QList<SettingSpec> rfVisionSettingSpecs() {
    // The default mode 3 is the value paired with "Amplitude Grid", the last entry. Brightness is
    // a percentage where 100 leaves the picture as it is; the limits 10 and 400 stand for factors
    // of 0.1 and 4. The decay factor has no unit, hence the null pointer in that place.
    const QList<SettingSpec> rows = {
        section("section_imaging", "Imaging"),
        choice("defaultMode", "Default visualization mode", 3,
               "Which RF visualization mode activates on startup.\n"
               "Amplitude Grid is the default 'ghost imager' view.",
               {{"IQ Constellation", 0}, {"Spectral Heatmap", 1}, {"Phase Portrait", 2}, {"Amplitude Grid", 3}}),
        real("defaultFreqMhz", "Default frequency", 100.0, 24.0, 2200.0, 0.05, 3, "MHz",
             "Frequency (MHz) tuned when RF Vision is activated."),
        slider("brightness", "Brightness", 100, 10, 400, 5, "%", "Image brightness multiplier (10% - 400%)."),
        section("section_persistence", "Persistence"),
        check("phosphor", "Enable phosphor persistence between frames", true,
              "When enabled, previous frames decay gradually instead of\n"
              "clearing, producing a phosphor-screen motion trail."),
        real("decay", "Constellation decay factor", 0.9, 0.0, 1.0, 0.01, 2, nullptr,
             "How quickly constellation points fade per frame.\n"
             "1.0 = no decay, 0.0 = instant clear."),
    };
    // Both keys are marked in one call with the same reason; leaving one out would present it as a
    // working control.
    return withReadOnly(rows, {{"phosphor", kFixedFades}, {"decay", kFixedFades}});
}

}  // namespace QELTQuorvel
