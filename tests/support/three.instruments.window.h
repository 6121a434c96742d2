// The bench the serial instruments' dialogs are tried on: a main window with
// a tinySA (an Ultra unless asked otherwise) listed first, an EMF-390 second
// and a WSUB1G RF Explorer third, each on its emulator. The window is made by
// open(), so a test can store settings or set the analysers up first.
#pragma once

#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "qt.event.wait.h"
#include "serial.port.entry.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.ports.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QList>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QELTQuorvel::test {

// Edits one field of a settings dialog as the user would.
inline void setDialogReal(AutoFeatureConfigDialog* d, const char* key, double v) {
    qobject_cast<QDoubleSpinBox*>(d->editorFor(key))->setValue(v);
}
inline void setDialogInt(AutoFeatureConfigDialog* d, const char* key, int v) {
    qobject_cast<QSpinBox*>(d->editorFor(key))->setValue(v);
}
inline void setDialogChoiceText(AutoFeatureConfigDialog* d, const char* key, const QString& label) {
    auto* box = qobject_cast<QComboBox*>(d->editorFor(key));
    box->setCurrentIndex(box->findText(label));
}
inline void setDialogChoiceValue(AutoFeatureConfigDialog* d, const char* key, const QVariant& value) {
    auto* box = qobject_cast<QComboBox*>(d->editorFor(key));
    box->setCurrentIndex(box->findData(value));
}
inline void setDialogCheck(AutoFeatureConfigDialog* d, const char* key, bool on) {
    qobject_cast<QCheckBox*>(d->editorFor(key))->setChecked(on);
}

// Presses Apply and runs the window's events until the apply's work has
// come back from the instrument worker (the dialog's Apply enabled again; a
// tinySA's apply is done when the click returns). False when it never came.
inline bool applyAndSettle(AutoFeatureConfigDialog* d) {
    d->applyButton()->click();
    return waitFor([d] { return d->applyButton()->isEnabled(); }, 60000 * kSanitizerSlowdown);
}

// What a tinySA's shell received from command `from` on, sweep polls left out.
inline std::vector<std::string> shellSettingLines(const TinySAEmulator& tinysa, size_t from) {
    std::vector<std::string> out;
    const std::vector<std::string> all = tinysa.commands();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].rfind("data", 0) != 0) out.push_back(all[i]);
    return out;
}

// A tinySA on a pty; the emulator answers on the peer's thread, so the peer
// (and its thread) goes first.
struct EmulatedTinySA {
    EmulatedTinySA() {
        if (!pty.isReady()) return;
        peer = std::make_unique<ScriptedSerialPeer>(pty.peerPath());
        tinysa = std::make_unique<TinySAEmulator>(*peer);
        tinysa->setVersion("tinySA_v1.3-2\r\nHW Version:V0.3.1");
    }
    SerialPortEntry port() const { return portEntry(QString::fromStdString(pty.devicePath()), 0x0483, 0x5740, "tinySA"); }
    PtyPair pty;
    std::unique_ptr<TinySAEmulator> tinysa;
    std::unique_ptr<ScriptedSerialPeer> peer;
};

struct ThreeInstruments {
    explicit ThreeInstruments(bool openNow = true) {
        if (!sa.pty.isReady() || !meter.ready() || !rfePty.isReady()) return;
        sa.tinysa->setVersion("tinySA4_v1.4-143\r\nHW Version:V0.4.5.1");
        meter.standardMeter();
        rfe = std::make_unique<RFExplorerEmulator>(rfePty.peerPath());
        rfe->setInstrumentLines("#C2-M:003,255,01.12B13\r\n",
                                "#C2-F:0390500,0090090,-010,-120,0112,0,000,0240000,0960000,0100000,00100,0000,000\r\n");
        rfe->setSweepFrame(RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 50);
        // The meter is recognised on a USB serial adapter's name only.
        meterPort = links.filePath("cu.wchusbserial-EMF");
        if (!QFile::link(QString::fromStdString(meter.pty.devicePath()), meterPort)) return;
        rfePort = QString::fromStdString(rfePty.devicePath());
        ready = true;
        if (openNow) open();
    }
    void open() {
        if (!ready) return;
        MainWindowEnvironment env = isolatedWindowEnvironment();
        *ports = StaticSerialPortEnumerator(std::vector<SerialPortEntry>{
            portEntry(QString::fromStdString(sa.pty.devicePath()), 0x0483, 0x5740, "tinySA4"),
            portEntry(meterPort, 0x1A86, 0x7523, "USB Serial"),
            portEntry(rfePort, 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller")});
        env.serialPorts = ports;
        window = std::make_unique<TovrinMainWindow>(env, BootMessageCallback{});
    }
    bool connected() const {
        return window && window->tinySADevice() && window->tinySADevice()->isConnected() && window->emf390Device() &&
               window->emf390Device()->isConnected() && window->rfExplorerDevice() &&
               window->rfExplorerDevice()->isConnected();
    }
    // Opens a dialog with `open` (openTinySAConfigDialog, ...); the dialog,
    // or null when none or more than one is open.
    AutoFeatureConfigDialog* openDialog(void (TovrinMainWindow::*open)()) {
        (window.get()->*open)();
        return onlyDialog();
    }
    // The one dialog open, once it opened (the tinySA's opens once the
    // analyser answered its probe on the instrument worker).
    AutoFeatureConfigDialog* onlyDialog() const {
        AutoFeatureConfigDialog* one = nullptr;
        waitFor([&] {
            const QList<AutoFeatureConfigDialog*> open = window->findChildren<AutoFeatureConfigDialog*>();
            one = open.size() == 1 ? open[0] : nullptr;
            return one != nullptr;
        });
        return one;
    }

    EmulatedTinySA sa;
    Emf390Emulator meter;
    QTemporaryDir links;
    PtyPair rfePty;
    std::unique_ptr<RFExplorerEmulator> rfe;
    QString meterPort;
    QString rfePort;
    // The system's port list; a test may list more ports once the window is up.
    std::shared_ptr<StaticSerialPortEnumerator> ports =
        std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{});
    bool ready = false;
    std::unique_ptr<TovrinMainWindow> window;  // last, so it goes first
};

}  // namespace QELTQuorvel::test
