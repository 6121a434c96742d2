// The main window's live readouts: sweeps into the displays and the tinySA
// labels, the Wi-Fi and Bluetooth lists and status, the tinySA and EMF-390
// pages refreshed from their drivers (emulated on ptys), and the pages of a
// device that goes away turning to the disconnected look on the next tick.
#include "tovrin.main.window.h"

#include "command.centre.labels.h"
#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "log.capture.h"
#include "nmcli.standin.h"
#include "qt.event.wait.h"
#include "sanitizer.slowdown.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"
#include "tovrin.device.bluetooth.replay.h"
#include "tovrin.device.bluetooth.scanner.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.device.types.h"
#include "tovrin.device.wifi.scanner.h"
#include "tovrin.dvbt.scanner.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace QELTQuorvel;

namespace {

using test::kDotOff;
using test::kDotOn;
using test::nextTick;
using test::groupOf;
using test::kBluetoothPage;
using test::kEmf390Page;
using test::kRfExplorerPage;
using test::kRtlSdrPage;
using test::kTinySAPage;
using test::kWiFiPage;
using test::OverviewRow;
using test::overviewRow;
using test::value;

// Device threads and ptys answer slowly on a loaded machine.
template <typename Pred>
bool waitLong(Pred done) {
    // The limit is generous because a wait ends as soon as the condition holds; only a failing
    // test takes the full time. The result is returned so that callers can assert on it.
    return test::waitFor(done, 10000);
}

// The lines of a top list, in layout order.
QList<QLabel*> listLines(const TovrinMainWindow& window, int page, const QString& group) {
    // An unknown group gives an empty list instead of a crash, so callers check the size before
    // they index into it.
    QList<QLabel*> out;
    QGroupBox* box = groupOf(window, page, group);
    if (!box) return out;
    // Without a name, findChild returns the first widget it meets inside the box, here the one
    // holding the labels. Taking only its direct children keeps out labels nested deeper.
    auto* list = box->findChild<QWidget*>();
    for (QLabel* label : list->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) out << label;
    return out;
}

// The peak is stated separately from the samples, as a driver would report it, so a sweep with no
// points can still carry a peak frequency and power. The span is fixed at 430 to 440 MHz, whatever
// peak is asked for.
SweepData sweepWithPeak(double peakHz, double peakDbm, size_t points) {
    SweepData sweep;
    sweep.deviceName = "tinySA4";
    sweep.startFreqHz = 430e6;
    sweep.stopFreqHz = 440e6;
    sweep.powersDbm.assign(points, -95.0);
    // With no points the vector is empty, and writing the middle sample would go out of bounds.
    if (points) sweep.powersDbm[points / 2] = peakDbm;
    sweep.numPoints = static_cast<uint32_t>(points);
    sweep.peakFreqHz = peakHz;
    sweep.peakPowerDbm = peakDbm;
    return sweep;
}

// Channel and band are fixed, since the list tests using this look at names, order and strength.
WiFiNetwork scannedNetwork(const std::string& ssid, int rssi) {
    WiFiNetwork n;
    n.ssid = ssid;
    n.rssi = rssi;
    n.channel = 11;
    n.band = "2.4GHz";
    return n;
}

// A Wi-Fi service that works and names its interface with mark-up in it.
class WorkingWiFiBackend : public WiFiBackend {
public:
    bool openClient(std::string*) override { return true; }
    // The tags would vanish from a label that read its text as rich text, which is what the
    // interface check looks for.
    std::optional<std::string> interfaceName(std::string*) override { return std::string("wlp<i>2</i>s0"); }
    bool poweredOn() override { return true; }
    // Each scan returns the same two networks, so the count stays at 2 however many scans have run
    // before a test looks.
    WiFiScanOutcome scan() override {
        WiFiScanOutcome out;
        out.ok = true;
        WiFiSighting a;
        a.ssid = "Ranch";
        a.rssiDbm = -48;
        a.channel = 6;
        a.channelBand = 1;
        // Copies the channel and band of the first sighting; only name and strength differ.
        WiFiSighting b = a;
        b.ssid = "Barn";
        b.rssiDbm = -71;
        out.networks = {a, b};
        return out;
    }
};

// An adapter that reports itself powered on, soon after, as BlueZ does.
class PoweredBluetoothBackend : public BluetoothBackend {
public:
    // The report is dropped with the backend (m_context) or a cleared listener.
    void setListener(BluetoothBackendListener* listener) override {
        // A null listener means the scanner is letting go, and there is nobody to report to.
        if (!listener) return;
        // A zero timer fires from the event loop, after setListener has returned, so the caller is
        // not called back in the middle of its own setup. Tying it to m_context cancels it if the
        // backend is destroyed first.
        QTimer::singleShot(0, &m_context,
                           [listener] { listener->centralManagerDidUpdateState(BluetoothPowerState::PoweredOn); });
    }
    // Scanning starts without error but delivers nothing, so this backend can show an active
    // adapter but not a filled list.
    void scanForPeripherals() override {}
    void stopScan() override {}
    int startInquiry(int) override { return 0; }
    void stopInquiry() override {}

private:
    // Destroying this object is what cancels a pending report; it has no other job.
    QObject m_context;
};

// A classic tinySA answering on a pty.
struct StatusTinySA {
    StatusTinySA() {
        // If the pty could not be opened, both pointers stay null and ready() returns false, so a
        // test must assert ready() before using the rest.
        if (!pty.isReady()) return;
        peer = std::make_unique<test::ScriptedSerialPeer>(pty.peerPath());
        // The emulator is built on the peer, so the peer has to exist first.
        tinysa = std::make_unique<test::TinySAEmulator>(*peer);
        // This carrier is what the tests later recognise in the overview row, which then begins
        // with "Active | 43".
        tinysa->setCarrier(433.92e6, -45.0);
    }
    // The order matters: the pointer is tested before it is followed, because the peer is null
    // when the pty failed.
    bool ready() const { return pty.isReady() && peer && peer->isOpen(); }
    SerialPortEntry port(const QString& serialNumber) const {
        SerialPortEntry p = test::portEntry(QString::fromStdString(pty.devicePath()), 0x0483, 0x5740, "tinySA");
        // The serial is set by the caller because a pty's path holds no "usbmodem" to take one
        // from; an empty string leaves the page without a fallback.
        p.serialNumber = serialNumber;
        return p;
    }
    // Declared first and therefore destroyed last, after the peer and the emulator that work
    // through it.
    test::PtyPair pty;
    // The emulator answers on the peer's thread: the peer (and its thread)
    // goes first.
    std::unique_ptr<test::TinySAEmulator> tinysa;
    std::unique_ptr<test::ScriptedSerialPeer> peer;
};

MainWindowEnvironment statusWindowWithPorts(std::vector<SerialPortEntry> ports) {
    // Starts from the isolated environment and swaps in only the port list, so a window finds the
    // emulated instruments while its other services stay the isolated ones.
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::move(ports));
    return env;
}

}  // namespace

