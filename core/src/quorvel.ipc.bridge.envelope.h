// The bridge's envelope codec: one message as the small, fixed JSON object
// {"type":N,"source":"..","payload":"..","timestamp_us":N}. Pure functions,
// any thread; shared by the bridge's public codec calls and its connections.
#pragma once

#include "quorvel.ipc.bridge.h"

#include <string>
#include <string_view>

namespace QELTQuorvel::ipc {

// Longest text writeEnvelopeTail() gives.
constexpr size_t kMaxEnvelopeTailBytes = 40;

// Appends the envelope of `msg` to `out`. Backslash, quote, backspace, tab,
// line feed, form feed and carriage return are escaped; every other byte is
// copied as it is. Never fails.
void appendEnvelope(std::string& out, const IPCMessage& msg);

// Appends `in` escaped as a string value: exactly backslash, quote,
// backspace, tab, line feed, form feed and carriage return are replaced;
// every other byte is copied unchanged. When anything is replaced, `out`
// grows at most once, with room for kMaxEnvelopeTailBytes more.
void jsonEscape(std::string& out, std::string_view in);

// The envelope in three parts, for a payload sent from where it lies: the
// head up to the payload's opening quote (appended to `out`), the payload
// escaped, and the tail from its closing quote (written to `out`, at most
// kMaxEnvelopeTailBytes; returns the bytes written). True when `text` has no
// byte to escape, so that it stands in the envelope as it is.
void appendEnvelopeHead(std::string& out, const IPCMessage& msg);
size_t writeEnvelopeTail(char* out, int64_t timestampUs);
bool carriedAsIs(std::string_view text);

// An envelope in the form appendEnvelope() writes, decoded in two steps so
// that the payload can be read straight into its place. decodeEnvelopeHead
// reads type and source from the start of the envelope (the first bytes of
// the body, at least up to the payload's opening quote) and returns where
// the payload starts, or npos when `head` does not hold that much in this
// form. decodeEnvelopeRest takes everything after that point, turns it into
// the payload in place and reads the timestamp; false, with `rest`
// unchanged, when it is not in this form. decodeEnvelope of the whole
// envelope gives the same message whenever both succeed. The first
// `plainBytes` bytes of `rest` are known to hold neither a quote nor a
// backslash (see FrameReader::readText) and are not looked at again.
size_t decodeEnvelopeHead(std::string_view head, IPCMessage& out);
bool decodeEnvelopeRest(std::string& rest, int64_t& timestampUs, size_t plainBytes = 0);

// Fills `out` from an envelope, reusing the capacity of its strings.
// Missing fields, and malformed ones but the type, read as 0 or empty.
// False, `out` then unspecified, when the type is there but is not a whole
// number from 0 to 255 ("258", "2.9", "-1", a string): the receive thread
// refuses such a message. decodeEnvelopeHead never takes one either.
bool decodeEnvelope(std::string_view json, IPCMessage& out);

}  // namespace QELTQuorvel::ipc
