// The main program's window: theme, toolbar, investigation profiles, display
// tabs, docks, status bar, the IPC server, the scanners, the devices present
// at start-up and the refresh timers, built in one pass by the constructor.
// Every window feature reports to the operator through appendLog (and, while
// the window is being built, through the splash screen's boot lines).
#pragma once

#include "tovrin.device.rfexplorer.confirm.h"
#include "tovrin.main.fanout.h"
#include "tovrin.main.instrument.health.model.h"
#include "tovrin.main.instrument.worker.h"
#include "tovrin.main.sweep.source.model.h"
#include "tovrin.splash.screen.h"

#include "quorvel.text.visible.qt.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QDockWidget;
class QEvent;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace QELTQuorvel {

struct OpenFailureAdvice;
class AudioMonitorWidget;
class BluetoothBackend;
class BluetoothScanner;
class ConsoleCopyFile;
class EMF390Device;
class EMF390HUDWidget;
class FeatureSettings;
class FrequencyGenerator;
class IAudioOutput;
struct FeatureTabSpec;
enum class FeatureTabGroup : uint8_t;
class IPCBridge;
class IRtlSdrApi;
class ISerialPortEnumerator;
class InvestigationProfileManager;
class IpcPeerLink;
class PeerMessageLog;
template <class T>
class PacedFeed;
struct ShownSensorAlert;
class RFExplorerDevice;
class RTLSDRDevice;
class LiveTraceWidget;
class Spectrum2DWidget;
class Spectrum3DWidget;
class WaterfallWidget;
class SettingsProfileCommands;
class TinyRSADevice;
class WiFiBackend;
class WiFiScanner;
struct BluetoothDevice;
struct IPCMessage;
struct SerialPortEntry;
struct SweepData;
struct TinySAHardware;
struct TinySAProbe;
struct WiFiNetwork;

// How a console line is coloured, chosen from the program's own words of
// the line (ConsoleLine::own) by the first rule that holds: an "[ERROR]" or
// "[FATAL]" tag anywhere in them, else "[WARN]", else "[ALERT]". Tags are
// case-sensitive. Text from outside never chooses.
enum class ConsoleLineClass { Plain, Error, Warning, Alert };
ConsoleLineClass classifyConsoleLine(const QString& own);

// The rich-text paragraph the console shows for `line` stamped `timeText`
// ("hh:mm:ss.zzz"): its shown text, HTML-escaped, coloured by its own words.
QString formatConsoleLine(const ConsoleLine& line, const QString& timeText);

// GUI thread. Appends `html` to `view` as a new paragraph, keeping the
// newest TovrinMainWindow::kMaxViewLines lines: once the view holds
// kViewTrimBatchLines more than that, the surplus oldest lines go in one
// edit of their own. (Dropping one line per append would relay the whole
// view out at every line, several milliseconds each.) Inside a
// BoundedViewBatch of the view the oldest lines stay until the batch ends.
void appendBoundedLine(QTextEdit* view, const QString& html);

// GUI thread. One edit of `view` for many appendBoundedLine calls, so that
// the view is laid out once for the lot; the oldest lines past the bound go
// when it ends, in an edit of their own. Dropped inside the batch's edit,
// they would make the whole view be laid out again, every line of it: with
// 5,000 lines of cut payloads that took half a second and more. When it
// ends the view follows its newest line as it would line by line: the
// console, whose cursor each line moves to the end, and a view that showed
// its last line when the batch began.
class BoundedViewBatch {
public:
    explicit BoundedViewBatch(QTextEdit* view);  // null: does nothing
    ~BoundedViewBatch();
    BoundedViewBatch(const BoundedViewBatch&) = delete;
    BoundedViewBatch& operator=(const BoundedViewBatch&) = delete;

private:
    QTextEdit* m_view;
    bool m_showedTheLastLine = false;
};

// What the window talks to. The defaults are the real ones; tests and the
// QELT_ variables (see fromProcessEnvironment) point it elsewhere.
struct MainWindowEnvironment {
    static constexpr char kDefaultSocketPath[] = "/tmp/qelt-quorveltovrin.sock";
    static constexpr char kDefaultShmName[] = "/qelt-quorvel-shm";
    static constexpr uint64_t kShmBytes = 8u * 1024u * 1024u;

