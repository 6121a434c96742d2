// The "ATSC (US)" tab: its texts and colours, a full scan of a generated
// band, the decoder it picks (none, one on PATH, the user's template), what
// the picture says, ffmpeg missing, and its applier.
#include "tovrin.atsc.scanner.h"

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
using QELTQuorvel::testing::ScopedEnv;

namespace {

// The plan starts at channel 14, so index 6 is channel 14 + 6 = 20, at 473 + 6 * 6 = 509 MHz. The
// row checks below use the same index.
TvScanChannel channel20() { return atscScanPlan().channels()[6]; }

class AtscTab : public ::testing::Test {
protected:
    void SetUp() override {
        // Attached before the scanner is built, because the constructor already logs the line that
        // the first test looks for.
        log = Testing::ModuleLogCapture::attach("atsc");
        scanner = std::make_unique<ATSCScannerWidget>(dongle.device.get());
        scanner->setFixedProgramFolder(noPrograms.path());
    }
    void TearDown() override {
        // The scanner goes first, while the log capture and the dongle it was given are both still
        // there; only then is the capture detached.
        scanner.reset();
        log->detach();
    }

    std::shared_ptr<Testing::ModuleLogCapture> log;
    // Channel 20 is 6 MHz wide around 509 MHz, so it covers 506 to 512 and the carrier at 510.3
    // lies inside it, 1.3 MHz above the centre. No other channel has a carrier.
    CarrierDongle dongle{{{510.3, -20.0}}, true};  // channel 20 locks
    QTemporaryDir noPrograms;
    FakeProgramFolder programs;
    std::unique_ptr<ATSCScannerWidget> scanner;
};

}  // namespace

TEST_F(AtscTab, ShowsItsTextsBeforeAnyScan) {
    EXPECT_TRUE(log->has("INFO ATSC scanner initialized — US/Canada digital TV (channels 14-51)"));
    EXPECT_EQ(scanner->scanControl()->text(), "SCAN US CHANNELS");
    EXPECT_TRUE(scanner->scanControl()->isEnabled());
    EXPECT_EQ(scanner->stopControl()->text(), "STOP");
    EXPECT_FALSE(scanner->stopControl()->isEnabled());
    EXPECT_EQ(scanner->watchControl()->text(), "WATCH");
    EXPECT_FALSE(scanner->watchControl()->isEnabled());
    EXPECT_EQ(scanner->progress()->format(), "Ready to scan US ATSC channels");
    EXPECT_EQ(scanner->progress()->value(), 0);
    EXPECT_EQ(scanner->info()->text(), "ATSC: 8VSB modulation | US channels 14-51 (470-698 MHz)");
    EXPECT_EQ(scanner->video()->message(), "Scan for ATSC channels, then click WATCH\n\nUS Digital TV (8VSB modulation)");
    QStringList headers;
    for (int i = 0; i < scanner->tree()->columnCount(); ++i) headers << scanner->tree()->headerItem()->text(i);
    EXPECT_EQ(headers, (QStringList{"Ch", "Frequency", "Signal", "SNR", "Status"}));
    // The values the widget has before any settings are applied. The applier test expects the same
    // ones from fresh settings, so a default changed in one place has to be changed in the other.
    EXPECT_EQ(scanner->snrLockDb(), 12.0);
    EXPECT_EQ(scanner->powerDbm(), -75.0);
    EXPECT_EQ(scanner->dwellMs(), 150);
}

