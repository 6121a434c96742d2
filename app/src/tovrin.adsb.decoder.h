// Mode S demodulation and ADS-B decoding at 2 MS/s: I/Q bytes to magnitudes,
// preamble search, bit slicing, CRC-24 parity, all-call replies (DF 11) and
// extended squitters (DF 17) with global CPR position decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin.adsb.acceptance.h"
#include "tovrin.adsb.cpr.h"
#include "tovrin.adsb.message.h"
#include "tovrin.adsb.repairpaths.h"
#include "tovrin.adsb.softbursts.h"
#include "tovrin.adsb.streamcarry.h"

namespace QELTQuorvel {

// Owned by one thread (the streaming thread in the program); not thread-safe.
// Nothing blocks; nothing throws. Bad frames come back as "nothing".
class ADSBDecoder {
public:
    // Microseconds on the clock the frames are stamped on: the dongle's
    // monotonic sample clock in the program (sampleClockNowUs), a
    // recording's own clock in a replay.
    using ClockUs = std::function<int64_t()>;

    static constexpr uint32_t kSampleRate = 2'000'000;  // the only rate the slicer knows
    static constexpr size_t kLongFrameBytes = 14;       // 112 bits: DF 17
    static constexpr size_t kShortFrameBytes = 7;       // 56 bits: DF 11
    // Preamble (16 samples) plus the bits at two samples each.
    static constexpr size_t kLongFrameSamples = 16 + 2 * 112;  // 240
    static constexpr size_t kShortFrameSamples = 16 + 2 * 56;  // 128
    // How often the tables of addresses and positions are swept of the old.
    static constexpr int64_t kCacheSweepEveryUs = 30'000'000;
    static constexpr const char* ADSB_CHARSET =
        "#ABCDEFGHIJKLMNOPQRSTUVWXYZ##### ###############0123456789######";

    // An empty clock means the monotonic sample clock. Logs "ADS-B Mode S
    // decoder initialized".
    explicit ADSBDecoder(ClockUs clock = {});
    // Its parts hold references to its acceptance rule: neither copied nor moved.
    ADSBDecoder(const ADSBDecoder&) = delete;
    ADSBDecoder& operator=(const ADSBDecoder&) = delete;

    // One sliced frame: 14 bytes (a DF 11 reply uses the first 7). Returns
    // nothing for a parity failure or a format other than 11 and 17. An
    // accepted frame marks its address as heard (for kHeardKeepUs).
    std::optional<ADSBMessage> decode(const uint8_t* frame, int64_t timestampUs);

    // As decode(), and a DF 17 frame whose parity fails by one or two bits
    // (ADSBBitRepair says which may flip) is repaired when ADSBAcceptance
    // takes the repair. A DF 11 reply is never repaired: its parity carries
    // the address. bitCosts: 112 values, each bit's own cost of being the
    // other way in noise powers (twice its log-likelihood ratio), adding
    // over bits as an aligned burst's do; or null (then single bits only,
    // on the parity alone, which the rule takes for so many patterns never).
    // The frame is one burst of its own. On success a repaired frame is
    // corrected in place; a repair does not renew the address.
    std::optional<ADSBMessage> decodeRepairing(uint8_t* frame, const float* bitCosts, int64_t timestampUs);
    // Repaired and soft-decoded frames given out so far.
    uint64_t repairedFrames() const { return m_accept.acceptedFrames(); }
    // An address counts as heard this long around its last undamaged frame.
    static constexpr int64_t kHeardKeepUs = ADSBAcceptance::kHeardKeepUs;

    // Mode S parity over the first `bytes` bytes (generator 0xFFF409).
    static uint32_t crc24(const uint8_t* data, size_t bytes);
    // Number of CPR longitude zones at a latitude (degrees), 1..59.
    static int cprNL(double latDeg) { return ADSBPositionDecoder::cprNL(latDeg); }

    // 65,536 magnitudes indexed by I * 256 + Q: 1000 x the normalised length.
    static void fillMagnitudeTable(uint16_t* table);
    // Interleaved I/Q bytes to magnitudes; `out` is resized to bytes / 2.
    static void toMagnitudes(const uint8_t* iq, size_t bytes, const uint16_t* table,
                             std::vector<uint16_t>& out);