    std::string ipcSocketPath = kDefaultSocketPath;
    std::string ipcShmName = kDefaultShmName;
    std::shared_ptr<WiFiBackend> wifiBackend;  // null: the platform's
    std::function<std::unique_ptr<BluetoothBackend>()> bluetoothBackend;  // empty: the platform's
    std::shared_ptr<ISerialPortEnumerator> serialPorts;  // null: makeSerialPortEnumerator()
    std::shared_ptr<IRtlSdrApi> rtlSdrApi;               // null: defaultRtlSdrApi()
    // The feature tabs; null: featureTabTable(). Tests hand in stand-in pages.
    std::shared_ptr<const std::vector<FeatureTabSpec>> featureTabs;
    // The frequency generator's output; empty: createGeneratorAudioOutput().
    std::function<std::shared_ptr<IAudioOutput>()> generatorOutput;

    // The defaults, with QELT_IPC_SOCKET and QELT_IPC_SHM overriding the
    // socket path and the shared-memory name when set and not empty.
    static MainWindowEnvironment fromProcessEnvironment();
};

// The six display inputs a sweep feeds, in feeding order. Any may be empty
// (its display is missing) and is then skipped.
struct SweepDisplayInputs {
    std::function<void(const SweepData&)> waterfall, spectrum2D, rfSpectrum2D, rfWaterfall, surface3D, liveTrace;
};
// GUI thread. Feeds one sweep to every present input, in the order above.
void feedSweepToDisplays(const SweepDisplayInputs& inputs, const SweepData& sweep);

// GUI thread only. Owns its widgets as Qt children.
class TovrinMainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidthPx = 1400;
    static constexpr int kHeightPx = 900;
    // The smallest window: a 1366 x 768 laptop screen less a panel and a
    // title bar. Docks and pages ask for less; feature pages drawn for more
    // scroll inside their tab.
    static constexpr int kSmallestWidthPx = 1366;
    static constexpr int kSmallestHeightPx = 700;
    static constexpr int kMetricsIntervalMs = 1000;
    static constexpr int kDeviceStatusIntervalMs = 2000;
    static constexpr unsigned kWiFiScanIntervalMs = 10000;
    static constexpr unsigned kBluetoothScanIntervalMs = 5000;

    // Builds the whole window and returns it unshown. `bootMessage` is kept as
    // the window's log callback before any console line is written, so every
    // line written during construction also reaches it. `parent` is unused:
    // the window is always top-level. Blocks while devices answer (about
    // 10 s per analyser that stays silent). Reports no failure: each failed
    // step is said on the console and the steps after it run.
    explicit TovrinMainWindow(QWidget* parent = nullptr, BootMessageCallback bootMessage = {});
    TovrinMainWindow(MainWindowEnvironment environment, BootMessageCallback bootMessage);
    // Stops everything that calls back into the window (stopLinks()) before
    // the widgets go.
    ~TovrinMainWindow() override;

    // GUI thread, once the event loop has ended; idempotent. Stops the IPC
    // bridge and its alert forwarder first, then the frequency generator,
    // the scanners and the device threads, so that the alerts they raise
    // meanwhile still reach the alert system before it shuts down. Blocks
    // while each device thread ends (bounded by its read time-out).
    void stopLinks();

    // GUI thread. A double-click on an overview label that names a settings
    // dialog (its deviceConfigTarget) opens that dialog and is consumed;
    // every other event goes on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The entry point calls this once construction has returned, so later
    // console lines reach only the debug console.
    void clearLogCallback() { m_logCallback = nullptr; }
    bool hasLogCallback() const { return static_cast<bool>(m_logCallback); }

