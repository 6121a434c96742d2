// What both broadcast-scanner tabs do alike, each case run on the ATSC and
// the DVB-T2 tab: STOP during a scan and during a viewing, one owner of the
// dongle at a time (SCAN while watching, WATCH while scanning), a double
// click on an unmeasured row, a dongle that is gone, and a selected row
// that stays readable.
#include "tovrin.atsc.scanner.page.h"

#include "fake.window.services.h"
#include "program.run.h"
#include "qt.event.wait.h"
#include "sdr.dongle.h"  // PrintTo for QString
#include "tovrin.atsc.scanner.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.dvbt2.scanner.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.window.h"
#include "tv.scanner.fixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <functional>
#include <memory>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;
using QELTQuorvel::testing::CarrierDongle;
using QELTQuorvel::testing::FakeFFmpeg;
using QELTQuorvel::testing::FakeProgramFolder;

namespace {

// What differs between the two tabs, so that one test body can run on both and compare against
// these values. A test loops over tabCases() and builds a new page, and mostly a new dongle, in
// each pass, so nothing carries over from the ATSC pass to the DVB-T2 one.
struct TabCase {
    const char* name;
    // Gets a raw device pointer and does not take the device over: in the tests the CarrierDongle
    // is declared before the page, so the page is destroyed first. ASelectedLockedRowStaysReadable
    // passes null, as it needs no dongle.
    std::function<std::unique_ptr<TvScannerPage>(RTLSDRDevice*)> make;
    const char* completionPrefix;  // before "<n> channels"
    // Channels in the full plan, both ends included: 14 to 51 is 51 - 14 + 1 = 38 for ATSC, and 21
    // to 48 is 28 for DVB-T2. A finished scan lists exactly this many rows, a stopped one fewer.
    int planSize;
    QString idleMessage;
    TvScanPlan plan;
    bool atsc;            // its stations are ATSC's (else DVB-T2's)
    QColor lockedColour;  // of a locked row
};

// Builds a new vector at each call. A range-for keeps that temporary alive for the whole loop, but
// an element taken by index has to be copied, as the test bed case below does. The order, ATSC
// first, matters there too, because its button labels are matched by index.
std::vector<TabCase> tabCases() {
    return {
        {"atsc", [](RTLSDRDevice* d) { return std::make_unique<ATSCScannerWidget>(d); }, "Scan complete: ", 38,
         "Scan for ATSC channels, then click WATCH\n\nUS Digital TV (8VSB modulation)", atscScanPlan(), true,
         QColor(255, 152, 0)},
        {"dvbt2", [](RTLSDRDevice* d) { return std::make_unique<DVBT2ScannerWidget>(d); }, "Complete: ", 28,
         "Scan for DVB-T2 channels, then click WATCH\n\nEuropean Digital TV (OFDM 256-QAM)", dvbt2ScanPlan(), false,
         QColor(33, 150, 243)},
    };
}

// What is on the air in the crowded band of the tab's plan.
std::vector<GeneratedCarrier> crowdedBand(const TabCase& tab) {
    // The plan holds Hz and the generator takes MHz, hence the divisions by 1e6. Taking the first
    // centre and the spacing from the tab's own plan puts the stations on that tab's channel grid.
    return QELTQuorvel::testing::tvMarketOnAir(tab.plan.firstCenterHz / 1e6, tab.plan.spacingHz / 1e6, tab.atsc,
                                               tab.plan.occupiedHz);
}

// Makes a channel that no scan has listed, so that a viewing can start on a page without rows.
// Only the number and the frequency are set, 575.0 becoming 575000000 Hz; the other fields keep
// their defaults.
TvScanChannel channelAt(double mhz, int number) {
    TvScanChannel channel;
    channel.channel = number;
    channel.frequencyHz = mhz * 1e6;
    return channel;
}

// SCAN, then STOP once rows are listed; true once the completion showed.
bool scanRowsThenStop(TvScannerPage& page, int rows) {
    page.scanControl()->click();
    // STOP has to land while the scan is still running, so callers ask for a row or two out of at
    // least 28. When the rows do not come in time this returns false without clicking STOP, and
    // the caller's ASSERT ends the test.
    if (!waitFor([&] { return page.tree()->topLevelItemCount() >= rows; }, 30000)) return false;
    page.stopControl()->click();
    // The bar reaching 100 is taken as the sign of the completion. It is waited for, as it need
    // not be there yet when the click returns.
    return waitFor([&] { return page.progress()->value() == 100; });
}

// One instance serves all passes of a test's loop. The folders are members and the pages are
// locals of the test body, so the folders outlive each page that looks for programs in them.
class TvPages : public ::testing::Test {
protected:
    // A page with no decoder in reach: its fixed folder is empty, and the
    // fake ffmpeg comes through QELT_FFMPEG.
    std::unique_ptr<TvScannerPage> makePage(const TabCase& tab, RTLSDRDevice* device) {
        auto page = tab.make(device);
        // Set before the page is handed out, so that no viewing can start first and pick up a
        // decoder installed on the machine running the tests. With one found, the page would feed
        // that program instead of picturing the raw samples.
        page->setFixedProgramFolder(noPrograms.path());
        return page;
    }