// The sweep is handed straight to the window's slot, with no device or thread involved, so the
// labels can be read right after the call without waiting.
TEST(SweepFanOut, TinySAPeakLabelsAndTheEmptySweep) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QLabel* freq = value(window, kTinySAPage, "Current Sweep", "Freq:");
    QLabel* power = value(window, kTinySAPage, "Current Sweep", "Power:");
    QLabel* sweepRange = value(window, kTinySAPage, "Current Sweep", "Range:");
    const OverviewRow row = overviewRow(window, "TinySA4");
    // The pointers are checked together before use, since a renamed caption would otherwise end in
    // a crash instead of a failed test. They stay valid for the whole test because a sweep changes
    // the text and not the label.
    ASSERT_TRUE(freq && power && sweepRange && row.status);

    window.onTinySASweep(sweepWithPeak(433.92e6, -45.27, 450));
    // One peak is shown with two precisions: three decimals on the page, 433.920, and one in the
    // overview row, 433.9. The power is rounded to one decimal in both places, -45.27 to -45.3.
    EXPECT_EQ(freq->text(), "433.920 MHz");
    EXPECT_EQ(power->text(), "-45.3 dBm");
    EXPECT_EQ(row.status->text(), "Active | 433.9 MHz  -45.3 dBm");
    EXPECT_EQ(sweepRange->text(), "430 MHz - 440 MHz (450 pts)");
    auto* trace = window.findChild<LiveTraceWidget*>();
    auto* surface = window.findChild<Spectrum3DWidget*>();
    ASSERT_TRUE(trace && surface);
    // One sweep adds one sample to the live trace and one line to the surface, whereas the 2D
    // plots take all 450 points.
    EXPECT_EQ(trace->sampleCount(), 1);
    EXPECT_EQ(surface->linesReceived(), 1);
    for (auto* plot : window.findChildren<Spectrum2DWidget*>()) EXPECT_EQ(plot->liveTrace().size(), 450u);

    // An empty sweep still reaches every display; the live trace gets its peak.
    window.onTinySASweep(sweepWithPeak(100e6, -80.0, 0));
    EXPECT_EQ(trace->sampleCount(), 2);
    EXPECT_DOUBLE_EQ(trace->samplesSnapshot().front().freqHz, 100e6);  // newest first
    // The label follows the stated peak even though there are no samples to find one in.
    EXPECT_EQ(freq->text(), "100.000 MHz");
}

TEST(SweepFanOut, RfExplorerLogsTheVectorSizeAndLeavesTheTinySALabels) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QLabel* freq = value(window, kTinySAPage, "Current Sweep", "Freq:");
    const OverviewRow row = overviewRow(window, "TinySA4");
    ASSERT_TRUE(freq && row.status);
    // 112 samples with a peak far outside the tinySA sweep used above, so a label written by
    // mistake would be easy to tell.
    SweepData sweep = sweepWithPeak(2450e6, -47.54, 112);
    sweep.deviceName = "rfexplorer";
    // The console line below must say 112, the true length of the vector; 999 there would mean
    // that the field was used.
    sweep.numPoints = 999;  // the count field says otherwise
    window.onRFExplorerSweep(sweep);
    EXPECT_TRUE(window.consoleView()->toPlainText().contains("[RF Explorer] Sweep: 112 pts, peak -47.5 dBm"));
    // These are still the texts of a window that has seen no tinySA. The RF Explorer shares the
    // displays with it but not its page or its overview row.
    EXPECT_EQ(freq->text(), "-- MHz");
    EXPECT_EQ(row.status->text(), "Disconnected");
    EXPECT_EQ(value(window, kTinySAPage, "Current Sweep", "Range:")->text(), "--");
    for (auto* plot : window.findChildren<Spectrum2DWidget*>()) EXPECT_EQ(plot->liveTrace().size(), 112u);
}

// All cases run in the same window, so each scan must also replace what the one before it left: a
// count that added up or a row that was not rewritten would show in the next case.
TEST(ScanLists, CountOverviewLinesAndConsole) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    const struct {
        const char* name;
        std::vector<WiFiNetwork> networks;
        const char* count;
        // In the last case the order b, f, d, g, e comes from -30, -40, -50, -60 and -70. The
        // networks at -85 and -90 get no row, yet the count still says 7.
        QStringList firstWords;  // the name column of each line, "--" for a filler
    } kCases[] = {
        {"empty-scan-five-fillers", {}, "0 found", {"--", "--", "--", "--", "--"}},
        {"three-sorted-two-fillers",
         {scannedNetwork("mid", -60), scannedNetwork("best", -40), scannedNetwork("", -80)},
         "3 found",
         {"best", "mid", "(Hidden)", "--", "--"}},
        {"seven-keep-the-strongest-five",
         {scannedNetwork("a", -90), scannedNetwork("b", -30), scannedNetwork("c", -85), scannedNetwork("d", -50), scannedNetwork("e", -70),
          scannedNetwork("f", -40), scannedNetwork("g", -60)},
         "7 found",
         {"b", "f", "d", "g", "e"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        window.onWiFiNetworksUpdated(c.networks);
        EXPECT_EQ(value(window, kWiFiPage, "WiFi Scanner", "Networks:")->text(), c.count);
        const QList<QLabel*> lines = listLines(window, kWiFiPage, "Top Networks");
        // Stops here on a wrong size, because the loop indexes five rows.
        ASSERT_EQ(lines.size(), 5);
        for (int i = 0; i < 5; ++i) {
            // Everything up to the first space is the name column, which works because none of the
            // names used here contains a space.
            EXPECT_EQ(lines[i]->text().section(' ', 0, 0), c.firstWords[i]);
            EXPECT_EQ(lines[i]->textFormat(), Qt::PlainText);
        }
        // The scan must be the newest line on the console; a mere search could find the same text
        // from an earlier case.
        EXPECT_TRUE(window.consoleView()->toPlainText().endsWith(
            QStringLiteral("[WIFI] Scan complete: %1 networks").arg(c.networks.size())));
    }

    BluetoothDevice watch;
    watch.name = "Watch";
    watch.rssi = -65;
    watch.isBLE = true;
    window.onBluetoothDevicesUpdated({watch});
    EXPECT_EQ(value(window, kBluetoothPage, "Bluetooth Scanner", "Devices:")->text(), "1 found");
    const QList<QLabel*> lines = listLines(window, kBluetoothPage, "Top Devices");
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0]->text(), "Watch             -65 dBm  BLE");
    // -65 is the strongest value that still counts as fair, hence the amber colour.
    EXPECT_TRUE(lines[0]->styleSheet().contains("color: #ffc107;"));
    EXPECT_EQ(lines[1]->text(), "--");
    EXPECT_TRUE(window.consoleView()->toPlainText().endsWith("[BLUETOOTH] Scan complete: 1 devices"));
}

