// Start-up bring-up of the main window's devices: the port listing, one
// driver per recognised instrument (emulated on ptys named through the port
// table), failures that leave a device out, the RTL-SDR lines, the
// heads-up-display tab and the sweep hand-off.
#include "tovrin.main.window.h"

#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "file.permission.checks.h"
#include "quorvel.log.capture.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.device.types.h"
#include "tovrin.main.feature.tabs.h"
#include "tovrin.settings.store.h"
#include "qt.event.wait.h"
#include "qt.text.list.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include <sys/stat.h>

#include <cstring>
#include <ctime>

using namespace QELTQuorvel;
using QELTQuorvel::test::joined;
using QELTQuorvel::test::waitFor;

namespace {

// Version reply given to both emulated tinySAs in this file. The model it stands for refuses a
// sweep up to 5800 MHz and takes one up to 960 MHz, which the first test relies on, so a different
// reply here can change those console lines.
constexpr const char* kBasicVersion = "tinySA_v1.3-2\r\nHW Version:V0.3.1";

// Counts the CPU time of the whole process, all threads together, so time spent asleep adds
// nothing. For example, 1 s and 250000000 ns give 1000 + 250 = 1250 ms. Fractions of a millisecond
// are cut off, which does not matter to callers that compare two readings.
long long processCpuMs() {
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

SerialPortEntry portEntry(const QString& location, int vid, int pid, const QString& description) {
    return test::portEntry(location, vid, pid, description);
}

// The tag may stand anywhere in a line and case counts: "TinySA4" picks "[WARN] TinySA4 connection
// failed" but not a port listing that quotes "tinySA4". Order and repeats are kept, so callers can
// compare whole sequences and count how often something was said.
QStringList tagged(const QStringList& lines, const QString& tag) {
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(tag) || l.contains(tag)) out << l;
    return out;
}

// A tinySA answering on its own pty. If the pty is not ready, the constructor stops early and both
// pointers stay null, so a test must assert ready() before it uses them. The emulator holds on to
// the peer by reference, so the two are built in that order.
struct Emulated {
    Emulated() {
        if (!pty.isReady()) return;
        peer = std::make_unique<test::ScriptedSerialPeer>(pty.peerPath());
        tinysa = std::make_unique<test::TinySAEmulator>(*peer);
        tinysa->setVersion(kBasicVersion);
        // The live trace check in the first test expects its peak near this frequency, within 2
        // MHz.
        tinysa->setCarrier(433.92e6, -45.0);
    }
    // The peer is tested for null before isOpen(), because an unready pty leaves it unset.
    bool ready() const { return pty.isReady() && peer && peer->isOpen(); }
    test::PtyPair pty;
    // The emulator answers on the peer's thread: the peer (and its thread)
    // goes first.
    std::unique_ptr<test::TinySAEmulator> tinysa;
    // Declared last, so destroyed first: the thread that calls into the emulator ends before the
    // emulator and the pty go.
    std::unique_ptr<test::ScriptedSerialPeer> peer;
};

}  // namespace

