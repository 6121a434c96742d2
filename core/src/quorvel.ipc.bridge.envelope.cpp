// The envelope codec: plain text copied sixteen bytes at a time, escapes and
// field look-ups done byte by byte only where a block needs them.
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
inline bool blockMayNeedEscape(const char* p) {
    const Block v = loadBlock(p);
    return anyLane((v == '"') | (v == '\\') | (v <= '\r'));
}
inline bool blockHasQuoteOrBackslash(const char* p) {
    const Block v = loadBlock(p);
    return anyLane((v == '"') | (v == '\\'));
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

// Numbers that are not valid signed 64-bit integers ("-", "--1", too many
// digits) read as 0.
int64_t jsonGetInt(std::string_view json, std::string_view key) {
    size_t pos = findKey(json, key, false);
    if (pos == std::string_view::npos || pos >= json.size()) return 0;
    while (pos < json.size() && (json[pos] == ' ' || json[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < json.size() && ((json[end] >= '0' && json[end] <= '9') || json[end] == '-')) ++end;
    if (end == pos) return 0;
    int64_t value = 0;
    const auto result = std::from_chars(json.data() + pos, json.data() + end, value, 10);
    return result.ec == std::errc() ? value : 0;
}

void jsonGetString(std::string_view json, std::string_view key, std::string& out) {
    const size_t start = findKey(json, key, true);
    out.clear();
    if (start == std::string_view::npos) return;
    const char* p = json.data() + start;
    const char* const end = json.data() + json.size();
    const char* run = p;
    while (p != end) {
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
}

}  // namespace

void decodeEnvelope(std::string_view json, IPCMessage& out) {
    out.type = static_cast<uint8_t>(jsonGetInt(json, "type"));
    jsonGetString(json, "source", out.source);
    jsonGetString(json, "payload", out.payload);
    out.timestamp_us = jsonGetInt(json, "timestamp_us");
}

}  // namespace QELTQuorvel::ipc