    QTemporaryDir noPrograms;
    FakeProgramFolder path;  // no decoder in it either
};

}  // namespace

// The buttons and isScanning() are checked right after each click, without waiting, so they have
// to change within the click itself. Only the completion text may come later.
TEST_F(TvPages, StopMidScanKeepsTheRowsAndTheCompletionCountsTheMeasured) {
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        CarrierDongle dongle({}, true);
        auto page = makePage(tab, dongle.device.get());
        page->scanControl()->click();
        EXPECT_FALSE(page->scanControl()->isEnabled());
        EXPECT_TRUE(page->stopControl()->isEnabled());
        EXPECT_FALSE(page->watchControl()->isEnabled());
        // Five rows show that the scan is moving and still leave at least 23 channels to go, so
        // that STOP cuts it short. The check that rows stay below planSize fails if the scan got
        // to its end first.
        ASSERT_TRUE(waitFor([&] { return page->tree()->topLevelItemCount() >= 5; }, 30000));
        page->stopControl()->click();
        EXPECT_FALSE(page->isScanning());
        EXPECT_TRUE(page->scanControl()->isEnabled());
        EXPECT_FALSE(page->stopControl()->isEnabled());
        ASSERT_TRUE(waitFor([&] { return page->progress()->value() == 100; }));
        // Counted only after the completion has shown, so the number can no longer grow. The list,
        // the tree and the text must then agree: with 5 rows the ATSC tab reads "Scan complete: 5
        // channels, 0 with signal", since this dongle has no carriers on the air.
        const int rows = page->tree()->topLevelItemCount();
        EXPECT_LT(rows, tab.planSize);
        EXPECT_EQ(static_cast<int>(page->channelList().size()), rows);
        EXPECT_EQ(page->progress()->format(),
                  QStringLiteral("%1%2 channels, 0 with signal").arg(tab.completionPrefix).arg(rows));
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    }
}

// Stations side by side, as in a large market: each reads locked at its
// true SNR whether or not its neighbours are on the air, and the empty
// channels between them stay unlocked.
TEST_F(TvPages, ACrowdedBandListsEveryStationLockedAtItsSnrAndNoEmptyChannel) {
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        CarrierDongle dongle({}, false, crowdedBand(tab));
        auto page = makePage(tab, dongle.device.get());
        page->scanControl()->click();
        // The first letter is left out so that the wait matches both "Scan complete: " and
        // "Complete: ". This scan runs through the whole plan, hence the longer limit of 60
        // seconds.
        ASSERT_TRUE(waitFor([&] { return page->progress()->format().contains("omplete:"); }, 60000));
        EXPECT_EQ(page->progress()->format(),
                  QStringLiteral("%1%2 channels, 15 with signal").arg(tab.completionPrefix).arg(tab.planSize));
        // An ASSERT, because the readings below are taken from the tree row by row, and comparing
        // them with the expected market makes sense only when each channel of the plan has its
        // row.
        ASSERT_EQ(page->tree()->topLevelItemCount(), tab.planSize);
        QELTQuorvel::testing::expectTvMarketRead(
            QELTQuorvel::testing::tvMarketReadingsOf(*page->tree(), tab.lockedColour));
    }
}

