// Carrier file reader and the generator that turns carriers into IQ bytes.
#include "tovrin.device.rtlsdr.carriers.h"

#include "quorvel.logging.engine.h"
#include "tovrin.device.rtlsdr.spectrum.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <sstream>

namespace QELTQuorvel {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The noise is the same on every run and for every read size.
constexpr uint64_t kNoiseSeed = 0x51E7C0DEu;
// Levels above full scale would only clip.
constexpr double kMaxLevelDbfs = 0.0;
// A band repeats after this many samples: tones rate / N apart (125 Hz at
// 2.048 MS/s), far finer than any analysis bin, so it reads as flat noise.
constexpr size_t kBandPeriodSamples = 16384;

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [-1, 1) from 32 bits.
double uniform(uint32_t bits) { return bits / 2147483648.0 - 1.0; }

// Nearly Gaussian, mean 0 and variance 1: the sum of the four 16-bit
// uniforms in 64 bits (variance 4/3 before scaling).
double bell(uint64_t bits) {
    double sum = 0.0;
    for (int part = 0; part < 4; ++part) sum += static_cast<uint16_t>(bits >> (16 * part)) / 32768.0 - 1.0;
    return sum * 0.8660254037844386;  // sqrt(3 / 4)
}

double fraction(double cycles) { return cycles - std::floor(cycles); }

uint8_t toByte(double x) {
    const double b = std::lround(x * 127.5 + 127.5);
    return static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
}

bool toNumber(const std::string& word, double* out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

std::string lowered(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

// The optional "rolloff MHz" and "pilot dB" after a band's width, each once
// and in either order.
std::string readBandOptions(const std::vector<std::string>& words, size_t first, GeneratedCarrier* band) {
    bool rolloffSeen = false;
    for (size_t k = first; k < words.size(); k += 2) {
        const std::string option = lowered(words[k]);
        double value = 0.0;
        const bool hasValue = k + 1 < words.size() && toNumber(words[k + 1], &value);
        if (option == "rolloff" && !rolloffSeen) {
            if (!hasValue || value < 0.0 || value * 1e6 > band->widthHz)
                return "expected a roll-off in MHz from 0 to the band's width";
            band->rolloffHz = value * 1e6;
            rolloffSeen = true;
        } else if (option == "pilot" && !band->pilot) {
            if (!hasValue || value > 0.0) return "expected a pilot level in dB relative to the band, at most 0";
            band->pilot = true;
            band->pilotDb = value;
        } else {
            return "unexpected \"" + words[k] + "\"";
        }
    }
    return {};
}

// Why the words of one line are not a carrier, or empty when they are.
std::string readCarrier(const std::vector<std::string>& words, GeneratedCarrier* carrier) {
    double mhz = 0.0;
    if (!toNumber(words[0], &mhz) || mhz <= 0.0) return "expected a frequency in MHz above 0";
    carrier->frequencyHz = mhz * 1e6;
    if (words.size() < 2 || !toNumber(words[1], &carrier->levelDbfs) || carrier->levelDbfs > kMaxLevelDbfs)
        return "expected a level in dBFS, at most 0";
    if (words.size() == 2) return {};
    const std::string modulation = lowered(words[2]);
    if (modulation == "band") {
        carrier->modulation = GeneratedCarrier::Modulation::Band;
        double mhzWide = 0.0;
        if (words.size() < 4 || !toNumber(words[3], &mhzWide) || mhzWide <= 0.0)
            return "expected a band width in MHz above 0";
        carrier->widthHz = mhzWide * 1e6;
        return readBandOptions(words, 4, carrier);
    }
    if (modulation != "fm" && modulation != "am") return "unknown modulation \"" + words[2] + "\" (fm, am or band)";
    const bool fm = modulation == "fm";
    carrier->modulation = fm ? GeneratedCarrier::Modulation::FM : GeneratedCarrier::Modulation::AM;
    if (words.size() < 4 || !toNumber(words[3], &carrier->toneHz) || carrier->toneHz <= 0.0)
        return "expected a tone frequency in Hz above 0";
    if (words.size() >= 5) {
        double extra = 0.0;
        if (!toNumber(words[4], &extra) || (fm ? extra <= 0.0 : (extra < 0.0 || extra > 1.0)))
            return fm ? "expected a deviation in Hz above 0" : "expected a depth from 0 to 1";
        (fm ? carrier->deviationHz : carrier->depth) = extra;
    }
    if (words.size() > 5) return "unexpected \"" + words[5] + "\"";
    return {};
}

}  // namespace

namespace {

// Why the words of an "agc" line are not one, or empty when they are.
std::string readAgc(const std::vector<std::string>& words, GeneratedAgc* agc) {
    if (words.size() < 2 || !toNumber(words[1], &agc->targetDbfs) || agc->targetDbfs > kMaxLevelDbfs)
        return "expected a target level in dBFS, at most 0";
    if (words.size() >= 3 && (!toNumber(words[2], &agc->rangeDb) || agc->rangeDb <= 0.0))
        return "expected a gain range in dB above 0";
    if (words.size() > 3) return "unexpected \"" + words[3] + "\"";
    return {};
}

}  // namespace

CarrierFile parseCarrierFile(const std::string& text) {
    CarrierFile out;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        if (words.empty()) continue;
        if (lowered(words[0]) == "agc") {
            GeneratedAgc agc;
            std::string why = out.agc ? "a second agc line" : readAgc(words, &agc);
            if (why.empty()) out.agc = agc;
            else out.rejected.push_back("line " + std::to_string(lineNo) + ": " + why);
            continue;
        }
        GeneratedCarrier carrier;
        const std::string why = readCarrier(words, &carrier);
        if (why.empty()) out.carriers.push_back(carrier);
        else out.rejected.push_back("line " + std::to_string(lineNo) + ": " + why);
    }
    return out;
}

namespace {

// A band's power density at fromCentreHz from its centre, relative to its
// flat part: 1 inside, 0 outside, and on a rolled-off edge the raised cosine
// that halves it on the edge the width gives.
double bandShape(const GeneratedCarrier& band, double fromCentreHz) {
    if (band.rolloffHz <= 0.0) {
        // Sharp edges: the lower one belongs to the band, the upper one not.
        return fromCentreHz >= -band.widthHz / 2.0 && fromCentreHz < band.widthHz / 2.0 ? 1.0 : 0.0;
    }
    const double flatHz = (band.widthHz - band.rolloffHz) / 2.0;
    const double d = std::fabs(fromCentreHz);
    if (d <= flatHz) return 1.0;
    if (d >= flatHz + band.rolloffHz) return 0.0;
    return 0.5 * (1.0 + std::cos(kTwoPi / 2.0 * (d - flatHz) / band.rolloffHz));
}

// How far from its centre a band reaches.
double bandReachHz(const GeneratedCarrier& band) { return (band.widthHz + band.rolloffHz) / 2.0; }

// One period of what a band puts into a capture tuned to centerHz: every
// tone of the period's grid that falls inside the band, each with its own
// fixed-seed phase and the amplitude that gives the band its total power
// (a raised-cosine edge gives away above the width what it takes below).
std::vector<std::complex<double>> bandPeriod(const GeneratedCarrier& band, uint64_t bandSeed, uint32_t centerHz,
                                             uint32_t rateSps) {
    const size_t n = kBandPeriodSamples;
    const double spacingHz = static_cast<double>(rateSps) / static_cast<double>(n);
    const double flatPower = std::pow(10.0, band.levelDbfs / 10.0) * spacingHz / band.widthHz;
    std::vector<std::complex<double>> bins(n);
    for (size_t k = 0; k < n; ++k) {
        const double offsetHz = (k < n / 2 ? static_cast<double>(k) : static_cast<double>(k) - n) * spacingHz;
        const double shape = bandShape(band, centerHz + offsetHz - band.frequencyHz);
        if (shape <= 0.0) continue;
        const double phase = kTwoPi * uniform(static_cast<uint32_t>(splitmix(bandSeed ^ k)));
        bins[k] = std::polar(std::sqrt(flatPower * shape), phase);
    }
    fftInPlace(bins, true);
    return bins;
}

// The power a band puts into a capture tuned to centerHz, from the grid its
// period is built on.
double bandPowerInView(const GeneratedCarrier& band, uint32_t centerHz, uint32_t rateSps) {
    const size_t n = kBandPeriodSamples;
    const double spacingHz = static_cast<double>(rateSps) / static_cast<double>(n);
    const double flatPower = std::pow(10.0, band.levelDbfs / 10.0) * spacingHz / band.widthHz;
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double offsetHz = (k < n / 2 ? static_cast<double>(k) : static_cast<double>(k) - n) * spacingHz;
        sum += flatPower * bandShape(band, centerHz + offsetHz - band.frequencyHz);
    }
    return sum;
}

// IQ bytes of the carriers at centerHz / rateSps, everything raised by gainDb.
void fillCarrierIq(const std::vector<GeneratedCarrier>& carriers, uint32_t centerHz, uint32_t rateSps,
                   uint64_t streamOffset, uint8_t* buffer, size_t len, double gainDb) {
    const double noise = std::pow(10.0, kGeneratedNoiseDbfs / 20.0);
    if (rateSps == 0) {
        std::memset(buffer, 128, len);
        return;
    }
    struct Heard {
        double offsetHz, amplitude;
        const GeneratedCarrier* carrier;  // null: a plain carrier (a band's pilot)
    };
    std::vector<Heard> heard;
    std::vector<std::vector<std::complex<double>>> bands;
    for (size_t index = 0; index < carriers.size(); ++index) {
        const GeneratedCarrier& c = carriers[index];
        const double offset = c.frequencyHz - centerHz;
        if (c.modulation == GeneratedCarrier::Modulation::Band) {
            if (std::fabs(offset) < rateSps / 2.0 + bandReachHz(c))
                bands.push_back(bandPeriod(c, splitmix(kNoiseSeed + index + 1), centerHz, rateSps));
            const double pilotOffset = offset - c.widthHz / 2.0;
            if (c.pilot && std::fabs(pilotOffset) < rateSps / 2.0)
                heard.push_back({pilotOffset, std::pow(10.0, (c.levelDbfs + c.pilotDb) / 20.0), nullptr});
        } else if (std::fabs(offset) < rateSps / 2.0) {
            heard.push_back({offset, std::pow(10.0, c.levelDbfs / 20.0), &c});
        }
    }
    const double gain = std::pow(10.0, gainDb / 20.0);
    const uint64_t first = streamOffset / 2;
    for (size_t k = 0; k + 1 < len; k += 2) {
        const uint64_t n = first + k / 2;
        double i = noise * bell(splitmix((2 * n) ^ kNoiseSeed));
        double q = noise * bell(splitmix((2 * n + 1) ^ kNoiseSeed));
        for (const auto& band : bands) {
            const std::complex<double>& sample = band[n % kBandPeriodSamples];
            i += sample.real();
            q += sample.imag();
        }
        for (const Heard& h : heard) {
            double phase = kTwoPi * fraction(h.offsetHz * static_cast<double>(n) / rateSps);
            double amplitude = h.amplitude;
            if (h.carrier && h.carrier->modulation != GeneratedCarrier::Modulation::None) {
                const GeneratedCarrier& c = *h.carrier;
                const double tone = std::sin(kTwoPi * fraction(c.toneHz * static_cast<double>(n) / rateSps));
                if (c.modulation == GeneratedCarrier::Modulation::FM) {
                    // Phase of a sine-modulated carrier: (deviation / tone) sin(2 pi tone t),
                    // written with the cosine so the frequency follows the sine.
                    phase -= c.deviationHz / c.toneHz *
                             std::cos(kTwoPi * fraction(c.toneHz * static_cast<double>(n) / rateSps));
                } else {
                    amplitude *= 1.0 + c.depth * tone;
                }
            }
            i += amplitude * std::cos(phase);
            q += amplitude * std::sin(phase);
        }
        buffer[k] = toByte(gain * i);
        buffer[k + 1] = toByte(gain * q);
    }
    if (len % 2) buffer[len - 1] = 128;
}

}  // namespace

