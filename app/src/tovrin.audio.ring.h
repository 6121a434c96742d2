// Ring of mono audio samples between a producer that writes in bursts (one
// demodulated block) and a player that pulls steadily, with a bounded
// latency and named overrun and underrun policies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace QELTQuorvel {

// Policies:
// - Overrun: a write that would leave more than maxFill samples waiting drops
//   the oldest ones first, so the latency never exceeds maxFill samples.
// - Underrun: a read that finds too few samples plays what there is and
//   then silence, and the ring waits until resumeFill samples have gathered
//   before it plays again, so bursty writes do not chop the sound.
// One writer thread and one reader thread; each call holds the ring's lock
// for one copy.
class AudioSampleRing {
public:
    AudioSampleRing(size_t maxFill, size_t resumeFill);

    // Empties the ring and waits for resumeFill samples again. Counters stay.
    void reset();
    void write(const float* samples, size_t count);
    // Copies up to count samples times gain into out and zeros the rest.
    // Returns the number of ring samples played.
    size_t read(float* out, size_t count, float gain);

    size_t fill() const;
    size_t maxFill() const { return m_maxFill; }
    uint64_t droppedSamples() const;   // lost to the overrun policy
    uint64_t underrunSamples() const;  // silence played while the ring ran dry

private:
    const size_t m_maxFill;
    const size_t m_resumeFill;
    mutable std::mutex m_mutex;
    std::vector<float> m_buffer;  // power-of-two size > maxFill
    size_t m_mask = 0;
    uint64_t m_writePos = 0;  // total samples ever written (after drops)
    uint64_t m_readPos = 0;
    bool m_waiting = true;
    uint64_t m_dropped = 0;
    uint64_t m_underrun = 0;
};

}  // namespace QELTQuorvel
