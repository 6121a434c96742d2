// Records every spectrum source and serial analyser shares: one sweep and
// the identity of an analyser. Plain values, copied freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QELTQuorvel {

struct SweepData {
    std::string deviceName;  // "tinySA4", "rfexplorer" or "rtlsdr"
    int64_t timestamp = 0;   // when assembled, microseconds since the Unix epoch
    double startFreqHz = 0;  // frequency of the first point
    double stopFreqHz = 0;
    double rbwHz = 0;  // 0 when the source does not know it
    uint32_t numPoints = 0;
    std::vector<double> powersDbm;  // lowest frequency first
    double peakFreqHz = 0;          // first maximum of powersDbm
    double peakPowerDbm = 0;
    double noiseFloorDbm = 0;  // powersDbm sorted ascending, at numPoints / 2
};

struct DeviceInfo {
    std::string id;
    std::string name;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string firmwareVersion;
    std::string connectionType;
    double minFreqHz = 0;
    double maxFreqHz = 0;
    bool available = false;
};

}  // namespace QELTQuorvel
