// Sample clock of the dongle's stream: stamps each block with the time of
// its first sample rather than the time the read returned, on a monotonic
// clock that setting the wall clock never moves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

// Microseconds on the monotonic clock (CLOCK_MONOTONIC) that the dongle's
// blocks, and the frames decoded from them, are stamped on. It does not
// step when the wall clock is set (NTP correcting it, a manual change, a
// receiver that booted with a wrong date): whatever orders, pairs or ages
// frames runs on it. Any thread; never blocks. Not a date: the wall clock
// gives the times shown to people.
inline int64_t sampleClockNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A read returns once a block's last sample has arrived, so its first
// sample came one block duration earlier. Consecutive blocks then continue
// each other's sample count exactly (a decoder can join them), as long as
// the measured time stays within kMaxDriftUs of the count; beyond that
// (samples lost while the reader was late, a rate change, crystal drift
// adding up) the clock starts again from the measurement. The measurement
// is taken on sampleClockNowUs(), so a step of the wall clock is never
// mistaken for a break in the stream.
// Owned by the streaming thread; not thread-safe; nothing blocks.
class IQBlockClock {
public:
    // Read latency jitters by a few milliseconds; a loss or drift larger
    // than this is taken as a break in the stream.
    static constexpr int64_t kMaxDriftUs = 20'000;

    // deliveredUs: when the read returned, on the monotonic clock
    // (sampleClockNowUs). Returns the first sample's time of this block on
    // the same clock.
    int64_t stamp(int64_t deliveredUs, size_t samples, uint32_t rateSps);
    void reset() { m_open = false; }

private:
    bool m_open = false;
    uint32_t m_rateSps = 0;
    double m_nextFirstUs = 0;  // where the next block's first sample falls, if contiguous
};

}  // namespace QELTQuorvel
