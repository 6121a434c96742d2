// Stand-ins for what the main window talks to, so a window can be built in a
// test without radios, dongles or the fixed IPC names: scanner back ends
// that report nothing, a librtlsdr with a scripted device list, and a
// per-test socket path and shared-memory name.
#pragma once

#include "tovrin.audio.output.h"
#include "tovrin.device.bluetooth.backend.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.rtlsdr.api.h"
#include "tovrin.device.wifi.backend.h"
#include "tovrin.main.window.h"

#include <QDir>
#include <QString>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace QELTQuorvel::test {

class SilentWiFiBackend : public WiFiBackend {
public:
    bool openClient(std::string*) override { return false; }
    std::optional<std::string> interfaceName(std::string*) override { return std::nullopt; }
    bool poweredOn() override { return false; }
    WiFiScanOutcome scan() override { return {}; }
};

class SilentBluetoothBackend : public BluetoothBackend {
public:
    void setListener(BluetoothBackendListener*) override {}
    void scanForPeripherals() override {}
    void stopScan() override {}
    int startInquiry(int) override { return 0; }
    void stopInquiry() override {}
};

// A librtlsdr whose device list is `count` dongles named "Generic RTL2832U
// SN:0000000N"; open fails with -1 (as when another program holds it).
class ScriptedRtlSdrApi : public IRtlSdrApi {
public:
    explicit ScriptedRtlSdrApi(uint32_t count) : m_count(count) {}
    std::atomic<int> opens{0};
    uint32_t getDeviceCount() override { return m_count; }
    int getDeviceUsbStrings(uint32_t index, char* manufacturer, char* product, char* serial) override {
        if (index >= m_count) return -1;
        std::strcpy(manufacturer, "Realtek");
        std::strcpy(product, "RTL2838UHIDIR");
        std::snprintf(serial, 256, "%08u", index + 1);
        return 0;
    }
    int open(RtlSdrHandle**, uint32_t) override {
        ++opens;
        return -1;
    }
    int close(RtlSdrHandle*) override { return 0; }
    int getTunerType(RtlSdrHandle*) override { return 0; }
    int getTunerGains(RtlSdrHandle*, int*) override { return 0; }
    int setSampleRate(RtlSdrHandle*, uint32_t) override { return -1; }
    int setCenterFreq(RtlSdrHandle*, uint32_t) override { return -1; }
    int setTunerGainMode(RtlSdrHandle*, int) override { return -1; }
    int setTunerGain(RtlSdrHandle*, int) override { return -1; }
    int resetBuffer(RtlSdrHandle*) override { return -1; }
    int readSync(RtlSdrHandle*, void*, int, int*) override { return -1; }
    int cancelAsync(RtlSdrHandle*) override { return 0; }

private:
    uint32_t m_count;
};

// A window environment with no ports, no dongle, silent scanners and IPC
// names of its own (so tests may run side by side).
// The port list entry of a meter behind a CH340 bridge at `location` (a
// link to an emulator's pty), as the bring-up matches it.
inline SerialPortEntry ch340PortEntry(const QString& location) {
    SerialPortEntry port;
    port.systemLocation = location;
    port.portName = location.section(QLatin1Char('/'), -1);
    port.description = QStringLiteral("USB Serial");
    port.hasVendorId = port.hasProductId = true;
    port.vendorId = 0x1A86;
    port.productId = 0x7523;
    return port;
}

inline MainWindowEnvironment isolatedWindowEnvironment() {
    static std::atomic<int> serial{0};
    const int n = ++serial;
    MainWindowEnvironment env;
    env.ipcSocketPath = QDir::temp()
                            .filePath(QStringLiteral("qelt-win-%1-%2.sock").arg(::getpid()).arg(n))
                            .toStdString();
    env.ipcShmName = "/qelt-win-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    env.wifiBackend = std::make_shared<SilentWiFiBackend>();
    env.bluetoothBackend = [] { return std::make_unique<SilentBluetoothBackend>(); };
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{});
    env.rtlSdrApi = std::make_shared<ScriptedRtlSdrApi>(0);
    env.generatorOutput = [] { return std::make_shared<FakeAudioOutput>(); };
    return env;
}

}  // namespace QELTQuorvel::test
