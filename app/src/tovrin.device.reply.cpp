// Tagged reply slot of the serial drivers' synchronous commands.
#include "tovrin.device.reply.h"

namespace QELTQuorvel {

uint64_t DeviceReplySlot::arm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_awaitedTag = m_nextTag++;
    m_ready = false;
    m_reply.clear();
    return m_awaitedTag;
}

bool DeviceReplySlot::offer(uint64_t tag, const QByteArray& reply) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (tag == 0 || tag != m_awaitedTag || m_ready) {
            ++m_dropped;
            return false;
        }
        m_reply = reply;
        m_ready = true;
    }
    m_cv.notify_one();
    return true;
}

bool DeviceReplySlot::awaits(uint64_t tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return tag != 0 && tag == m_awaitedTag && !m_ready;
}

std::optional<QByteArray> DeviceReplySlot::waitFor(uint64_t tag, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool answered =
        m_cv.wait_for(lock, timeout, [&] { return m_awaitedTag != tag || m_ready; }) && m_awaitedTag == tag;
    std::optional<QByteArray> result;
    if (answered) result = m_reply;
    if (m_awaitedTag == tag) {
        m_awaitedTag = 0;
        m_ready = false;
        m_reply.clear();
    }
    return result;
}

uint64_t DeviceReplySlot::droppedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

}  // namespace QELTQuorvel
