// Every text the shown main window puts in a label, button, entry hint,
// tab or list cell fits its widget with the fonts this machine has: each
// display and feature tab is visited with every device present (an
// emulated meter, a replayed dongle, a file-fed camera) and in its running
// state, long status texts included, at the default size, at the window's
// minimum size (1366 x 700) and as placed on a 1280 x 720 work area, and
// so is each page of the command centre; the camera tabs also as they fail
// to start, the ADS-B Radar with aircraft listed and one selected. No page,
// list or table scrolls sideways, so nothing sits off beside it. A text
// wider than its widget passes only when the widget wraps it: an elided or
// clipped label or cell is a fault. Texts a widget paints itself stay
// whole, apart and clear of its controls, and its traces inside their
// plots. Texts in a face chosen for them (read-outs, the console) are drawn
// in a monospace face this machine has.
#include "tovrin.main.window.h"

#include "all.devices.window.h"
#include "file.permission.checks.h"
#include "fixed.face.check.h"
#include "loopback.http.server.h"
#include "qt.event.wait.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "shown.text.faults.h"
#include "three.instruments.window.h"
#include "tovrin.ui.shown.text.h"
#include "command.centre.labels.h"
#include "quorvel.config.manager.h"
#include "quorvel.window.placement.qt.h"
#include "tovrin.adsb.info.panel.h"
#include "tovrin.adsb.radar.tab.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.device.rtlsdr.clock.h"
#include "tovrin.atsc.scanner.page.h"
#include "tovrin.audio.monitor.h"
#include "tovrin.audio.wav.h"
#include "tovrin.device.open.failure.h"
#include "tovrin.device.bluetooth.scanner.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.device.wifi.scanner.h"
#include "tovrin.dvbt.scanner.widget.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.main.status.model.h"
#include "tovrin.paranormal.coldspot.h"
#include "tovrin.paranormal.evp.recorder.h"
#include "tovrin.paranormal.fieldpod.h"
#include "tovrin.paranormal.geophone.h"
#include "tovrin.paranormal.lasergrid.h"
#include "tovrin.paranormal.qdm.camera.h"
#include "tovrin.paranormal.skeleton.camera.h"
#include "tovrin.paranormal.tesla.field.h"
#include "tovrin.paranormal.timeline.h"
#include "tovrin.paranormal.wordgen.h"
#include "tovrin.sdr.radio.h"
#include "tovrin.sdr.tuner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDockWidget>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include <sys/stat.h>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::LoopbackHttpServer;

namespace {

// A microphone hearing a 60 Hz hum loud enough to drive the Geophone's
// trace past the top of its plot, and a 1 kHz tone for the Audio Monitor's
// bands: two seconds, looped by the file input.
QString writeToneWav(const QString& path) {
    constexpr int kRateHz = 48000;
    std::vector<float> samples(2 * kRateHz);
    for (size_t k = 0; k < samples.size(); ++k) {
        const double t = static_cast<double>(k) / kRateHz;
        samples[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * 60.0 * t) + 0.3 * std::sin(2 * M_PI * 1000.0 * t));
    }
    std::vector<uint8_t> pcm(samples.size() * 2);
    convertToPcm(samples.data(), samples.size(), 1, 16, pcm.data());
    const auto header = makeWavHeader(kRateHz, 1, 16, static_cast<uint32_t>(pcm.size()));
    QFile wav(path);
    if (!wav.open(QIODevice::WriteOnly)) return {};
    wav.write(reinterpret_cast<const char*>(header.data()), static_cast<qint64>(header.size()));
    wav.write(reinterpret_cast<const char*>(pcm.data()), static_cast<qint64>(pcm.size()));
    return path;
}

// Lets the layouts settle after a page switch or a resize.
void settleLayouts() {
    QTest::qWait(60);
    QCoreApplication::processEvents();
}

// The page of the tab in front when it is, or holds, a T.
template <typename T>
T* shownPageOf(TovrinMainWindow& window) {
    QWidget* page = window.tabWidget()->currentWidget();
    if (auto* own = qobject_cast<T*>(page)) return own;
    auto* held = page->findChild<T*>();
    return held && held->isVisible() ? held : nullptr;
}

// Waits until `widget`'s next paint notes a text: the state it was driven
// into has reached its face.
bool paintsTexts(QWidget* widget) {
    return test::waitFor([&] {
        widget->repaint();
        return !paintedTexts(widget).isEmpty();
    });
}

// One camera serves one tab: the camera tab in front takes it from the
// others and runs, so that its header and its picture's texts show.
template <typename Camera>
void runShownCamera(TovrinMainWindow& window, Camera* camera) {
    for (const char* id : {"SkeletonCamera", "QdmCamera", "LaserGrid"}) {
        QWidget* other = window.featurePage(QLatin1String(id));
        if (other == camera) continue;
        if (auto* skeleton = qobject_cast<SkeletonCameraWidget*>(other); skeleton && skeleton->isRunning())
            skeleton->onStopClicked();
        if (auto* qdm = qobject_cast<QDMCameraWidget*>(other); qdm && qdm->isRunning()) qdm->onStopClicked();
        if (auto* grid = qobject_cast<LaserGridWidget*>(other); grid && grid->isRunning()) grid->onStopClicked();
    }
    if (!camera->isRunning()) camera->startButtonWidget()->click();
    ASSERT_TRUE(test::waitFor([&] { return camera->isRunning(); }))
        << camera->statusLabelWidget()->text().toStdString();
}

