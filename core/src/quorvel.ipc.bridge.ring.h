// The bridge's shared-memory ring: a POSIX shared-memory segment holding an
// IPCRingHeader and fixed-size slots, written by one thread and read by one
// other (possibly in the other program).
#pragma once

#include "quorvel.ipc.bridge.h"

#include <cstdint>
#include <string>

namespace QELTQuorvel::ipc {

// Calls as documented on IPCBridge's ring calls, which forward here: init
// and cleanup on any thread but not concurrently with the others; write and
// read from one writer and one reader thread. Owns the mapping and its
// descriptor; the destructor unmaps.
class SharedMemoryRing {
public:
    explicit SharedMemoryRing(IPCMode mode) : m_mode(mode) {}
    ~SharedMemoryRing() { cleanup(); }
    SharedMemoryRing(const SharedMemoryRing&) = delete;
    SharedMemoryRing& operator=(const SharedMemoryRing&) = delete;

    bool init(const std::string& name, uint64_t sizeBytes);
    void cleanup();
    bool write(const void* data, uint64_t sizeBytes);
    uint64_t read(void* buffer, uint64_t bufferBytes);

private:
    bool geometry(uint64_t& slots);
    bool ownSegmentUnclaimed();  // client: made by this process, no server in it

    const IPCMode m_mode;
    void* m_address = nullptr;
    uint64_t m_sizeBytes = 0;
    int m_fd = -1;
    std::string m_name;
    bool m_created = false;  // this process made the segment
    bool m_headerReported = false;
};

}  // namespace QELTQuorvel::ipc
