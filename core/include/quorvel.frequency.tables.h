// Fixed tables of named frequency ranges worth watching: anomaly-site bands,
// wireless spy cameras and microphones, ISM bands, infrasound and
// ground-penetrating radar.
#pragma once

#include <string>
#include <vector>

namespace QELTQuorvel::Frequencies {

struct FrequencyRange {
    std::string name;         // unique within the tables
    double start = 0.0;       // Hz
    double end = 0.0;         // Hz
    std::string category;     // the same for every row of one table
    std::string description;
};

// Each function may be called from any thread, never blocks, and returns a
// fresh list built from constants on every call; the caller owns it.
std::vector<FrequencyRange> getSkinwalkerRanges();     // "skinwalker", 3 rows
std::vector<FrequencyRange> getSpyCameraRanges();      // "spy_camera", 4 rows
std::vector<FrequencyRange> getSpyMicrophoneRanges();  // "spy_microphone", 4 rows
std::vector<FrequencyRange> getISMBandRanges();        // "ism", 5 rows
std::vector<FrequencyRange> getInfrasoundRanges();     // "infrasound", 5 rows
std::vector<FrequencyRange> getGPRRanges();            // "gpr", 3 rows
// The six tables above, in that order: 24 rows.
std::vector<FrequencyRange> getAllKnownRanges();

}  // namespace QELTQuorvel::Frequencies