// Puts the tab now in front into its running state, in which it paints
// the most: the Geophone monitoring the hum until a level beyond its
// plot's top has been drawn, the Audio Monitor's meter and bands lit by the
// tones, the camera tab in front running on the camera, the tuner on and
// drawing its IQ trace, the instruments armed or started with readings
// drawn, the timeline holding events and the 3-D surface holding sweeps.
void driveShownTab(TovrinMainWindow& window) {
    QWidget* page = window.tabWidget()->currentWidget();
    if (auto* geophone = page->findChild<GeophoneWidget*>(); geophone && geophone->isVisible()) {
        if (!geophone->isRunning()) geophone->onStartClicked();
        ASSERT_TRUE(geophone->isRunning()) << geophone->statusText().toStdString();
        const bool loud = test::waitFor([&] {
            const auto history = geophone->model().history();
            return std::count_if(history.begin(), history.end(), [](const VibrationSample& s) { return s.magnitude > 0.1; }) >= 2;
        });
        ASSERT_TRUE(loud) << "the hum never reached the Geophone";
    }
    if (AudioMonitorWidget* monitor = window.audioMonitorWidget(); monitor && monitor->isVisible()) {
        const bool lit = test::waitFor([&] {
            const AudioMonitorWidget::Snapshot s = monitor->snapshot();
            return s.running && s.rms > 0.1 && !s.ring.empty() && !s.bands.empty();
        });
        ASSERT_TRUE(lit) << "the tones never reached the Audio Monitor";
    }
    if (auto* camera = shownPageOf<SkeletonCameraWidget>(window)) runShownCamera(window, camera);
    if (auto* camera = shownPageOf<QDMCameraWidget>(window)) runShownCamera(window, camera);
    if (auto* camera = shownPageOf<LaserGridWidget>(window)) runShownCamera(window, camera);
    if (auto* tuner = shownPageOf<SDRTunerWidget>(window)) {
        // Taken from the radio, the status says so at length.
        QWidget* radioPage = window.featurePage(QStringLiteral("AmFmRadio"));
        auto* radio = qobject_cast<SDRRadioWidget*>(radioPage);
        if (!radio && radioPage) radio = radioPage->findChild<SDRRadioWidget*>();
        if (!tuner->isPowered() && radio && !radio->isPowered()) radio->onPowerToggle();
        if (!tuner->isPowered()) tuner->onPowerToggle();
        ASSERT_TRUE(tuner->isPowered()) << tuner->status()->text().toStdString();
        ASSERT_TRUE(test::waitFor([&] { return !tuner->iqMonitor().historyCopy().empty(); }))
            << "no IQ reached the tuner";
    }
    if (auto* pod = shownPageOf<FieldPodWidget>(window)) {
        if (!pod->isArmed()) pod->armButton()->click();
        ASSERT_TRUE(pod->isArmed());
        for (double emfMg : {0.5, 3.0, 9.0}) pod->onEMFReading(emfMg, 20.0);
        pod->onTemperature(21.0);
        pod->onTemperature(20.5);
    }
    if (auto* cold = shownPageOf<ColdSpotWidget>(window)) {
        if (cold->startButton()->isEnabled()) cold->startButton()->click();
        for (double celsius : {21.0, 20.4, 19.8}) cold->onTemperature(celsius);
        for (double emfMg : {0.4, 2.5}) cold->onEMFReading(emfMg);
        ASSERT_TRUE(paintsTexts(cold)) << "the cold spot trace never showed";
    }
    if (auto* tesla = shownPageOf<TeslaFieldWidget>(window)) {
        if (tesla->startButton()->isEnabled()) tesla->startButton()->click();
        for (double efVm : {12.0, 40.0, 25.0}) tesla->onEFReading(efVm, 1.5);
        ASSERT_TRUE(paintsTexts(tesla)) << "the electric field trace never showed";
    }
    if (auto* wordGen = shownPageOf<WordGenWidget>(window)) {
        if (wordGen->startButton()->isEnabled()) wordGen->startButton()->click();
        // The emulated meter's own readings may replace this one before the
        // wait looks; either is the running state's status line.
        wordGen->onEMFReading(12.34, 123.4);
        ASSERT_TRUE(test::waitFor([&] { return wordGen->statusLabel()->text().startsWith("EMF: "); }));
    }
    if (auto* evp = shownPageOf<EVPRecorderWidget>(window); evp && evp->recordButton()->isEnabled())
        evp->recordButton()->click();
    if (auto* tv = shownPageOf<TvScannerPage>(window); tv && tv->tree()->topLevelItemCount() == 0) {
        // More channels measured than the list shows at once, and the scan
        // stopped: the rows, the list's scroll bar and the ready state.
        tv->setDwellMs(20);
        tv->scanControl()->click();
        ASSERT_TRUE(test::waitFor([&] { return tv->tree()->topLevelItemCount() >= 25; }, 30000));
        tv->stopControl()->click();
    }
    if (auto* timeline = shownPageOf<AnomalyTimelineWidget>(window); timeline && timeline->events().empty()) {
        // A coincidence of three sensors within a second, after quieter events.
        const TimelineEvent events[] = {{0, 0.0}, {3, 12.5}, {1, 40.0}, {0, 60.2}, {2, 60.6}, {5, 61.0}};
        for (const TimelineEvent& event : events) timeline->appendEvent(event);
    }
    if (auto* surface = page->findChild<Spectrum3DWidget*>(); surface && surface->isVisible()) {
        std::vector<double> sweep(290);
        // A station standing 60 dB over the floor in the middle of the span.
        for (size_t k = 0; k < sweep.size(); ++k)
            sweep[k] = -100.0 + 60.0 * std::exp(-std::pow((double(k) - 140.0) / 9.0, 2));
        for (int row = 0; row < 3; ++row) surface->addSpectrumLine(sweep, 2.4e9, 2.5e9);
    }
}