TEST_F(TvPages, StopEndsAViewingAndFreesTheDongle) {
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        FakeFFmpeg fake("grey");
        CarrierDongle dongle({}, true);
        auto page = makePage(tab, dongle.device.get());
        page->watchChannel(channelAt(575.0, 33));
        ASSERT_TRUE(page->isDecoding());
        EXPECT_TRUE(page->stopControl()->isEnabled());
        // Waits for a picture so that STOP meets a viewing in full flow, with ffmpeg running and
        // the stream open, and not one that is still starting.
        ASSERT_TRUE(waitFor([&] { return page->video()->hasFrame(); }, 20000));
        // Read before STOP, while the session still has a running ffmpeg to ask about; afterwards
        // this number is the only means of checking that the process has ended.
        const qint64 pid = page->session()->ffmpegProcessId();
        page->stopControl()->click();
        EXPECT_FALSE(page->isDecoding());
        EXPECT_TRUE(waitFor([&] { return QELTQuorvel::testing::processGone(pid); }));
        // Owner, stream and callback are checked one by one, because a page could hand back the
        // mode and still leave the stream open or its callback in place, and the next user of the
        // dongle would then meet them.
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
        EXPECT_FALSE(dongle.device->isStreaming());
        EXPECT_FALSE(dongle.device->hasIQCallback());
        EXPECT_FALSE(page->stopControl()->isEnabled());
        EXPECT_EQ(page->video()->message(), tab.idleMessage);
        // The dongle is free: a scan now runs.
        page->scanControl()->click();
        // The pass ends with this scan still running, so it also destroys a page in mid-scan. The
        // page goes before the dongle, which was declared earlier.
        EXPECT_TRUE(page->isScanning());
    }
}

// A dongle whose reads failed used to leave the page decoding a frozen
// picture. The viewing stops, the dongle is given back and the picture
// says why, at WATCH or after a while.
TEST_F(TvPages, AStreamThatEndsByItselfStopsTheViewingAndSaysWhy) {
    for (const TabCase& tab : tabCases()) {
        // With 0 the very first read fails, so the viewing breaks down at its start; with 40 the
        // stream delivers for a while first. Both must end in the same message and the same free
        // dongle.
        for (const int okReads : {0, 40}) {
            SCOPED_TRACE(std::string(tab.name) + " after " + std::to_string(okReads) + " reads");
            FakeFFmpeg fake("grey");
            CarrierDongle dongle({}, true);
            auto page = makePage(tab, dongle.device.get());
            dongle.api->failReadsAfter(okReads, -4);
            page->watchChannel(channelAt(575.0, 33));
            // There is no check that the viewing began: with 0 good reads it may already be over
            // when watchChannel() returns. Waiting only for its end holds for both counts.
            ASSERT_TRUE(waitFor([&] { return !page->isDecoding(); }, 30000));
            EXPECT_EQ(page->video()->message(), "SDR stream ended - Read error: -4 (no device: the dongle was unplugged)");
            EXPECT_FALSE(page->stopControl()->isEnabled());
            EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
            EXPECT_FALSE(dongle.device->hasIQCallback());
        }
    }
}

