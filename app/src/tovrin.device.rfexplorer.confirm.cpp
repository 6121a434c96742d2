// The RF Explorer's range confirmation by its configuration report.
#include "tovrin.device.rfexplorer.confirm.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// The report gives its start in whole kHz.
constexpr double kReportResolutionHz = 1000.0;

}  // namespace

void RfeRangeConfirmation::asked(double startHz, double stopHz) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked = true;
    m_askedStartHz = startHz;
    m_askedStopHz = stopHz;
    m_reportSince = false;
    m_shown = false;
}

void RfeRangeConfirmation::reported(double startHz, double stopHz, double stepHz) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_asked) return;
        m_reportSince = true;
        m_lastStartHz = startHz;
        m_lastStopHz = stopHz;
        const double stopSlackHz = std::max(std::abs(stepHz), kReportResolutionHz);
        if (std::abs(startHz - m_askedStartHz) <= kReportResolutionHz &&
            std::abs(stopHz - m_askedStopHz) <= stopSlackHz)
            m_shown = true;
    }
    m_cv.notify_all();
}

RfeRangeConfirmation::Result RfeRangeConfirmation::await(std::chrono::milliseconds wait) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_asked) return {};
    m_cv.wait_for(lock, wait, [this] { return m_shown; });
    if (m_shown) return {Outcome::Shown, m_askedStartHz, m_askedStopHz};
    if (m_reportSince) return {Outcome::Other, m_lastStartHz, m_lastStopHz};
    return {};
}

}  // namespace QELTQuorvel