    // Searches one block of magnitudes on its own: frames starting in its
    // last 239 samples are cut off. Each frame is stamped with the block
    // time plus its sample offset and passed to `onMessage` in order, but a
    // frame held by ADSBSoftBursts, passed (with its own, earlier time) just
    // before the frame of its aircraft that released it. Returns the number
    // of preambles that passed the test. iq: the 2n interleaved I/Q bytes
    // the magnitudes came from, or null; with them a frame that starts
    // between two samples is also sliced on its carrier, which hears weaker
    // frames there.
    using MessageSink = std::function<void(ADSBMessage&&)>;
    uint64_t scan(const uint16_t* m, size_t n, int64_t blockTimestampUs, const MessageSink& onMessage,
                  const uint8_t* iq = nullptr);

    // Searches the next block of a sample stream. When the block continues
    // the previous one (its first sample's time, blockTimestampUs, is where
    // the previous block ended, within half a microsecond), the previous
    // block's unsearched tail (at most the last 239 magnitudes) is searched
    // again in front of it, so a frame straddling the two is decoded once,
    // stamped with its own time; a frame already decoded is not met twice.
    // Any other block starts the stream afresh. iq as for scan(), given
    // for every block of the stream or for none.
    uint64_t scanStream(const uint16_t* m, size_t n, int64_t blockTimestampUs, const MessageSink& onMessage,
                        const uint8_t* iq = nullptr);
    // Forgets the previous block: the next scanStream starts afresh. Held
    // bursts (and frames of them not yet passed on) are dropped too: a
    // frame of the old stream never comes out in the new one. So are the
    // addresses heard or named and the position halves: nothing of the old
    // stream vouches for a repair or pairs with a frame of the new one.
    void resetStream();

    size_t cachedAircraft() const { return m_positions.aircraft(); }

    // Frames that start between two samples: a second preamble test for
    // pulses shared by two samples, and, when the plain slicing fails its
    // parity, a slicing that models the leak between neighbouring chips
    // (on by default; off only to measure what it adds).
    void setPhaseRecovery(bool on) { m_phaseRecovery = on; }

    // The mean magnitude of an empty sample in the last searched block (the
    // noise floor), 0 before the first search.
    float noiseFloor() const { return m_noiseFloor; }

private:
    int64_t nowUs() const;
    void decodeAirbornePosition(const uint8_t* b, ADSBMessage& msg);
    void sweepCache(int64_t nowUs);
    std::optional<ADSBMessage> decodeChecked(const uint8_t* b, int64_t timestampUs, bool undamaged);
    // The floor over samples a (na of them) followed by b (nb).
    void updateNoiseFloor(const uint16_t* a, size_t na, const uint16_t* b, size_t nb);
    // The slicings of a burst that starts between two samples, each leak
    // model from 0 to lastModel in turn, until one gives a frame (repaired
    // if need be). reread: the plain slicing read the burst with errors, so
    // a whole parity here is a repair by another slicing, taken as one.
    std::optional<ADSBMessage> sliceStraddlingAll(const float* w, float floor, int64_t timestampUs, int lastModel,
                                                  bool reread);
    // A slicing between two samples whose parity holds, one of a burst's
    // several tests of it: an address heard or named by another burst comes
    // out, a new one is held (ADSBSoftBursts::holdFrame) until one names it.
    std::optional<ADSBMessage> decodeStraddled(const uint8_t* frame, int64_t timestampUs);
    // A slicing decoded as the repair paths judged it (ADSBRepairPaths::Verdict).
    std::optional<ADSBMessage> decodeJudged(const uint8_t* frame, ADSBRepairPaths::Verdict verdict, int64_t timestampUs);
    // Scans starts first..n-240 of m, whose sample 0 lies at start2x (in
    // half microseconds, i.e. samples at 2 MS/s). Sets next2x to the first
    // start not yet searched (past the last decoded frame or the last start).
    uint64_t scanFrom(const uint16_t* m, const uint8_t* iq, size_t n, size_t first, int64_t start2x,
                      const MessageSink& onMessage, int64_t& next2x);

    ClockUs m_clock;
    ADSBPositionDecoder m_positions;
    int64_t m_lastCacheSweep = 0;
    bool m_phaseRecovery = true;
    ADSBAcceptance m_accept;
    ADSBSoftBursts m_soft{m_accept};
    ADSBRepairPaths m_repairs{m_accept};
    std::vector<ADSBSoftBursts::Frame> m_released;  // reused for what m_soft releases
    float m_noiseFloor = 0.f;
    ADSBStreamCarry m_stream;  // what scanStream keeps between blocks
};

}  // namespace QELTQuorvel
