// Main window: recognition and bring-up of the devices present at start-up
// (each followed by its feature tabs), the sweep hand-off to the displays
// (of the analyser they follow) and the analysers' own read-outs, and the
// devices' teardown.
#include "tovrin.main.window.h"

#include "quorvel.thread.post.qt.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.open.failure.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.recognition.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.api.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.device.types.h"
#include "tovrin.main.feature.tabs.h"
#include "tovrin.main.status.model.h"

#include <QLabel>
#include <QTabWidget>

#include <cmath>
#include <set>

namespace QELTQuorvel {

namespace {

constexpr uint32_t kSerialBaud = 115200;
// Broadcast FM at start-up: the AM/FM radio tab picks up from here.
constexpr uint32_t kSdrStartRateSps = 240000;
constexpr double kSdrStartFrequencyHz = 98.7e6;
constexpr double kSdrStartGainDb = 42.0;
constexpr char kActiveDotStyle[] = "color: #4caf50; font-size: 16px;";

QString wholeMHz(double hz) { return QString::number(std::lround(hz / 1e6)); }

}  // namespace

void feedSweepToDisplays(const SweepDisplayInputs& inputs, const SweepData& sweep) {
    for (const auto* input : {&inputs.waterfall, &inputs.spectrum2D, &inputs.rfSpectrum2D, &inputs.rfWaterfall,
                              &inputs.surface3D, &inputs.liveTrace})
        if (*input) (*input)(sweep);
}

void TovrinMainWindow::onTinySASweep(const SweepData& sweep) {
    // The driver says the analyser is live before its next sweep; the row
    // and page keep "Not responding" until then.
    if (!m_instrumentHealth.isLive(QLatin1String(kTinySAAnalyser))) return;
    showSweepOnDisplays(QString::fromLatin1(kTinySAAnalyser), sweep);
    const double peakMHz = sweep.peakFreqHz / 1e6;
    if (m_tinySAPeakFreqLabel) m_tinySAPeakFreqLabel->setText(QStringLiteral("%1 MHz").arg(peakMHz, 0, 'f', 3));
    if (m_tinySAPeakPowerLabel)
        m_tinySAPeakPowerLabel->setText(QStringLiteral("%1 dBm").arg(sweep.peakPowerDbm, 0, 'f', 1));
    if (m_tinySAOverviewStatus)
        m_tinySAOverviewStatus->setText(QStringLiteral("Active | %1 MHz  %2 dBm")
                                            .arg(peakMHz, 0, 'f', 1)
                                            .arg(sweep.peakPowerDbm, 0, 'f', 1));
    // What the analyser sweeps now: the settings dialog or a profile may have changed it.
    if (m_tinySASweepRangeLabel)
        m_tinySASweepRangeLabel->setText(tinySASweepText(sweep.startFreqHz, sweep.stopFreqHz, sweep.powersDbm.size()));
}

void TovrinMainWindow::bringUpDevices() {
    std::shared_ptr<ISerialPortEnumerator> enumerator = m_environment.serialPorts;
    if (!enumerator) enumerator = makeSerialPortEnumerator();
    const std::vector<SerialPortEntry> ports = enumerator->availablePorts();
    appendLog(QStringLiteral("[USB] %1 serial ports detected at startup:").arg(ports.size()));
    for (const SerialPortEntry& port : ports) appendLog(portListingLine(port));

    // A port that did not open: ": " + why and the fix, for the console line,
    // and the same on the instrument's page and row; "" for other failures.
    auto openFailureNote = [this](const SerialOpenFailure& failure, const SerialPortEntry& port, QLabel* pageStatus,
                                  QLabel* overview) {
        if (failure.kind == SerialOpenError::None) return QString();
        const OpenFailureAdvice advice = serialOpenAdvice(failure, port.systemLocation.toStdString());
        showDeviceFailure(pageStatus, overview, advice);
        return QStringLiteral(": ") + QString::fromStdString(openFailureLine(advice));
    };

    // A port is given to one driver only: a second pass that lands on a port
    // already taken is skipped rather than opening it twice.
    std::set<QString> taken;
    auto alreadyTaken = [&](const SerialPortEntry& port, const QString& device) {
        if (!taken.count(port.systemLocation)) return false;
        appendLog(QStringLiteral("[WARN] %1 candidate on %2 skipped - port already in use by another device")
                      .arg(device, port.portName));
        return true;
    };

    if (const auto at = firstMatchingPort(ports, [](const auto& p) { return matchTinySA(p) != PortMatch::None; })) {
        const SerialPortEntry& port = ports[*at];
        const bool byDescription = matchTinySA(port) == PortMatch::Description;
        appendLog(QStringLiteral("[USB] TinySA4 detected on ") + port.portName +
                  (byDescription ? QStringLiteral(" (via description match)") : QString()));
        m_tinySADevice = new TinyRSADevice();
        if (m_tinySADevice->connect(port.systemLocation.toStdString(), kSerialBaud)) {
            taken.insert(port.systemLocation);
            appendLog(QStringLiteral("[USB] TinySA4 connected - starting continuous sweep"));
            m_tinySAPortSerial = port.serialNumber;
            onAnalyserConnected(QString::fromLatin1(kTinySAAnalyser));
            updateTinySAStatus();
            m_tinySADevice->setSweepCallback([this](const SweepData& sweep) {
                postToThread(this, [this, sweep] { onTinySASweep(sweep); });
            });
            applyStoredTinySASettings();
            m_tinySADevice->startContinuousSweep();
        } else {
            appendLog(QStringLiteral("[WARN] TinySA4 connection failed") +
                      openFailureNote(m_tinySADevice->lastOpenFailure(), port, m_tinySAStatusLabel,
                                      m_tinySAOverviewStatus));
            delete m_tinySADevice;
            m_tinySADevice = nullptr;
        }
    }

    if (const auto at = firstMatchingPort(ports, matchEMF390)) {
        const SerialPortEntry& port = ports[*at];
        appendLog(QStringLiteral("[USB] GQ-EMF-390 candidate detected on ") + port.portName);
        if (!alreadyTaken(port, QStringLiteral("GQ-EMF-390"))) {
            m_emf390Device = new EMF390Device();
            if (m_emf390Device->connect(port.systemLocation.toStdString(),
                                        storedBaudRate(QStringLiteral("EMF390Device"), kSerialBaud))) {
                taken.insert(port.systemLocation);
                appendLog(QStringLiteral("[USB] GQ-EMF-390 connected - starting sensor polling"));
                updateEMF390Status();
                shareStoredEMF390Interval();  // the HUD's applier starts the polling
                registerFeatureTabs(FeatureTabGroup::Emf390Connected);
            } else {
                // Why, also when the port opened and the meter did not
                // answer in time (its replies came late, or none came).
                const OpenFailureAdvice advice =
                    serialConnectAdvice(m_emf390Device->lastOpenFailure(), m_emf390Device->lastConnectError(),
                                        port.systemLocation.toStdString(), "an EMF-390");
                showDeviceFailure(m_emf390StatusLabel, m_emf390OverviewStatus, advice);
                appendLog(QStringLiteral("[WARN] GQ-EMF-390 connection failed on ") + port.portName +
                          QStringLiteral(": ") + QString::fromStdString(openFailureLine(advice)));
                delete m_emf390Device;
                m_emf390Device = nullptr;
            }
        }
    }

    bringUpRfExplorer(ports, taken);
    bringUpRtlSdr();
    registerFeatureTabs(FeatureTabGroup::Instruments);
}

void TovrinMainWindow::bringUpRfExplorer(const std::vector<SerialPortEntry>& ports, std::set<QString>& taken) {
    const auto at = firstMatchingPort(ports, matchRFExplorer);
    if (!at) return;
    const SerialPortEntry& port = ports[*at];
    appendLog(QStringLiteral("[USB] RF Explorer candidate on %1 (VID:0x%2 PID:0x%3)")
                  .arg(port.portName)
                  .arg(port.vendorId, 0, 16)
                  .arg(port.productId, 0, 16));
    if (taken.count(port.systemLocation)) {
        appendLog(QStringLiteral("[WARN] RF Explorer candidate on %1 skipped - port already in use by another device")
                      .arg(port.portName));
        return;
    }
    auto* device = new RFExplorerDevice();
    if (!device->connect(port.systemLocation.toStdString(),
                         storedBaudRate(QStringLiteral("RFExplorerDevice"), RFExplorerDevice::kBaudRate))) {
        const OpenFailureAdvice advice = rfExplorerConnectAdvice(device->lastOpenFailure(), device->lastConnectError(),
                                                                 port.systemLocation.toStdString());
        appendLog(QStringLiteral("[WARN] RF Explorer connection failed on ") + port.portName + QStringLiteral(": ") +
                  QString::fromStdString(openFailureLine(advice)));
        showDeviceFailure(m_rfExplorerPageStatus, m_rfExplorerOverviewStatus, advice);
        delete device;
        return;
    }
    taken.insert(port.systemLocation);
    m_rfExplorerDevice = device;
    onAnalyserConnected(QString::fromLatin1(kRfExplorerAnalyser));
    const DeviceInfo info = device->getDeviceInfo();
    appendLog(QStringLiteral("[USB] RF Explorer connected: %1 | FW: %2")
                  .arg(QString::fromStdString(info.name), QString::fromStdString(info.firmwareVersion)));
    appendLog(QStringLiteral("[USB] Range: %1 MHz - %2 MHz")
                  .arg(info.minFreqHz / 1e6, 0, 'f', 0)
                  .arg(info.maxFreqHz / 1e6, 0, 'f', 0));
    appendLog(QStringLiteral("[USB] RF Explorer CONNECTED and streaming!"));
    m_rfExplorerShownConnected = true;
    if (m_rfExplorerDot) m_rfExplorerDot->setStyleSheet(QLatin1String(kActiveDotStyle));
    if (m_rfExplorerOverviewStatus)
        m_rfExplorerOverviewStatus->setText(rfExplorerOverviewText(info));
    device->setSweepCallback([this](const SweepData& sweep) {
        postToThread(this, [this, sweep] { onRFExplorerSweep(sweep); });
    });
    device->setLateRangeCallback([this](const RfeRangeConfirmation::Result& late) {
        postToThread(this, [this, late] { onRfExplorerLateRange(late); });
    });
    applyStoredRFExplorerSettings();
    device->startContinuousSweep();
}

void TovrinMainWindow::onRFExplorerSweep(const SweepData& sweep) {
    showSweepOnDisplays(QString::fromLatin1(kRfExplorerAnalyser), sweep);
    appendLog(QStringLiteral("[RF Explorer] Sweep: %1 pts, peak %2 dBm")
                  .arg(sweep.powersDbm.size())
                  .arg(sweep.peakPowerDbm, 0, 'f', 1));
}

void TovrinMainWindow::bringUpRtlSdr() {
    std::shared_ptr<IRtlSdrApi> api = m_environment.rtlSdrApi ? m_environment.rtlSdrApi : defaultRtlSdrApi();
    if (api->getDeviceCount() < 1) return;
    for (const RTLSDRDeviceInfo& dongle : RTLSDRDevice::enumerateDevices(*api))
        appendLog(QStringLiteral("[SDR] Found: %1 %2 SN:%3")
                      .arg(QString::fromStdString(dongle.manufacturer), QString::fromStdString(dongle.product),
                           QString::fromStdString(dongle.serial)));
    auto* sdr = new RTLSDRDevice(api);
    if (!sdr->connect(0)) {
        // librtlsdr writes its own hint to stderr, which a program started
        // from the desktop's menu never shows.
        const OpenFailureAdvice advice = rtlSdrOpenAdvice(sdr->lastOpenResult());
        appendLog(QStringLiteral("[SDR] Failed to connect to RTL-SDR device: ") +
                  QString::fromStdString(openFailureLine(advice)));
        showDeviceFailure(m_rtlSdrPageStatus, m_rtlSdrOverviewStatus, advice);
        delete sdr;
        return;
    }
    const RTLSDRDeviceInfo info = sdr->deviceInfo();
    appendLog(QStringLiteral("[SDR] Connected: %1 | Tuner: %2 | %3-%4 MHz")
                  .arg(QString::fromStdString(info.product), QString::fromStdString(info.tunerName),
                       wholeMHz(info.minFreqHz), wholeMHz(info.maxFreqHz)));
    sdr->setSampleRate(kSdrStartRateSps);
    sdr->setFrequency(kSdrStartFrequencyHz);
    sdr->setDemodMode(DemodMode::WFM);
    sdr->setGain(kSdrStartGainDb);
    m_rtlSdrDevice = sdr;
    // The RTL-SDR row follows the holder as it changes (a scan names each
    // channel it reads), not only at the next status refresh. The callback
    // goes in stopDevices, before the window does.
    // A stream that ended by itself is said here, once, naming the feature
    // that was using the dongle; that feature's tab says it too.
    sdr->setActivityCallback([this](const RTLSDRActivity& activity) {
        postToThread(this, [this, holder = activity.holder, ended = activity.streamEnded] {
            if (!ended.empty())
                appendLog(QStringLiteral("[SDR] [ERROR] ") +
                          QString::fromStdString((holder.empty() ? std::string() : holder + ": ") +
                                                 sdrStreamEndedText(ended)));
            refreshRtlSdrReadout();
        });
    });
    if (m_rtlSdrDot) m_rtlSdrDot->setStyleSheet(QLatin1String(kActiveDotStyle));
    if (m_rtlSdrOverviewStatus)
        m_rtlSdrOverviewStatus->setText(
            rtlSdrStatusText(sdr->activity(), info));
    registerFeatureTabs(FeatureTabGroup::RtlSdrOpened);
    // The SDR pages are children of the tab widget and use the dongle until
    // they go, so it is released only once the window's children are gone.
    connect(this, &QObject::destroyed, [sdr] { delete sdr; });
}

void TovrinMainWindow::stopDevices() {
    // A dialog's job still running finishes first: it holds a driver.
    m_instrumentWorker->stop();
    if (m_tinySADevice) {
        m_tinySADevice->stopContinuousSweep();
        m_tinySADevice->setSweepCallback(nullptr);
        m_tinySADevice->disconnect();
        delete m_tinySADevice;
        m_tinySADevice = nullptr;
    }
    if (m_emf390Device) {
        m_emf390Device->stopPolling();
        m_emf390Device->setReadingCallback(nullptr);
        m_emf390Device->disconnect();
        delete m_emf390Device;
        m_emf390Device = nullptr;
    }
    if (m_rfExplorerDevice) {
        // The reader thread is joined before the callback goes; the
        // analyser is put on hold or left sweeping as its dialog says.
        m_rfExplorerDevice->disconnect();
        m_rfExplorerDevice->setSweepCallback(nullptr);
        m_rfExplorerDevice->setLateRangeCallback(nullptr);
        delete m_rfExplorerDevice;
        m_rfExplorerDevice = nullptr;
    }
    if (m_rtlSdrDevice) {
        // Nothing may call into the window's widgets once they start to go.
        m_rtlSdrDevice->stopStreaming();
        m_rtlSdrDevice->stopAudioOutput();
        m_rtlSdrDevice->setIQCallback(nullptr);
        m_rtlSdrDevice->setActivityCallback(nullptr);
        m_rtlSdrDevice = nullptr;
    }
}

}  // namespace QELTQuorvel
