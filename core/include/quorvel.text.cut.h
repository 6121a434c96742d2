// How much of a peer's text a window line shows: a message may carry up to
// the IPC bridge's 16 MiB, which no console line can lay out in time and no
// window should keep. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace QELTQuorvel {

// The most of a message's payload a console or alerts line shows; the log
// keeps all of it.
inline constexpr size_t kShownPayloadBytes = 4096;

// `payload` cut to at most `maxBytes` bytes on a UTF-8 character boundary
// and ended with "…" when anything was cut; whole otherwise. Reads only the
// bytes it keeps and the one after them.
std::string payloadForDisplay(const std::string& payload, size_t maxBytes = kShownPayloadBytes);

}  // namespace QELTQuorvel
