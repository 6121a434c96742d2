// The window's EMF-390 readings and companion sensor alerts: labels, colours
// and statistics, the elevated-reading lines and spike, the axis labels from
// an emulated meter, the mended sensor-alert reading and the alert
// forwarder's removal.
#include "tovrin.main.window.h"

#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "log.capture.h"
#include "qt.event.wait.h"
#include "serial.log.recorder.h"
#include "quorvel.alert.system.h"
#include "quorvel.ipc.bridge.h"
#include "quorvel.text.cut.h"
#include "tovrin.device.emf390.h"
#include "tovrin.settings.store.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace QELTQuorvel;

namespace {

bool hasLabel(const TovrinMainWindow& window, const QString& text) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

QLabel* labelWith(const TovrinMainWindow& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == text) return label;
    return nullptr;
}

// A companion on the window's own socket, recording what it receives.
struct Peer {
    IPCBridge bridge{IPCMode::Client};
    std::mutex mutex;
    std::vector<IPCMessage> received;
    bool start(const TovrinMainWindow& window, const std::string& socket) {
        bridge.setMessageCallback([this](const IPCMessage& m) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(m);
        });
        return bridge.start(socket) &&
               test::waitFor([&] { return bridge.isConnected() && window.ipcBridge()->isConnected(); });
    }
    std::vector<IPCMessage> ofType(uint8_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<IPCMessage> out;
        for (const auto& m : received)
            if (m.type == type) out.push_back(m);
        return out;
    }
    ~Peer() { bridge.stop(); }
};

// A window brought up on an emulated standard meter polled every 500 ms.
struct MeterWindowRig {
    test::Emf390Emulator meter;
    QTemporaryDir dir;
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    std::unique_ptr<TovrinMainWindow> window;

    // `prepare` changes the meter before the window looks for it.
    bool start(const std::function<void(test::Emf390Emulator&)>& prepare = {}) {
        if (!meter.ready()) return false;
        meter.standardMeter();
        if (prepare) prepare(meter);
        const QString location = dir.filePath("cu.wchusbserial-EMF");
        if (!QFile::link(QString::fromStdString(meter.pty.devicePath()), location)) return false;
        env.serialPorts =
            std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{test::ch340PortEntry(location)});
        {
            FeatureSettings stored(QStringLiteral("EMF390HUD"), QStringLiteral("EMF-390 HUD"));
            stored.setValue(QStringLiteral("devicePollMs"), 500);
        }
        // What the meter's driver and worker did, shown when it was not brought up.
        auto log = test::SerialLogRecorder::install({"emf390", "io-worker"});
        window = std::make_unique<TovrinMainWindow>(env, BootMessageCallback{});
        log->uninstall();
        if (!window->emf390Device()) std::cerr << "The meter was not brought up:\n" << log->transcript();
        return window->emf390Device() != nullptr;
    }
};

}  // namespace

TEST(MainWindowEmf, ReadingSetsLabelsColoursAndStatistics) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    const struct {
        const char* name;
        double emf;
        const char* colour;
    } kCases[] = {
        {"five-is-normal", 5.0, "#4caf50"},
        {"twenty-is-moderate", 20.0, "#ffc107"},
        {"hundred-is-high", 100.0, "#f44336"},
        {"above-hundred-is-extreme", 100.01, "#e040fb"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        window.onEMF390Reading(c.emf, 3.25);
        const QString text = QString::number(c.emf, 'f', 2) + " mG";
        QLabel* value = labelWith(window, text);
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(value->styleSheet().endsWith(QString("color: ") + c.colour + ";")) << value->styleSheet().toStdString();
        EXPECT_TRUE(hasLabel(window, "3.25 V/m"));
        EXPECT_TRUE(hasLabel(window, QString("<span style='color:%1;'>%2</span> | 3.25 V/m").arg(c.colour, text)));
    }
}

TEST(MainWindowEmf, StatisticsFollowEveryReading) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    window.onEMF390Reading(3.2, 0);
    EXPECT_TRUE(hasLabel(window, "Min: 3.20 mG"));
    window.onEMF390Reading(1.0, 0);
    EXPECT_TRUE(hasLabel(window, "Peak: 3.20 mG"));
    EXPECT_TRUE(hasLabel(window, "Min: 1.00 mG"));
    EXPECT_TRUE(hasLabel(window, "Avg: 2.10 mG"));

    TovrinMainWindow high(test::isolatedWindowEnvironment(), {});
    high.onEMF390Reading(1500.0, 0);
    EXPECT_TRUE(hasLabel(high, "Min: 1500.00 mG")) << "the minimum must be a value a reading had";
}

