// The envelope codec: plain text checked sixty-four bytes at a time and
// copied in long runs, escapes and field look-ups done byte by byte only
// where a block needs them.
#include "quorvel.ipc.bridge.envelope.h"

#include "quorvel.ipc.bridge.scan.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QELTQuorvel::ipc {

namespace {

// The fixed text around the payload.
constexpr std::string_view kHeadStart = "{\"type\":";
constexpr std::string_view kSourceKey = ",\"source\":\"";
constexpr std::string_view kPayloadKey = "\",\"payload\":\"";
constexpr std::string_view kTimestampKey = "\",\"timestamp_us\":";
static_assert(kTimestampKey.size() + 20 + 1 <= kMaxEnvelopeTailBytes, "a tail with any 64-bit number fits");

// Sixteen bytes at a time: envelopes are mostly plain text, so whole blocks
// are checked for the few characters that need work and copied as they are.
// GCC's vector extension becomes SSE2 on x86-64 and NEON on Arm.
constexpr ptrdiff_t kBlock = 16;
using Block = uint8_t __attribute__((vector_size(kBlock)));
using Lanes = int8_t __attribute__((vector_size(kBlock)));  // what comparing two Blocks gives

inline bool anyLane(Lanes lanes) {
    uint64_t half[2];
    std::memcpy(half, &lanes, sizeof half);
    return (half[0] | half[1]) != 0;
}
inline Block loadBlock(const char* p) {
    Block v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Backslash, quote or a control character up to carriage return.
inline Lanes escapeLanes(const char* p) {
    const Block v = loadBlock(p);
    return (v == '"') | (v == '\\') | (v <= '\r');
}
inline Lanes quoteOrBackslashLanes(const char* p) {
    const Block v = loadBlock(p);
    return (v == '"') | (v == '\\');
}
inline bool blockMayNeedEscape(const char* p) { return anyLane(escapeLanes(p)); }
inline bool blockHasQuoteOrBackslash(const char* p) { return anyLane(quoteOrBackslashLanes(p)); }

// Four blocks checked with one test: on plain text the scan then costs
// little more than the copy that follows it.
constexpr ptrdiff_t kWideBlock = 4 * kBlock;
inline bool wideMayNeedEscape(const char* p) {
    return anyLane(escapeLanes(p) | escapeLanes(p + kBlock) | escapeLanes(p + 2 * kBlock) |
                   escapeLanes(p + 3 * kBlock));
}
inline bool wideHasQuoteOrBackslash(const char* p) {
    return anyLane(quoteOrBackslashLanes(p) | quoteOrBackslashLanes(p + kBlock) |
                   quoteOrBackslashLanes(p + 2 * kBlock) | quoteOrBackslashLanes(p + 3 * kBlock));
}

// Plain text is copied out every this many bytes, while what was just
// checked is still in the nearest caches, rather than in one piece after
// a long scan.
constexpr ptrdiff_t kCopyRunBytes = 16 * 1024;
inline void copyOutLongRun(std::string& out, const char*& run, const char* p) {
    if (p - run < kCopyRunBytes) return;
    out.append(run, p);
    run = p;
}

inline const char* escapeFor(char c) {
    switch (c) {
    case '\\': return "\\\\";
    case '"': return "\\\"";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
    }
}

}  // namespace

void jsonEscape(std::string& out, std::string_view in) {
    const char* p = in.data();
    const char* const end = p + in.size();
    const char* run = p;
    while (p != end) {
        if (end - p >= kWideBlock && !wideMayNeedEscape(p)) {
            p += kWideBlock;
            copyOutLongRun(out, run, p);
            continue;
        }
        if (end - p >= kBlock && !blockMayNeedEscape(p)) {
            p += kBlock;
            continue;
        }
        const char* const stop = std::min(end, p + kBlock);
        for (; p != stop; ++p) {
            if (const char* repl = escapeFor(*p)) {
                out.append(run, p);
                out.append(repl, 2);
                run = p + 1;
            }
        }
    }
    out.append(run, end);
}

void appendEnvelopeHead(std::string& out, const IPCMessage& msg) {
    char number[24];
    out += kHeadStart;
    out.append(number, std::to_chars(number, number + sizeof number, unsigned(msg.type)).ptr);
    out += kSourceKey;
    jsonEscape(out, msg.source);
    out += kPayloadKey;
}

size_t writeEnvelopeTail(char* out, int64_t timestampUs) {
    std::memcpy(out, kTimestampKey.data(), kTimestampKey.size());
    char* end = std::to_chars(out + kTimestampKey.size(), out + kMaxEnvelopeTailBytes - 1, timestampUs).ptr;
    *end++ = '}';
    return static_cast<size_t>(end - out);
}

bool carriedAsIs(std::string_view text) {
    // Whole groups are passed over by the bulk scan; a group it stops at is
    // looked at byte by byte (it may hold only control bytes that are sent
    // as they are) and the scan goes on after it.
    const char* p = text.data();
    const char* const groupsEnd = p + text.size() / kScanGroupBytes * kScanGroupBytes;
    while (p != groupsEnd) {
        p += groupsWithoutEscapes(p, static_cast<size_t>(groupsEnd - p) / kScanGroupBytes);
        if (p == groupsEnd) break;
        for (const char* const stop = p + kScanGroupBytes; p != stop; ++p)
            if (escapeFor(*p)) return false;
    }
    for (; p != text.data() + text.size(); ++p)
        if (escapeFor(*p)) return false;
    return true;
}

void appendEnvelope(std::string& out, const IPCMessage& msg) {
    appendEnvelopeHead(out, msg);
    jsonEscape(out, msg.payload);
    char tail[kMaxEnvelopeTailBytes];
    out.append(tail, writeEnvelopeTail(tail, msg.timestamp_us));
}

namespace {

// Position just past `"key":` (and a quote when wanted), or npos.
size_t findKey(std::string_view json, std::string_view key, bool withQuote) {
    char needle[32];
    needle[0] = '"';
    std::memcpy(needle + 1, key.data(), key.size());
    std::memcpy(needle + 1 + key.size(), "\":\"", 3);
    const size_t len = key.size() + (withQuote ? 4 : 3);
    const size_t at = json.find(std::string_view(needle, len));
    return at == std::string_view::npos ? at : at + len;
}

// The number at `pos` (just past its key). Numbers that are not valid
// signed 64-bit integers ("-", "--1", too many digits) read as 0.
int64_t jsonIntAt(std::string_view json, size_t pos) {
    if (pos == std::string_view::npos || pos >= json.size()) return 0;
    while (pos < json.size() && (json[pos] == ' ' || json[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < json.size() && ((json[end] >= '0' && json[end] <= '9') || json[end] == '-')) ++end;
    if (end == pos) return 0;
    int64_t value = 0;
    const auto result = std::from_chars(json.data() + pos, json.data() + end, value, 10);
    return result.ec == std::errc() ? value : 0;
}

int64_t jsonGetInt(std::string_view json, std::string_view key) { return jsonIntAt(json, findKey(json, key, false)); }

// The end of the string value starting at `p`: its closing quote (the first
// quote no backslash escapes) or `end` when it has none. Read only, so the
// value can be sized before it is copied.
struct StringScan {
    const char* stop = nullptr;
    bool escaped = false;  // a backslash occurs before stop
};

StringScan scanString(const char* p, const char* const end) {
    // Whole groups of vector blocks are passed over while they hold neither
    // character; only a group that does is walked byte by byte.
    StringScan scan;
    while (p != end) {
        p += groupsWithoutQuoteOrBackslash(p, static_cast<size_t>(end - p) / kScanGroupBytes);
        const char* const stop = std::min(end, p + kScanGroupBytes);
        for (; p != stop && *p != '"' && *p != '\\'; ++p) {
        }
        if (p == stop) continue;
        if (*p == '"') break;
        scan.escaped = true;
        if (p + 1 == end) {  // a trailing backslash stays as it is
            p = end;
            break;
        }
        p += 2;
    }
    scan.stop = p;
    return scan;
}

// Hands the value [p, stop) with its escapes resolved to emit(bytes, count)
// in order. A backslash followed by b, f, n, r or t gives that control
// character, by anything else that character; a backslash at stop - 1 (the
// end of the text) stays as it is.
template <class Emit>
void unescape(const char* p, const char* const stop, Emit&& emit) {
    while (p != stop) {
        const auto* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(stop - p)));
        if (!slash) break;
        emit(p, static_cast<size_t>(slash - p));
        if (slash + 1 == stop) {
            p = slash;
            break;
        }
        char c = slash[1];
        switch (c) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: break;  // quote, backslash and anything else stand for themselves
        }
        emit(&c, 1);
        p = slash + 2;
    }
    emit(p, static_cast<size_t>(stop - p));
}

// A string value in the text: from just past its opening quote to its
// closing quote (or the end of the text); begin is npos when the key is
// missing.
struct StringSpan {
    size_t begin = std::string_view::npos;
    size_t end = std::string_view::npos;
};

// The string value whose text starts at `start`, copied into `out` at its
// exact size in one allocation.
StringSpan jsonStringAt(std::string_view json, size_t start, std::string& out) {
    out.clear();
    const char* const p = json.data() + start;
    const StringScan scan = scanString(p, json.data() + json.size());
    if (!scan.escaped) {
        out.assign(p, scan.stop);
    } else {
        out.reserve(static_cast<size_t>(scan.stop - p));
        unescape(p, scan.stop, [&](const char* bytes, size_t count) { out.append(bytes, count); });
    }
    return {start, static_cast<size_t>(scan.stop - json.data())};
}

StringSpan jsonGetString(std::string_view json, std::string_view key, std::string& out) {
    const size_t start = findKey(json, key, true);
    if (start == std::string_view::npos) {
        out.clear();
        return {};
    }
    return jsonStringAt(json, start, out);
}

// The position findKey(json, key, false) gives, without reading through the
// string `value` (the payload, most of a large envelope). A quote inside the
// value that follows no backslash would have ended it, and the key's second
// quote follows its last letter, so a match can start inside the value only
// within key.size() + 1 bytes of its end. A match that starts before the
// value may reach into it, so the first look takes that much more.
size_t findKeyAroundValue(std::string_view json, std::string_view key, StringSpan value) {
    if (value.begin == std::string_view::npos) return findKey(json, key, false);
    const size_t keyBytes = key.size() + 3;  // "key":
    const size_t before = findKey(json.substr(0, std::min(json.size(), value.begin - 1 + keyBytes)), key, false);
    if (before != std::string_view::npos) return before;
    const size_t from = value.end > value.begin + key.size() + 1 ? value.end - key.size() - 1 : value.begin;
    const size_t after = findKey(json.substr(from), key, false);
    return after == std::string_view::npos ? after : from + after;
}

}  // namespace

