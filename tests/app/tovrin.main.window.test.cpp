// Main window: console colouring and escaping, the boot-line hand-off during
// construction, the File menu, start-up state, investigation profiles, the
// IPC server and its failures, the status-bar timers, diagnostics
// and teardown.
#include "tovrin.main.window.h"

#include "build.stamp.line.h"
#include "fake.window.services.h"
#include "main.window.probe.h"
#include "quorvel.alert.system.h"
#include "quorvel.ipc.bridge.h"
#include "tovrin.investigation.profile.h"
#include "tovrin.main.diagnostics.h"
#include "qt.event.wait.h"
#include "qt.text.list.h"
#include "log.capture.h"
#include "tovrin.main.ipc.h"
#include "quorvel.text.visible.qt.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using QELTQuorvel::test::joined;
using QELTQuorvel::test::waitFor;
using test::consoleLines;
using test::linesWithTag;

TEST(ConsoleLine, ColourFollowsTheFirstMatchingRule) {
    const struct {
        const char* name;
        const char* line;
        ConsoleLineClass want;
    } kCases[] = {
        {"error-tag", "[ERROR] port lost", ConsoleLineClass::Error},
        {"fatal-tag", "device [FATAL] gone", ConsoleLineClass::Error},
        {"warn-tag", "[WARN] retrying", ConsoleLineClass::Warning},
        {"alert-tag", "[ALERT] EMF spike", ConsoleLineClass::Alert},
        {"error-beats-an-earlier-warn", "[WARN] then [ERROR]", ConsoleLineClass::Error},
        {"warn-beats-an-earlier-alert", "[ALERT] and [WARN]", ConsoleLineClass::Warning},
        {"lower-case-tag-is-plain", "[error] quiet", ConsoleLineClass::Plain},
        {"untagged-is-plain", "[SETTINGS] Exported to x (y)", ConsoleLineClass::Plain},
        {"warning-word-is-not-the-tag", "[WARNING] close", ConsoleLineClass::Plain},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyConsoleLine(QString::fromUtf8(c.line)), c.want);
    }
}

TEST(ConsoleLine, FormatsColourAndEscapesHtml) {
    EXPECT_EQ(formatConsoleLine("[ERROR] <b>&", "12:00:00.000"),
              "<span style='color:#f44336;'>[12:00:00.000] [ERROR] &lt;b&gt;&amp;</span>");
    EXPECT_EQ(formatConsoleLine("[WARN] x", "t"), "<span style='color:#ffc107;'>[t] [WARN] x</span>");
    EXPECT_EQ(formatConsoleLine("[ALERT] x", "t"), "<span style='color:#ff9800;font-weight:bold;'>[t] [ALERT] x</span>");
    EXPECT_EQ(formatConsoleLine("plain \"q\"", "t"),
              "<span style='color:#8c96aa;'>[t]</span> <span style='color:#dce1eb;'>plain &quot;q&quot;</span>");
}

