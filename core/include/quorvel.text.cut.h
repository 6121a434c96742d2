// How much of a peer's text a window line shows: a message may carry up to
// the IPC bridge's 16 MiB, which no console line can lay out in time and no
// window should keep. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace QELTQuorvel {

// The most of a message's payload a console or alerts line shows; the log
// keeps all of it. A line of the windows' views is about 200 characters
// wide, so this is two or three rows, and the alerts the programs raise
// fit whole. The views keep their newest 5,000 lines and lay the whole view out
// again each time they drop the oldest, which takes time in proportion to
// the text they hold: with 4 KiB lines (20 MB of text) that took seconds.
inline constexpr size_t kShownPayloadBytes = 512;

// `payload` cut to at most `maxBytes` bytes on a UTF-8 character boundary
// and ended with "…" when anything was cut; whole otherwise. Reads only the
// bytes it keeps and the one after them.
std::string payloadForDisplay(const std::string& payload, size_t maxBytes = kShownPayloadBytes);

}  // namespace QELTQuorvel
