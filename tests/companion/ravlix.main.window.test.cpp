// The companion window end to end on the offscreen platform: construction,
// console and alerts-dock lines, status refresh, the reading slot with the
// alert system, the database and a peer on the IPC socket (a bridge server or
// a raw socket run by the test), every message type, and a link that comes,
// breaks and comes back; and its first place inside a 1366 x 768 and a
// 1920 x 1080 screen, title bar and status bar included.
#include "ravlix.main.window.h"

#include "build.stamp.line.h"
#include "fixed.face.check.h"
#include "private.x.server.h"
#include "quorvel.alert.system.h"
#include "quorvel.database.migration.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.peer.log.h"
#include "quorvel.log.capture.h"
#include "quorvel.text.cut.h"
#include "ravlix.anomaly.rules.h"
#include "ravlix.ble.manager.h"
#include "ravlix.correlation.engine.h"
#include "ravlix.ipc.client.h"
#include "window.frame.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextEdit>
#include <QTimer>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

SensorReading sensorReading(SensorType type, double value) {
    SensorReading r;
    r.sensor_id = "AA:BB:CC:00:00:01";
    r.type = type;
    r.timestamp_us = systemNowUs();
    r.value = value;
    r.unit = "C";
    return r;
}

// A listening Unix socket that plays the main program at the byte level.
class RawServer {
public:
    explicit RawServer(const std::string& path) : m_path(path) {
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0) {
            ::close(m_listen);
            m_listen = -1;
        }
    }
    ~RawServer() {
        closeClient();
        if (m_listen >= 0) ::close(m_listen);
        ::unlink(m_path.c_str());
    }
    bool ok() const { return m_listen >= 0; }
    // Waits for the next client while the GUI thread keeps running.
    bool acceptClient(std::chrono::milliseconds timeout = 5s) {
        closeClient();
        return pumpUntil(
            [&] {
                pollfd p{m_listen, POLLIN, 0};
                if (::poll(&p, 1, 0) != 1) return false;
                m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                return m_client >= 0;
            },
            timeout);
    }
    // One whole frame body, or nothing after the timeout.
    std::optional<std::string> readFrame(std::chrono::milliseconds timeout = 5s) {
        unsigned char prefix[4];
        if (!readExactly(prefix, 4, timeout)) return std::nullopt;
        const uint32_t n = (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) |
                           uint32_t(prefix[3]);
        std::string body(n, '\0');
        if (!readExactly(body.data(), n, timeout)) return std::nullopt;
        return body;
    }
    bool writeBytes(const std::string& bytes) { return IPCBridge::writeAll(m_client, bytes.data(), bytes.size()); }
    void closeClient() {
        if (m_client >= 0) ::close(m_client);
        m_client = -1;
    }

private:
    bool readExactly(void* out, size_t n, std::chrono::milliseconds timeout) {
        auto* at = static_cast<char*>(out);
        size_t got = 0;
        return pumpUntil(
            [&] {
                pollfd p{m_client, POLLIN, 0};
                while (got < n && ::poll(&p, 1, 0) == 1) {
                    const ssize_t r = ::read(m_client, at + got, n - got);
                    if (r <= 0) return false;
                    got += static_cast<size_t>(r);
                }
                return got == n;
            },
            timeout);
    }
    std::string m_path;
    int m_listen = -1;
    int m_client = -1;
};

// The main program's end as the bridge plays it, collecting what arrives.
class BridgeServer {
public:
    explicit BridgeServer(const std::string& path) : m_bridge(IPCMode::Server) {
        m_bridge.setMessageCallback([this](const IPCMessage& m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(m);
        });
        m_started = m_bridge.start(path);
    }
    // The receive thread ends before the collected messages go.
    ~BridgeServer() { m_bridge.stop(); }
    bool started() const { return m_started; }
    IPCBridge& bridge() { return m_bridge; }
    std::vector<IPCMessage> received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    IPCBridge m_bridge;
    bool m_started = false;
    std::mutex m_mutex;
    std::vector<IPCMessage> m_received;
};

class RavlixWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_socketPath = (m_dir.path() + "/ipc.sock").toStdString();
        static int counter = 0;
        m_shmName = "/qelt-ravlix-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        QFile replay(m_dir.path() + "/empty.ble");
        ASSERT_TRUE(replay.open(QIODevice::WriteOnly));
        replay.close();
        for (const char* name : kWindowVariables)
            if (const char* value = std::getenv(name)) m_earlierVariables[name] = value;
        setenv("QELT_IPC_SOCKET", m_socketPath.c_str(), 1);
        setenv("QELT_IPC_SHM", m_shmName.c_str(), 1);
        setenv("QELT_BLE_REPLAY", replay.fileName().toLocal8Bit().constData(), 1);
        AlertSystem::instance().shutdown();  // no history, callbacks or de-duplication times from earlier tests
        AlertSystem::instance().setDeduplicationWindow(5.0);
        AnomalyRules::instance().reset();
    }
    void TearDown() override {
        m_window.reset();
        AlertSystem::instance().shutdown();
        if (m_database) m_database->disconnect();
        ::shm_unlink(m_shmName.c_str());
        // They named this test's folder and names: the next test starts without them.
        for (const char* name : kWindowVariables) {
            const auto earlier = m_earlierVariables.find(name);
            if (earlier == m_earlierVariables.end())
                ::unsetenv(name);
            else
                setenv(name, earlier->second.c_str(), 1);
        }
    }
    static constexpr const char* kWindowVariables[] = {"QELT_IPC_SOCKET", "QELT_IPC_SHM", "QELT_BLE_REPLAY"};
    std::map<std::string, std::string> m_earlierVariables;
    RavlixMainWindow& makeWindow() {
        m_window = std::make_unique<RavlixMainWindow>();
        return *m_window;
    }
    // A migrated database bound to the alert system.
    void bindDatabase() {
        m_database = DatabaseFactory::createAndConnect("sqlite", (m_dir.path() + "/alerts.db").toStdString());
        ASSERT_TRUE(m_database);
        ASSERT_TRUE(MigrationEngine(m_database).migrate(QUORVEL_SOURCE_DIR "/sql/migrations").success);
        AlertSystem::instance().setDatabaseBackend(m_database);
    }
    // Rows are written by the alert store's thread: counts what it has written.
    int64_t storedAlerts() {
        EXPECT_TRUE(AlertSystem::instance().waitUntilStored(5000));
        const auto rows = m_database->query("SELECT COUNT(*) AS n FROM alert_events", {});
        return rows.success && !rows.value.rows.empty() ? std::stoll(rows.value.rows[0][0].second) : -1;
    }
    QString consoleText() const { return m_window->consoleView()->toPlainText(); }
    QString ipcLabel() const { return m_window->ipcStatusLabel()->text(); }
    // Feeds a settled temperature and then a cold spot.
    void coldSpot(double from = 20.0) {
        m_window->onSensorReading(sensorReading(SensorType::Temperature, from));
        m_window->onSensorReading(sensorReading(SensorType::Temperature, from - 3.5));
    }
    bool waitConnected() {
        return pumpUntil([&] { return m_window->ipcClient()->isConnected(); }, 5s);
    }

    QTemporaryDir m_dir;
    std::string m_socketPath;
    std::string m_shmName;
    std::unique_ptr<RavlixMainWindow> m_window;
    std::shared_ptr<IDatabaseBackend> m_database;
};

}  // namespace

