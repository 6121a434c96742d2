// How the television scans measure one channel: a few captures placed across
// the channel and across both of its edges, each compared with a floor taken
// from the same capture, so that a flat multiplex filling the channel stands
// out against the quiet spectrum beside it. Where stations sit side by side
// the spectrum beside a band is a neighbour's edge, not the noise; a scan
// therefore also keeps the quietest floor it has met, against which a
// channel that plainly holds a band is read as well. That floor is only
// ever compared with captures taken at the same manual gain: the scans hold
// one gain throughout (RTLSDRDevice::requestMode), and a capture under
// automatic gain, whose level follows what the tuner hears, neither gives
// nor borrows one.
#pragma once

#include <cstdint>
#include <vector>

namespace QELTQuorvel {

class RTLSDRDevice;
struct IQCapture;

// Where a channel lies.
struct TvChannelSpan {
    double centerHz = 0.0;
    double occupiedHz = 0.0;  // width of the broadcast signal inside the channel
};

// The occupied widths of the broadcast standards the tabs scan.
double dvbtOccupiedHz(uint8_t channelMHz);     // 7.61 MHz in 8 MHz, in proportion in 7 and 6 MHz
inline constexpr double kAtscOccupiedHz = 5.38e6;

// What the captures of one channel gave.
struct TvChannelPower {
    bool measured = false;     // false: no capture brought samples
    double signalDbm = -120.0; // the strongest power a capture within the band read, as a power-scan step does
    double snrDb = 0.0;        // the channel's own power over the floor beside it; 0 when not above it
};

// The centres to capture, in tuning order: kSideCaptureOffsetHz below the
// centre, kCenterCaptureOffsetHz above it, kSideCaptureOffsetHz above it,
// then the lower and upper edges of the occupied band. The first three read
// narrow signals within about 2 MHz of the centre; none of them has its DC
// spike, which hides what lies under it, at the centre or 1.5 MHz off it.
// Pure.
std::vector<double> tvChannelCaptureCenters(const TvChannelSpan& span);
inline constexpr double kSideCaptureOffsetHz = 1250000.0;
inline constexpr double kCenterCaptureOffsetHz = 250000.0;

// The quietest floor the captures of one scan have shown so far, as the
// power of one analysis bin, and the manual gain (tenths of a dB) they were
// taken at; 0 until a capture showed one. A scan starts with a fresh one and
// hands it to every channel in turn. It holds the receiver's own noise once
// any capture of the scan heard a stretch with nothing on the air (the
// quiet channels, the gap beside a band whose neighbour is off the air). A
// capture at another gain starts it afresh at that gain.
struct TvScanFloor {
    double binPower = 0.0;
    int gainTenthsDb = 0;
};

// The channel's signal and SNR from its captures (any order; empty ones are
// skipped). Every capture is read over its flat part only, without the bins
// of its DC spike. A capture with bins outside the occupied band compares
// its in-band bins with the quietest quarter of those outside; one entirely
// in the band compares them with its own quietest quarter, which finds a
// narrow carrier. When the best of these shows the channel occupied
// (kOccupiedSnrDb), each capture is compared with the scan's floor too
// where that is lower and was taken at the capture's own manual gain: the
// band's edges may then stand against a neighbour's, whose roll-off fills
// the gap between them. The SNR is the best of these. The floors of the
// captures at a manual gain join scanFloor first. Any thread; pure apart
// from scanFloor, which belongs to the calling scan.
TvChannelPower tvChannelPower(const TvChannelSpan& span, const std::vector<IQCapture>& captures,
                              TvScanFloor& scanFloor);
// A channel counts as occupied when its band stands this far above its own
// floor; an empty channel reads 0 dB there. Only an occupied channel is read
// against the scan's floor, so a floor met at another tuning never lends an
// empty channel a signal.
inline constexpr double kOccupiedSnrDb = 3.0;

// Captures the channel on the dongle and measures it; the dongle's readouts
// show the channel's centre meanwhile. Blocks while the dongle captures
// (about 10 ms per centre); calling thread as for RTLSDRDevice::captureAt;
// scanFloor as for tvChannelPower.
TvChannelPower measureTvChannel(RTLSDRDevice& device, const TvChannelSpan& span, TvScanFloor& scanFloor);

}  // namespace QELTQuorvel