TEST(MainWindowEmf, ElevatedReadingSpikesOnlyToAConnectedPeer) {
    test::LogCapture log;
    const MainWindowEnvironment env = test::isolatedWindowEnvironment();
    QStringList seen;
    TovrinMainWindow window(env, [&](const QString& line) { seen << line; });

    // No peer yet: the lines, no spike (and nothing to fail).
    window.onEMF390Reading(10.01, 2.0);
    EXPECT_TRUE(seen.contains("[EMF-390] Elevated EMF: 10.01 mG -- potential anomaly"));
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "emf390", "Elevated EMF reading: 10.010000 mG"));

    Peer peer;
    ASSERT_TRUE(peer.start(window, env.ipcSocketPath));
    seen.clear();
    window.onEMF390Reading(10.0, 2.0);  // exactly the threshold: nothing
    window.onEMF390Reading(10.01, 2.5);
    EXPECT_EQ(seen.filter("Elevated EMF").size(), 1);
    ASSERT_TRUE(test::waitFor([&] { return peer.ofType(1).size() == 1; }));
    // Any later message would have arrived after the spike; the 10.0 sent none.
    const IPCMessage spike = peer.ofType(1).front();
    EXPECT_EQ(spike.source, "quorveltovrin");
    const std::string prefix = R"({"alert_type":"emf_spike","emf_mg":10.010000,"ef_vm":2.500000,"source":"emf390","timestamp_us":)";
    EXPECT_EQ(spike.payload.rfind(prefix, 0), 0u) << spike.payload;
    EXPECT_EQ(spike.payload.back(), '}');
    EXPECT_EQ(log.count(LogLevel::INFO, "emf390", "Elevated EMF reading: 10.000000"), 0u);
}

