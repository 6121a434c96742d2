// The Digital TV tab: its texts, rows and region choices without a widget;
// SCAN, STOP and WATCH on a generated dongle (progress at a held channel,
// the stopped scan's partial completion, a second scan clearing, the WATCH
// rule and its two pages); one owner at a time (SCAN while watching and
// WATCH while scanning are refused and leave the other running); the tab
// in the real window; and the tab in the SDR test bed.
#include "tovrin.dvbt.scanner.widget.h"

#include "dvbt.video.fixture.h"
#include "fake.window.services.h"
#include "module.log.capture.h"
#include "program.run.h"
#include "sdr.dongle.h"
#include "tovrin.device.rtlsdr.carriers.h"
#include "tovrin.dvbt.demod.pipeline.h"
#include "tovrin.dvbt.signal.view.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.feature.rows.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.status.model.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.store.h"
#include "tv.scanner.fixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// Bandwidth and timestamp keep their defaults. The signal and SNR are taken as given, and `locked`
// is set by hand, so a test can pair values that the lock rule would not.
DVBTChannel measured(int number, double mhz, double signalDbm, double snrDb, bool locked) {
    DVBTChannel channel;
    channel.channel = number;
    channel.frequencyHz = mhz * 1e6;
    channel.signalDbm = signalDbm;
    channel.snrDb = snrDb;
    channel.locked = locked;
    return channel;
}

// Holds the scan's first read tuned inside [lowHz, highHz] until the test
// opens the gate or the engine stops running (at most 10 s), so a step of
// the test falls inside that channel on any machine.
struct ReadGate {
    ReadGate(double low, double high) : lowHz(low), highHz(high) {}
    const double lowHz, highHz;
    // Set after construction, because the gate goes into the dongle and the dongle into the
    // scanner that owns the engine. While it is null, hold() does not wait, so it must be stored
    // before SCAN is clicked.
    std::atomic<const DVBTScanEngine*> engine{nullptr};
    std::atomic<bool> reached{false};
    std::atomic<bool> open{false};

