// Extended squitters decoded on soft decisions, alone, under an address
// known, with a held burst of their aircraft, or released by a later frame.
#include "tovrin.adsb.softbursts.h"

#include "tovrin.adsb.repair.h"
#include "tovrin.adsb.slicer.h"
#include "tovrin.adsb.softdecode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QELTQuorvel {

namespace {

// Searched only above these powers of a whole chip over the noise: as
// the preamble shows it, and as the whole frame does. A chip at 7 noise
// powers in the preamble's eight samples is about 4.4 standard
// deviations of its noise, so noise alone rarely reaches it; and a chip
// below 12 noise powers leaves each of 112 bits wrong with a chance of
// erfc(sqrt(12/2) / sqrt(2)) / 2 = 0.7 %, so about one bit in a frame,
// and a frame weaker than that cannot lead its neighbours by the lead
// ADSBAcceptance asks.
constexpr float kSoftMinPreambleSnr = 7.f;
constexpr float kSoftMinSnr = 12.f;
// How far the search goes: single flips of the least reliable
// positions outside the parity set, pairs among fewer of them. The
// 24 parity positions plus 40 single flips reach past the bits a frame
// at kSoftMinSnr gets wrong (about one, rarely more than five).
constexpr int kSoftSingleFlips = 40;
constexpr int kSoftPairFlips = 16;
// Under a pinned address the address bits are fixed, so fewer positions
// remain free: a narrower search, over bits alone, first turns most
// addresses away. It only screens: what comes out is judged on the wide
// search over bits and transitions.
constexpr int kSoftPinnedSingleFlips = 24;
constexpr int kSoftPinnedPairFlips = 12;
// A frame that passes is searched again this widely before it comes
// out: a narrow search can miss a frame that fits closer (or the sent
// frame itself), and the lead it measured is then too large.
constexpr int kSoftWideSingleFlips = 88;
constexpr int kSoftWidePairFlips = 48;
// An address is tried on a burst only when its bits fit within this
// many noise powers of the burst's best bits: each wrong address bit
// costs a bit's share of a chip's power (about a quarter of kSoftMinSnr
// at the weakest), so this admits a few bits off, not a random address
// (12 bits off on average). At most kSoftAddressTries per burst.
constexpr float kSoftMaxAddressExcess = 24.f;
constexpr int kSoftAddressTries = 3;
// An address known is weighed only when it differs from the burst's
// best bits in at most this many bits: every bit more costs the fit at
// least a few noise powers, and a crowd of addresses is passed over at
// the cost of a comparison each.
constexpr int kSoftMaxAddressBitsOff = 6;

// The 24 bits from b on: a frame's address from its byte 1.
uint32_t frameAddress(const uint8_t* b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }

// Free bits, but for the downlink format of an extended squitter (17).
void df17Pins(int8_t* pinned) {
    std::fill(pinned, pinned + ADSBSoftDecode::kBits, int8_t(-1));
    constexpr int8_t kDf17[5] = {1, 0, 0, 0, 1};
    std::copy(kDf17, kDf17 + 5, pinned);
}

// The noise a frame's fit is judged by. The best bits regardless of parity
// fit the samples closer than the frame sent (they chose each pair to fit),
// so what they leave unexplained runs a few per cent under the noise, and
// leads measured by it look larger than they are. A frame that fits its
// 224 samples with its level fitted leaves 223 samples' worth of noise when
// it is the frame sent, and more when it is not: the larger of the two.
float judgingNoise(float bestBitsNoise, float frameCost) {
    return std::max(bestBitsNoise, frameCost / float(2 * ADSBSoftDecode::kBits - 1));
}

// A burst may pass the preamble test at more than one start (noise moves
// its pulses' shares between samples), and each start is searched on its
// own: two are counted for each burst.
constexpr double kSearchedStarts = 2;

// How a search's chosen frame fits its burst, in noise powers, and how
// many frames the searches of the burst have compared so far: the widest
// search's frames under each address tried, at each start.
ADSBAcceptance::SoftFit fitOf(const ADSBSoftDecode::Result& r, const ADSBHeldBurst& b, bool pinned) {
    ADSBAcceptance::SoftFit fit;
    const float noise = judgingNoise(b.noise, r.cost);
    fit.candidates = kSearchedStarts * std::max(b.addressesTried, 1) *
                     ADSBSoftDecode::candidates(kSoftWideSingleFlips, kSoftWidePairFlips);
    fit.excess = (r.cost - b.best) / noise;
    fit.lead = (r.runnerUp - r.cost) / noise;
    fit.overOwnBest = pinned ? (r.cost - b.ownBest) / noise : 0.f;
    fit.pinned = pinned;
    return fit;
}

// How much worse the burst's best bits with address `icao` fit, in noise powers.
float addressExcess(const ADSBHeldBurst& b, uint32_t icao) {
    return (ADSBSoftDecode::addressCost(b.trellis, b.ends, icao) - b.best) / b.noise;
}

// The burst's frame with `icao` pinned, under the narrower search or the
// wide one (`wide`); fit receives how it fits. False when it fails the fit
// gates of ADSBAcceptance.
bool decodePinned(ADSBHeldBurst& b, uint32_t icao, uint8_t* frame, bool wide, ADSBAcceptance::SoftFit& fit) {
    constexpr size_t kBits = ADSBSoftDecode::kBits;
    if (!wide) ++b.addressesTried;
    int8_t pinned[kBits];
    df17Pins(pinned);
    for (size_t k = 0; k < ADSBSoftDecode::kAddressBits; ++k)
        pinned[ADSBSoftDecode::kAddressFirst + k] = int8_t(icao >> (ADSBSoftDecode::kAddressBits - 1 - k) & 1);
    uint8_t hard[kBits];
    float reliability[kBits], transitions[kBits];
    ADSBSoftDecode::reliabilities(b.trellis, pinned, hard, reliability, nullptr, transitions);
    // Measured against the burst's best bits under any address: an address
    // the samples do not bear out costs far more than the gate allows.
    const ADSBSoftDecode::Result r =
        wide ? ADSBSoftDecode::decode(b.trellis, hard, reliability, kSoftWideSingleFlips, kSoftWidePairFlips,
                                      transitions)
             : ADSBSoftDecode::decode(b.trellis, hard, reliability, kSoftPinnedSingleFlips, kSoftPinnedPairFlips);
    fit = fitOf(r, b, icao != b.coded);
    if (!ADSBAcceptance::fitPasses(fit)) return false;
    std::copy(r.frame, r.frame + ADSBSoftDecode::kBytes, frame);
    return ADSBBitRepair::syndrome(frame) == 0 && frameAddress(frame + 1) == icao;
}

// Both searches for a held burst, which remembers the address it last gave
// nothing under and is not decoded under it again.
bool decodeKept(ADSBHeldBurst& b, uint32_t icao, uint8_t* frame, ADSBAcceptance::SoftFit& fit) {
    if (b.refused == icao) return false;
    // The narrow search turns most addresses away; the wide one decides.
    if (decodePinned(b, icao, frame, false, fit) && decodePinned(b, icao, frame, true, fit)) return true;
    b.refused = icao;
    return false;
}

}  // namespace

