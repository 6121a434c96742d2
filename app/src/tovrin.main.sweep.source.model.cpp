// The displays' analyser: first connected holds them, the next takes over.
#include "tovrin.main.sweep.source.model.h"

#include <algorithm>

namespace QELTQuorvel {

namespace {

bool contains(const std::vector<QString>& list, const QString& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

void SweepDisplaySource::connected(const QString& analyser) {
    std::erase(m_lost, analyser);
    if (!contains(m_line, analyser)) m_line.push_back(analyser);
}

bool SweepDisplaySource::lost(const QString& analyser) {
    const bool held = holder() == analyser;
    std::erase(m_line, analyser);
    if (!contains(m_lost, analyser)) m_lost.push_back(analyser);
    return held;
}

bool SweepDisplaySource::accepts(const QString& analyser) {
    if (contains(m_lost, analyser)) return false;
    if (!contains(m_line, analyser)) m_line.push_back(analyser);
    return holder() == analyser;
}

QString SweepDisplaySource::caption() const {
    const QString name = holder();
    return QStringLiteral("Analyser: %1").arg(name.isEmpty() ? QStringLiteral("none") : name);
}

}  // namespace QELTQuorvel
