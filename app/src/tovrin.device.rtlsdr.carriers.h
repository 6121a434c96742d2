// Generated dongle input: a small text file of carriers (frequency, level,
// optional FM or AM tone) and bands heard over fixed-seed noise, served by
// the replay back end as device 0 when QELT_RTLSDR_CARRIERS names the file.
//
//   # MHz      dBFS   kind (optional)
//   98.7       -12    fm 1000          tone Hz, deviation 75000 Hz
//   162.4      -20    fm 1000 5000     tone Hz, deviation Hz
//   121.5      -15    am 1000 0.5      tone Hz, depth 0..1 (default 0.5)
//   433.92     -30                     plain carrier
//   474.0      -20    band 7.61        flat noise 7.61 MHz wide centred on
//                                      474.0 MHz, -20 dBFS in all (a
//                                      multiplex as a power scan sees it)
//   509.0      -20    band 5.38 rolloff 0.62 pilot -11.5
//                                      the same with raised-cosine edges
//                                      0.62 MHz wide, each centred on the
//                                      edge the width gives (half power
//                                      there), and a plain carrier on the
//                                      lower edge 11.5 dB below the band's
//                                      power: an ATSC station
//   agc        -30    10              automatic gain: see GeneratedAgc
//
// rolloff (MHz, 0 = sharp edges, at most the width) and pilot (dB relative
// to the band's power, at most 0) are optional, in either order. A carrier
// is heard when it lies within half the sample rate of the tuned frequency,
// a band as far as it reaches into that span. Any thread; pure apart from
// the noise seed, which is fixed.
#pragma once

#include "tovrin.device.rtlsdr.replay.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QELTQuorvel {

struct GeneratedCarrier {
    enum class Modulation : uint8_t { None, FM, AM, Band };
    double frequencyHz = 0.0;  // carrier, or the band's centre
    double levelDbfs = 0.0;    // carrier amplitude, or the band's total power; 0 dBFS = full scale
    Modulation modulation = Modulation::None;
    double toneHz = 0.0;
    double deviationHz = 75000.0;  // FM
    double depth = 0.5;            // AM
    double widthHz = 0.0;          // Band: between its half-power points
    double rolloffHz = 0.0;        // Band: width of each raised-cosine edge; 0 = sharp edges
    bool pilot = false;            // Band: a plain carrier on its lower edge
    double pilotDb = 0.0;          // its power relative to the band's
};

// A tuner's automatic gain, as the line "agc TARGET_DBFS [RANGE_DB]" gives
// it. Under automatic gain the dongle raises or lowers everything it hears,
// its noise included, by as much as brings the total power in view to the
// target, but by no more than the range either way: a strong station in view
// turns the gain down, an empty band turns it up. Under manual gain the
// levels are delivered as written, whatever the gain.
struct GeneratedAgc {
    double targetDbfs = -30.0;  // at most 0
    double rangeDb = 10.0;      // above 0
};

struct CarrierFile {
    std::vector<GeneratedCarrier> carriers;
    std::optional<GeneratedAgc> agc;    // none: the levels as written under either gain mode
    std::vector<std::string> rejected;  // "line N: why", one per malformed line
};

// Reads the file's text; malformed lines are rejected one by one and the
// rest kept.
CarrierFile parseCarrierFile(const std::string& text);

// The rms level of the fixed-seed noise under the carriers, per I and Q:
// about half a step of the 8-bit converter, so that the noise dithers the
// conversion as a real front end's does and its floor stays the same
// whatever else is on the air.
inline constexpr double kGeneratedNoiseDbfs = -48.0;

// Fills IQ bytes as the dongle would receive them; the signal is a function
// of the sample position only, so reads of any size join seamlessly.
RtlSdrIqGenerator makeCarrierGenerator(std::vector<GeneratedCarrier> carriers);
// The same, with the levels scaled by agc while the dongle is on automatic
// gain (none: never).
RtlSdrTunedIqGenerator makeTunedCarrierGenerator(std::vector<GeneratedCarrier> carriers,
                                                 std::optional<GeneratedAgc> agc);
// The gain (dB) agc applies at centerHz / rateSps to these carriers. Pure.
double generatedAgcGainDb(const std::vector<GeneratedCarrier>& carriers, const GeneratedAgc& agc, uint32_t centerHz,
                          uint32_t rateSps);

// The replay dongle for the carriers of the file at path. A file that cannot
// be read makes open() fail with -2, as an unreadable IQ file does; both
// that and each rejected line are logged.
std::shared_ptr<RtlSdrReplayApi> carrierReplayFromFile(const std::string& path, RtlSdrReplayOptions options = {});

inline constexpr const char* kRtlSdrCarriersEnv = "QELT_RTLSDR_CARRIERS";

}  // namespace QELTQuorvel
