// EVP session rules: clock, marks and texts.
#include "tovrin.paranormal.evp.recorder.model.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

// REC during a running session simply restarts it. The per-session count is cleared but m_marks is
// not, so marks() may hold more entries than sessionMarkCount() reports.
void EVPSessionModel::start(double nowS) {
    m_active = true;
    m_startS = nowS;
    m_frozenS = 0.0;
    m_sessionMarks = 0;
}

void EVPSessionModel::stop(double nowS) {
    if (!m_active) return;
    // Must run before m_active goes false, because elapsedS returns m_frozenS once the session is
    // inactive. start(10) then stop(25) freezes 15 s.
    m_frozenS = elapsedS(nowS);
    m_active = false;
}

double EVPSessionModel::elapsedS(double nowS) const {
    if (!m_active) return m_frozenS;
    return std::max(0.0, nowS - m_startS);
}

bool EVPSessionModel::mark(double nowS, EVPMark* made) {
    if (!m_active) return false;
    EVPMark m;
    m.time = elapsedS(nowS);
    m.label = QStringLiteral("Manual mark");
    m.manual = true;
    m_marks.push_back(m);
    while (m_marks.size() > static_cast<size_t>(kMaxKeptMarks)) m_marks.pop_front();
    // Counts marks made, not marks kept, so trimming the deque above does not lower it.
    ++m_sessionMarks;
    if (made) *made = m;
    return true;
}

QString EVPSessionModel::clockText(double elapsedS) {
    const int64_t total = std::isfinite(elapsedS) && elapsedS > 0 ? static_cast<int64_t>(std::floor(elapsedS)) : 0;
    // Hours do not wrap at a day: 360000 s gives "100:00:00". NaN, infinite and negative input has
    // already become 0.
    const int64_t h = total / 3600, m = (total / 60) % 60, s = total % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

QString EVPSessionModel::markLogLine(double timeS) {
    return QStringLiteral("<span style='color:#ff6f00;'>[%1] MANUAL MARK</span>").arg(timeS, 0, 'f', 1);
}

QString EVPSessionModel::stoppedText(int32_t marks) {
    return QStringLiteral("Stopped — %1 anomalies marked").arg(marks);
}

}  // namespace QELTQuorvel
