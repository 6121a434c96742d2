// The named frequency-range tables.
#include "quorvel.frequency.tables.h"

#include <iterator>
#include <utility>

namespace QELTQuorvel::Frequencies {

std::vector<FrequencyRange> getSkinwalkerRanges() {
    const char* const category = "skinwalker";
    return {
        {"Skinwalker 1.6GHz Anomaly", 1580000000.0, 1620000000.0, category,
         "Primary anomalous frequency band documented at Skinwalker Ranch"},
        {"GPS L1 (Skinwalker Interference)", 1574420000.0, 1576420000.0, category,
         "GPS L1 frequency - monitor for interference patterns"},
        {"Iridium Satellite", 1611000000.0, 1621000000.0, category,
         "Iridium satellite downlink near Skinwalker anomaly band"},
    };
}

std::vector<FrequencyRange> getSpyCameraRanges() {
    const char* const category = "spy_camera";
    return {
        {"Spy Camera 900MHz Analog", 900000000.0, 920000000.0, category,
         "900 MHz analog wireless video transmitter range"},
        {"Spy Camera 1.2GHz Analog", 1185000000.0, 1215000000.0, category,
         "1.2 GHz analog wireless video transmitter range"},
        {"Spy Camera 2.4GHz Digital", 2360000000.0, 2440000000.0, category,
         "2.4 GHz digital wireless video transmitter range"},
        {"Spy Camera 5.8GHz Digital", 5750000000.0, 5850000000.0, category,
         "5.8 GHz digital wireless video transmitter range"},
    };
}

std::vector<FrequencyRange> getSpyMicrophoneRanges() {
    const char* const category = "spy_microphone";
    return {
        {"Spy Mic VHF Band", 130000000.0, 175000000.0, category,
         "VHF wireless audio bug frequency range (130-175 MHz)"},
        {"Spy Mic UHF Band", 400000000.0, 512000000.0, category,
         "UHF wireless audio bug frequency range (400-512 MHz)"},
        {"Spy Mic 900MHz", 890000000.0, 910000000.0, category, "900 MHz ISM band wireless audio bug range"},
        {"Spy Mic 2.4GHz", 2360000000.0, 2440000000.0, category, "2.4 GHz WiFi/BT band wireless audio bug range"},
    };
}

std::vector<FrequencyRange> getISMBandRanges() {
    const char* const category = "ism";
    return {
        {"ISM 433 MHz", 433050000.0, 434790000.0, category, "433 MHz ISM band (EU IoT devices)"},
        {"ISM 868 MHz", 867000000.0, 869000000.0, category, "868 MHz ISM band (EU LoRa)"},
        {"ISM 915 MHz", 902000000.0, 928000000.0, category, "915 MHz ISM band (US LoRa)"},
        {"ISM 2.4 GHz", 2400000000.0, 2483500000.0, category, "2.4 GHz ISM band (WiFi, Bluetooth, ZigBee)"},
        {"ISM 5.8 GHz", 5725000000.0, 5875000000.0, category, "5.8 GHz ISM band (WiFi 5/6, radar)"},
    };
}

std::vector<FrequencyRange> getInfrasoundRanges() {
    const char* const category = "infrasound";
    return {
        {"Deep Infrasound", 0.1, 1.0, category, "Sub-1 Hz infrasound - seismic and atmospheric phenomena"},
        {"Low Infrasound", 1.0, 10.0, category, "1-10 Hz infrasound - geological activity, severe weather"},
        {"Fear Frequency", 18.0, 20.0, category, "~19 Hz 'fear frequency' - causes unease in humans"},
        {"Ghost Frequency Range", 14.0, 20.0, category, "14-20 Hz range often associated with paranormal reports"},
        {"Dog Hearing Low", 20.0, 40.0, category, "Below human hearing but within dog perception range"},
    };
}

std::vector<FrequencyRange> getGPRRanges() {
    const char* const category = "gpr";
    return {
        {"GPR Deep Penetration", 10000000.0, 100000000.0, category,
         "10-100 MHz ground-penetrating radar (deep soil analysis)"},
        {"GPR Standard", 100000000.0, 400000000.0, category, "100-400 MHz standard GPR (utilities, archaeology)"},
        {"GPR High Resolution", 800000000.0, 2000000000.0, category,
         "800 MHz - 2 GHz high-res GPR (concrete, shallow survey)"},
    };
}

std::vector<FrequencyRange> getAllKnownRanges() {
    std::vector<FrequencyRange> all;
    for (auto table : {getSkinwalkerRanges, getSpyCameraRanges, getSpyMicrophoneRanges, getISMBandRanges,
                       getInfrasoundRanges, getGPRRanges}) {
        auto rows = table();
        all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return all;
}

}  // namespace QELTQuorvel::Frequencies