TEST(ScanLists, NameFromTheAirIsShownAsTyped) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // The name is 19 characters long, so it also goes through the cut: 15 are kept and the
    // ellipsis takes the sixteenth column.
    window.onWiFiNetworksUpdated({scannedNetwork("<b>x</b><img src=x>", -40)});
    const QList<QLabel*> lines = listLines(window, kWiFiPage, "Top Networks");
    ASSERT_FALSE(lines.isEmpty());
    // Plain text has to be set on the label. With Qt's automatic format, a text with such tags
    // would be taken for rich text and a stranger's network name would be rendered.
    EXPECT_EQ(lines[0]->textFormat(), Qt::PlainText);
    EXPECT_TRUE(lines[0]->text().startsWith(QString::fromUtf8("<b>x</b><img sr…  -40 dBm"))) << lines[0]->text().toStdString();
}

// The status used to say "Active | Scanning..." with a green dot for ever,
// whatever the scanners did.
TEST(ScannerStatus, FailedWiFiAndAdapterlessBluetoothAreUnavailable) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // Read straight after construction: neither scanner may claim to work before its service has
    // answered.
    ASSERT_FALSE(window.wifiScanner()->isActive());
    ASSERT_FALSE(window.bluetoothScanner()->isActive());
    // The Wi-Fi start has to finish first, as its failure is what the page reports. The tick after
    // it then writes the status of both scanners.
    ASSERT_TRUE(waitLong([&] { return !window.wifiScanner()->isStarting(); }));
    ASSERT_TRUE(nextTick(window));
    // The silent Wi-Fi service gives no reason of its own; the silent
    // adapter never reports its state.
    for (const auto& [page, group, name, overview] :
         {std::tuple{kWiFiPage, "WiFi Scanner", "WiFi", "Unavailable | NetworkManager cannot be reached"},
          std::tuple{kBluetoothPage, "Bluetooth Scanner", "Bluetooth", "Unavailable | no adapter state reported"}}) {
        SCOPED_TRACE(name);
        QLabel* status = value(window, page, group, "Status:");
        EXPECT_EQ(status->text(), "Unavailable");
        // The label's object name changes along with its text, so the two are checked together: a
        // text without the matching name would be only half an update.
        EXPECT_EQ(status->objectName(), "inactiveLabel");
        const OverviewRow row = overviewRow(window, name);
        EXPECT_EQ(row.status->text(), overview);
        EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    }
    // The adapter-less harvest reports why: the row says it, the count and
    // the list claim nothing.
    window.onBluetoothScanFailed("Unsupported - no BLE hardware");
    EXPECT_EQ(overviewRow(window, "Bluetooth").status->text(), "Unavailable | Unsupported - no BLE hardware");
    EXPECT_EQ(value(window, kBluetoothPage, "Bluetooth Scanner", "Devices:")->text(), "--");
    EXPECT_EQ(value(window, kBluetoothPage, "Bluetooth Scanner", "Tracker:")->text(), "Paused");
}

TEST(ScannerStatus, WorkingScannersKeepTheirListTexts) {
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.wifiBackend = std::make_shared<WorkingWiFiBackend>();
    // The Bluetooth backend is given as a factory that makes a new object on each call, unlike the
    // Wi-Fi one, which is a single shared object.
    env.bluetoothBackend = [] { return std::make_unique<PoweredBluetoothBackend>(); };
    TovrinMainWindow window(env, {});
    // The count in the row proves that a whole scan has come through, which the scanner being
    // active would not.
    ASSERT_TRUE(waitLong([&] { return overviewRow(window, "WiFi").status->text() == "Active | 2 networks"; }));
    ASSERT_TRUE(waitLong([&] { return window.bluetoothScanner()->isActive(); }));
    // The tick writes statuses too. It must leave the count in place and not put a general text
    // over it, which is why the same row is checked again afterwards.
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(overviewRow(window, "WiFi").status->text(), "Active | 2 networks");
    EXPECT_EQ(overviewRow(window, "WiFi").dot->styleSheet(), kDotOn);
    EXPECT_EQ(overviewRow(window, "Bluetooth").dot->styleSheet(), kDotOn);
    QLabel* status = value(window, kWiFiPage, "WiFi Scanner", "Status:");
    EXPECT_EQ(status->text(), "Active");
    EXPECT_EQ(status->objectName(), "activeLabel");
    EXPECT_EQ(value(window, kBluetoothPage, "Bluetooth Scanner", "Status:")->text(), "Active");
    QLabel* interface = value(window, kWiFiPage, "WiFi Scanner", "Interface:");
    EXPECT_EQ(interface->text(), "wlp<i>2</i>s0");
    EXPECT_EQ(interface->textFormat(), Qt::PlainText);

    // Stopped, the Wi-Fi scanner is no longer shown as working.
    window.wifiScanner()->stopScanning();
    // The row gives no reason this time, since the scanner was stopped and did not fail.
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(overviewRow(window, "WiFi").status->text(), "Unavailable");
}

