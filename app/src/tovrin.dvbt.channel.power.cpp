// Television channel measurement from captures across the channel and its edges.
#include "tovrin.dvbt.channel.power.h"

#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.spectrum.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace QELTQuorvel {

namespace {

// 2 kHz bins at the scan rate: a 50 kHz margin is 25 of them.
constexpr size_t kFftSize = 1024;
// A dongle's DC spike and its slope stay within a few bins of the tuning.
constexpr double kDcGuardHz = 10000.0;
// The outer eighth of each side of a capture is the dongle's filter roll-off,
// which would read as a quiet floor.
constexpr double kFlatFractionOfHalfRate = 0.75;
// A real signal's edge is not a wall: bins this close to it count as neither
// in the band nor beside it.
constexpr double kEdgeMarginHz = 50000.0;
// The floor is read from averages of this many neighbouring bins, so that a
// bin's own scatter (about 1 dB after averaging the frames) does not drag
// the quietest quarter below the true floor.
constexpr size_t kSubBandBins = 8;
// A capture needs this much of the band, and this much beside it, to count.
constexpr size_t kMinInBandBins = 64;
constexpr size_t kMinOutOfBandSubBands = 4;
// The quietest quarter: the gap beside a neighbouring multiplex on the air
// is nearly half of what an edge capture sees beside the band.
constexpr double kFloorQuantile = 0.25;
// Rounding to 8 bits alone puts (2 / 255)^2 / 12 into each of I and Q,
// spread over the bins. A floor below that is not noise but a capture of
// dead samples (a stalled transfer, a silent replay); as the scan's floor
// it would make every later band read far too strong.
constexpr double kLowestNoiseBinPower = 2.0 * (2.0 / 255.0) * (2.0 / 255.0) / 12.0 / static_cast<double>(kFftSize);
// The DVB-T signal fills 7.61 MHz of an 8 MHz channel.
constexpr double kDvbtOccupiedFraction = 7.61 / 8.0;

// Averages of consecutive full groups of kSubBandBins bins of one class.
class SubBands {
public:
    void add(double bin) {
        sum += bin;
        if (++count == kSubBandBins) flush();
    }
    void breakRun() { sum = 0.0, count = 0; }
    const std::vector<double>& means() const { return done; }

private:
    void flush() {
        done.push_back(sum / static_cast<double>(kSubBandBins));
        breakRun();
    }
    double sum = 0.0;
    size_t count = 0;
    std::vector<double> done;
};

double quietest(std::vector<double> levels) {
    std::sort(levels.begin(), levels.end());
    return levels[static_cast<size_t>(kFloorQuantile * static_cast<double>(levels.size() - 1))];
}

// What one capture holds: the mean power of its in-band bins and the floor
// it shows itself; both 0 when it cannot tell.
struct CaptureLevels {
    double inBand = 0.0;
    double floor = 0.0;
};

CaptureLevels captureLevels(const TvChannelSpan& span, const IQCapture& capture) {
    const std::vector<double> bins = iqBinPowers(capture.iq.data(), capture.iq.size(), kFftSize);
    if (bins.empty() || capture.sampleRate == 0) return {};
    const double binHz = static_cast<double>(capture.sampleRate) / static_cast<double>(kFftSize);
    const double flatHz = kFlatFractionOfHalfRate * capture.sampleRate / 2.0;
    const double insideHz = span.occupiedHz / 2.0 - kEdgeMarginHz;
    const double outsideHz = span.occupiedHz / 2.0 + kEdgeMarginHz;
    double inSum = 0.0;
    size_t inCount = 0;
    SubBands inBand, outOfBand;
    for (size_t k = 0; k < bins.size(); ++k) {
        const double offsetHz = (static_cast<double>(k) - static_cast<double>(kFftSize / 2)) * binHz;
        const double fromChannelHz = std::fabs(capture.centerHz + offsetHz - span.centerHz);
        const bool usable = std::fabs(offsetHz) >= kDcGuardHz && std::fabs(offsetHz) <= flatHz;
        if (usable && fromChannelHz <= insideHz) {
            inSum += bins[k];
            ++inCount;
            inBand.add(bins[k]);
        } else {
            inBand.breakRun();
        }
        if (usable && fromChannelHz >= outsideHz) outOfBand.add(bins[k]);
        else outOfBand.breakRun();
    }
    if (inCount < kMinInBandBins) return {};
    const bool besideBand = outOfBand.means().size() >= kMinOutOfBandSubBands;
    const double floor = quietest(besideBand ? outOfBand.means() : inBand.means());
    if (!(floor > 0.0)) return {};
    return {inSum / static_cast<double>(inCount), floor};
}

// The band's own power over the floor, in dB: what the in-band bins hold
// above it; 0 when it is not above it.
double snrOverDb(const CaptureLevels& levels, double floor) {
    if (!(floor > 0.0) || !(levels.inBand > 0.0)) return 0.0;
    const double excess = levels.inBand / floor - 1.0;
    return excess > 1.0 ? 10.0 * std::log10(excess) : 0.0;
}

}  // namespace

