// The companion's only window and the owner of its working parts: four
// sensor panels, the alerts and console docks, the status bar, the BLE sensor
// manager, the anomaly rules' reading slot, the correlation engine and the
// IPC client. GUI thread only, unless a call says otherwise.
#pragma once

#include "quorvel.thread.feed.qt.h"
#include "quorvel.time.series.h"
#include "ravlix.console.feed.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <utility>

class QDockWidget;
class QGroupBox;
class QLabel;
class QTextEdit;
class QTimer;

namespace QELTQuorvel {

class CorrelationEngine;
class PeerMessageLog;
class RavlixBleManager;
class RavlixIpcClient;
struct AlertEvent;

class RavlixMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Lines kept by the console and alerts views; older ones are dropped.
    static constexpr int kMaxViewLines = 5000;
    // Lines of other threads are shown in updates at least this long after
    // the last update ended, each time all that waits in one update of the
    // view: an update costs a layout pass of the whole view once it is full,
    // whatever the number of lines it adds, so updates without a limit would
    // keep the GUI thread from the readings in a flood. Ten a second reads
    // as live.
    static constexpr int kConsoleUpdateMs = 100;
    static constexpr int kStatusRefreshMs = 1000;
    // The window's size where the screen has room for it and its frame.
    static constexpr int kWidthPx = 1200;
    static constexpr int kHeightPx = 800;

    // The parent is ignored: the window is always top-level. Builds
    // everything, starts the BLE scan and the IPC client.
    explicit RavlixMainWindow(QWidget* parent = nullptr);
    ~RavlixMainWindow() override;

    // Stops the IPC client, the BLE scan and the status timer, so nothing
    // reaches the services while they shut down, and sums up in the log
    // what a flood from the main program held back. Idempotent.
    void stopLinks();

    // One console line: "hh:mm:ss.zzz" stamp, the line as shown (one line,
    // text from outside escaped), HTML-escaped, its colour chosen by the
    // first tag the line's own words hold: text from outside chooses nothing.
    static QString formatConsoleLine(const ConsoleLine& line, const QString& stamp);
    // One alerts-dock line ("hh:mm:ss" stamp); the description is shown as
    // text from outside is (one line, escaped), HTML-escaped.
    static QString formatAlertLine(const AlertEvent& alert, const QString& stamp);

    QLabel* valueLabel(int kind) const { return m_valueLabels.at(kind); }
    QLabel* statusLabel(int kind) const { return m_statusLabels.at(kind); }
    QLabel* trendLabel(int kind) const { return m_trendLabels.at(kind); }
    QLabel* bleStatusLabel() const { return m_bleStatusLabel; }
    QLabel* sensorCountLabel() const { return m_sensorCountLabel; }
    QLabel* ipcStatusLabel() const { return m_ipcStatusLabel; }
    QTextEdit* consoleView() const { return m_consoleView; }
    QTextEdit* alertsView() const { return m_alertsView; }
    QDockWidget* alertsDock() const { return m_alertsDock; }
    QDockWidget* consoleDock() const { return m_consoleDock; }
    CorrelationEngine* correlationEngine() const { return m_correlationEngine.get(); }
    RavlixIpcClient* ipcClient() const { return m_ipcClient.get(); }
    RavlixBleManager* bleManager() const { return m_bleManager; }

    // Any thread. Queues a console line for the GUI thread; lines from one
    // burst are shown together, each update at least kConsoleUpdateMs after
    // the last one ended, and beyond ConsoleFeed's bounds the oldest waiting
    // are summed up in one line.
    void postConsoleLine(const QELTQuorvel::ConsoleLine& line);
    const BoundedFeed<ConsoleLine>& consoleFeed() const { return m_consoleFeed.feed(); }

    // GUI thread. Shows one console line now (see formatConsoleLine).
    void appendConsoleLine(const ConsoleLine& line);

public slots:
    // GUI thread. A line of the program's own words.
    void appendLog(const QString& message);
    void onSensorReading(const QELTQuorvel::SensorReading& reading);
    void refreshSensorStatus();

private:
    void applyTheme();
    void buildMenus();
    void buildCentralPanels();
    void buildDocks();
    void buildStatusBar();
    void placeWindow();
    void setUpCorrelation();
    void setUpIpc();
    void appendAlertLine(const AlertEvent& alert);
    // GUI thread: one update of the console with the lines the feed held.
    void showFedConsoleLines(PacedFeed<ConsoleLine>::Taken&& taken);
    void setIpcStatus(const QString& text, const QString& style);
    QGroupBox* createSensorPanel(const QString& title, const QString& unit, QLabel*& valueLabel, QLabel*& statusLabel,
                                 QLabel*& trendLabel);

    std::array<QLabel*, 4> m_valueLabels{};
    std::array<QLabel*, 4> m_statusLabels{};
    std::array<QLabel*, 4> m_trendLabels{};
    QDockWidget* m_alertsDock = nullptr;
    QDockWidget* m_consoleDock = nullptr;
    QTextEdit* m_alertsView = nullptr;
    QTextEdit* m_consoleView = nullptr;
    QLabel* m_bleStatusLabel = nullptr;
    QLabel* m_sensorCountLabel = nullptr;
    QLabel* m_ipcStatusLabel = nullptr;
    QTimer* m_statusTimer = nullptr;
    // Lines of other threads, for the console.
    PacedFeed<ConsoleLine> m_consoleFeed{
        this, ConsoleFeed::kMaxPendingLines, ConsoleFeed::kMaxPendingChars, &ConsoleFeed::lineChars,
        std::chrono::milliseconds(kConsoleUpdateMs),
        [this](PacedFeed<ConsoleLine>::Taken&& taken) { showFedConsoleLines(std::move(taken)); }};
    std::unique_ptr<RavlixIpcClient> m_ipcClient;
    std::unique_ptr<CorrelationEngine> m_correlationEngine;
    // The window's own line per pair the engine finds, bounded as the
    // engine's are (module "correlation"); summed up by the status timer.
    std::unique_ptr<PeerMessageLog> m_correlationLog;
    RavlixBleManager* m_bleManager = nullptr;
};

}  // namespace QELTQuorvel