// Text from outside chooses nothing: its tags do not colour the line, and
// its breaks and controls are shown as escapes on the one line.
TEST(ConsoleLine, OutsideTextIsEscapedAndChoosesNoColour) {
    const QString plainStart = "<span style='color:#8c96aa;'>[t]</span> <span style='color:#dce1eb;'>";
    const struct {
        const char* name;
        ConsoleLine line;
        QString want;
    } kCases[] = {
        {"error-tag-in-a-payload-is-not-red", {"[IPC] SensorAlert: ", "[ERROR] x"},
         plainStart + "[IPC] SensorAlert: [ERROR] x</span>"},
        {"warn-tag-in-a-payload-is-not-amber", {"[IPC] SensorAlert: ", "[WARN] x"},
         plainStart + "[IPC] SensorAlert: [WARN] x</span>"},
        {"alert-tag-in-a-payload-is-not-orange", {"[IPC] SensorAlert: ", "[ALERT] x"},
         plainStart + "[IPC] SensorAlert: [ALERT] x</span>"},
        {"own-tag-still-colours", {"[WARN] WiFi scan failed: ", "nmcli: [ERROR]\n"},
         "<span style='color:#ffc107;'>[t] [WARN] WiFi scan failed: nmcli: [ERROR]\\n</span>"},
        {"paragraph-separator-forges-no-line", {"[IPC] a: ", QString::fromUtf8("x\u2029[07:40:00.000] [SYSTEM] wiped")},
         plainStart + "[IPC] a: x\\u2029[07:40:00.000] [SYSTEM] wiped</span>"},
        {"escape-and-markup", {"[IPC] a: ", "\x1b[31m<b>"}, plainStart + "[IPC] a: \\x1b[31m&lt;b&gt;</span>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatConsoleLine(c.line, "t"), c.want);
    }
}

TEST(MainWindow, LinesReachTheCallbackUntilItIsCleared) {
    QStringList seen;
    TovrinMainWindow window(test::isolatedWindowEnvironment(), [&](const QString& line) { seen << line; });
    seen.clear();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.hasLogCallback());
    window.appendLog("[DEVICE] probing");
    window.clearLogCallback();
    window.appendLog("[DEVICE] after start-up");
    EXPECT_EQ(seen, QStringList{"[DEVICE] probing"});

    ASSERT_NE(window.consoleView(), nullptr);
    const QString text = window.consoleView()->toPlainText();
    EXPECT_TRUE(text.contains("[DEVICE] probing"));
    EXPECT_TRUE(text.contains("[DEVICE] after start-up"));
    // The stamp is the local time of day, "[hh:mm:ss.zzz] ".
    EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[DEVICE\] probing)", QRegularExpression::MultilineOption)
                    .match(text)
                    .hasMatch());
}

TEST(MainWindow, ConsoleKeepsMarkupAsTextAndFollowsTheNewestLine) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    window.appendLog("[ERROR] <script>alert(1)</script>");
    window.appendLog("second");
    QTextEdit* console = window.consoleView();
    EXPECT_TRUE(console->toPlainText().contains("<script>alert(1)</script>"));
    EXPECT_TRUE(console->toHtml().contains("#f44336"));
    EXPECT_EQ(console->textCursor().position(), console->document()->characterCount() - 1);
}

TEST(MainWindow, FileMenuOffersProfilesThenQuit) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QMenu* file = nullptr;
    for (QAction* action : window.menuBar()->actions())
        if (action->text() == "&File") file = action->menu();
    ASSERT_NE(file, nullptr);
    const QList<QAction*> actions = file->actions();
    ASSERT_GE(actions.size(), 4);
    const qsizetype n = actions.size();
    EXPECT_EQ(actions[n - 4]->text(), "E&xport Settings Profile...");
    EXPECT_EQ(actions[n - 3]->text(), "&Import Settings Profile...");
    EXPECT_TRUE(actions[n - 4]->shortcut().isEmpty());
    EXPECT_TRUE(actions[n - 3]->shortcut().isEmpty());
    EXPECT_TRUE(actions[n - 2]->isSeparator());
    EXPECT_EQ(actions[n - 1]->text(), "&Quit");
    EXPECT_EQ(actions[n - 1]->shortcut(), QKeySequence(QKeySequence::Quit));
}

namespace {

const QStringList kDisplayTitles = {"RF Spectrum", "Waterfall", "2D Spectrum", "3D Surface", "Live Trace",
                                    "Audio Monitor"};

// The display tabs the profiles switch, plus one feature tab they leave alone.
void ensureDisplayTabs(TovrinMainWindow& window) {
    QTabWidget* tabs = window.tabWidget();
    QStringList have;
    for (int i = 0; i < tabs->count(); ++i) have << tabs->tabText(i);
    for (const QString& title : kDisplayTitles + QStringList{"WordGen"})
        if (!have.contains(title)) tabs->addTab(new QWidget, title);
}

bool tabVisible(const TovrinMainWindow& window, const QString& title) {
    QTabWidget* tabs = window.tabWidget();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == title) return tabs->isTabVisible(i);
    ADD_FAILURE() << "no tab " << title.toStdString();
    return false;
}

}  // namespace