double dvbtOccupiedHz(uint8_t channelMHz) { return kDvbtOccupiedFraction * channelMHz * 1e6; }

std::vector<double> tvChannelCaptureCenters(const TvChannelSpan& span) {
    return {span.centerHz - kSideCaptureOffsetHz, span.centerHz + kCenterCaptureOffsetHz,
            span.centerHz + kSideCaptureOffsetHz,
            span.centerHz - span.occupiedHz / 2.0, span.centerHz + span.occupiedHz / 2.0};
}

TvChannelPower tvChannelPower(const TvChannelSpan& span, const std::vector<IQCapture>& captures,
                              TvScanFloor& scanFloor) {
    TvChannelPower power;
    bool insideSeen = false;
    // Each capture's own levels, with the manual gain it was taken at.
    std::vector<std::pair<CaptureLevels, std::optional<int>>> levels;
    for (const IQCapture& capture : captures) {
        if (capture.iq.empty()) continue;
        // A capture that hears only the channel gives its signal; the edge
        // captures also hear a neighbour's, which would lend an empty
        // channel its neighbour's strength. They count only when nothing
        // else was measured.
        const bool inside =
            std::fabs(capture.centerHz - span.centerHz) + capture.sampleRate / 2.0 <= span.occupiedHz / 2.0;
        if (!power.measured || (inside && !insideSeen) || (inside == insideSeen && capture.powerDbm > power.signalDbm))
            power.signalDbm = capture.powerDbm;
        insideSeen = insideSeen || inside;
        power.measured = true;
        const CaptureLevels own = captureLevels(span, capture);
        power.snrDb = std::max(power.snrDb, snrOverDb(own, own.floor));
        // A floor is only ever set against captures taken at its own gain.
        levels.emplace_back(own, capture.manualGainTenthsDb);
        if (!capture.manualGainTenthsDb) continue;
        if (*capture.manualGainTenthsDb != scanFloor.gainTenthsDb) scanFloor = {0.0, *capture.manualGainTenthsDb};
        if (own.floor >= kLowestNoiseBinPower && (scanFloor.binPower <= 0.0 || own.floor < scanFloor.binPower))
            scanFloor.binPower = own.floor;
    }
    if (power.snrDb >= kOccupiedSnrDb && scanFloor.binPower > 0.0) {
        for (const auto& [own, gainTenthsDb] : levels) {
            if (gainTenthsDb != scanFloor.gainTenthsDb) continue;
            power.snrDb = std::max(power.snrDb, snrOverDb(own, std::min(own.floor, scanFloor.binPower)));
        }
    }
    return power;
}

TvChannelPower measureTvChannel(RTLSDRDevice& device, const TvChannelSpan& span, TvScanFloor& scanFloor) {
    return tvChannelPower(span, device.captureAt(tvChannelCaptureCenters(span), span.centerHz), scanFloor);
}

}  // namespace QELTQuorvel