bool ADSBSoftBursts::decode(const float* w, int64_t timestampUs, uint8_t* frame) {
    // Half of each chip in each of its two samples.
    constexpr int kHalfTrailing = 4;
    // The preamble at this phase: its pulses fill samples 0-3 and 7-10 half
    // each, samples 4-6 and 11-15 are empty. Too weak a burst is not searched.
    if (ADSBSlicer::carrierPreambleSnr(w) < kSoftMinPreambleSnr) return false;
    float first[2][2], second[2][2];
    if (!ADSBSlicer::straddleLevels(w, kHalfTrailing, 0.f, first, second)) return false;
    constexpr size_t kBits = ADSBSoftDecode::kBits;
    ADSBHeldBurst burst;
    ADSBSoftDecode::Trellis& trellis = burst.trellis;
    const float* s = w + ADSBSlicer::kDataOffset;
    ADSBSoftDecode::build(s, first, second, trellis);
    int8_t pinned[kBits];
    df17Pins(pinned);
    uint8_t hard[kBits];
    float reliability[kBits], transitions[kBits];
    float best = ADSBSoftDecode::reliabilities(trellis, pinned, hard, reliability, &burst.ends, transitions);
    // The preamble gives the level roughly; the whole frame under its best
    // bits gives it better (every prediction scales with it), and the bits
    // are found again at that level.
    const float k = ADSBSoftDecode::levelScale(s, first, second, hard);
    if (k > 0.f) {
        for (auto* row : {first[0], first[1], second[0], second[1]})
            for (int b = 0; b < 2; ++b) row[b] *= k;
        ADSBSoftDecode::build(s, first, second, trellis);
        best = ADSBSoftDecode::reliabilities(trellis, pinned, hard, reliability, &burst.ends, transitions);
    }
    // The noise per sample, from what the best sequence leaves unexplained.
    const float noise = best / float(2 * kBits);
    const float level = first[0][1];  // a whole chip
    if (!(noise > 0.f) || level * level < kSoftMinSnr * noise) return false;
    burst.best = best;
    burst.noise = noise;
    burst.snr = level * level / noise;
    burst.timestampUs = timestampUs;
    burst.addressesTried = 1;
    for (size_t b = 0; b < ADSBSoftDecode::kAddressBits; ++b)
        burst.address = burst.address << 1 | hard[ADSBSoftDecode::kAddressFirst + b];
    ADSBSoftDecode::Result r =
        ADSBSoftDecode::decode(trellis, hard, reliability, kSoftSingleFlips, kSoftPairFlips, transitions);
    burst.coded = frameAddress(r.frame + 1);
    burst.ownBest = r.cost;
    if (ADSBAcceptance::fitPasses(fitOf(r, burst, false))) {
        // Its own frame: searched again more widely before it comes out (a
        // frame that led because the narrow search missed a closer one, or
        // the sent frame itself, must not), and only when its address is
        // known; the first naming of an address is noted for the next.
        const uint32_t icao = burst.coded;
        if (m_accept.addressKnown(icao, timestampUs)) {
            r = ADSBSoftDecode::decode(trellis, hard, reliability, kSoftWideSingleFlips, kSoftWidePairFlips,
                                       transitions);
            burst.ownBest = std::min(burst.ownBest, r.cost);
            if (frameAddress(r.frame + 1) == icao) {
                if (giveOut(r.frame, timestampUs, fitOf(r, burst, false))) {
                    std::copy(r.frame, r.frame + kFrameBytes, frame);
                    return true;
                }
            }
        } else {
            m_accept.noteNamed(icao, timestampUs);
        }
    }
    return decodeShared(burst, frame);
}

