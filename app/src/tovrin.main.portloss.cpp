// Main window: a serial instrument whose port vanished (adapter unplugged)
// is said once on the debug console, and its panel stops looking live.
#include "tovrin.main.window.h"

#include "quorvel.thread.post.qt.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.tinyrsa.h"

#include <QMetaObject>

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

void TovrinMainWindow::onSerialPortLost(const QString& device, const QString& port, const QString& reason) {
    // The system's text after an unplug ("Inappropriate ioctl for device")
    // says nothing to the user; the driver's log line keeps it.
    Q_UNUSED(reason);
    appendLog(QStringLiteral("[USB] %1 lost on %2: the device was removed or stopped answering").arg(device, port));
    if (device != QLatin1String("GQ-EMF-390")) {
        onAnalyserLost(device);
        return;
    }
    if (auto* hud = qobject_cast<EMF390HUDWidget*>(featurePage(QStringLiteral("EMF390HUD"))))
        hud->showConnectionState();
}

}  // namespace QELTQuorvel
