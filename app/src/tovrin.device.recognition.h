// Recognition of the serial instruments among the ports present at start-up:
// the listing lines the console shows and the rule of each pass (tinySA,
// EMF-390, RF Explorer). Pure functions over port entries; any thread.
#pragma once

#include "tovrin.device.ports.h"

#include <QString>

#include <optional>
#include <vector>

namespace QELTQuorvel {

// "[USB]   ttyACM0  VID=0x0483 PID=0x5740  "tinySA4"": identifiers as four
// lower-case hex digits, "(no description)" for an empty description.
QString portListingLine(const SerialPortEntry& port);

enum class PortMatch { None, Identifiers, Description };

// tinySA: 0483:5740, or a description containing "tinysa" or "tiny sa" in
// any letter case (PortMatch::Description then).
PortMatch matchTinySA(const SerialPortEntry& port);
// EMF-390: 1A86:7523 on a USB serial adapter location.
bool matchEMF390(const SerialPortEntry& port);
// RF Explorer: not at a location containing "usbmodem4001" or
// "usbserial-110", and 10C4:EA60, 0403:6001, or a description containing
// "RF Explorer" or "CP2102" in any letter case.
bool matchRFExplorer(const SerialPortEntry& port);

// Index of the first port the rule accepts, or nothing.
template <typename Rule>
std::optional<size_t> firstMatchingPort(const std::vector<SerialPortEntry>& ports, Rule rule) {
    for (size_t i = 0; i < ports.size(); ++i)
        if (rule(ports[i])) return i;
    return std::nullopt;
}

}  // namespace QELTQuorvel