TEST(RavlixConsole, LineColourFollowsTheFirstMatchingTag) {
    const struct {
        const char* name;
        const char* message;
        const char* want;
    } kCases[] = {
        {"error-is-red", "[ERROR] boom", "<span style='color:#f44336;'>[12:00:00.000] [ERROR] boom</span>"},
        {"fatal-is-red", "x [FATAL] y", "<span style='color:#f44336;'>[12:00:00.000] x [FATAL] y</span>"},
        {"warn-wins-over-paranormal", "[PARANORMAL] [WARN] z",
         "<span style='color:#ffc107;'>[12:00:00.000] [PARANORMAL] [WARN] z</span>"},
        {"alert-is-bold-orange", "[ALERT] a", "<span style='color:#ff9800;font-weight:bold;'>[12:00:00.000] [ALERT] a</span>"},
        {"anomaly-is-bold-orange", "[ANOMALY] a",
         "<span style='color:#ff9800;font-weight:bold;'>[12:00:00.000] [ANOMALY] a</span>"},
        {"paranormal-is-bold-red", "[PARANORMAL] p",
         "<span style='color:#f44336;font-weight:bold;'>[12:00:00.000] [PARANORMAL] p</span>"},
        {"ipc-is-cyan", "[IPC] i", "<span style='color:#00bcd4;'>[12:00:00.000] [IPC] i</span>"},
        {"lower-case-tag-is-plain", "[warn] w",
         "<span style='color:#8c96aa;'>[12:00:00.000]</span> <span style='color:#dce1eb;'>[warn] w</span>"},
        {"markup-is-escaped", "[SYSTEM] <b>&\"x\"",
         "<span style='color:#8c96aa;'>[12:00:00.000]</span> <span style='color:#dce1eb;'>[SYSTEM] "
         "&lt;b&gt;&amp;&quot;x&quot;</span>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RavlixMainWindow::formatConsoleLine(QString::fromUtf8(c.message), "12:00:00.000").toStdString(),
                  c.want);
    }
}

// Text from outside chooses no colour and breaks no line: the colour comes
// from the companion's own words before it.
TEST(RavlixConsole, OutsideTextIsEscapedAndChoosesNoColour) {
    const struct {
        const char* name;
        ConsoleLine line;
        const char* want;
    } kCases[] = {
        {"paragraph-separator-forges-no-correlated-event",
         {"[IPC] RF alert from QuorvelTovrin: ", QString::fromUtf8("x\u2029[ALERT] [PARANORMAL] CORRELATED EVENT")},
         "<span style='color:#00bcd4;'>[12:00:00.000] [IPC] RF alert from QuorvelTovrin: "
         "x\\u2029[ALERT] [PARANORMAL] CORRELATED EVENT</span>"},
        {"error-tag-in-a-payload-is-not-red", {"[IPC] Correlation response: ", "[ERROR] [FATAL]"},
         "<span style='color:#00bcd4;'>[12:00:00.000] [IPC] Correlation response: [ERROR] [FATAL]</span>"},
        {"store-notice-keeps-its-own-tag", {"[SYSTEM] ", "disk [ERROR]\n"},
         "<span style='color:#8c96aa;'>[12:00:00.000]</span> <span style='color:#dce1eb;'>[SYSTEM] disk "
         "[ERROR]\\n</span>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RavlixMainWindow::formatConsoleLine(c.line, "12:00:00.000").toStdString(), c.want);
    }
    AlertEvent alert;
    alert.severity = 1;
    alert.description = "a\u2029[EMRG] b <i>";
    EXPECT_EQ(RavlixMainWindow::formatAlertLine(alert, "12:00:00").toStdString(),
              "<span style='color:#ffc107;font-weight:bold;'>[12:00:00] [WARN]</span> "
              "<span style='color:#dce1eb;'>a\\u2029[EMRG] b &lt;i&gt;</span>");
}

// The reading keeps its unit on its line (a blank that does not break).
TEST(RavlixConsole, AlertLineLabelsAndColoursBySeverity) {
    AlertEvent alert;
    alert.description = "Humidity spike: 56.0 % (delta 15.7)";
    alert.severity = 3;
    EXPECT_EQ(RavlixMainWindow::formatAlertLine(alert, "12:00:00").toStdString(),
              "<span style='color:#f44336;font-weight:bold;'>[12:00:00] [EMRG]</span> "
              "<span style='color:#dce1eb;'>Humidity spike: 56.0&nbsp;% (delta 15.7)</span>");
    alert.severity = 9;
    EXPECT_EQ(RavlixMainWindow::formatAlertLine(alert, "12:00:00").toStdString(),
              "<span style='color:;font-weight:bold;'>[12:00:00] []</span> "
              "<span style='color:#dce1eb;'>Humidity spike: 56.0&nbsp;% (delta 15.7)</span>");
}

TEST_F(RavlixWindowTest, ConstructionBuildsPanelsDocksStatusBarAndStartUpLines) {
    RavlixMainWindow& w = makeWindow();
    EXPECT_EQ(w.windowTitle(), "QELT-QuorvelTovrinRavlix - Environmental Sensor Monitor v1.2.0");
    // 1200 x 800 where the screen has room (FrameLiesInsideTheAvailableAreaOfItsScreen);
    // this platform's screen has less.
    EXPECT_LE(w.width(), RavlixMainWindow::kWidthPx);
    EXPECT_LE(w.height(), RavlixMainWindow::kHeightPx);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(w.valueLabel(k)->text(), "---");
        EXPECT_EQ(w.statusLabel(k)->objectName(), "normalStatus");
        EXPECT_EQ(w.trendLabel(k)->text(), "--");
    }
    EXPECT_EQ(w.alertsDock()->windowTitle(), "Paranormal Alerts");
    EXPECT_FALSE(w.alertsDock()->features() & QDockWidget::DockWidgetClosable);
    EXPECT_EQ(w.consoleDock()->windowTitle(), "Debug Console");
    EXPECT_TRUE(w.alertsView()->toPlainText().startsWith("STANDBY - Monitoring environmental sensors"));
    EXPECT_EQ(w.bleStatusLabel()->text(), "BLE: off");
    EXPECT_EQ(w.sensorCountLabel()->text(), "Sensors: 0");
    // No main program: the client started and keeps trying.
    EXPECT_EQ(ipcLabel(), "IPC: Connecting...");
    EXPECT_EQ(w.ipcStatusLabel()->styleSheet(), "color: #ffc107;");

    QStringList menus;
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Sensors", "&View", "&Tools", "&Help"}));

    const QStringList lines = consoleText().split('\n');
    const QStringList want = {
        "[SYSTEM] QELT-QuorvelTovrinRavlix initialized",
        test::buildStampLine("[SYSTEM] "),
        "[SYSTEM] QELT Corporation - https://qeltcorp.example",
        "[SYSTEM] Scanning for real BLE environmental sensors (no simulated data)",
        "[SYSTEM] Monitoring for paranormal anomalies...",
        "[SYSTEM] Correlation engine online (window=30s)",
        "[IPC] Connecting to QuorvelTovrin...",
        "[IPC] Shared memory ring buffer attached",
    };
    ASSERT_GE(lines.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) EXPECT_TRUE(lines[i].endsWith(want[i])) << lines[i].toStdString();

    // The sensors' values and the console's columns keep their places.
    w.onSensorReading(sensorReading(SensorType::Temperature, 21.5));
    EXPECT_EQ(test::unsteadyFaceFaults(w).join('\n').toStdString(), "");
}

