// Which analyser the spectrum displays follow. Two analysers sweep different
// ranges at different paces; fed both, every display would jump between two
// frequency axes and the waterfall and the surface would interleave rows of
// both. The displays follow one at a time: the first analyser connected,
// and when it is lost the next connected one takes over. The others' sweeps
// still reach their own page and the console.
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
    // The analyser the displays follow; empty while none is connected.
    QString holder() const { return m_line.empty() ? QString() : m_line.front(); }

    // The caption the displays carry: "Analyser: TinySA4", or
    // "Analyser: none" while no analyser is connected.
    QString caption() const;

private:
    std::vector<QString> m_line;  // connected analysers, in connection order
    std::vector<QString> m_lost;
};

}  // namespace QELTQuorvel