    // Runs on the thread that reads the dongle, while the test's thread sets `open`, hence the
    // atomics.
    void hold(uint32_t centerHz) {
        // The exchange is reached only for a frequency in range, so the first such read closes the
        // gate behind it. Later reads of the same channel pass straight through.
        if (centerHz < lowHz || centerHz > highHz || reached.exchange(true)) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!open.load() && engine.load() && engine.load()->isRunning() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// A connected dongle at its real pace on generated carriers, each read
// passing through the gates first.
struct GeneratedDongle {
    // Shared with the device, so a test can ask for the tuned frequency and the recorded calls.
    // Declared before `device`, it is released after it.
    std::shared_ptr<RtlSdrReplayApi> api;
    std::unique_ptr<RTLSDRDevice> device;

    // The gates are kept as plain pointers and used for as long as the dongle reads, so each gate
    // must be declared before the dongle in a test.
    explicit GeneratedDongle(std::vector<GeneratedCarrier> carriers, std::vector<ReadGate*> gates = {}) {
        RtlSdrReplayOptions options;
        options.paced = true;
        auto generate = makeCarrierGenerator(std::move(carriers));
        api = RtlSdrReplayApi::fromGenerator(
            [gates, generate](uint32_t centerHz, uint32_t rate, uint64_t offset, uint8_t* buffer, size_t len) {
                // Holding comes before generating, so while a gate waits the channel has no
                // samples and its row can't appear.
                for (ReadGate* gate : gates) gate->hold(centerHz);
                generate(centerHz, rate, offset, buffer, len);
            },
            options);
        device = std::make_unique<RTLSDRDevice>(api, std::make_shared<FakeAudioOutput>());
        device->connect(0);
        // Connecting makes calls of its own. Clearing them leaves the record to what the test
        // does.
        api->clearCalls();
    }
    ~GeneratedDongle() {
        // Ends any streaming while the device and its replay source both still exist.
        if (device) device->stopStreaming();
    }
};

// A carrier 1.5 MHz below a channel's centre: the +-1 MHz sweep hears it in
// two of its five steps, so the peak stands clear of the median floor and
// the channel locks (-10 dBFS reads as about -30 dBm).
GeneratedCarrier carrierBelow(double channelMhz) {
    GeneratedCarrier carrier;
    // For channel 23 at 490 MHz this gives 488.5 MHz.
    carrier.frequencyHz = (channelMhz - 1.5) * 1e6;
    carrier.levelDbfs = -10.0;
    return carrier;
}

QTreeWidgetItem* rowOf(DVBTScannerWidget& scanner, const QString& number) {
    // Matches the whole text of the number column, so "2" does not find "21". A channel measured
    // twice has two rows, and the first one, the older, is returned.
    const auto found = scanner.channelRows()->findItems(number, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.first();
}

void select(DVBTScannerWidget& scanner, const QString& number) {
    QTreeWidgetItem* row = rowOf(scanner, number);
    // A fatal assertion in a helper leaves the helper only. The calling test goes on with its old
    // selection, and the failure is still recorded.
    ASSERT_NE(row, nullptr) << number.toStdString();
    // Setting the current row is what drives the signal view, the info text and the WATCH button,
    // as a click on the row would.
    scanner.channelRows()->setCurrentItem(row);
}

QStringList rowTexts(const QTreeWidgetItem* row) {
    QStringList texts;
    // The columns are number, frequency, SNR, power and lock, in that order.
    for (int column = 0; column < 5; ++column) texts << row->text(column);
    return texts;
}

// Idle means that SCAN and the region list can be used and STOP can't. A scan turns all three
// around.
bool scanControlsIdle(const DVBTScannerWidget& scanner) {
    return scanner.scanControl()->isEnabled() && !scanner.stopControl()->isEnabled() &&
           scanner.regionSelector()->isEnabled();
}

// The text shown on the bar is its format string, so the status messages are read from there.
QString progressText(const DVBTScannerWidget& scanner) { return scanner.progress()->format(); }

// Viewing needs an ffmpeg: the recording fake (dvbt.video.fixture.h), which
// turns IQ bytes into grey pixels.

}  // namespace

// ---------------------------------------------------------------- rules

TEST(DvbtScannerModel, RegionChoicesSelectTheRegionsTheirLabelsName) {
    const std::vector<DVBTRegion> regions = dvbtRegions();
    ASSERT_EQ(regions.size(), 5u);
    // The stored choice is not a row number: choices 0, 1 and 2 stand for rows 0, 2 and 3 of the
    // list. Europe VHF III and Japan have no choice, so 3 and 4 give -1 although such rows exist.
    const struct {
        const char* name;
        int choice;
        int wantRow;
        const char* wantRegion;
        int32_t wantFirstChannel;
    } kCases[] = {
        {"europe-uhf-8", 0, 0, "Europe UHF (8 MHz)", 21},
        {"australia-not-europe-vhf", 1, 2, "Australia UHF (7 MHz)", 28},
        {"americas-not-australia", 2, 3, "North America (6 MHz)", 14},
        {"beyond-the-choices-but-inside-the-list", 3, -1, nullptr, 0},
        {"last-list-row-is-no-choice", 4, -1, nullptr, 0},
        {"beyond-the-list", 7, -1, nullptr, 0},
        {"negative", -1, -1, nullptr, 0},
        {"most-negative", INT_MIN, -1, nullptr, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const int row = dvbtRegionRowForChoice(c.choice);
        EXPECT_EQ(row, c.wantRow);
        // A refused choice has no region, and -1 must not be used as an index. The name to compare
        // with is null in those cases as well.
        if (row < 0) continue;
        const DVBTRegion& region = regions[static_cast<size_t>(row)];
        EXPECT_EQ(region.name, c.wantRegion);
        // The list text is what the scan reads its plan from.
        EXPECT_EQ(DVBTFrequencyTable::getChannelsForRegion(region.name).front().channel, c.wantFirstChannel);
        // The region list keeps its own copy of the first channel, which must agree with the
        // frequency plan.
        EXPECT_EQ(region.firstChannel, c.wantFirstChannel);
    }
}

TEST(DvbtScannerModel, ProgressAndResultTexts) {
    // The value is the percentage rounded down: 3 of 49 is 6.12 and gives 6. A total of zero gives
    // 0 while the text still prints "1/0".
    const struct {
        const char* name;
        int current, total;
        double hz;
        int wantValue;
        const char* wantText;
    } kCases[] = {
        {"third-europe-uhf-channel", 3, 49, 490e6, 6, "Scanning... 3/49 channels  490.0 MHz"},
        {"last-channel-is-full", 49, 49, 858e6, 100, "Scanning... 49/49 channels  858.0 MHz"},
        {"japan-base-shows-one-decimal", 1, 50, 473142857, 2, "Scanning... 1/50 channels  473.1 MHz"},
        {"no-total-gives-zero-not-a-division", 1, 0, 474e6, 0, "Scanning... 1/0 channels  474.0 MHz"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dvbtScanProgressValue(c.current, c.total), c.wantValue);
        EXPECT_EQ(dvbtScanProgressText(c.current, c.total, c.hz), c.wantText);
    }
    // The middle channel is the only one flagged as locked. "With signal" counts that flag and not
    // the power, or channel 21 at -90 dBm might count too.
    const std::vector<DVBTChannel> three = {measured(21, 474, -90, 3, false), measured(22, 482, -30, 37, true),
                                            measured(23, 490, -120, 0, false)};
    EXPECT_EQ(dvbtScanCompleteText(three), "Scan complete: 3 channels, 1 with signal");
    EXPECT_EQ(dvbtScanSummaryText(three), "3 channels scanned, 1 locked");
    EXPECT_EQ(dvbtScanCompleteText({}), "Scan complete: 0 channels, 0 with signal");
}

TEST(DvbtScannerModel, RowsShowSnrOnlyWhenLockedAndWatchNeedsAMeasurement) {
    // The row hides the SNR of an unlocked channel behind "--", while the info line always prints
    // it. Both round to one decimal: 37.26 becomes 37.3. A channel can be watched when its signal
    // is above the unmeasured -120 dBm, locked or not, so -119.9 is enough.
    const struct {
        const char* name;
        DVBTChannel channel;
        QStringList wantTexts;
        QColor wantColour;
        bool watchable;
        const char* wantInfo;
    } kCases[] = {
        {"locked-shows-snr-in-green", measured(23, 490, -30.04, 37.26, true),
         {"23", "490.0 MHz", "37.3 dB", "-30.0 dBm", "YES"}, QColor(76, 175, 80), true,
         "Channel 23 | 490.000 MHz | -30.0 dBm | SNR 37.3 dB"},
        {"unlocked-with-signal-is-grey-and-watchable", measured(22, 482, -90.0, 4.0, false),
         {"22", "482.0 MHz", "--", "-90.0 dBm", "NO"}, QColor(120, 120, 140), true,
         "Channel 22 | 482.000 MHz | -90.0 dBm | SNR 4.0 dB"},
        {"unmeasured-cannot-be-watched", measured(5, 177.5, -120.0, 0.0, false),
         {"5", "177.5 MHz", "--", "-120.0 dBm", "NO"}, QColor(120, 120, 140), false,
         "Channel 5 | 177.500 MHz | -120.0 dBm | SNR 0.0 dB"},
        {"just-above-nothing-is-watchable", measured(13, 473.142857, -119.9, 0.0, false),
         {"13", "473.1 MHz", "--", "-119.9 dBm", "NO"}, QColor(120, 120, 140), true,
         "Channel 13 | 473.143 MHz | -119.9 dBm | SNR 0.0 dB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const DVBTChannelRow row = dvbtChannelRow(c.channel);
        EXPECT_EQ(row.texts, c.wantTexts);
        EXPECT_EQ(row.colour, c.wantColour);
        EXPECT_EQ(dvbtChannelWatchable(c.channel), c.watchable);
        EXPECT_EQ(dvbtSignalInfoText(c.channel), c.wantInfo);
    }
    // The whole text must be a number that fits an int. "12a" and the eleven-digit value both give
    // 0, which is also the answer for empty text, while a negative number passes through
    // unchanged.
    const struct {
        const char* text;
        int want;
    } kNumbers[] = {{"23", 23}, {"", 0}, {"abc", 0}, {"12a", 0}, {"99999999999", 0}, {"-4", -4}};
    for (const auto& n : kNumbers) EXPECT_EQ(dvbtChannelNumberFromText(n.text), n.want) << n.text;
}

TEST(DvbtScannerModel, AScannedChannelReplacesItsNumberOrIsAppended) {
    std::vector<DVBTChannel> channels;
    dvbtMergeScannedChannel(channels, measured(21, 474, -90, 3, false));
    dvbtMergeScannedChannel(channels, measured(22, 482, -80, 3, false));
    // Channel 21 comes again after 22. It must overwrite the first entry where it stands, neither
    // moving to the end nor adding a third.
    dvbtMergeScannedChannel(channels, measured(21, 474, -30, 37, true));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].channel, 21);
    EXPECT_TRUE(channels[0].locked) << "the later measurement replaces the earlier in place";
    EXPECT_EQ(channels[1].channel, 22);
    ASSERT_TRUE(dvbtFindChannel(channels, 22).has_value());
    EXPECT_EQ(dvbtFindChannel(channels, 22)->signalDbm, -80);
    // 0 is what unreadable row text turns into, so a lookup with it has to come back empty.
    EXPECT_FALSE(dvbtFindChannel(channels, 0).has_value());
}

// ---------------------------------------------------------------- widget

TEST(DvbtScannerWidget, BuildsIdleOnThePlansWithItsPagesAndLogLine) {
    // Attached before the widget is built, because the line is written by the constructor.
    auto log = Testing::ModuleLogCapture::attach("dvbt");
    DVBTScannerWidget scanner(nullptr);
    EXPECT_TRUE(log->has("INFO DVB-T scanner widget created"));
    log->detach();
    QStringList regions;
    for (int i = 0; i < scanner.regionSelector()->count(); ++i) regions << scanner.regionSelector()->itemText(i);
    // The order matters: the settings' choices are translated into row numbers of this list.
    EXPECT_EQ(regions, (QStringList{"Europe UHF (8 MHz)", "Europe VHF III (7 MHz)", "Australia UHF (7 MHz)",
                                    "North America (6 MHz)", "Japan UHF (6 MHz)"}));
    EXPECT_TRUE(scanControlsIdle(scanner));
    EXPECT_FALSE(scanner.watchControl()->isEnabled());
    EXPECT_EQ(scanner.watchControl()->text(), "WATCH");
    EXPECT_EQ(progressText(scanner), "Ready to scan");
    EXPECT_EQ(scanner.summary()->text(), "No scan results");
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kSignalPage);
    EXPECT_EQ(scanner.rightPane()->widget(DVBTScannerWidget::kVideoPage), scanner.videoViewer());
    EXPECT_EQ(scanner.channelRows()->headerItem()->text(4), "Lock");
    // This default explains why a 10 dB station stays unlocked until the user lowers the
    // threshold.
    EXPECT_EQ(scanner.snrLockThresholdDb(), 15.0);
    EXPECT_EQ(scanner.dwellTimeMs(), 100);

    // No dongle: the engine's refusal arrives before SCAN returns and the
    // controls come back.
    scanner.scanControl()->click();
    // No events are pumped after the click, so the engine's error has already passed through the
    // widget by the time the click returns.
    EXPECT_EQ(progressText(scanner), "Error: RTL-SDR device not connected");
    EXPECT_EQ(scanner.summary()->text(), "Scan error: RTL-SDR device not connected");
    EXPECT_TRUE(scanControlsIdle(scanner));
}

TEST(DvbtScannerWidget, ApplierSelectsTheNamedRegionLeavesOthersAloneAndStoresTheRest) {
    const struct {
        const char* name;
        int stored;
        const char* wantRegion;
    } kCases[] = {
        {"europe", 0, "Europe UHF (8 MHz)"},
        {"australia", 1, "Australia UHF (7 MHz)"},
        {"americas", 2, "North America (6 MHz)"},
        {"three-is-no-choice", 3, "Japan UHF (6 MHz)"},
        {"seven-beyond-the-list", 7, "Japan UHF (6 MHz)"},
        {"negative", -2, "Japan UHF (6 MHz)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DVBTScannerWidget scanner(nullptr);
        // Starting on Japan makes a refused choice visible: the selection stays there instead of
        // falling back to the first region.
        scanner.regionSelector()->setCurrentIndex(4);  // a region no choice names
        auto settings = freshSettings("DvbtScanner", dvbtScannerSettingSpecs());
        settings->setValue("defaultRegion", c.stored);
        settings->setValue("snrLockDb", 22.5);
        settings->setValue("dwellMs", 250);
        // A refused region must not end the applying early. The threshold and dwell time are taken
        // over in each case, even for choices 3, 7 and -2.
        applyDvbtScannerSettings(&scanner, *settings);
        EXPECT_EQ(scanner.regionSelector()->currentText(), c.wantRegion);
        EXPECT_EQ(scanner.snrLockThresholdDb(), 22.5);
        EXPECT_EQ(scanner.dwellTimeMs(), 250);
    }
}

TEST(DvbtScannerWidget, ProgressAtTheThirdChannelThenStopShowsStoppedThenThePartialCompletion) {
    // Channel 23 lies at 474 + 2 * 8 = 490 MHz, and the range is narrow enough to leave channels
    // 22 and 24 alone.
    ReadGate gate(489e6, 491e6);  // channel 23, the third of Europe UHF
    GeneratedDongle dongle({carrierBelow(490)}, {&gate});
    DVBTScannerWidget scanner(dongle.device.get());
    // Done before SCAN, since a gate without an engine lets its reads through.
    gate.engine.store(scanner.scanEngine());
    ASSERT_EQ(scanner.regionSelector()->currentText(), "Europe UHF (8 MHz)");

    scanner.scanControl()->click();
    EXPECT_FALSE(scanner.scanControl()->isEnabled());
    EXPECT_TRUE(scanner.stopControl()->isEnabled());
    EXPECT_FALSE(scanner.regionSelector()->isEnabled());
    // Both conditions are needed: the worker reaches channel 23 before the rows of 21 and 22 have
    // been delivered to the widget.
    ASSERT_TRUE(pumpEventsUntil([&] { return gate.reached.load() && scanner.channelRows()->topLevelItemCount() == 2; },
                                30000));
    // Progress is announced when a channel begins, so it shows 3 of 49 (6 percent) while only two
    // rows are in the list.
    ASSERT_TRUE(pumpEventsUntil([&] { return scanner.progress()->value() == 6; }));
    EXPECT_EQ(progressText(scanner), "Scanning... 3/49 channels  490.0 MHz");

    scanner.stopControl()->click();  // returns once channel 23 is measured
    // The completion is already queued, but no events have run since the click. The stop's own
    // text therefore shows first and is replaced during the pumping below.
    EXPECT_EQ(progressText(scanner), "Scan stopped");
    EXPECT_TRUE(scanControlsIdle(scanner));
    ASSERT_TRUE(pumpEventsUntil([&] { return progressText(scanner).startsWith("Scan complete"); }));
    EXPECT_EQ(progressText(scanner), "Scan complete: 3 channels, 1 with signal");
    // A stopped scan also fills the bar, even though 3 of 49 channels were measured.
    EXPECT_EQ(scanner.progress()->value(), 100);
    EXPECT_EQ(scanner.summary()->text(), "3 channels scanned, 1 locked");
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);

    ASSERT_EQ(scanner.channelRows()->topLevelItemCount(), 3);
    const QTreeWidgetItem* quiet = scanner.channelRows()->topLevelItem(1);
    const QTreeWidgetItem* found = scanner.channelRows()->topLevelItem(2);
    // The power column is left out because it shows the generated noise, whose exact reading is
    // not fixed.
    EXPECT_EQ(rowTexts(quiet).mid(0, 3), (QStringList{"22", "482.0 MHz", "--"}));
    EXPECT_EQ(quiet->text(4), "NO");
    EXPECT_EQ(rowTexts(found).mid(0, 2), (QStringList{"23", "490.0 MHz"}));
    EXPECT_TRUE(found->text(2).endsWith(" dB"));
    EXPECT_EQ(found->text(4), "YES");
    // The colour is set on each cell, so a column that was missed would show here.
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(found->foreground(column).color(), QColor(76, 175, 80)) << column;
        EXPECT_EQ(quiet->foreground(column).color(), QColor(120, 120, 140)) << column;
    }
    EXPECT_EQ(scanner.scannedChannels().size(), 3u);
}