TEST_F(TvPages, ScanWhileWatchingIsRefusedAndTheViewingGoesOn) {
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        FakeFFmpeg fake("grey");
        CarrierDongle dongle({}, true);
        auto page = makePage(tab, dongle.device.get());
        // Rows of an earlier scan, kept through the refusal.
        ASSERT_TRUE(scanRowsThenStop(*page, 2));
        const int rows = page->tree()->topLevelItemCount();
        // Watches a channel of the earlier scan, so the page holds rows and a viewing at once. A
        // SCAN that cleared the list before asking for the dongle would show up in the row count
        // below.
        page->watchChannel(page->channelList().front());
        ASSERT_TRUE(page->isDecoding());
        // Forgets the calls made by the first scan and by the start of the viewing, so that the
        // check at the end of the pass sees only what the refused SCAN caused.
        dongle.api->clearCalls();

        page->scanControl()->click();
        EXPECT_FALSE(page->isScanning());
        EXPECT_EQ(page->progress()->format(), tab.atsc ? "SDR busy: ATSC View" : "SDR busy: DVB-T2 View");
        EXPECT_EQ(page->tree()->topLevelItemCount(), rows);
        EXPECT_TRUE(page->scanControl()->isEnabled());
        EXPECT_TRUE(page->stopControl()->isEnabled()) << "STOP still ends the viewing";
        EXPECT_TRUE(page->isDecoding());
        // Both tabs hold the device in this one mode. The text on the bar still names the tab,
        // "ATSC View" or "DVB-T2 View", so the mode alone does not tell which tab is watching.
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTView) << "no releaseMode";
        EXPECT_TRUE(dongle.device->isStreaming());
        // The viewing goes on reading samples, so read_sync calls are expected and left out. Any
        // other call would mean that the refused scan had touched the tuner under the running
        // picture.
        EXPECT_TRUE(dongle.api->callsWithout("read_sync").empty()) << "nothing measured, nothing restored";
    }
}

TEST_F(TvPages, WatchWhileScanningIsRefusedAndTheScanGoesOn) {
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        FakeFFmpeg fake("grey");
        CarrierDongle dongle({}, true);
        auto page = makePage(tab, dongle.device.get());
        page->scanControl()->click();
        // One row is enough, and at least one is needed: the next step selects row 0, which does
        // not exist until the first channel has been listed.
        ASSERT_TRUE(waitFor([&] { return page->tree()->topLevelItemCount() >= 1; }, 30000));
        // The unmeasured-looking row still offers WATCH once selected.
        page->tree()->setCurrentItem(page->tree()->topLevelItem(0));
        // A click on a disabled button does nothing in Qt, so the busy message below also proves
        // that WATCH was enabled for the selected row.
        page->watchControl()->click();
        EXPECT_EQ(page->video()->message(), tab.atsc ? "SDR busy: ATSC Scan" : "SDR busy: DVB-T2 Scan");
        EXPECT_FALSE(page->isDecoding());
        // Gives a launch that was only queued the chance to happen, so that the check for no
        // ffmpeg does not pass merely because it came too early.
        QCoreApplication::processEvents();
        EXPECT_FALSE(fake.ran()) << "no ffmpeg for a refused watch";
        EXPECT_TRUE(page->isScanning());
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTScan);
        // The scan is left to run to its end, and the full row count after it shows that the
        // refused WATCH cost it no channel.
        ASSERT_TRUE(waitFor([&] { return !page->isScanning(); }, 60000));
        EXPECT_EQ(page->tree()->topLevelItemCount(), tab.planSize);
    }
}

