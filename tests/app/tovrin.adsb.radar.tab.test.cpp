// ADS-B Radar tab: the applier's settings in the radar and tracker, the
// panel's zoom and centre reaching the radar, START on a replayed
// recording and on a dongle another feature holds, the position from an
// NMEA file stored as home, and the tab in the real window and its summary.
#include "tovrin.adsb.radar.tab.h"

#include "adsb.signal.render.h"
#include "fake.window.services.h"
#include "module.log.capture.h"
#include "nmea.track.h"
#include "sdr.dongle.h"
#include "tovrin.adsb.info.panel.h"
#include "tovrin.adsb.radar.widget.h"
#include "tovrin.adsb.receiver.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.core.location.h"
#include "tovrin.feature.rows.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.window.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>


using namespace QELTQuorvel;
using QELTQuorvel::testing::freshSettings;
using QELTQuorvel::testing::pumpEventsUntil;

namespace {

// Nothing in these tests selects an aircraft on a registry it did not
// start; this port refuses at once.
const QUrl kNoRegistry(QStringLiteral("http://127.0.0.1:9"));

// Member order matters here: the tab is given the address of `owner` and a callback that appends
// to `console`, so both are declared before `tab`, are built first and outlive it. Declared after
// the tab, they would be gone while the tab's destructor could still reach them.
struct TabRig {
    // Without an argument the tab gets a null device, which is enough for tests of settings, zoom
    // and centring. The tests that press START pass a device that must outlive the rig.
    explicit TabRig(RTLSDRDevice* device = nullptr)
        : tab(device, &owner, [this](const QString& line) { console << line; }, {kNoRegistry}),
          settings(freshSettings(QStringLiteral("AdsbRadar"), adsbRadarSettingSpecs())) {}
    QObject owner;
    QStringList console;
    ADSBRadarTab tab;
    // Starts from the specs' defaults; a test changes single keys and hands the whole object to
    // `applySettings`, as nothing here applies it on construction.
    std::unique_ptr<FeatureSettings> settings;
};

// 0.2 s of 1090 MHz with an identification (KLM1023) and a velocity
// message every 5 ms, so every block of the looping file holds some.
std::string writeRecording(const QTemporaryDir& dir) {
    Testing::ModeSRenderer r(2e6, 3.0, 8);
    // Times are in microseconds: the last message starts at 100 + 5000 * 39 = 195100, inside the
    // 200000 that are written. Odd k sends the identification of 4840D6, even k the velocity of
    // 485020, so a receiver ends up with two aircraft, one of them without a callsign.
    for (int k = 0; k < 40; ++k)
        r.add({Testing::hexBytes(k % 2 ? "8D4840D6202CC371C32CE0576098" : "8D485020994409940838175B284F"),
               100.0 + 5000.0 * k, 50});
    const std::string path = dir.filePath("adsb.iq").toStdString();
    // At two samples per microsecond, 2 * 200'000 samples make the 0.2 s. A failed write gives an
    // empty path, which callers must check before replaying it.
    return r.writeFile(path, 2 * 200'000) ? path : std::string();
}

}  // namespace

// Checks the defaults first, then changes one key at a time on the same rig. Values carry over
// from case to case, so the order of the table is part of the test.
TEST(ADSBRadarTab, DefaultsAndStoredSettingsReachRadarAndTracker) {
    TabRig rig;
    ADSBRadarWidget& radar = *rig.tab.radar();
    rig.tab.applySettings(*rig.settings);
    EXPECT_DOUBLE_EQ(radar.centerLat(), 47.81);
    EXPECT_DOUBLE_EQ(radar.centerLon(), -122.49);
    EXPECT_DOUBLE_EQ(radar.rangeNm(), 100.0);
    EXPECT_EQ(radar.refreshIntervalMs(), 1000);
    EXPECT_EQ(radar.trailPoints(), 30);
    EXPECT_EQ(rig.tab.tracker()->staleTimeoutSec(), 30);
    EXPECT_EQ(rig.tab.page()->sizes().size(), 2);

    // The ignored refresh of 0 is recognised by the 33 ms (1000 / 30, cut to whole milliseconds)
    // left by the case before it. The home latitude has to come before the zip, which overrides it
    // from then on. The range limits of 10 and 500 are the applier's: the radar itself can be
    // zoomed from 5 to 2000.
    const struct {
        const char* name;
        const char* key;
        QVariant value;
        // Captures by reference and runs after the apply, so it reads the radar's and tracker's
        // state at that moment. The zip case is stored with blanks around it, which the radar's
        // own lookup does not trim; it passes if they are removed on the way there.
        std::function<bool()> holds;
    } kCases[] = {
        {"refresh-30-hz-is-33-ms", "refreshHz", 30, [&] { return radar.refreshIntervalMs() == 33; }},
        {"refresh-out-of-range-ignored", "refreshHz", 0, [&] { return radar.refreshIntervalMs() == 33; }},
        {"range-1000-clamped-to-500", "defaultRangeNm", 1000, [&] { return radar.rangeNm() == 500.0; }},
        {"range-5-clamped-to-10", "defaultRangeNm", 5, [&] { return radar.rangeNm() == 10.0; }},
        {"stale-timeout-copied", "staleSec", 120, [&] { return rig.tab.tracker()->staleTimeoutSec() == 120; }},
        {"trail-points-copied", "trailPoints", 5, [&] { return radar.trailPoints() == 5; }},
        {"home-lat-used-without-zip", "homeLat", 40.0, [&] { return radar.centerLat() == 40.0; }},
        {"zip-overrides-lat-lon", "homeZip", " 98225 ",
         [&] { return std::abs(radar.centerLat() - radar.zipCodes().at("98225").lat) < 1e-9; }},
    };
    for (const auto& c : kCases) {
        rig.settings->setValue(QString::fromUtf8(c.key), c.value);
        rig.tab.applySettings(*rig.settings);
        EXPECT_TRUE(c.holds()) << c.name;
    }
}

// After Apply the centre entry shows the centre the applier put in force,
// not the one typed before; Go on it keeps that centre. An empty entry
// keeps its placeholder.
TEST(ADSBRadarTab, ApplyShowsTheCentreInForceInAnEntryHoldingText) {
    // `shown` is the text expected after the apply: a zip when that zip did the centring,
    // otherwise the coordinates in force. The unknown zip leaves the radar where the test put it,
    // hence "10, 10" and not the home point.
    const struct {
        const char* name;
        const char* typed;
        const char* homeZip;
        const char* shown;
    } kCases[] = {
        {"home-point-replaces-a-typed-zip", "10001", "", "47.81, -122.49"},
        {"zip-that-centred-is-shown", "40.0, -100.0", "98225", "98225"},
        {"unknown-zip-shows-the-centre-kept", "10001", "00000", "10, 10"},
        {"empty-entry-keeps-its-placeholder", "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TabRig rig;
        QLineEdit* entry = rig.tab.panel()->centerEdit();
        // Both spies are attached before the text is set, so a request sent by either `setText` or
        // the apply would be counted. They are read before Go is clicked, which is expected to act
        // on the entry.
        QSignalSpy centres(rig.tab.panel(), &ADSBInfoPanel::centerRequested);
        QSignalSpy zips(rig.tab.panel(), &ADSBInfoPanel::zipCodeEntered);
        entry->setText(QString::fromUtf8(c.typed));
        // A centre that is neither the default home nor a zip's, so a kept centre can be told from
        // a newly applied one.
        rig.tab.radar()->setCenter(10.0, 10.0);
        rig.settings->setValue(QStringLiteral("homeZip"), QString::fromUtf8(c.homeZip));
        rig.tab.applySettings(*rig.settings);
        EXPECT_EQ(entry->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(centres.count() + zips.count(), 0) << "nothing re-centred from the entry";

        // The centre is noted after the apply and compared after Go: the text shown has to parse
        // back to the very point in force, whether it holds a zip or a coordinate pair.
        const double lat = rig.tab.radar()->centerLat(), lon = rig.tab.radar()->centerLon();
        rig.tab.panel()->goButton()->click();
        EXPECT_DOUBLE_EQ(rig.tab.radar()->centerLat(), lat);
        EXPECT_DOUBLE_EQ(rig.tab.radar()->centerLon(), lon);
    }
}

// Tests the step arithmetic on its own first, then the buttons and the centre entry on a live
// radar.
TEST(ADSBRadarTab, PanelZoomAndCentreGoThroughTheRadar) {
    // `want` is from * factor, held within 10 to 500: 12 * 0.7 = 8.4 becomes 10, and 100 * 1.4 =
    // 140 stands. From 2000, which the wheel can reach, zooming out gives 2800 and so lands on
    // 500, a smaller range than before.
    const struct {
        const char* name;
        double from, factor, want;
    } kSteps[] = {
        {"in-at-12-stops-at-10-not-8.4", 12, ADSBRadarTab::kZoomInFactor, 10},
        {"in-from-100-is-70", 100, ADSBRadarTab::kZoomInFactor, 70},
        {"in-at-10-stays", 10, ADSBRadarTab::kZoomInFactor, 10},
        {"out-at-500-stays", 500, ADSBRadarTab::kZoomOutFactor, 500},
        {"out-from-100-is-140", 100, ADSBRadarTab::kZoomOutFactor, 140},
        {"out-from-wheel-range-2000-comes-back-to-500", 2000, ADSBRadarTab::kZoomOutFactor, 500},
    };
    for (const auto& s : kSteps) EXPECT_DOUBLE_EQ(ADSBRadarTab::steppedRangeNm(s.from, s.factor), s.want) << s.name;

    TabRig rig;
    ADSBRadarWidget& radar = *rig.tab.radar();
    ADSBInfoPanel& panel = *rig.tab.panel();
    // Zooming in from 12 stops at 10, and zooming out then gives 10 * 1.4 = 14: each click steps
    // from the radar's current range, not from one remembered before the limit was applied.
    radar.setRangeNm(12);
    panel.zoomInButton()->click();
    EXPECT_DOUBLE_EQ(radar.rangeNm(), 10.0);
    panel.zoomOutButton()->click();
    EXPECT_DOUBLE_EQ(radar.rangeNm(), 14.0);

    // Two are out of range and one lacks its longitude. The last must not be applied by half: a
    // latitude of 47.6 would show here instead of the default 47.81. Likewise 95 is refused, not
    // pulled back to the radar's limit of 85.
    for (const char* refused : {"1e300,0", "95,10", "47.6,"}) {
        panel.centerEdit()->setText(QString::fromUtf8(refused));
        panel.goButton()->click();
        EXPECT_DOUBLE_EQ(radar.centerLat(), 47.81) << refused;
    }
    panel.centerEdit()->setText(QStringLiteral("47.6, -122.3"));
    panel.goButton()->click();
    EXPECT_DOUBLE_EQ(radar.centerLat(), 47.6);
    EXPECT_DOUBLE_EQ(radar.centerLon(), -122.3);
    // Text without a comma is taken as a zip, and the expected latitude comes from the radar's own
    // table.
    panel.centerEdit()->setText(QStringLiteral("98225"));
    panel.goButton()->click();
    EXPECT_DOUBLE_EQ(radar.centerLat(), radar.zipCodes().at("98225").lat);
}

TEST(ADSBRadarTab, StartOnAReplayedRecordingFillsTheList) {
    QTemporaryDir dir;
    const std::string path = writeRecording(dir);
    ASSERT_FALSE(path.empty());
    auto audio = std::make_shared<FakeAudioOutput>();
    RTLSDRDevice device(RtlSdrReplayApi::fromFile(path), audio);
    ASSERT_TRUE(device.connect(0));
    // Declared after the device it points to, so the tab is destroyed before the device.
    TabRig rig(&device);
    ADSBInfoPanel& panel = *rig.tab.panel();

    panel.trackingButton()->click();
    EXPECT_EQ(panel.trackingButton()->text(), "STOP TRACKING");
    EXPECT_EQ(device.ownerMode(), SDRDeviceMode::ADSBTracking);
    // The count alone is not enough: a track can exist before its callsign is known. Waiting for
    // both aircraft and KLM1023 keeps the list checks below from depending on which message was
    // decoded first.
    ASSERT_TRUE(pumpEventsUntil([&] {
        const auto track = rig.tab.tracker()->getTrack(0x4840D6);
        return rig.tab.tracker()->trackCount() >= 2 && track && track->callsign == "KLM1023";
    }));
    // Refreshes the panel by hand so its labels reflect the tracks just waited for.
    panel.refreshDisplay();
    EXPECT_EQ(panel.aircraftCountLabel()->text(), "Aircraft: 2");
    ASSERT_EQ(panel.aircraftListButtons().size(), 2);
    EXPECT_TRUE(panel.aircraftListButtons()[0]->text().startsWith("4840D6  KLM1023"));

    // The same button stops tracking. Receiver and device are checked with no events pumped in
    // between, so the dongle must be given back within the click.
    panel.trackingButton()->click();
    EXPECT_EQ(panel.trackingButton()->text(), "START TRACKING");
    EXPECT_FALSE(rig.tab.receiver()->isRunning());
    EXPECT_EQ(device.ownerMode(), SDRDeviceMode::Idle);
    EXPECT_TRUE(rig.console.isEmpty()) << rig.console.join('\n').toStdString();
}

TEST(ADSBRadarTab, StartWhileAnotherFeatureHoldsTheDongleKeepsTheButton) {
    // Attached before the rig is built and detached at the end, so the log check covers the whole
    // attempt to start.
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    QELTQuorvel::testing::SdrDongle dongle;
    // RF vision holds the dongle in the tuner's mode.
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::SDRTuner, "RF Vision"));
    TabRig rig(dongle.device.get());
    ADSBInfoPanel& panel = *rig.tab.panel();
    panel.trackingButton()->click();
    EXPECT_EQ(panel.trackingButton()->text(), "START TRACKING");
    EXPECT_FALSE(rig.tab.receiver()->isRunning());
    // The refused start must leave the holder's mode alone.
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::SDRTuner);
    EXPECT_EQ(rig.console, QStringList{"[ADS-B] SDR busy: RF Vision"}) << "it names who holds the dongle";
    EXPECT_TRUE(capture->has("ERROR Failed to acquire SDR for ADS-B tracking: RF Vision holds it"));
    // The test took the mode itself, so it also gives it back; the tab never held it.
    dongle.device->releaseMode();
    capture->detach();
}