    // Read access for the status and diagnostics code and for tests.
    QTextEdit* consoleView() const { return m_consoleView; }
    QTabWidget* tabWidget() const { return m_tabWidget; }
    AudioMonitorWidget* audioMonitorWidget() const { return m_audioMonitorWidget; }
    QComboBox* investigationCombo() const { return m_investigationCombo; }
    QComboBox* trovningProfileCombo() const { return m_trovningProfileCombo; }
    QPushButton* recordButton() const { return m_recordButton; }
    QLabel* profileLabel() const { return m_profileLabel; }
    QLabel* cpuLabel() const { return m_cpuLabel; }
    QLabel* memoryLabel() const { return m_memLabel; }
    QLabel* fpsLabel() const { return m_fpsLabel; }
    QTimer* metricsTimer() const { return m_metricsTimer; }
    QTimer* deviceStatusTimer() const { return m_deviceStatusTimer; }
    IPCBridge* ipcBridge() const { return m_ipcBridge; }
    WiFiScanner* wifiScanner() const { return m_wifiScanner; }
    BluetoothScanner* bluetoothScanner() const { return m_bluetoothScanner; }
    InvestigationProfileManager* profileManager() const { return m_profileManager; }
    TinyRSADevice* tinySADevice() const { return m_tinySADevice; }
    EMF390Device* emf390Device() const { return m_emf390Device; }
    RFExplorerDevice* rfExplorerDevice() const { return m_rfExplorerDevice; }
    RTLSDRDevice* rtlSdrDevice() const { return m_rtlSdrDevice; }
    bool hasTemperatureCallback() const { return static_cast<bool>(m_temperatureCallback); }
    // The inputs the sweep forwarders feed, taken from the display members.
    SweepDisplayInputs sweepDisplayInputs() const;
    // Feature tabs: the settings object and the page of a registered tab,
    // null for an unknown id or a tab that was not registered.
    FeatureSettings* featureSettings(const QString& featureId) const;
    QWidget* featurePage(const QString& featureId) const;
    // The ids of the registered feature tabs, in registration order.
    QStringList registeredFeatureTabs() const;
    // The docks and the command centre's selector and page stack.
    QDockWidget* commandCenterDock() const { return m_commandCenterDock; }
    QDockWidget* alertsDock() const { return m_alertsDock; }
    QDockWidget* consoleDock() const { return m_consoleDock; }
    // The "Frequency Generator" dock, its preset combo, Play and Stop, and
    // the one generator they drive.
    QDockWidget* generatorDock() const { return m_generatorDock; }
    QComboBox* generatorPresetCombo() const { return m_generatorPresetCombo; }
    QPushButton* generatorPlayButton() const { return m_generatorPlayButton; }
    QPushButton* generatorStopButton() const { return m_generatorStopButton; }
    FrequencyGenerator* frequencyGenerator() const { return m_frequencyGenerator.get(); }
    QTextEdit* alertsView() const { return m_alertsView; }
    QComboBox* deviceSelector() const { return m_deviceSelector; }
    QStackedWidget* deviceStack() const { return m_deviceStack; }
    QWidget* overviewPanel() const { return m_overviewPanel; }
    // Newest lines the console and the alerts view keep (both are written
    // through appendBoundedLine); older ones are dropped in batches.
    static constexpr int kMaxViewLines = 5000;
    static constexpr int kViewTrimBatchLines = 250;

    // Companion sensor alerts wait for the window in a bounded feed: at most
    // this many, each cut to kShownPayloadBytes, shown together, each batch
    // at least kSensorAlertUpdateMs after the last one ended. Beyond that the
    // oldest waiting are dropped and counted in one console line, so a
    // flooding peer costs the GUI thread at most one bounded batch per
    // kSensorAlertUpdateMs and never queues without end. A quarter of a
    // second reads as live (an alert after a quiet spell is shown at once)
    // and leaves a loaded machine's window most of its turns: each batch
    // also costs the window a repaint, which with a software OpenGL
    // renderer composes the whole window. A hundred alerts is far beyond
    // what the companion's rules raise in that time.
    static constexpr size_t kMaxPendingSensorAlerts = 100;
    // And at most this many bytes of their payloads as the views show them
    // (shownSize: every escape at its full length), 16 cut ones:
    // each alert is a line in two views, laid out over many rows in the
    // narrow alerts dock, about 1.5 ms on a machine with twice as many
    // threads to run as it has cores (32 took 20 ms on average there, 67 ms
    // at the worst). So a batch and the repaint it brings stay well within a
    // tenth of a second, and the readings between batches are never late.
    static constexpr size_t kMaxPendingSensorAlertBytes = 8 * 1024;
    static constexpr int kSensorAlertUpdateMs = 250;
    // GUI thread: shows companion sensor alerts on the console and the
    // alerts dock, each view updated once for the lot, after a line that
    // counts `dropped` alerts not shown, and feeds their temperatures. The
    // feed calls it; public for the benchmark.
    void showSensorAlerts(const std::vector<ShownSensorAlert>& alerts, uint64_t dropped);
    // GUI-thread halves of the sweep forwarders (tovrin.main.devices.cpp):
    // the six displays, then the tinySA's peak and sweep labels or the RF
    // Explorer's console line. Public for tests and the benchmark.
    void onTinySASweep(const SweepData& sweep);
    void onRFExplorerSweep(const SweepData& sweep);
    // GUI thread. onEMF390Reading for a delivered reading, whose electric
    // field may be unmeasured ("--", and a null field in a spike alert).
    void showEMF390Reading(double emf_mg, std::optional<double> ef_vm);
    // The analyser the spectrum displays follow (empty while none), and the
    // caption each display tab shows, in tab order.
    QString sweepDisplayAnalyser() const { return m_sweepSource.holder(); }
    QStringList sweepSourceCaptions() const;
    // GUI thread; the scanners' scanFailed. A scan that failed: the page and
    // overview row read "Unavailable" with the reason, the list is emptied,
    // and the console warns once until a scan succeeds again. Plain members,
    // not slots, so the public slots keep their meta-object indices.
    void onWiFiScanFailed(const QString& reason);
    void onBluetoothScanFailed(const QString& reason);
    // GUI thread; the Wi-Fi scanner's startFailed. NetworkManager could not
    // be had at start-up: the rows read "Unavailable" with the reason and the
    // console warns once; its later failures belong to that warning.
    void onWiFiStartFailed(const QString& reason);
    // The labels and list of a scanner's page and overview row.
    struct ScannerRows;

