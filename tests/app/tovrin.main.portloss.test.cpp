// Serial instruments that go quiet or talk nonsense with their port open,
// tried on the three emulated instruments in the window: the overview row,
// the page, the dot, the displays' caption and the console at each step
// (live, not responding or unreadable, live again).
#include "tovrin.main.window.h"

#include "command.centre.labels.h"
#include "qt.event.wait.h"
#include "sanitizer.slowdown.h"
#include "serial.rfexplorer.emulator.h"
#include "three.instruments.window.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.io.worker.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <string>
#include <vector>

using namespace QELTQuorvel;
using test::kEmf390Page;
using test::kRfExplorerPage;
using test::kTinySAPage;
using test::OverviewRow;
using test::overviewRow;
using test::ThreeInstruments;
using test::value;
using test::waitFor;

namespace {

using test::kDotOff;
using test::kDotOn;
using test::nextTick;

// How long a state may take to show. A tinySA poll that gets nothing reads
// for the shell's 1.5 s time-out, and the polls come every 0.5 s: silence
// shows after about kMissedPollsForSilence such polls. The bound is three
// times that, stretched in a sanitizer build.
constexpr int kPollSpanMs = 1500 + 500;
const int kSilenceBoundMs = int(kMissedPollsForSilence) * kPollSpanMs * 3 * test::kSanitizerSlowdown;
// The meter's polls that go unanswered leave the line owing: the next one
// is written only once the line has stayed quiet kOwedReplyLimitMs.
const int kMeterSilenceBoundMs =
    int(kMissedPollsForSilence) * int(kOwedReplyLimitMs + 1000) * 2 * test::kSanitizerSlowdown;
// Live data (sweeps every 0.5 s, the first after the bring-up) and the 2 s tick.
const int kLiveBoundMs = 10000 * test::kSanitizerSlowdown;

int count(const TovrinMainWindow& window, const QString& text) {
    return window.consoleView()->toPlainText().count(text);
}

// The "X:", "Y:" and "Z:" labels of an EMF-390 page group, in that order.
std::vector<QLabel*> axes(const TovrinMainWindow& window, const QString& group) {
    std::vector<QLabel*> out(3, nullptr);
    QGroupBox* box = test::groupOf(window, kEmf390Page, group);
    if (!box) return out;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        const QString text = label->text();
        for (int i = 0; i < 3; ++i)
            if (text.startsWith(QString(QChar('X' + i)) + QStringLiteral(": "))) out[size_t(i)] = label;
    }
    return out;
}

}  // namespace

// A tinySA that hangs with its port open used to stay "Active" with its
// last peak until quit, and nothing was said.
TEST(InstrumentSilence, TinySAQuietWithItsPortOpenThenAnsweringAgain) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    const OverviewRow row = overviewRow(window, "TinySA4");
    QLabel* status = value(window, kTinySAPage, "TinySA4 Ultra", "Status:");
    QLabel* power = value(window, kTinySAPage, "Current Sweep", "Power:");
    ASSERT_TRUE(row.status && row.dot && status && power);
    const QString port = QString::fromStdString(bench.sa.pty.devicePath());
    const QString warning = "[WARN] TinySA4 not responding on " + port + " since ";
    const QString again = "[INFO] TinySA4 answering again on " + port;

    // Live, after a few replies.
    ASSERT_TRUE(waitFor(
        [&] {
            return bench.sa.tinysa->dataRequests() >= 3 && row.status->text().startsWith("Active | ") &&
                   row.dot->styleSheet() == kDotOn;
        },
        kLiveBoundMs));
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_EQ(window.sweepDisplayAnalyser(), "TinySA4");
    for (const QString& caption : window.sweepSourceCaptions()) EXPECT_EQ(caption, "Analyser: TinySA4");

    // Not responding.
    bench.sa.tinysa->setSilent(true);
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Not responding since "); }, kSilenceBoundMs))
        << row.status->text().toStdString();
    EXPECT_EQ(status->text(), "Not responding");
    EXPECT_EQ(status->objectName(), "inactiveLabel");
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_EQ(power->text(), "-- dBm") << "the last peak is no current reading";
    EXPECT_EQ(count(window, warning), 1);
    for (const QString& caption : window.sweepSourceCaptions())
        EXPECT_TRUE(caption.startsWith("Analyser: TinySA4 - not responding since ")) << caption.toStdString();
    // The tick neither turns the dot green nor says it again.
    ASSERT_TRUE(nextTick(window));
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_TRUE(row.status->text().startsWith("Not responding since "));
    EXPECT_EQ(count(window, warning), 1);

    // Answering again.
    bench.sa.tinysa->setSilent(false);
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Active | "); }, kSilenceBoundMs))
        << row.status->text().toStdString();
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_EQ(status->objectName(), "activeLabel");
    EXPECT_EQ(row.dot->styleSheet(), kDotOn);
    EXPECT_TRUE(power->text().endsWith(" dBm") && power->text() != "-- dBm");
    EXPECT_EQ(count(window, again), 1);
    EXPECT_EQ(count(window, warning), 1);
    for (const QString& caption : window.sweepSourceCaptions()) EXPECT_EQ(caption, "Analyser: TinySA4");
}

