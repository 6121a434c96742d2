// The main program's window: theme, toolbar, investigation profiles, display
// tabs, docks, status bar, the IPC server, the scanners, the devices present
// at start-up and the refresh timers, built in one pass by the constructor.
// Every window feature reports to the operator through appendLog (and, while
// the window is being built, through the splash screen's boot lines).
#pragma once

#include "tovrin.splash.screen.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QDockWidget;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTimer;

namespace QELTQuorvel {

class BluetoothBackend;
class BluetoothScanner;
class ConsoleCopyFile;
class EMF390Device;
class EMF390HUDWidget;
class FeatureSettings;
struct FeaturePageFactory;
enum class FeatureTabGroup : uint8_t;
class IPCBridge;
class IRtlSdrApi;
class ISerialPortEnumerator;
class InvestigationProfileManager;
class IpcPeerLink;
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
struct WiFiNetwork;

// How a console line is coloured, chosen by the first rule that holds: an
// "[ERROR]" or "[FATAL]" tag anywhere in it, else "[WARN]", else "[ALERT]".
// Tags are case-sensitive.
enum class ConsoleLineClass { Plain, Error, Warning, Alert };
ConsoleLineClass classifyConsoleLine(const QString& line);

// The rich-text paragraph the console shows for `line` stamped `timeText`
// ("hh:mm:ss.zzz"); the line is HTML-escaped.
QString formatConsoleLine(const QString& line, const QString& timeText);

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
    std::shared_ptr<const FeaturePageFactory> featurePages;  // null: landedFeaturePages()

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
    // Stops everything that calls back into the window (scanners, device
    // threads, the IPC bridge and its alert forwarder) before the widgets go.
    ~TovrinMainWindow() override;

    // The entry point calls this once construction has returned, so later
    // console lines reach only the debug console.
    void clearLogCallback() { m_logCallback = nullptr; }
    bool hasLogCallback() const { return static_cast<bool>(m_logCallback); }

    // Read access for the status and diagnostics code and for tests.
    QTextEdit* consoleView() const { return m_consoleView; }
    QTabWidget* tabWidget() const { return m_tabWidget; }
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

public slots:
    // Hands the line to the log callback when one is set, copies it to the
    // console copy file when one is open, then appends it, time-stamped and
    // coloured, to the debug console once that exists. Never fails.
    void appendLog(const QString& message);
    void updateMetrics();
    void updateDeviceStatus();
    void onWiFiNetworksUpdated(const std::vector<QELTQuorvel::WiFiNetwork>& networks);
    void onBluetoothDevicesUpdated(const std::vector<QELTQuorvel::BluetoothDevice>& devices);
    void onInvestigationProfileChanged(int index);
    void onStartTrovning();
    void onStopTrovning();
    void onToggleRecording();

private:
    // Construction steps, in the order the constructor runs them.
    void applyTheme();
    void createMenus();
    void createToolbar();
    void createInvestigationProfiles();
    void createCentralWidget();
    void createDockWidgets();
    void createStatusBar();
    void initIPCBridge();
    void initScanners();
    void bringUpDevices();
    void bringUpRfExplorer(const std::vector<SerialPortEntry>& ports, std::set<QString>& taken);
    void bringUpRtlSdr();
    void placeWindow();
    void startTimers();
    void writeClosingLines();

    void createFileMenu();
    void createHelpMenu();
    // GUI thread: shows a companion sensor alert and feeds its temperature.
    void showSensorAlert(const IPCMessage& message);
    // GUI-thread halves of the sweep forwarders.
    void onTinySASweep(const SweepData& sweep);
    void onRFExplorerSweep(const SweepData& sweep);
    void stopDevices();
    // Serial port loss (tovrin.main.portloss.cpp): each connected serial
    // instrument reports a vanished port once, on the console and its panel.
    void watchSerialPortLoss();
    void onSerialPortLost(const QString& device, const QString& port, const QString& reason);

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
    QPushButton* m_recordButton = nullptr;
    bool m_recording = false;

    QMenu* m_fileMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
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

    QLabel* m_cpuLabel = nullptr;
    QLabel* m_memLabel = nullptr;
    QLabel* m_fpsLabel = nullptr;
    QLabel* m_profileLabel = nullptr;
    QComboBox* m_trovningProfileCombo = nullptr;
    QComboBox* m_investigationCombo = nullptr;
    InvestigationProfileManager* m_profileManager = nullptr;
    IPCBridge* m_ipcBridge = nullptr;
    std::shared_ptr<IpcPeerLink> m_peerLink;
    QTimer* m_metricsTimer = nullptr;
    QTimer* m_deviceStatusTimer = nullptr;
    FeatureSettings* m_emf390HudSettings = nullptr;

    // Feature tabs (tovrin.main.feature.tabs.cpp): one settings object per
    // tab, set once when the tab registers and null while it is not.
    void registerFeatureTabs(FeatureTabGroup group);
    FeatureSettings** featureSettingsMember(const QString& featureId);
    FeatureSettings* m_sdrTunerSettings = nullptr;
    FeatureSettings* m_amFmRadioSettings = nullptr;
    FeatureSettings* m_dvbtScannerSettings = nullptr;
    FeatureSettings* m_atscScannerSettings = nullptr;
    FeatureSettings* m_dvbt2ScannerSettings = nullptr;
    FeatureSettings* m_adsbRadarSettings = nullptr;
    FeatureSettings* m_rfVisionSettings = nullptr;
    FeatureSettings* m_wordgenSettings = nullptr;
    FeatureSettings* m_geophoneSettings = nullptr;
    FeatureSettings* m_skeletonCameraSettings = nullptr;
    FeatureSettings* m_fieldPodSettings = nullptr;
    FeatureSettings* m_evpRecorderSettings = nullptr;
    FeatureSettings* m_teslaFieldSettings = nullptr;
    FeatureSettings* m_coldSpotSettings = nullptr;
    FeatureSettings* m_laserGridSettings = nullptr;
    FeatureSettings* m_timelineSettings = nullptr;
    FeatureSettings* m_qdmCameraSettings = nullptr;
    std::vector<std::pair<QString, QWidget*>> m_featurePages;  // registration order
};

// Pure. Where a window of `size` sits to be centred in `available` (the
// primary screen's available geometry) and how large it may be: the size is
// cut to the available area, and the position lies inside it.
struct WindowPlacement {
    int x = 0, y = 0, width = 0, height = 0;
};
WindowPlacement centredPlacement(int widthPx, int heightPx, int availX, int availY, int availWidth,
                                 int availHeight);

}  // namespace QELTQuorvel