namespace {

// What a scanner page and its overview row show at one step.
struct StatusScannerView {
    // Copies of the texts rather than pointers to the labels, so that one snapshot is compared as
    // a whole and does not change if the window is updated meanwhile.
    QString status, overview, count, monitor;
    QStringList lines;
    bool dotOn = false;
};

StatusScannerView statusScannerView(const TovrinMainWindow& window, int page, const QString& group,
                                    const QString& name, const QString& countCaption, const QString& monitorCaption,
                                    const QString& listGroup) {
    // The labels are followed without a check, so the group and captions passed in must exist on
    // that page.
    StatusScannerView shown;
    shown.status = value(window, page, group, "Status:")->text();
    const OverviewRow row = overviewRow(window, name);
    shown.overview = row.status->text();
    // Only the exact style of a lit dot counts; with another style dotOn is false.
    shown.dotOn = row.dot->styleSheet() == QLatin1String(kDotOn);
    shown.count = value(window, page, group, countCaption)->text();
    shown.monitor = value(window, page, group, monitorCaption)->text();
    // Filler rows are taken along too, so the expected lists always name five rows, "--" included.
    for (QLabel* line : listLines(window, page, listGroup)) shown.lines << line->text();
    return shown;
}

// A working scanner: its list and count, "Active" and a green dot.
void expectScannerWorking(const StatusScannerView& now, const QString& overview, const QString& count,
                          const QStringList& lines) {
    // These checks do not stop at the first mismatch, so one call reports every label that is out
    // of step with the others.
    EXPECT_EQ(now.status, "Active");
    EXPECT_EQ(now.overview, overview);
    EXPECT_TRUE(now.dotOn);
    EXPECT_EQ(now.count, count);
    EXPECT_EQ(now.monitor, "Monitoring");
    EXPECT_EQ(now.lines, lines);
}

// A scanner that cannot scan: "Unavailable" and why, a grey dot, and no
// earlier list shown as current.
void expectScannerUnavailable(const StatusScannerView& now, const QString& why) {
    EXPECT_EQ(now.status, "Unavailable");
    EXPECT_EQ(now.overview, "Unavailable | " + why);
    EXPECT_FALSE(now.dotOn);
    EXPECT_EQ(now.count, "--");
    EXPECT_EQ(now.monitor, "Paused");
    // Five fillers, not merely a changed first row: one network left over from the last good scan
    // would fail here.
    EXPECT_EQ(now.lines, QStringList(5, "--"));
}

int statusConsoleCount(const TovrinMainWindow& window, const QString& text) {
    // Counts a piece of text, not whole lines. A short prefix therefore covers warnings with
    // different reasons, and a full text just the one; the tests use both to show that nothing
    // else was said.
    return window.consoleView()->toPlainText().count(text);
}

}  // namespace

// A window whose Wi-Fi scanner runs the stand-in `nmcli` as NetworkManager.
std::unique_ptr<TovrinMainWindow> windowOnNmcli(const QString& nmcli) {
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.wifiBackend = nullptr;  // the platform's, which runs QELT_NMCLI
    qputenv(kNmcliProgramEnv, nmcli.toLocal8Bit());
    auto window = std::make_unique<TovrinMainWindow>(env, BootMessageCallback{});
    qunsetenv(kNmcliProgramEnv);
    return window;
}

StatusScannerView wifiShown(const TovrinMainWindow& window) {
    return statusScannerView(window, kWiFiPage, "WiFi Scanner", "WiFi", "Networks:", "Rogue:", "Top Networks");
}

// Through QELT_NMCLI: a stand-in nmcli that works, then fails as nmcli does
// when NetworkManager stops, then works again. The failure used to leave
// "Active", "3 found" and the old list up with a green dot and nothing on
// the console.
TEST(ScannerStatus, WiFiWorkingFailingWorkingAsTheStandInSays) {
    // Declared before the window and so removed after it: a scan running while the window closes
    // still finds the program.
    QTemporaryDir dir;
    const QString nmcli = dir.filePath("nmcli");
    const QString down = dir.filePath("down");
    ASSERT_TRUE(test::writeNmcliStandIn(nmcli,
                                        "Home:AA\\:BB\\:CC\\:DD\\:EE\\:01:6:2437 MHz:70:WPA2\n"
                                        "Barn:AA\\:BB\\:CC\\:DD\\:EE\\:02:36:5180 MHz:90:WPA3\n"
                                        "Shed:AA\\:BB\\:CC\\:DD\\:EE\\:03:11:2462 MHz:40:WPA2\n",
                                        "wlp2s0", down));
    // Starts before the window is made, so that messages written during start-up are counted too.
    test::LogCapture log;
    const std::unique_ptr<TovrinMainWindow> shownWindow = windowOnNmcli(nmcli);
    TovrinMainWindow& window = *shownWindow;
    WiFiScanner* scanner = window.wifiScanner();
    // NetworkManager is asked on a worker thread, never while the window starts.
    ASSERT_TRUE(waitLong([&] { return scanner->isActive(); }));
    auto shown = [&] { return wifiShown(window); };
    const QStringList working = {"Barn              -55 dBm  CH36  5GHz", "Home              -65 dBm  CH6  2.4GHz",
                                 "Shed              -80 dBm  CH11  2.4GHz", "--", "--"};
    const QString complete = QStringLiteral("[WIFI] Scan complete: 3 networks");
    auto expectWorking = [&](const char* step, int completesBefore) {
        SCOPED_TRACE(step);
        // A fatal assertion leaves only this lambda, not the test, so the steps after a failed one
        // still run.
        ASSERT_TRUE(waitLong([&] { return shown().overview == "Active | 3 networks"; }))
            << shown().overview.toStdString();
        ASSERT_TRUE(nextTick(window));
        expectScannerWorking(shown(), "Active | 3 networks", "3 found", working);
        // More than before, not exactly one more, because the scanner's own timer may add scans
        // during the wait.
        EXPECT_GT(statusConsoleCount(window, complete), completesBefore);
    };
    expectWorking("working", 0);

    // Creating the empty file is enough to bring the service down; the temporary QFile closes it
    // at the end of the line.
    QFile(down).open(QIODevice::WriteOnly);
    QSignalSpy failed(scanner, &WiFiScanner::scanFailed);
    for (int scan = 1; scan <= 2; ++scan) {
        // Fires the timer's slot by name, so the test need not wait for the real interval.
        QMetaObject::invokeMethod(scanner, "onScanTimer");
        // Scans run on a worker, so each must have failed before the next is asked for. A failure
        // from the real timer may count as well, hence at least and not exactly.
        ASSERT_TRUE(waitLong([&] { return failed.count() >= scan; }));
    }
    ASSERT_TRUE(nextTick(window));
    // The reason is put together from the program's path, its exit status and what it wrote, so
    // the user sees which command failed and why.
    const QString why = nmcli + " exited with status 1: Error: NetworkManager is not running.";
    expectScannerUnavailable(shown(), why);
    EXPECT_FALSE(scanner->isActive());
    EXPECT_EQ(statusConsoleCount(window, "[WARN] WiFi scan failed: " + why), 1) << "one warning, not one per scan";

    // Taken before the service returns; otherwise a scan that finished early would be counted as
    // old and the wait for a new one could fail.
    const int completesBefore = statusConsoleCount(window, complete);
    QFile::remove(down);
    QMetaObject::invokeMethod(scanner, "onScanTimer");
    expectWorking("working again", completesBefore);
    // Searched without the reason, so a second warning with another wording would be noticed too.
    EXPECT_EQ(statusConsoleCount(window, "[WARN] WiFi scan failed"), 1);
    // The log too says it once a failure episode, and how long it lasted.
    log.drain();
    // The empty text is there to match every error of this category: one in all. The line below
    // then says which one it must be.
    EXPECT_EQ(log.count(LogLevel::ERROR, "wifi", ""), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "wifi", "WiFi interface unavailable during scan: " + why.toStdString()), 1u);
    // The scan timer may have failed once more on a slow machine.
    EXPECT_EQ(log.count(LogLevel::INFO, "wifi", "NetworkManager answers again after "), 1u);
}

