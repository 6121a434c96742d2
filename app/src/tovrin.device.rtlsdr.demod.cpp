// FM and AM demodulation with exact-rate integrate-and-dump to 48 kHz.
#include "tovrin.device.rtlsdr.demod.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace QELTQuorvel {

namespace {

constexpr float kPi = 3.14159265358979f;

// Post-detection filters, per output sample at 48 kHz.
constexpr float kDeemphKeep = 0.934f;  // wide FM de-emphasis pole (about 300 us)
constexpr float kDcKeep = 0.999f;      // DC tracker: about 20 ms time constant
constexpr float kFmSmoothKeep = 0.7f;  // gentle low-pass against detector hiss
// The FM detector works in hertz of deviation, so loudness does not follow
// the sample rate: a full swing (75 kHz broadcast, 5 kHz narrow band) comes
// out at this level before the smoothing, the level a 75 kHz swing had when
// the detector gain was fixed and the dongle ran at 2 048 000 S/s.
constexpr float kFmFullDeviationLevel = 10.0f * 2.0f * 75000.0f / 2048000.0f;
constexpr float kWfmFullDeviationHz = 75000.0f;
constexpr float kNfmFullDeviationHz = 5000.0f;
constexpr float kAmSmoothKeep = 0.75f;
constexpr float kAmGain = 8.0f;

// Byte b stands for (b - 127.5) / 127.5.
const std::array<float, 256> kByteToFloat = [] {
    std::array<float, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = (static_cast<float>(b) - 127.5f) / 127.5f;
    return table;
}();

// atan2 by a minimax polynomial on the first octant: at most about 1e-5 rad
// off, several times faster than std::atan2, which would dominate the FM
// path at 2 MS/s.
inline float fastAtan2(float y, float x) {
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const float lo = std::min(ax, ay);
    const float hi = std::max(ax, ay);
    const float a = lo / (hi + 1e-30f);
    const float s = a * a;
    float r = ((-0.0464964749f * s + 0.15931422f) * s - 0.327622764f) * s * a + a;
    if (ay > ax) r = 1.57079637f - r;
    if (x < 0.0f) r = kPi - r;
    if (y < 0.0f) r = -r;
    return r;
}

void prepareWindow(DemodState& st, uint32_t rateSps) {
    if (st.inputRateSps == rateSps) return;
    st.inputRateSps = rateSps;
    st.unitsLeft = rateSps;
    st.acc = 0.0f;
}

// Adds one input sample to the output window; emit(average) is called for
// each output sample the sample completes. scale = output rate / input rate.
template <typename Emit>
inline void integrate(float x, DemodState& st, float scale, Emit&& emit) {
    if (st.unitsLeft > kAudioRateHz) {
        st.acc += x;
        st.unitsLeft -= kAudioRateHz;
        return;
    }
    const float part = static_cast<float>(st.unitsLeft) / static_cast<float>(kAudioRateHz);
    emit((st.acc + x * part) * scale);
    uint32_t rest = kAudioRateHz - st.unitsLeft;
    // Only an input slower than the output has whole windows inside one sample.
    while (rest >= st.inputRateSps) {
        emit(x);
        rest -= st.inputRateSps;
    }
    st.acc = x * (static_cast<float>(rest) / static_cast<float>(kAudioRateHz));
    st.unitsLeft = st.inputRateSps - rest;
}

}  // namespace

void demodulateFm(const uint8_t* iq, size_t bytes, uint32_t rateSps, bool wide, DemodState& st,
                  std::vector<float>& out) {
    if (rateSps == 0 || !iq) return;
    prepareWindow(st, rateSps);
    const size_t pairs = bytes / 2;
    out.reserve(out.size() + pairs * kAudioRateHz / rateSps + 2);
    const float scale = static_cast<float>(kAudioRateHz) / static_cast<float>(rateSps);
    // avgPhase / pi is 2 x deviation / rate; this turns it into deviation
    // over full deviation, times the full-deviation level.
    const float fullDeviationHz = wide ? kWfmFullDeviationHz : kNfmFullDeviationHz;
    const float gain = kFmFullDeviationLevel * static_cast<float>(rateSps) / (2.0f * fullDeviationHz);

    auto emit = [&](float avgPhase) {
        float u = avgPhase / kPi;
        if (wide) {
            st.deemph = kDeemphKeep * st.deemph + (1.0f - kDeemphKeep) * u;
            u = st.deemph;
        }
        st.fmDc = kDcKeep * st.fmDc + (1.0f - kDcKeep) * u;
        st.fmSmooth = kFmSmoothKeep * st.fmSmooth + (1.0f - kFmSmoothKeep) * (gain * (u - st.fmDc));
        out.push_back(std::tanh(st.fmSmooth));
    };

    float prevI = st.prevI;
    float prevQ = st.prevQ;
    for (size_t k = 0; k < pairs; ++k) {
        const float i = kByteToFloat[iq[2 * k]];
        const float q = kByteToFloat[iq[2 * k + 1]];
        // Angle between this sample and the previous one.
        const float phase = fastAtan2(prevI * q - prevQ * i, prevI * i + prevQ * q);
        prevI = i;
        prevQ = q;
        integrate(phase, st, scale, emit);
    }
    st.prevI = prevI;
    st.prevQ = prevQ;
}

void demodulateAm(const uint8_t* iq, size_t bytes, uint32_t rateSps, DemodState& st, std::vector<float>& out) {
    if (rateSps == 0 || !iq) return;
    prepareWindow(st, rateSps);
    const size_t pairs = bytes / 2;
    out.reserve(out.size() + pairs * kAudioRateHz / rateSps + 2);
    const float scale = static_cast<float>(kAudioRateHz) / static_cast<float>(rateSps);

    auto emit = [&](float avg) {
        st.amDc = kDcKeep * st.amDc + (1.0f - kDcKeep) * avg;
        st.amSmooth = kAmSmoothKeep * st.amSmooth + (1.0f - kAmSmoothKeep) * (avg - st.amDc);
        out.push_back(std::tanh(kAmGain * st.amSmooth));
    };

    for (size_t k = 0; k < pairs; ++k) {
        const float i = kByteToFloat[iq[2 * k]];
        const float q = kByteToFloat[iq[2 * k + 1]];
        integrate(std::sqrt(i * i + q * q), st, scale, emit);
    }
}

size_t demodulate(DemodMode mode, const uint8_t* iq, size_t bytes, uint32_t rateSps, DemodState& state,
                  std::vector<float>& out) {
    const size_t before = out.size();
    switch (mode) {
    case DemodMode::WFM: demodulateFm(iq, bytes, rateSps, true, state, out); break;
    case DemodMode::NFM: demodulateFm(iq, bytes, rateSps, false, state, out); break;
    case DemodMode::AM: demodulateAm(iq, bytes, rateSps, state, out); break;
    default: break;  // Raw, USB and LSB make no audio
    }
    return out.size() - before;
}

float blockLevelDb(const float* samples, size_t count) {
    if (!samples || count == 0) return -400.0f;
    double sum = 0.0;
    for (size_t k = 0; k < count; ++k) sum += static_cast<double>(samples[k]) * samples[k];
    const double rms = std::sqrt(sum / static_cast<double>(count));
    return static_cast<float>(20.0 * std::log10(rms + 1e-20));
}

bool applySquelch(std::vector<float>& block, float levelDb) {
    if (levelDb <= kSquelchOffDb || block.empty()) return false;
    if (blockLevelDb(block.data(), block.size()) >= levelDb) return false;
    std::fill(block.begin(), block.end(), 0.0f);
    return true;
}

}  // namespace QELTQuorvel