    // GUI thread. appendLog of a line of the program's own words `own`
    // followed by text from outside (a peer's payload, a tool's message),
    // which is shown escaped and chooses nothing of the line's colour.
    void appendLog(const QString& own, const QString& outside);

public slots:
    // Hands the line as shown (ConsoleLine: one line, anything that could
    // break it escaped) to the log callback when one is set, copies it to the
    // console copy file when one is open, then appends it, time-stamped and
    // coloured by its words, to the debug console once that exists. Never
    // fails. `message` is the program's own words; see the overload below
    // for text from outside.
    void appendLog(const QString& message);
    void updateMetrics();
    void updateDeviceStatus();
    void onWiFiNetworksUpdated(const std::vector<QELTQuorvel::WiFiNetwork>& networks);
    void onBluetoothDevicesUpdated(const std::vector<QELTQuorvel::BluetoothDevice>& devices);
    // Rewrites the tinySA command-centre page from the driver.
    void updateTinySAStatus();
    // Settings dialogs of the three serial instruments. Each writes a
    // "[WARN]" console line and opens nothing when its instrument is absent
    // (the tinySA also when it is disconnected).
    void openTinySAConfigDialog();
    void openEMF390ConfigDialog();
    void openRFExplorerConfigDialog();
    // Rewrites the EMF-390 command-centre page from the driver.
    void updateEMF390Status();
    // The EMF-390 page, overview row and statistics for one reading, then,
    // above kElevatedEmfMg, the console and log lines and the spike to a
    // connected companion (tovrin.main.emf.cpp).
    void onEMF390Reading(double emf_mg, double ef_vm);
    // Shows page `index` of the command centre; an index that names no page
    // (-1 from a cleared selector, past the end) changes nothing.
    void onDeviceSelectionChanged(int index);
    void onInvestigationProfileChanged(int index);
    void onStartTrovning();
    void onStopTrovning();
    void onToggleRecording();

private slots:
    // Preferences' input choice (an AudioDeviceCatalog input handle, 0 =
    // default) for the Audio Monitor tab (tovrin.main.audiomonitor.cpp):
    // restarts a running monitor on it and says so on the console; nothing
    // without the monitor.
    void onAudioInputDeviceChanged(int handle);

private:
    // Both appendLog calls end here.
    void appendConsoleLine(const ConsoleLine& line);
    // The sixth display tab, "Audio Monitor" (tovrin.main.audiomonitor.cpp).
    void createAudioMonitorTab();
    // Construction steps, in the order the constructor runs them.
    void applyTheme();
    // Menu bar (tovrin.main.menus.cpp).
    void createMenus();
    void createFileMenu();
    void createTrovningMenu();
    void createDevicesMenu();
    void createViewMenu();
    void createToolsMenu();
    void createHelpMenu();
    // Panels item: shows and raises a dock that is closed or tabbed away,
    // hides one that is shown. Null: nothing.
    void togglePanel(QDockWidget* dock);
    // A new Preferences dialog, deleted when closed.
    void openPreferences();
    // Preferences' output choice (an AudioDeviceCatalog output handle, 0 =
    // default) for the dongle's audio; nothing without a dongle.
    void onAudioOutputDeviceChanged(int handle);
    void createToolbar();
    void createInvestigationProfiles();
    void createCentralWidget();
    void createDockWidgets();
    void createCommandCenterDock();
    void createAlertsDock();
    void createConsoleDock();
    void createGeneratorDock();
    QWidget* createCombinedDevicePanel();
    QWidget* createTinySADevicePanel();
    QWidget* createEMF390DevicePanel();
    QWidget* createRfExplorerDevicePanel();
    QWidget* createRtlSdrDevicePanel();
    QWidget* createWiFiDevicePanel();
    QWidget* createBluetoothDevicePanel();
    // Double-click, context menu, tool tip and target of a configurable
    // overview label.
    void makeConfigurable(QLabel* label, const QString& target, void (TovrinMainWindow::*open)());
    // After bring-up: the RF Explorer and RTL-SDR pages say what was found.
    void showBroughtUpDevicesOnPages();
    void createStatusBar();
    void initIPCBridge();
    void initScanners();
    void bringUpDevices();
    void bringUpRfExplorer(const std::vector<SerialPortEntry>& ports, std::set<QString>& taken);
    void bringUpRtlSdr();
    // A device found at start-up that could not be opened or identified: its
    // page status and overview row say why, the fix, and that it is not tried
    // again (tovrin.main.status.cpp).
    void showDeviceFailure(QLabel* pageStatus, QLabel* overview, const OpenFailureAdvice& advice);
    // A serial instrument its settings dialog left disconnected: the page
    // reads "Disconnected: " and the reason, the row "Disconnected | " and
    // the reason, until it connects again (tovrin.main.status.cpp).
    void showDialogDisconnect(QLabel* pageStatus, QLabel* overview, const QString& reason);
    // The RF Explorer's and the meter's dialogs connect again at another
    // port or rate (tovrin.main.device.config.cpp). The board's state of the
    // old connection is forgotten; when the new setting fails, the old one is
    // tried again, and an instrument left disconnected is shown so (for the
    // RF Explorer also on the displays, as a lost analyser).
    void onDialogConnected(const QString& device);
    void onDialogDisconnected(const QString& device, const QString& reason);
    // The serial instruments' slow work (a dialog's apply, the run controls'
    // stream commands) runs on m_instrumentWorker, never on the GUI thread.
    // While a dialog's job holds an instrument, its dialogs' Apply waits, they
    // and its page say it is connecting, and the status refresh leaves its
    // page alone; the job's outcome comes back as a posted call.
    bool instrumentBusy(const QString& device) const { return m_instrumentsBusy.count(device) != 0; }
    void beginInstrumentJob(const QString& device, const QString& featureId, const QString& progress);
    void endInstrumentJob(const QString& device, const QString& featureId, const QString& outcome);
    std::unique_ptr<InstrumentWorker> m_instrumentWorker = std::make_unique<InstrumentWorker>();
    std::set<QString> m_instrumentsBusy;
    // RF Explorer: what it last ran with, kept in the dialog's store so a
    // dialog opened after it is lost offers that.
    void keepRfExplorerSettingsInForce();
    // RF Explorer: the analyser's report on a range it was sent that came
    // after the apply stopped waiting for it (tovrin.main.device.config.cpp):
    // said once on the console and in its open dialogs. While an apply runs
    // it waits, to be said after that apply's outcome.
    void onRfExplorerLateRange(const RfeRangeConfirmation::Result& late);
    void sayRfExplorerLateRange();
    std::optional<RfeRangeConfirmation::Result> m_rfExplorerLateRange;
    // The tinySA's dialog, once the analyser said what it runs with.
    void showTinySAConfigDialog(const TinySAHardware& hardware, const TinySAProbe& probe);
    // What the serial instruments' dialogs stored, put in force at start-up
    // (tovrin.main.device.config.cpp): the tinySA's sweep, filter, input and
    // interval before its sweep starts; the meter's poll interval handed to
    // the HUD before the HUD starts polling; the RF Explorer's sweep,
    // interval and hold switch before its stream starts. Only stored values
    // are used; without them the instruments keep their start-up defaults.
    void applyStoredTinySASettings();
    void shareStoredEMF390Interval();
    void applyStoredRFExplorerSettings();
    // The baud rate stored for `featureId` when it is one its dialog offers, else `fallback`.
    static uint32_t storedBaudRate(const QString& featureId, uint32_t fallback);
    void placeWindow();
    void startTimers();
    void writeClosingLines();