// Lists and pages whose horizontal scroll bar shows: what lies beside their
// visible part is out of sight.
QStringList sidewaysScrollFaults(const QWidget& window) {
    QStringList faults;
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisible() || !area->horizontalScrollBar()->isVisible()) continue;
        faults << QStringLiteral("%1 \"%2\" scrolls sideways (%3 px more than its %4 px)")
                      .arg(QLatin1String(area->metaObject()->className()), area->objectName())
                      .arg(area->horizontalScrollBar()->maximum())
                      .arg(area->viewport()->width());
    }
    return faults;
}

// Every tab in front in turn, driven into its running state, at each of
// `sizes`, and, at the first and the last, every page of the command
// centre's device list: no text cut, and nothing scrolled off sideways.
void expectEveryTabFits(TovrinMainWindow& window, const std::vector<QSize>& sizes) {
    QTabWidget* tabs = window.tabWidget();
    for (const QSize& size : sizes) {
        window.resize(size);
        settleLayouts();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i)) continue;
            tabs->setCurrentIndex(i);
            settleLayouts();
            SCOPED_TRACE(QStringLiteral("%1 at %2 x %3").arg(tabs->tabText(i)).arg(window.width()).arg(window.height()).toStdString());
            driveShownTab(window);
            settleLayouts();
            // A page that grew as it ran has the docks give way in a later
            // event round, which a slow machine reaches later: wait for the
            // fit, up to a bound only a real fault reaches.
            (void)QTest::qWaitFor([&] { return test::shownTextFaults(window).isEmpty() &&
                                         sidewaysScrollFaults(window).isEmpty(); }, 3000);
            EXPECT_EQ(test::shownTextFaults(window).join(QLatin1Char('\n')).toStdString(), "");
            EXPECT_EQ(sidewaysScrollFaults(window).join(QLatin1Char('\n')).toStdString(), "");
            EXPECT_EQ(test::unsteadyFaceFaults(window).join(QLatin1Char('\n')).toStdString(), "");
        }
        QStackedWidget* devices = window.deviceStack();
        for (int page = 0; page < devices->count(); ++page) {
            devices->setCurrentIndex(page);
            settleLayouts();
            SCOPED_TRACE(QStringLiteral("device page %1 at %2 x %3").arg(page).arg(window.width()).arg(window.height()).toStdString());
            EXPECT_EQ(test::shownTextFaults(window).join(QLatin1Char('\n')).toStdString(), "");
            EXPECT_EQ(sidewaysScrollFaults(window).join(QLatin1Char('\n')).toStdString(), "");
            EXPECT_EQ(test::unsteadyFaceFaults(window).join(QLatin1Char('\n')).toStdString(), "");
        }
        devices->setCurrentIndex(0);
    }
}

// The size and minimum the window takes on a screen whose available area
// is `area`, framed as a window manager typically frames it.
QSize placedOn(TovrinMainWindow& window, QSize area) {
    const WindowFit fit = fitWindowFrame(TovrinMainWindow::kWidthPx, TovrinMainWindow::kHeightPx,
                                         TovrinMainWindow::kSmallestWidthPx, TovrinMainWindow::kSmallestHeightPx,
                                         kAssumedWindowFrame, {0, 0, area.width(), area.height()});
    window.setMinimumSize(fit.minWidth, fit.minHeight);
    return {fit.width, fit.height};
}

QString toneWavIn(const QString& folder) { return writeToneWav(folder + QStringLiteral("/tones.wav")); }

}  // namespace

TEST(MainWindowTextsShown, EveryTabsTextsFitAtTheDefaultAndTheMinimumSize) {
    test::AllDevicesWindow bench(toneWavIn);
    TovrinMainWindow& window = *bench.window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";

    ASSERT_NE(window.featurePage(QStringLiteral("SkeletonCamera")), nullptr) << "no camera tab: is QELT_CAMERA_DEVICES read?";
    expectEveryTabFits(window, {window.size(), window.minimumSize()});
}

// A 1920 x 1080 screen at 1.5 times, or a small laptop: the window is
// placed below its usual minimum.
TEST(MainWindowTextsShown, EveryTabsTextsFitOnA1280x720WorkArea) {
    test::AllDevicesWindow bench(toneWavIn);
    TovrinMainWindow& window = *bench.window;
    const QSize placed = placedOn(window, QSize(1280, 720));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    ASSERT_LT(placed.width(), TovrinMainWindow::kSmallestWidthPx);
    expectEveryTabFits(window, {placed});
}

namespace {

// Shows the window with `page`'s tab in front at `defaultSize` and at its
// minimum size, and returns the faults found there, one line each, named by
// size.
QStringList facesAtBothSizes(TovrinMainWindow& window, QWidget* page, QSize defaultSize) {
    QTabWidget* tabs = window.tabWidget();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i) == page || tabs->widget(i)->isAncestorOf(page)) tabs->setCurrentIndex(i);
    QStringList faults;
    for (const QSize& size : {defaultSize, window.minimumSize()}) {
        window.resize(size);
        settleLayouts();
        for (const QString& fault : test::shownTextFaults(window))
            faults << QStringLiteral("at %1 x %2: %3").arg(window.width()).arg(window.height()).arg(fault);
    }
    return faults;
}

}  // namespace