// A meter that goes quiet kept its last "12.50 mG | 3.25 V/m" for ever; one
// that misses a single reply in a cycle showed 0.00 for it. Silence shows
// after three polls without a reply, which on a line that owes an answer
// are kOwedReplyLimitMs apart.
TEST(InstrumentSilence, MeterMissingOneReplyThenQuietThenAnsweringAgain) {
    ThreeInstruments bench(false);
    {
        FeatureSettings stored(QStringLiteral("EMF390Device"), QStringLiteral("EMF-390 Device"));
        stored.setValue(QStringLiteral("pollIntervalMs"), 500);
    }
    bench.open();
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    const OverviewRow row = overviewRow(window, "EMF-390");
    QLabel* status = value(window, kEmf390Page, "GQ-EMF-390", "Status:");
    QLabel* emf = value(window, kEmf390Page, "EMF (Magnetic Field)", "Combined:");
    QLabel* ef = value(window, kEmf390Page, "EF (Electric Field)", "Combined:");
    const std::vector<QLabel*> emfAxes = axes(window, "EMF (Magnetic Field)");
    const std::vector<QLabel*> efAxes = axes(window, "EF (Electric Field)");
    ASSERT_TRUE(row.status && status && emf && ef && efAxes[0] && efAxes[1] && emfAxes[0]);
    const QString warning = "[WARN] GQ-EMF-390 not responding on " + bench.meterPort + " since ";
    const QString again = "[INFO] GQ-EMF-390 answering again on " + bench.meterPort;

    ASSERT_TRUE(waitFor([&] { return row.status->text().contains("12.50 mG") && efAxes[0]->text() == "X: 4.40"; },
                        kLiveBoundMs));
    EXPECT_EQ(status->text(), "Connected");

    // One command of the cycle goes unanswered: that value is not measured,
    // nor the rest of the cycle, whose commands are not asked while the
    // line owes the answer; what came before is.
    bench.meter.remove("GETEF_X");
    ASSERT_TRUE(waitFor([&] { return efAxes[0]->text() == "X: --"; }, kLiveBoundMs)) << efAxes[0]->text().toStdString();
    EXPECT_EQ(efAxes[1]->text(), "Y: --");
    EXPECT_EQ(emfAxes[0]->text(), "X: 1.10");
    EXPECT_EQ(count(window, warning), 0) << "polls not written while the line owes are no missed polls";
    EXPECT_TRUE(row.status->text().contains("12.50 mG"));
    bench.meter.set("GETEF_X", "EF = 4.4 V/m");
    ASSERT_TRUE(waitFor([&] { return efAxes[0]->text() == "X: 4.40"; }, kLiveBoundMs));

    // Not responding.
    bench.meter.remove("GETEMF");
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Not responding since "); }, kMeterSilenceBoundMs))
        << row.status->text().toStdString();
    EXPECT_EQ(status->text(), "Not responding");
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_EQ(emf->text(), "-- mG");
    EXPECT_EQ(ef->text(), "-- V/m");
    for (QLabel* axis : {emfAxes[0], efAxes[0], efAxes[1]}) EXPECT_TRUE(axis->text().endsWith(": --"));
    auto* hud = qobject_cast<EMF390HUDWidget*>(window.featurePage(QStringLiteral("EMF390HUD")));
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->connection()->text(), "NOT RESPONDING");
    EXPECT_EQ(count(window, warning), 1);
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);

    // Answering again.
    bench.meter.set("GETEMF", "EMF = 12.5 mG");
    ASSERT_TRUE(waitFor([&] { return row.status->text().contains("12.50 mG"); }, kMeterSilenceBoundMs));
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_EQ(emf->text(), "12.50 mG");
    EXPECT_EQ(efAxes[0]->text(), "X: 4.40");
    EXPECT_EQ(hud->connection()->text(), "CONNECTED");
    EXPECT_EQ(row.dot->styleSheet(), kDotOn);
    EXPECT_EQ(count(window, again), 1);
    EXPECT_EQ(count(window, warning), 1);
}

