// The cut of a peer's text to what a window line shows.
#include "quorvel.text.cut.h"

#include "quorvel.text.visible.h"

namespace QELTQuorvel {

std::string payloadForDisplay(const std::string& payload, size_t maxBytes) {
    const size_t kept = visiblePrefixLength(payload, maxBytes);
    if (kept == payload.size()) return payload;
    return payload.substr(0, kept) + "\u2026";
}

}  // namespace QELTQuorvel