TEST(DvbtScannerWidget, ASecondScanClearsTheListTheRowsAndTheSignalView) {
    GeneratedDongle dongle({carrierBelow(184.5)});  // channel 6 of Europe VHF III
    DVBTScannerWidget scanner(dongle.device.get());
    scanner.regionSelector()->setCurrentIndex(1);
    scanner.scanControl()->click();
    // A finished scan and not a stopped one, so all eight channels of the plan are listed.
    ASSERT_TRUE(pumpEventsUntil([&] { return progressText(scanner).startsWith("Scan complete"); }, 30000));
    EXPECT_EQ(progressText(scanner), "Scan complete: 8 channels, 1 with signal");
    // Channel 6 is the locked one. Selecting it fills the signal view, so the second scan has
    // something to clear.
    select(scanner, "6");
    EXPECT_EQ(scanner.signalPanel()->shownChannel().channel, 6);
    EXPECT_TRUE(scanner.signalInfo()->text().startsWith("Channel 6 | 184.500 MHz | "));
    EXPECT_TRUE(scanner.watchControl()->isEnabled());

    int completions = 0;
    // Connected after the first scan so that it counts the second one only. The progress text
    // would not do as a condition, since it can still hold the first scan's completion.
    QObject::connect(scanner.scanEngine(), &DVBTScanEngine::scanComplete, [&] { ++completions; });
    scanner.scanControl()->click();
    // Checked straight after the click, before events are pumped: an accepted scan clears the old
    // rows at once and does not wait for its first result.
    EXPECT_EQ(scanner.channelRows()->topLevelItemCount(), 0);
    EXPECT_TRUE(scanner.scannedChannels().empty());
    // Channel 0 at -120 dBm is the empty state of the signal view, so the cleared selection is no
    // longer drawn.
    EXPECT_EQ(scanner.signalPanel()->shownChannel().channel, 0);
    EXPECT_EQ(scanner.signalPanel()->shownChannel().signalDbm, -120.0);
    ASSERT_TRUE(pumpEventsUntil([&] { return completions == 1; }, 30000));
    EXPECT_EQ(scanner.channelRows()->topLevelItemCount(), 8);
    EXPECT_EQ(scanner.scannedChannels().size(), 8u);
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
}