    // Reading and temperature fan-outs (tovrin.main.emf.cpp). The reading
    // fan-out goes in after the instruments registered, when a meter is
    // connected; the temperature fan-out at the end of construction.
    void installReadingFanOut();
    void installTemperatureFanOut();
    // GUI thread: the nine axis labels from a delivered reading, or "--"
    // when there is no current one.
    void showEMF390Axes(const EMF390Reading& reading);
    void clearEMF390Axes();
    void stopDevices();
    // The spectrum displays' analyser (tovrin.main.sweepdisplays.cpp): one
    // at a time, the first connected, the next when it is lost or its
    // sweeps are unreadable while another's are not. A sweep of
    // another analyser skips the displays; its own page and console line
    // still get it. Each display tab carries a caption naming the analyser.
    void showSweepOnDisplays(const QString& analyser, const SweepData& sweep);
    void onAnalyserConnected(const QString& analyser);
    void onAnalyserLost(const QString& analyser);
    void followReadableAnalyser(const QString& analyser, bool readable);
    void clearSweepDisplays();
    // A caption made for a display tab, kept up to date from then on.
    QLabel* makeSweepSourceCaption();
    // `display` under a bar holding its caption.
    QWidget* withSweepSourceCaption(QWidget* display);
    void showSweepSource();
    SweepDisplaySource m_sweepSource;
    QList<QLabel*> m_sweepSourceCaptions;  // owned by their display tabs
    // Serial port loss (tovrin.main.portloss.cpp): each connected serial
    // instrument reports a vanished port once, on the console and its panel.
    void watchSerialPortLoss();
    void onSerialPortLost(const QString& device, const QString& port, const QString& reason);
    // Instruments that stop answering or send unreadable data with their
    // port open (tovrin.main.portloss.cpp; their look in tovrin.main.status.cpp):
    // one console line per change, the row, the page, the dot and the
    // displays' caption say so until the first good data.
    void watchInstrumentHealth();
    void onInstrumentHealth(const QString& device, LinkHealth health, const QString& detail, uint64_t refused);
    void showInstrumentHealth(const QString& device);
    void onInstrumentLate(const QString& device, bool late, const QString& detail);
    InstrumentHealthBoard m_instrumentHealth;

