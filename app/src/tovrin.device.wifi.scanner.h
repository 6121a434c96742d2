// Lists the Wi-Fi networks around the machine: one scan when scanning
// starts, then one per timer tick, each on a worker thread so the GUI never
// waits for the radio. Results arrive strongest first through queued signals.
#pragma once

#include "tovrin.device.wifi.backend.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;

namespace QELTQuorvel {

struct WiFiNetwork {
    std::string ssid;   // UTF-8; empty when hidden
    std::string bssid;  // empty when not available
    int channel = 0;    // 0 when the platform gives none
    int rssi = -100;    // dBm
    std::string security;  // "WPA3", "WPA2", "WPA", "WEP", "Open" or "Unknown"
    double frequency = 0;  // Hz, 0 when unknown
    std::string band;      // "2.4GHz", "5GHz", "6GHz", "Unknown"; empty without a channel
    bool hidden = false;
    int64_t timestamp = 0;  // scan time, microseconds since the Unix epoch
};

// GUI thread only, except where said.
class WiFiScanner : public QObject {
    Q_OBJECT
public:
    // A null backend means the platform's (NetworkManager on Linux).
    explicit WiFiScanner(QObject* parent = nullptr, std::shared_ptr<WiFiBackend> backend = nullptr);
    // GUI thread. A scan in flight is abandoned (WiFiBackend::abandon) and
    // its result dropped; waits up to 1.5 s for it to end, which an nmcli
    // run told to stop does within tens of milliseconds.
    ~WiFiScanner() override;

    // GUI thread; never blocks. Starts the scanner without waiting for the
    // platform's tool: NetworkManager is asked at once on a worker thread.
    // When it answers, the scanner initialises, scans every intervalMs and
    // emits ready(); when it cannot be had, startFailed gives the reason and
    // it is asked again every intervalMs as retryUntilAvailable does. Until
    // that first answer isStarting() is true. Ignored when already
    // initialised or starting.
    void start(unsigned intervalMs);
    // GUI thread. True from start() until NetworkManager's first answer (or
    // shutdown()): the scanner neither works nor is known to be unavailable.
    bool isStarting() const { return m_starting; }
    // Blocks on the platform's tool: seconds, up to a minute for one that
    // hangs, so a window uses start() instead. True on success and when
    // already initialized; false when NetworkManager or a Wi-Fi interface
    // cannot be had, and unavailableReason() says why.
    bool initialize();
    // After a failed initialize(): asks NetworkManager again on a worker
    // thread every intervalMs until it answers, then initialises, emits
    // ready() and scans every intervalMs. Each try that fails emits
    // scanFailed with the reason. shutdown() ends the tries.
    void retryUntilAvailable(unsigned intervalMs);
    void shutdown();
    void startScanning(unsigned intervalMs);
    void stopScanning();
    std::string getInterfaceName() const;
    // Any thread. True while the scanner works: initialised, scanning, and
    // its last scan did not fail. False after a failed initialise (no
    // NetworkManager, no Wi-Fi device), from a failed scan until the next
    // good one, or once scanning stopped.
    bool isActive() const { return initialized.load() && scanning.load() && !m_scanFailing.load(); }
    // GUI thread. Why the scanner cannot scan: why the last scan or the
    // initialise failed (the tool's exit status and first error line);
    // empty while scans succeed.
    QString unavailableReason() const { return m_unavailableReason; }
    // Any thread but a scan's; blocks up to timeoutMs (-1: no limit). True
    // when the scans in flight, of every scanner, have ended.
    static bool waitForScans(int timeoutMs);
    // Any thread. The last scan's result; empty after a failed scan.
    std::vector<WiFiNetwork> lastNetworks() const;

    // Centre frequency in Hz; 0 (with a warning) for an unknown pair.
    static double channelToFrequency(int channel, const std::string band);
    // The platform's record as the scanner reports it.
    static WiFiNetwork fromSighting(const WiFiSighting& sighting, int64_t timestamp);
    // "" when the network raises no alarm, else the reason text.
    static std::string rogueReason(const WiFiNetwork& network);

signals:
    void networksUpdated(const std::vector<WiFiNetwork>& networks);
    void rogueNetworkDetected(const WiFiNetwork& network, const std::string& reason);
    // One per failed scan, instead of networksUpdated: why it failed. The
    // scanner is not active until a scan succeeds again.
    void scanFailed(const QString& reason);
    // A retried initialise, or the one start() began, succeeded; scanning
    // has started.
    void ready();
    // The first answer after start(): NetworkManager or a Wi-Fi interface
    // cannot be had, and why. Later tries that fail emit scanFailed.
    void startFailed(const QString& reason);

private slots:
    void onScanTimer();
    void onRetryTimer();

private:
    struct Shared;
    struct ScanResult {
        bool ok = false;
        std::string error;
        std::string logLine;  // what the log says of a failure
        std::vector<WiFiNetwork> networks;
    };
    // What the platform says when asked whether Wi-Fi can be used.
    struct Probe {
        bool ok = false;
        std::string error;       // why not, when !ok
        std::string logLine;     // what the log says of the failure
        std::string interfaceName;
        bool poweredOn = false;
    };
    static ScanResult performScan(WiFiBackend& backend);
    // Any thread; blocks on the platform's tool.
    static Probe probe(WiFiBackend& backend);
    // GUI thread. Runs work(backend) on the scan pool; on that thread, with
    // the scanner's mutex held, hands the result to deliver(owner, shared,
    // result) unless the scanner is gone.
    template <class Work, class Deliver>
    void runJob(Work work, Deliver deliver);
    // GUI thread. Asks again every intervalMs (a try still in flight is
    // not doubled).
    void startRetryTimer(unsigned intervalMs);
    // GUI thread. Takes a probe's outcome: true once initialised.
    bool takeProbe(const Probe& probe);
    // GUI thread. A failure episode is logged once, when it starts, and its
    // length when it ends, however often the tool is asked meanwhile.
    bool startsFailureEpisode();
    void endFailureEpisode();

    std::atomic<bool> initialized{false};
    std::atomic<bool> scanning{false};
    // Set and cleared on the GUI thread as each scan's outcome arrives.
    std::atomic<bool> m_scanFailing{false};
    QString m_unavailableReason;
    QTimer* scanTimer = nullptr;
    unsigned scanIntervalMs = 5000;
    std::shared_ptr<WiFiBackend> m_backend;
    bool m_clientOpen = false;
    QTimer* m_retryTimer = nullptr;
    unsigned m_retryIntervalMs = 0;
    bool m_retryInFlight = false;
    bool m_starting = false;
    int m_failuresInEpisode = 0;
    std::string interfaceName;
    // Shared with scan jobs, which outlive the scanner when it goes first.
    std::shared_ptr<Shared> m_shared;
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::WiFiNetwork)
Q_DECLARE_METATYPE(std::vector<QELTQuorvel::WiFiNetwork>)
