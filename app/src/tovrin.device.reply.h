// The reply slot of a serial driver's synchronous commands: one request at a
// time, each with its own tag, so that an answer arriving after its request
// gave up is dropped instead of being taken as the answer to the next one.
//
//   const uint64_t tag = slot.arm();            // caller's thread
//   invoke worker->doSendTagged(tag, bytes, t)  // queued
//   auto reply = slot.waitFor(tag, t + 500ms);  // caller's thread
//   ... taggedResponse handler on the device thread: slot.offer(tag, reply)
#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace QELTQuorvel {

class DeviceReplySlot {
public:
    // Any thread. Forgets any earlier reply and returns the tag of the request
    // about to be sent; only an answer with this tag fills the slot.
    uint64_t arm();

    // Any thread (the device thread, from the response handler); never blocks
    // beyond the slot's own lock. Returns false, dropping the reply, when the
    // tag is not the one awaited (a late answer to an abandoned request).
    bool offer(uint64_t tag, const QByteArray& reply);

    // True while the request with this tag is awaited and not yet answered.
    bool awaits(uint64_t tag) const;

    // The requesting thread. Blocks until the reply for tag arrived or timeout
    // passed (steady clock); nullopt on the deadline. Either way the request
    // stops being awaited, so its answer can no longer fill the slot.
    std::optional<QByteArray> waitFor(uint64_t tag, std::chrono::milliseconds timeout);

    // Replies dropped because nobody awaited them any more.
    uint64_t droppedCount() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_nextTag = 1;
    uint64_t m_awaitedTag = 0;  // 0: nothing awaited
    bool m_ready = false;
    QByteArray m_reply;
    uint64_t m_dropped = 0;
};

// Pure. Text an instrument sent, as a log line may carry it: printable ASCII
// as it is, CR and LF as "\r" and "\n", any other byte as "\xNN", so that
// a reply never breaks a log line or makes the file look binary.
std::string escapeDeviceText(std::string_view text);

// Pure. An identifier the instrument sent (a serial number) as shown to a
// user: as given when every byte is printable ASCII, else every byte as two
// upper-case hex digits ("00A1FF").
std::string identifierText(std::string_view raw);

}  // namespace QELTQuorvel