// Each camera tab running on the camera, and the two that then cannot
// start on it saying why.
TEST(MainWindowTextsShown, TheCameraTabsRowsFitRunningAndFailing) {
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    const QSize defaultSize = window.size();
    auto* skeleton = qobject_cast<SkeletonCameraWidget*>(window.featurePage(QStringLiteral("SkeletonCamera")));
    auto* qdm = qobject_cast<QDMCameraWidget*>(window.featurePage(QStringLiteral("QdmCamera")));
    auto* grid = qobject_cast<LaserGridWidget*>(window.featurePage(QStringLiteral("LaserGrid")));
    ASSERT_TRUE(skeleton && qdm && grid) << "no camera tabs: is QELT_CAMERA_DEVICES read?";
    const struct {
        QWidget* page;
        QPushButton* start;
        QPushButton* stop;
        QLabel* status;
    } kTabs[] = {
        {qdm, qdm->startButtonWidget(), qdm->stopButtonWidget(), qdm->statusLabelWidget()},
        {grid, grid->startButtonWidget(), grid->stopButtonWidget(), grid->statusLabelWidget()},
        {skeleton, skeleton->startButtonWidget(), skeleton->stopButtonWidget(), skeleton->statusLabelWidget()},
    };
    // Each running, one after the other; the skeleton tab keeps the camera.
    for (const auto& tab : kTabs) {
        tab.start->click();
        ASSERT_TRUE(test::waitFor([&] { return tab.stop->isEnabled(); })) << tab.status->text().toStdString();
        SCOPED_TRACE(tab.page->metaObject()->className());
        EXPECT_EQ(facesAtBothSizes(window, tab.page, defaultSize).join(QLatin1Char('\n')).toStdString(), "");
        if (tab.page != skeleton) tab.stop->click();
    }

    // The camera is the skeleton tab's: the others' START fails and their
    // status lines say why.
    for (const auto& tab : kTabs) {
        if (tab.page == skeleton) continue;
        tab.start->click();
        ASSERT_FALSE(tab.stop->isEnabled());
        ASSERT_TRUE(tab.status->text().startsWith(QStringLiteral("Cannot start"))) << tab.status->text().toStdString();
        SCOPED_TRACE(tab.status->text().toStdString());
        EXPECT_EQ(facesAtBothSizes(window, tab.page, defaultSize).join(QLatin1Char('\n')).toStdString(), "");
    }
}

namespace {

int64_t textsNowUs() { return sampleClockNowUs(); }

// An aircraft heard whole: its identification, a position and a velocity.
void hearAircraft(ADSBTracker& tracker, uint32_t icao, const char* callsign, double lat, double lon) {
    ADSBMessage identification;
    identification.icao = icao;
    identification.df = 17;
    identification.kind = 0;
    identification.callsign = callsign;
    identification.timestamp = textsNowUs();
    tracker.processMessage(identification);
    ADSBMessage position = identification;
    position.kind = 1;
    position.callsign.clear();
    position.lat = lat;
    position.lon = lon;
    position.altitude = 36975;
    position.positionValid = true;
    tracker.processMessage(position);
    ADSBMessage velocity = identification;
    velocity.kind = 2;
    velocity.callsign.clear();
    velocity.speed = 447.5;
    velocity.heading = 271.3;
    velocity.verticalRate = -1216;
    velocity.velocityValid = true;
    tracker.processMessage(velocity);
}

}  // namespace

// The side list's entries, the details and the registry record of the
// selected aircraft, once as the registry answered and once as its lookup
// failed.
TEST(MainWindowTextsShown, TheRadarsSideListAndSelectedAircraftShowInFull) {
    LoopbackHttpServer registry([](const LoopbackHttpServer::Request& r) -> LoopbackHttpServer::Response {
        if (r.path.endsWith("/4CA87C"))
            return {200, R"({"Registration":"EI-FNH","Type":"A320 251N","ICAOTypeCode":"A20N",
                            "RegisteredOwners":"Ryanair Designated Activity Company","ModeSCountry":"Ireland"})"};
        if (r.path.endsWith("/RYR7VQ"))
            return {200, R"({"airport":{"origin":{"icao_code":"EIDW"},"destination":{"icao_code":"LEPA"}}})"};
        return {500, ""};
    });
    // The key has no underscore, so the environment names it.
    qputenv("QELTTEXTSSHOWN_SPEC_ADSB_LOOKUP_URL", registry.baseUrl().toString().toUtf8());
    ConfigurationManager::instance().processEnvironmentOverrides("QELTTEXTSSHOWN");
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    const QSize defaultSize = window.size();
    auto* radar = window.findChild<ADSBRadarTab*>();
    ASSERT_NE(radar, nullptr) << "no ADS-B tab: did the dongle open?";
    hearAircraft(*radar->tracker(), 0x4CA87C, "RYR7VQ  ", 53.42, -6.27);
    hearAircraft(*radar->tracker(), 0x3C6DD4, "DLH4AK  ", 53.61, -6.02);
    hearAircraft(*radar->tracker(), 0xA0F1B2, "UAL1822 ", 53.31, -6.48);
    ADSBInfoPanel* panel = radar->panel();
    panel->refreshDisplay();
    ASSERT_EQ(panel->aircraftListButtons().size(), 3);

    panel->setSelectedAircraft(0x4CA87C);
    ASSERT_TRUE(test::waitFor([&] {
        return panel->intelLabels()[0]->text().contains("EI-FNH") && panel->intelLabels()[5]->text().contains("LEPA");
    })) << panel->intelLabels()[0]->text().toStdString();
    EXPECT_EQ(facesAtBothSizes(window, radar->page(), defaultSize).join(QLatin1Char('\n')).toStdString(), "");

    panel->setSelectedAircraft(0xA0F1B2);
    ASSERT_TRUE(test::waitFor([&] { return panel->intelLabels()[0]->text().contains("FAILED"); }))
        << panel->intelLabels()[0]->text().toStdString();
    EXPECT_EQ(facesAtBothSizes(window, radar->page(), defaultSize).join(QLatin1Char('\n')).toStdString(), "");
    qunsetenv("QELTTEXTSSHOWN_SPEC_ADSB_LOOKUP_URL");
}

