// The RF Explorer's range confirmation by its configuration report.
#include "tovrin.device.rfexplorer.confirm.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// The report gives its start in whole kHz.
constexpr double kReportResolutionHz = 1000.0;

// The stop may be off by one step, but never by less than 1 kHz allowed. For 100 to 200 MHz asked
// and a 0.9 MHz step, a last point of 199.2 MHz passes and 199.0 MHz does not.
bool shows(double askedStartHz, double askedStopHz, double startHz, double stopHz, double stepHz) {
    const double stopSlackHz = std::max(std::abs(stepHz), kReportResolutionHz);
    return std::abs(startHz - askedStartHz) <= kReportResolutionHz && std::abs(stopHz - askedStopHz) <= stopSlackHz;
}

}  // namespace

void RfeRangeConfirmation::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked = false;
    m_reportSince = false;
    m_shown = false;
    m_waitOver = false;
    m_told = false;
}

void RfeRangeConfirmation::asked(double startHz, double stopHz) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked = true;
    m_askedStartHz = startHz;
    m_askedStopHz = stopHz;
    // Clearing these flags keeps a report on the previous range from confirming this one, and
    // allows one late outcome for the new range.
    m_reportSince = false;
    m_shown = false;
    m_waitOver = false;
    m_told = false;
}

std::optional<RfeRangeConfirmation::Result> RfeRangeConfirmation::reported(double startHz, double stopHz,
                                                                           double stepHz) {
    std::optional<Result> late;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_asked) return std::nullopt;
        m_reportSince = true;
        m_lastStartHz = startHz;
        m_lastStopHz = stopHz;
        // Once set, this stays set until the next asked() or reset(); a later report of another
        // range does not undo it.
        if (shows(m_askedStartHz, m_askedStopHz, startHz, stopHz, stepHz)) m_shown = true;
        // Reached after await() ended with None: the first report then is returned to the caller,
        // and later ones give nullopt because m_told is set.
        if (m_waitOver && !m_told) {
            m_told = true;
            late = resultLocked();
        }
    }
    m_cv.notify_all();
    return late;
}

RfeRangeConfirmation::Result RfeRangeConfirmation::await(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_asked) return {};
    // A report of another range does not end the wait, since the right one may still follow; Other
    // is therefore decided only when the time is up.
    m_cv.wait_for(lock, wait, [this] { return m_shown; });
    m_waitOver = true;
    const Result result = resultLocked();
    // None leaves m_told false, which is what lets reported() hand over a late outcome.
    if (result.outcome != Outcome::None) m_told = true;
    return result;
}

// The caller must already hold m_mutex; it is not recursive, so locking it here would deadlock.
RfeRangeConfirmation::Result RfeRangeConfirmation::resultLocked() const {
    Result r;
    r.askedStartHz = m_askedStartHz;
    r.askedStopHz = m_askedStopHz;
    if (m_shown) {
        r.outcome = Outcome::Shown;
        // The last report's values are not used here, as they may already belong to a later,
        // different range.
        r.startHz = m_askedStartHz;
        r.stopHz = m_askedStopHz;
    } else if (m_reportSince) {
        r.outcome = Outcome::Other;
        r.startHz = m_lastStartHz;
        r.stopHz = m_lastStopHz;
    }
    return r;
}

}  // namespace QELTQuorvel