    MainWindowEnvironment m_environment;
    BootMessageCallback m_logCallback;
    std::unique_ptr<ConsoleCopyFile> m_consoleCopy;
    std::unique_ptr<SettingsProfileCommands> m_profileCommands;
    std::function<void(double)> m_temperatureCallback;

    QTabWidget* m_tabWidget = nullptr;
    WaterfallWidget* m_waterfallWidget = nullptr;
    Spectrum2DWidget* m_spectrum2DWidget = nullptr;
    Spectrum2DWidget* m_rfSpectrum2DWidget = nullptr;
    WaterfallWidget* m_rfSpectrumWaterfall = nullptr;
    Spectrum3DWidget* m_spectrum3DWidget = nullptr;
    LiveTraceWidget* m_liveTraceWidget = nullptr;
    FeatureSettings* m_waterfallSettings = nullptr;
    FeatureSettings* m_audioMonitorSettings = nullptr;
    AudioMonitorWidget* m_audioMonitorWidget = nullptr;  // set once its tab is added
    QPushButton* m_recordButton = nullptr;
    bool m_recording = false;

    QDockWidget* m_consoleDock = nullptr;
    QTextEdit* m_consoleView = nullptr;
    QTextEdit* m_alertsView = nullptr;

    WiFiScanner* m_wifiScanner = nullptr;
    BluetoothScanner* m_bluetoothScanner = nullptr;
    TinyRSADevice* m_tinySADevice = nullptr;
    EMF390Device* m_emf390Device = nullptr;
    RFExplorerDevice* m_rfExplorerDevice = nullptr;
    RTLSDRDevice* m_rtlSdrDevice = nullptr;