TEST(MainWindowDevices, EmulatedTinySAIsListedConnectedAndSweeps) {
    Emulated analyser;
    ASSERT_TRUE(analyser.ready());
    QTemporaryDir dir;
    // A CH340 port that is also named like a tinySA: the tinySA takes it and
    // the EMF-390 pass must not open it a second time.
    const QString location = dir.filePath("cu.usbserial-1");
    // The link gives the pty a file name of the test's choosing. Opening it opens the pty behind
    // it, while the console shows the last part of the link's path, "cu.usbserial-1".
    ASSERT_TRUE(QFile::link(QString::fromStdString(analyser.pty.devicePath()), location));

    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    // The first entry covers a port with no USB identity: the vendor id -1 is listed as 0x0000 and
    // the empty description as "(no description)".
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
        portEntry("/dev/ttyS0", -1, 0, ""),
        portEntry(location, 0x1A86, 0x7523, "tinySA via CH340"),
    });
    // Declared before the window because the window's log callback writes to it by reference; it
    // has to outlive the window. The same order is kept in the other tests.
    QStringList seen;
    // The constructor lists the ports and connects the instruments before it returns, so the
    // start-up lines and device pointers are checked below without waiting.
    TovrinMainWindow window(env, [&](const QString& line) { seen << line; });

    ASSERT_NE(window.tinySADevice(), nullptr);
    EXPECT_TRUE(window.tinySADevice()->isConnected());
    EXPECT_TRUE(window.tinySADevice()->isSweeping());
    EXPECT_EQ(window.emf390Device(), nullptr);
    // The whole filtered list is compared, so an extra, missing or reordered line fails. The
    // warning about the skipped meter carries "[WARN]" and not "[USB]", so this list leaves it out
    // and it is checked separately.
    EXPECT_EQ(joined(tagged(seen, "[USB]")),
              joined({"[USB] 2 serial ports detected at startup:",
                      "[USB]   ttyS0  VID=0x0000 PID=0x0000  \"(no description)\"",
                      "[USB]   cu.usbserial-1  VID=0x1a86 PID=0x7523  \"tinySA via CH340\"",
                      "[USB] TinySA4 detected on cu.usbserial-1 (via description match)",
                      "[USB] TinySA4 connected - starting continuous sweep",
                      "[USB] GQ-EMF-390 candidate detected on cu.usbserial-1"}));
    EXPECT_TRUE(seen.contains(
        "[WARN] GQ-EMF-390 candidate on cu.usbserial-1 skipped - port already in use by another device"));

    // Sweeps reach both 2-D plots (and with them the other inputs, fed in
    // the same call).
    const QList<Spectrum2DWidget*> plots = window.findChildren<Spectrum2DWidget*>();
    // An assertion rather than an expectation, since the wait below indexes plots[0] and plots[1].
    ASSERT_EQ(plots.size(), 2);
    EXPECT_TRUE(waitFor([&] {
        return !plots[0]->liveTrace().empty() && !plots[1]->liveTrace().empty();
    })) << "no sweep reached the displays";
    auto* surface = window.findChild<Spectrum3DWidget*>();
    auto* trace = window.findChild<LiveTraceWidget*>();
    ASSERT_TRUE(surface && trace);
    // Waiting for at least one sample is also what makes the front() call below valid.
    EXPECT_TRUE(waitFor([&] { return surface->linesReceived() > 0 && trace->sampleCount() > 0; }));
    // The live trace gets the peak pair: the emulated carrier at 433.92 MHz.
    EXPECT_NEAR(trace->samplesSnapshot().front().freqHz, 433.92e6, 2e6);
    const SweepDisplayInputs inputs = window.sweepDisplayInputs();
    EXPECT_TRUE(inputs.waterfall && inputs.spectrum2D && inputs.rfSpectrum2D && inputs.rfWaterfall &&
                inputs.surface3D && inputs.liveTrace);

    // A profile range the model refuses is said as a warning, one it takes
    // as the range line.
    window.investigationCombo()->setCurrentText("TSCM Sweep");
    // The combo box change is handled inside setCurrentText, so the warning is already in the list
    // when the call returns.
    EXPECT_TRUE(seen.contains("[WARN] TinySA refused sweep range: 0.1 - 5800.0 MHz"));
    // Has to be checked before the next profile is chosen: a refused range must not be announced
    // as set, while the accepted one adds a "[TINYRSA]" line.
    EXPECT_TRUE(tagged(seen, "[TINYRSA]").isEmpty());
    window.investigationCombo()->setCurrentText("Full Tactical");
    EXPECT_TRUE(seen.contains("[TINYRSA] Sweep range set: 0.1 - 960.0 MHz"));
}