// An RF Explorer whose stream stopped kept "Active | SA Mode ..." for ever.
TEST(InstrumentSilence, RfExplorerStreamStoppedThenRunningAgain) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    const OverviewRow row = overviewRow(window, "RF Explorer");
    QLabel* status = value(window, kRfExplorerPage, "", "Status:");
    ASSERT_TRUE(row.status && row.dot && status);
    const QString warning = "[WARN] RF Explorer not responding on " + bench.rfePort + " since ";
    const QString again = "[INFO] RF Explorer answering again on " + bench.rfePort;
    ASSERT_TRUE(waitFor([&] { return window.rfExplorerDevice()->sweepsDelivered() >= 2; }, kLiveBoundMs));
    const QString active = row.status->text();
    EXPECT_TRUE(active.startsWith("Active | SA Mode")) << active.toStdString();
    EXPECT_TRUE(row.dot->styleSheet().contains("#4caf50"));

    bench.rfe->setSweepFrame({});  // the analyser froze: no more frames
    const int streamBoundMs = int(RFExplorerDevice::kMinStreamSilenceMs) * 3 * test::kSanitizerSlowdown;
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Not responding since "); }, streamBoundMs))
        << row.status->text().toStdString();
    EXPECT_EQ(status->text(), "Not responding");
    EXPECT_EQ(status->objectName(), "inactiveLabel");
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_EQ(count(window, warning), 1);
    ASSERT_TRUE(nextTick(window));
    EXPECT_TRUE(row.status->text().startsWith("Not responding since "));
    EXPECT_EQ(count(window, warning), 1);

    bench.rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 50);
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Active | SA Mode"); }, streamBoundMs))
        << row.status->text().toStdString();
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_TRUE(row.dot->styleSheet().contains("#4caf50"));
    EXPECT_EQ(count(window, again), 1);
    EXPECT_EQ(count(window, warning), 1);
}

