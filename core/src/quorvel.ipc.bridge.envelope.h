// The bridge's envelope codec: one message as the small, fixed JSON object
// {"type":N,"source":"..","payload":"..","timestamp_us":N}. Pure functions,
// any thread; shared by the bridge's public codec calls and its connections.
#pragma once

#include "quorvel.ipc.bridge.h"

#include <string>
#include <string_view>

namespace QELTQuorvel::ipc {

// Appends the envelope of `msg` to `out`. Backslash, quote, backspace, tab,
// line feed, form feed and carriage return are escaped; every other byte is
// copied as it is. Never fails.
void appendEnvelope(std::string& out, const IPCMessage& msg);

// Fills `out` from an envelope, reusing the capacity of its strings. Never
// fails: missing or malformed fields read as 0 or empty.
void decodeEnvelope(std::string_view json, IPCMessage& out);

}  // namespace QELTQuorvel::ipc
