// The envelope codec: plain text checked sixty-four bytes at a time and
// copied in long runs, escapes and field look-ups done byte by byte only
// where a block needs them.
#include "quorvel.ipc.bridge.envelope.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QELTQuorvel::ipc {

namespace {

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

// Replaces exactly backslash, quote, backspace, tab, line feed, form feed
// and carriage return; every other byte is copied unchanged.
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

}  // namespace

void appendEnvelope(std::string& out, const IPCMessage& msg) {
    char number[24];
    out += "{\"type\":";
    out.append(number, std::to_chars(number, number + sizeof number, unsigned(msg.type)).ptr);
    out += ",\"source\":\"";
    jsonEscape(out, msg.source);
    out += "\",\"payload\":\"";
    jsonEscape(out, msg.payload);
    out += "\",\"timestamp_us\":";
    out.append(number, std::to_chars(number, number + sizeof number, msg.timestamp_us).ptr);
    out += '}';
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

// A string value in the text: from just past its opening quote to its
// closing quote (or the end of the text); begin is npos when the key is
// missing.
struct StringSpan {
    size_t begin = std::string_view::npos;
    size_t end = std::string_view::npos;
};

StringSpan jsonGetString(std::string_view json, std::string_view key, std::string& out) {
    const size_t start = findKey(json, key, true);
    out.clear();
    if (start == std::string_view::npos) return {};
    const char* p = json.data() + start;
    const char* const end = json.data() + json.size();
    const char* run = p;
    while (p != end) {
        if (end - p >= kWideBlock && !wideHasQuoteOrBackslash(p)) {
            p += kWideBlock;
            copyOutLongRun(out, run, p);
            continue;
        }
        if (end - p >= kBlock && !blockHasQuoteOrBackslash(p)) {
            p += kBlock;
            continue;
        }
        if (*p == '"') break;
        if (*p != '\\') {
            ++p;
            continue;
        }
        if (out.empty()) out.reserve(static_cast<size_t>(end - run));
        out.append(run, p);
        if (p + 1 == end) {  // a trailing backslash stays as it is
            run = p;
            p = end;
            break;
        }
        char c = p[1];
        switch (c) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: break;  // quote, backslash and anything else stand for themselves
        }
        out += c;
        p += 2;
        run = p;
    }
    out.append(run, p);
    return {start, static_cast<size_t>(p - json.data())};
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

}  // namespace QELTQuorvel::ipc