// Levels no analyser can report (1e308 printed as 309 digits in dBm in the
// row) were shown; lines that are no level dropped sweeps with nothing said
// on the console while the row said "Connected". Each case is an episode:
// refused sweeps, one warning, the row says so, nothing reaches the
// displays; then readable sweeps bring everything back.
TEST(InstrumentSilence, TinySAUnreadableSweepsAreRefusedAndSaidOncePerEpisode) {
    ThreeInstruments bench;
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    const OverviewRow row = overviewRow(window, "TinySA4");
    QLabel* status = value(window, kTinySAPage, "TinySA4 Ultra", "Status:");
    auto* trace = window.findChild<LiveTraceWidget*>();
    ASSERT_TRUE(row.status && status && trace);
    const QString port = QString::fromStdString(bench.sa.pty.devicePath());
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Active | "); }, kLiveBoundMs));

    const struct {
        const char* name;
        const char* line;
        const char* fault;
    } kCases[] = {
        {"huge-level", "1e308", "level 1e+308 dBm is outside -200 to 100 dBm"},
        {"huge-negative-level", "-9.9e+99", "level -9.9e+99 dBm is outside -200 to 100 dBm"},
        {"nan", "nan", "\"nan\" is not a level"},
        {"inf", "inf", "\"inf\" is not a level"},
        {"glued-text", "12abc", "\"12abc\" is not a level"},
    };
    int episodes = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string bad = c.line;
        bench.sa.tinysa->setDataBody([bad](double, double, uint32_t points) {
            std::string body;
            for (uint32_t i = 0; i < points; ++i) body += (i == points / 2 ? bad : std::string("-90.0")) + "\r\n";
            return body;
        });
        ASSERT_TRUE(waitFor([&] { return row.status->text() == "Receiving unreadable sweeps"; }, kLiveBoundMs))
            << row.status->text().toStdString();
        ++episodes;
        const QString warning = "[WARN] TinySA4 on " + port + " is sending unreadable sweeps: " + c.fault;
        EXPECT_EQ(count(window, warning), 1);
        EXPECT_EQ(status->text(), "Unreadable data");
        EXPECT_EQ(row.dot->styleSheet(), kDotOff);
        EXPECT_EQ(test::groupOf(window, kTinySAPage, "TinySA4 Ultra")->title(), "TinySA4 Ultra")
            << "the title still calls it active";
        // More refused sweeps: nothing new said. The displays follow the RF
        // Explorer, whose sweeps can be read, from the first episode on.
        const size_t asked = bench.sa.tinysa->dataRequests();
        ASSERT_TRUE(waitFor([&] { return bench.sa.tinysa->dataRequests() >= asked + 3; }, kLiveBoundMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(count(window, warning), 1);
        EXPECT_EQ(count(window, "is sending unreadable sweeps: "), episodes);
        EXPECT_EQ(row.status->text(), "Receiving unreadable sweeps");
        EXPECT_EQ(window.sweepDisplayAnalyser(), "RF Explorer");

        bench.sa.tinysa->setDataBody({});
        ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Active | "); }, kLiveBoundMs));
        EXPECT_EQ(status->text(), "Connected");
        EXPECT_EQ(test::groupOf(window, kTinySAPage, "TinySA4 Ultra")->title(), "TinySA4 Ultra (Active)");
        EXPECT_EQ(count(window, "[INFO] TinySA4 on " + port + " is sending readable sweeps again ("), episodes);
        EXPECT_LT(row.status->text().size(), 40) << row.status->text().toStdString();
    }
    // Readable again, the tinySA stays behind the analyser that took over.
    EXPECT_EQ(window.sweepDisplayAnalyser(), "RF Explorer");
    EXPECT_EQ(count(window, "[DISPLAY] TinySA4 sends unreadable sweeps - the spectrum displays now show RF Explorer"), 1);
    EXPECT_GT(trace->sampleCount(), 0);
}

// A tinySA unreadable from its very first sweep, beside an RF Explorer: the
// sweeping starts during the bring-up, before the window listens, and that
// episode was lost: the row read "Connected" with a green dot, the console
// said nothing, and the displays kept following the tinySA.
TEST(InstrumentSilence, TinySAUnreadableFromItsFirstSweepBesideAnRfExplorer) {
    ThreeInstruments bench(false);
    ASSERT_TRUE(bench.ready);
    bench.sa.tinysa->setDataBody([](double, double, uint32_t points) {
        std::string body;
        for (uint32_t i = 0; i < points; ++i) body += (i == 3 ? std::string("1e308") : std::string("-90.0")) + "\r\n";
        return body;
    });
    bench.open();
    ASSERT_TRUE(bench.connected());
    TovrinMainWindow& window = *bench.window;
    const OverviewRow row = overviewRow(window, "TinySA4");
    QLabel* status = value(window, kTinySAPage, "TinySA4 Ultra", "Status:");
    ASSERT_TRUE(row.status && row.dot && status);
    const QString port = QString::fromStdString(bench.sa.pty.devicePath());
    const QString warning = "[WARN] TinySA4 on " + port +
                            " is sending unreadable sweeps: level 1e+308 dBm is outside -200 to 100 dBm";

    ASSERT_TRUE(waitFor([&] { return row.status->text() == "Receiving unreadable sweeps"; }, kLiveBoundMs))
        << row.status->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return window.rfExplorerDevice()->sweepsDelivered() >= 2; }, kLiveBoundMs));
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(status->text(), "Unreadable data");
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_EQ(count(window, warning), 1);
    EXPECT_EQ(window.sweepDisplayAnalyser(), "RF Explorer");
    for (const QString& caption : window.sweepSourceCaptions()) EXPECT_EQ(caption, "Analyser: RF Explorer");
    auto* trace = window.findChild<LiveTraceWidget*>();
    ASSERT_NE(trace, nullptr);
    EXPECT_TRUE(waitFor([&] { return trace->sampleCount() > 0; }, kLiveBoundMs)) << "the RF Explorer's sweeps are shown";

    bench.sa.tinysa->setDataBody({});
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Active | "); }, kLiveBoundMs));
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_TRUE(window.consoleView()->toPlainText().contains(
        QRegularExpression("\\[INFO\\] TinySA4 on \\S+ is sending readable sweeps again \\([0-9]+ sweeps refused\\)")));
    EXPECT_EQ(count(window, warning), 1);
}