TEST_F(RavlixWindowTest, StatusRefreshShowsTheScanState) {
    RavlixMainWindow& w = makeWindow();
    w.refreshSensorStatus();
    // The replayed adapter never powers on; the manager still counts as scanning.
    EXPECT_EQ(w.bleStatusLabel()->text(), QString::fromUtf8("BLE: scanning\u2026"));
    EXPECT_EQ(w.sensorCountLabel()->text(), "Sensors: 0");
}

TEST_F(RavlixWindowTest, ConsoleKeepsABoundedNumberOfLines) {
    RavlixMainWindow& w = makeWindow();
    for (int i = 0; i < RavlixMainWindow::kMaxViewLines + 500; ++i) w.appendLog(QStringLiteral("[SYSTEM] line %1").arg(i));
    EXPECT_LE(w.consoleView()->document()->blockCount(), RavlixMainWindow::kMaxViewLines);
    EXPECT_TRUE(consoleText().endsWith(QStringLiteral("line %1").arg(RavlixMainWindow::kMaxViewLines + 499)));
}

// Lines another thread posts in a burst arrive together, in order, in one
// queued call; past the feed's bound the oldest are summed up in one line.
TEST_F(RavlixWindowTest, BurstOfPostedConsoleLinesIsShownInOrderAndSummedUpPastTheBound) {
    RavlixMainWindow& w = makeWindow();
    const int total = static_cast<int>(ConsoleFeed::kMaxPendingLines) + 800;
    std::thread poster([&] {
        for (int i = 0; i < total; ++i) w.postConsoleLine(QStringLiteral("[IPC] burst %1").arg(i));
    });
    poster.join();
    const QString last = QStringLiteral("[IPC] burst %1").arg(total - 1);
    ASSERT_TRUE(pumpUntil([&] { return consoleText().contains(last); }));
    const QString text = consoleText();
    EXPECT_EQ(text.count("[IPC] burst "), static_cast<qsizetype>(ConsoleFeed::kMaxPendingLines));
    const qsizetype summary = text.indexOf("[SYSTEM] 800 console lines not shown (too many at once)");
    ASSERT_GE(summary, 0) << text.toStdString();
    EXPECT_LT(summary, text.indexOf("[IPC] burst 800\n"));
    EXPECT_FALSE(text.contains("[IPC] burst 799\n"));
    EXPECT_EQ(w.consoleFeed().droppedTotal(), 800u);
}

// A flood of lines from another thread into a full console. The GUI thread
// is never held up for long: each update of the view is one edit (one layout
// pass of the whole console) of at most a feed's worth of lines, and updates
// come at least kConsoleUpdateMs after the last one ended, so the share of
// the GUI thread the console takes is bounded whatever the rate. And the
// lines in view are complete: between two shown lines exactly the ones a
// summary line counts are missing. Measured as counts of lines and edits,
// and as the least time between edits, which load and a sanitizer can only
// lengthen (a per-line edit or an unpaced update shows as edits closer
// together than that).
TEST_F(RavlixWindowTest, FloodIntoAFullConsoleComesInBoundedPacedUpdatesAndCountsWhatItSkips) {
    RavlixMainWindow& w = makeWindow();
    w.show();  // a view that is not shown is not laid out
    ASSERT_TRUE(pumpUntil([&] { return w.isVisible(); }));
    for (int i = 0; i < RavlixMainWindow::kMaxViewLines; ++i) w.appendLog(QStringLiteral("[SYSTEM] filler %1").arg(i));

    // Every edit of the console that brings flood lines: how many lines it
    // brings and how long after the previous one it came.
    constexpr int kUpdatesWatched = 12;
    std::atomic<int> updates{0};
    int mostLinesInAnUpdate = 0;
    qint64 shortestGapMs = std::numeric_limits<qint64>::max();
    QElapsedTimer sinceUpdate;
    QTextDocument* document = w.consoleView()->document();
    QObject::connect(document, &QTextDocument::contentsChange, [&](int from, int, int added) {
        if (added <= 0) return;
        QTextCursor span(document);
        span.setPosition(from);
        span.setPosition(std::min(from + added, document->characterCount() - 1), QTextCursor::KeepAnchor);
        const QString text = span.selectedText();
        if (!text.contains(QStringLiteral("[IPC] flood "))) return;
        mostLinesInAnUpdate = std::max(mostLinesInAnUpdate, static_cast<int>(text.count(QStringLiteral("[IPC] flood "))));
        if (sinceUpdate.isValid()) shortestGapMs = std::min(shortestGapMs, sinceUpdate.elapsed());
        sinceUpdate.start();
        ++updates;
    });

    std::atomic<int> posted{0};
    std::atomic<bool> done{false};
    std::thread poster([&] {
        for (int i = 0; !done.load(); ++i) {
            w.postConsoleLine(QStringLiteral("[IPC] flood %1").arg(i));
            posted.store(i + 1);
            if (i % 200 == 199) std::this_thread::sleep_for(2ms);
            if (updates.load() >= kUpdatesWatched) done.store(true);
        }
    });
    const bool flooded = pumpUntil([&] { return done.load(); }, 300s);
    done.store(true);
    poster.join();
    const QString last = QStringLiteral("[IPC] flood %1").arg(posted.load() - 1);
    ASSERT_TRUE(flooded);
    ASSERT_TRUE(pumpUntil([&] { return consoleText().endsWith(last); }, 60s));

    EXPECT_LE(mostLinesInAnUpdate, static_cast<int>(ConsoleFeed::kMaxPendingLines)) << "an update was not bounded";
    EXPECT_GE(shortestGapMs, RavlixMainWindow::kConsoleUpdateMs - 1)
        << "updates came closer together than the console's pace over " << updates.load() << " updates";

    const QRegularExpression flood(QStringLiteral(R"(\[IPC\] flood (\d+)$)"));
    const QRegularExpression skipped(QStringLiteral(R"(\[SYSTEM\] (\d+) console lines not shown)"));
    qint64 expectNext = -1, shown = 0, summedUp = 0;
    for (const QString& line : consoleText().split('\n')) {
        if (const auto m = skipped.match(line); m.hasMatch() && expectNext >= 0) {
            expectNext += m.captured(1).toLongLong();
            summedUp += m.captured(1).toLongLong();
        }
        const auto m = flood.match(line);
        if (!m.hasMatch()) continue;
        const qint64 n = m.captured(1).toLongLong();
        if (expectNext >= 0) EXPECT_EQ(n, expectNext) << line.toStdString();
        expectNext = n + 1;
        ++shown;
    }
    std::cout << "[          ] " << posted.load() << " lines posted, " << updates.load() << " updates of at most "
              << mostLinesInAnUpdate << " lines, at least " << shortestGapMs << " ms apart; " << summedUp
              << " summed up\n";
    EXPECT_GT(shown, 0);
    EXPECT_GT(summedUp, 0) << "a flood this fast is summed up, not shown line by line";
}

