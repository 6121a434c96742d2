// One decoded Mode S / ADS-B message: the plain value the decoder gives out
// and the receiver, tracker and radar pass along.
#pragma once

#include <cstdint>
#include <string>

namespace QELTQuorvel {

// One decoded Mode S / ADS-B message. Plain value, copied freely.
struct ADSBMessage {
    uint32_t icao = 0;      // 24-bit aircraft address
    uint8_t df = 0;         // downlink format: 11 or 17
    uint8_t typeCode = 0;   // first five bits of the ME field; 0 for DF 11
    uint8_t kind = 255;     // 0 identification, 1 airborne position, 2 airborne velocity,
                            // 3 surface position (not decoded further), 255 other
    // Microseconds on the sample clock: the block's first sample's time plus
    // the frame's offset in it. The dongle's clock is monotonic
    // (IQSamples::sampleClockUs), so the frames of a receiver order, pair
    // and age by it whatever the wall clock does; a replay of a recording
    // uses the recording's own clock. Not a date.
    int64_t timestamp = 0;
    std::string callsign;   // kind 0
    uint8_t category = 0;   // kind 0: low three bits of the first ME byte
    double lat = 0;         // degrees, kind 1 when positionValid
    double lon = 0;
    int32_t altitude = 0;   // barometric, feet; 0 = none
    bool positionValid = false;
    bool cprOdd = false;
    uint32_t rawLat = 0;    // 17-bit CPR values of this frame
    uint32_t rawLon = 0;
    double speed = 0;       // ground speed, knots (kind 2)
    double heading = 0;     // track angle, degrees clockwise from north, [0, 360)
    int32_t verticalRate = 0;  // feet per minute, climbing positive (verticalRateValid)
    bool velocityValid = false;
    bool verticalRateValid = false;  // the frame carries a rate (a raw 0 is "not available")
    uint16_t squawk = 0;    // never filled by this decoder
    bool squawkValid = false;
};

}  // namespace QELTQuorvel
