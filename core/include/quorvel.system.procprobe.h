// Linux back end of the system probe: reads /proc.
//
// How each figure is obtained:
// - CPU: the aggregate "cpu" line of <root>/stat. Total is the sum of user,
//   nice, system, idle, iowait, irq, softirq and steal (guest time is already
//   counted in user and nice, so it is not added again); idle is idle plus
//   iowait, so busy = total - idle - iowait. Kernels that print fewer than the
//   eight fields contribute the ones they print (at least four are required).
// - Physical memory: MemTotal of <root>/meminfo.
// - Used memory, the pages in active use plus those that can never be paged
//   out: Active + Unevictable + SUnreclaim + KernelStack + PageTables.
// - Available memory, the pages that are free or can be taken back at once:
//   MemFree + Inactive. Read-ahead file pages sit on the inactive list, so
//   they are part of Inactive already. Active, Inactive and MemFree are
//   required; the wired-memory fields count as 0 where a kernel lacks them.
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