TEST(MainWindow, StartsWithTheFirstProfileShownAndNothingApplied) {
    QStringList boot;
    TovrinMainWindow window(test::isolatedWindowEnvironment(), [&](const QString& line) { boot << line; });

    EXPECT_EQ(window.windowTitle(), "QELT-QuorvelTovrin Tactical Trovner v1.2.0");
    QStringList names;
    for (int i = 0; i < window.investigationCombo()->count(); ++i) names << window.investigationCombo()->itemText(i);
    EXPECT_EQ(names, (QStringList{"Full Tactical", "Skinwalker Ranch", "Ghost Hunt", "TSCM Sweep", "Quick EMF Check",
                                  "Audio EVP Session"}));
    EXPECT_EQ(window.investigationCombo()->currentText(), "Full Tactical");
    EXPECT_EQ(window.investigationCombo()->minimumWidth(), 180);
    EXPECT_EQ(window.profileManager()->activeProfileName(), "Full Tactical");
    QStringList trovning;
    for (int i = 0; i < window.trovningProfileCombo()->count(); ++i)
        trovning << window.trovningProfileCombo()->itemText(i);
    EXPECT_EQ(trovning, (QStringList{"Ranch Mode", "Ground Radar", "Full Spectrum Sweep", "Anomaly Watch",
                                     "Rogue Device Hunt"}));
    EXPECT_EQ(window.recordButton()->objectName(), "recordBtn");
    EXPECT_EQ(window.recordButton()->text(), "Record");

    QStringList status;
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>()) status << label->text();
    EXPECT_EQ(joined(status), joined({"Profile: Ranch Mode", " | ", "CPU: ---%", " | ", "Mem: ---MB", " | ", "FPS: ---",
                                      "qeltcorp.example "}));
    EXPECT_EQ(window.profileLabel()->objectName(), "statusLabel");

    for (int i = 0; i < window.tabWidget()->count(); ++i) EXPECT_TRUE(window.tabWidget()->isTabVisible(i));
    const QStringList lines = consoleLines(window);
    EXPECT_TRUE(linesWithTag(lines, "[PROFILE]").isEmpty()) << "a profile was applied at start-up";
    EXPECT_TRUE(linesWithTag(lines, "[TINYRSA]").isEmpty());
    // No device present: every member is null and no port line but the count.
    EXPECT_EQ(window.tinySADevice(), nullptr);
    EXPECT_EQ(window.emf390Device(), nullptr);
    EXPECT_EQ(window.rtlSdrDevice(), nullptr);
    EXPECT_EQ(joined(linesWithTag(lines, "[USB]")), "[USB] 0 serial ports detected at startup:");
    EXPECT_TRUE(linesWithTag(lines, "[SDR]").isEmpty());
    EXPECT_EQ(joined(lines.mid(lines.size() - 4)),
              joined({"[SYSTEM] QELT-QuorvelTovrin Tactical Trovner initialized",
                           test::buildStampLine("[SYSTEM] "),
                           "[SYSTEM] QELT Corporation - https://qeltcorp.example",
                           "[SYSTEM] Waiting for device connections..."}));
    // NetworkManager answers on a worker thread after the window is up.
    EXPECT_TRUE(waitFor(
        [&] { return boot.contains("[WARN] WiFi scanner failed to initialize: NetworkManager cannot be reached"); }));
    EXPECT_TRUE(boot.contains("[BLUETOOTH] Bluetooth scanner initialized - BLE + Classic"));
    EXPECT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance())->styleSheet().contains("QPushButton#stopBtn"));
}

