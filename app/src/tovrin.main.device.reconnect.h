// The RF Explorer's and the EMF-390's settings dialogs: the work an apply
// does on the instruments (connect again at another port or rate, fall back
// to the setting in force before, push the sweep settings), run on the main
// window's instrument worker, never on the GUI thread. Each call here blocks
// for the driver's exchanges (a failing reconnect takes seconds) and collects
// its console lines instead of writing them, for the GUI thread to show.
#pragma once

#include "tovrin.main.device.config.model.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace QELTQuorvel {

class EMF390Device;
class RFExplorerDevice;

// What the RF Explorer's dialog asks for.
struct RfExplorerRequest {
    QString port;
    int baudRate = 0;
    double startMhz = 0.0;
    double stopMhz = 0.0;
    int points = 0;
    int sweepIntervalMs = 0;
    bool holdOnDisconnect = true;
};

// Any thread; never blocks. What a connected RF Explorer runs with; nothing
// when it is missing or not connected (with `evenIfLost`, what its driver
// last ran with).
std::optional<RfExplorerInForce> rfExplorerInForce(const RFExplorerDevice* analyser, bool evenIfLost = false);
// Pure. What an analyser runs with, as a request.
RfExplorerRequest inForceRequest(const RfExplorerInForce& now);

// "<port> @ <rate> baud". Pure.
QString baudText(const QString& port, int baudRate);

// The thread that controls the analyser (the instrument worker, or the GUI
// thread at start-up). Gives the connected analyser the interval, hold
// switch, range and points of `wanted` that differ from `now`, adding the
// console lines to `lines`. False when nothing differed.
bool pushRfExplorerSettings(QStringList& lines, RFExplorerDevice& analyser, const RfExplorerRequest& wanted,
                            const RfExplorerInForce& now);

// What an apply's work hands back to the GUI thread.
struct InstrumentJobOutcome {
    enum class Link { Kept, Wanted, Before, Lost };
    Link link = Link::Kept;  // the connection afterwards: untouched, asked for, the one before, none
    QStringList lines;       // console lines, in order
    QString reason;          // Lost: what the page and row say after "Disconnected: "
    QString shown;           // what the dialog's status line says
};

// Instrument worker. The RF Explorer's apply: with `reconnect`, a connect at
// the request's port and rate, then, when that fails and the analyser was
// connected (`now`), at the setting in force before (`before`); otherwise
// the sweep settings that differ from `now`.
InstrumentJobOutcome runRfExplorerApply(RFExplorerDevice& analyser, const RfExplorerRequest& wanted,
                                        const std::optional<RfExplorerInForce>& now, const RfExplorerRequest& before,
                                        bool reconnect);

// Instrument worker. The meter's reconnect at the request's port and rate,
// then, when that fails and the meter was connected, at `before`; polling
// starts on the port that connects.
InstrumentJobOutcome runMeterReconnect(EMF390Device& meter, const MeterRequest& wanted, bool wasConnected,
                                       const MeterRequest& before);

}  // namespace QELTQuorvel
