// Controls shared by the instrument tabs: the red STOP button and the
// start/stop/status switch between the idle and the running state. GUI thread.
#pragma once

#include <QLabel>
#include <QPushButton>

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

// One of the buttons enabled, the other not, and the status line.
inline void showInstrumentRunState(bool running, QPushButton* start, QPushButton* stop, QLabel* status,
                                   const QString& text, const QString& style) {
    start->setEnabled(!running);
    stop->setEnabled(running);
    status->setText(text);
    status->setStyleSheet(style);
}

}  // namespace QELTQuorvel
