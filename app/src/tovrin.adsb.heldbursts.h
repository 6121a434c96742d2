// The store of held bursts: extended squitters sliced on soft decisions
// that no address could decode alone, kept a while for a later burst of
// their aircraft, each with its own time, an age limit and a reset.
#pragma once

#include "tovrin.adsb.softdecode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QELTQuorvel {

// One burst as the soft decoder saw it. Plain value.
struct ADSBHeldBurst {
    static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;  // no 24-bit address is this
    ADSBSoftDecode::Trellis trellis;
    ADSBSoftDecode::AddressEnds ends;
    float best = 0;      // the cost of its best bits regardless of parity
    float noise = 0;     // per sample, from what those leave unexplained
    float snr = 0;       // a whole chip's power over that noise
    float ownBest = 0;   // the cost of its best frame with the address left free
    uint32_t address = 0;  // the address of its best bits
    uint32_t coded = 0;    // the address of its best frame (zero parity)
    uint32_t refused = kNoAddress;  // the last address it gave no frame under
    int addressesTried = 0;         // searches under an address of its own or pinned
    int64_t timestampUs = 0;        // the burst's own time
};

// Owned by one thread (the decoder's); not thread-safe. Nothing blocks or
// throws; at most kCapacity bursts are held (about 2 KB each).
class ADSBHeldBursts {
public:
    // A ring: the oldest burst is overwritten first. Bursts of one aircraft
    // come a fraction of a second apart, so a few dozen cover the bursts of
    // the aircraft heard weakly in the last second or so.
    static constexpr size_t kCapacity = 64;
    // A held burst never pairs with, nor is released by, a frame further
    // from it than this: its address is remembered no longer (the same
    // limit as for an address heard), and a frame older than that would be
    // drawn where the aircraft has long left.
    static constexpr int64_t kMaxAgeUs = 60'000'000;
    // Two starts of one burst lie closer than this.
    static constexpr int64_t kSameBurstUs = 120;

    // Holds a burst; a second start of the burst held last replaces it when
    // it fits better (a higher snr), and is dropped otherwise.
    void hold(const ADSBHeldBurst& burst);
    // Drops the held starts of the burst at atUs (it gave its frame).
    void useUp(int64_t atUs);
    // Drops every burst: a new stream (a reset, a retune, a new session)
    // shares no aircraft's bursts with the old one.
    void clear();

    // Calls f(burst) for each held burst that a frame at frameUs may pair
    // with or release: not used up, not a start of the same burst, and
    // within kMaxAgeUs. Bursts beyond that age are dropped on the way. f may
    // call useUp.
    template <class F>
    void forEachNear(int64_t frameUs, F&& f) {
        for (size_t k = 0; k < m_bursts.size(); ++k) {
            ADSBHeldBurst& b = m_bursts[k];
            if (b.timestampUs == kUsedUp) continue;
            const int64_t apart = frameUs > b.timestampUs ? frameUs - b.timestampUs : b.timestampUs - frameUs;
            if (apart > kMaxAgeUs) {
                b.timestampUs = kUsedUp;
                continue;
            }
            if (apart < kSameBurstUs) continue;
            f(b);
        }
    }
    // Whether `b` (a reference forEachNear gave) is still held.
    static bool held(const ADSBHeldBurst& b) { return b.timestampUs != kUsedUp; }
    size_t heldCount() const;

private:
    static constexpr int64_t kUsedUp = INT64_MIN;
    std::vector<ADSBHeldBurst> m_bursts;
    size_t m_next = 0;
};

}  // namespace QELTQuorvel