double generatedAgcGainDb(const std::vector<GeneratedCarrier>& carriers, const GeneratedAgc& agc, uint32_t centerHz,
                          uint32_t rateSps) {
    double power = 2.0 * std::pow(10.0, kGeneratedNoiseDbfs / 10.0);  // I and Q
    for (const GeneratedCarrier& c : carriers) {
        const double offset = c.frequencyHz - centerHz;
        if (c.modulation == GeneratedCarrier::Modulation::Band) {
            if (std::fabs(offset) < rateSps / 2.0 + bandReachHz(c)) power += bandPowerInView(c, centerHz, rateSps);
            if (c.pilot && std::fabs(offset - c.widthHz / 2.0) < rateSps / 2.0)
                power += std::pow(10.0, (c.levelDbfs + c.pilotDb) / 10.0);
        } else if (std::fabs(offset) < rateSps / 2.0) {
            power += std::pow(10.0, c.levelDbfs / 10.0);
        }
    }
    return std::clamp(agc.targetDbfs - 10.0 * std::log10(power), -agc.rangeDb, agc.rangeDb);
}

RtlSdrIqGenerator makeCarrierGenerator(std::vector<GeneratedCarrier> carriers) {
    return [carriers = std::move(carriers)](uint32_t centerHz, uint32_t rateSps, uint64_t streamOffset,
                                            uint8_t* buffer, size_t len) {
        fillCarrierIq(carriers, centerHz, rateSps, streamOffset, buffer, len, 0.0);
    };
}

