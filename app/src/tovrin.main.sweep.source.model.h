// Which analyser the spectrum displays follow. Two analysers sweep different
// ranges at different paces; fed both, every display would jump between two
// frequency axes and the waterfall and the surface would interleave rows of
// both. The displays follow one at a time: the first analyser connected,
// and when it is lost the next connected one takes over; one whose sweeps
// are unreadable gives way to one whose sweeps can be read. The others'
// sweeps still reach their own page and the console.
#pragma once

#include <QString>

#include <vector>

namespace QELTQuorvel {

// The analysers' names, as the console and the command centre give them.
inline constexpr char kTinySAAnalyser[] = "TinySA4";
inline constexpr char kRfExplorerAnalyser[] = "RF Explorer";

// Plain value; not thread-safe (the window uses it on the GUI thread).
class SweepDisplaySource {
public:
    // An analyser connected, after those already connected. Connecting one
    // that is already known changes nothing; one that was lost comes back
    // at the end of the line.
    void connected(const QString& analyser);
    // An analyser lost: it leaves the line and its late sweeps are refused
    // until it connects again. True when it held the displays.
    bool lost(const QString& analyser);
    // Whether a sweep of `analyser` goes to the displays: only the holder's.
    // An analyser that sweeps before it was announced joins the line as if
    // it had connected then; a lost one is refused.
    bool accepts(const QString& analyser);
    // An analyser's sweeps became unreadable (false) or readable again
    // (true). Analysers with readable sweeps stand before the others in the
    // line, each group in its order: an unreadable holder hands the
    // displays to the first readable one and, readable again, stays behind
    // it. True when the holder changed.
    bool setReadable(const QString& analyser, bool readable);
    // The analyser the displays follow; empty while none is connected.
    QString holder() const { return m_line.empty() ? QString() : m_line.front(); }
    // Whether a sweep of the holder reached the displays since it became
    // the holder: whether they hold a picture of it.
    bool holderShown() const { return m_holderShown; }

    // The caption the displays carry: "Analyser: TinySA4", or
    // "Analyser: none" while no analyser is connected.
    QString caption() const;

private:
    void holderMayHaveChanged(const QString& before);

    std::vector<QString> m_line;  // connected analysers, readable ones first
    std::vector<QString> m_lost;
    std::vector<QString> m_unreadable;
    bool m_holderShown = false;
};

}  // namespace QELTQuorvel