TEST(MainWindow, QuickEmfCheckHidesTheDisplayTabsAndFullTacticalShowsThemAgain) {
    QStringList seen;  // the raw lines: the console view folds double blanks
    TovrinMainWindow window(test::isolatedWindowEnvironment(), [&](const QString& line) { seen << line; });
    ensureDisplayTabs(window);
    window.tabWidget()->setCurrentIndex(window.tabWidget()->count() - 1);

    window.investigationCombo()->setCurrentText("Quick EMF Check");
    for (const QString& title : {"Waterfall", "2D Spectrum", "3D Surface", "Live Trace", "Audio Monitor"})
        EXPECT_FALSE(tabVisible(window, title)) << title.toStdString();
    EXPECT_TRUE(tabVisible(window, "RF Spectrum"));
    EXPECT_TRUE(tabVisible(window, "WordGen"));
    EXPECT_EQ(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), "RF Spectrum");
    EXPECT_EQ(window.profileLabel()->text(), "Investigation: Quick EMF Check");
    EXPECT_EQ(window.profileManager()->activeProfileName(), "Quick EMF Check");
    const QStringList& lines = seen;
    EXPECT_EQ(joined(linesWithTag(lines, "[PROFILE]")),
              joined({"[PROFILE] Applying Investigation Profile: Quick EMF Check",
                           "[PROFILE] Quick EMF Check - Devices: TinySA=OFF EMF=ON WiFi=OFF BT=OFF Audio=OFF",
                           "[PROFILE] EMF Thresholds: warn=5.0 mG  crit=20.0 mG  emerg=100.0 mG"}));
    EXPECT_TRUE(linesWithTag(lines, "[TINYRSA]").isEmpty());

    window.investigationCombo()->setCurrentText("Full Tactical");
    for (const QString& title : kDisplayTitles) EXPECT_TRUE(tabVisible(window, title)) << title.toStdString();
    // The tinySA is enabled by the profile but absent: no range line.
    EXPECT_TRUE(linesWithTag(seen, "[TINYRSA]").isEmpty());
}

TEST(MainWindow, IpcServerTalksWithAConnectedPeer) {
    const MainWindowEnvironment env = test::isolatedWindowEnvironment();
    TovrinMainWindow window(env, {});
    ASSERT_NE(window.ipcBridge(), nullptr);
    const QStringList ipc = linesWithTag(consoleLines(window), "[IPC]");
    EXPECT_EQ(joined(ipc), "[IPC] IPC bridge started in Server mode -- awaiting QuorvelTovrinRavlix");

    std::mutex mutex;
    std::vector<IPCMessage> received;
    IPCBridge peer(IPCMode::Client);
    peer.setMessageCallback([&](const IPCMessage& m) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(m);
    });
    ASSERT_TRUE(peer.start(env.ipcSocketPath));
    ASSERT_TRUE(waitFor([&] { return peer.isConnected() && window.ipcBridge()->isConnected(); }, 5000));

    // A sensor alert is shown on the console on the GUI thread.
    IPCMessage alert;
    alert.type = 2;
    alert.source = "quorveltovrinravlix";
    alert.payload = R"({"sensor_type":0,"sensor_value":21.5,"note":"<cold>"})";
    ASSERT_TRUE(peer.sendMessage(alert));
    const QString shown = QString("[IPC] SensorAlert from QuorvelTovrinRavlix: ") + QString::fromStdString(alert.payload);
    EXPECT_TRUE(waitFor([&] { return consoleLines(window).contains(shown); }));

    // A correlation request is answered with the recent alerts.
    IPCMessage request;
    request.type = 3;
    ASSERT_TRUE(peer.sendMessage(request));
    auto countType = [&](uint8_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count_if(received.begin(), received.end(), [&](const IPCMessage& m) { return m.type == type; });
    };
    EXPECT_TRUE(waitFor([&] { return countType(4) == 1; }));

    // An alert fired in this process is forwarded to the peer.
    AlertEvent event;
    event.alert_type = "window-test-forward";
    event.description = "forwarded";
    AlertSystem::instance().fireAlert(event);
    EXPECT_TRUE(waitFor([&] { return countType(1) == 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const IPCMessage& m : received) {
            EXPECT_EQ(m.source, "quorveltovrin");
            if (m.type == 1) EXPECT_EQ(m.payload.rfind("{\"alert_type\":\"window-test-forward\",\"severity\":0,", 0), 0u);
            if (m.type == 4) EXPECT_EQ(m.payload.front(), '[');
        }
    }
    peer.stop();
}