TEST(ADSBRadarTab, PositionFromAnNmeaFileBecomesTheHome) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("track.nmea").toStdString();
    ASSERT_TRUE(Testing::writeNmeaTrack(path));
    // Set before the apply that turns GPS on, and unset once the position is in, because the
    // environment is shared by the whole process and would reach later tests.
    qputenv("QELT_NMEA_FILE", QByteArray::fromStdString(path));
    TabRig rig;
    rig.settings->setValue(QStringLiteral("useGps"), true);
    rig.settings->setValue(QStringLiteral("homeZip"), QStringLiteral("98225"));  // ignored with GPS on
    rig.tab.applySettings(*rig.settings);
    // The position arrives through the event loop, so the apply returns with the old centre. 47.81
    // also shows that the stored zip was passed over, as it would have given 48.7519.
    EXPECT_DOUBLE_EQ(rig.tab.radar()->centerLat(), 47.81) << "the stored home until the position arrives";
    ASSERT_NE(rig.tab.locationProvider(), nullptr);
    EXPECT_EQ(rig.tab.locationProvider()->parent(), &rig.owner);
    ASSERT_TRUE(pumpEventsUntil([&] { return !rig.console.isEmpty(); }, 20000));
    qunsetenv("QELT_NMEA_FILE");
    EXPECT_EQ(rig.console, QStringList{"[ADS-B] GPS location resolved: 51.5000, -0.1200"});
    // The console line is rounded to four decimals, but the radar and the stored home must agree
    // with the track to 1e-9, so neither may be taken from that text.
    EXPECT_NEAR(rig.tab.radar()->centerLat(), Testing::kNmeaTrackLat, 1e-9);
    EXPECT_NEAR(rig.settings->value(QStringLiteral("homeLat")).toDouble(), Testing::kNmeaTrackLat, 1e-9);
    EXPECT_NEAR(rig.settings->value(QStringLiteral("homeLon")).toDouble(), Testing::kNmeaTrackLon, 1e-9);

    // A later apply reuses the provider.
    CoreLocationProvider* provider = rig.tab.locationProvider();
    // GPS is still on, so this apply goes through the same branch again and must not create a
    // second provider.
    rig.tab.applySettings(*rig.settings);
    EXPECT_EQ(rig.tab.locationProvider(), provider);
}

