// Main window run controls and teardown: Start, Stop and Record with and
// without emulated analysers on ptys, the public slot table as the
// meta-object numbers it, and destroying a window whose tinySA sweeps, whose
// meter polls and whose replay dongle streams.
#include "tovrin.main.window.h"

#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "main.window.probe.h"
#include "qt.event.wait.h"
#include "quorvel.log.capture.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.device.tinyrsa.h"
#include "qt.text.list.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaMethod>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace QELTQuorvel;
using QELTQuorvel::test::joined;
using test::consoleLines;
using test::linesWithTag;
using test::waitFor;

namespace {

// Lets queued work and device threads run a while when the point is that
// nothing more happens.
void settle(int ms = 300) {
    // Pumping events instead of sleeping matters: results that device threads queue to this thread
    // only run inside processEvents, so a late delivery shows up here rather than after the check.
    // Each pass handles at most about 10 ms of events, and the clock is tested between passes, so
    // the wait can overrun ms a little.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A tinySA (by its USB ids) on a pty, answering like the analyser.
struct RunTinySA {
    RunTinySA() {
        // When no pty could be opened, both pointers stay null and ready() is false. Tests must
        // assert ready() before they use port() or the analyser.
        if (!pty.isReady()) return;
        peer = std::make_unique<test::ScriptedSerialPeer>(pty.peerPath());
        // The emulator is handed a reference to the peer, so the peer has to exist first. That is
        // the reverse of the declaration order below, which is chosen for destruction.
        analyser = std::make_unique<test::TinySAEmulator>(*peer);
        analyser->setCarrier(433.92e6, -45.0);
    }
    bool ready() const { return pty.isReady() && peer && peer->isOpen(); }
    SerialPortEntry port() const {
        return test::portEntry(QString::fromStdString(pty.devicePath()), 0x0483, 0x5740, "tinySA4");
    }
    // Declared first and so destroyed last, which keeps the pty open until the peer using its path
    // is gone.
    test::PtyPair pty;
    // The emulator answers on the peer's thread: the peer (and its thread)
    // goes first.
    std::unique_ptr<test::TinySAEmulator> analyser;
    // Members are destroyed in reverse order of declaration, so being last makes this the first to
    // go. Moved above the analyser, its thread could still call into a destroyed emulator.
    std::unique_ptr<test::ScriptedSerialPeer> peer;
};

// Same pattern as RunTinySA, but this emulator opens the pty's peer path itself, so there is no
// separate peer to order.
struct EmulatedRfExplorer {
    EmulatedRfExplorer() {
        if (!pty.isReady()) return;
        rfe = std::make_unique<test::RFExplorerEmulator>(pty.peerPath());
        rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 30);
    }
    bool ready() const { return pty.isReady() && rfe && rfe->isOpen(); }
    SerialPortEntry port() const {
        return test::portEntry(QString::fromStdString(pty.devicePath()), 0x10C4, 0xEA60,
                               "CP2102 USB to UART Bridge Controller");
    }
    size_t count(const std::string& command) const {
        // A single copy of the command list supplies both iterators. The list covers the
        // emulator's whole history, so callers take a count beforehand and compare the difference.
        const auto commands = rfe->commands();
        return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
    }
    test::PtyPair pty;
    std::unique_ptr<test::RFExplorerEmulator> rfe;
};

// Whether a driver refused a start because it already swept.
bool refusedADoubleStart(Testing::LogCapture& log) {
    // The text has to follow the drivers' own message, because wording that no longer matches
    // counts zero, just like an accepted start.
    for (const char* module : {"tinyrsa", "rfexplorer"})
        if (log.count(module, "Continuous sweep already active") > 0) return true;
    return false;
}

const QString kStartNone =
    QString::fromUtf8("[TROV] Start Trovning \u2014 no SDR sweep device connected (WiFi/Bluetooth scanning remains active)");
// The number is part of the compared text, so this line matches only when both the tinySA and the
// explorer are counted as sources.
const QString kStartTwo = QString::fromUtf8("[TROV] Start Trovning \u2014 2 SDR sweep source(s) active");
const QString kStopPaused = QString::fromUtf8("[TROV] Stop Trovning \u2014 SDR sweeping paused (WiFi/Bluetooth still active)");
const QString kStopNone = QString::fromUtf8("[TROV] Stop Trovning \u2014 no SDR sweep device connected");

}  // namespace

TEST(RunControls, StartAndStopWithoutAnySweepDeviceSayItAndChangeNothing) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // Lines written while the window was being built are left out by remembering the count.
    // Everything after it is compared without a tag filter, so one extra console line fails the
    // test.
    const qsizetype before = consoleLines(window).size();
    window.onStartTrovning();
    window.onStopTrovning();
    const QStringList added = consoleLines(window).mid(before);
    EXPECT_EQ(joined(added), joined({kStartNone, kStopNone}));
    EXPECT_EQ(window.tinySADevice(), nullptr);
    EXPECT_EQ(window.rfExplorerDevice(), nullptr);
}

