// The command centre's texts for an instrument that went silent or sends
// unreadable data, and their one-line-per-change console rule.
#include "tovrin.main.instrument.health.model.h"

namespace QELTQuorvel {

namespace {

// Keeps the last known link state of each instrument and turns it into console lines and display
// texts. The two recording methods compare a report with the stored entry and return a line only
// when it differs, so a driver may repeat itself without flooding the console. The text queries
// read the same entry without creating one, and treat an instrument with no entry as live.
// Forgetting an instrument returns it to that state.
QString clock(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

QString InstrumentHealthBoard::change(const QString& instrument, const QString& port, LinkHealth health,
                                      const QString& detail, const QString& what, const QTime& now,
                                      uint64_t refused) {
    // Creates the entry on first mention, with health Live. A first report of Live therefore
    // returns an empty text, while a first Silent counts as a change.
    Entry& entry = m_entries[instrument];
    if (entry.health == health) return {};
    // Kept because the entry is overwritten next, and the recovery line depends on which state is
    // being left.
    const LinkHealth before = entry.health;
    entry.health = health;
    // Set on changes only: if Silent is reported at 11:02:03 and again at 11:02:08, the texts go
    // on saying 11:02:03.
    entry.since = now;
    entry.what = what;
    switch (health) {
        case LinkHealth::Silent:
            return QStringLiteral("[WARN] %1 not responding on %2 since %3 (%4)")
                .arg(instrument, port, clock(now), detail);
        case LinkHealth::Unreadable:
            return QStringLiteral("[WARN] %1 on %2 is sending unreadable %3: %4").arg(instrument, port, what, detail);
        case LinkHealth::Live:
            break;
    }
    // Only a return to Live gets this far. Just the state directly before counts: after
    // Unreadable, Silent, Live the line is "answering again", without the refused count.
    if (before == LinkHealth::Unreadable) {
        const QString line = QStringLiteral("[INFO] %1 on %2 is sending readable %3 again").arg(instrument, port, what);
        // With 3 refused and "sweeps" the line ends in "(3 sweeps refused)".
        return refused == 0 ? line : line + QStringLiteral(" (%1 %2 refused)").arg(refused).arg(what);
    }
    return QStringLiteral("[INFO] %1 answering again on %2").arg(instrument, port);
}

QString InstrumentHealthBoard::lateChange(const QString& instrument, const QString& port, bool late,
                                          const QString& detail) {
    // Lateness is tracked apart from health: neither recording method touches the other's field,
    // so an instrument can be live and late at once.
    Entry& entry = m_entries[instrument];
    if (entry.late == late) return {};
    entry.late = late;
    if (late)
        return QStringLiteral("[WARN] %1 on %2: replies come late - %3; a late answer is dropped, and what a poll cycle "
                              "could not read shows \"--\"")
            .arg(instrument, port, detail);
    return QStringLiteral("[INFO] %1 on %2: replies come in time again (%3)").arg(instrument, port, detail);
}

bool InstrumentHealthBoard::repliesLate(const QString& instrument) const {
    const auto it = m_entries.find(instrument);
    return it != m_entries.end() && it->second.late;
}

// Drops the lateness along with the health, so the next reports are compared with a fresh, live
// entry and an old fault can't produce an "again" line.
void InstrumentHealthBoard::forget(const QString& instrument) { m_entries.erase(instrument); }

LinkHealth InstrumentHealthBoard::health(const QString& instrument) const {
    const auto it = m_entries.find(instrument);
    return it == m_entries.end() ? LinkHealth::Live : it->second.health;
}

QString InstrumentHealthBoard::overviewText(const QString& instrument) const {
    const auto it = m_entries.find(instrument);
    if (it == m_entries.end()) return {};
    switch (it->second.health) {
        case LinkHealth::Silent:
            return QStringLiteral("Not responding since %1").arg(clock(it->second.since));
        case LinkHealth::Unreadable:
            return QStringLiteral("Receiving unreadable %1").arg(it->second.what);
        case LinkHealth::Live:
            break;
    }
    return {};
}

QString InstrumentHealthBoard::pageText(const QString& instrument) const {
    switch (health(instrument)) {
        case LinkHealth::Silent:
            return QStringLiteral("Not responding");
        case LinkHealth::Unreadable:
            return QStringLiteral("Unreadable data");
        case LinkHealth::Live:
            break;
    }
    return {};
}

// The text starts with its own separator, so it can be appended straight to a caption, and an
// empty result leaves the caption unchanged.
QString InstrumentHealthBoard::displayNote(const QString& instrument, bool sweepHeld) const {
    const auto it = m_entries.find(instrument);
    if (it == m_entries.end()) return {};
    switch (it->second.health) {
        case LinkHealth::Silent:
            return QStringLiteral(" - not responding since %1, %2")
                .arg(clock(it->second.since), sweepHeld ? QStringLiteral("last sweep held") : QStringLiteral("no sweep yet"));
        case LinkHealth::Unreadable:
            return QStringLiteral(" - unreadable sweeps since %1, %2")
                .arg(clock(it->second.since),
                     sweepHeld ? QStringLiteral("last good sweep held") : QStringLiteral("no good sweep yet"));
        case LinkHealth::Live:
            break;
    }
    return {};
}

// The connected flag is needed besides the health, because an instrument that was never recorded
// or was forgotten also counts as live.
QString InstrumentHealthBoard::groupTitle(const QString& instrument, const QString& name, bool connected) const {
    return connected && isLive(instrument) ? name + QStringLiteral(" (Active)") : name;
}

}  // namespace QELTQuorvel
