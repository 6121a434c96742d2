// How a connected serial instrument's data is coming in, as its driver sees
// it, and the callback that tells each change. Plain declarations.
#pragma once

#include <functional>
#include <string>

namespace QELTQuorvel {

// Live: answering with readable data. Silent: the port is open but polls go
// unanswered, or the stream has stopped. Unreadable: it answers, but with
// data that cannot be a measurement (the reply is refused, not delivered).
enum class LinkHealth { Live, Silent, Unreadable };

// Called on the driver's device or reader thread at each change of health
// only, never twice in a row with the same state; `detail` says what went
// wrong in the driver's words ("" for Live). It must not block.
using LinkHealthCallback = std::function<void(LinkHealth health, const std::string& detail)>;

}  // namespace QELTQuorvel
