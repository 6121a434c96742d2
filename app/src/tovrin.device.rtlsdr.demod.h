// Demodulators of the RTL-SDR stream: wide FM, narrow FM and AM from
// unsigned 8-bit IQ to mono float audio at exactly 48 000 samples/s, and the
// block squelch. Pure functions over an explicit state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QELTQuorvel {

// What the streaming thread makes of the samples.
enum class DemodMode : uint8_t { Raw = 0, WFM = 1, NFM = 2, AM = 3, USB = 4, LSB = 5 };

inline constexpr uint32_t kAudioRateHz = 48000;

// Squelch levels at or below this disable the squelch.
inline constexpr float kSquelchOffDb = -900.0f;

// Everything a demodulator carries from one block to the next. A new
// (value-initialised) state is the state of a fresh stream.
struct DemodState {
    float prevI = 0, prevQ = 0;   // FM phase reference
    float deemph = 0;             // wide FM de-emphasis
    float fmDc = 0, fmSmooth = 0;
    float amDc = 0, amSmooth = 0;
    // Rate conversion: every input sample spans kAudioRateHz units and every
    // output sample inputRate units, so windows fall on exact positions and
    // the output rate is exactly kAudioRateHz whatever the input rate.
    uint32_t inputRateSps = 0;  // 0: not set up yet
    uint32_t unitsLeft = 0;     // of the output sample being integrated
    float acc = 0;              // weighted sum of that sample so far
};

// Appends to out the audio of the bytes / 2 IQ pairs of iq sampled at
// rateSps. The FM detector scales by the rate: a deviation in hertz gives
// one level at every rate, full deviation (75 kHz wide, 5 kHz narrow) the
// same level in both. A change of rate starts a new output window; filter states carry
// over. An odd trailing byte is ignored. rateSps 0 yields nothing.
void demodulateFm(const uint8_t* iq, size_t bytes, uint32_t rateSps, bool wide, DemodState& state,
                  std::vector<float>& out);
void demodulateAm(const uint8_t* iq, size_t bytes, uint32_t rateSps, DemodState& state, std::vector<float>& out);

// Dispatches on mode: WFM, NFM and AM append audio; Raw, USB and LSB append
// nothing. Returns the number of samples appended.
size_t demodulate(DemodMode mode, const uint8_t* iq, size_t bytes, uint32_t rateSps, DemodState& state,
                  std::vector<float>& out);

// RMS level of a block in dB (20 log10(rms + 1e-20)); -400 dB for an empty block.
float blockLevelDb(const float* samples, size_t count);

// Silences (zeroes) the whole block when its level is below levelDb and the
// squelch is on (levelDb above kSquelchOffDb). Returns true when silenced.
bool applySquelch(std::vector<float>& block, float levelDb);

}  // namespace QELTQuorvel