// Two ways of measuring nothing. With the dongle disconnected, SCAN lists no rows and WATCH starts
// no ffmpeg; with a dongle that is there but whose reads fail, rows are listed and can still be
// watched.
TEST_F(TvPages, DoubleClickingAnUnmeasuredRowStillWatchesIt) {
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        FakeFFmpeg fake("grey");
        CarrierDongle dongle({}, true);
        dongle.device->disconnect();  // every row stays at -120.0 dBm
        auto page = makePage(tab, dongle.device.get());
        page->scanControl()->click();
        EXPECT_EQ(page->progress()->format(), "No SDR connected");
        EXPECT_EQ(page->tree()->topLevelItemCount(), 0);
        // Called directly, because the refused scan has left no row to double click. It has to
        // fail before ffmpeg is launched, which the check of the fake confirms.
        page->watchChannel(channelAt(575.0, 33));
        EXPECT_EQ(page->video()->message(), "No SDR connected");
        EXPECT_FALSE(fake.ran());
    }
    // A dongle whose reads all fail measures nothing: rows of -120.0 dBm,
    // which a double click still watches.
    FakeFFmpeg fake("grey");
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        CarrierDongle dongle({}, true);
        dongle.api->failReadsAfter(0, -5);
        auto page = makePage(tab, dongle.device.get());
        ASSERT_TRUE(scanRowsThenStop(*page, 1));
        // An exact comparison is right here, because -120.0 is the level a row has without any
        // measurement and not the result of a calculation.
        EXPECT_EQ(page->channelList().front().signalDbm, -120.0);
        QTreeWidgetItem* item = page->tree()->topLevelItem(0);
        page->tree()->setCurrentItem(item);
        EXPECT_FALSE(page->watchControl()->isEnabled()) << "WATCH is offered only for a measured signal";
        // Emits the tree's signal instead of playing mouse events. The double click is a path of
        // its own: it watches the row although the WATCH button is disabled for it.
        emit page->tree()->itemDoubleClicked(item, 0);
        // Checked straight after the signal, with no event processing between. The reads still
        // fail, and a failing stream ends its viewing, so a later check could find it already
        // over.
        EXPECT_TRUE(page->isDecoding());
        EXPECT_EQ(dongle.device->centerFrequencyHz(), page->channelList().front().frequencyHz);
    }
}