// Through QELT_NMCLI: NetworkManager down while the window starts, then up.
// The scanner used to be asked once: the row read "Unavailable" for ever,
// the console named no reason and the log said nothing more.
TEST(ScannerStatus, WiFiDownAtStartRecoversWhenNetworkManagerComesUp) {
    QTemporaryDir dir;
    const QString nmcli = dir.filePath("nmcli");
    const QString down = dir.filePath("down");
    ASSERT_TRUE(test::writeNmcliStandIn(nmcli, "Home:AA\\:BB\\:CC\\:DD\\:EE\\:01:6:2437 MHz:70:WPA2\n", "wlp2s0",
                                        down));
    // The service is taken down before the window exists, so the very first question is the one
    // that fails.
    QFile(down).open(QIODevice::WriteOnly);
    test::LogCapture log;
    const std::unique_ptr<TovrinMainWindow> shownWindow = windowOnNmcli(nmcli);
    TovrinMainWindow& window = *shownWindow;
    WiFiScanner* scanner = window.wifiScanner();
    ASSERT_FALSE(scanner->isActive());
    auto shown = [&] { return wifiShown(window); };
    const QString why = nmcli + " exited with status 1: Error: NetworkManager is not running.";
    // The first attempt has to end, as the page can give no reason while the scanner is still
    // starting.
    ASSERT_TRUE(waitLong([&] { return !scanner->isStarting(); }));
    ASSERT_TRUE(nextTick(window));
    expectScannerUnavailable(shown(), why);
    // A failed start has its own wording, different from the "scan failed" of a scanner that was
    // already working.
    EXPECT_EQ(statusConsoleCount(window, "[WARN] WiFi scanner failed to initialize: " + why), 1);

    // Tries while it is still down: the same episode, said once.
    QSignalSpy failed(scanner, &WiFiScanner::scanFailed);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The retry slot and not the scan slot, since this scanner has not come up yet and still
        // has to be started.
        QMetaObject::invokeMethod(scanner, "onRetryTimer");
        ASSERT_TRUE(waitLong([&] { return failed.count() >= attempt; }));
    }
    ASSERT_TRUE(nextTick(window));
    expectScannerUnavailable(shown(), why);
    // The short prefix covers both the start and the scan wording, so the two retries have added
    // no warning of either kind.
    EXPECT_EQ(statusConsoleCount(window, "[WARN] WiFi"), 1);

    QFile::remove(down);
    // Set up after the failed attempts so that it counts only the recovery, which must announce
    // itself exactly once.
    QSignalSpy ready(scanner, &WiFiScanner::ready);
    QMetaObject::invokeMethod(scanner, "onRetryTimer");
    // The word stays plural for one network; the text puts the number in and changes nothing else.
    ASSERT_TRUE(waitLong([&] { return shown().overview == "Active | 1 networks"; })) << shown().overview.toStdString();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(scanner->isActive());
    ASSERT_TRUE(nextTick(window));
    expectScannerWorking(shown(), "Active | 1 networks", "1 found",
                         {"Home              -65 dBm  CH6  2.4GHz", "--", "--", "--", "--"});
    EXPECT_EQ(statusConsoleCount(window, "[WIFI] WiFi scanner initialized - scanning 2.4/5/6 GHz bands"), 1);
    EXPECT_GE(statusConsoleCount(window, "[WIFI] Scan complete: 1 networks"), 1);
    log.drain();
    // Here the log calls it a warning, while a failure after a working start is logged as an error
    // in the test above.
    EXPECT_EQ(log.count(LogLevel::WARN, "wifi", "NetworkManager unavailable: " + why.toStdString()), 1u)
        << "three failed attempts (or more, should the retry timer fire), one line";
    EXPECT_EQ(log.count(LogLevel::INFO, "wifi", "NetworkManager answers again after "), 1u);
}