namespace {

// The command centre's pages, each in front in turn: their faults, one
// line each, named by page.
QStringList devicePageFaults(TovrinMainWindow& window) {
    QStringList faults;
    QStackedWidget* devices = window.deviceStack();
    for (int page = 0; page < devices->count(); ++page) {
        devices->setCurrentIndex(page);
        settleLayouts();
        for (const QString& fault : test::shownTextFaults(window, devices) + sidewaysScrollFaults(window))
            faults << QStringLiteral("page %1: %2").arg(page).arg(fault);
    }
    devices->setCurrentIndex(0);
    return faults;
}

// The tabs of docks sharing a place ("Alerts & Anomalies" and "Frequency
// Generator"): each title whole, or elided with the whole title as the
// tab's tooltip where the dock is too narrow for both.
QStringList dockTabFaults(TovrinMainWindow& window) {
    QStringList faults;
    int bars = 0;
    for (QTabBar* bar : window.findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
        if (!bar->isVisible()) continue;
        ++bars;
        faults << test::shownTextFaults(window, bar);
    }
    if (bars == 0) faults << QStringLiteral("no dock tabs shown");
    return faults;
}

}  // namespace

// A dongle librtlsdr may not open, or that the DVB driver holds, and an RF
// Explorer whose port the user may not open (mode 000, reached through a
// link as a by-path name would be): the RTL-SDR and RF Explorer pages say
// why and what to do at length, and every page shows its whole texts on a
// 1280 x 720 and a 1366 x 768 work area, scrolling where the dock is short;
// the tabs of the docks sharing the right side show their titles or, cut,
// have them whole in their tooltips.
TEST(MainWindowTextsShown, TheDevicePagesShowTheirFailuresWhole) {
    for (const int rc : {kRtlSdrOpenNoAccess, kRtlSdrOpenBusy}) {
        SCOPED_TRACE(rc);
        test::PtyPair rfePty;
        ASSERT_TRUE(rfePty.isReady());
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("tty")));
        const QString rfePort = dir.filePath(QStringLiteral("tty/ttyUSB-RFE"));
        ASSERT_TRUE(QFile::link(QString::fromStdString(rfePty.devicePath()), rfePort));
        ASSERT_EQ(::chmod(rfePty.devicePath().c_str(), 0), 0);
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
            test::portEntry(rfePort, 0x10C4, 0xEA60, QStringLiteral("CP2102 USB to UART Bridge Controller"))});
        auto api = RtlSdrReplayApi::fromGenerator([](uint32_t, uint32_t, uint64_t, uint8_t* b, size_t n) {
            std::memset(b, 127, n);
        });
        api->setOpenResult(rc);
        env.rtlSdrApi = api;
        test::FilePermissionChecks checks;
        ASSERT_TRUE(checks.active()) << checks.error();
        TovrinMainWindow window(env, {});
        ASSERT_EQ(window.rtlSdrDevice(), nullptr);
        ASSERT_EQ(window.rfExplorerDevice(), nullptr);
        int failurePages = 0;
        for (const QLabel* label : window.deviceStack()->findChildren<QLabel*>())
            failurePages += label->text().startsWith(QStringLiteral("Not connected: ")) &&
                            label->text().endsWith(QStringLiteral("restarted."));
        ASSERT_EQ(failurePages, 2) << "the RTL-SDR and RF Explorer pages say why they did not connect";

        for (const QSize area : {QSize(1280, 720), QSize(1366, 768)}) {
            const QSize placed = placedOn(window, area);
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
            window.resize(placed);
            settleLayouts();
            SCOPED_TRACE(QStringLiteral("%1 x %2").arg(window.width()).arg(window.height()).toStdString());
            EXPECT_EQ(devicePageFaults(window).join(QLatin1Char('\n')).toStdString(), "");
            EXPECT_EQ(dockTabFaults(window).join(QLatin1Char('\n')).toStdString(), "");
        }
    }
}