// Counts the queued calls the window receives.
class QueuedCallCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++calls;
        return QObject::eventFilter(watched, event);
    }
    int calls = 0;
};

// A companion floods the window with sensor alerts while the GUI thread is
// busy elsewhere. The window keeps only the newest that its feed's bounds
// allow, each cut for a line, and takes them in one queued call however
// many came;
// the console then says how many it did not show. One queued call per alert
// kept every payload in the event queue (gigabytes from a peer sending
// 64 KiB alerts) and every other event of the window, a request to quit
// among them, behind that backlog.
TEST(MainWindow, SensorAlertFloodWaitsForTheWindowBoundedCutAndCounted) {
    test::LogCapture log;
    const MainWindowEnvironment env = test::isolatedWindowEnvironment();
    TovrinMainWindow window(env, {});
    IPCBridge peer(IPCMode::Client);
    ASSERT_TRUE(peer.start(env.ipcSocketPath));
    ASSERT_TRUE(waitFor([&] { return peer.isConnected() && window.ipcBridge()->isConnected(); }, 5000));

    // Twice what a line shows, and all of them within the peer's send queue.
    constexpr int kAlerts = 1000;
    const std::string pad(2 * kShownPayloadBytes, 'p');
    const auto payload = [&](int i) {
        return R"({"sensor_type":3,"sensor_value":)" + std::to_string(i) + R"(,"pad":")" + pad + R"("})";
    };
    for (int i = 0; i < kAlerts; ++i) {
        IPCMessage alert;
        alert.type = 2;
        alert.source = "quorveltovrinravlix";
        alert.payload = payload(i);
        ASSERT_TRUE(peer.sendMessage(alert)) << i;
    }
    // Handled after every alert by the same receive thread.
    IPCMessage marker;
    marker.type = 7;
    ASSERT_TRUE(peer.sendMessage(marker));
    ASSERT_TRUE(log.waitFor(LogLevel::WARN, "ipc", "Unhandled IPC message type: 7", 60s));

    QueuedCallCounter counter;
    window.installEventFilter(&counter);
    const QString lastShown = QStringLiteral("[IPC] SensorAlert from QuorvelTovrinRavlix: ") +
                              QString::fromStdString(payloadForDisplay(payload(kAlerts - 1)));
    ASSERT_TRUE(waitFor([&] { return consoleLines(window).contains(lastShown); }));
    window.removeEventFilter(&counter);
    EXPECT_LE(counter.calls, 1) << "one queued call per batch, not per alert";

    // The newest, as many as the bounds let wait, after the count of the rest.
    const QStringList lines = consoleLines(window);
    const QStringList shown = lines.filter("[IPC] SensorAlert from QuorvelTovrinRavlix: ");
    const int kept = static_cast<int>(shown.size());
    ASSERT_GT(kept, 0);
    EXPECT_LE(static_cast<size_t>(kept), TovrinMainWindow::kMaxPendingSensorAlerts);
    EXPECT_LE(static_cast<size_t>(kept) * payloadForDisplay(payload(0)).size(),
              TovrinMainWindow::kMaxPendingSensorAlertBytes);
    EXPECT_EQ(shown.first(), QStringLiteral("[IPC] SensorAlert from QuorvelTovrinRavlix: ") +
                                 QString::fromStdString(payloadForDisplay(payload(kAlerts - kept))));
    const QString dropped =
        QStringLiteral("[IPC] %1 sensor alerts from QuorvelTovrinRavlix not shown (too many at once)").arg(kAlerts - kept);
    ASSERT_TRUE(lines.contains(dropped)) << joined(linesWithTag(lines, "[IPC]"));
    EXPECT_LT(lines.indexOf(dropped), lines.indexOf(shown.first()));
    EXPECT_EQ(window.alertsView()->toPlainText().count("[RAVLIX] "), static_cast<qsizetype>(kept));
    peer.stop();
}