TEST(DvbtScannerWidget, WatchNeedsAMeasuredRowWhateverItsLockAndItsTextKeepsThePage) {
    DVBTScannerWidget scanner(nullptr);
    // Rows are fed in through the slot directly, so neither a dongle nor a scan is needed.
    scanner.onChannelScanned(measured(21, 474, -30.0, 37.0, true));
    scanner.onChannelScanned(measured(22, 482, -90.0, 4.0, false));
    scanner.onChannelScanned(measured(23, 490, -120.0, 0.0, false));
    scanner.onChannelScanned(measured(21, 474, -35.0, 30.0, true));  // measured again: a new row, one entry
    // The two containers differ on a repeat: the tree gains a fourth row, while the channel list
    // replaces its entry for 21 and stays at three.
    EXPECT_EQ(scanner.channelRows()->topLevelItemCount(), 4);
    ASSERT_EQ(scanner.scannedChannels().size(), 3u);

    const struct {
        const char* number;
        bool wantWatch;
    } kSelections[] = {{"21", true}, {"23", false}, {"22", true}};
    // The unmeasured row stands between two watchable ones, so the button is seen going off and
    // coming on again.
    for (const auto& s : kSelections) {
        SCOPED_TRACE(s.number);
        select(scanner, s.number);
        EXPECT_EQ(scanner.watchControl()->isEnabled(), s.wantWatch);
    }
    // This selects the older of the two rows for channel 21. The info text still shows -35.0 dBm,
    // because details are looked up by number in the merged list and not read from the row.
    select(scanner, "21");
    EXPECT_EQ(scanner.signalInfo()->text(), "Channel 21 | 474.000 MHz | -35.0 dBm | SNR 30.0 dB")
        << "the later measurement";

    // An unlocked row with a signal is watched; without a dongle the viewer
    // shows why, and the button leads back.
    select(scanner, "22");
    scanner.watchControl()->click();
    // The page changes even though the viewing failed, so that the reason can be read in the
    // viewer.
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kVideoPage);
    EXPECT_EQ(scanner.watchControl()->text(), "SIGNAL");
    EXPECT_EQ(scanner.videoViewer()->statusLabel()->text(), "Error");
    EXPECT_EQ(scanner.videoViewer()->videoWidget()->message(), "Error: RTL-SDR device not connected");

    // An unmeasured row disables the button but leaves the video page up.
    select(scanner, "23");
    // The button is the only control used here to leave the video page, and now it is off.
    // Selecting a measured row turns it on again, which the next steps rely on.
    EXPECT_FALSE(scanner.watchControl()->isEnabled());
    EXPECT_EQ(scanner.watchControl()->text(), "SIGNAL");
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kVideoPage);
    select(scanner, "21");
    // With the video page up the same button goes back, whichever channel is selected. It does not
    // start a viewing of channel 21.
    scanner.watchControl()->click();
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kSignalPage);
    EXPECT_EQ(scanner.watchControl()->text(), "WATCH");
}

