// The shared-memory ring: segment set-up and removal, and the one-writer,
// one-reader slot transfer whose positions live in the segment's header.
#include "quorvel.ipc.bridge.ring.h"

#include "quorvel.logging.engine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace QELTQuorvel::ipc {

namespace {
constexpr const char* kModule = "ipc";
constexpr uint64_t kHeaderBytes = IPCBridge::kRingHeaderBytes;
constexpr uint64_t kEntryBytes = IPCBridge::kRingEntryBytes;
std::string errorText(int err) { return std::strerror(err); }
}  // namespace


bool SharedMemoryRing::init(const std::string& name, uint64_t sizeBytes) {
    if (m_address) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Shared memory already initialised -- cleaning up first");
        cleanup();
    }
    if (sizeBytes <= kHeaderBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Shared memory size too small for ring buffer header");
        return false;
    }
    // Only a segment this call created is removed again when a later step
    // fails: an existing one belongs to the other program too.
    bool created = true;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0 && errno == ENOENT) {  // removed in between: make it after all
            created = true;
            fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        }
    }
    if (fd < 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "shm_open() failed: " + errorText(errno));
        return false;
    }
    auto undo = [&] {
        ::close(fd);
        if (created) ::shm_unlink(name.c_str());
    };
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || static_cast<uint64_t>(st.st_size) < sizeBytes) {
        // Never shrink: the other program may map more than this one.
        if (sizeBytes > static_cast<uint64_t>(INT64_MAX) || ::ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "ftruncate() failed: " + errorText(errno ? errno : EFBIG));
            undo();
            return false;
        }
    }
    void* addr = ::mmap(nullptr, sizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "mmap() failed: " + errorText(errno));
        undo();
        return false;
    }
    m_address = addr;
    m_sizeBytes = sizeBytes;
    m_fd = fd;
    m_name = name;
    m_created = created;
    m_headerReported = false;
    if (m_mode == IPCMode::Server) {
        auto* header = static_cast<IPCRingHeader*>(addr);
        const uint64_t capacity = (sizeBytes - kHeaderBytes) / kEntryBytes;
        std::atomic_ref<uint64_t>(header->capacity).store(capacity, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(header->entry_size).store(kEntryBytes, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(header->read_index).store(0, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(header->write_index).store(0, std::memory_order_release);
        QUORVEL_LOG(LogLevel::INFO, kModule,
                    "Shared memory initialised: " + name + " size=" + std::to_string(sizeBytes) +
                        " capacity=" + std::to_string(capacity) + " entry_size=" + std::to_string(kEntryBytes));
    } else {
        QUORVEL_LOG(LogLevel::INFO, kModule,
                    "Shared memory mapped (client): " + name + " size=" + std::to_string(sizeBytes));
    }
    return true;
}

bool SharedMemoryRing::ownSegmentUnclaimed() {
    if (!m_created || !m_address || m_fd < 0) return false;
    // A server that maps the segment writes the ring's capacity into it.
    auto* header = static_cast<IPCRingHeader*>(m_address);
    if (std::atomic_ref<uint64_t>(header->capacity).load(std::memory_order_acquire) != 0) return false;
    const int named = ::shm_open(m_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (named < 0) return false;
    struct stat mine {};
    struct stat current {};
    const bool same = ::fstat(m_fd, &mine) == 0 && ::fstat(named, &current) == 0 &&
                      mine.st_dev == current.st_dev && mine.st_ino == current.st_ino;
    ::close(named);
    return same;
}

void SharedMemoryRing::cleanup() {
    // Decided while the segment is still mapped: the server removes the name;
    // a client only a segment it made itself that no server took up.
    const bool removeName =
        !m_name.empty() && (m_mode == IPCMode::Server || (m_mode == IPCMode::Client && ownSegmentUnclaimed()));
    if (m_address) ::munmap(m_address, m_sizeBytes);
    m_address = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (removeName) {
        ::shm_unlink(m_name.c_str());
        QUORVEL_LOG(LogLevel::DEBUG, kModule, "Shared memory unlinked: " + m_name);
    }
    m_sizeBytes = 0;
    m_name.clear();
    m_created = false;
}

// Slot count and size this process may use: the header comes from shared
// memory, so it is checked and bounded by the size of our own mapping.
bool SharedMemoryRing::geometry(uint64_t& slots) {
    auto* header = static_cast<IPCRingHeader*>(m_address);
    const uint64_t capacity = std::atomic_ref<uint64_t>(header->capacity).load(std::memory_order_relaxed);
    const uint64_t entry = std::atomic_ref<uint64_t>(header->entry_size).load(std::memory_order_relaxed);
    const uint64_t mappedSlots = (m_sizeBytes - kHeaderBytes) / kEntryBytes;
    slots = std::min(capacity, mappedSlots);
    if (capacity != 0 && entry == kEntryBytes && slots != 0) return true;
    if (!m_headerReported) {  // once per mapping: readers poll
        m_headerReported = true;
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Shared memory ring header refused: capacity=" + std::to_string(capacity) +
                        " entry_size=" + std::to_string(entry) + " usable slots=" + std::to_string(slots));
    }
    return false;
}

bool SharedMemoryRing::write(const void* data, uint64_t sizeBytes) {
    if (!m_address) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "writeSpectrumData called without shared memory");
        return false;
    }
    uint64_t slots = 0;
    if (!geometry(slots)) return false;
    if (sizeBytes > kEntryBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Data size " + std::to_string(sizeBytes) + " exceeds entry_size " +
                        std::to_string(kEntryBytes));
        return false;
    }
    if (sizeBytes > 0 && !data) return false;
    auto* header = static_cast<IPCRingHeader*>(m_address);
    const uint64_t w = std::atomic_ref<uint64_t>(header->write_index).load(std::memory_order_acquire);
    const uint64_t r = std::atomic_ref<uint64_t>(header->read_index).load(std::memory_order_acquire);
    if (w - r >= slots) {  // also when a corrupt read_index is ahead of write_index
        QUORVEL_LOG(LogLevel::WARN, kModule, "Shared memory ring buffer full -- dropping frame");
        return false;
    }
    char* slot = static_cast<char*>(m_address) + kHeaderBytes + (w % slots) * kEntryBytes;
    if (sizeBytes > 0) std::memcpy(slot, data, sizeBytes);
    std::atomic_ref<uint64_t>(header->write_index).store(w + 1, std::memory_order_release);
    return true;
}

uint64_t SharedMemoryRing::read(void* buffer, uint64_t bufferBytes) {
    // A zero-sized buffer would consume an entry without delivering it.
    if (!m_address || !buffer || bufferBytes == 0) return 0;
    uint64_t slots = 0;
    if (!geometry(slots)) return 0;
    auto* header = static_cast<IPCRingHeader*>(m_address);
    const uint64_t w = std::atomic_ref<uint64_t>(header->write_index).load(std::memory_order_acquire);
    const uint64_t r = std::atomic_ref<uint64_t>(header->read_index).load(std::memory_order_acquire);
    if (r >= w) return 0;
    const uint64_t n = std::min(kEntryBytes, bufferBytes);
    std::memcpy(buffer, static_cast<const char*>(m_address) + kHeaderBytes + (r % slots) * kEntryBytes, n);
    std::atomic_ref<uint64_t>(header->read_index).store(r + 1, std::memory_order_release);
    return n;
}

}  // namespace QELTQuorvel::ipc