TEST(TvScannerTestbed, ScansAGeneratedBandAndWatchesAChannel) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-sdr-testbed");
    ASSERT_TRUE(QFile::exists(tool)) << "the test bed is built with this test";
    // In the carrier text each line gives a frequency in MHz and a level, with "band" and a width
    // in MHz for a multiplex and without it for a single carrier. The last lines follow from the
    // channel grids: channel 24 is at 473 + 10 * 6 = 533 MHz, less 1.5 is 531.5; channel 45 is at
    // 474 + 24 * 8 = 666 MHz, less 1.5 is 664.5.
    const struct {
        const char* tab;
        const char* scanLabel;
        const char* carrier;
        const char* completion;
        const char* channel;
        const char* tuned;
    } kCases[] = {
        // Two neighbouring multiplexes 20 dB above the noise (channels 20
        // and 21), one 3 dB above it (30) and a carrier 1.5 MHz below
        // channel 24's centre; the rest is noise.
        {"atsc", "SCAN US CHANNELS",
         "509.0 -19.6 band 5.38\n515.0 -19.6 band 5.38\n569.0 -36.6 band 5.38\n531.5 -20\n",
         "Scan complete: 38 channels, 3 with signal", "20:509", "Tuned to ATSC Ch 20 (509.0 MHz)\n"},
        // The same on channels 34, 35, 40 and 45.
        {"dvbt2", "SCAN EU CHANNELS",
         "578.0 -18.1 band 7.61\n586.0 -18.1 band 7.61\n626.0 -35.1 band 7.61\n664.5 -20\n",
         "Complete: 28 channels, 3 with signal", "34:578",
         "DVB-T2 Ch 34 (578.0 MHz)\nRF Vision — signal visualization"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.tab);
        QTemporaryDir dir;
        ASSERT_TRUE(QELTQuorvel::testing::writeTestFile(dir, "carriers.txt", c.carrier));
        // The script presses the button by its text, so the label must match the one on the tab
        // exactly; otherwise no scan starts and the run cannot reach scanComplete.
        ASSERT_TRUE(QELTQuorvel::testing::writeTestFile(dir, "scan.txt", QByteArray("@0 click:") + c.scanLabel + "\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test bed is a separate process, so the fake ffmpeg is handed to it through its
        // environment. The same environment serves the scan and the viewing.
        environment.insert(kFFmpegProgramEnv, QELTQuorvel::testing::fakeFFmpegPath());

        test::ProgramRun scan;
        scan.setProcessEnvironment(environment);
        // The program gets 90 seconds of its own and the test waits up to 180 for it to exit, so a
        // slow run can meet its own limit and still write the state file before the test gives up
        // on it.
        ASSERT_TRUE(scan.start(tool, {"--tab", c.tab, "--carriers", dir.filePath("carriers.txt"), "--script",
                                      dir.filePath("scan.txt"), "--until", "scanComplete", "--run-ms", "90000",
                                      "--state", dir.filePath("scan.json")}));
        ASSERT_TRUE(scan.waitForFinished(180000));
        EXPECT_EQ(scan.exitCode(), 0) << scan.readAllStandardError().toStdString();
        QJsonObject report = QELTQuorvel::testing::readJsonObject(dir.filePath("scan.json"));
        QJsonObject tab = report["tabState"].toObject();
        EXPECT_EQ(tab["progressText"].toString(), c.completion);
        const QJsonArray rows = tab["rows"].toArray();
        // The name is a plain char pointer, and == on two of those would compare addresses, so it
        // is turned into a QString first.
        EXPECT_EQ(rows.size(), QString::fromLatin1(c.tab) == "atsc" ? 38 : 28);
        QStringList signalChannels;
        for (const QJsonValue& value : rows) {
            const QJsonArray row = value.toArray();
            // Rows carry the columns of the tree in order: 0 is the channel, 3 the SNR, 4 the
            // status. Only the first two locked rows, the neighbouring multiplexes, have their SNR
            // checked, within 3 dB of 20; the third is the single carrier.
            if (row.at(4).toString() != "SIGNAL") continue;
            signalChannels << row.at(0).toString();
            // "20.1 dB": the multiplexes read their true SNR.
            if (signalChannels.size() <= 2) EXPECT_NEAR(row.at(3).toString().split(' ').at(0).toDouble(), 20.0, 3.0);
        }
        // Rows come in channel order, so the lists can be compared as they are. The multiplex only
        // 3 dB above the noise, on 30 or 40, must be absent because it is too weak to lock.
        EXPECT_EQ(signalChannels, QString::fromLatin1(c.tab) == "atsc" ? QStringList({"20", "21", "24"})
                                                                       : QStringList({"34", "35", "45"}));
        EXPECT_EQ(report["dongle"].toObject()["ownerMode"].toString(), "Idle");
        EXPECT_TRUE(report["labels"].toArray().contains(QStringLiteral("[%1]").arg(c.scanLabel)));

        test::ProgramRun watch;
        watch.setProcessEnvironment(environment);
        // A second process with nothing scanned: the channel is given as number and MHz, "20:509",
        // so this run shows that watching needs no earlier scan. It ends once a picture is
        // showing, and the state is that of a viewing still under way.
        ASSERT_TRUE(watch.start(tool, {"--tab", c.tab, "--carriers", dir.filePath("carriers.txt"), "--channel",
                                       c.channel, "--until", "showingFrame", "--run-ms", "60000", "--state",
                                       dir.filePath("watch.json")}));
        ASSERT_TRUE(watch.waitForFinished(120000));
        EXPECT_EQ(watch.exitCode(), 0) << watch.readAllStandardError().toStdString();
        report = QELTQuorvel::testing::readJsonObject(dir.filePath("watch.json"));
        tab = report["tabState"].toObject();
        EXPECT_TRUE(tab["decoding"].toBool());
        EXPECT_TRUE(tab["stopEnabled"].toBool());
        EXPECT_GT(tab["framesEmitted"].toInt(), 0);
        EXPECT_EQ(tab["frameSize"].toString(), "640x480");
        const QJsonObject dongle = report["dongle"].toObject();
        EXPECT_EQ(dongle["ownerMode"].toString(), "DVB-T View");
        EXPECT_EQ(dongle["sampleRate"].toInt(), 2400000);
        EXPECT_TRUE(dongle["streaming"].toBool());
    }
}

// A crowded band written as a carrier file, ATSC stations with their
// rolled-off edges and pilot, DVB-T2 ones with their own: every station
// reads locked at its true SNR, no empty channel does.
TEST(TvScannerTestbed, ACrowdedBandReadsEveryStationLockedAtItsSnr) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-sdr-testbed");
    ASSERT_TRUE(QFile::exists(tool)) << "the test bed is built with this test";
    const char* const kScanLabels[] = {"SCAN US CHANNELS", "SCAN EU CHANNELS"};  // in the order of tabCases()
    for (size_t k = 0; k < tabCases().size(); ++k) {
        // A copy, not a reference: the vector returned by tabCases() is gone at the end of this
        // statement.
        const TabCase tabCase = tabCases()[k];
        SCOPED_TRACE(tabCase.name);
        QTemporaryDir dir;
        const QByteArray carriers = QELTQuorvel::testing::carrierFileText(crowdedBand(tabCase));
        // Compares two booleans, so it checks both ways: the rolled-off edge and pilot must be in
        // the ATSC text and must not be in the DVB-T2 one.
        EXPECT_EQ(carriers.contains(" rolloff 0.620000 pilot -11.500"), tabCase.atsc);
        ASSERT_TRUE(QELTQuorvel::testing::writeTestFile(dir, "carriers.txt", carriers));
        ASSERT_TRUE(QELTQuorvel::testing::writeTestFile(dir, "scan.txt", QByteArray("@0 click:") + kScanLabels[k] + "\n"));
        test::ProgramRun scan;
        // Runs without the fake ffmpeg in its environment, since this case only scans and never
        // starts a viewing.
        ASSERT_TRUE(scan.start(tool, {"--tab", tabCase.name, "--carriers", dir.filePath("carriers.txt"), "--script",
                                      dir.filePath("scan.txt"), "--until", "scanComplete", "--run-ms", "90000",
                                      "--state", dir.filePath("scan.json")}));
        ASSERT_TRUE(scan.waitForFinished(180000));
        EXPECT_EQ(scan.exitCode(), 0) << scan.readAllStandardError().toStdString();
        const QJsonObject report = QELTQuorvel::testing::readJsonObject(dir.filePath("scan.json"));
        const QJsonObject tab = report["tabState"].toObject();
        EXPECT_EQ(tab["progressText"].toString(),
                  QStringLiteral("%1%2 channels, 15 with signal").arg(tabCase.completionPrefix).arg(tabCase.planSize));
        // Each capture drops what came while the tuner settled.
        const int captures =
            tabCase.planSize * static_cast<int>(tvChannelCaptureCenters(tabCase.plan.span({})).size());
        // Each capture makes one read of 4096, which is dropped, and one of 32768, which is
        // measured, so both counts equal channels times captures per channel. If a channel took 3
        // captures, 38 channels would give 114 of each. A size that is missing from the report
        // reads as 0 and fails.
        EXPECT_EQ(report["readSizes"].toObject()["4096"].toInt(), captures);
        EXPECT_EQ(report["readSizes"].toObject()["32768"].toInt(), captures);
        const QJsonArray rows = tab["rows"].toArray();
        ASSERT_EQ(rows.size(), tabCase.planSize);
        std::vector<QELTQuorvel::testing::TvMarketReading> readings;
        for (int j = 0; j < rows.size(); ++j) {
            const QJsonArray row = rows.at(j).toArray();
            const bool locked = row.at(4).toString() == "SIGNAL";
            // Drops the last three characters, so "20.1 dB" becomes 20.1. A row that is not locked
            // may hold "--" instead of a number, so it gets 0.0 and is judged by its locked flag.
            readings.push_back({j, locked, locked ? row.at(3).toString().chopped(3).toDouble() : 0.0});
        }
        QELTQuorvel::testing::expectTvMarketRead(readings);
    }
}