// An RF Explorer whose every frame carries another point count than its
// configuration (100 for 112): each frame counted as live before it was
// refused, so the row read "Active" with a green dot while the displays had
// nothing, and only the log said why.
TEST(InstrumentSilence, RfExplorerFramesOfAnotherPointCountAreUnreadable) {
    ThreeInstruments bench(false);
    ASSERT_TRUE(bench.ready);
    bench.sa.tinysa->setSilent(true);  // no tinySA: the RF Explorer holds the displays
    bench.rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(100, 200)), 50);
    bench.open();
    TovrinMainWindow& window = *bench.window;
    ASSERT_TRUE(window.rfExplorerDevice() && window.rfExplorerDevice()->isConnected());
    const OverviewRow row = overviewRow(window, "RF Explorer");
    QLabel* status = value(window, kRfExplorerPage, "", "Status:");
    ASSERT_TRUE(row.status && row.dot && status);
    const QString warning = "[WARN] RF Explorer on " + bench.rfePort +
                            " is sending unreadable sweeps: frames of 100 points, the analyser is configured for 112";

    ASSERT_TRUE(waitFor([&] { return row.status->text() == "Receiving unreadable sweeps"; }, kLiveBoundMs))
        << row.status->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return window.rfExplorerDevice()->sweepsRefused() >= 5; }, kLiveBoundMs));
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(status->text(), "Unreadable data");
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_EQ(count(window, warning), 1);
    for (const QString& caption : window.sweepSourceCaptions())
        EXPECT_TRUE(caption.startsWith("Analyser: RF Explorer - unreadable sweeps since ") &&
                    caption.endsWith(", no good sweep yet"))
            << caption.toStdString();

    bench.rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 50);
    ASSERT_TRUE(waitFor([&] { return row.status->text().startsWith("Active | SA Mode"); }, kLiveBoundMs))
        << row.status->text().toStdString();
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_TRUE(window.consoleView()->toPlainText().contains(QRegularExpression(
        "\\[INFO\\] RF Explorer on \\S+ is sending readable sweeps again \\([0-9]+ sweeps refused\\)")));
    EXPECT_EQ(count(window, warning), 1);
    for (const QString& caption : window.sweepSourceCaptions()) EXPECT_EQ(caption, "Analyser: RF Explorer");
}

