// The painted faces of the SDR tabs in the shown main window, in the states
// that show most of their texts, at the default size and at the least the
// window takes: the AM/FM radio on and hearing a station, the Digital TV
// tab's signal panel with a channel selected after a scan, and a crowded
// ADS-B radar at the sizes of 1280 x 720 and 1366 x 768 screens. Every
// text stays whole, apart from the others and clear of the controls.
#include "tovrin.main.window.h"

#include "dvbt.video.fixture.h"
#include "fake.window.services.h"
#include "radio.face.faults.h"
#include "sdr.dongle.h"
#include "shown.text.faults.h"
#include "tovrin.adsb.radar.tab.h"
#include "tovrin.adsb.radar.widget.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.device.rtlsdr.clock.h"
#include "tovrin.device.rtlsdr.carriers.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.dvbt.scanner.widget.h"
#include "tovrin.dvbt.signal.view.h"
#include "tovrin.dvbt.video.viewer.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;
using namespace QELTQuorvel::testing;

namespace {

// A station on the radio's 98.7 MHz and a carrier 1.5 MHz below channel 6
// of Europe VHF III (184.5 MHz), which locks that channel in a scan.
std::vector<GeneratedCarrier> stations() {
    GeneratedCarrier fm;
    fm.frequencyHz = 98.7e6;
    fm.levelDbfs = -3.0;
    GeneratedCarrier belowChannel6;
    belowChannel6.frequencyHz = 183.0e6;
    belowChannel6.levelDbfs = -10.0;
    return {fm, belowChannel6};
}

// A window on a dongle that hears stations(), at the dongle's own pace.
std::unique_ptr<TovrinMainWindow> windowHearingStations() {
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    RtlSdrReplayOptions options;
    options.paced = true;
    env.rtlSdrApi = RtlSdrReplayApi::fromGenerator(makeCarrierGenerator(stations()), options);
    return std::make_unique<TovrinMainWindow>(env, [](const QString&) {});
}

// Shows the window with the tab holding `page` in front; false without an X server.
bool showWithTabOf(TovrinMainWindow& window, QWidget* page) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    QTabWidget* tabs = window.tabWidget();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i) == page || tabs->widget(i)->isAncestorOf(page)) tabs->setCurrentIndex(i);
    return true;
}

// Scans Europe VHF III and selects channel 6, which stations() locks;
// false when the scan did not complete or did not list the channel.
bool scanAndSelectChannel6(DVBTScannerWidget& scanner) {
    scanner.regionSelector()->setCurrentIndex(1);  // Europe VHF III
    scanner.scanControl()->click();
    if (!pumpEventsUntil([&] { return scanner.progress()->format().startsWith("Scan complete"); }, 60000)) return false;
    const QList<QTreeWidgetItem*> rows = scanner.channelRows()->findItems("6", Qt::MatchExactly, 0);
    if (rows.isEmpty()) return false;
    scanner.channelRows()->setCurrentItem(rows.first());
    return true;
}

QString sizes(const QWidget& window, const QWidget& face) {
    return QStringLiteral("window %1 x %2, face %3 x %4")
        .arg(window.width()).arg(window.height()).arg(face.width()).arg(face.height());
}

}  // namespace