namespace {

// The lines of the paragraphs of `view` that tell of a temperature drop,
// as laid out `widthPx` wide, that begin with a unit cut off from its
// number ("°C (delta -3.0)").
QStringList linesBeginningWithAUnit(QTextEdit* view, int widthPx) {
    view->document()->setTextWidth(widthPx);
    QStringList cut;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().contains(QLatin1String("temperature drop"))) continue;
        const QTextLayout* layout = block.layout();
        for (int i = 1; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QString text = block.text().mid(line.textStart(), line.textLength());
            for (const char* unit : {"°C", "C ", "mG", "hPa"})
                if (text.startsWith(QString::fromUtf8(unit))) cut << QStringLiteral("at %1 px: %2").arg(widthPx).arg(text);
        }
    }
    return cut;
}

}  // namespace

TEST_F(RavlixWindowTest, ColdSpotUpdatesPanelConsoleAlertsAndCorrelation) {
    RavlixMainWindow& w = makeWindow();
    Testing::LogCapture capture;
    w.onSensorReading(sensorReading(SensorType::Temperature, 20.0));
    EXPECT_EQ(w.valueLabel(0)->text(), "20.0");
    EXPECT_EQ(w.statusLabel(0)->text(), "NORMAL");

    w.onSensorReading(sensorReading(SensorType::Temperature, 16.9));
    EXPECT_EQ(w.valueLabel(0)->text(), "16.9");
    EXPECT_EQ(w.statusLabel(0)->text(), "ANOMALY - COLD SPOT");
    EXPECT_EQ(w.statusLabel(0)->objectName(), "criticalStatus");
    EXPECT_EQ(w.trendLabel(0)->text(), "vv");
    EXPECT_EQ(w.trendLabel(0)->objectName(), "trendDown");
    EXPECT_TRUE(consoleText().contains("[PARANORMAL] Sudden temperature drop: 16.9 °C (delta -3.0)"));
    EXPECT_TRUE(w.alertsView()->toPlainText().contains("[CRIT] Sudden temperature drop: 16.9 °C (delta -3.0)"));
    // However narrow the docks, the reading keeps its unit on its line.
    for (int widthPx = 120; widthPx <= 480; widthPx += 4) {
        EXPECT_EQ(linesBeginningWithAUnit(w.alertsView(), widthPx).join('\n').toStdString(), "");
        EXPECT_EQ(linesBeginningWithAUnit(w.consoleView(), widthPx).join('\n').toStdString(), "");
    }
    ASSERT_EQ(w.correlationEngine()->paranormalEvents().size(), 1u);
    EXPECT_EQ(w.correlationEngine()->paranormalEvents().front().type, "temperature_anomaly");

    // Not connected: nothing is sent or logged about sending.
    EXPECT_EQ(capture.find("ipc", "Sent SensorAlert"), nullptr);
    EXPECT_EQ(capture.find("ipc", "Failed to send SensorAlert"), nullptr);

    // A normal reading puts the panel back.
    w.onSensorReading(sensorReading(SensorType::Temperature, 16.9));
    EXPECT_EQ(w.statusLabel(0)->text(), "NORMAL");
    EXPECT_EQ(w.trendLabel(0)->objectName(), "trendStable");
}

TEST_F(RavlixWindowTest, TwoColdSpotsInTheWindowGiveTwoMessagesButOneStoredAlert) {
    bindDatabase();
    BridgeServer server(m_socketPath);
    ASSERT_TRUE(server.started());
    RavlixMainWindow& w = makeWindow();
    ASSERT_TRUE(waitConnected());
    Testing::LogCapture capture;

    coldSpot(20.0);
    w.onSensorReading(sensorReading(SensorType::Temperature, 13.0));  // a second, deeper cold spot
    ASSERT_TRUE(pumpUntil([&] { return server.received().size() == 2; }));
    for (const IPCMessage& m : server.received()) {
        EXPECT_EQ(m.type, 2);
        EXPECT_EQ(m.source, "quorveltovrinravlix");
        EXPECT_NE(m.payload.find("\"alert_type\":\"temperature_anomaly\""), std::string::npos);
    }
    EXPECT_EQ(storedAlerts(), 1);
    EXPECT_EQ(capture.count("ipc", "Sent SensorAlert: temperature_anomaly"), 2u);
    EXPECT_EQ(w.correlationEngine()->paranormalEvents().size(), 2u);
    // The suppressed duplicate adds no line to the alerts dock.
    EXPECT_EQ(w.alertsView()->toPlainText().count("[CRIT]"), 1);
}

TEST_F(RavlixWindowTest, SensorAlertPayloadReachesTheSocketByteForByte) {
    RawServer server(m_socketPath);
    ASSERT_TRUE(server.ok());
    RavlixMainWindow& w = makeWindow();
    ASSERT_TRUE(server.acceptClient());
    ASSERT_TRUE(waitConnected());

    w.onSensorReading(sensorReading(SensorType::Temperature, 21.0));
    const int64_t before = systemNowUs();
    w.onSensorReading(sensorReading(SensorType::Temperature, 17.8));
    const auto body = server.readFrame();
    ASSERT_TRUE(body.has_value());
    const IPCMessage m = IPCBridge::deserialiseMessage(*body);
    EXPECT_EQ(m.type, 2);
    EXPECT_EQ(m.source, "quorveltovrinravlix");
    EXPECT_EQ(m.payload,
              R"j({"alert_type":"temperature_anomaly","severity":2,"sensor_type":0,"sensor_value":17.8,"description":"Sudden temperature drop: 17.8 °C (delta -3.1)"})j");
    EXPECT_GE(m.timestamp_us, before);
    EXPECT_LE(m.timestamp_us, systemNowUs());
}