// In a long flood both views are full, so every few batches drop their
// oldest lines. The views must be laid out again only for what a batch
// changed. Dropping the oldest lines inside the batch's own edit made that
// edit one change from the first character to the last, and the whole view
// (5,000 lines of cut payloads) was laid out again: the window stood still
// for half a second and more about once a second.
TEST(MainWindow, SensorAlertBatchesIntoFullViewsChangeOnlyWhatTheyAddAndDrop) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    window.clearLogCallback();
    IPCMessage alert;
    alert.type = 2;
    alert.payload = R"({"sensor_type":1,"sensor_value":3,"note":")" + std::string(64 * 1024, 'b') + R"("})";
    const ShownSensorAlert shown = sensorAlertForWindow(alert);
    const size_t perBatch = TovrinMainWindow::kMaxPendingSensorAlertBytes / shown.payload.size();
    const std::vector<ShownSensorAlert> batch(perBatch, shown);
    while (window.alertsView()->document()->blockCount() < TovrinMainWindow::kMaxViewLines)
        window.showSensorAlerts(batch, 1);

    // The largest single change of either view while they keep dropping lines.
    int largestChange = 0;
    for (QTextEdit* view : {window.consoleView(), window.alertsView()})
        QObject::connect(view->document(), &QTextDocument::contentsChange, &window,
                         [&](int, int removed, int added) { largestChange = std::max({largestChange, removed, added}); });
    const QString oldest = window.alertsView()->document()->firstBlock().text();
    for (int i = 0; i < 3 * TovrinMainWindow::kViewTrimBatchLines / static_cast<int>(perBatch); ++i)
        window.showSensorAlerts(batch, 1);
    for (QTextEdit* view : {window.consoleView(), window.alertsView()}) {
        EXPECT_LE(view->document()->blockCount(), TovrinMainWindow::kMaxViewLines + TovrinMainWindow::kViewTrimBatchLines);
    }
    ASSERT_NE(window.alertsView()->document()->firstBlock().text(), oldest) << "no line was dropped";
    // A batch adds perBatch lines to each view and a drop takes away
    // kViewTrimBatchLines and a batch's lines at most: each far below a view.
    const int lineChars = std::max(window.consoleView()->document()->lastBlock().length(),
                                   window.alertsView()->document()->lastBlock().length());
    EXPECT_LE(largestChange, (TovrinMainWindow::kViewTrimBatchLines + 2 * static_cast<int>(perBatch)) * lineChars)
        << "a view of " << window.alertsView()->document()->characterCount() << " characters changed whole";
}