    // Device-page and overview labels of the command-centre dock; each may
    // be missing and is then skipped.
    QLabel* m_wifiStatusLabel = nullptr;
    QLabel* m_bluetoothStatusLabel = nullptr;
    QLabel* m_wifiInterfaceLabel = nullptr;
    QLabel* m_tinySADot = nullptr;
    QLabel* m_emf390Dot = nullptr;
    QLabel* m_tinySAPeakFreqLabel = nullptr;
    QLabel* m_tinySAPeakPowerLabel = nullptr;
    QLabel* m_tinySAOverviewStatus = nullptr;
    QLabel* m_rfExplorerDot = nullptr;
    QLabel* m_rfExplorerOverviewStatus = nullptr;
    QLabel* m_rtlSdrDot = nullptr;
    QLabel* m_rtlSdrOverviewStatus = nullptr;

    // Command-centre dock (tovrin.main.docks.cpp, .devicepages.cpp): the
    // selector over seven pages and the labels later readouts write; and the
    // alerts dock. Widgets are owned by their Qt parents.
    QDockWidget* m_commandCenterDock = nullptr;
    QDockWidget* m_alertsDock = nullptr;

    // Frequency generator dock (tovrin.main.docks.cpp). The generator
    // plays until the window's teardown stops its sweep and output.
    QDockWidget* m_generatorDock = nullptr;
    QComboBox* m_generatorPresetCombo = nullptr;
    QPushButton* m_generatorPlayButton = nullptr;
    QPushButton* m_generatorStopButton = nullptr;
    std::shared_ptr<FrequencyGenerator> m_frequencyGenerator;
    QComboBox* m_deviceSelector = nullptr;
    QStackedWidget* m_deviceStack = nullptr;
    QWidget* m_overviewPanel = nullptr;
    QWidget* m_tinySAPanel = nullptr;
    QWidget* m_emf390Panel = nullptr;
    QWidget* m_wifiPanel = nullptr;
    QWidget* m_bluetoothPanel = nullptr;
    QLabel* m_wifiDot = nullptr;
    QLabel* m_wifiOverviewStatus = nullptr;
    QLabel* m_bluetoothDot = nullptr;
    QLabel* m_bluetoothOverviewStatus = nullptr;
    QLabel* m_emf390OverviewStatus = nullptr;
    QLabel* m_tinySADeviceLabel = nullptr;
    QLabel* m_tinySAStatusLabel = nullptr;
    QLabel* m_wifiCountLabel = nullptr;       // the same label as m_wifiNetworksLabel
    QLabel* m_bluetoothCountLabel = nullptr;  // the same label as m_bluetoothDevicesLabel
    QLabel* m_tinySASerialLabel = nullptr;
    QLabel* m_tinySAFirmwareLabel = nullptr;
    QLabel* m_tinySARangeLabel = nullptr;
    QLabel* m_tinySASweepRangeLabel = nullptr;
    QPushButton* m_tinySAConfigButton = nullptr;
    QGroupBox* m_tinySAGroup = nullptr;
    QGroupBox* m_emf390Group = nullptr;
    QLabel* m_emf390DeviceLabel = nullptr;
    QLabel* m_emf390StatusLabel = nullptr;
    QLabel* m_emf390SerialLabel = nullptr;
    QLabel* m_emf390FirmwareLabel = nullptr;
    QLabel* m_emf390SensorsLabel = nullptr;
    QLabel* m_emfValueLabel = nullptr;
    QLabel* m_efValueLabel = nullptr;
    QLabel* m_emfXLabel = nullptr;
    QLabel* m_emfYLabel = nullptr;
    QLabel* m_emfZLabel = nullptr;
    QLabel* m_efXLabel = nullptr;
    QLabel* m_efYLabel = nullptr;
    QLabel* m_efZLabel = nullptr;
    QLabel* m_gyroXLabel = nullptr;
    QLabel* m_gyroYLabel = nullptr;
    QLabel* m_gyroZLabel = nullptr;
    QLabel* m_emfPeakLabel = nullptr;
    QLabel* m_emfMinLabel = nullptr;
    QLabel* m_emfAvgLabel = nullptr;
    QPushButton* m_emf390ConfigButton = nullptr;
    QLabel* m_wifiNetworksLabel = nullptr;
    QLabel* m_wifiRogueLabel = nullptr;
    QWidget* m_wifiTopList = nullptr;
    QVBoxLayout* m_wifiTopLayout = nullptr;
    QLabel* m_bluetoothModeLabel = nullptr;
    QLabel* m_bluetoothDevicesLabel = nullptr;
    QLabel* m_bluetoothTrackerLabel = nullptr;
    QWidget* m_bluetoothTopList = nullptr;
    QVBoxLayout* m_bluetoothTopLayout = nullptr;
    // Status and identity values of the RF Explorer and RTL-SDR pages.
    QLabel* m_rfExplorerPageStatus = nullptr;
    QLabel* m_rfExplorerModelLabel = nullptr;
    QLabel* m_rfExplorerFirmwareLabel = nullptr;
    QLabel* m_rfExplorerSerialLabel = nullptr;
    QLabel* m_rfExplorerRangeLabel = nullptr;
    QLabel* m_rfExplorerSweepLabel = nullptr;  // the range and points the analyser last reported
    QLabel* m_rtlSdrPageStatus = nullptr;
    QLabel* m_rtlSdrChipsetLabel = nullptr;
    QLabel* m_rtlSdrRangeLabel = nullptr;
    QLabel* m_rtlSdrGapLabel = nullptr;
    QLabel* m_rtlSdrGainsLabel = nullptr;