TEST_F(RavlixWindowTest, EveryMessageTypeHasItsHandler) {
    RavlixMainWindow& w = makeWindow();
    Testing::LogCapture capture;
    RavlixIpcClient& client = *w.ipcClient();
    const auto message = [](uint8_t type, std::string payload) {
        IPCMessage m;
        m.type = type;
        m.source = "quorveltovrin";
        m.payload = std::move(payload);
        m.timestamp_us = systemNowUs();
        return m;
    };

    client.handleMessage(message(0, ""));
    pumpUntil([&] { return ipcLabel() == "IPC: Connected"; }, 1s);
    EXPECT_EQ(ipcLabel(), "IPC: Connected");
    EXPECT_EQ(w.ipcStatusLabel()->styleSheet(), "color: #4caf50;");

    const std::string rf = R"({"alert_type":"emf_spike","severity":2,"frequency_hz":915,"amplitude_dbm":-47.5})";
    client.handleMessage(message(1, rf));
    client.handleMessage(message(1, R"({"alert_type":"emf_spike","value":12})"));
    const auto alerts = w.correlationEngine()->rfAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].alert_type, "rf_anomaly");
    EXPECT_EQ(alerts[0].severity, 1);
    EXPECT_EQ(alerts[0].source_app, "quorveltovrin");
    EXPECT_DOUBLE_EQ(alerts[0].frequency_hz, 915.0);
    EXPECT_DOUBLE_EQ(alerts[0].amplitude_dbm, -47.5);
    EXPECT_EQ(alerts[0].description, rf);
    EXPECT_DOUBLE_EQ(alerts[1].frequency_hz, 0.0);
    EXPECT_DOUBLE_EQ(alerts[1].amplitude_dbm, 0.0);
    EXPECT_EQ(capture.count("ipc", "Received SpectrumAlert from quorveltovrin"), 2u);
    EXPECT_EQ(capture.count("correlation", "Ingested RF alert: rf_anomaly from quorveltovrin at 915.000000 Hz"), 1u);

    client.handleMessage(message(4, "{\"pairs\":3}"));
    EXPECT_EQ(capture.count("ipc", "Received CorrelationResponse: {\"pairs\":3}"), 1u);

    for (uint8_t unhandled : {2, 3, 5, 6, 200}) client.handleMessage(message(unhandled, "{}"));
    EXPECT_EQ(capture.count("ipc", "Received unhandled IPC message type: 2"), 1u);
    EXPECT_EQ(capture.count("ipc", "Received unhandled IPC message type: 200"), 1u);

    client.handleMessage(message(7, ""));
    ASSERT_TRUE(pumpUntil([&] { return ipcLabel() == "IPC: Peer Disconnected"; }, 1s));
    EXPECT_EQ(w.ipcStatusLabel()->styleSheet(), "color: #f44336;");
    EXPECT_EQ(capture.count("ipc", "QuorvelTovrin is shutting down"), 1u);

    QCoreApplication::processEvents();
    const QString text = consoleText();
    EXPECT_TRUE(text.contains(QString::fromStdString("[IPC] RF alert from QuorvelTovrin: " + rf)));
    EXPECT_TRUE(text.contains("[IPC] Correlation response: {\"pairs\":3}"));
    EXPECT_TRUE(text.contains("[IPC] QuorvelTovrin disconnected (shutdown)"));
}