TEST_F(AtscTab, AFullScanListsTheBandAndSumsUp) {
    for (int round = 0; round < 2; ++round) {  // a second scan clears the list and scans again
        // Wipes the text left by the round before. Otherwise the wait below could be met by the
        // old "Scan complete:" and the checks would run on a scan that had hardly begun.
        scanner->progress()->setFormat(QString());
        SCOPED_TRACE(round);
        scanner->scanControl()->click();
        ASSERT_TRUE(waitFor([&] { return scanner->progress()->format().contains("omplete:"); }, 60000));
        ASSERT_EQ(scanner->tree()->topLevelItemCount(), 38);
        EXPECT_EQ(scanner->progress()->format(), "Scan complete: 38 channels, 1 with signal");
        EXPECT_EQ(scanner->info()->text(), "Found 1 ATSC signals out of 38 channels scanned");
        EXPECT_TRUE(scanner->scanControl()->isEnabled());
        EXPECT_FALSE(scanner->stopControl()->isEnabled());
    }
    EXPECT_TRUE(log->has("INFO Starting ATSC scan: 38 US channels"));
    // Row 6 is channel 20, the only one with a carrier; row 37 is the last, at 473 + 37 * 6 = 695
    // MHz. The pair shows how a locked and an empty row differ in SNR text and colour.
    const QTreeWidgetItem* locked = scanner->tree()->topLevelItem(6);
    EXPECT_EQ(locked->text(0), "20");
    EXPECT_EQ(locked->text(1), "509.0 MHz");
    EXPECT_TRUE(locked->text(3).endsWith(" dB"));
    EXPECT_EQ(locked->text(4), "SIGNAL");
    const QTreeWidgetItem* last = scanner->tree()->topLevelItem(37);
    EXPECT_EQ(last->text(1), "695.0 MHz");
    EXPECT_EQ(last->text(3), "--");
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(locked->foreground(column).color(), QColor(255, 152, 0));
        EXPECT_EQ(last->foreground(column).color(), QColor(100, 100, 120));
    }
    // Selecting a measured row offers WATCH.
    scanner->tree()->setCurrentItem(scanner->tree()->topLevelItem(6));
    EXPECT_TRUE(scanner->watchControl()->isEnabled());
}

TEST_F(AtscTab, WithoutADecoderTheRawSamplesArePictured) {
    FakeFFmpeg fake("grey");
    scanner->watchChannel(channel20());
    ASSERT_TRUE(scanner->isDecoding());
    EXPECT_FALSE(scanner->session()->hasDecoder());
    EXPECT_EQ(scanner->video()->message(),
              "Tuned to ATSC Ch 20 (509.0 MHz)\nRF Vision Mode — raw signal visualization");
    // The process is launched by watchChannel(), but the fake leaves its record only once it runs,
    // so its arguments are read after this wait.
    ASSERT_TRUE(waitFor([&] { return fake.ran(); }));
    EXPECT_EQ(fake.arguments(), ffmpegRawPictureArguments());
    // Both have to hold: a frame has arrived and the tuning text has gone, so that the text does
    // not stay over the picture.
    ASSERT_TRUE(waitFor([&] { return scanner->video()->hasFrame() && scanner->video()->message().isEmpty(); }, 20000));
    EXPECT_TRUE(log->has("INFO ATSC decode started: Ch 20"));
}

TEST_F(AtscTab, ADecoderOnThePathIsFedTheStreamAndFFmpegReadsATransportStream) {
    FakeFFmpeg fake("grey");
    // Put in place before watchChannel(), which chooses the decoder. With one found, ffmpeg no
    // longer gets the raw samples but reads the transport stream.
    const QString decoder = programs.addDrainingDecoder("gr-atsc-rx");
    scanner->watchChannel(channel20());
    ASSERT_TRUE(scanner->session()->hasDecoder());
    EXPECT_EQ(scanner->video()->message(), "Tuned to ATSC Ch 20 (509.0 MHz)\ngr-atsc Pipeline — decoding MPEG-TS");
    ASSERT_TRUE(waitFor([&] { return !programs.recordedArguments("gr-atsc-rx").isEmpty() && fake.ran(); }));
    // The frequency goes out in whole Hz, 509.0 MHz as 509000000, and --stdin tells this decoder
    // to take its samples from the pipe.
    EXPECT_EQ(programs.recordedArguments("gr-atsc-rx"),
              (QStringList{"--freq", "509000000", "--sample-rate", "2400000", "--stdin"}));
    EXPECT_EQ(fake.arguments(), ffmpegTransportStreamArguments());
    // Running with the right arguments is not enough: bytes written show that samples from the
    // dongle do reach the decoder.
    ASSERT_TRUE(waitFor([&] { return scanner->session()->writtenIQBytes() > 0; }, 20000));
    EXPECT_TRUE(log->has("INFO Auto-detected ATSC decoder: " + decoder.toStdString()));
}