TEST(DvbtScannerWidget, WatchShowsTheVideoPageAndSignalGoesBackAndGivesTheDongleBack) {
    // Declared first, so it outlives the scanner whose viewer runs it.
    FakeFFmpeg ffmpeg;
    // No carriers are generated. The fake converter makes pictures from any samples, so a frame
    // can arrive without a real multiplex.
    GeneratedDongle dongle({});
    DVBTScannerWidget scanner(dongle.device.get());
    scanner.onChannelScanned(measured(21, 474, -30.0, 37.0, true));
    select(scanner, "21");
    auto log = Testing::ModuleLogCapture::attach("dvbt");

    scanner.watchControl()->click();
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kVideoPage);
    EXPECT_EQ(scanner.watchControl()->text(), "SIGNAL");
    // The pipeline is active and the dongle is taken and tuned by the time the click returns. Only
    // the first frame needs events to be pumped.
    EXPECT_TRUE(scanner.demodPipeline()->isActive());
    EXPECT_EQ(scanner.videoViewer()->statusLabel()->text(), "Decoding...");
    EXPECT_EQ(scanner.videoViewer()->channelLabel()->text(), "Ch 21  474.0 MHz");
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTView);
    // The viewing tunes to the channel's centre exactly, with no offset.
    EXPECT_EQ(dongle.api->centerHz(), 474000000u);
    EXPECT_TRUE(log->has("INFO WATCH clicked for channel 21 (locked=yes)"));
    log->detach();
    ASSERT_TRUE(pumpEventsUntil([&] { return scanner.videoViewer()->videoWidget()->hasFrame(); }, 30000));

    scanner.watchControl()->click();
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kSignalPage);
    EXPECT_EQ(scanner.watchControl()->text(), "WATCH");
    // Leaving the video page ends the viewing within the same click: the pipeline stops, streaming
    // ends and the mode is given back, so another feature can take the dongle at once.
    EXPECT_FALSE(scanner.demodPipeline()->isActive());
    EXPECT_EQ(scanner.videoViewer()->videoWidget()->message(), "Stopped");
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    EXPECT_FALSE(dongle.device->isStreaming());
}

TEST(DvbtScannerWidget, ScanDuringAViewingIsRefusedAndTheViewingGoesOn) {
    FakeFFmpeg ffmpeg;
    GeneratedDongle dongle({carrierBelow(184.5)});
    DVBTScannerWidget scanner(dongle.device.get());
    scanner.regionSelector()->setCurrentIndex(1);
    // The row is put in by hand, so the viewing can start without a scan that would already have
    // used the dongle.
    scanner.onChannelScanned(measured(6, 184.5, -30.0, 37.0, true));
    select(scanner, "6");
    scanner.watchControl()->click();
    ASSERT_TRUE(scanner.demodPipeline()->isActive());
    // From here on the record holds what happens during the refused scan, which is what the loop
    // below searches.
    dongle.api->clearCalls();

    scanner.scanControl()->click();
    // The worker asks for the mode and is turned down, so the error comes through the event loop.
    // The text names the holder.
    ASSERT_TRUE(pumpEventsUntil([&] { return progressText(scanner).startsWith("Error"); }));
    EXPECT_EQ(progressText(scanner), "Error: Failed to acquire SDR for DVB-T scanning: DVB-T View holds it");
    EXPECT_EQ(scanner.summary()->text(), "Scan error: Failed to acquire SDR for DVB-T scanning: DVB-T View holds it");
    EXPECT_TRUE(scanControlsIdle(scanner));
    EXPECT_FALSE(scanner.scanEngine()->isRunning());
    // The viewing keeps the dongle where it was: nothing was measured,
    // tuned or released.
    EXPECT_TRUE(scanner.demodPipeline()->isActive());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTView);
    EXPECT_TRUE(dongle.device->isStreaming());
    EXPECT_EQ(dongle.api->centerHz(), 184500000u);
    // Reads are left out of the list. The remaining calls must not tune or change the rate, as
    // either would disturb the running viewing even if the owner stayed the same.
    for (const std::string& call : dongle.api->callsWithout("read_sync")) {
        EXPECT_EQ(call.find("set_center_freq"), std::string::npos) << call;
        EXPECT_EQ(call.find("set_sample_rate"), std::string::npos) << call;
    }
    // The refused scan touches the scan controls and texts only. The page, the button and the
    // viewer's status stay as the viewing left them.
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kVideoPage);
    EXPECT_EQ(scanner.watchControl()->text(), "SIGNAL");
    EXPECT_EQ(scanner.videoViewer()->statusLabel()->text(), "Decoding...");

    // Back to the signal view ends the viewing; then SCAN runs.
    scanner.watchControl()->click();
    // The mode is free as soon as the click returns, so the SCAN that follows needs no wait.
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    scanner.scanControl()->click();
    ASSERT_TRUE(pumpEventsUntil([&] { return progressText(scanner).startsWith("Scan complete"); }, 30000));
    EXPECT_EQ(progressText(scanner), "Scan complete: 8 channels, 1 with signal");
}