bool ADSBSoftBursts::decodeShared(ADSBHeldBurst& b, uint8_t* frame) {
    // Addresses known (heard undamaged, or named by a repair), and the ones
    // this burst shares with a held one: the closest fits first.
    struct Candidate {
        float excess;
        uint32_t icao;
        ADSBHeldBurst* held;  // the held burst it was found with, or null
    };
    Candidate tries[kSoftAddressTries];
    int count = 0;
    auto offer = [&](const Candidate& c) {
        if (!(c.excess <= kSoftMaxAddressExcess)) return;
        for (int k = 0; k < count; ++k)
            if (tries[k].icao == c.icao && tries[k].held == c.held) return;
        int at = count;
        while (at > 0 && tries[at - 1].excess > c.excess) --at;
        if (at >= kSoftAddressTries) return;
        count = std::min(count + 1, kSoftAddressTries);
        for (int k = count - 1; k > at; --k) tries[k] = tries[k - 1];
        tries[at] = c;
    };
    auto near = [&b](uint32_t icao) { return __builtin_popcount(icao ^ b.address) <= kSoftMaxAddressBitsOff; };
    m_accept.forEachKnown(b.timestampUs, [&](uint32_t icao) {
        if (near(icao)) offer({addressExcess(b, icao), icao, nullptr});
    });
    // With each held burst: the address both fit best together, and the
    // best bits' or best frame's address of either that both bear out.
    m_held.forEachNear(b.timestampUs, [&](ADSBHeldBurst& o) {
        uint32_t icao = 0;
        const float joint = ADSBSoftDecode::jointAddress(b.trellis, b.ends, b.noise, o.trellis, o.ends, o.noise, icao);
        offer({joint - b.best / b.noise - o.best / o.noise, icao, &o});
        for (uint32_t own : {b.address, b.coded, o.address, o.coded}) {
            if (own == icao || !near(own) || __builtin_popcount(own ^ o.address) > kSoftMaxAddressBitsOff) continue;
            offer({addressExcess(b, own) + addressExcess(o, own), own, &o});
        }
    });
    for (int t = 0; t < count; ++t) {
        const Candidate& c = tries[t];
        ADSBAcceptance::SoftFit fit;
        if (!c.held) {
            if (!decodePinned(b, c.icao, frame, false, fit) || !decodePinned(b, c.icao, frame, true, fit)) continue;
            if (giveOut(frame, b.timestampUs, fit)) return true;
            continue;
        }
        // Two bursts of one aircraft: both must give their frames under the
        // address they share, each passing the rule on its own samples. A
        // frame on the other's support alone is not enough: one burst's
        // errors can name an address a few bits off the sent one, and the
        // other's weak bits hardly refute it.
        ADSBHeldBurst& o = *c.held;
        if (!ADSBHeldBursts::held(o)) continue;  // an earlier try gave its frame
        uint8_t earlier[kFrameBytes];
        ADSBAcceptance::SoftFit otherFit;
        if (!decodePinned(b, c.icao, frame, false, fit) || !decodeKept(o, c.icao, earlier, otherFit)) continue;
        if (!decodePinned(b, c.icao, frame, true, fit)) continue;
        fit.pairConfirmed = otherFit.pairConfirmed = true;
        if (!m_accept.wouldAccept(frame, b.timestampUs, fit) || !m_accept.wouldAccept(earlier, o.timestampUs, otherFit))
            continue;
        const int64_t earlierUs = o.timestampUs;
        m_held.useUp(earlierUs);
        if (giveOut(earlier, earlierUs, otherFit)) insertReleased(earlier, earlierUs);
        if (giveOut(frame, b.timestampUs, fit)) return true;
    }
    // Held for the bursts after it.
    m_held.hold(b);
    return false;
}