// Two candidates are offered for each instrument and none of the paths exists. Only the first of
// each kind may be tried, so "gone-2" and "wchusbserial-10" must not appear in any connection
// line.
TEST(MainWindowDevices, FailedConnectLeavesTheDeviceOutAndTriesNoOtherPort) {
    QTemporaryDir dir;
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
        portEntry(dir.filePath("gone-1"), 0x0483, 0x5740, "tinySA4"),
        portEntry(dir.filePath("gone-2"), 0x0483, 0x5740, "tinySA4"),
        portEntry(dir.filePath("wchusbserial-9"), 0x1A86, 0x7523, ""),
        portEntry(dir.filePath("wchusbserial-10"), 0x1A86, 0x7523, ""),
    });
    QStringList seen;
    TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
    EXPECT_EQ(window.tinySADevice(), nullptr);
    EXPECT_EQ(window.emf390Device(), nullptr);
    // The lines are grouped by instrument, so the order is checked within each group and not
    // between them. The port listing stays out because its descriptions say "tinySA4" with a small
    // t and the filter respects case.
    const QStringList usb = tagged(seen, "TinySA4") + tagged(seen, "GQ-EMF-390");
    const QString fix = QStringLiteral(" - check the cable and that the instrument is switched on");
    EXPECT_EQ(joined(usb), joined({"[USB] TinySA4 detected on gone-1",
                                   "[WARN] TinySA4 connection failed: No such port " + dir.filePath("gone-1") + fix,
                                   "[USB] GQ-EMF-390 candidate detected on wchusbserial-9",
                                   "[WARN] GQ-EMF-390 connection failed on wchusbserial-9: No such port " +
                                       dir.filePath("wchusbserial-9") + fix}));
    // A meter that failed to connect must not leave an empty display tab behind.
    for (int i = 0; i < window.tabWidget()->count(); ++i)
        EXPECT_NE(window.tabWidget()->tabText(i), "EMF-390 HUD");
}