TEST(DvbtScannerWidget, WatchDuringAScanIsRefusedAndTheScanGoesOn) {
    FakeFFmpeg ffmpeg;
    // Europe VHF III: the scan waits inside channel 7 (the third) until the
    // rows are checked, and inside channel 12 (the last) until the refusal
    // is. The dongle's own lock keeps a mode request out of a sweep under
    // way, so the request lands in a pause between channels 7 and 12.
    ReadGate third(190.5e6, 192.5e6);
    // Channel 12 is 177.5 + 7 * 7 = 226.5 MHz. Holding the scan there keeps it running until the
    // refusal has been checked.
    ReadGate last(225.5e6, 227.5e6);
    GeneratedDongle dongle({carrierBelow(177.5)}, {&third, &last});
    DVBTScannerWidget scanner(dongle.device.get());
    // Both gates watch the same engine, so if the test ends early, stopping the engine frees
    // whichever one is waiting.
    third.engine.store(scanner.scanEngine());
    last.engine.store(scanner.scanEngine());
    scanner.regionSelector()->setCurrentIndex(1);
    scanner.scanControl()->click();
    ASSERT_TRUE(pumpEventsUntil(
        [&] { return third.reached.load() && scanner.channelRows()->topLevelItemCount() == 2; }, 30000));
    // Channel 5 is the first of the plan and already measured, so its row can be watched while the
    // scan waits on channel 7.
    select(scanner, "5");
    ASSERT_TRUE(scanner.watchControl()->isEnabled());

    // Opened before the click: the request for the viewing mode waits for the dongle's lock, and
    // the sweep that holds it can't end while the gate is shut.
    third.open.store(true);
    scanner.watchControl()->click();
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kVideoPage);
    EXPECT_EQ(scanner.watchControl()->text(), "SIGNAL") << "it leads back to the signal view";
    EXPECT_EQ(scanner.videoViewer()->statusLabel()->text(), "Error");
    EXPECT_EQ(scanner.videoViewer()->videoWidget()->message(),
              "Error: Failed to acquire SDR for DVB-T viewing: DVB-T Scan holds it");
    // The viewer's own button can be used again after the failure, so a second try does not need
    // the row to be selected anew.
    EXPECT_TRUE(scanner.videoViewer()->watchButton()->isEnabled());
    EXPECT_FALSE(scanner.demodPipeline()->isActive());
    // The dongle is asked for first and the converter started after. In the other order a refusal
    // would leave a process to be stopped.
    EXPECT_FALSE(ffmpeg.ran()) << "no ffmpeg without the dongle";
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTScan);
    EXPECT_TRUE(scanner.scanEngine()->isRunning());
    // The failed viewing must not reset the scan controls: the scan is still running and STOP has
    // to stay usable.
    EXPECT_FALSE(scanner.scanControl()->isEnabled());
    EXPECT_TRUE(scanner.stopControl()->isEnabled());

    last.open.store(true);
    ASSERT_TRUE(pumpEventsUntil([&] { return progressText(scanner).startsWith("Scan complete"); }, 30000));
    // All eight channels are measured, and the carrier placed for channel 5 is still the single
    // lock, so the refused request cost the scan nothing.
    EXPECT_EQ(progressText(scanner), "Scan complete: 8 channels, 1 with signal");
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    // The viewing never began, yet the button still leads back to the signal page.
    scanner.watchControl()->click();
    EXPECT_EQ(scanner.rightPane()->currentIndex(), DVBTScannerWidget::kSignalPage);
    EXPECT_EQ(scanner.watchControl()->text(), "WATCH");
}

TEST(DvbtScannerWidget, DestroyingAScanningOrViewingTabGivesTheDongleBack) {
    FakeFFmpeg ffmpeg;
    GeneratedDongle dongle({});
    {
        DVBTScannerWidget scanner(dongle.device.get());
        scanner.scanControl()->click();
        // The worker takes the mode some time after the click. Leaving the scope before that would
        // test nothing.
        ASSERT_TRUE(pumpEventsUntil([&] { return dongle.device->ownerMode() == SDRDeviceMode::DVBTScan; }));
    }
    // The tab is gone when this is read, so its destruction must have waited for the worker to
    // release the dongle.
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    {
        DVBTScannerWidget scanner(dongle.device.get());
        scanner.onChannelScanned(measured(21, 474, -30.0, 37.0, true));
        select(scanner, "21");
        scanner.watchControl()->click();
        // No waiting here: WATCH takes the dongle within the click, while SCAN takes it on the
        // worker.
        ASSERT_EQ(dongle.device->ownerMode(), SDRDeviceMode::DVBTView);
    }
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    // Giving back the mode is not enough. The sample stream must have ended as well, since it
    // would feed a pipeline that no longer exists.
    EXPECT_FALSE(dongle.device->isStreaming());
    QCoreApplication::processEvents();  // emissions posted to the gone tab are dropped
}

// ---------------------------------------------------------------- window

