// The RF Explorer's and the EMF-390's settings dialogs: the work an apply
// does on the instruments (connect again at another port or rate, fall back
// to the setting in force before, push the sweep settings), run on the main
// window's instrument worker, never on the GUI thread. Each call here blocks
// for the driver's exchanges (a failing reconnect takes seconds) and collects
// its console lines instead of writing them, for the GUI thread to show.
#pragma once

#include "tovrin.device.rfexplorer.confirm.h"
#include "tovrin.main.device.config.model.h"

#include <QString>
#include <QStringList>

#include <functional>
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

// What became of a sweep range sent to the analyser: only its own
// configuration report showing the range confirms it.
struct RfExplorerPushed {
    enum class Range { NotSent, Refused, Confirmed, NotConfirmed };
    bool changed = false;  // anything differed from what was in force
    Range range = Range::NotSent;
    QString unconfirmed;   // NotConfirmed: why ("the analyser sent no configuration report within 2 s")
    QString pointsNote;    // a count asked that the analyser does not sweep: what it sweeps
};
// How a push waits for the analyser's report on a range it sent. Without
// `wait` it only looks (the GUI thread at start-up: the range command's own
// read has waited for the reply); with it, it blocks until the report
// comes or the analyser's stream would be said stopped, after `onSent`.
struct RangeReportWait {
    bool wait = false;
    std::function<void()> onSent;
};

// The thread that controls the analyser (the instrument worker, or the GUI
// thread at start-up). Gives the connected analyser the interval, hold
// switch, range and points of `wanted` that differ from `now`, adding the
// console lines to `lines`: the range's line once the analyser's report
// shows it, a warning when it does not.
RfExplorerPushed pushRfExplorerSettings(QStringList& lines, RFExplorerDevice& analyser, const RfExplorerRequest& wanted,
                                        const RfExplorerInForce& now, const RangeReportWait& report = {});

// "400.000-410.000 MHz". Pure.
QString rfExplorerRangeText(double startHz, double stopHz);
// Why a range is not confirmed when the analyser's report shows another:
// "the analyser reports 400.000-405.000 MHz, the range in force". Pure.
QString rfExplorerOtherRangeText(const RfeRangeConfirmation::Result& seen);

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
// the sweep settings that differ from `now`. A range sent is "applied" only
// once the analyser's report shows it: `progress` (called on the worker)
// is told it was sent while the apply waits for that report, for at most
// as long as the analyser's stream takes to be said stopped.
using JobProgress = std::function<void(const QString& shown)>;
InstrumentJobOutcome runRfExplorerApply(RFExplorerDevice& analyser, const RfExplorerRequest& wanted,
                                        const std::optional<RfExplorerInForce>& now, const RfExplorerRequest& before,
                                        bool reconnect, const JobProgress& progress = {});

// Instrument worker. The meter's reconnect at the request's port and rate,
// then, when that fails and the meter was connected, at `before`; polling
// starts on the port that connects.
InstrumentJobOutcome runMeterReconnect(EMF390Device& meter, const MeterRequest& wanted, bool wasConnected,
                                       const MeterRequest& before);

}  // namespace QELTQuorvel
