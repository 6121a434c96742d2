// Items that other threads hand to one consumer thread, gathered so that the
// consumer takes whatever waits in one go instead of running one queued call
// per item. Bounded in number and, where the items say how large they are,
// in their summed size: in a flood the oldest waiting items make room for
// the new ones and are counted, so the consumer can say how many it did not
// handle, never falls behind its senders, and never takes more in one go
// than the bounds allow. Plain class template, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace QELTQuorvel {

template <class T>
class BoundedFeed {
public:
    struct Taken {
        std::vector<T> items;  // oldest first
        uint64_t dropped = 0;  // items dropped, all older than `items`
    };
    // The size an item counts against the size bound (the length of its
    // text, say). Called under the feed's lock: cheap and pure.
    using SizeOf = std::function<size_t(const T&)>;

    // Any thread. At most `maxPending` items wait (0 counts as 1); with
    // `sizeOf`, also at most `maxPendingSize` of their sizes summed, except
    // that the newest item is always kept, whatever its size.
    explicit BoundedFeed(size_t maxPending, size_t maxPendingSize = std::numeric_limits<size_t>::max(),
                         SizeOf sizeOf = {})
        : m_maxPending(maxPending ? maxPending : 1), m_maxPendingSize(maxPendingSize), m_sizeOf(std::move(sizeOf)) {}
    BoundedFeed(const BoundedFeed&) = delete;
    BoundedFeed& operator=(const BoundedFeed&) = delete;

    // Any thread; never blocks beyond a short lock (no item is copied under
    // it: `item` is moved in, dropped ones are destroyed after the unlock).
    // True when no take was due: the caller then arranges one take() on the
    // consumer's thread, and until it runs further pushes return false.
    bool push(T item) {
        std::vector<T> gone;  // destroyed after the unlock
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t size = m_sizeOf ? m_sizeOf(item) : 0;
        m_pending.push_back({std::move(item), size});
        m_pendingSize += size;
        while (m_pending.size() > 1 && (m_pending.size() > m_maxPending || m_pendingSize > m_maxPendingSize)) {
            m_pendingSize -= m_pending.front().size;
            gone.push_back(std::move(m_pending.front().item));
            m_pending.pop_front();
            ++m_dropped;
            ++m_droppedTotal;
        }
        if (m_takeDue) return false;
        m_takeDue = true;
        return true;
    }

    // Any thread (the consumer's). Everything waiting and the count dropped
    // since the last take; the next push arranges a take again.
    Taken take() {
        Taken taken;
        std::deque<Entry> pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pending.swap(m_pending);
            m_pendingSize = 0;
            taken.dropped = m_dropped;
            m_dropped = 0;
            m_takeDue = false;
        }
        taken.items.reserve(pending.size());
        for (Entry& entry : pending) taken.items.push_back(std::move(entry.item));
        return taken;
    }

    // Any thread. Items dropped since construction.
    uint64_t droppedTotal() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_droppedTotal;
    }

private:
    struct Entry {
        T item;
        size_t size;
    };

    const size_t m_maxPending;
    const size_t m_maxPendingSize;
    const SizeOf m_sizeOf;
    mutable std::mutex m_mutex;
    std::deque<Entry> m_pending;
    size_t m_pendingSize = 0;
    uint64_t m_dropped = 0;
    uint64_t m_droppedTotal = 0;
    bool m_takeDue = false;
};

}  // namespace QELTQuorvel
