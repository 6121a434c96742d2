// The one text form of a Bluetooth UUID that both programs compare: a 16-bit
// assigned number as four upper-case hex digits ("2A1C"), anything else as
// the full upper-case UUID text. Pure; any thread.
#pragma once

#include <string>

namespace QELTQuorvel {

// Accepts "2a1c", "0x2A1C", "{...}" and the long form on the Bluetooth base
// UUID ("00002a1c-0000-1000-8000-00805f9b34fb" gives "2A1C").
std::string normalizeBleUuid(const std::string& text);

}  // namespace QELTQuorvel
