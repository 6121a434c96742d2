// Linux back end of the system probe: reads /proc.
//
// How each figure is obtained:
// - CPU: the aggregate "cpu" line of <root>/stat. Total is the sum of user,
//   nice, system, idle, iowait, irq, softirq and steal (guest time is already
//   counted in user and nice, so it is not added again); idle is idle plus
//   iowait, so busy = total - idle - iowait. Kernels that print fewer than the
//   eight fields contribute the ones they print (at least four are required).
// - Physical memory: MemTotal of <root>/meminfo.
// - Available memory: MemAvailable, the kernel's own estimate of what can be
//   given to programs without swapping (free pages, and the file cache and
//   slab it can take back). A kernel without that line (before 3.14) gives
//   MemFree + Buffers + Cached + SReclaimable instead. Never above MemTotal.
// - Used memory: MemTotal - available, which free(1) calls "used". The file
//   cache is not in it, however much of the Active list it fills.
// - Open descriptors: the entries of <root>/self/fd, without the descriptor
//   used to list that folder.
#pragma once

#include "quorvel.system.probe.h"

#include <string>

namespace QELTQuorvel {

class ProcSystemProbe : public ISystemProbe {
public:
    // `procRoot` is where procfs is mounted; tests point it at a fake tree.
    explicit ProcSystemProbe(std::string procRoot = "/proc");

    bool readCpuTicks(CpuTickTotals& out, std::string& error) override;
    bool readPhysicalMemory(uint64_t& totalBytes, std::string& error) override;
    bool readMemoryUsage(uint64_t& usedBytes, uint64_t& availableBytes, std::string& error) override;
    bool readOpenDescriptorCount(uint64_t& count, std::string& error) override;

private:
    std::string m_procRoot;
};

}  // namespace QELTQuorvel
