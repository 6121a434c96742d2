// Controls shared by the instrument tabs: the red STOP button, the
// start/stop/status switch between the idle and the running state, and how
// a run that could not start, was ended by its device or whose camera
// stalled is told. GUI thread.
#pragma once

#include "quorvel.logging.engine.h"
#include "tovrin.camera.capture.tab.h"
#include "tovrin.camera.stall.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <functional>

namespace QELTQuorvel {

// "STOP", red, disabled until a run starts; a child of `parent`.
inline QPushButton* makeInstrumentStopButton(QWidget* parent) {
    auto* stop = new QPushButton(QStringLiteral("STOP"), parent);
    stop->setEnabled(false);
    stop->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; "
        "padding: 8px 16px; }QPushButton:disabled { background-color: #424242; }"));
    return stop;
}

// The status line of an instrument tab, in a row of its own under the
// controls: a failure's reason is longer than any row has room for, so the
// line keeps the whole text and wraps it where the tab is narrow. A child
// of `parent`.
inline QLabel* makeInstrumentStatusLine(const QString& text, const QString& style, QWidget* parent) {
    auto* status = new QLabel(text, parent);
    status->setStyleSheet(style);
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    return status;
}

// Where a tab that paints its picture below its controls may start it:
// at `pictureTop`, or `gapPx` below the lowest control when the rows reach
// further down (a narrow tab wraps its status line). GUI thread.
inline int pictureTopBelowControls(const QWidget* tab, int pictureTop, int gapPx) {
    const QRect controls = tab->childrenRect();
    return controls.isEmpty() ? pictureTop : std::max(pictureTop, controls.bottom() + 1 + gapPx);
}

// One of the buttons enabled, the other not, and the status line.
inline void showInstrumentRunState(bool running, QPushButton* start, QPushButton* stop, QLabel* status,
                                   const QString& text, const QString& style) {
    start->setEnabled(!running);
    stop->setEnabled(running);
    status->setText(text);
    status->setStyleSheet(style);
}

// Where an instrument tab writes a line for the operator: the main window's
// debug console. Empty: the tab's own status line is all there is.
using InstrumentConsole = std::function<void(const QString& line)>;

// A run that did not start or that its device ended: the idle buttons, the
// reason in red on the status line, and "[WARN] <what>: <reason>" on the
// console. `what` names the tab ("QDM Camera could not start").
inline void showInstrumentFailure(QPushButton* start, QPushButton* stop, QLabel* status, const QString& statusText,
                                  const InstrumentConsole& console, const QString& what, const QString& reason) {
    showInstrumentRunState(false, start, stop, status, statusText + QStringLiteral(": ") + reason,
                           QStringLiteral("color: #f44336; font-family: Monospace; font-weight: bold;"));
    if (console) console(QStringLiteral("[WARN] ") + what + QStringLiteral(": ") + reason);
}

// A running camera's stall, or its frames coming again (CameraTabRun::
// Stall): the status line says "Camera not responding since ..." in amber
// while stalled and `runningText` in `runningStyle` again after, the
// console has one line for each change and the log the same. `tab` names
// the tab ("QDM Camera"), `camera` the device.
inline void showCameraStall(QLabel* status, const InstrumentConsole& console, const QString& tab,
                            const QString& camera, const CameraTabRun::Stall& stall, const QString& runningText,
                            const QString& runningStyle) {
    const QString line = stall.stalled ? cameraStallConsoleLine(tab, camera, stall.since, stall.silentMs)
                                       : cameraResumedConsoleLine(tab, camera, stall.silentMs);
    if (stall.stalled) {
        status->setText(cameraStallStatusText(stall.since));
        status->setStyleSheet(QStringLiteral("color: #ffb300; font-family: Monospace; font-weight: bold;"));
    } else {
        status->setText(runningText);
        status->setStyleSheet(runningStyle);
    }
    // The log takes the line without its console level tag.
    const QString logged = line.mid(line.indexOf(QLatin1Char(']')) + 2);
    QUORVEL_LOG(stall.stalled ? LogLevel::WARN : LogLevel::INFO, "camera", logged.toStdString());
    if (console) console(line);
}

// How far a trace tab's caption (its box's top at `captionTopPx`) and the
// traces beneath it move down to clear the tab's shown controls, which sit
// at the top of the tab: 0 when the controls end above it, as with the
// fonts the places were made for. `gapPx` is kept between the two.
inline int belowControlsShiftPx(const QWidget* tab, int captionTopPx, int gapPx = 4) {
    const QRect controls = tab->childrenRect();
    if (controls.isEmpty()) return 0;
    return std::max(0, controls.bottom() + 1 + gapPx - captionTopPx);
}

}  // namespace QELTQuorvel
