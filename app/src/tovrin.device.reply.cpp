// Tagged reply slot of the serial drivers' synchronous commands.
#include "tovrin.device.reply.h"

#include <algorithm>

namespace QELTQuorvel {

namespace {
// Accepts space (0x20) up to tilde (0x7E); DEL and bytes from 0x80 up count as unprintable.
bool isPrintableAscii(char c) { return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x7F; }
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
}  // namespace

std::string escapeDeviceText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The shift and mask below need an unsigned value: where char is signed, 0xFF >> 4 would
        // give -1 and index before the digit table.
        const auto b = static_cast<uint8_t>(c);
        if (isPrintableAscii(c)) {
            out.push_back(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += "\\x";
            out.push_back(kHexLower[b >> 4]);
            out.push_back(kHexLower[b & 0x0F]);
        }
    }
    return out;
}

std::string identifierText(std::string_view raw) {
    // A single unprintable byte turns the whole text into hex: 'A', '1', 0x00 gives "413100".
    // Empty input passes this test and comes back empty.
    if (std::all_of(raw.begin(), raw.end(), isPrintableAscii)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto b = static_cast<uint8_t>(c);
        out.push_back(kHexUpper[b >> 4]);
        out.push_back(kHexUpper[b & 0x0F]);
    }
    return out;
}

uint64_t DeviceReplySlot::arm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tags count up from 1, which keeps 0 free to mean that nothing is awaited. Arming again
    // abandons the earlier request, whose waitFor() then yields nullopt.
    m_awaitedTag = m_nextTag++;
    m_ready = false;
    m_reply.clear();
    return m_awaitedTag;
}

bool DeviceReplySlot::offer(uint64_t tag, const QByteArray& reply) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Zero needs its own test because an idle slot holds tag 0. Testing m_ready lets the first
        // answer win; a second one with the same tag is counted as dropped.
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
    // The predicate is checked before blocking, so a reply that came ahead of this call is
    // returned at once. A changed tag also ends the wait, and the comparison after it keeps the
    // newer request's reply from being taken here.
    const bool answered =
        m_cv.wait_for(lock, timeout, [&] { return m_awaitedTag != tag || m_ready; }) && m_awaitedTag == tag;
    std::optional<QByteArray> result;
    if (answered) result = m_reply;
    // Cleared only while the tag is still this caller's; otherwise a newer request would lose its
    // slot.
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