void decodeEnvelope(std::string_view json, IPCMessage& out) {
    out.type = static_cast<uint8_t>(jsonGetInt(json, "type"));
    jsonGetString(json, "source", out.source);
    const StringSpan payload = jsonGetString(json, "payload", out.payload);
    out.timestamp_us = jsonIntAt(json, findKeyAroundValue(json, "timestamp_us", payload));
}

// Why the two calls below give what decodeEnvelope gives for the whole text:
// inside an escaped string every quote follows a backslash, so the closing
// quote is the first one that does not, and each key's own closing quote
// (after "source", "payload" or "timestamp_us") is followed by a colon while
// the strings' closing quotes are followed by a comma. No key can therefore
// be found inside a string or across one, and in this form each one's first
// occurrence is the one the form puts there.

size_t decodeEnvelopeHead(std::string_view head, IPCMessage& out) {
    constexpr size_t npos = std::string_view::npos;
    if (!head.starts_with(kHeadStart)) return npos;
    size_t at = kHeadStart.size();
    const size_t digits = at;
    while (at < head.size() && head[at] >= '0' && head[at] <= '9') ++at;
    if (at == digits || head.substr(at, kSourceKey.size()) != kSourceKey) return npos;
    const StringSpan source = jsonStringAt(head, at + kSourceKey.size(), out.source);
    if (head.substr(source.end, kPayloadKey.size()) != kPayloadKey) return npos;
    out.type = static_cast<uint8_t>(jsonIntAt(head, digits));
    return source.end + kPayloadKey.size();
}