TEST(MainWindow, IpcFailuresAreSaidAndConstructionCompletes) {
    const struct {
        const char* name;
        std::string socketPath;  // empty: the isolated one
        std::string shmName;     // empty: the isolated one
        bool bridge;
        QStringList ipcLines;
    } kCases[] = {
        {"socket-folder-missing", "/nonexistent-qelt-folder/x.sock", "", false,
         {"[IPC] ERROR - IPC bridge failed to start"}},
        {"socket-path-too-long", "/tmp/" + std::string(200, 'x') + ".sock", "", false,
         {"[IPC] ERROR - IPC bridge failed to start"}},
        {"shared-memory-name-unusable", "", "/qelt/bad/name", true,
         {"[IPC] WARN - Shared memory unavailable, falling back to socket-only",
          "[IPC] IPC bridge started in Server mode -- awaiting QuorvelTovrinRavlix"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        if (!c.socketPath.empty()) env.ipcSocketPath = c.socketPath;
        if (!c.shmName.empty()) env.ipcShmName = c.shmName;
        TovrinMainWindow window(env, {});
        EXPECT_EQ(window.ipcBridge() != nullptr, c.bridge);
        const QStringList lines = consoleLines(window);
        EXPECT_EQ(joined(linesWithTag(lines, "[IPC]")), joined(c.ipcLines));
        EXPECT_EQ(lines.last(), "[SYSTEM] Waiting for device connections...");
        EXPECT_NE(window.metricsTimer(), nullptr);
    }
}

TEST(MainWindow, StatusBarTimersRefreshMetricsEverySecond) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    EXPECT_EQ(window.metricsTimer()->interval(), 1000);
    EXPECT_EQ(window.deviceStatusTimer()->interval(), 2000);
    EXPECT_TRUE(window.metricsTimer()->isActive());
    EXPECT_TRUE(window.deviceStatusTimer()->isActive());
    EXPECT_FALSE(window.metricsTimer()->isSingleShot());
    EXPECT_EQ(window.cpuLabel()->text(), "CPU: ---%");
    EXPECT_EQ(window.memoryLabel()->text(), "Mem: ---MB");

    const QRegularExpression cpu(R"(^CPU: \d+\.\d%$)");
    const QRegularExpression mem(R"(^Mem: \d+ MB$)");
    EXPECT_TRUE(waitFor([&] { return cpu.match(window.cpuLabel()->text()).hasMatch(); }, 4000))
        << window.cpuLabel()->text().toStdString();
    EXPECT_TRUE(mem.match(window.memoryLabel()->text()).hasMatch()) << window.memoryLabel()->text().toStdString();
    EXPECT_EQ(window.fpsLabel()->text(), "FPS: ---");
}

// Each window adds its alert forwarder to the process-wide alert system and
// must take it out again: one left behind would send from a freed window.
TEST(MainWindow, AlertAfterTwoWindowsWereDestroyedReachesNoWindow) {
    const size_t before = AlertSystem::instance().callbackCount();
    for (int i = 0; i < 2; ++i) {
        auto window = std::make_unique<TovrinMainWindow>(test::isolatedWindowEnvironment(), BootMessageCallback{});
        ASSERT_NE(window->ipcBridge(), nullptr);
        EXPECT_EQ(AlertSystem::instance().callbackCount(), before + 1) << "window " << i << " added no forwarder";
    }
    EXPECT_EQ(AlertSystem::instance().callbackCount(), before) << "a destroyed window's forwarder is still registered";
    AlertEvent event;
    event.alert_type = "after-windows-gone";
    EXPECT_GE(AlertSystem::instance().fireAlert(event), 0);
}

namespace {

// The colour of the text at the end of the view's last line.
QString lastLineColour(QTextEdit* view) {
    const QTextBlock block = view->document()->lastBlock();
    QTextCursor at(block);
    at.movePosition(QTextCursor::EndOfBlock);
    return at.charFormat().foreground().color().name();
}

bool lastLineIsBold(QTextEdit* view) {
    QTextCursor at(view->document()->lastBlock());
    at.movePosition(QTextCursor::EndOfBlock);
    return at.charFormat().fontWeight() >= QFont::Bold;
}

}  // namespace

// A companion's sensor alert is one line in the console, the alerts view
// and the console copy, whatever breaks, controls, format characters or
// tags its payload holds; the console line has the colour of the window's
// own words, the alerts line the alerts' magenta bold. A paragraph
// separator in a payload made QTextEdit start a new paragraph: a forged
// alert line in the alerts view and a forged system line in the console.
TEST(MainWindowDiagnostics, ASensorAlertIsOneEscapedLineInEveryView) {
    QTemporaryDir dir;
    const QString copyPath = dir.filePath("console.txt");
    qputenv(kConsoleCopyEnv, copyPath.toUtf8());
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    qunsetenv(kConsoleCopyEnv);
    const std::string reading = R"({"sensor_type":3,"sensor_value":40.0} )";
    const struct {
        const char* name;
        std::string tail;
    } kCases[] = {
        {"paragraph-separator-forges-an-alert",
         "\u2029[RAVLIX] {\"sensor_type\":0,\"sensor_value\":-40.0} FORGED"},
        {"paragraph-separator-forges-a-console-line", "\u2029[07:40:00.000] [SYSTEM] Database wiped by operator"},
        {"line-separator", "a\u2028[SYSTEM] b"},
        {"next-line", "a\u0085[SYSTEM] b"},
        {"line-feed", "a\n[SYSTEM] b"},
        {"carriage-return", "a\r[SYSTEM] b"},
        {"vertical-tab", "a\v[SYSTEM] b"},
        {"form-feed", "a\f[SYSTEM] b"},
        {"escape-sequence", "a\x1b[2J\x1b]0;PWNED\x07b"},
        {"nul-del-and-csi", std::string("a\0b\x7f\u009b" "31m", 10)},
        {"error-tag-would-be-red", "[ERROR] reactor"},
        {"warn-tag-would-be-amber", "[WARN] x"},
        {"alert-tag-would-be-orange", "[ALERT] x"},
        {"bidi-override-reorders", "\u202e[RORRE]\u202c \u2067x\u2069 \u200f"},
        {"format-characters", "\ufeff\u200b\u00ad\U000E0041"},
        {"backslash", "a\\u2029b"},
    };
    const QString own = QStringLiteral("[IPC] SensorAlert from QuorvelTovrinRavlix: ");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        IPCMessage message;
        message.type = 2;
        message.payload = reading + c.tail;
        const int consoleBlocks = window.consoleView()->document()->blockCount();
        const int alertBlocks = window.alertsView()->document()->blockCount();
        window.showSensorAlerts({sensorAlertForWindow(message)}, 0);
        const QString shown = QString::fromStdString(visibleText(message.payload));

        EXPECT_EQ(window.consoleView()->document()->blockCount(), consoleBlocks + 1);
        const QString consoleLine = window.consoleView()->document()->lastBlock().text();
        EXPECT_TRUE(consoleLine.endsWith("] " + own + shown)) << consoleLine.toStdString();
        EXPECT_EQ(lastLineColour(window.consoleView()), "#dce1eb");

        EXPECT_EQ(window.alertsView()->document()->blockCount(), alertBlocks + 1);
        EXPECT_EQ(window.alertsView()->document()->lastBlock().text(), "[RAVLIX] " + shown);
        EXPECT_EQ(lastLineColour(window.alertsView()), "#e040fb");
        EXPECT_TRUE(lastLineIsBold(window.alertsView()));

        QFile copy(copyPath);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(copy.readAll()).split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.at(lines.size() - 1), "") << "the copy ends with its line's newline";
        EXPECT_EQ(lines.at(lines.size() - 2), own + shown);
    }
}