// The Digital TV tab after a scan of strong and weak channels, some with
// three-digit numbers and frequencies: every cell of its channel list is
// whole, in the window at its default size and on a 1280 x 720 work area.
TEST(MainWindowTextsShown, TheDigitalTvChannelListShowsEveryCellWhole) {
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    const QSize defaultSize = window.size();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    auto* scanner = window.findChild<DVBTScannerWidget*>();
    ASSERT_NE(scanner, nullptr) << "no Digital TV tab: did the dongle open?";
    const struct {
        int channel;
        double mhz, signalDbm, snrDb;
        bool locked;
    } kRows[] = {
        {21, 474.0, -43.8, 27.4, true}, {22, 482.0, -101.6, 0.0, false}, {5, 177.5, -118.2, 0.0, false},
        {69, 858.0, -63.25, 18.9, true}, {110, 1002.0, -7.5, 31.0, true},
    };
    for (const auto& r : kRows) {
        DVBTChannel channel;
        channel.channel = r.channel;
        channel.frequencyHz = r.mhz * 1e6;
        channel.signalDbm = r.signalDbm;
        channel.snrDb = r.snrDb;
        channel.locked = r.locked;
        scanner->onChannelScanned(channel);
    }
    EXPECT_EQ(facesAtBothSizes(window, scanner, defaultSize).join(QLatin1Char('\n')).toStdString(), "");
    window.setMinimumSize(0, 0);
    window.resize(placedOn(window, QSize(1280, 720)));
    settleLayouts();
    EXPECT_EQ(test::shownTextFaults(window, scanner).join(QLatin1Char('\n')).toStdString(), "");
}

// The Wi-Fi and Bluetooth pages' top lists pad their name column with
// blanks: drawn in the font their style sheet picks, the column after the
// name starts at one place on every line, whatever letters the names hold,
// and a name too long for the column ends in "…".
TEST(MainWindowTextsShown, TheScannerListsColumnsLineUpInTheirFont) {
    const auto wifi = [](const char* ssid, int rssi) {
        WiFiNetwork network;
        network.ssid = ssid;
        network.rssi = rssi;
        network.channel = 6;
        network.band = "2.4GHz";
        return network;
    };
    const auto ble = [](const char* name, int rssi) {
        BluetoothDevice device;
        device.name = name;
        device.rssi = rssi;
        device.isBLE = true;
        return device;
    };
    std::vector<ScanListLine> lines =
        wifiTopLines({wifi("iiii", -40), wifi("WWWWWWWWWWWWWWWWWWWW", -50), wifi("Home-Net 5G", -60)});
    for (const ScanListLine& line : bluetoothTopLines({ble("Unknown BLE Device", -45), ble("Tag", -70), ble("mm", -80)}))
        lines.push_back(line);
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    QList<QLabel*> labels;
    for (const ScanListLine& line : lines) {
        if (line.text == QStringLiteral("--")) continue;
        auto* label = new QLabel(line.text);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(line.styleSheet);
        layout->addWidget(label);
        labels << label;
    }
    holder.show();
    ASSERT_EQ(labels.size(), 6);
    QList<int> columnStarts;
    for (const QLabel* label : labels) {
        SCOPED_TRACE(label->text().toStdString());
        const int rssiAt = label->text().indexOf(QStringLiteral("  -")) + 2;
        ASSERT_GT(rssiAt, 2);
        columnStarts << label->fontMetrics().horizontalAdvance(label->text().left(rssiAt));
        EXPECT_EQ(label->fontMetrics().horizontalAdvance(QStringLiteral("iiii")),
                  label->fontMetrics().horizontalAdvance(QStringLiteral("WWWW")))
            << "drawn in " << QFontInfo(label->font()).family().toStdString() << ", not a monospace font";
    }
    QStringList starts;
    for (int x : columnStarts) starts << QString::number(x);
    EXPECT_EQ(std::count(columnStarts.begin(), columnStarts.end(), columnStarts.first()), columnStarts.size())
        << "the RSSI column starts at " << starts.join(QStringLiteral(", ")).toStdString() << " px";
    EXPECT_TRUE(labels[1]->text().startsWith(QStringLiteral("WWWWWWWWWWWWWWW\u2026  "))) << labels[1]->text().toStdString();
    EXPECT_TRUE(labels[3]->text().startsWith(QStringLiteral("Unknown BLE Dev\u2026  "))) << labels[3]->text().toStdString();
}