TEST(DvbtScannerInTheWindow, TheDigitalTvTabRegistersWithItsLineRegionAndSummary) {
    // Stored before the window is built, because the tab takes up its settings while it is being
    // created. Choice 1 means Australia, the third row of the list.
    FeatureSettings("DvbtScanner", "DVB-T Scanner").setValue("defaultRegion", 1);
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    // Every read gives the same constant byte whatever the tuning, so the window has a dongle
    // without any signal.
    env.rtlSdrApi = RtlSdrReplayApi::fromGenerator([](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
        std::fill(buffer, buffer + len, uint8_t{127});
    });
    QStringList lines;
    {
        TovrinMainWindow window(env, [&lines](const QString& line) { lines << line; });
        QStringList texts;
        for (int i = 0; i < window.tabWidget()->count(); ++i) texts << window.tabWidget()->tabText(i);
        // A missing Digital TV tab gives -1, which can't equal the other index plus one, so this
        // checks that the tab exists as well as where it stands.
        EXPECT_EQ(texts.indexOf("Digital TV"), texts.indexOf("AM/FM Radio") + 1);
        EXPECT_TRUE(lines.contains("[DVB-T] Digital TV scanner tab activated"));
        // The cast gives null for a missing page or one of another type, and the assertion then
        // ends the test before the pointer is used.
        auto* scanner = qobject_cast<DVBTScannerWidget*>(window.featurePage("DvbtScanner"));
        ASSERT_NE(scanner, nullptr);
        // The tab must share the window's device. Ownership of the dongle is kept per device, so a
        // second one would not see who holds it.
        EXPECT_EQ(scanner->sdrDevice(), window.rtlSdrDevice());
        EXPECT_EQ(scanner->regionSelector()->currentText(), "Australia UHF (7 MHz)") << "the stored choice";

        // The summary is built from the live widgets, so these values must match an untouched tab.
        const QJsonObject shown = windowSummary(window)["digitalTv"].toObject();
        EXPECT_EQ(shown["region"].toString(), "Australia UHF (7 MHz)");
        EXPECT_EQ(shown["progress"].toString(), "Ready to scan");
        EXPECT_EQ(shown["rowCount"].toInt(), 0);
        EXPECT_EQ(shown["page"].toString(), "signal");
        EXPECT_EQ(shown["watchButton"].toString(), "WATCH");
        EXPECT_FALSE(shown["watchEnabled"].toBool());
        EXPECT_FALSE(shown["scanning"].toBool());
        EXPECT_FALSE(shown["viewing"].toBool());
    }
    // Puts the stored choice back to the first region once the window is gone, so later tests that
    // read this setting do not start on Australia.
    FeatureSettings("DvbtScanner", "DVB-T Scanner").setValue("defaultRegion", 0);
}

// ---------------------------------------------------------------- test bed

TEST(SdrTestbed, DigitalTvScansAGeneratedCarrierShowsItLockedAndWatchesIt) {
    const QString tool = sdrTestbedTool();
    ASSERT_FALSE(tool.isEmpty()) << "the test bed is built with this test";
    QTemporaryDir dir;
    // Each file goes into the temporary directory, and a failed write stops the test before the
    // tool is run.
    auto write = [&](const char* name, const QByteArray& text) { return writeTestFile(dir, name, text); };
    // Channel 6 of Europe VHF III is 184.5 MHz; the carrier sits 1.5 MHz
    // below. Channel 8 (198.5 MHz) carries a multiplex 20 dB above the noise.
    ASSERT_TRUE(write("carriers.txt", "183.0 -10\n198.5 -18.6 band 6.66\n"));
    // The script waits for the scan before it selects a row, since rows appear as channels are
    // measured and the dongle is busy until the end. "row:6" goes by channel number: the selected
    // row turns out to be the second one.
    ASSERT_TRUE(write("script.txt",
                      "@0 select:Europe VHF III (7 MHz)\n@0 click:SCAN\n@0 wait:scansCompleted\n@0 row:6\n"
                      "@0 click:WATCH\n"));

    test::ProgramRun run;
    // Starts from the inherited environment and adds one variable, so the tool keeps its paths but
    // runs the fake converter instead of an installed ffmpeg.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kFFmpegProgramEnv, fakeFFmpegPath());
    run.setProcessEnvironment(environment);
    // The run ends once frames have been emitted, which needs the scan, the selection and the
    // viewing to have worked in turn. The 60 s limit ends it otherwise.
    ASSERT_TRUE(run.start(tool, {"--tab", "dvbt", "--carriers", dir.filePath("carriers.txt"), "--script",
                                 dir.filePath("script.txt"), "--until", "framesEmitted", "--run-ms", "60000",
                                 "--state", dir.filePath("state.json")}))
        << run.error().toStdString();
    // Twice the tool's own limit, so a slow run ends by itself and still writes its state file
    // before this wait gives up.
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    const QJsonObject report = readJsonObject(dir.filePath("state.json"));
    const QJsonObject state = report["tabState"].toObject();
    EXPECT_EQ(state["progress"].toString(), "Scan complete: 8 channels, 2 with signal");
    EXPECT_EQ(state["rowCount"].toInt(), 8);
    EXPECT_EQ(state["lockedRows"].toInt(), 2);
    // The plan starts at channel 5, so index 1 is channel 6 and index 3 below is channel 8.
    const QJsonObject row = state["rows"].toArray().at(1).toObject();
    const QJsonArray texts = row["texts"].toArray();
    EXPECT_EQ(texts.at(0).toString(), "6");
    EXPECT_EQ(texts.at(1).toString(), "184.5 MHz");
    EXPECT_EQ(texts.at(4).toString(), "YES");
    const QJsonArray multiplex = state["rows"].toArray().at(3).toObject()["texts"].toArray();
    EXPECT_EQ(multiplex.at(0).toString(), "8");
    // The cell reads like "20.1 dB", so the part before the space is the number.
    EXPECT_NEAR(multiplex.at(2).toString().split(' ').at(0).toDouble(), 20.0, 3.0) << "its true SNR";
    EXPECT_EQ(multiplex.at(4).toString(), "YES");
    // The same green as QColor(76, 175, 80) in the row rules, written in hexadecimal.
    EXPECT_EQ(row["colour"].toString(), "#4caf50");
    EXPECT_TRUE(row["selected"].toBool());
    EXPECT_EQ(state["page"].toString(), "video");
    EXPECT_EQ(state["watchButton"].toString(), "SIGNAL");
    EXPECT_TRUE(state["viewing"].toBool());
    EXPECT_EQ(state["viewerStatus"].toString(), "Decoding...");
    EXPECT_TRUE(report["labels"].toArray().contains("Ch 6  184.5 MHz"));
    const QJsonObject dongle = report["dongle"].toObject();
    EXPECT_EQ(dongle["ownerMode"].toString(), "DVB-T View");
    // The scan ended on channel 12, so this frequency shows that WATCH tuned the dongle back to
    // channel 6.
    EXPECT_EQ(dongle["centerHz"].toDouble(), 184.5e6);
}