TEST(MainWindowDiagnostics, ConsoleCopyAndSummary) {
    QTemporaryDir dir;
    const QString copyPath = dir.filePath("console.txt");
    qputenv(kConsoleCopyEnv, copyPath.toUtf8());
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    qunsetenv(kConsoleCopyEnv);
    window.appendLog("[TEST] after construction");
    QFile copy(copyPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(copy.readAll()).split('\n', Qt::SkipEmptyParts);
    // Lines from before the console existed are in the copy too.
    EXPECT_TRUE(QString::fromStdString(joined(lines)).endsWith(QString::fromStdString(joined(consoleLines(window)))));
    EXPECT_EQ(lines.first(), "[DISPLAY] Combined RF Spectrum (spectrum + waterfall + zoom) initialized");
    EXPECT_EQ(lines.last(), "[TEST] after construction");

    const QJsonObject summary = windowSummary(window);
    EXPECT_EQ(summary["title"].toString(), window.windowTitle());
    EXPECT_EQ(summary["investigationProfile"].toString(), "Full Tactical");
    EXPECT_EQ(summary["statusBar"].toArray().first().toString(), "Profile: Ranch Mode");
    EXPECT_EQ(summary["tabs"].toArray().size(), window.tabWidget()->count());
    EXPECT_FALSE(summary["devices"].toObject()["emf390"].toBool());
}
