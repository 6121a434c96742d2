// The rules of the EVP session panel without a widget: the session's
// monotonic clock, the manual marks stamped with seconds into the session,
// the clock and log texts, and the cap on kept marks. Plain value type; the
// owner serialises calls (the tab uses it on the GUI thread only).
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <deque>

namespace QELTQuorvel {

// One session mark.
struct EVPMark {
    double time = 0.0;      // seconds into the session when the mark was made
    double value1 = 0.0;    // reserved; no component sets or reads it
    double value2 = 0.0;    // reserved; no component sets or reads it
    QString label;          // "Manual mark" for marks made with the button
    bool manual = false;    // true for marks made with the button
};

class EVPSessionModel {
public:
    // The marks list and the mark log keep the newest this many entries, so a
    // panel left open for days stays small; a session rarely makes more than
    // a few hundred marks.
    static constexpr int kMaxKeptMarks = 5000;

    // REC at monotonic time `nowS`: the session clock restarts at 0 and the
    // session's mark count at 0. Earlier marks stay. Pure.
    void start(double nowS);
    // STOP at `nowS`: the clock freezes at the elapsed time of that moment.
    void stop(double nowS);
    bool active() const { return m_active; }

    // Seconds into the session at `nowS` (frozen after stop; 0 before any
    // session; never negative even when the clock steps back).
    double elapsedS(double nowS) const;

    // Stores a manual mark stamped with the elapsed time at `nowS`, dropping
    // the oldest mark beyond kMaxKeptMarks. Outside a session it stores
    // nothing and returns false.
    bool mark(double nowS, EVPMark* made = nullptr);

    const std::deque<EVPMark>& marks() const { return m_marks; }
    int32_t sessionMarkCount() const { return m_sessionMarks; }

    // "hh:mm:ss" of whole elapsed seconds, e.g. 3723.9 → "01:02:03".
    static QString clockText(double elapsedS);
    // The mark log's rich-text line for a mark made at `timeS`.
    static QString markLogLine(double timeS);
    // "Stopped — %1 anomalies marked".
    static QString stoppedText(int32_t marks);

private:
    bool m_active = false;
    double m_startS = 0.0;
    double m_frozenS = 0.0;
    int32_t m_sessionMarks = 0;
    std::deque<EVPMark> m_marks;
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::EVPMark)
