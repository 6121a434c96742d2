// Pacing of the RF Explorer's sweeps: the analyser streams at its own pace
// and the program takes at most one sweep per sweep interval. A plain class
// on a clock the caller passes in, so tests drive it on a fake one.
//
// Each interval has a slot; a sweep that comes up to half an interval before
// its slot still takes it (the analyser's timing and the reads jitter), and
// the next slot is one interval after the slot taken, not after the sweep,
// so early and late sweeps even out. A sweep that comes earlier than that is
// held for its slot instead of being dropped; a newer one replaces it (the
// only sweeps lost are those the interval asks to lose). So:
// - the sweeps taken average min(analyser's rate, one per interval);
// - in any k intervals at most k + 1 are taken (one more than even spacing,
//   the room an early sweep needs);
// - an analyser no faster than the interval loses none, even when two of its
//   sweeps are read at once.
// Not thread-safe; the stream reader owns one.
#pragma once

#include <chrono>
#include <optional>

namespace QELTQuorvel {

class SweepPacer {
public:
    using Clock = std::chrono::steady_clock;
    enum class Decision {
        Pass,           // take it now
        Hold,           // keep it for its slot (releaseDue says when)
        HoldReplacing,  // keep it instead of the one held so far, which is lost
    };

    // A sweep came at now. An interval of 0 passes every sweep.
    Decision offer(Clock::time_point now, std::chrono::milliseconds interval);
    // True, once, when the held sweep's slot has come; it then counts as taken.
    bool releaseDue(Clock::time_point now, std::chrono::milliseconds interval);
    bool holding() const { return m_holding; }
    // Forget the schedule and any held sweep (a new stream run).
    void reset();

private:
    bool conforms(Clock::time_point now, std::chrono::milliseconds interval) const;
    void take(Clock::time_point at, std::chrono::milliseconds interval);

    std::optional<Clock::time_point> m_nextSlot;
    bool m_holding = false;
    Clock::time_point m_heldAt{};
};

}  // namespace QELTQuorvel
