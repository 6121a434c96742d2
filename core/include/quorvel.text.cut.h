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

// `payload` cut so that the views show at most `maxBytes` bytes of it
// (its visibleText, in which an escape counts its full length), on a
// character boundary, and ended with "…" when anything was cut; whole
// otherwise. So a cut never splits a character nor an escape, and a payload
// of control or format characters shows no more than any other. Reads only
// the bytes it keeps and the character after them.
std::string payloadForDisplay(const std::string& payload, size_t maxBytes = kShownPayloadBytes);

}  // namespace QELTQuorvel