// A lost meter's faces as shown on a 1280 x 720 work area: its heads-up
// display kept the last EMF and EF in large figures with "ELEVATED 12.5 mG",
// its page "X: 1.10" and "(Active)", while the meter was not responding or
// its dialog's reconnect had failed. After each, every face holds its texts
// whole (the dialog's status line too) and no value of the meter.
TEST(MainWindowTextsShown, ALostMetersFacesFitAndHoldNoValueOfIt) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "the window's OpenGL views need an X server (make test runs one)";
    test::ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    window.resize(placedOn(window, {1280, 720}));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    auto* hud = qobject_cast<EMF390HUDWidget*>(window.featurePage(QStringLiteral("EMF390HUD")));
    ASSERT_NE(hud, nullptr);
    QTabWidget* tabs = window.tabWidget();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(hud)) tabs->setCurrentIndex(i);
    ASSERT_TRUE(test::waitFor([&] { return hud->emfValue()->text() == "12.50"; }, 15000 * test::kSanitizerSlowdown));

    AutoFeatureConfigDialog* dialog = nullptr;
    const struct {
        const char* name;
        std::function<void()> lose;
        const char* status;
    } kLosses[] = {
        {"not-responding", [&] { bench.meter.remove("GETEMF"); }, "NO READING - NOT RESPONDING"},
        {"reconnect-failed",
         [&] {
             bench.meter.set("GETEMF", "EMF = 12.5 mG");
             ASSERT_TRUE(test::waitFor([&] { return hud->emfValue()->text() == "12.50"; }, 30000 * test::kSanitizerSlowdown));
             dialog = bench.openDialog(&TovrinMainWindow::openEMF390ConfigDialog);
             ASSERT_NE(dialog, nullptr);
             bench.meter.remove("GETVER");
             test::setDialogChoiceValue(dialog, "baudRate", 57600);
             ASSERT_TRUE(test::applyAndSettle(dialog));
         },
         "NO READING - METER DISCONNECTED"},
    };
    for (const auto& c : kLosses) {
        SCOPED_TRACE(c.name);
        c.lose();
        ASSERT_TRUE(test::waitFor([&] { return hud->status()->text() == c.status; }, 30000 * test::kSanitizerSlowdown))
            << hud->status()->text().toStdString();
        settleLayouts();
        for (QLabel* value : {hud->emfValue(), hud->efValue(), hud->emfAxisValues()[0], hud->efAxisValues()[0],
                              hud->gyroValues()[0], hud->emfStats()[0]})
            EXPECT_EQ(value->text(), "--");
        EXPECT_EQ(test::shownTextFaults(window).join(QLatin1Char('\n')).toStdString(), "");
        window.deviceStack()->setCurrentIndex(test::kEmf390Page);
        settleLayouts();
        EXPECT_EQ(test::shownTextFaults(window).join(QLatin1Char('\n')).toStdString(), "");
        // The session's statistics (peak, minimum, average) stay: they say
        // what was measured, not what is.
        for (QLabel* label : window.deviceStack()->widget(test::kEmf390Page)->findChildren<QLabel*>()) {
            const QString text = label->text();
            if (text.startsWith("Peak:") || text.startsWith("Min:") || text.startsWith("Avg:")) continue;
            EXPECT_FALSE(text.contains("1.10") || text.contains("12.50")) << text.toStdString();
        }
        for (QGroupBox* group : window.deviceStack()->widget(test::kEmf390Page)->findChildren<QGroupBox*>())
            EXPECT_FALSE(group->title().contains("(Active)")) << group->title().toStdString();
        if (dialog) EXPECT_EQ(test::shownTextFaults(*dialog).join(QLatin1Char('\n')).toStdString(), "");
    }
}

// A meter whose serial number comes as twelve bytes, the longest it gives,
// shown as 24 hexadecimal digits ("Serial: 5C2834363937140048363731"): on a
// 1280 x 720 and a 1366 x 768 work area the EMF-390 page wraps it inside
// the command centre's dock, which stays as wide as with a short serial, and
// no page scrolls sideways or cuts a text.
TEST(MainWindowTextsShown, TheMetersLongestSerialWrapsInsideTheDock) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "the window's OpenGL views need an X server (make test runs one)";
    const std::string twelveBytes("\x5C\x28\x34\x36\x39\x37\x14\x00\x48\x36\x37\x31", 12);
    const struct {
        const char* name;
        std::string reply;
        const char* shown;
    } kSerials[] = {
        {"short", "EMF390-1234  \r\n", "EMF390-1234"},
        {"twelve-bytes", twelveBytes, "5C2834363937140048363731"},
    };
    std::map<std::pair<int, int>, int> shortDockWidth;  // by work area
    for (const auto& serial : kSerials) {
        SCOPED_TRACE(serial.name);
        test::ThreeInstruments bench(false);
        bench.meter.set("GETSERIAL", serial.reply);
        bench.open();
        ASSERT_TRUE(bench.connected());
        TovrinMainWindow& window = *bench.window;
        for (const QSize area : {QSize(1280, 720), QSize(1366, 768)}) {
            SCOPED_TRACE(QStringLiteral("%1 x %2 work area").arg(area.width()).arg(area.height()).toStdString());
            const QSize placed = placedOn(window, area);
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
            window.resize(placed);
            window.deviceStack()->setCurrentIndex(test::kEmf390Page);
            QLabel* shown = test::value(window, test::kEmf390Page, QStringLiteral("GQ-EMF-390"), QStringLiteral("Serial:"));
            ASSERT_NE(shown, nullptr);
            ASSERT_TRUE(test::waitFor([&] { return shown->text() == QLatin1String(serial.shown); },
                                      10000 * test::kSanitizerSlowdown))
                << shown->text().toStdString();
            settleLayouts();
            const int dockWidth = window.commandCenterDock()->width();
            const auto key = std::make_pair(area.width(), area.height());
            if (!shortDockWidth.count(key)) shortDockWidth[key] = dockWidth;
            EXPECT_EQ(dockWidth, shortDockWidth[key]) << "the serial widened the command centre's dock";
            EXPECT_EQ(devicePageFaults(window).join(QLatin1Char('\n')).toStdString(), "");
        }
    }
}