RtlSdrTunedIqGenerator makeTunedCarrierGenerator(std::vector<GeneratedCarrier> carriers,
                                                 std::optional<GeneratedAgc> agc) {
    return [carriers = std::move(carriers), agc](const RtlSdrReplayTuning& tuning, uint64_t streamOffset,
                                                 uint8_t* buffer, size_t len) {
        const double gainDb = agc && !tuning.manualGain && tuning.rateSps > 0
                                  ? generatedAgcGainDb(carriers, *agc, tuning.centerHz, tuning.rateSps)
                                  : 0.0;
        fillCarrierIq(carriers, tuning.centerHz, tuning.rateSps, streamOffset, buffer, len, gainDb);
    };
}

std::shared_ptr<RtlSdrReplayApi> carrierReplayFromFile(const std::string& path, RtlSdrReplayOptions options) {
    CarrierFile parsed;
    std::ifstream file(path);
    bool readable = static_cast<bool>(file);
    if (readable) {
        std::stringstream text;
        text << file.rdbuf();
        parsed = parseCarrierFile(text.str());
    } else {
        QUORVEL_LOG(LogLevel::ERROR, "rtlsdr", "Cannot read carrier file " + path + ": " + std::strerror(errno));
    }
    for (const std::string& why : parsed.rejected)
        QUORVEL_LOG(LogLevel::ERROR, "rtlsdr", "Carrier file " + path + ", " + why + " (line ignored)");
    if (options.product == RtlSdrReplayOptions{}.product) options.product = "Generated carriers";
    auto api = RtlSdrReplayApi::fromTunedGenerator(makeTunedCarrierGenerator(std::move(parsed.carriers), parsed.agc),
                                                   std::move(options));
    if (!readable) api->setOpenResult(-2);
    return api;
}

}  // namespace QELTQuorvel