TEST(TvScannerWindow, BothTabsJoinTheWindowAndItsSummary) {
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    // The replayed dongle delivers the same byte over and over, close to the middle of the
    // unsigned 8-bit range, which amounts to silence. The window thus has a dongle to open without
    // any hardware.
    env.rtlSdrApi = RtlSdrReplayApi::fromGenerator(
        [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::fill(buffer, buffer + len, uint8_t{127}); });
    QStringList lines;
    // The sink writes into lines by reference, so lines is declared first and outlives the window,
    // which may still report something while it closes.
    TovrinMainWindow window(env, [&](const QString& line) { lines << line; });
    // The cast checks two things at once: that a page is registered under this key, and that it is
    // of the right class. Either failure gives null.
    EXPECT_NE(qobject_cast<ATSCScannerWidget*>(window.featurePage("AtscScanner")), nullptr);
    EXPECT_NE(qobject_cast<DVBT2ScannerWidget*>(window.featurePage("Dvbt2Scanner")), nullptr);
    EXPECT_TRUE(lines.contains("[ATSC] US/Canada digital TV tab activated"));
    EXPECT_TRUE(lines.contains("[DVB-T2] European digital TV tab activated"));
    const QJsonObject summary = windowSummary(window);
    const QJsonObject atsc = summary["atscScanner"].toObject();
    EXPECT_EQ(atsc["progressText"].toString(), "Ready to scan US ATSC channels");
    EXPECT_TRUE(atsc["scanEnabled"].toBool());
    EXPECT_FALSE(atsc["decoding"].toBool());
    EXPECT_EQ(summary["dvbt2Scanner"].toObject()["info"].toString(),
              "DVB-T2: OFDM 256-QAM | EU channels 21-48 (474-690 MHz)");
}

