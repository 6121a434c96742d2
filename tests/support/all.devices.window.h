// A main window with every device this build can fake: an EMF-390 on a pty
// under a name the port recognition takes for the meter, a dongle replaying
// quiet samples, one pattern camera (kDeskCamName) that every camera tab would
// take and, when asked, a microphone playing a WAV file. The microphone
// variable is set for the window's life and put back after; the camera's
// table is the program's (see deskCamTable).
#pragma once

#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.main.window.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace QELTQuorvel::test {

// The pattern camera's name, 40 characters long as a USB webcam's full
// product name often is, so that every row and status line that names it
// is seen with a long name.
inline constexpr char kDeskCamName[] = "Desk Cam - USB2.0 Full HD UVC WebCam Pro";

// The table of the one pattern camera, written once for the program, whose
// windows all share one capture layer.
inline QString deskCamTable() {
    static QTemporaryDir dir;
    static const QString path = [] {
        QFile table(dir.filePath("cameras.json"));
        if (table.open(QIODevice::WriteOnly))
            table.write(QByteArray(R"([{"name": ")") + kDeskCamName +
                        R"(", "frames": {"pattern": "square", "width": 320, "height": 240}}])");
        return table.fileName();
    }();
    return path;
}

// Set as the program starts, so that a window made before the first
// AllDevicesWindow does not leave the program without the camera.
inline const bool kDeskCamTableSet = qputenv("QELT_CAMERA_DEVICES", deskCamTable().toLocal8Bit());

struct AllDevicesWindow {
    // `microphone` writes the microphone's WAV file into the given folder and
    // returns its path; without it the microphone stays as the test set it.
    explicit AllDevicesWindow(const std::function<QString(const QString& folder)>& microphone = {})
        : cameraTableBefore(qgetenv("QELT_CAMERA_DEVICES")), audioInputBefore(qgetenv("QELT_AUDIO_INPUT")) {
        if (microphone) qputenv("QELT_AUDIO_INPUT", microphone(dir.path()).toLocal8Bit());
        // The capture layer reads the table once per process, at the first
        // window's camera tabs: the program's table is set before any test.
        qputenv("QELT_CAMERA_DEVICES", deskCamTable().toLocal8Bit());

        MainWindowEnvironment env = isolatedWindowEnvironment();
        meter.standardMeter();
        const QString location = dir.filePath("cu.wchusbserial-meter");
        QFile::link(QString::fromStdString(meter.pty.devicePath()), location);
        env.serialPorts =
            std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{ch340PortEntry(location)});
        env.rtlSdrApi = RtlSdrReplayApi::fromGenerator(
            [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::fill(buffer, buffer + len, uint8_t{127}); });
        window = std::make_unique<TovrinMainWindow>(env, [](const QString&) {});
    }
    ~AllDevicesWindow() {
        window.reset();
        restore("QELT_CAMERA_DEVICES", cameraTableBefore);
        restore("QELT_AUDIO_INPUT", audioInputBefore);
    }
    AllDevicesWindow(const AllDevicesWindow&) = delete;
    AllDevicesWindow& operator=(const AllDevicesWindow&) = delete;

    QByteArray cameraTableBefore;
    QByteArray audioInputBefore;
    QTemporaryDir dir;
    Emf390Emulator meter;
    std::unique_ptr<TovrinMainWindow> window;

private:
    static void restore(const char* name, const QByteArray& before) {
        if (before.isNull()) qunsetenv(name);
        else qputenv(name, before);
    }
};

}  // namespace QELTQuorvel::test