TEST(ADSBRadarTab, RealWindowTracksAndSummarisesTheTab) {
    QTemporaryDir dir;
    const std::string path = writeRecording(dir);
    ASSERT_FALSE(path.empty());
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.rtlSdrApi = RtlSdrReplayApi::fromFile(path);
    QStringList lines;
    // The callback writes to `lines`, which is declared first so that it outlives the window.
    TovrinMainWindow window(env, [&](const QString& line) { lines << line; });
    QWidget* page = window.featurePage(QStringLiteral("AdsbRadar"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(lines.contains("[ADS-B] Aircraft radar tab activated"));
    auto* panel = page->findChild<ADSBInfoPanel*>();
    ASSERT_NE(panel, nullptr);

    // The summary is a snapshot taken at the call, so it is fetched again after tracking has
    // begun.
    QJsonObject summary = windowSummary(window).value("adsbRadar").toObject();
    EXPECT_EQ(summary.value("trackingButton").toString(), "START TRACKING");
    EXPECT_EQ(summary.value("rangeNm").toDouble(), 100.0);

    panel->trackingButton()->click();
    // Each pass refreshes the panel before counting, since the wait is on the list the user sees
    // and not on the tracker.
    ASSERT_TRUE(pumpEventsUntil([&] {
        panel->refreshDisplay();
        return panel->aircraftListButtons().size() == 2;
    }));
    summary = windowSummary(window).value("adsbRadar").toObject();
    EXPECT_EQ(summary.value("trackingButton").toString(), "STOP TRACKING");
    EXPECT_EQ(summary.value("aircraftCount").toString(), "Aircraft: 2");
    EXPECT_EQ(summary.value("aircraftList").toArray().size(), 2);
    panel->trackingButton()->click();
    EXPECT_EQ(window.rtlSdrDevice()->ownerMode(), SDRDeviceMode::Idle);
}

// A dongle whose reads fail while tracking used to leave "STOP TRACKING"
// over an empty radar with a log line only. The tab leaves tracking and
// says why under its button; the window's console says it once.
TEST(ADSBRadarTab, ADongleThatStopsStreamingEndsTrackingAndIsSaid) {
    QTemporaryDir dir;
    const std::string path = writeRecording(dir);
    ASSERT_FALSE(path.empty());
    // Kept as a separate handle to the replay the window uses, so that reads can be made to fail
    // while the window is running.
    auto dongle = RtlSdrReplayApi::fromFile(path);
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.rtlSdrApi = dongle;
    QStringList lines;
    TovrinMainWindow window(env, [&](const QString& line) { lines << line; });
    QWidget* page = window.featurePage(QStringLiteral("AdsbRadar"));
    ASSERT_NE(page, nullptr);
    auto* panel = page->findChild<ADSBInfoPanel*>();
    ASSERT_NE(panel, nullptr);
    const QString reason = "SDR stream ended - Read error: -4 (no device: the dongle was unplugged)";
    const auto endedLines = [&] { return lines.filter("SDR stream ended").size(); };

    const struct {
        const char* name;
        int okReads;
    } kCases[] = {{"fails-after-tracking-a-while", 400}, {"a-later-start-fails-at-once", 0}};
    // Both cases run in one window: the second START shows that an ended stream leaves the tab
    // able to start again. The console lines add up, so case k expects k + 1 of them.
    for (size_t k = 0; k < std::size(kCases); ++k) {
        SCOPED_TRACE(kCases[k].name);
        // Set before the click: 400 good reads let tracking run for a while, 0 makes the first
        // read fail. Each later read returns -4, the code quoted in `reason`.
        dongle->failReadsAfter(kCases[k].okReads, -4);
        panel->trackingButton()->click();
        ASSERT_TRUE(pumpEventsUntil([&] { return panel->trackingButton()->text() == "START TRACKING"; }, 30000));
        // The button alone proves little, as it would also read START had the start been refused.
        // The console line shows that the stream ended, and it is waited for separately because
        // its order relative to the button is not assumed.
        ASSERT_TRUE(pumpEventsUntil([&] { return endedLines() == int(k) + 1; }));
        EXPECT_EQ(lines.filter("SDR stream ended").last(), "[SDR] [ERROR] ADS-B Tracking: " + reason);
        EXPECT_EQ(panel->trackingNoteLabel()->text(), reason);
        // Uses `isHidden`, which reflects the label's own state; `isVisible` would also be false
        // in a window that is not shown, as in this test.
        EXPECT_FALSE(panel->trackingNoteLabel()->isHidden());
        EXPECT_EQ(window.rtlSdrDevice()->ownerMode(), SDRDeviceMode::Idle);
        const QJsonObject summary = windowSummary(window).value("adsbRadar").toObject();
        EXPECT_EQ(summary.value("trackingButton").toString(), "START TRACKING");
        EXPECT_EQ(summary.value("trackingNote").toString(), reason);
    }
    // Delivers events still queued, so a second report of the same end would be counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(endedLines(), 2) << "once per end";

    // The dongle back: a START that streams takes the note away.
    dongle->failReadsAfter(0, 0);
    panel->trackingButton()->click();
    EXPECT_EQ(panel->trackingButton()->text(), "STOP TRACKING");
    EXPECT_TRUE(panel->trackingNoteLabel()->isHidden());
    panel->trackingButton()->click();
}