bool decodeEnvelopeRest(std::string& rest, int64_t& timestampUs, size_t plainBytes) {
    const char* const begin = rest.data();
    const char* const end = begin + rest.size();
    // Up to plainBytes nothing ends the value or escapes a byte.
    const StringScan scan = scanString(begin + std::min(plainBytes, rest.size()), end);
    const std::string_view tail(scan.stop, static_cast<size_t>(end - scan.stop));
    // "," "timestamp_us": digits or minus signs, then the closing brace at the very end.
    if (!tail.starts_with(kTimestampKey) || !tail.ends_with('}')) return false;
    const std::string_view number = tail.substr(kTimestampKey.size(), tail.size() - kTimestampKey.size() - 1);
    if (number.find_first_not_of("0123456789-") != std::string_view::npos) return false;
    timestampUs = jsonIntAt(tail, kTimestampKey.size());
    size_t kept = static_cast<size_t>(scan.stop - begin);
    if (scan.escaped) {
        // Resolving an escape only ever shortens the text, so the value
        // moves down within its own bytes.
        char* write = rest.data();
        unescape(begin, scan.stop, [&](const char* bytes, size_t count) {
            if (write != bytes) std::memmove(write, bytes, count);
            write += count;
        });
        kept = static_cast<size_t>(write - begin);
    }
    rest.resize(kept);
    return true;
}

}  // namespace QELTQuorvel::ipc
