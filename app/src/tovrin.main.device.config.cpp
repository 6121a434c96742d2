// Main window: the settings dialogs of the three serial instruments, opened
// from the command centre (Configure buttons, overview double-click and
// context menu). Each refuses with a console warning when its instrument is
// missing.
#include "tovrin.main.window.h"

#include "tovrin.device.emf390.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.tinyrsa.h"

namespace QELTQuorvel {

void TovrinMainWindow::openTinySAConfigDialog() {
    if (!m_tinySADevice || !m_tinySADevice->isConnected()) {
        appendLog(QStringLiteral("[WARN] TinySA4 not connected -- cannot open configuration"));
        return;
    }
}

void TovrinMainWindow::openEMF390ConfigDialog() {
    // A meter that exists but is disconnected still gets its dialog.
    if (!m_emf390Device) {
        appendLog(QStringLiteral("[WARN] EMF-390 device driver not initialized"));
        return;
    }
}

void TovrinMainWindow::openRFExplorerConfigDialog() {
    if (!m_rfExplorerDevice) {
        appendLog(QStringLiteral("[WARN] RF Explorer not connected"));
        return;
    }
}

}  // namespace QELTQuorvel