TEST(RunControls, StartTwiceResumesBothAnalysersOnceAndStopHoldsThem) {
    RunTinySA tinysa;
    EmulatedRfExplorer rfe;
    ASSERT_TRUE(tinysa.ready());
    ASSERT_TRUE(rfe.ready());
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    // The port list must be in the environment before the window is built, since the devices are
    // expected to exist as soon as the constructor returns.
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{tinysa.port(), rfe.port()});
    TovrinMainWindow window(env, {});
    ASSERT_NE(window.tinySADevice(), nullptr);
    ASSERT_NE(window.rfExplorerDevice(), nullptr);
    // The window starts the explorer by itself. Waiting for that first "CD" ensures Stop acts on a
    // running sweep and keeps the start-up command out of the later baseline.
    ASSERT_TRUE(rfe.rfe->waitForCommand("CD", std::chrono::seconds(5)));
    Testing::LogCapture log;

    window.onStopTrovning();
    EXPECT_FALSE(window.tinySADevice()->isSweeping());
    EXPECT_TRUE(rfe.rfe->waitForCommand("CH", std::chrono::seconds(5)));
    // Held, not stopped: the reader stays, so Start resumes it with "CD".
    EXPECT_TRUE(window.rfExplorerDevice()->isSweeping());
    EXPECT_TRUE(waitFor([&] { return !rfe.rfe->streaming(); }));

    // The baselines are taken after the stream has ended, so the growth checked below comes from
    // the Start calls.
    const size_t cdBefore = rfe.count("CD");
    const size_t dataBefore = tinysa.analyser->dataRequests();
    const qsizetype linesBefore = consoleLines(window).size();
    window.onStartTrovning();
    // Called again with no event processing by the test in between, so the second Start meets
    // devices that have only just been resumed.
    window.onStartTrovning();
    EXPECT_EQ(joined(linesWithTag(consoleLines(window).mid(linesBefore), "[TROV]")), joined({kStartTwo, kStartTwo}));
    // Each Start sends its own "CD" to the explorer, even when it is already resumed. With one
    // "CD" before, the count must reach 3; on failure the message prints the growth actually seen.
    EXPECT_TRUE(waitFor([&] { return rfe.count("CD") == cdBefore + 2; })) << rfe.count("CD") - cdBefore;
    EXPECT_TRUE(window.tinySADevice()->isSweeping());
    EXPECT_TRUE(window.rfExplorerDevice()->isSweeping());
    EXPECT_FALSE(refusedADoubleStart(log)) << "a sweep was started while it already ran";
    // The analyser is polled again, and the explorer streams again.
    EXPECT_TRUE(waitFor([&] { return tinysa.analyser->dataRequests() > dataBefore; }));
    EXPECT_TRUE(waitFor([&] { return rfe.rfe->streaming(); }));

    const size_t chBefore = rfe.count("CH");
    window.onStopTrovning();
    EXPECT_EQ(consoleLines(window).last(), kStopPaused);
    // Equality with the baseline plus one means a single Stop sends one "CH"; the wait is needed
    // because the command crosses the pty to the emulator.
    EXPECT_TRUE(waitFor([&] { return rfe.count("CH") == chBefore + 1; }));
    EXPECT_FALSE(window.tinySADevice()->isSweeping());
}

TEST(RunControls, RecordTwiceArmsThenStopsAndOnlySaysWhatIsTrue) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QPushButton* record = window.recordButton();
    ASSERT_NE(record, nullptr);
    const qsizetype before = consoleLines(window).size();

    // click() emits the button's signal before returning, so text and console can be checked
    // without running the event loop.
    record->click();
    EXPECT_EQ(record->text(), QString::fromUtf8("\u25CF Recording"));
    record->click();
    EXPECT_EQ(record->text(), "Record");
    EXPECT_EQ(joined(consoleLines(window).mid(before)), joined({"[REC] Recording armed", "[REC] Recording stopped"}));
}

TEST(RunControls, PublicSlotsKeepTheirMetaObjectIndices) {
    // Order is what is tested: a slot's place here is its index relative to the class, from
    // appendLog at 0 to onToggleRecording at 15. Signatures are in Qt's normalized form, without
    // const references. Inserting a slot in the middle shifts all those after it.
    const QStringList kSlots = {
        "appendLog(QString)",
        "updateMetrics()",
        "updateDeviceStatus()",
        "onWiFiNetworksUpdated(std::vector<QELTQuorvel::WiFiNetwork>)",
        "onBluetoothDevicesUpdated(std::vector<QELTQuorvel::BluetoothDevice>)",
        "updateTinySAStatus()",
        "openTinySAConfigDialog()",
        "openEMF390ConfigDialog()",
        "openRFExplorerConfigDialog()",
        "updateEMF390Status()",
        "onEMF390Reading(double,double)",
        "onDeviceSelectionChanged(int)",
        "onInvestigationProfileChanged(int)",
        "onStartTrovning()",
        "onStopTrovning()",
        "onToggleRecording()",
    };
    const QMetaObject& meta = TovrinMainWindow::staticMetaObject;
    QStringList publicSlots, others;
    // Starting at methodOffset() skips the methods inherited from the base classes. Non-public
    // slots and invokable methods land in neither list.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const QString signature = QString::fromLatin1(method.methodSignature());
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            publicSlots << signature;
        else if (method.methodType() == QMetaMethod::Signal)
            others << signature;
    }
    // This must be fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(publicSlots.size(), kSlots.size()) << joined(publicSlots);
    for (int index = 0; index < kSlots.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(publicSlots[index].toStdString(), kSlots[index].toStdString());
        // The slot's own index in the class's table, not counting the base's.
        EXPECT_EQ(meta.indexOfSlot(kSlots[index].toLatin1().constData()) - meta.methodOffset(), index);
    }
    // The window declares no signals.
    EXPECT_TRUE(others.isEmpty()) << joined(others);
}

