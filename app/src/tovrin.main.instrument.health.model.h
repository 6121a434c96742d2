// What the command centre says of a connected serial instrument whose data
// stopped or went bad: the overview row, the page's status, the note on the
// spectrum displays and the console lines, one per change. Plain value, no
// widget; the window keeps one and uses it on the GUI thread.
#pragma once

#include "tovrin.device.link.health.h"

#include <QString>
#include <QTime>

#include <cstdint>
#include <map>

namespace QELTQuorvel {

class InstrumentHealthBoard {
public:
    // Records what the instrument's driver said. Returns the console line
    // for the change ("[WARN] ..." when it went silent or unreadable, "[INFO]
    // ..." when it is live again: answering, or readable again, with how
    // many were refused meanwhile when `refused` is not 0), or "" when
    // nothing changed. `what` names the data in the console and the row:
    // "sweeps" or "readings".
    QString change(const QString& instrument, const QString& port, LinkHealth health, const QString& detail,
                   const QString& what, const QTime& now, uint64_t refused = 0);
    // Records that the instrument's answers began (`late`) or stopped coming
    // after their wait. Returns the console line for the change ("[WARN]
    // ... replies come late - " + detail, "[INFO] ... replies come in time
    // again (" + detail + ")"), or "" when nothing changed.
    QString lateChange(const QString& instrument, const QString& port, bool late, const QString& detail);
    // Whether an episode of late replies is under way.
    bool repliesLate(const QString& instrument) const;
    // The port was lost or closed: the unplug path speaks for it from now on.
    void forget(const QString& instrument);

    LinkHealth health(const QString& instrument) const;
    bool isLive(const QString& instrument) const { return health(instrument) == LinkHealth::Live; }
    // "Not responding since 11:02:03" or "Receiving unreadable sweeps"; ""
    // while live.
    QString overviewText(const QString& instrument) const;
    // The page's "Status:": "Not responding" or "Unreadable data"; "" while live.
    QString pageText(const QString& instrument) const;
    // Added to the displays' caption while the analyser they follow is not
    // live, so that its last picture is not taken for the current one:
    // " - not responding since 11:02:03, last sweep held"; "" while live.
    // Without a sweep of it on the displays (`sweepHeld` false) the note
    // says none came: " - unreadable sweeps since 11:02:03, no good sweep yet".
    QString displayNote(const QString& instrument, bool sweepHeld = true) const;
    // The title of the instrument's group on its page: `name` followed by
    // " (Active)" only while it is connected and its data comes in.
    QString groupTitle(const QString& instrument, const QString& name, bool connected) const;

private:
    struct Entry {
        LinkHealth health = LinkHealth::Live;
        QTime since;
        QString what;
        bool late = false;
    };
    std::map<QString, Entry> m_entries;
};

}  // namespace QELTQuorvel
