// The one rule every repaired or soft-decoded Mode S frame passes before it
// comes out, whichever path found it, and the addresses that rule knows:
// heard in undamaged frames, or named by repairs of independent bursts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace QELTQuorvel {

// Owned by one thread (the decoder's); not thread-safe. Nothing blocks or
// throws; the tables hold one entry per address heard within kHeardKeepUs.
// Every time here is a frame's own time (microseconds), never a clock, so
// a frame held back is judged by when it was sent.
class ADSBAcceptance {
public:
    // An address counts as heard this long around its last undamaged frame:
    // an aircraft squitters twice a second, and one silent for a minute may
    // have left (or its address may now be another's by a repair of noise).
    static constexpr int64_t kHeardKeepUs = 60'000'000;
    // Two slicings (or starts) of one burst lie closer than this; frames
    // further apart are independent (a long frame lasts 120 us).
    static constexpr int64_t kSameBurstUs = 120;

    // How well a soft-decoded frame fits its samples, in noise powers (the
    // squared error of one sample's noise). excess: how much worse than the
    // best bits regardless of parity; lead: how much better than the next
    // frame the search met; overOwnBest: how much worse than the best frame
    // the burst gave with its address left free (a frame under an address
    // pinned from elsewhere; 0 for the burst's own frame). pairConfirmed:
    // a second burst gave its own frame under the same address.
    // candidates: how many frames the searches of the burst compared in
    // all (starts x addresses x bit patterns); the lead asked grows with it.
    // parityTries: for a frame repaired on hard decisions, how many error
    // patterns the repairs of its burst tested against its parity (0 for a
    // frame whose parity a soft search solved for: its parity proves nothing).
    struct SoftFit {
        float excess = 0;
        float lead = 0;
        float overOwnBest = 0;
        double candidates = 1;
        double parityTries = 0;
        bool pinned = false;
        bool pairConfirmed = false;
    };

    // A soft frame fits at most this many noise powers worse than the best
    // bits: 224 samples of noise spread their squared error by about
    // sqrt(2 * 224) = 21 noise powers, so the sent frame lies within two
    // spreads of the best bits, and a frame of noise (which must move about
    // 30 bits to reach a codeword) hardly ever does.
    static constexpr float kMaxExcess = 40.f;
    // ...and leads the next frame found by requiredLead(candidates). Under
    // Gaussian noise a frame's log-likelihood is minus half its cost in
    // noise powers, and a wrong frame at any distance from the sent one fits
    // better than it by a lead L with a chance of at most Q(sqrt(L)) <
    // e^(-L/2) / 2. Over N frames compared (the union bound) that is
    // N e^(-L/2) / 2, held below kFalseFrameRate by L = 2 ln(N / (2 rate)).
    // One in a million searched bursts: a receiver in busy airspace
    // searches about a hundred such bursts a second, so one false frame in
    // about three hours, where a lost frame is heard again half a second on.
    static constexpr double kFalseFrameRate = 1e-6;
    static float requiredLead(double candidates);
    // A repair tests error patterns against the 24-bit parity. A burst
    // damaged beyond repair leaves a syndrome as good as random, and one of
    // N patterns matches it by accident with a chance of N 2^-24. The
    // address gate takes nothing off that: the damage of a real frame of an
    // aircraft heard lately mostly misses its address, and the accidental
    // frame carries that address with a wrong field. So a repair stands on
    // its parity alone only while N 2^-24 <= kFalseFrameRate (N <= 16);
    // past that its cost in the bits' own confidences must lead the other
    // frames by requiredLead(parityTries + candidates), as a soft frame's.
    static constexpr double kParityFalseMatch = 1.0 / double(1u << 24);
    // Whether a repair among parityTries patterns stands on its parity alone.
    static bool parityAlone(double parityTries) {
        return parityTries > 0 && parityTries * kParityFalseMatch <= kFalseFrameRate;
    }
    // A frame under an address pinned from elsewhere must fit at least as
    // well as the burst's own best frame (an address the burst's own bits do
    // not favour is a guess), and no other address known lately may lie
    // within this many bits of it: a burst of an aircraft a bit or two away
    // fits the pinned address almost as well, and that aircraft is far
    // likelier than a coincidence.
    static constexpr int kNeighbourBits = 2;

    // An undamaged frame's address, at its own time.
    void noteHeard(uint32_t icao, int64_t frameUs);
    // Whether `icao` was heard undamaged within kHeardKeepUs of frameUs.
    bool heard(uint32_t icao, int64_t frameUs) const;
    // Whether the address part of the rule would hold for `icao` now: heard,
    // or named by a burst at least kSameBurstUs from frameUs, within
    // kHeardKeepUs. No side effect: a search that costs more runs only then.
    bool addressKnown(uint32_t icao, int64_t frameUs) const;
    // An address two independent bursts share: later repairs of it are vouched for.
    void noteNamed(uint32_t icao, int64_t frameUs);

    // The rule. frame: 14 bytes, a repaired or soft-decoded DF 17 frame;
    // fit: how it fits its samples. Accepted when the parity holds, an
    // identification's characters are in the alphabet, the frame passes
    // the fit gates above, and its address was heard, was named by a repair
    // of another burst within kHeardKeepUs (the first repair naming an
    // address is only noted, never accepted), or is shared by a confirming
    // pair. An accepted frame's address is noted as given out (for the
    // neighbour gate) and counted.
    bool accept(const uint8_t* frame, int64_t frameUs, const SoftFit& fit);
    // Whether accept() would take the frame now, without noting anything:
    // a pair of bursts comes out only when both would.
    bool wouldAccept(const uint8_t* frame, int64_t frameUs, const SoftFit& fit) const;
    // The fit gates alone (kParityFalseMatch, kMaxExcess, requiredLead): a
    // cheap search checks them before a costlier one runs.
    static bool fitPasses(const SoftFit& fit) {
        if (parityAlone(fit.parityTries)) return true;
        return fit.excess <= kMaxExcess && fit.lead >= requiredLead(fit.candidates + fit.parityTries);
    }
    uint64_t acceptedFrames() const { return m_accepted; }

    // Calls f(icao) for each address heard or named within kHeardKeepUs of
    // frameUs (named by a burst at least kSameBurstUs away).
    template <class F>
    void forEachKnown(int64_t frameUs, F&& f) const {
        for (const auto& [icao, atUs] : m_heard)
            if (within(atUs, frameUs)) f(icao);
        for (const auto& [icao, named] : m_named)
            if (within(named, frameUs) && !heard(icao, frameUs) && apart(named, frameUs)) f(icao);
    }

    // Forgets every address.
    void clear();

private:
    static bool within(int64_t atUs, int64_t frameUs);
    static bool apart(int64_t aUs, int64_t bUs);
    bool vouched(uint32_t icao, int64_t frameUs);
    bool nearKnown(uint32_t icao, int64_t frameUs) const;
    // The parts of the rule that look at the frame and its fit alone.
    bool framePasses(const uint8_t* frame, int64_t frameUs, const SoftFit& fit) const;
    void sweep(int64_t frameUs);

    std::unordered_map<uint32_t, int64_t> m_heard;     // address: last undamaged frame
    std::unordered_map<uint32_t, int64_t> m_named;     // address: last repair naming it
    std::unordered_map<uint32_t, int64_t> m_givenOut;  // address: last accepted repaired frame
    int64_t m_newestUs = 0;
    int64_t m_lastSweepUs = 0;
    uint64_t m_accepted = 0;
};

}  // namespace QELTQuorvel
