// The displays' analyser: first connected holds them, the next takes over.
#include "tovrin.main.sweep.source.model.h"

#include <algorithm>

namespace QELTQuorvel {

namespace {

bool contains(const std::vector<QString>& list, const QString& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

void SweepDisplaySource::holderMayHaveChanged(const QString& before) {
    // The flag describes the current front of the line only, so a reorder behind an unchanged
    // holder keeps it.
    if (holder() != before) m_holderShown = false;
}

void SweepDisplaySource::connected(const QString& analyser) {
    const QString before = holder();
    std::erase(m_lost, analyser);
    std::erase(m_unreadable, analyser);  // a new connection starts readable
    if (!contains(m_line, analyser)) m_line.push_back(analyser);
    setReadable(analyser, true);
    // Needed besides the check inside setReadable, which runs after the push: for the first
    // analyser in an empty line, only this `before` is still empty.
    holderMayHaveChanged(before);
}

bool SweepDisplaySource::lost(const QString& analyser) {
    // Read before the erase below, which may already put the next analyser in front.
    const bool held = holder() == analyser;
    std::erase(m_line, analyser);
    std::erase(m_unreadable, analyser);
    if (!contains(m_lost, analyser)) m_lost.push_back(analyser);
    if (held) m_holderShown = false;
    return held;
}

bool SweepDisplaySource::accepts(const QString& analyser) {
    // Must come before the join below: connected() takes the name off m_lost, so a late sweep
    // would bring a lost analyser back.
    if (contains(m_lost, analyser)) return false;
    if (!contains(m_line, analyser)) connected(analyser);
    if (holder() != analyser) return false;
    m_holderShown = true;
    return true;
}

bool SweepDisplaySource::setReadable(const QString& analyser, bool readable) {
    const QString before = holder();
    std::erase(m_unreadable, analyser);
    if (!readable) m_unreadable.push_back(analyser);
    // With A, B in line and A unreadable, the order becomes B, A. If both are unreadable nothing
    // moves, so the holder keeps the displays.
    std::stable_partition(m_line.begin(), m_line.end(),
                          [this](const QString& name) { return !contains(m_unreadable, name); });
    holderMayHaveChanged(before);
    return holder() != before;
}

QString SweepDisplaySource::caption() const {
    const QString name = holder();
    return QStringLiteral("Analyser: %1").arg(name.isEmpty() ? QStringLiteral("none") : name);
}

}  // namespace QELTQuorvel