// A scripted BLE world, as QELT_BLE_REPLAY plays it, whose adapter powers
// off and on again.
// Powered off, the page used to keep "3 found", "Tracker: Monitoring" and
// the list, and the console said "Scan complete: 3 devices" every 5 s.
TEST(ScannerStatus, BluetoothWorkingOffWorkingAsTheReplaySays) {
    // The world's clock moves only when the test moves it: the adapter goes
    // off once the working scanner was seen, and on again once the off one was.
    constexpr int64_t kOffAtMs = 1000;
    constexpr int64_t kOnAtMs = 2000;
    // Each line holds a time in milliseconds, what happens and its values. The adapter and three
    // devices are there from time 0; the two later lines switch it off and on again.
    const std::string world = "0 state 5\n"
                              "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809\n"
                              "0 peripheral AA:00:00:00:00:02 -71 Keyboard 1812\n"
                              "0 peripheral AA:00:00:00:00:03 -80 Tag -\n" +
                              std::to_string(kOffAtMs) + " state 4\n" + std::to_string(kOnAtMs) + " state 5\n";
    // A line the parser rejected would later look like a scanner that lost a device, so the script
    // is checked before it is used.
    const BleReplayScript script = parseBleReplayScript(world);
    ASSERT_TRUE(script.errors.empty());
    // The backend reads this variable by reference each time it asks for the time. It must
    // therefore outlive the window, and is declared before it.
    int64_t worldMs = 0;
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.bluetoothBackend = [&] { return std::make_unique<BluetoothReplayBackend>(script, [&] { return worldMs; }); };
    TovrinMainWindow window(env, {});
    BluetoothScanner* scanner = window.bluetoothScanner();
    auto shown = [&] {
        return statusScannerView(window, kBluetoothPage, "Bluetooth Scanner", "Bluetooth", "Devices:", "Tracker:",
                            "Top Devices");
    };
    // A harvest now rather than at the 5 s tick; the first one after
    // power-on starts the BLE scan, the advertisements follow.
    auto harvestUntil = [&](auto done) {
        // Two waits, one inside the other: each round asks for a harvest and gives the result 300
        // ms to show, and rounds repeat for up to ten seconds. A single harvest would not do, as
        // the first one only starts the scan.
        return waitLong([&] {
            QMetaObject::invokeMethod(scanner, "onScanTimerFired");
            return test::waitFor(done, 300);
        });
    };
    const QStringList working = {"Thermo            -58 dBm  BLE", "Keyboard          -71 dBm  BLE",
                                 "Tag               -80 dBm  BLE", "--", "--"};
    const QString complete = QStringLiteral("[BLUETOOTH] Scan complete: 3 devices");
    auto expectWorking = [&](const char* step) {
        SCOPED_TRACE(step);
        // Counted anew on each call, so the second use of this lambda cannot be satisfied by lines
        // from before the adapter went off.
        const int completesBefore = statusConsoleCount(window, complete);
        ASSERT_TRUE(harvestUntil([&] { return shown().overview == "Active | 3 devices"; }))
            << shown().overview.toStdString();
        expectScannerWorking(shown(), "Active | 3 devices", "3 found", working);
        EXPECT_GT(statusConsoleCount(window, complete), completesBefore);
    };
    expectWorking("powered on");

    worldMs = kOffAtMs;
    // The scanner has to notice the change first. The counts below are taken only then, so a
    // harvest from the working phase is not blamed on the adapter that is off.
    ASSERT_TRUE(waitLong([&] { return !scanner->isActive(); }));
    const int reportedBefore = statusConsoleCount(window, "[BLUETOOTH] Scan complete");
    // (A harvest before the world's first state may have warned already.)
    const int warnedBefore = statusConsoleCount(window, "[WARN] Bluetooth scan failed");
    QSignalSpy failed(scanner, &BluetoothScanner::scanFailed);
    // Two harvests, because one could not show that the second stays silent on the console
    // although it fails as well.
    for (int harvest = 1; harvest <= 2; ++harvest) {
        QMetaObject::invokeMethod(scanner, "onScanTimerFired");
        ASSERT_TRUE(waitLong([&] { return failed.count() >= harvest; }));
    }
    const QString why = "PoweredOff - Bluetooth is disabled";
    expectScannerUnavailable(shown(), why);
    // This one counts the exact reason, the next one a warning of whatever reason. Together they
    // show that the single new warning is the right one.
    EXPECT_EQ(statusConsoleCount(window, "[WARN] Bluetooth scan failed: " + why), 1);
    EXPECT_EQ(statusConsoleCount(window, "[WARN] Bluetooth scan failed"), warnedBefore + 1)
        << "one warning, not one per harvest";
    EXPECT_EQ(statusConsoleCount(window, "[BLUETOOTH] Scan complete"), reportedBefore)
        << "no scan is reported while the adapter is off";

    worldMs = kOnAtMs;
    ASSERT_TRUE(waitLong([&] { return scanner->isActive(); }));
    // The devices are not announced again in the script, yet all three must be back on the list
    // once the adapter is on.
    expectWorking("powered on again");
    // Coming back adds no warning, so the count is the same as while the adapter was off.
    EXPECT_EQ(statusConsoleCount(window, "[WARN] Bluetooth scan failed"), warnedBefore + 1);
}

TEST(InstrumentPages, ClassicTinySAAfterBringUpThenUnplugged) {
    // Made before the window, so that it is still there to answer while the window and its driver
    // shut down.
    StatusTinySA analyser;
    ASSERT_TRUE(analyser.ready());
    TovrinMainWindow window(statusWindowWithPorts({analyser.port("TSA-0042")}), {});
    // The device is there as soon as the constructor returns, which is why the page can be checked
    // below without waiting.
    ASSERT_NE(window.tinySADevice(), nullptr);

    QLabel* device = value(window, kTinySAPage, "TinySA4 Ultra", "Device:");
    QLabel* status = value(window, kTinySAPage, "TinySA4 Ultra", "Status:");
    EXPECT_EQ(device->text(), "TinySA");  // the model the driver identified
    EXPECT_EQ(device->objectName(), "headerLabel");
    EXPECT_EQ(device->textFormat(), Qt::PlainText);
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_EQ(status->objectName(), "activeLabel");
    // A pty's name has no "usbmodem": the port's USB serial number stands in.
    EXPECT_EQ(value(window, kTinySAPage, "TinySA4 Ultra", "Serial:")->text(), "TSA-0042");
    EXPECT_EQ(value(window, kTinySAPage, "TinySA4 Ultra", "Firmware:")->text(), "v1.3");
    EXPECT_EQ(value(window, kTinySAPage, "TinySA4 Ultra", "Range:")->text(), "100 kHz - 1.0 GHz");
    // The page gives the same upper limit twice in different units: 1.0 GHz, rounded, as the range
    // of the instrument, and 960 MHz for the sweep.
    EXPECT_EQ(value(window, kTinySAPage, "Current Sweep", "Range:")->text(), "100 kHz - 960 MHz (290 pts)");
    EXPECT_TRUE(window.deviceStack()->widget(kTinySAPage)->findChild<QPushButton*>()->isEnabled());
    QGroupBox* group = groupOf(window, kTinySAPage, "TinySA4 Ultra");
    // The lookup takes the bare name both now and after the title has gained "(Active)". The
    // pointer is kept to compare the title again after the unplugging.
    EXPECT_EQ(group->title(), "TinySA4 Ultra (Active)");
    const OverviewRow row = overviewRow(window, "TinySA4");
    // Read before the test waits for anything; the first sweep to arrive replaces this text with
    // its peak.
    EXPECT_EQ(row.status->text(), "Connected | 100 kHz - 1.0 GHz");

    // Sweeps follow, then the tick shows the dot on.
    ASSERT_TRUE(waitLong([&] { return row.status->text().startsWith("Active | 43"); })) << row.status->text().toStdString();
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(row.dot->styleSheet(), kDotOn);
    // The page keeps "Connected" while the overview row says "Active": sweeps change the row but
    // not the page's status.
    EXPECT_EQ(status->text(), "Connected");

    analyser.pty.unplug();
    // The driver has to notice the loss before the tick is awaited, since a tick that came earlier
    // would still find it connected.
    ASSERT_TRUE(waitLong([&] { return !window.tinySADevice()->isConnected(); }));
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_EQ(row.status->text(), "Disconnected");
    EXPECT_EQ(status->text(), "Searching...");
    EXPECT_EQ(status->objectName(), "inactiveLabel");
    EXPECT_EQ(device->text(), "No device connected");
    EXPECT_EQ(value(window, kTinySAPage, "TinySA4 Ultra", "Firmware:")->text(), "--");
    EXPECT_EQ(value(window, kTinySAPage, "Current Sweep", "Range:")->text(), "--");
    // The last peak must not stay on the page as if it were current; the placeholders keep their
    // units.
    EXPECT_EQ(value(window, kTinySAPage, "Current Sweep", "Freq:")->text(), "-- MHz");
    EXPECT_EQ(value(window, kTinySAPage, "Current Sweep", "Power:")->text(), "-- dBm");
    EXPECT_FALSE(window.deviceStack()->widget(kTinySAPage)->findChild<QPushButton*>()->isEnabled());
    EXPECT_EQ(group->title(), "TinySA4 Ultra") << "an Active title over a Searching status";
}

