// Decoding of a recorded 1090 MHz stream into messages and tracks.
#include "tovrin.adsb.recording.h"

#include "tovrin.adsb.tracker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace QELTQuorvel {

namespace {
// Replays a recording as one continuous stream: each block read sets the clock from the samples
// counted so far, lets due prunes run, then becomes magnitudes whose decoded messages go out at
// once. Decoder and tracker can share that clock, so ages follow the recording.
constexpr int64_t kPruneEveryUs = int64_t(ADSBTracker::kPruneIntervalMs) * 1000;
constexpr int64_t kSamplesPerUs = ADSBDecoder::kSampleRate / 1'000'000;
}  // namespace

// The decoder's clock reads m_nowUs through this object, so a copy's decoder would still follow
// the original.
ADSBRecordingReplay::ADSBRecordingReplay(int64_t startUs, size_t blockBytes)
    : m_startUs(startUs), m_blockBytes(blockBytes), m_nowUs(startUs), m_decoder([this] { return m_nowUs; }) {}

std::function<int64_t()> ADSBRecordingReplay::clock() const {
    return [this] { return m_nowUs; };
}

bool ADSBRecordingReplay::run(const std::string& path, ADSBTracker* tracker, const MessageCallback& onMessage) {
    m_lastError.clear();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        m_lastError = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint16_t> table(65536);
    ADSBDecoder::fillMagnitudeTable(table.data());
    std::vector<uint8_t> block(m_blockBytes);
    std::vector<uint16_t> magnitudes;
    int64_t nextPruneUs = m_nowUs + kPruneEveryUs;
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got < 4) break;
        // Derived from the total, so rounding never accumulates: after one default block, 262144
        // bytes are 131072 samples, or 65536 us.
        m_nowUs = m_startUs + int64_t(m_stats.samples) / kSamplesPerUs;
        // A loop, because one large block may span several prune intervals.
        while (tracker && m_nowUs >= nextPruneUs) {
            tracker->pruneStale();
            nextPruneUs += kPruneEveryUs;
        }
        ADSBDecoder::toMagnitudes(block.data(), got, table.data(), magnitudes);
        m_stats.preambles += m_decoder.scanStream(magnitudes.data(), magnitudes.size(), m_nowUs, [&](ADSBMessage&& m) {
            ++m_stats.messages;
            if (onMessage) onMessage(m);
            if (tracker) tracker->processMessage(m);
        }, block.data());
        m_stats.samples += got / 2;
        // A short read means end of file or an error; ferror below tells which.
        if (got < block.size()) break;
    }
    if (std::ferror(file.get())) {
        m_lastError = "read error in " + path;
        return false;
    }
    return true;
}

}  // namespace QELTQuorvel
