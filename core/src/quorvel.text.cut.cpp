// The cut of a peer's text to what a window line shows.
#include "quorvel.text.cut.h"

namespace QELTQuorvel {

std::string payloadForDisplay(const std::string& payload, size_t maxBytes) {
    if (payload.size() <= maxBytes) return payload;
    size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(payload[cut]) & 0xC0u) == 0x80u) --cut;
    return payload.substr(0, cut) + "\u2026";
}

}  // namespace QELTQuorvel
