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
    // Does not wait for a scan in flight; its result is dropped.
    ~WiFiScanner() override;

    bool initialize();  // true on success and when already initialized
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

private slots:
    void onScanTimer();

private:
    struct Shared;
    struct ScanResult {
        bool ok = false;
        std::string error;
        std::vector<WiFiNetwork> networks;
    };
    static ScanResult performScan(WiFiBackend& backend);

    std::atomic<bool> initialized{false};
    std::atomic<bool> scanning{false};
    // Set and cleared on the GUI thread as each scan's outcome arrives.
    std::atomic<bool> m_scanFailing{false};
    QString m_unavailableReason;
    QTimer* scanTimer = nullptr;
    unsigned scanIntervalMs = 5000;
    std::shared_ptr<WiFiBackend> m_backend;
    bool m_clientOpen = false;
    std::string interfaceName;
    // Shared with scan jobs, which outlive the scanner when it goes first.
    std::shared_ptr<Shared> m_shared;
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::WiFiNetwork)
Q_DECLARE_METATYPE(std::vector<QELTQuorvel::WiFiNetwork>)
