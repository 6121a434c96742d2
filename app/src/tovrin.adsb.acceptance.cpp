// The one acceptance rule for repaired and soft-decoded frames.
#include "tovrin.adsb.acceptance.h"

#include "tovrin.adsb.repair.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QELTQuorvel {

namespace {

uint32_t addressOf(const uint8_t* b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }

// An identification's eight 6-bit characters must be letters, digits or
// a space: a transponder sends no others, and a wrong repair often does.
bool identificationInAlphabet(const uint8_t* b) {
    uint64_t chars = 0;
    for (int n = 5; n <= 10; ++n) chars = chars << 8 | b[n];
    for (int k = 0; k < 8; ++k) {
        const unsigned c = unsigned(chars >> (6 * (7 - k))) & 0x3F;
        const bool letter = c >= 1 && c <= 26, digit = c >= 48 && c <= 57;
        if (!letter && !digit && c != 32) return false;
    }
    return true;
}

// The tables are swept of what no frame can use any more this often (of frame time).
constexpr int64_t kSweepEveryUs = 30'000'000;

}  // namespace

float ADSBAcceptance::requiredLead(double candidates) {
    return float(2.0 * std::log(std::max(candidates, 1.0) / (2.0 * kFalseFrameRate)));
}

bool ADSBAcceptance::within(int64_t atUs, int64_t frameUs) { return std::llabs(frameUs - atUs) <= kHeardKeepUs; }
bool ADSBAcceptance::apart(int64_t aUs, int64_t bUs) { return std::llabs(aUs - bUs) >= kSameBurstUs; }

void ADSBAcceptance::noteHeard(uint32_t icao, int64_t frameUs) {
    sweep(frameUs);
    auto [it, fresh] = m_heard.try_emplace(icao, frameUs);
    if (!fresh) it->second = std::max(it->second, frameUs);
}

bool ADSBAcceptance::heard(uint32_t icao, int64_t frameUs) const {
    const auto it = m_heard.find(icao);
    return it != m_heard.end() && within(it->second, frameUs);
}

bool ADSBAcceptance::addressKnown(uint32_t icao, int64_t frameUs) const {
    if (heard(icao, frameUs)) return true;
    const auto it = m_named.find(icao);
    return it != m_named.end() && apart(it->second, frameUs) && within(it->second, frameUs);
}

void ADSBAcceptance::noteNamed(uint32_t icao, int64_t frameUs) {
    sweep(frameUs);
    m_named[icao] = frameUs;
}

bool ADSBAcceptance::vouched(uint32_t icao, int64_t frameUs) {
    // A repair of noise names a random one of 16 million addresses; two
    // such repairs naming the same address within a minute do not happen,
    // while an aircraft whose every frame is damaged squitters several
    // times a second. The first repair of an address is only noted.
    // Slicings of one burst are one frame, not two.
    sweep(frameUs);
    const auto [it, first] = m_named.try_emplace(icao, frameUs);
    if (first) return false;
    if (!apart(it->second, frameUs)) return false;
    const bool ok = within(it->second, frameUs);
    it->second = frameUs;
    return ok;
}

bool ADSBAcceptance::nearKnown(uint32_t icao, int64_t frameUs) const {
    auto close = [icao](uint32_t a) { return a != icao && __builtin_popcount(a ^ icao) <= kNeighbourBits; };
    for (const auto& [a, atUs] : m_heard)
        if (close(a) && within(atUs, frameUs)) return true;
    for (const auto& [a, atUs] : m_givenOut)
        if (close(a) && within(atUs, frameUs)) return true;
    return false;
}

bool ADSBAcceptance::framePasses(const uint8_t* frame, int64_t frameUs, const SoftFit& fit) const {
    if ((frame[0] >> 3) != 17 || ADSBBitRepair::syndrome(frame) != 0) return false;
    const unsigned tc = frame[4] >> 3;
    if (tc >= 1 && tc <= 4 && !identificationInAlphabet(frame)) return false;
    if (!fitPasses(fit)) return false;
    return !fit.pinned || (fit.overOwnBest <= 0.f && !nearKnown(addressOf(frame + 1), frameUs));
}

bool ADSBAcceptance::wouldAccept(const uint8_t* frame, int64_t frameUs, const SoftFit& fit) const {
    const uint32_t icao = addressOf(frame + 1);
    return framePasses(frame, frameUs, fit) && (fit.pairConfirmed || addressKnown(icao, frameUs));
}

bool ADSBAcceptance::accept(const uint8_t* frame, int64_t frameUs, const SoftFit& fit) {
    if (!framePasses(frame, frameUs, fit)) return false;
    const uint32_t icao = addressOf(frame + 1);
    const bool pair = fit.pairConfirmed;
    if (!heard(icao, frameUs) && !pair && !vouched(icao, frameUs)) return false;
    if (pair) noteNamed(icao, frameUs);
    auto [it, fresh] = m_givenOut.try_emplace(icao, frameUs);
    if (!fresh) it->second = std::max(it->second, frameUs);
    ++m_accepted;
    return true;
}

void ADSBAcceptance::sweep(int64_t frameUs) {
    m_newestUs = std::max(m_newestUs, frameUs);
    if (m_newestUs - m_lastSweepUs <= kSweepEveryUs) return;
    m_lastSweepUs = m_newestUs;
    for (auto* table : {&m_heard, &m_named, &m_givenOut})
        for (auto it = table->begin(); it != table->end();) {
            if (m_newestUs - it->second > kHeardKeepUs)
                it = table->erase(it);
            else
                ++it;
        }
}

void ADSBAcceptance::clear() {
    m_heard.clear();
    m_named.clear();
    m_givenOut.clear();
    m_newestUs = m_lastSweepUs = 0;
}

}  // namespace QELTQuorvel
