// Extended squitters decoded on soft decisions: a burst half a sample off
// the grid, on its carrier, decoded over its whole parity code alone,
// under an address known, or with another held burst of its aircraft;
// held when nothing comes out, and released by a later frame of its
// aircraft. Every frame found here comes out only through ADSBAcceptance.
// Frames sliced between two samples whose address no burst has named yet
// wait here too, for a frame of another burst that names it.
#pragma once

#include "tovrin.adsb.acceptance.h"
#include "tovrin.adsb.heldbursts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QELTQuorvel {

// Owned by one thread (the decoder's); not thread-safe. Nothing blocks or
// throws; it holds at most ADSBHeldBursts::kCapacity bursts,
// kHeldFrames frames and the frames released since the caller last took them.
class ADSBSoftBursts {
public:
    static constexpr size_t kFrameBytes = 14;
    struct Frame {
        uint8_t bytes[kFrameBytes] = {};
        int64_t timestampUs = 0;  // the burst's own time
    };

    // accept: the decoder's one acceptance rule; not owned, outlives this.
    explicit ADSBSoftBursts(ADSBAcceptance& accept) : m_accept(accept) {}

    // One DF 17 burst that starts half a sample after w[0], projected onto
    // its carrier (w[-1] .. w[239], noise centred on 0). True with its
    // frame in `frame` when a frame of its own, or one under an address
    // known or shared with a held burst, passes the acceptance rule (a
    // held partner's frame is then released too); otherwise the burst is
    // held for the bursts after it.
    bool decode(const float* w, int64_t timestampUs, uint8_t* frame);
    // A frame whose parity holds (DF 11 in its first 7 bytes, or DF 17)
    // from a burst at atUs, held until a frame of another burst names its
    // address; the same frame from another start of the burst is held once.
    // The oldest goes first past kHeldFrames, and none is released further
    // than ADSBHeldBursts::kMaxAgeUs from the frame that names it.
    static constexpr size_t kHeldFrames = 64;
    void holdFrame(const uint8_t* frame, int64_t atUs);
    // Frames of held bursts that `icao` (given out at frameUs) now
    // decodes, and held frames of `icao` from other bursts, are released;
    // the held starts and frames of the burst at frameUs are dropped (it
    // gave its frame).
    void release(uint32_t icao, int64_t frameUs);
    // Moves the frames released so far, oldest first, into `out` (cleared first).
    void takeReleased(std::vector<Frame>& out);
    bool hasReleased() const { return !m_released.empty(); }
    // How a frame repaired on hard decisions (14 bytes) fits the samples
    // it was sliced from, judged as a soft frame is: s the 224 data
    // samples, first and second the slicing's expected samples by bits (as
    // ADSBSlicer::StraddleFit holds them). The widest soft search runs on
    // the same samples; the lead is how far the repaired frame fits ahead of
    // every other frame it met (negative when it met a closer one).
    // parityTries: the error patterns the burst's repairs tested so far.
    static ADSBAcceptance::SoftFit repairFit(const float* s, const float first[2][2], const float second[2][2],
                                             const uint8_t* frame, double parityTries);
    // Drops every held burst and released frame: a new stream shares none.
    void clear();
    size_t heldCount() const { return m_held.heldCount(); }

private:
    bool decodeShared(ADSBHeldBurst& b, uint8_t* frame);
    // `frame` at atUs through the acceptance rule; fit as the search found it.
    bool giveOut(const uint8_t* frame, int64_t atUs, const ADSBAcceptance::SoftFit& fit);
    void insertReleased(const uint8_t* frame, int64_t atUs);

    ADSBAcceptance& m_accept;
    ADSBHeldBursts m_held;
    std::vector<Frame> m_released;    // in time order
    std::vector<Frame> m_heldFrames;  // oldest first
};

}  // namespace QELTQuorvel