void ADSBSoftBursts::holdFrame(const uint8_t* frame, int64_t atUs) {
    const uint32_t icao = frameAddress(frame + 1);
    for (const Frame& f : m_heldFrames)
        if (frameAddress(f.bytes + 1) == icao && std::llabs(f.timestampUs - atUs) < ADSBHeldBursts::kSameBurstUs) return;
    if (m_heldFrames.size() >= kHeldFrames) m_heldFrames.erase(m_heldFrames.begin());
    Frame f;
    const size_t bytes = (frame[0] >> 3) == 11 ? kFrameBytes / 2 : kFrameBytes;
    std::copy(frame, frame + bytes, f.bytes);
    f.timestampUs = atUs;
    m_heldFrames.push_back(f);
}

void ADSBSoftBursts::release(uint32_t icao, int64_t frameUs) {
    for (auto it = m_heldFrames.begin(); it != m_heldFrames.end();) {
        const int64_t apart = std::llabs(it->timestampUs - frameUs);
        if (apart > ADSBHeldBursts::kMaxAgeUs || apart < ADSBHeldBursts::kSameBurstUs) {
            it = m_heldFrames.erase(it);  // too old, or its burst just gave its frame
        } else if (frameAddress(it->bytes + 1) == icao) {
            const Frame f = *it;
            it = m_heldFrames.erase(it);
            m_held.useUp(f.timestampUs);  // the burst may be held for its soft decoding too
            insertReleased(f.bytes, f.timestampUs);
        } else {
            ++it;
        }
    }
    m_held.useUp(frameUs);
    uint8_t frame[kFrameBytes];
    m_held.forEachNear(frameUs, [&](ADSBHeldBurst& k) {
        if (!ADSBHeldBursts::held(k) || !(addressExcess(k, icao) <= kSoftMaxAddressExcess)) return;
        ADSBAcceptance::SoftFit fit;
        if (!decodeKept(k, icao, frame, fit)) return;
        const int64_t at = k.timestampUs;
        if (!giveOut(frame, at, fit)) return;
        m_held.useUp(at);
        insertReleased(frame, at);
    });
}

