// Bluetooth UUID texts in the form both programs compare.
#include "quorvel.ble.uuid.h"

#include <algorithm>
#include <cctype>

namespace QELTQuorvel {

std::string normalizeBleUuid(const std::string& text) {
    std::string t;
    for (char c : text)
        if (c != '{' && c != '}') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.rfind("0X", 0) == 0) t = t.substr(2);
    // The long form of a 16-bit number on the Bluetooth base UUID.
    static const std::string kBaseSuffix = "-0000-1000-8000-00805F9B34FB";
    if (t.size() == 36 && t.compare(8, std::string::npos, kBaseSuffix) == 0 && t.compare(0, 4, "0000") == 0)
        return t.substr(4, 4);
    if (t.size() < 4 && !t.empty() && std::all_of(t.begin(), t.end(), ::isxdigit)) t = std::string(4 - t.size(), '0') + t;
    return t;
}

}  // namespace QELTQuorvel