TEST(MainWindowEmf, SensorAlertsAreShownEitherWayAndOnlyRealTemperaturesFanOut) {
    test::LogCapture log;
    const MainWindowEnvironment env = test::isolatedWindowEnvironment();
    TovrinMainWindow window(env, {});
    ASSERT_TRUE(window.hasTemperatureCallback()) << "assigned at the end of construction, with or without a meter";
    Peer peer;
    ASSERT_TRUE(peer.start(window, env.ipcSocketPath));

    const struct {
        const char* name;
        std::string payload;
        bool warns;
    } kCases[] = {
        {"real-temperature", R"({"sensor_type":0,"sensor_value":17.8})", false},
        {"type-text", R"({"sensor_type":"x","sensor_value":4})", true},
        {"value-text", R"({"sensor_type":0,"sensor_value":"warm"})", true},
        {"value-null", R"({"sensor_type":0,"sensor_value":null})", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        IPCMessage alert;
        alert.type = 2;
        alert.payload = c.payload;
        const size_t warnsBefore = log.count(LogLevel::WARN, "ipc", "Sensor alert ignored");
        ASSERT_TRUE(peer.bridge.sendMessage(alert));
        const QString console = "[IPC] SensorAlert from QuorvelTovrinRavlix: " + QString::fromStdString(c.payload);
        ASSERT_TRUE(test::waitFor([&] { return window.consoleView()->toPlainText().contains(console); }));
        EXPECT_TRUE(window.alertsView()->toPlainText().contains("[RAVLIX] " + QString::fromStdString(c.payload)));
        log.drain();
        EXPECT_EQ(log.count(LogLevel::WARN, "ipc", "Sensor alert ignored") - warnsBefore, c.warns ? 1u : 0u);
    }
}

TEST(MainWindowEmf, HugeSensorAlertIsShownAndLoggedCut) {
    test::LogCapture log;
    const MainWindowEnvironment env = test::isolatedWindowEnvironment();
    TovrinMainWindow window(env, {});
    Peer peer;
    ASSERT_TRUE(peer.start(window, env.ipcSocketPath));
    IPCMessage alert;
    alert.type = 2;
    // As large as the link carries: the envelope fills the rest of 16 MiB.
    // ThreadSanitizer cannot see Qt's hand-off of the message to the GUI
    // thread; the report it then builds (and drops, the stack being Qt's)
    // walks every byte, which takes it many minutes at 16 MiB. There a
    // payload of 1 MiB, still far beyond what the views keep, does.
#if defined(__SANITIZE_THREAD__)
    constexpr size_t kNoteBytes = 1024 * 1024;
#else
    constexpr size_t kNoteBytes = IPCBridge::kMaxMessageBytes - 4096;
#endif
    alert.payload = "{\"note\":\"" + std::string(kNoteBytes, 'a');
    ASSERT_TRUE(peer.bridge.sendMessage(alert));
    ASSERT_TRUE(log.waitFor(LogLevel::INFO, "ipc", "SensorAlert from Ravlix: {\"note\"", std::chrono::seconds(20)));
    ASSERT_TRUE(test::waitFor([&] { return window.alertsView()->toPlainText().contains(QString::fromUtf8("a\u2026")); },
                              20000));
    EXPECT_LT(window.consoleView()->toPlainText().size(), 64 * 1024);
    EXPECT_LT(window.alertsView()->toPlainText().size(), 64 * 1024);
    // The log keeps what the window shows, never the whole.
    const std::string logged = "SensorAlert from Ravlix: " + payloadForDisplay(alert.payload);
    EXPECT_EQ(log.count(LogLevel::INFO, "ipc", logged), 1u);
    for (const auto& e : log.entries())
        if (e.module == "ipc") EXPECT_LT(e.message.size(), 64u * 1024u) << e.message.substr(0, 80);
}

TEST(MainWindowEmf, WindowLeavesTheAlertCallbacksAsItFoundThem) {
    const size_t before = AlertSystem::instance().callbackCount();
    {
        TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
        ASSERT_NE(window.ipcBridge(), nullptr);
        EXPECT_EQ(AlertSystem::instance().callbackCount(), before + 1);
    }
    EXPECT_EQ(AlertSystem::instance().callbackCount(), before);
}

TEST(MainWindowEmf, MeterReadingsFillTheAxisLabels) {
    MeterWindowRig rig;
    ASSERT_TRUE(rig.start());
    TovrinMainWindow& window = *rig.window;
    // Each axis has its own value on the meter: a label fed the wrong axis shows.
    ASSERT_TRUE(test::waitFor([&] { return hasLabel(window, "12.50 mG"); }, 15000));
    for (const char* text : {"X: 1.10", "Y: 2.20", "Z: 3.30", "X: 4.40", "Y: 5.50", "Z: 6.60", "X: -2.0", "Y: 16.0",
                             "Z: -32768.0"})
        EXPECT_TRUE(hasLabel(window, text)) << text;
    EXPECT_TRUE(hasLabel(window, "3.25 V/m"));
}

// A number with text glued to it ("12abc") was read as 12 and shown as
// "X: 12.00" with nothing said. The field is not measured: it reads "--".
TEST(MainWindowEmf, AGluedNumberIsNoMeasurement) {
    MeterWindowRig rig;
    ASSERT_TRUE(rig.start());
    TovrinMainWindow& window = *rig.window;
    ASSERT_TRUE(test::waitFor([&] { return hasLabel(window, "X: 4.40"); }, 15000));
    rig.meter.set("GETEF_X", "12abc");
    ASSERT_TRUE(test::waitFor([&] { return !hasLabel(window, "X: 4.40"); }, 15000));
    EXPECT_TRUE(hasLabel(window, "X: --"));
    EXPECT_FALSE(hasLabel(window, "X: 12.00"));
    EXPECT_TRUE(hasLabel(window, "Y: 5.50")) << "the other fields are still measured";
}

// A GETEMF_Z answer 650 ms late (and GETEF 150 ms slow) was read as GETEF's
// answer: the page showed "3.30 V/m" and nothing said why fields read
// "--". No value reaches another field; the console says once, naming
// the command, that replies come late, the page says it while it lasts,
// and the console says once when replies come in time again.
TEST(MainWindowEmf, LateRepliesAreSaidOnTheConsoleAndNeverShownInAnotherField) {
    MeterWindowRig rig;
    ASSERT_TRUE(rig.start());
    TovrinMainWindow& window = *rig.window;
    ASSERT_TRUE(test::waitFor([&] { return hasLabel(window, "Z: 3.30"); }, 15000));
    rig.meter.delay("GETEF", 150);
    rig.meter.delay("GETEMF_Z", 650);
    const QString warning = QStringLiteral("[WARN] GQ-EMF-390 on %1: replies come late - the answer to <GETEMF_Z>> came "
                                           "after its 300 ms wait")
                                .arg(QString::fromStdString(window.emf390Device()->portPath()));
    auto console = [&] { return window.consoleView()->toPlainText(); };
    ASSERT_TRUE(test::waitFor([&] { return console().contains(warning); }, 20000)) << console().toStdString();
    EXPECT_TRUE(hasLabel(window, "Connected - replies come late"));
    // Several cycles that each lose GETEMF_Z (each late answer dropped
    // before the next poll): it and what follows read "--", never the Z
    // value in the EF field.
    auto log = test::SerialLogRecorder::install({"io-worker"});
    test::SerialLogRecorderGuard guard{log};
    for (size_t dropped = 1; dropped <= 3; ++dropped) {
        ASSERT_TRUE(test::waitFor([&] { return log->count("io-worker", "the answer to <GETEMF_Z>> came after") >= dropped; },
                                  15000));
        EXPECT_FALSE(hasLabel(window, "3.30 V/m")) << "the Z axis shown as the electric field";
        EXPECT_FALSE(hasLabel(window, "X: 3.30")) << "the Z axis shown as EF X";
        // From the second on, the cycle before was given up too.
        if (dropped >= 2) EXPECT_FALSE(hasLabel(window, "Y: 5.50")) << "a value of a cycle that was given up";
    }
    EXPECT_EQ(console().count(QStringLiteral("replies come late")), 1) << console().toStdString();
    rig.meter.delay("GETEMF_Z", 0);
    ASSERT_TRUE(test::waitFor([&] { return console().contains(QStringLiteral("replies come in time again")); }, 30000));
    ASSERT_TRUE(test::waitFor([&] { return hasLabel(window, "3.25 V/m"); }, 15000));
    EXPECT_FALSE(hasLabel(window, "Connected - replies come late"));
}

// A meter late with every answer from the start (320 ms, here 450) was never
// connected, and the window said only "Searching...". The console and the
// page say why.
TEST(MainWindowEmf, AMeterLateWithEveryAnswerIsNotConnectedAndSaysWhy) {
    MeterWindowRig rig;
    EXPECT_FALSE(rig.start([](test::Emf390Emulator& meter) {
        for (const char* name : {"GETVER", "GETSERIAL", "GETEMF", "GETEF", "GETGYRO"}) meter.delay(name, 450);
    }));
    const QString text = rig.window->consoleView()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("[WARN] GQ-EMF-390 connection failed on cu.wchusbserial-EMF: No answer to "
                                             "GETVER in time (replies come late: the answer to <GETVER>> came after its "
                                             "300 ms wait)")))
        << text.toStdString();
    bool pageSays = false;
    for (const QLabel* label : rig.window->findChildren<QLabel*>())
        pageSays |= label->text().startsWith(QStringLiteral("Not connected: No answer to GETVER in time"));
    EXPECT_TRUE(pageSays);
}