TEST_F(AtscTab, TheUsersTemplateRunsWithItsOwnArguments) {
    FakeFFmpeg fake("grey");
    const QString mine = programs.addDrainingDecoder("my_rx");
    programs.addDrainingDecoder("atsc_rx");  // found too, but the template wins
    auto stored = QELTQuorvel::testing::freshSettings("AtscScanner", atscScannerSettingSpecs());
    FeatureSettings& settings = *stored;
    // The doubled spaces are deliberate: splitting must not turn them into empty arguments. {freq}
    // becomes 509000000 and {sample_rate} 2400000, and nothing such as --stdin is added to the
    // user's own arguments.
    const QString tmpl = mine + "  --freq {freq}  --rate {sample_rate}";
    settings.setValue("decodeCmd", tmpl);
    applyAtscScannerSettings(scanner.get(), settings);
    scanner->watchChannel(channel20());
    ASSERT_TRUE(scanner->session()->hasDecoder());
    ASSERT_TRUE(waitFor([&] { return !programs.recordedArguments("my_rx").isEmpty(); }));
    EXPECT_EQ(programs.recordedArguments("my_rx"), (QStringList{"--freq", "509000000", "--rate", "2400000"}));
    EXPECT_TRUE(programs.recordedArguments("atsc_rx").isEmpty());
    EXPECT_TRUE(log->has("INFO Using user-configured decode pipeline: " + tmpl.toStdString()));
}

TEST_F(AtscTab, AMissingFFmpegIsShownAndLeavesNothingRunning) {
    ScopedEnv none(kFFmpegProgramEnv, "/nonexistent/ffmpeg");
    scanner->watchChannel(channel20());
    // Checked without waiting, so watchChannel() has to know by the time it returns that ffmpeg
    // did not start, and must already have stopped the stream and given the dongle back.
    EXPECT_EQ(scanner->video()->message(), "Failed to start ffmpeg");
    EXPECT_FALSE(scanner->isDecoding());
    EXPECT_FALSE(scanner->stopControl()->isEnabled());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_FALSE(dongle.device->isStreaming());
}

TEST_F(AtscTab, TheApplierPushesEveryKey) {
    auto stored = QELTQuorvel::testing::freshSettings("AtscScanner", atscScannerSettingSpecs());
    FeatureSettings& settings = *stored;
    applyAtscScannerSettings(scanner.get(), settings);
    EXPECT_EQ(scanner->snrLockDb(), 12.0);
    EXPECT_EQ(scanner->powerDbm(), -75.0);
    EXPECT_EQ(scanner->dwellMs(), 150);
    EXPECT_TRUE(scanner->decodeCommand().isEmpty());
    // Each new value differs from its default, so a key that the applier forgot would still show
    // the old one. The command is only stored and compared here, never run.
    settings.setValue("snrLockDb", 20.5);
    settings.setValue("powerDbm", -60.0);
    settings.setValue("dwellMs", 300);
    settings.setValue("decodeCmd", "/opt/rx {freq}");
    applyAtscScannerSettings(scanner.get(), settings);
    EXPECT_EQ(scanner->snrLockDb(), 20.5);
    EXPECT_EQ(scanner->powerDbm(), -60.0);
    EXPECT_EQ(scanner->dwellMs(), 300);
    EXPECT_EQ(scanner->decodeCommand(), "/opt/rx {freq}");
}
