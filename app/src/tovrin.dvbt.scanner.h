// DVB-T channel records and the regional channel plans the television tabs
// scan. The scan engine joins them here.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <string>
#include <vector>

namespace QELTQuorvel {

// One measured channel. The default is the "no channel" record every tab
// resets to: channel 0, 8 MHz, -120.0 dBm, SNR 0.0, not locked.
struct DVBTChannel {
    int32_t channel = 0;          // 0: no channel set
    double frequencyHz = 0.0;     // channel centre
    uint8_t bandwidthMHz = 8;     // 6, 7 or 8
    double signalDbm = -120.0;    // peak around the centre; -120.0 when nothing was measured
    double snrDb = 0.0;           // peak minus noise floor; 0.0 when nothing was measured
    bool locked = false;
    int64_t timestamp = 0;        // system clock, microseconds since the Unix epoch
};

// One entry of a channel plan.
struct DVBTFrequencyEntry {
    int32_t channel = 0;
    double frequencyHz = 0.0;
    uint8_t bandwidthMHz = 8;
};

// One row of the scanner tab's region list.
struct DVBTRegion {
    std::string name;
    std::string code;
    uint8_t bandwidthMHz = 8;
    double startHz = 0.0;   // centre of the first channel
    double endHz = 0.0;     // centre of the last channel
    int32_t firstChannel = 0;
    int32_t lastChannel = 0;
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::DVBTChannel)
Q_DECLARE_METATYPE(std::vector<QELTQuorvel::DVBTChannel>)