// A locked row is drawn in the tab's colour, and the selection fills the
// row with a shade of the same hue: selected, its text takes a colour of
// its own, well apart from the fill, whatever the palette would draw
// selected text in (here the row's own colour).
TEST_F(TvPages, ASelectedLockedRowStaysReadable) {
    constexpr int kLeastTextContrast = 400;  // summed |dR| + |dG| + |dB| of the text's core against the fill
    for (const TabCase& tab : tabCases()) {
        SCOPED_TRACE(tab.name);
        auto page = makePage(tab, nullptr);
        // Sized and shown before the picture is taken, so that the tree has a layout and the row a
        // visible rectangle. The row is made by hand, so neither a scan nor a dongle is needed.
        page->resize(900, 500);
        page->show();
        QTreeWidget* tree = page->tree();
        QPalette palette = tree->palette();
        // The worst case for reading: if the selected text were drawn in the palette's colour, it
        // would have the same hue as the fill behind it.
        palette.setColor(QPalette::HighlightedText, tab.lockedColour);
        tree->setPalette(palette);
        auto* item = new QTreeWidgetItem(tree, {"20", "509.0 MHz", "-40.0 dBm", "20.0 dB", "LOCKED"});
        for (int column = 0; column < 5; ++column) item->setForeground(column, tab.lockedColour);
        item->setSelected(true);
        const QImage shot = tree->viewport()->grab().toImage();
        // Cut to the picture so that each pixel read below lies inside it, even when the row is
        // wider than the viewport.
        const QRect row = tree->visualItemRect(item).intersected(shot.rect());
        ASSERT_FALSE(row.isEmpty());
        // Taken near the right end of the row at half its height, where the last column's short
        // text does not reach, so that it is the selection's fill and not a letter.
        const QRgb fill = shot.pixel(row.right() - 2, row.center().y());
        int contrast = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                // Keeps the largest distance over the row, because the smoothed edges of letters
                // lie between text and fill and would pull an average down. White text on a fill
                // of 40,60,90 gives 215 + 195 + 165 = 575 and passes; orange 255,152,0 on 120,70,0
                // gives 135 + 82 + 0 = 217 and fails.
                contrast = std::max(contrast, std::abs(qRed(p) - qRed(fill)) + std::abs(qGreen(p) - qGreen(fill)) +
                                                  std::abs(qBlue(p) - qBlue(fill)));
            }
        EXPECT_GE(contrast, kLeastTextContrast) << "fill " << qRed(fill) << "," << qGreen(fill) << "," << qBlue(fill);
    }
}