// The overview's rows with the three instruments connected and measuring,
// the meter's field strength read and unreadable ("12.50 mG | -- V/m"): at
// every width from a few characters to the whole row, no line ends inside
// a value and its unit ("-- V/" over "m"), wherever the line has room for
// the pair.
TEST(MainWindowTextsShown, TheOverviewRowsKeepEachValueWithItsUnit) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "the window's OpenGL views need an X server (make test runs one)";
    // A number or the placeholder, a blank, and a short unit: "V/m", "MHz", "pts".
    static const QRegularExpression kPair(QStringLiteral("(?<![\\w.])(-?\\d+(\\.\\d+)?|--) [A-Za-z/%°µ]{1,4}(?![\\w/])"));
    const struct {
        const char* name;
        const char* efReply;
        const char* emfRowHas;
    } kCases[] = {
        {"field-strength-read", "EF = 3.25 V/m", "3.25 V/m"},
        {"field-strength-unreadable", "12abc", "-- V/m"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::ThreeInstruments bench(false);
        bench.meter.set("GETEF", c.efReply);
        bench.open();
        ASSERT_TRUE(bench.connected());
        TovrinMainWindow& window = *bench.window;
        window.resize(placedOn(window, {1280, 720}));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
        const QList<WrappingLabel*> rows = window.deviceStack()->widget(kOverviewPage)->findChildren<WrappingLabel*>();
        const auto rowHas = [&](const QString& part) {
            return std::any_of(rows.begin(), rows.end(),
                               [&](const WrappingLabel* row) { return row->linesAt(1 << 20).join("").contains(part); });
        };
        ASSERT_TRUE(test::waitFor([&] { return rowHas(QStringLiteral("12.50 mG | ") + c.emfRowHas) && rowHas("dBm"); },
                                  20000 * test::kSanitizerSlowdown));
        int pairsChecked = 0;
        for (const WrappingLabel* row : rows) {
            const QString whole = row->linesAt(1 << 20).join("");
            const QFontMetrics metrics(row->font());
            for (auto it = kPair.globalMatch(whole); it.hasNext();) {
                const QRegularExpressionMatch pair = it.next();
                ++pairsChecked;
                const int pairWidth = metrics.horizontalAdvance(pair.captured());
                bool cut = false;
                for (int width = pairWidth + 1; width <= metrics.horizontalAdvance(whole) + 20 && !cut; ++width) {
                    const QStringList lines = row->linesAt(width);
                    qsizetype lineStart = 0;
                    for (qsizetype k = 0; k + 1 < lines.size() && !cut; ++k) {
                        lineStart += lines[k].size();
                        cut = lineStart > pair.capturedStart() && lineStart < pair.capturedEnd();
                        if (cut)
                            ADD_FAILURE() << "at " << width << " px \"" << pair.captured().toStdString()
                                          << "\" is cut: \"" << lines.join("\" / \"").toStdString() << "\"";
                    }
                }
            }
        }
        EXPECT_GE(pairsChecked, 4) << "the meter's two values, the analysers' levels and frequencies";
    }
}

// The ADS-B Radar tab on a 1366 x 768 and a 1280 x 720 work area made its
// whole page scroll: the radar's centre sat at the visible bottom edge and
// three of six listed aircraft lay below the fold. The tab fits without
// scrolling, the radar's centre in view, with six aircraft listed in full
// view at 1366 x 768 and four at 1280 x 720 (the list scrolls to the
// rest); the selected aircraft's details scroll in their own part.
TEST(MainWindowTextsShown, TheRadarTabFitsWithoutScrollingAndListsSixAircraft) {
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    auto* radar = window.findChild<ADSBRadarTab*>();
    ASSERT_NE(radar, nullptr) << "no ADS-B tab: did the dongle open?";
    const char* const kCallsigns[] = {"RYR7VQ  ", "DLH4AK  ", "UAL1822 ", "EZY81QP ", "BAW117  ", "KLM1006 "};
    for (int k = 0; k < 6; ++k)
        hearAircraft(*radar->tracker(), 0x4CA870 + uint32_t(k), kCallsigns[k], 53.3 + 0.05 * k, -6.3 + 0.04 * k);
    ADSBInfoPanel* panel = radar->panel();
    panel->refreshDisplay();
    ASSERT_EQ(panel->aircraftListButtons().size(), 6);
    QTabWidget* tabs = window.tabWidget();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(radar->page())) tabs->setCurrentIndex(i);
    auto* tabScroll = qobject_cast<QScrollArea*>(tabs->currentWidget());
    ASSERT_NE(tabScroll, nullptr);
    for (const auto& [area, rowsInView] : {std::pair(QSize(1366, 768), 6), std::pair(QSize(1280, 720), 4)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2 work area").arg(area.width()).arg(area.height()).toStdString());
        const QSize placed = placedOn(window, area);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
        window.resize(placed);
        settleLayouts();
        // The window manager and the layouts take their turns: on a busy
        // machine the list may still be laid out for the last size.
        const auto rowsInFullView = [&] {
            for (int k = 0; k < rowsInView; ++k) {
                QPushButton* row = panel->aircraftListButtons()[k];
                if (row->visibleRegion().boundingRect() != row->rect()) return false;
            }
            return !tabScroll->verticalScrollBar()->isVisible();
        };
        QTest::qWaitFor(rowsInFullView, 10000);
        EXPECT_FALSE(tabScroll->verticalScrollBar()->isVisible())
            << "the tab scrolls: " << tabScroll->widget()->minimumSizeHint().height() << " px in "
            << tabScroll->viewport()->height();
        const QPoint centre = radar->radar()->mapTo(tabScroll->viewport(), radar->radar()->rect().center());
        EXPECT_TRUE(tabScroll->viewport()->rect().adjusted(0, 0, 0, -40).contains(centre))
            << "the radar's centre at " << centre.y() << " of " << tabScroll->viewport()->height() << " px";
        for (int k = 0; k < rowsInView; ++k) {
            QPushButton* row = panel->aircraftListButtons()[k];
            EXPECT_EQ(row->visibleRegion().boundingRect(), row->rect()) << row->text().toStdString() << " is not in full view";
        }
        EXPECT_EQ(test::shownTextFaults(window).join(QLatin1Char('\n')).toStdString(), "");
    }
}
