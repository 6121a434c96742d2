// Qt Bluetooth back end of the Bluetooth scanner, and the choice between it
// and the replay.
#include "tovrin.device.bluetooth.backend.h"

#include "tovrin.device.bluetooth.replay.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QObject>
#include <QTimer>

namespace QELTQuorvel {

// Finds Bluetooth devices through Qt and hands them to a listener as plain structs, unless an
// environment variable selects a replayed world. Low-energy discovery runs until stopped, while a
// classic inquiry is bounded by a timer and ends in a completion report. Both agents exist only
// when there is a valid local adapter, so the entry points check their pointers before use.
// Service UUIDs are reduced to short text here, which is the form the scanner's classification
// compares against.
std::string bluetoothUuidText(const std::string& qtUuidText) {
    const QBluetoothUuid uuid(QString::fromStdString(qtUuidText));
    bool ok = false;
    // ok is set only for a UUID on the Bluetooth base whose value fits 16 bits:
    // 00001812-0000-1000-8000-00805f9b34fb gives "1812". Zero padding keeps a small value at four
    // digits.
    const quint16 shortId = uuid.toUInt16(&ok);
    if (ok) return QString("%1").arg(shortId, 4, 16, QChar('0')).toUpper().toStdString();
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

namespace {

class QtBluetoothBackend : public QObject, public BluetoothBackend {
public:
    QtBluetoothBackend() {
        // Without an adapter both agents stay null: startInquiry then returns -1 and the scan
        // calls do nothing.
        if (!m_local.isValid()) return;
        m_le = new QBluetoothDeviceDiscoveryAgent(this);
        m_le->setLowEnergyDiscoveryTimeout(0);  // until stopped
        connect(m_le, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBluetoothBackend::onLe);
        // Updates take the same path as first discoveries, so a changed signal strength counts as
        // a new sighting.
        connect(m_le, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { onLe(info); });
        m_classic = new QBluetoothDeviceDiscoveryAgent(this);
        connect(m_classic, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBluetoothBackend::onClassic);
        connect(m_classic, &QBluetoothDeviceDiscoveryAgent::finished, this, [this] { inquiryEnded(0, false); });
        // The agent emits canceled for every stop() that takes effect. m_ownStop tells the timer's
        // stop, a normal end, from an early one, which is reported as aborted.
        connect(m_classic, &QBluetoothDeviceDiscoveryAgent::canceled, this, [this] { inquiryEnded(0, !m_ownStop); });
        connect(m_classic, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                [this](QBluetoothDeviceDiscoveryAgent::Error e) { inquiryEnded(static_cast<int>(e), false); });
        m_inquiryTimer.setSingleShot(true);
        connect(&m_inquiryTimer, &QTimer::timeout, this, [this] {
            // Set before stop(), because the canceled handler reads it.
            m_ownStop = true;
            m_classic->stop();
        });
        connect(&m_local, &QBluetoothLocalDevice::hostModeStateChanged, this, [this] { reportState(); });
    }

    void setListener(BluetoothBackendListener* listener) override {
        m_listener = listener;
        // Deferred to the event loop, so the listener is never called from inside setListener.
        // With this object as context, the call is dropped if the backend is destroyed first.
        QTimer::singleShot(0, this, [this] { reportState(); });
    }

    void scanForPeripherals() override {
        if (m_le && !m_le->isActive()) m_le->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }
    void stopScan() override {
        if (m_le && m_le->isActive()) m_le->stop();
    }
    int startInquiry(int lengthSeconds) override {
        if (!m_classic) return -1;
        m_ownStop = false;
        // Set before start(), so that an end signalled from within start() passes the guard in
        // inquiryEnded.
        m_inquiryRunning = true;
        m_classic->start(QBluetoothDeviceDiscoveryAgent::ClassicMethod);
        if (m_classic->error() != QBluetoothDeviceDiscoveryAgent::NoError) {
            m_inquiryRunning = false;
            return static_cast<int>(m_classic->error());
        }
        // Five seconds become a 5000 ms limit; an inquiry that finishes sooner stops the timer in
        // inquiryEnded.
        m_inquiryTimer.start(lengthSeconds * 1000);
        return 0;
    }
    void stopInquiry() override {
        m_inquiryTimer.stop();
        if (m_classic && m_classic->isActive()) {
            m_ownStop = false;
            m_classic->stop();
        }
    }

private:
    void reportState() {
        if (!m_listener) return;
        BluetoothPowerState state = BluetoothPowerState::Unsupported;
        if (m_local.isValid())
            state = m_local.hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BluetoothPowerState::PoweredOff
                                                                                : BluetoothPowerState::PoweredOn;
        m_listener->centralManagerDidUpdateState(state);
    }

    void onLe(const QBluetoothDeviceInfo& info) {
        // The configurations are flags, so a dual-mode device can pass both this test and the one
        // in onClassic.
        if (!m_listener || !(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
        BleAdvertisement ad;
        ad.identifier = info.address().isNull() ? info.deviceUuid().toString(QUuid::WithoutBraces).toStdString()
                                                : info.address().toString().toStdString();
        if (!info.name().isEmpty()) ad.localName = info.name().toStdString();
        // Zero is taken as no reading and leaves rssi unset.
        if (info.rssi() != 0) ad.rssi = info.rssi();
        for (const QBluetoothUuid& uuid : info.serviceUuids())
            ad.serviceUuids.push_back(bluetoothUuidText(uuid.toString().toStdString()));
        const auto ids = info.manufacturerIds();
        if (!ids.isEmpty()) {
            const quint16 id = ids.first();
            // Low byte first: id 0x004C is stored as 4C 00, followed by the payload.
            ad.manufacturerData = {static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8)};
            const QByteArray payload = info.manufacturerData(id);
            ad.manufacturerData.insert(ad.manufacturerData.end(), payload.begin(), payload.end());
        }
        m_listener->didDiscoverPeripheral(ad);
    }

    void onClassic(const QBluetoothDeviceInfo& info) {
        if (!m_listener || !(info.coreConfigurations() & QBluetoothDeviceInfo::BaseRateCoreConfiguration)) return;
        ClassicSighting s;
        if (!info.name().isEmpty()) s.name = info.name().toStdString();
        if (!info.address().isNull()) s.address = info.address().toString().toStdString();
        s.rawRssi = info.rssi();
        // Rebuilds the packed class-of-device word from Qt's separate parts: major 2 with minor 3
        // and no service bits gives 0x20C.
        s.classOfDevice = (static_cast<uint32_t>(info.serviceClasses()) << 13) |
                          (static_cast<uint32_t>(info.majorDeviceClass()) << 8) |
                          (static_cast<uint32_t>(info.minorDeviceClass()) << 2);
        m_listener->deviceInquiryDeviceFound(s);
    }

    void inquiryEnded(int error, bool aborted) {
        // One inquiry can raise several end signals; only the first one is reported.
        if (!m_inquiryRunning) return;
        m_inquiryRunning = false;
        m_inquiryTimer.stop();
        if (m_listener) m_listener->deviceInquiryComplete(error, aborted);
    }

    QBluetoothLocalDevice m_local;
    QBluetoothDeviceDiscoveryAgent* m_le = nullptr;
    QBluetoothDeviceDiscoveryAgent* m_classic = nullptr;
    QTimer m_inquiryTimer;
    BluetoothBackendListener* m_listener = nullptr;
    bool m_inquiryRunning = false;
    bool m_ownStop = false;
};

}  // namespace

std::unique_ptr<BluetoothBackend> createDefaultBluetoothBackend() {
    const QByteArray replay = qgetenv("QELT_BLE_REPLAY");
    if (!replay.isEmpty()) return createBluetoothReplayBackend(replay.toStdString());
    return std::make_unique<QtBluetoothBackend>();
}

}  // namespace QELTQuorvel
