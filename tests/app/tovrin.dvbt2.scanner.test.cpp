// The "DVB-T2 (EU)" tab: its texts and colours, a full scan of a generated
// band, the raw-sample picture it always shows (a decoder on PATH is never
// run), and its applier.
#include "tovrin.dvbt2.scanner.h"

#include "module.log.capture.h"
#include "qt.event.wait.h"
#include "sdr.dongle.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.feature.rows.h"
#include "tv.scanner.fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;
using QELTQuorvel::testing::CarrierDongle;
using QELTQuorvel::testing::FakeFFmpeg;
using QELTQuorvel::testing::FakeProgramFolder;

namespace {

// The tab runs on a simulated dongle with one carrier and looks for decoders in an empty folder,
// so results do not depend on what is installed on the machine.
class Dvbt2Tab : public ::testing::Test {
protected:
    void SetUp() override {
        // The capture is attached before the tab is built because the tab logs its start-up line
        // while being constructed, and a test looks for it.
        log = Testing::ModuleLogCapture::attach("dvbt2");
        scanner = std::make_unique<DVBT2ScannerWidget>(dongle.device.get());
        scanner->setFixedProgramFolder(noPrograms.path());
    }
    void TearDown() override {
        // The tab goes first, while the log capture and the dongle it was handed still exist.
        scanner.reset();
        log->detach();
    }

    std::shared_ptr<Testing::ModuleLogCapture> log;
    // Channel 34 is centred on 578 MHz, so a carrier at 579.6 lies 1.6 MHz above the centre,
    // within the 8 MHz channel.
    CarrierDongle dongle{{{579.6, -20.0}}, true};  // channel 34 locks
    QTemporaryDir noPrograms;
    FakeProgramFolder programs;
    std::unique_ptr<DVBT2ScannerWidget> scanner;
};

}  // namespace

TEST_F(Dvbt2Tab, ShowsItsTextsBeforeAnyScan) {
    EXPECT_TRUE(log->has("INFO DVB-T2 scanner initialized — European digital TV (channels 21-48)"));
    EXPECT_EQ(scanner->scanControl()->text(), "SCAN EU CHANNELS");
    EXPECT_FALSE(scanner->stopControl()->isEnabled());
    EXPECT_FALSE(scanner->watchControl()->isEnabled());
    EXPECT_EQ(scanner->progress()->format(), "Ready to scan European DVB-T2 channels");
    EXPECT_EQ(scanner->progress()->value(), 0);
    EXPECT_EQ(scanner->info()->text(), "DVB-T2: OFDM 256-QAM | EU channels 21-48 (474-690 MHz)");
    EXPECT_EQ(scanner->video()->message(),
              "Scan for DVB-T2 channels, then click WATCH\n\nEuropean Digital TV (OFDM 256-QAM)");
    EXPECT_EQ(scanner->snrLockDb(), 17.0);
    EXPECT_EQ(scanner->powerDbm(), -75.0);
}

TEST_F(Dvbt2Tab, AFullScanListsTheBandAndSumsUpWithoutTouchingTheInfoLine) {
    scanner->scanControl()->click();
    // Leaving out the first letter makes the match work with either "Complete:" or "complete:".
    ASSERT_TRUE(waitFor([&] { return scanner->progress()->format().contains("omplete:"); }, 60000));
    // Channels 21 to 48 inclusive make 28 rows, one for each channel whether or not it has a
    // signal.
    ASSERT_EQ(scanner->tree()->topLevelItemCount(), 28);
    EXPECT_EQ(scanner->progress()->format(), "Complete: 28 channels, 1 with signal");
    EXPECT_EQ(scanner->info()->text(), "DVB-T2: OFDM 256-QAM | EU channels 21-48 (474-690 MHz)");
    // Rows follow channel order from 21, so row 13 is channel 34; row 27 is channel 48, at 474 +
    // 27 * 8 = 690 MHz.
    const QTreeWidgetItem* locked = scanner->tree()->topLevelItem(13);
    EXPECT_EQ(locked->text(0), "34");
    EXPECT_EQ(locked->text(4), "SIGNAL");
    const QTreeWidgetItem* last = scanner->tree()->topLevelItem(27);
    EXPECT_EQ(last->text(1), "690.0 MHz");
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(locked->foreground(column).color(), QColor(33, 150, 243));
        EXPECT_EQ(last->foreground(column).color(), QColor(100, 100, 120));
    }
}

TEST_F(Dvbt2Tab, WatchingAlwaysPicturesTheRawSamples) {
    FakeFFmpeg fake("grey");
    programs.addDrainingDecoder("atsc_rx");  // never run by this tab
    // The channel comes straight from the scan plan, so watching is tested without a scan before
    // it.
    TvScanChannel ch34 = dvbt2ScanPlan().channels()[13];
    scanner->watchChannel(ch34);
    ASSERT_TRUE(scanner->isDecoding());
    EXPECT_FALSE(scanner->session()->hasDecoder());
    EXPECT_EQ(scanner->video()->message(), "DVB-T2 Ch 34 (578.0 MHz)\nRF Vision — signal visualization");
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 578e6);
    EXPECT_EQ(dongle.device->sampleRate(), 2400000u);
    // The arguments can be read once the fake has started, so the test waits for that first.
    ASSERT_TRUE(waitFor([&] { return fake.ran(); }));
    EXPECT_EQ(fake.arguments(), ffmpegRawPictureArguments());
    // The first frame clears the text, so both conditions together mean that the picture has
    // replaced the message.
    ASSERT_TRUE(waitFor([&] { return scanner->video()->hasFrame() && scanner->video()->message().isEmpty(); }, 20000));
    // Checked last, when frames are already showing, so a decoder started late would have left its
    // arguments by now.
    EXPECT_TRUE(programs.recordedArguments("atsc_rx").isEmpty());
}

TEST_F(Dvbt2Tab, TheApplierPushesEveryKey) {
    auto stored = QELTQuorvel::testing::freshSettings("Dvbt2Scanner", dvbt2ScannerSettingSpecs());
    FeatureSettings& settings = *stored;
    // The lock and power values differ from the tab's defaults of 17 and -75, so a key the applier
    // skipped would show up as an unchanged value.
    settings.setValue("snrLockDb", 22.0);
    settings.setValue("powerDbm", -90.0);
    settings.setValue("dwellMs", 75);
    applyDvbt2ScannerSettings(scanner.get(), settings);
    EXPECT_EQ(scanner->snrLockDb(), 22.0);
    EXPECT_EQ(scanner->powerDbm(), -90.0);
    // The dwell row is read-only in the settings list, yet the applier still passes its stored
    // value to the tab.
    EXPECT_EQ(scanner->dwellMs(), 75);
}
