// Main window: a serial instrument whose port vanished (adapter unplugged)
// is said once on the debug console, and its panel stops looking live; one
// that stops answering or sends unreadable data with its port open is said
// once per change, and looks live again with its first good data.
#include "tovrin.main.window.h"

#include "quorvel.thread.post.qt.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.tinyrsa.h"

#include <QMetaObject>
#include <QTime>

namespace QELTQuorvel {

void TovrinMainWindow::watchSerialPortLoss() {
    // Each report comes from a device or reader thread and is handed to the
    // GUI thread; stopDevices() ends those threads before the window goes.
    auto forward = [this](const char* device) {
        return [this, device](const std::string& port, const std::string& reason) {
            const QString name = QString::fromLatin1(device);
            const QString portText = QString::fromStdString(port);
            const QString reasonText = QString::fromStdString(reason);
            postToThread(this, [this, name, portText, reasonText] { onSerialPortLost(name, portText, reasonText); });
        };
    };
    if (m_tinySADevice) m_tinySADevice->setPortLostCallback(forward(kTinySAAnalyser));
    if (m_emf390Device) m_emf390Device->setPortLostCallback(forward("GQ-EMF-390"));
    if (m_rfExplorerDevice) m_rfExplorerDevice->setPortLostCallback(forward(kRfExplorerAnalyser));
}

void TovrinMainWindow::watchInstrumentHealth() {
    // As the port-loss reports: handed from a device or reader thread to
    // the GUI thread, in order with the sweeps and readings posted after.
    auto forward = [this](const char* device) {
        return [this, device](LinkHealth health, const std::string& detail, uint64_t refused) {
            const QString name = QString::fromLatin1(device);
            const QString detailText = QString::fromStdString(detail);
            postToThread(this, [this, name, health, detailText, refused] {
                onInstrumentHealth(name, health, detailText, refused);
            });
        };
    };
    if (m_tinySADevice) m_tinySADevice->setHealthCallback(forward(kTinySAAnalyser));
    if (m_emf390Device) m_emf390Device->setHealthCallback(forward("GQ-EMF-390"));
    if (m_rfExplorerDevice) m_rfExplorerDevice->setHealthCallback(forward(kRfExplorerAnalyser));
    // Only the meter's replies carry no label: an answer of its that came
    // late is dropped, and the console says so once per episode.
    if (m_emf390Device)
        m_emf390Device->setLateRepliesCallback([this](bool late, const std::string& detail) {
            const QString detailText = QString::fromStdString(detail);
            postToThread(this, [this, late, detailText] {
                onInstrumentLate(QStringLiteral("GQ-EMF-390"), late, detailText);
            });
        });
}

void TovrinMainWindow::onInstrumentLate(const QString& device, bool late, const QString& detail) {
    if (!m_emf390Device || !m_emf390Device->isConnected()) return;  // the unplug path speaks
    const QString line =
        m_instrumentHealth.lateChange(device, QString::fromStdString(m_emf390Device->portPath()), late, detail);
    if (line.isEmpty()) return;
    appendLog(line);
    if (m_instrumentHealth.isLive(device)) updateEMF390Status();  // the page's Status says it
}

void TovrinMainWindow::onInstrumentHealth(const QString& device, LinkHealth health, const QString& detail,
                                          uint64_t refused) {
    QString port;
    QString what = QStringLiteral("sweeps");
    if (device == QLatin1String(kTinySAAnalyser)) {
        if (!m_tinySADevice || !m_tinySADevice->isConnected()) return;  // the unplug path speaks
        port = QString::fromStdString(m_tinySADevice->getDeviceInfo().id).mid(int(sizeof "tinyrsa-") - 1);
    } else if (device == QLatin1String(kRfExplorerAnalyser)) {
        if (!m_rfExplorerDevice || !m_rfExplorerDevice->isConnected()) return;
        port = QString::fromStdString(m_rfExplorerDevice->portPath());
    } else {
        if (!m_emf390Device || !m_emf390Device->isConnected()) return;
        port = QString::fromStdString(m_emf390Device->portPath());
        what = QStringLiteral("readings");
    }
    const QString line = m_instrumentHealth.change(device, port, health, detail, what, QTime::currentTime(), refused);
    if (line.isEmpty()) return;
    appendLog(line);
    showInstrumentHealth(device);
    if (device == QLatin1String("GQ-EMF-390")) return;
    followReadableAnalyser(device, health != LinkHealth::Unreadable);
    showSweepSource();
}

void TovrinMainWindow::onSerialPortLost(const QString& device, const QString& port, const QString& reason) {
    m_instrumentHealth.forget(device);
    // The system's text after an unplug ("Inappropriate ioctl for device")
    // says nothing to the user; the driver's log line keeps it.
    Q_UNUSED(reason);
    appendLog(QStringLiteral("[USB] %1 lost on %2: the device was removed or stopped answering").arg(device, port));
    if (device == QLatin1String(kRfExplorerAnalyser)) keepRfExplorerSettingsInForce();
    if (device != QLatin1String("GQ-EMF-390")) {
        onAnalyserLost(device);
        return;
    }
    updateEMF390Status();  // no reading of it is a current one now
    if (auto* hud = qobject_cast<EMF390HUDWidget*>(featurePage(QStringLiteral("EMF390HUD"))))
        hud->showConnectionState();
}

}  // namespace QELTQuorvel
