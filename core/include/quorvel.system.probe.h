// The machine and process figures the system sampler needs, behind a small
// interface so the sampler's arithmetic can be driven by a fake in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace QELTQuorvel {

// Cumulative processor time of all processors together, in the platform's
// tick unit. idleTicks counts every tick that did no work; everything else
// in totalTicks is busy time.
struct CpuTickTotals {
    uint64_t totalTicks = 0;
    uint64_t idleTicks = 0;
};

// One query per figure, so a failed figure leaves the others usable.
// Every query may be called from any thread, also from several at once; each
// blocks only for a read of a small kernel file. A failed query returns false
// and puts a one-line reason in `error`; its outputs are then unspecified.
class ISystemProbe {
public:
    virtual ~ISystemProbe() = default;

    virtual bool readCpuTicks(CpuTickTotals& out, std::string& error) = 0;
    // Installed physical memory in bytes.
    virtual bool readPhysicalMemory(uint64_t& totalBytes, std::string& error) = 0;
    // availableBytes: memory that programs can be given without swapping (free
    // or reclaimable at once, such as the file cache); usedBytes: the rest of
    // the installed memory, programs' pages and the kernel's pinned ones.
    virtual bool readMemoryUsage(uint64_t& usedBytes, uint64_t& availableBytes, std::string& error) = 0;
    // Descriptors this process has open.
    virtual bool readOpenDescriptorCount(uint64_t& count, std::string& error) = 0;
};

// The probe of the platform the library was built for. Never null.
std::shared_ptr<ISystemProbe> createPlatformSystemProbe();

}  // namespace QELTQuorvel