TEST(MainWindowDevices, RtlSdrLines) {
    const struct {
        const char* name;
        uint32_t dongles;
        QStringList want;
    } kCases[] = {
        {"no-dongle-writes-nothing", 0, {}},
        {"failed-open-writes-found-then-failure-and-why",
         1,
         {"[SDR] Found: Realtek RTL2838UHIDIR SN:00000001",
          "[SDR] Failed to connect to RTL-SDR device: RTL-SDR dongle not found (error -1) - plug it in again"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        // The test keeps its own reference to the scripted library so that it can read the open
        // counter after the window has used it.
        auto api = std::make_shared<test::ScriptedRtlSdrApi>(c.dongles);
        env.rtlSdrApi = api;
        QStringList seen;
        TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
        EXPECT_EQ(joined(tagged(seen, "[SDR]")), joined(c.want));
        EXPECT_EQ(window.rtlSdrDevice(), nullptr);
        // With no dongle listed, open must not be called at all; with one listed, it is called
        // once and not repeated after the failure.
        EXPECT_EQ(api->opens.load(), c.dongles ? 1 : 0);
    }
}

TEST(MainWindowDevices, ConnectedMeterGetsItsHeadsUpDisplayTab) {
    test::Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    QTemporaryDir dir;
    const QString location = dir.filePath("cu.wchusbserial-XYZ");
    // The path given to the port table carries "wchusbserial" in its name, and the pty behind the
    // link is the emulated meter's own.
    ASSERT_TRUE(QFile::link(QString::fromStdString(meter.pty.devicePath()), location));
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(
        std::vector<SerialPortEntry>{portEntry(location, 0x1A86, 0x7523, "USB Serial")});
    // Without the word generator, whose forwarder takes the meter's one
    // reading callback after its tab, the display's forwarder stays in force.
    auto noWordGen = std::make_shared<std::vector<FeatureTabSpec>>(featureTabTable());
    // Only the copy made above loses the entry; the program's tab table is left as it is. Both
    // sides are wrapped so that the text of the ids is compared.
    std::erase_if(*noWordGen, [](const FeatureTabSpec& tab) { return QLatin1String(tab.featureId) == QLatin1String("WordGen"); });
    env.featureTabs = noWordGen;
    {
        // A short poll so the first reading comes soon (settings live in this
        // test program's own folders).
        FeatureSettings stored(QStringLiteral("EMF390HUD"), QStringLiteral("EMF-390 HUD"));
        // Stored before the window is built, because the display's settings are what start the
        // polling during start-up.
        stored.setValue(QStringLiteral("devicePollMs"), 500);
    }
    QStringList seen;
    TovrinMainWindow window(env, [&](const QString& line) { seen << line; });

    ASSERT_NE(window.emf390Device(), nullptr);
    EXPECT_TRUE(window.emf390Device()->isPolling()) << "the display's settings start the polling";
    // indexOf gives -1 for a line that is not there. Once "connected" is known to be 0 or more,
    // requiring "activated" to be greater proves both that the second line exists and that it came
    // later.
    const qsizetype connected = seen.indexOf("[USB] GQ-EMF-390 connected - starting sensor polling");
    const qsizetype activated = seen.indexOf("[EMF-390] Tactical HUD panel activated");
    ASSERT_GE(connected, 0);
    EXPECT_GT(activated, connected);
    QTabWidget* tabs = window.tabWidget();
    // Looked up by title, so the test does not depend on how many tabs come before it; -1 means
    // the tab was not found and stops the test before widget() is called.
    int hudAt = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "EMF-390 HUD") hudAt = i;
    ASSERT_GE(hudAt, 0);
    auto* hud = tabs->widget(hudAt)->findChild<EMF390HUDWidget*>();
    ASSERT_NE(hud, nullptr);
    // Readings reach the display on the GUI thread.
    EXPECT_TRUE(waitFor([&] { return hud->emfValue()->text().contains("12.5"); }))
        << hud->emfValue()->text().toStdString();
}

TEST(SweepHandOff, FeedsTheSixInputsInOrderAndSkipsMissingOnes) {
    std::vector<std::string> order;
    SweepDisplayInputs inputs;
    // Builds an input that notes its name and the number of powers it was handed, such as
    // "waterfall3" for the three-point sweep below. The inner lambda copies the name, since the
    // parameter is gone once record returns, and refers to the one shared list so that the call
    // order shows.
    auto record = [&](const char* name) {
        return [&order, name](const SweepData& s) { order.push_back(name + std::to_string(s.powersDbm.size())); };
    };
    inputs.waterfall = record("waterfall");
    inputs.spectrum2D = record("spectrum2D");
    inputs.rfSpectrum2D = record("rfSpectrum2D");
    inputs.rfWaterfall = record("rfWaterfall");
    inputs.liveTrace = record("liveTrace");  // the 3-D surface is missing
    SweepData sweep;
    sweep.powersDbm = {-90, -45, -80};
    feedSweepToDisplays(inputs, sweep);
    // Comparing the whole list checks three things at once: the order of the calls, that each set
    // input was called once, and that the unset surface did not stop the live trace after it.
    EXPECT_EQ(order, (std::vector<std::string>{"waterfall3", "spectrum2D3", "rfSpectrum2D3", "rfWaterfall3",
                                               "liveTrace3"}));
}

TEST(MainWindowDevices, EmulatedRfExplorerStreamsToTheDisplaysAndStopsAtExit) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.isReady());
    auto rfe = std::make_unique<test::RFExplorerEmulator>(pty.peerPath());
    ASSERT_TRUE(rfe->isOpen());
    // A sample byte counts half decibels below zero, so 200 is -100 dBm and the 120 put at index
    // 40 is -60 dBm, which makes it the single peak of the sweep.
    std::vector<uint8_t> samples(112, 200);
    samples[40] = 120;  // -60 dBm
    rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(samples), 30);
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
        portEntry(QString::fromStdString(pty.devicePath()), 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller")});
    // Lives outside the block that holds the window, so that its length can still be compared
    // after the window has been destroyed.
    QStringList seen;
    {
        TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
        ASSERT_NE(window.rfExplorerDevice(), nullptr);
        const QString name = QFileInfo(QString::fromStdString(pty.devicePath())).fileName();
        const QStringList usb = tagged(seen, "RF Explorer");
        // Guards the indexed reads below. The three lines are the candidate, the connection and
        // the "CONNECTED and streaming" message.
        ASSERT_GE(usb.size(), 3);
        EXPECT_EQ(usb[0], "[USB] RF Explorer candidate on " + name + " (VID:0x10c4 PID:0xea60)");
        EXPECT_TRUE(usb[1].startsWith("[USB] RF Explorer connected: "));
        // The limits come from the analyser's configuration, so the pattern checks only the form
        // of the line. If it were missing, the index would be -1 and the comparison with the
        // connection line would fail.
        const qsizetype range = seen.indexOf(QRegularExpression(R"(^\[USB\] Range: \d+ MHz - \d+ MHz$)"));
        EXPECT_GT(range, seen.indexOf(usb[1]));
        // The streaming line has to follow the range line directly, with nothing logged between
        // them.
        EXPECT_EQ(seen.indexOf("[USB] RF Explorer CONNECTED and streaming!"), range + 1);
        EXPECT_TRUE(waitFor([&] { return !tagged(seen, "[RF Explorer] Sweep: 112 pts, peak ").isEmpty(); }));
        // Read without a further wait: by the time the sweep's console line is seen, the plots
        // must already hold its 112 points.
        for (auto* plot : window.findChildren<Spectrum2DWidget*>()) EXPECT_EQ(plot->liveTrace().size(), 112u);
    }
    // The reader is stopped with the window: no sweep line after it went.
    const qsizetype lines = seen.size();
    // Events are processed for 200 ms in short passes, so a sweep line that was still queued, or
    // sent by a reader left running, would reach the list and change its length.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(seen.size(), lines);
}