TEST(InstrumentPages, MeterPageAfterBringUpThenUnplugged) {
    test::Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    // Replaces one answer of the standard set, so it has to come after standardMeter().
    meter.set("GETSERIAL", "<b>EMF</b>-7\r\n");  // shown as typed
    QTemporaryDir dir;
    const QString location = dir.filePath("cu.wchusbserial-STATUS");
    // A pty cannot choose its own name, so a link gives the port the name this test wants. The
    // link lives in the temporary directory and goes away with it.
    ASSERT_TRUE(QFile::link(QString::fromStdString(meter.pty.devicePath()), location));
    TovrinMainWindow window(statusWindowWithPorts({test::ch340PortEntry(location)}), {});
    ASSERT_NE(window.emf390Device(), nullptr);

    QLabel* status = value(window, kEmf390Page, "GQ-EMF-390", "Status:");
    QLabel* serial = value(window, kEmf390Page, "GQ-EMF-390", "Serial:");
    EXPECT_EQ(value(window, kEmf390Page, "GQ-EMF-390", "Device:")->text(), "GQ-EMF390");
    EXPECT_EQ(status->text(), "Connected");
    EXPECT_EQ(status->objectName(), "activeLabel");
    EXPECT_EQ(serial->textFormat(), Qt::PlainText);
    // Compared with the driver's own record and not with the text typed above, so the test checks
    // the page and leaves the reading of the reply to the driver.
    EXPECT_EQ(serial->text().toStdString(), window.emf390Device()->deviceInfo().serial);
    EXPECT_EQ(value(window, kEmf390Page, "GQ-EMF-390", "Firmware:")->text(), "vRe2.31");
    EXPECT_EQ(value(window, kEmf390Page, "GQ-EMF-390", "Sensors:")->text(), "EMF (3-axis), EF (3-axis), Gyro");
    EXPECT_EQ(groupOf(window, kEmf390Page, "GQ-EMF-390")->title(), "GQ-EMF-390 (Active)");
    EXPECT_TRUE(window.deviceStack()->widget(kEmf390Page)->findChild<QPushButton*>()->isEnabled());
    const OverviewRow row = overviewRow(window, "EMF-390");
    EXPECT_EQ(row.status->textFormat(), Qt::AutoText) << "the row keeps its coloured reading";

    meter.pty.unplug();
    // The same order as for the tinySA: unplug, wait for the driver to see it, then wait for the
    // tick that clears the page.
    ASSERT_TRUE(waitLong([&] { return !window.emf390Device()->isConnected(); }));
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(row.dot->styleSheet(), kDotOff);
    EXPECT_EQ(row.status->text(), "Disconnected");
    EXPECT_EQ(status->text(), "Searching...");
    EXPECT_EQ(groupOf(window, kEmf390Page, "GQ-EMF-390")->title(), "GQ-EMF-390") << "an Active title over a Searching status";
    EXPECT_EQ(serial->text(), "--");
    // Both fields fall back to a placeholder with its own unit, so no old measurement stays on the
    // page.
    EXPECT_EQ(value(window, kEmf390Page, "EMF (Magnetic Field)", "Combined:")->text(), "-- mG");
    EXPECT_EQ(value(window, kEmf390Page, "EF (Electric Field)", "Combined:")->text(), "-- V/m");
}

TEST(InstrumentPages, LostRfExplorerAndRetunedDongleFollowTheTick) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.isReady());
    auto rfe = std::make_unique<test::RFExplorerEmulator>(pty.peerPath());
    ASSERT_TRUE(rfe->isOpen());
    // A flat frame of 112 equal samples; this test needs an instrument that is alive, not a
    // particular peak.
    rfe->setSweepFrame(test::RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 50);
    RtlSdrReplayOptions options;
    options.tuner = RtlSdrTunerKind::FC0012;
    MainWindowEnvironment env = statusWindowWithPorts({test::portEntry(QString::fromStdString(pty.devicePath()), 0x10C4, 0xEA60,
                                                           "CP2102 USB to UART Bridge Controller")});
    // The generator fills each buffer with one constant value, so the dongle can stream without a
    // radio and the result does not depend on what is received.
    env.rtlSdrApi = RtlSdrReplayApi::fromGenerator(
        [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::memset(buffer, 127, len); }, options);
    TovrinMainWindow window(env, {});
    ASSERT_NE(window.rfExplorerDevice(), nullptr);
    ASSERT_NE(window.rtlSdrDevice(), nullptr);
    const OverviewRow rfeRow = overviewRow(window, "RF Explorer");
    const OverviewRow sdrRow = overviewRow(window, "RTL-SDR");
    QLabel* rfePage = value(window, kRfExplorerPage, "", "Status:");
    QLabel* sdrPage = value(window, kRtlSdrPage, "", "Status:");
    EXPECT_TRUE(rfeRow.status->text().startsWith("Active | SA Mode  "));

    // A tab retunes the dongle and starts its stream.
    window.rtlSdrDevice()->setFrequency(100.1e6);
    ASSERT_TRUE(window.rtlSdrDevice()->startStreaming());
    // Only the RF Explorer is cut off. The dongle goes on, so one tick has to handle a lost device
    // and a changed one.
    pty.unplug();
    ASSERT_TRUE(waitLong([&] { return !window.rfExplorerDevice()->isConnected(); }));
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(rfeRow.status->text(), "Disconnected");
    EXPECT_EQ(rfeRow.dot->styleSheet(), kDotOff);
    EXPECT_EQ(rfePage->text(), "Searching...");
    EXPECT_EQ(rfePage->objectName(), "inactiveLabel");
    EXPECT_EQ(sdrRow.status->text(), "Active | FM 100.1 MHz streaming  22-949 MHz");
    // Row and page must agree word for word, which is why one is compared with the other.
    EXPECT_EQ(sdrPage->text(), sdrRow.status->text());
    EXPECT_EQ(sdrPage->objectName(), "activeLabel");

    // A television scan takes the dongle: the row names it, not the radio.
    ASSERT_TRUE(window.rtlSdrDevice()->requestMode(SDRDeviceMode::DVBTScan));
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(sdrRow.status->text(), "Active | DVB-T Scan 100.1 MHz idle  22-949 MHz");
    EXPECT_EQ(sdrPage->text(), sdrRow.status->text());
    // Giving the mode back restores the earlier text, "streaming" included, without a new call to
    // startStreaming().
    window.rtlSdrDevice()->releaseMode();
    ASSERT_TRUE(nextTick(window));
    EXPECT_EQ(sdrRow.status->text(), "Active | FM 100.1 MHz streaming  22-949 MHz");
    window.rtlSdrDevice()->stopStreaming();
}