ADSBAcceptance::SoftFit ADSBSoftBursts::repairFit(const float* s, const float first[2][2], const float second[2][2],
                                                   const uint8_t* frame, double parityTries) {
    constexpr size_t kBits = ADSBSoftDecode::kBits;
    ADSBAcceptance::SoftFit fit;
    fit.parityTries = parityTries;
    fit.candidates = ADSBSoftDecode::candidates(kSoftWideSingleFlips, kSoftWidePairFlips);
    fit.lead = -1.f;
    ADSBSoftDecode::Trellis trellis;
    ADSBSoftDecode::build(s, first, second, trellis);
    int8_t pinned[kBits];
    df17Pins(pinned);
    uint8_t hard[kBits], repaired[kBits];
    float reliability[kBits], transitions[kBits];
    const float best = ADSBSoftDecode::reliabilities(trellis, pinned, hard, reliability, nullptr, transitions);
    const float noise = best / float(2 * kBits);
    if (!(noise > 0.f)) return fit;
    for (size_t b = 0; b < kBits; ++b) repaired[b] = uint8_t(frame[b / 8] >> (7 - b % 8) & 1);
    const float cost = ADSBSoftDecode::pathCost(trellis, repaired);
    const ADSBSoftDecode::Result r =
        ADSBSoftDecode::decode(trellis, hard, reliability, kSoftWideSingleFlips, kSoftWidePairFlips, transitions);
    if (!std::isfinite(r.cost)) return fit;
    const bool same = std::equal(r.frame, r.frame + kFrameBytes, frame);
    const float judging = judgingNoise(noise, cost);
    fit.excess = (cost - best) / judging;
    fit.lead = ((same ? r.runnerUp : r.cost) - cost) / judging;
    return fit;
}

bool ADSBSoftBursts::giveOut(const uint8_t* frame, int64_t atUs, const ADSBAcceptance::SoftFit& fit) {
    return m_accept.accept(frame, atUs, fit);
}

void ADSBSoftBursts::insertReleased(const uint8_t* frame, int64_t atUs) {
    // A burst comes out once: a frame held from another of its slicings goes.
    std::erase_if(m_heldFrames, [atUs](const Frame& h) {
        return std::llabs(h.timestampUs - atUs) < ADSBHeldBursts::kSameBurstUs;
    });
    Frame f;
    std::copy(frame, frame + kFrameBytes, f.bytes);
    f.timestampUs = atUs;
    const auto at = std::upper_bound(m_released.begin(), m_released.end(), atUs,
                                     [](int64_t t, const Frame& x) { return t < x.timestampUs; });
    m_released.insert(at, f);
}

void ADSBSoftBursts::takeReleased(std::vector<Frame>& out) {
    out.clear();
    out.swap(m_released);
}

void ADSBSoftBursts::clear() {
    m_held.clear();
    m_released.clear();
    m_heldFrames.clear();
}

}  // namespace QELTQuorvel