namespace {

// Whether some label of the window reads exactly `text`.
bool labelReads(const TovrinMainWindow& window, const QString& text) {
    // The search goes through all levels of child widgets, including pages of tabs that are not in
    // front, so device pages need not be opened first. The text must match in full.
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

}  // namespace

// Ports the user may not open (mode 000, and no 'dialout' membership to
// help): each instrument's console line and page say so, with the fix, and
// that nothing is tried again.
TEST(MainWindowDevices, PortsThatMayNotBeOpenedSayWhyAndWhatToDo) {
    test::PtyPair tinyPty, meterPty, rfePty;
    ASSERT_TRUE(tinyPty.isReady() && meterPty.isReady() && rfePty.isReady());
    QTemporaryDir dir;
    const QString meterPort = dir.filePath("cu.wchusbserial-EMF");
    ASSERT_TRUE(QFile::link(QString::fromStdString(meterPty.devicePath()), meterPort));
    const QString tinyPort = QString::fromStdString(tinyPty.devicePath());
    const QString rfePort = QString::fromStdString(rfePty.devicePath());
    // The mode is set on the pty itself. For the meter this also blocks the link, because opening
    // a link is decided by the permissions of its target.
    for (const test::PtyPair* pty : {&tinyPty, &meterPty, &rfePty}) ASSERT_EQ(::chmod(pty->devicePath().c_str(), 0), 0);

    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
        portEntry(tinyPort, 0x0483, 0x5740, "tinySA4"), portEntry(meterPort, 0x1A86, 0x7523, "USB Serial"),
        portEntry(rfePort, 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller")});
    QStringList seen;
    test::FilePermissionChecks checks;
    // Root is not held back by mode 000, so the test goes on only if the permission checks report
    // that they are active. This has to be settled before the window is built, since its
    // constructor opens the ports.
    ASSERT_TRUE(checks.active()) << checks.error();
    TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
    EXPECT_EQ(window.tinySADevice(), nullptr);
    EXPECT_EQ(window.emf390Device(), nullptr);
    EXPECT_EQ(window.rfExplorerDevice(), nullptr);

    const QString fix = QStringLiteral("join the 'dialout' group (sudo usermod -aG dialout $USER), then log in again");
    // Each path is the one given in the port table. For the meter that is the link and not the pty
    // behind it, so the message names the port the user sees listed.
    const struct {
        const char* name;
        QString line;
        QString path;
    } kCases[] = {
        {"tinysa", "[WARN] TinySA4 connection failed: ", tinyPort},
        {"emf390", "[WARN] GQ-EMF-390 connection failed on cu.wchusbserial-EMF: ", meterPort},
        {"rfexplorer", "[WARN] RF Explorer connection failed on " + QFileInfo(rfePort).fileName() + ": ", rfePort},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString reason = "Permission denied on " + c.path;
        // The console joins prefix, reason and advice with " - ", the advice starting in lower
        // case. The device page below writes the same advice as a sentence, with a capital "Join"
        // and a closing note about restarting.
        EXPECT_TRUE(seen.contains(c.line + reason + " - " + fix)) << joined(seen);
        EXPECT_TRUE(labelReads(window, "Not connected | " + reason)) << "overview row";
        EXPECT_TRUE(labelReads(window, "Not connected: " + reason +
                                           ". Join the 'dialout' group (sudo usermod -aG dialout $USER), then log in "
                                           "again. Not tried again until the program is restarted."))
            << "device page";
    }
}

// A dongle librtlsdr cannot open says why, for each code a user can mend:
// permission (the group the udev rules give the dongle to) and the kernel's
// DVB driver holding it.
TEST(MainWindowDevices, DongleThatCannotBeOpenedSaysWhyAndWhatToDo) {
    // The codes are those of libusb: -3 is access denied and -6 is resource busy. Each must lead
    // to its own reason and its own advice, and not to a general failure text.
    const struct {
        const char* name;
        int rc;
        QString reason;
        QString fixHas;
    } kCases[] = {
        {"no-permission", -3, "Permission denied on the RTL-SDR dongle (USB)", "join the 'plugdev' group"},
        {"held-by-the-dvb-driver", -6, "The RTL-SDR dongle is held by the kernel's DVB driver or another program",
         "sudo modprobe -r dvb_usb_rtl28xxu"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto api = RtlSdrReplayApi::fromGenerator([](uint32_t, uint32_t, uint64_t, uint8_t* b, size_t n) {
            std::memset(b, 127, n);
        });
        // Has to be set before the window is built, because the dongle is opened in the window's
        // constructor.
        api->setOpenResult(c.rc);
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        env.rtlSdrApi = api;
        QStringList seen;
        TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
        EXPECT_EQ(window.rtlSdrDevice(), nullptr);
        // The longer tag leaves out the "Found" line. Exactly one match means the failure is said
        // once and the open is not reported again.
        const QStringList sdr = tagged(seen, "[SDR] Failed");
        ASSERT_EQ(sdr.size(), 1);
        EXPECT_TRUE(sdr[0].startsWith("[SDR] Failed to connect to RTL-SDR device: " + c.reason + " - "))
            << sdr[0].toStdString();
        EXPECT_TRUE(sdr[0].contains(c.fixHas)) << sdr[0].toStdString();
        EXPECT_TRUE(labelReads(window, "Not connected | " + c.reason));
        // The table holds only a part of the advice, so the page's label is matched by its start,
        // that part and its end. Case is ignored for the advice because the page begins it with a
        // capital letter and the console does not.
        bool page = false;
        for (const QLabel* label : window.findChildren<QLabel*>())
            page = page || (label->text().startsWith("Not connected: " + c.reason + ".") &&
                            label->text().contains(c.fixHas, Qt::CaseInsensitive) &&
                            label->text().endsWith("restarted."));
        EXPECT_TRUE(page);
    }
}

// An analyser heard at another baud rate sends noise: it is not connected,
// nothing is drawn, and the console and page say why.
TEST(MainWindowDevices, RfExplorerThatNeverIdentifiesIsNotConnected) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.isReady());
    test::RFExplorerEmulator rfe(pty.peerPath());
    ASSERT_TRUE(rfe.isOpen());
    // The emulator's side is set to 115200 baud while the window reads at 500000, as the expected
    // message states, so what arrives cannot be read as a configuration.
    ASSERT_TRUE(rfe.setLineRate(115200, pty.devicePath()));
    rfe.setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 5);
    // Streaming is switched on from the start, so bytes keep arriving during the whole wait. This
    // separates a line full of noise from a silent one: traffic alone must not count as an
    // analyser.
    rfe.setStreaming(true);
    const QString port = QString::fromStdString(pty.devicePath());
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{
        portEntry(port, 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller")});
    QStringList seen;
    TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
    EXPECT_EQ(window.rfExplorerDevice(), nullptr);
    const QString reason = "No configuration from the analyser within 3 s at 500000 baud on " + port;
    EXPECT_TRUE(seen.contains("[WARN] RF Explorer connection failed on " + QFileInfo(port).fileName() + ": " +
                              reason + " - check that it is an RF Explorer and that its own baud rate setting is "
                                       "the same"))
        << joined(seen);
    // This filter does not cover the streaming line, which spells "CONNECTED" in capitals, so that
    // one is checked by itself.
    EXPECT_TRUE(tagged(seen, "RF Explorer connected").isEmpty());
    EXPECT_FALSE(seen.contains("[USB] RF Explorer CONNECTED and streaming!"));
    EXPECT_TRUE(labelReads(window, "Not connected | " + reason));
    // Leaves 200 ms for a late sweep to be delivered before its absence is checked.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(tagged(seen, "[RF Explorer] Sweep").isEmpty()) << "noise drawn as sweeps";
}

TEST(MainWindowDevices, OpenedDongleIsTunedForBroadcastFmAndLeftIdle) {
    RtlSdrReplayOptions options;
    // The tuner kind decides what is checked below: the name and the 22-949 MHz range in the
    // console lines, and the gain steps from which the nearest to 42 dB is taken.
    options.tuner = RtlSdrTunerKind::FC0012;
    auto api = RtlSdrReplayApi::fromGenerator(
        [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::memset(buffer, 127, len); }, options);
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.rtlSdrApi = api;
    QStringList seen;
    TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
    ASSERT_NE(window.rtlSdrDevice(), nullptr);
    EXPECT_EQ(joined(tagged(seen, "[SDR]")),
              joined({"[SDR] Found: QELT IQ replay SN:00000001", "[SDR] Connected: IQ replay | Tuner: Fitipower FC0012 | 22-949 MHz",
                      // The SDR group ends with the dongle's real state.
                      "[SDR] ACTIVE | Idle, tuned to FM at 98.7 MHz | Fitipower FC0012 22-949 MHz"}));
    // The state start-up leaves behind: tuned, with rate, mode and gain set, but not streaming.
    // Opening a dongle must not start reception by itself.
    RTLSDRDevice* sdr = window.rtlSdrDevice();
    EXPECT_DOUBLE_EQ(sdr->centerFrequencyHz(), 98.7e6);
    EXPECT_EQ(sdr->sampleRate(), 240000u);
    EXPECT_EQ(sdr->demodMode(), DemodMode::WFM);
    EXPECT_NEAR(sdr->gainDb(), 42.0, 1.0);  // the nearest step the tuner has
    EXPECT_FALSE(sdr->isStreaming());
}

// An unplugged adapter used to leave its instrument looking live: the loss
// reached only standard error and the log file. Each serial instrument now
// says it once on the debug console, and the meter's display turns to
// "DISCONNECTED"; nothing spins on the dead line afterwards.
TEST(MainWindowDevices, UnpluggedSerialInstrumentIsSaidOnceOnTheConsole) {
    // Selects the emulator to build, the port entry that makes the window recognise it, and the
    // pty that is unplugged.
    enum class Kind { TinySA, Meter, RfExplorer };
    // "device" is the name used in the console line and "module" the one under which the driver
    // writes to the log.
    const struct {
        const char* name;
        Kind kind;
        const char* device;
        const char* module;
    } kCases[] = {
        {"tinysa-looked-live", Kind::TinySA, "TinySA4", "tinyrsa"},
        {"meter-hud-stayed-connected", Kind::Meter, "GQ-EMF-390", "emf390"},
        {"rf-explorer-looked-live", Kind::RfExplorer, "RF Explorer", "rfexplorer"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // In place before the window is built, so the drivers' log entries are captured from the
        // start.
        Testing::LogCapture logs;
        test::PtyPair pty;
        ASSERT_TRUE(pty.isReady());
        // The emulators are declared ahead of the window, so the window and its drivers are
        // destroyed first, while the other end of the line still exists.
        std::unique_ptr<test::TinySAEmulator> tinysa;
        std::unique_ptr<test::ScriptedSerialPeer> peer;  // after the emulator: its thread stops first
        std::unique_ptr<test::Emf390Emulator> meter;
        std::unique_ptr<test::RFExplorerEmulator> rfe;
        SerialPortEntry port;
        QTemporaryDir dir;
        if (c.kind == Kind::TinySA) {
            peer = std::make_unique<test::ScriptedSerialPeer>(pty.peerPath());
            tinysa = std::make_unique<test::TinySAEmulator>(*peer);
            tinysa->setVersion(kBasicVersion);
            port = portEntry(QString::fromStdString(pty.devicePath()), 0x0483, 0x5740, "tinySA");
        } else if (c.kind == Kind::Meter) {
            // The meter's emulator brings its own pty, so both the link and the later unplugging
            // go through meter->pty.
            meter = std::make_unique<test::Emf390Emulator>();
            ASSERT_TRUE(meter->ready());
            meter->standardMeter();
            const QString location = dir.filePath("cu.wchusbserial-LOSS");
            ASSERT_TRUE(QFile::link(QString::fromStdString(meter->pty.devicePath()), location));
            port = portEntry(location, 0x1A86, 0x7523, "USB Serial");
        } else {
            rfe = std::make_unique<test::RFExplorerEmulator>(pty.peerPath());
            rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 30);
            port = portEntry(QString::fromStdString(pty.devicePath()), 0x10C4, 0xEA60,
                         "CP2102 USB to UART Bridge Controller");
        }
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{port});
        QStringList seen;
        TovrinMainWindow window(env, [&](const QString& line) { seen << line; });
        // Null when the window has no meter display, which is why the later checks on it are
        // guarded.
        EMF390HUDWidget* hud = window.findChild<EMF390HUDWidget*>();
        if (c.kind == Kind::Meter) {
            ASSERT_NE(hud, nullptr);
            // The display must have shown "CONNECTED" first; otherwise finding "DISCONNECTED"
            // later would not prove that the unplugging changed it.
            ASSERT_TRUE(waitFor([&] { return hud->connection()->text() == "CONNECTED"; }));
        }

        (c.kind == Kind::Meter ? meter->pty : pty).unplug();
        // The console says what happened in words; the system's own text
        // ("Inappropriate ioctl for device" after an unplug) stays in the log.
        const QString want = QStringLiteral("[USB] %1 lost on %2: the device was removed or stopped answering")
                                 .arg(c.device, port.systemLocation);
        ASSERT_TRUE(waitFor([&] { return !tagged(seen, want).isEmpty(); })) << joined(tagged(seen, "[USB]"));
        EXPECT_TRUE(window.consoleView()->toPlainText().contains(want));
        // The log entry is this prefix followed by the system's error text. Cutting off the prefix
        // leaves that text, which must not be empty and must not be the console's own wording.
        const std::string logPrefix = "Serial port lost on " + port.systemLocation.toStdString() + ": ";
        const std::unique_ptr<LogEntry> logged = logs.find(c.module, logPrefix);
        ASSERT_NE(logged, nullptr);
        const std::string systemText = logged->message.substr(logPrefix.size());
        EXPECT_FALSE(systemText.empty());
        EXPECT_EQ(systemText.find("removed or stopped answering"), std::string::npos) << systemText;
        if (hud) EXPECT_EQ(hud->connection()->text(), "DISCONNECTED");

        // Said once, and the dead line is left alone.
        const long long cpuBefore = processCpuMs();
        // Wait in an event loop that sleeps until something happens, so the
        // only CPU spent is what the window and the drivers spend.
        QEventLoop idle;
        QTimer::singleShot(400, &idle, &QEventLoop::quit);
        idle.exec();
        // A thread spinning on the dead line would use close to the full 400 ms of CPU time. The
        // limit of 200 ms catches that and still leaves room for ordinary timers and repainting.
        EXPECT_LT(processCpuMs() - cpuBefore, 200);
        // Counted again after the idle period, so a message repeated by a later read or poll would
        // be found.
        EXPECT_EQ(tagged(seen, want).size(), 1);
        if (hud) EXPECT_EQ(hud->connection()->text(), "DISCONNECTED");
    }
}
