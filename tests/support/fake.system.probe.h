// A system probe whose figures and failures the test sets.
#pragma once

#include "quorvel.system.probe.h"

#include <mutex>
#include <string>

namespace QELTQuorvel::test {

// Each read takes the mutex, checks its own failure flag, then either copies the stored figures
// out and returns true, or returns false with a fixed error text. A test can therefore change the
// figures on one thread while another is reading.
class FakeSystemProbe : public ISystemProbe {
public:
    struct Figures {
        CpuTickTotals cpu;
        uint64_t totalBytes = 0;
        uint64_t usedBytes = 0;
        uint64_t availableBytes = 0;
        uint64_t descriptors = 0;
        bool cpuFails = false;
        bool totalFails = false;
        bool usageFails = false;
        bool descriptorsFail = false;
    };

    // Replaces everything, so a field the caller leaves at its default goes back to zero, and a
    // failure flag to false.
    void set(const Figures& figures) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_figures = figures;
    }
    // Changes the tick totals alone; cpuFails stays as it was. The values are stored, not added:
    // (1000, 800) then (1100, 850) reads as 100 more ticks, 50 of them idle.
    void setCpu(uint64_t totalTicks, uint64_t idleTicks) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_figures.cpu = {totalTicks, idleTicks};
    }

    bool readCpuTicks(CpuTickTotals& out, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // On failure `out` keeps what the caller had in it.
        if (m_figures.cpuFails) return fail(error, "fake cpu failure");
        out = m_figures.cpu;
        return true;
    }
    bool readPhysicalMemory(uint64_t& totalBytes, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_figures.totalFails) return fail(error, "fake total failure");
        totalBytes = m_figures.totalBytes;
        return true;
    }
    // Both figures are copied under one lock, so they come from the same set().
    bool readMemoryUsage(uint64_t& usedBytes, uint64_t& availableBytes, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_figures.usageFails) return fail(error, "fake usage failure");
        usedBytes = m_figures.usedBytes;
        availableBytes = m_figures.availableBytes;
        return true;
    }
    bool readOpenDescriptorCount(uint64_t& count, std::string& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_figures.descriptorsFail) return fail(error, "fake descriptor failure");
        count = m_figures.descriptors;
        return true;
    }

private:
    // Returns false so a read can fill `error` and leave in one statement.
    static bool fail(std::string& error, const char* text) {
        error = text;
        return false;
    }
    std::mutex m_mutex;
    Figures m_figures;
};

}  // namespace QELTQuorvel::test