TEST(MainWindowPaintedTexts, TheRadioOnAndHearingAStationKeepsItsFaceClean) {
    auto window = windowHearingStations();
    auto* radio = qobject_cast<SDRRadioWidget*>(window->featurePage("AmFmRadio"));
    ASSERT_NE(radio, nullptr);
    if (!showWithTabOf(*window, radio)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    radio->power()->click();
    ASSERT_TRUE(radio->isPowered());
    ASSERT_TRUE(pumpEventsUntil([&] { return radio->needle() > 0.5f; }, 10000)) << "the meter shows the station";
    for (const QSize& size : {QSize(1400, 900), leastWindowSize(*window)}) {
        ASSERT_TRUE(showAtSizeAndPaint(*window, size, radio));
        SCOPED_TRACE(sizes(*window, *radio).toStdString());
        EXPECT_EQ(radioFaceFaults(*radio).join(QLatin1Char('\n')).toStdString(), "");
    }
}

TEST(MainWindowPaintedTexts, AChannelSelectedAfterAScanShowsItsSummaryOffTheSnrBar) {
    auto window = windowHearingStations();
    auto* scanner = qobject_cast<DVBTScannerWidget*>(window->featurePage("DvbtScanner"));
    ASSERT_NE(scanner, nullptr);
    if (!showWithTabOf(*window, scanner)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    ASSERT_TRUE(scanAndSelectChannel6(*scanner));
    DVBTSignalView* panel = scanner->signalPanel();
    ASSERT_TRUE(panel->shownChannel().locked);
    for (const QSize& size : {QSize(1400, 900), leastWindowSize(*window)}) {
        ASSERT_TRUE(showAtSizeAndPaint(*window, size, panel));
        SCOPED_TRACE(sizes(*window, *panel).toStdString());
        EXPECT_EQ(paintedTextFaults(panel).join(QLatin1Char('\n')).toStdString(), "");
        // The bar's own label lies wholly on the bar, the summary off it.
        const QRect track = dvbtSignalLayout(panel->width(), panel->height()).track;
        for (const QRect& box : paintedTexts(panel))
            EXPECT_TRUE(!box.intersects(track) || track.contains(box))
                << paintedTextPlace(panel, box).toStdString() << " is half under the SNR bar";
    }
}

namespace {

// Watches channel 6 as it starts and as it fails for want of ffmpeg, and
// expects the texts of the part of the viewer `judged` picks to stay whole
// at both sizes, the message painted over the picture among them.
void expectChannelViewerWhole(const std::function<QWidget*(DVBTVideoViewer*)>& judged) {
    const struct {
        const char* name;
        const char* ffmpeg;  // null: the fake ffmpeg
        const char* messageStart;
    } kCases[] = {
        {"tuning-with-ffmpeg", nullptr, "Tuning to channel 6"},
        {"no-ffmpeg", "no-such-ffmpeg-anywhere", "Error: Missing dependencies"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeFFmpeg> fake;
        std::optional<ScopedEnv> missing;
        if (c.ffmpeg) missing.emplace(kFFmpegProgramEnv, QByteArray(c.ffmpeg));
        else fake.emplace("stall");
        auto window = windowHearingStations();
        auto* scanner = qobject_cast<DVBTScannerWidget*>(window->featurePage("DvbtScanner"));
        ASSERT_NE(scanner, nullptr);
        if (!showWithTabOf(*window, scanner)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
        ASSERT_TRUE(scanAndSelectChannel6(*scanner));
        scanner->watchControl()->click();
        DVBTVideoViewer* viewer = scanner->videoViewer();
        DVBTVideoWidget* picture = viewer->videoWidget();
        ASSERT_TRUE(pumpEventsUntil([&] { return picture->message().startsWith(c.messageStart); }, 10000))
            << picture->message().toStdString();
        for (const QSize& size : {QSize(1400, 900), leastWindowSize(*window)}) {
            ASSERT_TRUE(showAtSizeAndPaint(*window, size, picture));
            SCOPED_TRACE(sizes(*window, *picture).toStdString());
            EXPECT_FALSE(paintedTexts(picture).isEmpty()) << "the message is painted";
            EXPECT_EQ(shownTextFaults(*window, judged(viewer)).join(QLatin1Char('\n')).toStdString(), "");
        }
        viewer->stopViewing();
    }
}

}  // namespace

// The message the picture paints, wrapped to the picture's width.
TEST(MainWindowPaintedTexts, TheChannelPictureTellsItsStateInFull) {
    expectChannelViewerWhole([](DVBTVideoViewer* viewer) -> QWidget* { return viewer->videoWidget(); });
}

// The viewer's rows of buttons and labels and the stream's description
// beside the picture's message.
TEST(MainWindowPaintedTexts, TheChannelViewersRowTellsItsStateInFull) {
    expectChannelViewerWhole([](DVBTVideoViewer* viewer) -> QWidget* { return viewer; });
}

namespace {

// A message from `icao` heard now: its identification, and with `lat` and
// `lon` a position and a velocity too.
void hearNow(ADSBTracker& tracker, uint32_t icao, const std::string& callsign, std::optional<QPointF> latLon) {
    ADSBMessage m;
    m.icao = icao;
    m.df = 17;
    m.timestamp = sampleClockNowUs();
    m.kind = 0;
    m.callsign = callsign;
    tracker.processMessage(m);
    if (!latLon) return;
    m.callsign.clear();
    m.kind = 1;
    m.lat = latLon->x();
    m.lon = latLon->y();
    m.altitude = 24000;
    m.positionValid = true;
    tracker.processMessage(m);
    m.kind = 2;
    m.positionValid = false;
    m.speed = 420;
    m.heading = std::fmod(icao * 37.0, 360.0);
    m.velocityValid = true;
    tracker.processMessage(m);
}

}  // namespace

// Fifty aircraft heard without a position and thirty over Puget Sound,
// some close together, one selected: the list beside the radar ends in
// "+N more" above the compass letters, labels and status strip, and every
// aircraft label shown lies apart from every other text, in the window of
// a 1280 x 720 and of a 1366 x 768 screen.
TEST(MainWindowPaintedTexts, ACrowdedRadarKeepsItsListAndLabelsApart) {
    auto window = windowHearingStations();
    auto* radar = window->findChild<ADSBRadarTab*>();
    ASSERT_NE(radar, nullptr) << "no ADS-B tab: did the dongle open?";
    auto* view = radar->page()->findChild<ADSBRadarWidget*>();
    ASSERT_NE(view, nullptr);
    if (!showWithTabOf(*window, radar->page())) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    for (uint32_t k = 0; k < 50; ++k) hearNow(*radar->tracker(), 0xA10000 + k, "UAL" + std::to_string(1000 + 7 * k), {});
    for (uint32_t k = 0; k < 30; ++k) {
        // A lattice about Seattle some 15 NM apart, and a knot of six
        // within a mile or two of each other over the Olympic Mountains.
        const bool knot = k >= 24;
        const double lat = knot ? 47.68 + 0.02 * (k - 24) : 47.81 + 0.25 * (int(k % 6) - 3);
        const double lon = knot ? -123.55 - 0.015 * (k - 24) : -122.49 + 0.35 * (int(k / 6) - 2);
        hearNow(*radar->tracker(), 0xA20000 + k, "SAS" + std::to_string(100 + k), QPointF(lat, lon));
    }
    view->selectAircraft(0xA2001B);  // in the knot
    for (const QSize& size : {QSize(1280, 720), QSize(1366, 768)}) {
        ASSERT_TRUE(showAtSizeAndPaint(*window, size, view));
        SCOPED_TRACE(sizes(*window, *view).toStdString());
        EXPECT_EQ(shownTextFaults(*window, view).join(QLatin1Char('\n')).toStdString(), "");
        const RadarSideList& list = view->lastSideList();
        ASSERT_FALSE(list.rows.empty());
        EXPECT_EQ(list.rows.back().text, QStringLiteral("+%1 more").arg(list.hidden));
        EXPECT_EQ(int(list.rows.size()) - 1 + list.hidden, 50);
        // The selected aircraft's label is among the noted texts: whole, or,
        // where the radar's face (the tab unscrolled on these screens) leaves
        // the whole label no place clear of the airports' texts, its name.
        const QFontMetrics labelMetrics(QFont(QStringLiteral("Monospace"), 8), view);
        const int selectedWide = labelMetrics.horizontalAdvance(QStringLiteral("SAS127 FL240 420kt"));
        const int nameWide = labelMetrics.horizontalAdvance(QStringLiteral("SAS127"));
        const QList<QRect> texts = paintedTexts(view);
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                [&](const QRect& t) { return t.width() == selectedWide || t.width() == nameWide; }));
    }
}