// A crowded band written as a carrier file: every station reads locked at
// its true SNR, whether or not its neighbours are on the air, and no empty
// channel between them does.
TEST(SdrTestbed, DigitalTvReadsEveryStationOfACrowdedBandLockedAtItsSnr) {
    const QString tool = sdrTestbedTool();
    ASSERT_FALSE(tool.isEmpty()) << "the test bed is built with this test";
    QTemporaryDir dir;
    const std::vector<DVBTFrequencyEntry> plan = DVBTFrequencyTable::getChannelsForRegion("Europe UHF (8 MHz)");
    // The stations are placed from the plan's first frequency in steps of 8 MHz, so station
    // positions and row numbers count from the same start.
    ASSERT_TRUE(writeTestFile(dir, "carriers.txt",
                              carrierFileText(tvMarketOnAir(plan[0].frequencyHz / 1e6, 8.0, false, dvbtOccupiedHz(8)))));
    ASSERT_TRUE(writeTestFile(dir, "script.txt", "@0 select:Europe UHF (8 MHz)\n@0 click:SCAN\n"));
    test::ProgramRun run;
    // No viewing follows, so the run ends with the scan and needs no converter. The limits are
    // longer than in the test above because 49 channels are measured instead of 8.
    ASSERT_TRUE(run.start(tool, {"--tab", "dvbt", "--carriers", dir.filePath("carriers.txt"), "--script",
                                 dir.filePath("script.txt"), "--until", "scansCompleted", "--run-ms", "90000",
                                 "--state", dir.filePath("state.json")}))
        << run.error().toStdString();
    ASSERT_TRUE(run.waitForFinished(180000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    const QJsonObject state = readJsonObject(dir.filePath("state.json"))["tabState"].toObject();
    EXPECT_EQ(state["progress"].toString(), "Scan complete: 49 channels, 15 with signal");
    const QJsonArray rows = state["rows"].toArray();
    // The loop below uses a row's position as its place in the band, so a missing row would shift
    // all the later readings.
    ASSERT_EQ(rows.size(), 49);
    std::vector<TvMarketReading> readings;
    for (int j = 0; j < rows.size(); ++j) {
        const QJsonArray texts = rows.at(j).toObject()["texts"].toArray();
        const bool locked = texts.at(4).toString() == "YES";
        // An unlocked row shows "--" and has no number to read, so it is passed on as 0. A locked
        // one loses its last three characters, " dB", before it is converted.
        readings.push_back({j, locked, locked ? texts.at(2).toString().chopped(3).toDouble() : 0.0});
    }
    expectTvMarketRead(readings);
}

// With ADS-B holding the dongle a scan said only "Failed to acquire SDR",
// and the list was cleared before the dongle was asked for, so the refused
// scan wiped the rows of the one before.
TEST(DvbtScannerWidget, AScanRefusedWhileAdsbTracksSaysWhoHoldsTheDongleAndKeepsTheRows) {
    GeneratedDongle dongle({});
    // The test takes the mode itself, in place of the ADS-B feature, and holds it to the end so
    // that the scan has no chance to get in.
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::ADSBTracking));
    DVBTScannerWidget scanner(dongle.device.get());
    scanner.onChannelScanned(measured(21, 474.0, -40.0, 25.0, true));
    scanner.onChannelScanned(measured(22, 482.0, -90.0, 0.0, false));
    scanner.onChannelScanned(measured(23, 490.0, -45.0, 20.0, true));
    scanner.scanControl()->click();
    // The worker's refusal has to be delivered before the rows are counted, otherwise the check
    // would run before the widget had handled it.
    ASSERT_TRUE(pumpEventsUntil([&] { return progressText(scanner).startsWith("Error"); }));
    EXPECT_EQ(progressText(scanner), "Error: Failed to acquire SDR for DVB-T scanning: ADS-B Tracking holds it");
    EXPECT_TRUE(scanControlsIdle(scanner));
    // Both the rows and the list behind them must survive. Rows without their entries could still
    // be selected but would have no measurement to show.
    EXPECT_EQ(scanner.channelRows()->topLevelItemCount(), 3);
    EXPECT_EQ(scanner.scannedChannels().size(), 3u);
    EXPECT_EQ(scanner.channelRows()->topLevelItem(2)->text(0), "23");
    // The status text confirms that the refused scan left the owner and its frequency untouched.
    EXPECT_EQ(rtlSdrStatusText(dongle.device->activity(), dongle.device->deviceInfo()),
              "Active | ADS-B Tracking 1090.0 MHz idle  24-1766 MHz");
    dongle.device->releaseMode();
}

// On a laptop the tab is about 700 px wide: with more rows than the list
// shows, its scroll bar appears and every column, "Lock" last, still lies
// whole beside it.
TEST(DvbtScannerWidget, EveryColumnStaysClearOfTheScrollBarOnANarrowTab) {
    DVBTScannerWidget scanner(nullptr);
    // Forty channels are far more than a 400 px high tab can show, which forces the scroll bar to
    // appear. The frequency follows the Europe UHF plan: 306 + 8 * 21 = 474 MHz.
    for (int channel = 21; channel <= 60; ++channel)
        scanner.onChannelScanned(measured(channel, 306 + 8 * channel, -60.0, 20.0, true));
    scanner.resize(700, 400);
    scanner.show();
    QTreeWidget* tree = scanner.channelRows();
    // The scroll bar is shown only after the window has been laid out, and it narrows the
    // viewport. Measuring earlier would use the wider list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->verticalScrollBar()->isVisible(); }));
    const QHeaderView* header = tree->header();
    // The left edge of the last column plus the width of its heading in the list's font, which is
    // the rightmost point the heading's text needs.
    const int lockEnd = header->sectionViewportPosition(4) + tree->fontMetrics().horizontalAdvance(QStringLiteral("Lock"));
    // The viewport's width leaves out the vertical scroll bar, so staying inside it means that the
    // text is not covered.
    EXPECT_LE(lockEnd, tree->viewport()->width()) << "the list is " << tree->width() << " px wide";
    // Without this check the columns could overflow and still be reached by scrolling sideways.
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
}