// Closing the window while every device thread runs: the analyser's poll,
// the meter's poll and the dongle's stream end before the widgets they feed
// go, and nothing of them runs afterwards.
TEST(Teardown, DestroyingTheWindowEndsEveryDeviceThreadBeforeItsWidgets) {
    // The emulators and counters are declared before the window, so they outlive it and can still
    // be read once it is gone.
    RunTinySA tinysa;
    ASSERT_TRUE(tinysa.ready());
    test::Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    // Shared with the generator's lambda, which holds its own reference, and atomic because reads
    // may be counted on the streaming thread while the test thread looks.
    auto iqReads = std::make_shared<std::atomic<int>>(0);
    RtlSdrReplayOptions options;
    options.tuner = RtlSdrTunerKind::R820T;
    auto dongle = RtlSdrReplayApi::fromGenerator(
        [iqReads](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
            ++*iqReads;
            std::memset(buffer, 127, len);
        },
        options);

    // The meter is known by its adapter's ids at an adapter's device name.
    QTemporaryDir dir;
    const QString meterPort = dir.filePath("cu.wchusbserial-TEARDOWN");
    // The link gives the pty a path with the adapter's name while opening it still reaches the
    // emulated meter.
    ASSERT_TRUE(QFile::link(QString::fromStdString(meter.pty.devicePath()), meterPort));
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(
        std::vector<SerialPortEntry>{tinysa.port(), test::ch340PortEntry(meterPort)});
    env.rtlSdrApi = dongle;
    Testing::LogCapture log;
    // Held by pointer so the test can destroy the window at a chosen moment and go on observing
    // the emulators.
    auto window = std::make_unique<TovrinMainWindow>(env, BootMessageCallback{});
    ASSERT_NE(window->tinySADevice(), nullptr);
    ASSERT_NE(window->emf390Device(), nullptr);
    ASSERT_NE(window->rtlSdrDevice(), nullptr);
    // The test starts this stream itself, whereas it expects both polls to be running without a
    // call from here.
    ASSERT_TRUE(window->rtlSdrDevice()->startStreaming());

    // Every source is delivering into the window.
    const size_t polls = tinysa.analyser->dataRequests();
    // More than one past the baseline means at least two new requests, so from 5 the count must
    // reach 7; a single request already under way is not enough.
    EXPECT_TRUE(waitFor([&] { return tinysa.analyser->dataRequests() > polls + 1; }));
    const size_t meterRequests = meter.peer->requests().size();
    EXPECT_TRUE(waitFor([&] { return meter.peer->requests().size() > meterRequests + 2; }, 15000));
    const int reads = iqReads->load();
    EXPECT_TRUE(waitFor([&] { return iqReads->load() > reads + 2; }));
    // Drops the messages logged so far, leaving the closing check with those from the teardown.
    log.clear();

    window.reset();

    // Read straight after the destructor returns, when the counts must already be final. A thread
    // still running would raise one of them during settle().
    const size_t pollsAtClose = tinysa.analyser->dataRequests();
    const size_t meterAtClose = meter.peer->requests().size();
    const int readsAtClose = iqReads->load();
    settle();
    EXPECT_EQ(tinysa.analyser->dataRequests(), pollsAtClose);
    EXPECT_EQ(meter.peer->requests().size(), meterAtClose);
    EXPECT_EQ(iqReads->load(), readsAtClose);

    // The three closing lines, in this order, after the devices went.
    const QStringList kClosing = {"ipc: IPC bridge shut down",
                                  "investigation: Investigation Profile Manager shutting down",
                                  "ui: Main window destroyed"};
    QStringList closing;
    // Other teardown messages are filtered out, but order and repeats are kept, so a closing line
    // logged twice would give four entries and fail.
    for (const LogEntry& entry : log.sync()) {
        const QString line = QString::fromStdString(entry.module + ": " + entry.message);
        if (kClosing.contains(line)) closing << line;
    }
    EXPECT_EQ(joined(closing), joined(kClosing));
}
