// The settings dialogs' work on the RF Explorer and the EMF-390, run on the
// main window's instrument worker.
#include "tovrin.main.device.reconnect.h"

#include "tovrin.device.emf390.h"
#include "tovrin.device.open.failure.h"
#include "tovrin.device.rfexplorer.h"

namespace QELTQuorvel {

namespace {

QString mhzText(double mhz) { return QString::number(mhz, 'f', 3); }

// Connects the analyser at the request's port and rate and starts its
// stream, saying on the console how it went ("[RFExplorer] Reconnected on
// ..." with `note`, or "... Reconnection failed on ...: why"). Returns ""
// when it connected, else the reason.
QString connectRfExplorer(QStringList& lines, RFExplorerDevice& analyser, const RfExplorerRequest& r,
                          const QString& note = {}) {
    const std::string port = r.port.toUtf8().toStdString();
    if (!analyser.connect(port, static_cast<uint32_t>(r.baudRate))) {
        const OpenFailureAdvice advice =
            rfExplorerConnectAdvice(analyser.lastOpenFailure(), analyser.lastConnectError(), port);
        const QString why = QString::fromStdString(openFailureLine(advice));
        lines << QStringLiteral("[RFExplorer] Reconnection failed on %1 @ %2 baud: %3").arg(r.port).arg(r.baudRate).arg(why);
        return why;
    }
    lines << QStringLiteral("[RFExplorer] Reconnected on %1 @ %2 baud%3").arg(r.port).arg(r.baudRate).arg(note);
    analyser.startContinuousSweep();
    return {};
}

// Instrument worker. Connects the meter at the request's port and rate and
// starts its polling, saying on the console how it went.
bool connectMeter(QStringList& lines, EMF390Device& meter, const MeterRequest& r, const QString& note, QString* why) {
    const std::string port = r.port.toUtf8().toStdString();
    if (!meter.connect(port, static_cast<uint32_t>(r.baudRate))) {
        *why = QString::fromStdString(openFailureLine(
            serialConnectAdvice(meter.lastOpenFailure(), meter.lastConnectError(), port, "an EMF-390")));
        lines << QStringLiteral("[EMF-390] Reconnection failed on %1: %2").arg(baudText(r.port, r.baudRate), *why);
        return false;
    }
    lines << QStringLiteral("[EMF-390] Reconnected on %1%2").arg(baudText(r.port, r.baudRate), note);
    meter.startPolling(static_cast<uint32_t>(r.pollIntervalMs));
    return true;
}

}  // namespace

// What a connected RF Explorer runs with; nothing when it is missing or not
// connected (with `evenIfLost`, what its driver last ran with).
std::optional<RfExplorerInForce> rfExplorerInForce(const RFExplorerDevice* analyser, bool evenIfLost) {
    if (!analyser || (!evenIfLost && !analyser->isConnected())) return std::nullopt;
    const RFExplorerDevice::SweepSettings sweep = analyser->sweepSettings();
    RfExplorerInForce now;
    now.port = QString::fromStdString(analyser->portPath());
    now.baudRate = static_cast<int>(RFExplorerDevice::kBaudRate);
    now.startMhz = sweep.startHz / 1e6;
    now.stopMhz = sweep.stopHz / 1e6;
    now.minMhz = sweep.minHz / 1e6;
    now.maxMhz = sweep.maxHz / 1e6;
    now.points = static_cast<int>(sweep.points);
    now.requestedPoints = static_cast<int>(sweep.requestedPoints);
    now.baudRate = static_cast<int>(analyser->baudRate());
    now.sweepIntervalMs = static_cast<int>(analyser->sweepIntervalMs());
    now.holdOnDisconnect = analyser->holdOnDisconnect();
    return now;
}

// What a connected analyser runs with, as a request.
RfExplorerRequest inForceRequest(const RfExplorerInForce& now) {
    return {now.port,   now.baudRate,        now.startMhz,        now.stopMhz,
            now.points, now.sweepIntervalMs, now.holdOnDisconnect};
}

QString baudText(const QString& port, int baudRate) { return QStringLiteral("%1 @ %2 baud").arg(port).arg(baudRate); }

// Gives the connected analyser the interval, hold switch, range and points
// of `wanted` that differ from `now`, and says so on the console. The range
// goes before the point count (the driver's step comes from the count it
// holds).
RfExplorerPushed pushRfExplorerSettings(QStringList& lines, RFExplorerDevice& analyser, const RfExplorerRequest& wanted,
                                        const RfExplorerInForce& now, const RangeReportWait& report) {
    // The range in force is the one the analyser reports: a range it never
    // confirmed differs from it and goes out again.
    const bool rangeChanged = !sameKhz(wanted.startMhz, now.startMhz) || !sameKhz(wanted.stopMhz, now.stopMhz);
    const bool pointsChanged = wanted.points > 0 && wanted.points != now.requestedPoints;
    const bool intervalChanged = wanted.sweepIntervalMs > 0 && wanted.sweepIntervalMs != now.sweepIntervalMs;
    const bool holdChanged = wanted.holdOnDisconnect != now.holdOnDisconnect;
    RfExplorerPushed pushed;
    pushed.changed = rangeChanged || pointsChanged || intervalChanged || holdChanged;
    if (intervalChanged) analyser.setSweepIntervalMs(static_cast<uint32_t>(wanted.sweepIntervalMs));
    if (holdChanged) analyser.setHoldOnDisconnect(wanted.holdOnDisconnect);
    if (intervalChanged || holdChanged)
        lines << QStringLiteral("[RFExplorer] Sweep interval %1 ms, HOLD on disconnect %2")
                     .arg(analyser.sweepIntervalMs())
                     .arg(analyser.holdOnDisconnect() ? QStringLiteral("on") : QStringLiteral("off"));
    if (rangeChanged) {
        const QString range = rfExplorerRangeText(wanted.startMhz * 1e6, wanted.stopMhz * 1e6);
        if (!analyser.setSweepRange(wanted.startMhz * 1e6, wanted.stopMhz * 1e6)) {
            pushed.range = RfExplorerPushed::Range::Refused;
            lines << QStringLiteral("[WARN] RF Explorer did not take the sweep range ") + range;
        } else {
            if (report.wait && report.onSent) report.onSent();
            const std::chrono::milliseconds wait = report.wait ? analyser.rangeReportWait() : std::chrono::milliseconds(0);
            const RfeRangeConfirmation::Result seen = analyser.awaitRangeReport(wait);
            if (seen.outcome == RfeRangeConfirmation::Outcome::Shown) {
                pushed.range = RfExplorerPushed::Range::Confirmed;
                lines << QStringLiteral("[RFExplorer] Sweep range %1 (%2 points)")
                             .arg(range)
                             .arg(analyser.sweepSettings().points);
            } else {
                pushed.range = RfExplorerPushed::Range::NotConfirmed;
                pushed.unconfirmed =
                    seen.outcome == RfeRangeConfirmation::Outcome::Other
                        ? rfExplorerOtherRangeText(seen)
                    : wait.count() > 0
                        ? QStringLiteral("the analyser sent no configuration report within %1 s")
                              .arg(QString::number(wait.count() / 1000.0, 'g', 3))
                        : QStringLiteral("the analyser sent no configuration report");
                lines << QStringLiteral("[WARN] RF Explorer did not confirm the sweep range %1: %2")
                             .arg(range, pushed.unconfirmed);
            }
        }
    }
    if (pointsChanged) {
        analyser.setSweepPoints(static_cast<uint32_t>(wanted.points));
        // No command sets the count: the analyser keeps the one it reports.
        const uint32_t reported = analyser.sweepSettings().points;
        if (reported != static_cast<uint32_t>(wanted.points)) {
            pushed.pointsNote = QStringLiteral("the analyser sweeps %1 points, the count it reports").arg(reported);
            lines << QStringLiteral("[RFExplorer] %1 points per sweep asked - %2").arg(wanted.points).arg(pushed.pointsNote);
        }
    }
    return pushed;
}

QString rfExplorerOtherRangeText(const RfeRangeConfirmation::Result& seen) {
    return QStringLiteral("the analyser reports %1-%2 MHz, the range in force")
        .arg(mhzText(seen.startHz / 1e6), mhzText(seen.stopHz / 1e6));
}

QString rfExplorerRangeText(double startHz, double stopHz) {
    return QStringLiteral("%1-%2 MHz").arg(mhzText(startHz / 1e6), mhzText(stopHz / 1e6));
}

namespace {

// The dialog's line after the settings went to a connected analyser: what
// it said of the range decides whether they are "applied".
QString pushedOutcome(const RfExplorerPushed& pushed, const QString& where, const QString& connected) {
    QString shown;
    if (pushed.range != RfExplorerPushed::Range::NotConfirmed)
        shown = connected.isEmpty() ? QStringLiteral("Applied on ") + where : connected;
    else if (connected.isEmpty())
        shown = QStringLiteral("Not confirmed on %1: %2").arg(where, pushed.unconfirmed);
    else
        shown = connected + QStringLiteral("\nSweep range not confirmed: ") + pushed.unconfirmed;
    if (!pushed.pointsNote.isEmpty()) shown += QStringLiteral("\nPoints: ") + pushed.pointsNote;
    return shown;
}

}  // namespace

// Instrument worker. The RF Explorer's apply: a reconnect at the request's
// port and rate when it asks for another or the analyser is not connected
// (then the setting in force before, when there was one), the sweep settings
// that differ otherwise. `now`: what it ran with when Apply was pressed.
InstrumentJobOutcome runRfExplorerApply(RFExplorerDevice& analyser, const RfExplorerRequest& wanted,
                                        const std::optional<RfExplorerInForce>& now, const RfExplorerRequest& before,
                                        bool reconnect, const JobProgress& progress) {
    InstrumentJobOutcome out;
    auto waitFor = [&](const RfExplorerRequest& r) {
        RangeReportWait report;
        report.wait = true;
        const QString where = baudText(r.port, r.baudRate);
        if (progress)
            report.onSent = [progress, where] {
                progress(QStringLiteral("Sent on %1 - waiting for the analyser's configuration report...").arg(where));
            };
        return report;
    };
    if (!reconnect) {
        const RfExplorerPushed pushed = pushRfExplorerSettings(out.lines, analyser, wanted, *now, waitFor(inForceRequest(*now)));
        if (!pushed.changed) out.lines << QStringLiteral("[RFExplorer] Settings unchanged - nothing sent");
        out.shown = pushedOutcome(pushed, baudText(now->port, now->baudRate), {});
        return out;
    }
    // The hold switch asked for decides how the analyser is let go; it is
    // never powered off ("CS"), or it would answer nothing at the new setting.
    analyser.setHoldOnDisconnect(wanted.holdOnDisconnect);
    analyser.disconnectForReconnect();
    const QString why = connectRfExplorer(out.lines, analyser, wanted);
    if (why.isEmpty()) {
        out.link = InstrumentJobOutcome::Link::Wanted;
        RfExplorerPushed pushed;
        if (const std::optional<RfExplorerInForce> after = rfExplorerInForce(&analyser))
            pushed = pushRfExplorerSettings(out.lines, analyser, wanted, *after, waitFor(wanted));
        out.shown = pushedOutcome(pushed, {}, QStringLiteral("Connected on ") + baudText(wanted.port, wanted.baudRate));
        return out;
    }
    analyser.setHoldOnDisconnect(before.holdOnDisconnect);
    out.link = InstrumentJobOutcome::Link::Lost;
    out.reason = QStringLiteral("reconnection failed on ") + baudText(wanted.port, wanted.baudRate);
    out.shown = QStringLiteral("Failed on %1: %2").arg(baudText(wanted.port, wanted.baudRate), why);
    // Only a setting that was in force is worth the wait of another try.
    if (!now) return out;
    const QString whyBefore =
        connectRfExplorer(out.lines, analyser, before, QStringLiteral(" (the setting in force before)"));
    if (whyBefore.isEmpty()) {
        out.link = InstrumentJobOutcome::Link::Before;
        RfExplorerPushed pushed;
        if (const std::optional<RfExplorerInForce> back = rfExplorerInForce(&analyser))
            pushed = pushRfExplorerSettings(out.lines, analyser, before, *back, waitFor(before));
        out.shown += QStringLiteral("\n") +
                     pushedOutcome(pushed, {},
                                   QStringLiteral("Back on %1 (the setting in force before)")
                                       .arg(baudText(before.port, before.baudRate)));
        return out;
    }
    // The last setting tried is the one the page names.
    out.reason = QStringLiteral("reconnection failed on ") + baudText(before.port, before.baudRate);
    out.shown += QStringLiteral("\nFailed on %1 too: %2").arg(baudText(before.port, before.baudRate), whyBefore);
    return out;
}

// Instrument worker. The meter's reconnect at the request's port and rate,
// then, when that fails and the meter was connected, at the setting in
// force before.
InstrumentJobOutcome runMeterReconnect(EMF390Device& meter, const MeterRequest& wanted, bool wasConnected,
                                       const MeterRequest& before) {
    InstrumentJobOutcome out;
    if (meter.isConnected()) {
        meter.stopPolling();
        meter.disconnect();
    }
    QString why;
    if (connectMeter(out.lines, meter, wanted, {}, &why)) {
        out.link = InstrumentJobOutcome::Link::Wanted;
        out.shown = QStringLiteral("Connected on ") + baudText(wanted.port, wanted.baudRate);
        return out;
    }
    out.link = InstrumentJobOutcome::Link::Lost;
    out.reason = QStringLiteral("reconnection failed on ") + baudText(wanted.port, wanted.baudRate);
    out.shown = QStringLiteral("Failed on %1: %2").arg(baudText(wanted.port, wanted.baudRate), why);
    if (!wasConnected) return out;
    QString whyBefore;
    if (connectMeter(out.lines, meter, before, QStringLiteral(" (the setting in force before)"), &whyBefore)) {
        out.link = InstrumentJobOutcome::Link::Before;
        out.shown += QStringLiteral("\nBack on %1 (the setting in force before)").arg(baudText(before.port, before.baudRate));
        return out;
    }
    out.reason = QStringLiteral("reconnection failed on ") + baudText(before.port, before.baudRate);
    out.shown += QStringLiteral("\nFailed on %1 too: %2").arg(baudText(before.port, before.baudRate), whyBefore);
    return out;
}

}  // namespace QELTQuorvel