// The row was written only at the 2 s tick: during a scan it named the
// channel read before, or at the start of one the radio left idle. With the
// tick stopped, only the dongle's own news moves it now.
TEST(InstrumentPages, TheRtlSdrRowFollowsTheHolderAsItChangesAndNamesTheScansChannel) {
    // The scan's first read within the third channel of Europe VHF III
    // (7, 191.5 MHz) waits until the test has looked.
    std::atomic<bool> reached{false};
    // Set by the test to let the held read go on. Both flags are shared with the thread that reads
    // samples, hence atomic, and are declared before the window because the generator keeps
    // references to them.
    std::atomic<bool> release{false};
    RtlSdrReplayOptions options;
    options.tuner = RtlSdrTunerKind::FC0012;
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.rtlSdrApi = RtlSdrReplayApi::fromGenerator(
        [&](uint32_t centerHz, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
            // A range of 1 MHz on either side of the channel, so a slight offset in tuning still
            // matches. The exchange returns false only to the first read there, so just that one
            // waits and later ones pass.
            if (centerHz >= 190500000 && centerHz <= 192500000 && !reached.exchange(true)) {
                // The wait has a limit of its own, so a test that fails before it sets the flag
                // cannot hang for ever.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!release.load() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::memset(buffer, 127, len);
        },
        options);
    TovrinMainWindow window(env, {});
    ASSERT_NE(window.rtlSdrDevice(), nullptr);
    // Without the tick a correct row can only come from the dongle's own notices, which is what
    // this test is about.
    window.deviceStatusTimer()->stop();
    const OverviewRow sdrRow = overviewRow(window, "RTL-SDR");
    QLabel* sdrPage = value(window, kRtlSdrPage, "", "Status:");
    auto rowSays = [&](const QString& text) {
        // Both labels must show the text at the same moment; one that lagged behind would let the
        // wait run out.
        return waitLong([&] { return sdrRow.status->text() == text && sdrPage->text() == text; });
    };

    window.rtlSdrDevice()->setFrequency(100.1e6);
    EXPECT_TRUE(rowSays("Active | FM 100.1 MHz idle  22-949 MHz")) << sdrRow.status->text().toStdString();
    // Works on the window's device and is declared after the window, so it is destroyed first,
    // while the device still exists.
    DVBTScanEngine engine(window.rtlSdrDevice());
    ASSERT_TRUE(engine.startScan("Europe VHF III (7 MHz)"));
    // The held read keeps the scan on this channel, so the text stays up long enough to be seen
    // however slow the machine is.
    EXPECT_TRUE(rowSays("Active | DVB-T Scan 191.5 MHz scanning  22-949 MHz")) << sdrRow.status->text().toStdString();
    // Comes before stopScan(): if stopping has to wait for the read in progress, that read must be
    // free to finish.
    release.store(true);
    engine.stopScan();
    // After the scan the dongle is back on the frequency set before it, with no holder and no
    // stream.
    EXPECT_TRUE(rowSays("Active | FM 100.1 MHz idle  22-949 MHz")) << sdrRow.status->text().toStdString();
}

// Both analysers' threads post into the same six displays at once (run
// under `make tsan` as well).
TEST(SweepFanOut, BothEmulatedAnalysersStreamAtOnce) {
    StatusTinySA tinysa;
    ASSERT_TRUE(tinysa.ready());
    test::PtyPair rfePty;
    ASSERT_TRUE(rfePty.isReady());
    test::RFExplorerEmulator rfe(rfePty.peerPath());
    ASSERT_TRUE(rfe.isOpen());
    std::vector<uint8_t> samples(112, 200);
    // One sample stands out from 111 equal ones, so the frame is not flat.
    samples[20] = 110;
    rfe.setSweepFrame(test::RFExplorerEmulator::countFrame(samples), 20);
    TovrinMainWindow window(
        statusWindowWithPorts({tinysa.port({}), test::portEntry(QString::fromStdString(rfePty.devicePath()), 0x10C4, 0xEA60,
                                                    "CP2102 USB to UART Bridge Controller")}),
        {});
    ASSERT_NE(window.tinySADevice(), nullptr);
    ASSERT_NE(window.rfExplorerDevice(), nullptr);
    auto* surface = window.findChild<Spectrum3DWidget*>();
    const OverviewRow row = overviewRow(window, "TinySA4");
    ASSERT_TRUE(surface && row.status);
    // Lines of both: the tinySA's peak on its row, the RF Explorer's on the
    // console, and the surface holding rows of both.
    ASSERT_TRUE(waitLong([&] {
        // The row shows that tinySA sweeps arrive, and the five console lines show the same for
        // the RF Explorer; the count of ten on the surface is the total of both. On a timeout that
        // count is printed.
        return row.status->text().startsWith("Active | 43") && surface->linesReceived() >= 10 &&
               window.consoleView()->toPlainText().count("[RF Explorer] Sweep: 112 pts") >= 5;
    })) << surface->linesReceived();
    // Still the tinySA's 290 points, although sweeps of 112 have been coming in between: the RF
    // Explorer must not write to this label.
    EXPECT_EQ(value(window, kTinySAPage, "Current Sweep", "Range:")->text(), "100 kHz - 960 MHz (290 pts)");
}