// The real tabs behind the fan-outs: an emulated meter's readings reach the
// started Tesla Field and Cold Spot pages, and a companion temperature the
// Cold Spot page, through the window as the program wires them.
TEST(MainWindowEmf, MeterAndCompanionFeedTheTeslaFieldAndColdSpotTabs) {
    MeterWindowRig rig;
    ASSERT_TRUE(rig.start());
    TovrinMainWindow& window = *rig.window;
    QWidget* tesla = window.featurePage("TeslaField");
    QWidget* cold = window.featurePage("ColdSpot");
    ASSERT_NE(tesla, nullptr);
    ASSERT_NE(cold, nullptr);
    const auto press = [](QWidget* page, const QString& text) {
        for (QPushButton* button : page->findChildren<QPushButton*>())
            if (button->text() == text) return button->click(), true;
        return false;
    };
    ASSERT_TRUE(press(tesla, "START FIELD SCAN"));
    ASSERT_TRUE(press(cold, "START MONITORING"));
    const auto pageShows = [](QWidget* page, const QString& text) {
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == text) return true;
        return false;
    };
    // The standard meter reads 12.50 mG and 3.25 V/m.
    EXPECT_TRUE(test::waitFor([&] {
        for (const QLabel* label : tesla->findChildren<QLabel*>())
            if (label->text().startsWith("EF: ") && label->text().endsWith(" V/m\nEMF: 12.50 mG")) return true;
        return false;
    }, 15000));
    EXPECT_TRUE(test::waitFor([&] { return pageShows(cold, "EMF: 12.50 mG"); }, 15000));

    Peer peer;
    ASSERT_TRUE(peer.start(window, rig.env.ipcSocketPath));
    IPCMessage alert;
    alert.type = 2;
    alert.payload = R"({"sensor_type":0,"sensor_value":17.8})";
    ASSERT_TRUE(peer.bridge.sendMessage(alert));
    EXPECT_TRUE(test::waitFor([&] { return pageShows(cold, "TEMP: 17.8 C"); }));
}
