// Bounded-latency audio ring.
#include "tovrin.audio.ring.h"

#include <algorithm>

namespace QELTQuorvel {

// resumeFill is capped at maxFill because the ring never holds more than that; a higher threshold
// would never be met and read would stay silent.
AudioSampleRing::AudioSampleRing(size_t maxFill, size_t resumeFill)
    : m_maxFill(std::max<size_t>(maxFill, 1)), m_resumeFill(std::min(resumeFill, m_maxFill)) {
    // The next power of two above maxFill, 8192 for 4800, lets a mask replace the modulo.
    size_t size = 1;
    while (size <= m_maxFill) size <<= 1;
    m_buffer.assign(size, 0.0f);
    m_mask = size - 1;
}

void AudioSampleRing::reset() {
    std::lock_guard lock(m_mutex);
    // Only the position moves; old samples stay in the buffer but are never read.
    m_readPos = m_writePos;
    m_waiting = true;
}

void AudioSampleRing::write(const float* samples, size_t count) {
    if (!samples || count == 0) return;
    std::lock_guard lock(m_mutex);
    if (count > m_maxFill) {
        // Only the newest maxFill samples of this burst could ever play.
        m_dropped += count - m_maxFill;
        samples += count - m_maxFill;
        count = m_maxFill;
    }
    // Positions only grow, so their difference is the fill. With maxFill 4, 3 waiting and 2
    // arriving, 1 old sample is dropped and 4 remain.
    const size_t waiting = static_cast<size_t>(m_writePos - m_readPos);
    if (waiting + count > m_maxFill) {
        const size_t drop = waiting + count - m_maxFill;
        m_readPos += drop;
        m_dropped += drop;
    }
    for (size_t k = 0; k < count; ++k) m_buffer[(m_writePos + k) & m_mask] = samples[k];
    m_writePos += count;
}

size_t AudioSampleRing::read(float* out, size_t count, float gain) {
    if (!out || count == 0) return 0;
    std::lock_guard lock(m_mutex);
    const size_t waiting = static_cast<size_t>(m_writePos - m_readPos);
    if (m_waiting && waiting >= m_resumeFill && waiting > 0) m_waiting = false;
    size_t played = 0;
    if (!m_waiting) {
        played = std::min(count, waiting);
        for (size_t k = 0; k < played; ++k) out[k] = m_buffer[(m_readPos + k) & m_mask] * gain;
        m_readPos += played;
        if (played < count) {
            // Only the read that runs dry counts; silence while refilling does not.
            m_underrun += count - played;
            m_waiting = true;
        }
    }
    std::fill(out + played, out + count, 0.0f);
    return played;
}

size_t AudioSampleRing::fill() const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(m_writePos - m_readPos);
}

uint64_t AudioSampleRing::droppedSamples() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

uint64_t AudioSampleRing::underrunSamples() const {
    std::lock_guard lock(m_mutex);
    return m_underrun;
}

}  // namespace QELTQuorvel