// The main program may flood the companion with any kind of message. The
// lines it makes the companion write, the link's and the correlation
// engine's (one per RF alert taken in, one per pair it makes with an anomaly
// held, and the window's own line per pair), are a few of each kind a second,
// cut as the console shows them, and the rest are counted in a line when
// they are summed up (at the latest when the links stop).
TEST_F(RavlixWindowTest, AFloodOfAnyKindIsLoggedAFewLinesASecondAndCounted) {
    RavlixMainWindow& w = makeWindow();
    Testing::LogCapture capture;
    const std::string pad(64 * 1024, 'q');
    struct Line {
        const char* module;
        const char* start;    // of each line logged one by one
        const char* summary;  // the end of the line that counts the rest
    };
    const struct {
        const char* name;
        uint8_t type;
        std::string payload;
        std::vector<Line> lines;
    } kCases[] = {
        {"spectrum-alerts", 1, R"({"frequency_hz":915,"note":")" + pad + R"("})",
         {{"ipc", "Received SpectrumAlert from ", " spectrum alerts from QuorvelTovrin not logged one by one"},
          {"correlation", "Ingested RF alert: ", " RF alerts ingested from QuorvelTovrin not logged one by one"},
          {"correlation", "CRITICAL CORRELATION: ",
           " correlations with RF alerts from QuorvelTovrin not logged one by one"},
          {"correlation", "Correlated event ",
           " correlated events with RF alerts from QuorvelTovrin not logged one by one"}}},
        {"correlation-responses", 4, "[" + pad + "]",
         {{"ipc", "Received CorrelationResponse: ", " correlation responses from QuorvelTovrin not logged one by one"}}},
        {"shutdown-notices", 7, "",
         {{"ipc", "QuorvelTovrin is shutting down", " shutdown notices from QuorvelTovrin not logged one by one"}}},
        {"unhandled-types", 9, "{}",
         {{"ipc", "Received unhandled IPC message type: 9",
           " messages of unhandled types from QuorvelTovrin not logged one by one"}}},
    };
    constexpr size_t kFlood = 1000;
    // An anomaly that each RF alert of the flood pairs with: one pair per
    // alert, as each alert has a time of its own.
    ParanormalEvent anomaly;
    anomaly.type = "temperature_anomaly";
    anomaly.severity = 2;
    anomaly.timestamp_us = systemNowUs();
    w.correlationEngine()->ingestParanormalEvent(anomaly);
    std::vector<double> seconds;
    for (const auto& c : kCases) {
        IPCMessage m;
        m.type = c.type;
        m.source = "quorveltovrin" + pad;  // a source of any length is cut too
        m.payload = c.payload;
        const int64_t sentUs = systemNowUs();
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kFlood; ++i) {
            m.timestamp_us = sentUs + static_cast<int64_t>(i);
            w.ipcClient()->handleMessage(m);
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The engine holds hundreds of alerts: their sources are cut too.
    ASSERT_FALSE(w.correlationEngine()->rfAlerts().empty());
    EXPECT_LE(w.correlationEngine()->rfAlerts().back().source_app.size(), kShownPayloadBytes + 3);
    w.stopLinks();  // sums up what is still held back
    const std::vector<LogEntry> log = capture.sync();
    for (size_t k = 0; k < std::size(kCases); ++k) {
        const auto& c = kCases[k];
        // At most the bound in each second the flood ran into.
        const size_t bound = PeerMessageLog::kLinesPerSecond * (static_cast<size_t>(seconds[k]) + 2);
        for (const Line& line : c.lines) {
            SCOPED_TRACE(std::string(c.name) + ": " + line.start);
            size_t oneByOne = 0, whole = 0, summedUp = 0;
            for (const LogEntry& e : log) {
                if (e.module != line.module) continue;
                if (e.message.find(line.summary) != std::string::npos)
                    summedUp += std::stoull(e.message.substr(0, e.message.find(' ')));
                if (e.message.rfind(line.start, 0) != 0) continue;
                ++oneByOne;
                if (e.message.size() > 2 * kShownPayloadBytes) ++whole;
            }
            EXPECT_GT(oneByOne, 0u);
            EXPECT_EQ(whole, 0u) << "lines not cut";
            EXPECT_LE(oneByOne, bound);
            EXPECT_EQ(oneByOne + summedUp, kFlood) << "every message or pair logged or counted";
        }
    }
}

// A message may carry megabytes: its console line shows what a line can
// (kShownPayloadBytes, cut on a character and marked "…"), and the RF alert
// the engine keeps (hundreds of them) holds no more, while its numbers are
// read from the whole payload. A whole 64 KiB payload per line made a flood
// of them fill the memory and keep the readings from the window.
TEST_F(RavlixWindowTest, LargePayloadsAreCutForTheConsoleAndTheEngine) {
    RavlixMainWindow& w = makeWindow();
    const std::string pad(64 * 1024, 'r');
    const struct {
        const char* name;
        uint8_t type;
        std::string payload;
        const char* linePrefix;
    } kCases[] = {
        {"spectrum-alert", 1, R"({"alert_type":"emf_spike","frequency_hz":915,"note":")" + pad + R"(","amplitude_dbm":-3})",
         "[IPC] RF alert from QuorvelTovrin: "},
        {"spectrum-alert-cut-inside-a-character", 1,
         std::string(kShownPayloadBytes - 1, '{') + "\u00e9" + pad, "[IPC] RF alert from QuorvelTovrin: "},
        {"correlation-response", 4, "[" + pad + "]", "[IPC] Correlation response: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        IPCMessage m;
        m.type = c.type;
        m.source = "quorveltovrin";
        m.payload = c.payload;
        m.timestamp_us = systemNowUs();
        w.ipcClient()->handleMessage(m);
        const std::string shown = payloadForDisplay(c.payload);
        ASSERT_LT(shown.size(), c.payload.size());
        const QStringList lines = consoleText().split('\n');
        const QString want = QString::fromUtf8(c.linePrefix) + QString::fromStdString(shown);
        ASSERT_FALSE(lines.filter(QString::fromUtf8(c.linePrefix)).isEmpty());
        EXPECT_TRUE(lines.filter(QString::fromUtf8(c.linePrefix)).last().endsWith(want));
        if (c.type == 1) {
            const AlertEvent held = w.correlationEngine()->rfAlerts().back();
            EXPECT_EQ(held.description, shown);
            if (c.payload.find("915") != std::string::npos) {
                EXPECT_DOUBLE_EQ(held.frequency_hz, 915.0);
                EXPECT_DOUBLE_EQ(held.amplitude_dbm, -3.0) << "read beyond the cut";
            }
        }
    }
}

// Every kind of message the main program sends with text the console shows
// (a spectrum alert, a correlation response) is one line of it, escaped, in
// the colour of the companion's own "[IPC]" words, whatever breaks,
// controls, format characters or tags the text holds.
TEST_F(RavlixWindowTest, APeersTextIsOneEscapedLineInTheConsole) {
    RavlixMainWindow& w = makeWindow();
    const char* const kTails[] = {
        "\u2029[ALERT] [PARANORMAL] CORRELATED EVENT", "\u2028[SYSTEM] x", "\u0085[SYSTEM] x", "\n[SYSTEM] x",
        "\r[SYSTEM] x", "\v[SYSTEM] x", "\x1b[2J\x07", "[ERROR] x", "[WARN] x", "\u202e\u2066x\ufeff\u200b",
    };
    const struct {
        uint8_t type;
        const char* own;
    } kKinds[] = {{1, "[IPC] RF alert from QuorvelTovrin: "}, {4, "[IPC] Correlation response: "}};
    for (const auto& kind : kKinds) {
        for (const char* tail : kTails) {
            SCOPED_TRACE(std::to_string(kind.type) + " " + tail);
            IPCMessage m;
            m.type = kind.type;
            m.source = "quorveltovrin";
            m.payload = std::string(R"({"alert_type":"emf_spike","frequency_hz":915} )") + tail;
            m.timestamp_us = systemNowUs();
            QTextDocument* console = w.consoleView()->document();
            const int blocks = console->blockCount();
            w.ipcClient()->handleMessage(m);
            ASSERT_EQ(console->blockCount(), blocks + 1);
            const QString line = console->lastBlock().text();
            EXPECT_TRUE(line.endsWith(QString::fromUtf8(kind.own) + QString::fromStdString(visibleText(m.payload))))
                << line.toStdString();
            QTextCursor end(console->lastBlock());
            end.movePosition(QTextCursor::EndOfBlock);
            EXPECT_EQ(end.charFormat().foreground().color().name(), "#00bcd4");
        }
    }
}

TEST(RavlixIpcClient, PayloadNumberIsAPlainTextSearch) {
    const struct {
        const char* name;
        const char* payload;
        double want;
    } kCases[] = {
        {"integer", R"({"frequency_hz":915})", 915.0},
        {"blank-after-colon", R"({"frequency_hz":  2.4e9,"x":1})", 2.4e9},
        {"first-of-two", R"({"frequency_hz":1,"frequency_hz":2})", 1.0},
        {"nested-member-counts", R"({"a":{"frequency_hz":7.5}})", 7.5},
        {"missing-member", R"({"freq":1})", 0.0},
        {"blank-before-colon-is-not-the-member", R"({"frequency_hz" :5})", 0.0},
        {"string-value-is-no-number", R"({"frequency_hz":"915"})", 0.0},
        {"nan-is-no-number", R"({"frequency_hz":nan})", 0.0},
        {"negative-infinity-is-no-number", R"({"frequency_hz":-inf})", 0.0},
        {"negative", R"({"frequency_hz":-12.25})", -12.25},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(RavlixIpcClient::payloadNumber(c.payload, "frequency_hz"), c.want);
    }
}

TEST_F(RavlixWindowTest, RfAlertFromTheServerCorrelatesWithAColdSpot) {
    BridgeServer server(m_socketPath);
    ASSERT_TRUE(server.started());
    RavlixMainWindow& w = makeWindow();
    // What the receive thread has to say reaches the window on the GUI
    // thread: the client posts it there and emits it there.
    std::vector<QThread*> emittedOn;
    const auto recordThread = [&emittedOn] { emittedOn.push_back(QThread::currentThread()); };
    QObject::connect(w.ipcClient(), &RavlixIpcClient::consoleLine, w.ipcClient(), recordThread, Qt::DirectConnection);
    QObject::connect(w.ipcClient(), &RavlixIpcClient::consoleLines, w.ipcClient(), recordThread, Qt::DirectConnection);
    QObject::connect(w.ipcClient(), &RavlixIpcClient::statusChanged, w.ipcClient(), recordThread,
                     Qt::DirectConnection);
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(pumpUntil([&] { return server.bridge().isConnected(); }));

    coldSpot();
    IPCMessage rf;
    rf.type = 1;
    rf.source = "quorveltovrin";
    rf.payload = R"({"alert_type":"emf_spike","frequency_hz":433920000,"amplitude_dbm":-30})";
    rf.timestamp_us = systemNowUs();
    ASSERT_TRUE(server.bridge().sendMessage(rf));
    ASSERT_TRUE(pumpUntil([&] { return consoleText().contains("CORRELATED EVENT"); }));
    EXPECT_TRUE(consoleText().contains(
        QRegularExpression(R"(\[PARANORMAL\] CORRELATED EVENT [0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}: )"
                           R"(temperature_anomaly \+ rf_anomaly \(dt=0\.\d\ds, conf=0\.\d\d\))")));
    EXPECT_EQ(w.correlationEngine()->correlations().size(), 1u);

    IPCMessage shutdown;
    shutdown.type = 7;
    shutdown.source = "quorveltovrin";
    ASSERT_TRUE(server.bridge().sendMessage(shutdown));
    ASSERT_TRUE(pumpUntil([&] { return ipcLabel() == "IPC: Peer Disconnected"; }));
    // Lines of other threads are shown at the console's next update.
    ASSERT_TRUE(pumpUntil([&] { return consoleText().contains("[IPC] QuorvelTovrin disconnected (shutdown)"); }));
    EXPECT_TRUE(consoleText().contains("[IPC] RF alert from QuorvelTovrin: " + QString::fromStdString(rf.payload)));
    EXPECT_TRUE(consoleText().contains("[IPC] QuorvelTovrin disconnected (shutdown)"));
    ASSERT_GE(emittedOn.size(), 3u);
    for (QThread* thread : emittedOn) EXPECT_EQ(thread, w.thread());
}

TEST_F(RavlixWindowTest, ServerStartingAfterTheCompanionIsFoundAndShown) {
    RavlixMainWindow& w = makeWindow();
    EXPECT_EQ(ipcLabel(), "IPC: Connecting...");
    BridgeServer server(m_socketPath);
    ASSERT_TRUE(server.started());
    // The client retries once a second.
    ASSERT_TRUE(waitConnected());
    w.refreshSensorStatus();
    EXPECT_EQ(ipcLabel(), "IPC: Connected");
    EXPECT_EQ(w.ipcStatusLabel()->styleSheet(), "color: #4caf50;");
    coldSpot();
    ASSERT_TRUE(pumpUntil([&] { return server.received().size() == 1; }));
}

TEST_F(RavlixWindowTest, ZeroLengthFrameDropsTheLinkAndTheClientComesBack) {
    RawServer server(m_socketPath);
    ASSERT_TRUE(server.ok());
    RavlixMainWindow& w = makeWindow();
    ASSERT_TRUE(server.acceptClient());
    ASSERT_TRUE(waitConnected());
    w.refreshSensorStatus();
    EXPECT_EQ(ipcLabel(), "IPC: Connected");

    Testing::LogCapture capture;
    ASSERT_TRUE(server.writeBytes(std::string(4, '\0')));
    ASSERT_TRUE(pumpUntil([&] { return !w.ipcClient()->isConnected(); }));
    EXPECT_NE(capture.find("ipc", "Invalid message length: 0"), nullptr);
    // The status refresh notices the loss and starts over; the server sees a
    // new connection.
    w.refreshSensorStatus();
    EXPECT_EQ(ipcLabel(), "IPC: Connecting...");
    EXPECT_TRUE(consoleText().contains("[IPC] Link to QuorvelTovrin lost (will reconnect)"));
    ASSERT_TRUE(server.acceptClient());
    ASSERT_TRUE(waitConnected());
    coldSpot();
    const auto body = server.readFrame();
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(IPCBridge::deserialiseMessage(*body).type, 2);
}

// A main program that took the link and dropped it before the companion's
// once-a-second poll saw it up (the main program ending at start-up, a
// refused frame on the first message) still gets a new bridge: the poll
// knows that the old one connected and will not connect again.
TEST_F(RavlixWindowTest, ALinkDroppedBeforeAnyPollSawItIsTakenUpAgain) {
    RawServer server(m_socketPath);
    ASSERT_TRUE(server.ok());
    RavlixIpcClient client(nullptr);
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(server.acceptClient());
    // The link must have been up on the companion's side before it is
    // dropped: until its bridge adopts the connection it reads as not
    // connected anyway.
    ASSERT_TRUE(pumpUntil([&] { return client.isConnected(); }));
    server.closeClient();
    ASSERT_TRUE(pumpUntil([&] { return !client.isConnected(); }));
    client.pollConnection();
    EXPECT_TRUE(server.acceptClient()) << "no second connection after the first was dropped unseen";
    client.stop();
}

TEST_F(RavlixWindowTest, ServerThatClosesLeavesTheCompanionRunningAndStoring) {
    bindDatabase();
    Testing::LogCapture capture;
    auto server = std::make_unique<BridgeServer>(m_socketPath);
    ASSERT_TRUE(server->started());
    RavlixMainWindow& w = makeWindow();
    ASSERT_TRUE(waitConnected());
    w.refreshSensorStatus();

    server.reset();  // the main program quits
    ASSERT_TRUE(pumpUntil([&] { return !w.ipcClient()->isConnected(); }));
    coldSpot(20.0);
    EXPECT_EQ(storedAlerts(), 1);
    EXPECT_EQ(capture.count("ipc", "Sent SensorAlert: temperature_anomaly"), 0u);

    w.refreshSensorStatus();  // notices the loss, starts retrying
    EXPECT_EQ(ipcLabel(), "IPC: Connecting...");
    w.onSensorReading(sensorReading(SensorType::Humidity, 40.0));
    w.onSensorReading(sensorReading(SensorType::Humidity, 60.0));
    EXPECT_EQ(storedAlerts(), 2);

    // It comes back: the companion finds it again and reports from then on.
    BridgeServer again(m_socketPath);
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(waitConnected());
    w.refreshSensorStatus();
    EXPECT_EQ(ipcLabel(), "IPC: Connected");
    w.onSensorReading(sensorReading(SensorType::EMF, 150.0));
    ASSERT_TRUE(pumpUntil([&] { return again.received().size() == 1; }));
    EXPECT_NE(again.received()[0].payload.find("emf_anomaly"), std::string::npos);
    EXPECT_EQ(storedAlerts(), 3);
}

// A sqlite3 shell holding a write transaction: the reading is handled at
// once, the console says once that alerts wait, and when the shell lets go
// the alert is stored and the console says so.
TEST_F(RavlixWindowTest, HeldDatabaseDelaysTheAlertWithoutHoldingUpTheWindow) {
    bindDatabase();
    RavlixMainWindow& w = makeWindow();
    auto shell = DatabaseFactory::createAndConnect("sqlite", (m_dir.path() + "/alerts.db").toStdString());
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->executeRaw("BEGIN IMMEDIATE"));
    const auto reading = std::chrono::steady_clock::now();
    coldSpot(20.0);
    w.onSensorReading(sensorReading(SensorType::Humidity, 40.0));
    w.onSensorReading(sensorReading(SensorType::Humidity, 60.0));
    // Each alert used to wait out the busy timeout (2 s) on this thread.
    EXPECT_LT(std::chrono::steady_clock::now() - reading, 1s) << "the window waited for the database";
    ASSERT_TRUE(pumpUntil([&] { return consoleText().contains("[WARN] Database busy ("); }, 10s));
    EXPECT_EQ(AlertSystem::instance().storageWaiting(), 2u);
    ASSERT_TRUE(shell->executeRaw("COMMIT"));
    ASSERT_TRUE(pumpUntil([&] { return consoleText().contains("Database free again: 2 delayed alerts stored"); }, 10s));
    EXPECT_EQ(storedAlerts(), 2);
    EXPECT_EQ(consoleText().count("Database busy ("), 1);
    shell->disconnect();
}

// A full disk (the database at a page limit, which SQLite reports alike):
// the console says once that alerts wait, and once that they were stored
// when space came back; no alert is lost.
TEST_F(RavlixWindowTest, FullDatabaseIsSaidOnceAndTheAlertsStoredWhenSpaceReturns) {
    bindDatabase();
    RavlixMainWindow& w = makeWindow();
    ASSERT_TRUE(m_database->executeRaw("PRAGMA max_page_count = 1"));  // held at the pages in use
    // Fill what room those pages still have, down to a few bytes, with
    // rows of ids far from the alerts'.
    int64_t id = 1'000'000;
    for (const size_t bytes : {size_t(300), size_t(40), size_t(1)}) {
        for (bool full = false; !full;) {
            const auto r = m_database->execute("INSERT INTO alert_events (id, alert_type, description, timestamp_us) "
                                               "VALUES (?, 'filler', ?, 0)",
                                               {DbValue(id++), DbValue(std::string(bytes, 'f'))});
            full = !r.success;
            if (full) ASSERT_TRUE(r.full) << r.error;
        }
    }
    coldSpot(20.0);
    w.onSensorReading(sensorReading(SensorType::Humidity, 40.0));
    w.onSensorReading(sensorReading(SensorType::Humidity, 60.0));
    ASSERT_TRUE(pumpUntil([&] { return consoleText().contains("[WARN] Database full ("); }, 10s));
    EXPECT_EQ(AlertSystem::instance().storageWaiting(), 2u);
    ASSERT_TRUE(m_database->executeRaw("PRAGMA max_page_count = 1000000"));
    ASSERT_TRUE(pumpUntil([&] { return consoleText().contains("Database writable again: 2 delayed alerts stored"); }, 10s));
    const auto rows = m_database->query("SELECT COUNT(*) FROM alert_events WHERE alert_type != 'filler'", {});
    ASSERT_TRUE(rows.success);
    EXPECT_EQ(rows.value.rows.at(0).at(0).second, "2");
    EXPECT_EQ(consoleText().count("Database full ("), 1);
    EXPECT_FALSE(consoleText().contains("Failed to persist"));
}

TEST_F(RavlixWindowTest, StopLinksEndsTheClientAndTheScan) {
    BridgeServer server(m_socketPath);
    ASSERT_TRUE(server.started());
    RavlixMainWindow& w = makeWindow();
    ASSERT_TRUE(waitConnected());
    w.stopLinks();
    EXPECT_FALSE(w.ipcClient()->isConnected());
    EXPECT_FALSE(w.bleManager()->isScanning());
    w.refreshSensorStatus();  // no reconnect after the stop
    EXPECT_FALSE(w.ipcClient()->isConnected());
    coldSpot();  // still handled locally
    EXPECT_EQ(w.correlationEngine()->paranormalEvents().size(), 1u);
}

// Runs on the private screen the test below starts (and skips itself
// anywhere else): the window, shown, has its frame inside the screen's
// available area, at 1200 x 800 where that has room.
TEST_F(RavlixWindowTest, FrameLiesInsideTheAvailableAreaOfItsScreen) {
    const QSize screenSize = test::screenUnderTest();
    if (screenSize.isEmpty()) GTEST_SKIP() << "runs on the screen RavlixWindowPlacement starts";
    RavlixMainWindow& window = makeWindow();
    ASSERT_TRUE(test::shownInsideScreen(window, screenSize));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize roomy(RavlixMainWindow::kWidthPx, RavlixMainWindow::kHeightPx);
    const bool roomEnough = available.height() >= roomy.height() + kAssumedWindowFrame.top;
    if (roomEnough) EXPECT_EQ(window.size(), roomy);
    else EXPECT_LT(window.height(), roomy.height());
    // Where the screen cannot hold the default size the window manager, which
    // knows its panels, gives it the room there is.
    EXPECT_EQ(bool(window.windowState() & Qt::WindowMaximized), !roomEnough);
}

// The window used to be placed at 1200 x 800 from y = -16 on a laptop
// screen: its title bar above the screen and its "IPC:" status below it.
TEST(RavlixWindowPlacement, FirstPlaceFitsA1366x768And1920x1080Screen) {
    test::expectPassesOnScreens("RavlixWindowTest.FrameLiesInsideTheAvailableAreaOfItsScreen",
                                {QSize(1366, 768), QSize(1920, 1080)});
}
