// Decodes a recorded 1090 MHz stream (unsigned 8-bit interleaved IQ at
// 2,000,000 S/s, what rtl_sdr writes) the way the receiver decodes the
// dongle's blocks: block by block as one stream, on the recording's own
// clock, feeding an aircraft tracker. Used by adsb-replay and the display
// test bed.
#pragma once

#include "tovrin.adsb.decoder.h"

#include <cstdint>
#include <functional>
#include <string>

namespace QELTQuorvel {

class ADSBTracker;

struct ADSBRecordingStats {
    uint64_t samples = 0;
    uint64_t preambles = 0;
    uint64_t messages = 0;
};

// Runs on the caller's thread and blocks while it reads the file; not
// thread-safe. Block k starts at startUs + k x block duration, so two runs
// over one file give the same messages and tracks.
class ADSBRecordingReplay {
public:
    static constexpr size_t kDefaultBlockBytes = 262144;  // what the dongle's streaming thread reads

    // blockBytes: even and at least 4 (the caller checks).
    explicit ADSBRecordingReplay(int64_t startUs = 0, size_t blockBytes = kDefaultBlockBytes);

    // The recording's clock (microseconds since the Unix epoch): hand it to
    // the tracker so its ages and prunes follow the recording. The callable
    // refers to this object, which must outlive it.
    std::function<int64_t()> clock() const;

    // Reads the whole file. Each message goes to onMessage (may be empty),
    // then into the tracker (may be null), whose stale-track prune runs
    // every 5 s of recording time. Returns false when the file cannot be
    // opened or read; lastError() says why (what was read before a read
    // error has been delivered).
    using MessageCallback = std::function<void(const ADSBMessage&)>;
    bool run(const std::string& path, ADSBTracker* tracker, const MessageCallback& onMessage);

    const ADSBRecordingStats& stats() const { return m_stats; }
    const std::string& lastError() const { return m_lastError; }

private:
    int64_t m_startUs;
    size_t m_blockBytes;
    int64_t m_nowUs;
    ADSBDecoder m_decoder;
    ADSBRecordingStats m_stats;
    std::string m_lastError;
};

}  // namespace QELTQuorvel