    QLabel* m_cpuLabel = nullptr;
    QLabel* m_memLabel = nullptr;
    QLabel* m_fpsLabel = nullptr;
    QLabel* m_profileLabel = nullptr;
    QComboBox* m_trovningProfileCombo = nullptr;
    QComboBox* m_investigationCombo = nullptr;
    InvestigationProfileManager* m_profileManager = nullptr;
    IPCBridge* m_ipcBridge = nullptr;
    // Fed by the bridge's receive thread; outlives the bridge.
    std::unique_ptr<PacedFeed<ShownSensorAlert>> m_sensorAlertFeed;
    std::shared_ptr<IpcPeerLink> m_peerLink;
    // What the log keeps of the companion's messages; shared with the
    // bridge's handler, summed up by the metrics timer once a second.
    std::shared_ptr<PeerMessageLog> m_peerLog;
    uint64_t m_alertForwarderId = 0;  // in AlertSystem; 0 while none
    EmfStatistics m_emfStats;         // every reading since start-up
    QTimer* m_metricsTimer = nullptr;
    QTimer* m_deviceStatusTimer = nullptr;

    // Live readouts (tovrin.main.status.cpp): what the status tick last
    // showed of each device, so a page is rewritten when its device comes or
    // goes; the overview texts the scanners' lists last wrote; the USB
    // serial number of the tinySA's port ("" when it has none).
    void refreshRfExplorerReadout();
    void showRfExplorerSweep();  // the page's "Sweep:" row, as the analyser reports
    void refreshRtlSdrReadout();
    bool m_tinySAShownConnected = false;
    bool m_emf390ShownConnected = false;
    bool m_rfExplorerShownConnected = false;
    QString m_wifiOverviewText = QStringLiteral("Active | Scanning...");
    QString m_bluetoothOverviewText = QStringLiteral("Active | Scanning...");
    ScannerRows wifiRows() const;
    ScannerRows bluetoothRows() const;
    // The Wi-Fi page and row as the scanner stands: working, starting
    // ("Starting..."), or unavailable with the reason.
    void showWiFiRows();
    // A scanner's failure is warned of on the console once, until it recovers.
    bool m_wifiFailureSaid = false;
    bool m_bluetoothFailureSaid = false;
    QString m_tinySAPortSerial;

    // Device settings dialogs (tovrin.main.device.config.cpp): the tinySA's
    // settings object, made at the first opening and shared by every later one.
    FeatureSettings* m_tinySASettings = nullptr;

    // Feature tabs (tovrin.main.feature.tabs.cpp): the page and the settings
    // object of each tab that registered, in registration order.
    void registerFeatureTabs(FeatureTabGroup group);
    const std::vector<FeatureTabSpec>& featureTabs() const;
    // A tab its row or page maker cannot build: an ERROR console and log line.
    void reportUnbuiltFeatureTab(const QString& featureId, const QString& fault);
    std::vector<std::pair<QString, FeatureSettings*>> m_featureSettings;
    std::vector<std::pair<QString, QWidget*>> m_featurePages;  // registration order
};

}  // namespace QELTQuorvel