// A lost meter left its last reading on screen as current: the heads-up
// display kept the large EMF and EF with "STATUS: ELEVATED 12.5 mG" while
// only a corner said "NOT RESPONDING" or "DISCONNECTED", the page showed
// "Combined: -- mG" beside "X: 1.10 Y: 2.20 Z: 3.30", and the group stayed
// "(Active)". Later the "--" kept the amber of the last elevated reading and
// the display "MODE: EMF/EF/RF". After each kind of loss every face says
// there is no reading, in no reading's colour.
TEST(InstrumentSilence, ALostMeterLeavesNoReadingShownAsCurrent) {
    enum class Loss { Unplugged, NotResponding, Unreadable, ReconnectFailed };
    const struct {
        const char* name;
        Loss loss;
        const char* page;     // the page's "Status:" once it shows
        const char* corner;   // the display's connection label
    } kCases[] = {
        {"unplugged", Loss::Unplugged, "Searching...", "DISCONNECTED"},
        {"not-responding", Loss::NotResponding, "Not responding", "NOT RESPONDING"},
        {"unreadable", Loss::Unreadable, "Unreadable data", "UNREADABLE DATA"},
        {"reconnect-failed", Loss::ReconnectFailed, "Disconnected: reconnection failed on ", "DISCONNECTED"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ThreeInstruments bench;
        ASSERT_TRUE(bench.connected());
        TovrinMainWindow& window = *bench.window;
        QLabel* status = value(window, kEmf390Page, "GQ-EMF-390", "Status:");
        QLabel* emf = value(window, kEmf390Page, "EMF (Magnetic Field)", "Combined:");
        const std::vector<QLabel*> emfAxes = axes(window, "EMF (Magnetic Field)");
        const std::vector<QLabel*> efAxes = axes(window, "EF (Electric Field)");
        auto* hud = qobject_cast<EMF390HUDWidget*>(window.featurePage(QStringLiteral("EMF390HUD")));
        ASSERT_TRUE(status && emf && emfAxes[0] && efAxes[0] && hud);
        ASSERT_TRUE(waitFor([&] { return emfAxes[0]->text() == "X: 1.10" && hud->emfValue()->text() == "12.50"; },
                            kLiveBoundMs));
        EXPECT_EQ(hud->status()->text(), "ELEVATED  12.5 mG");
        ASSERT_TRUE(waitFor([&] { return hud->mode()->text() == "EMF/EF/RF"; }, kLiveBoundMs));
        ASSERT_TRUE(emf->styleSheet().contains("#ffc107")) << "an elevated reading is amber";

        switch (c.loss) {
            case Loss::Unplugged:
                bench.meter.pty.unplug();
                break;
            case Loss::NotResponding:
                bench.meter.remove("GETEMF");
                break;
            case Loss::Unreadable:
                bench.meter.set("GETEMF", "EMF = 12abc");
                break;
            case Loss::ReconnectFailed: {
                AutoFeatureConfigDialog* dialog = bench.openDialog(&TovrinMainWindow::openEMF390ConfigDialog);
                ASSERT_NE(dialog, nullptr);
                bench.meter.remove("GETVER");
                test::setDialogChoiceValue(dialog, "baudRate", 57600);
                ASSERT_TRUE(test::applyAndSettle(dialog));
                break;
            }
        }
        ASSERT_TRUE(waitFor([&] { return status->text().startsWith(c.page); }, kMeterSilenceBoundMs))
            << status->text().toStdString();
        QCoreApplication::processEvents();
        EXPECT_FALSE(test::groupOf(window, kEmf390Page, "GQ-EMF-390")->title().contains("(Active)"));
        EXPECT_EQ(emf->text(), "-- mG");
        EXPECT_FALSE(emf->styleSheet().contains("#ffc107")) << emf->styleSheet().toStdString();
        EXPECT_EQ(hud->mode()->text(), "--");
        for (QLabel* axis : {emfAxes[0], emfAxes[1], emfAxes[2], efAxes[0]})
            EXPECT_TRUE(axis->text().endsWith(": --")) << axis->text().toStdString();
        EXPECT_EQ(hud->connection()->text(), c.corner);
        EXPECT_EQ(hud->emfValue()->text(), "--");
        EXPECT_EQ(hud->efValue()->text(), "--");
        EXPECT_EQ(hud->emfAxisValues()[0]->text(), "--");
        EXPECT_EQ(hud->status()->text(), QStringLiteral("NO READING - ") +
                                             (c.loss == Loss::Unplugged || c.loss == Loss::ReconnectFailed
                                                  ? QStringLiteral("METER DISCONNECTED")
                                                  : QString::fromLatin1(c.corner)));
        ASSERT_TRUE(nextTick(window));  // the status refresh keeps what is true
        EXPECT_EQ(emf->text(), "-- mG");
        EXPECT_EQ(hud->emfValue()->text(), "--");
    }
}
