// The envelope codec: plain text checked a group of blocks at a time and
// copied in long runs; between special characters, however dense, bytes
// move a block at a time and only the special ones are looked at alone.
#include "quorvel.ipc.bridge.envelope.h"

#include "quorvel.ipc.bridge.scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace QELTQuorvel::ipc {

namespace {

// The fixed text around the payload.
constexpr std::string_view kHeadStart = "{\"type\":";
constexpr std::string_view kSourceKey = ",\"source\":\"";
constexpr std::string_view kPayloadKey = "\",\"payload\":\"";
constexpr std::string_view kTimestampKey = "\",\"timestamp_us\":";
static_assert(kTimestampKey.size() + 20 + 1 <= kMaxEnvelopeTailBytes, "a tail with any 64-bit number fits");

// Plain text is passed over by the bulk scans (quorvel.ipc.bridge.scan.h).
// Where special characters are dense (a JSON payload is a fifth quotes),
// sixty-four bytes are classified at once into a bit mask and only the
// special bytes are taken one by one: the bytes between two of them move a
// block at a time, never through a call. GCC's vector extension becomes
// SSE2 on x86-64 and NEON on Arm.
constexpr ptrdiff_t kBlock = 16;
using Block = uint8_t __attribute__((vector_size(kBlock)));
using Lanes = int8_t __attribute__((vector_size(kBlock)));  // what comparing two Blocks gives
constexpr ptrdiff_t kChunk = 4 * kBlock;

inline Block loadBlock(const char* p) {
    Block v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeBlock(char* p, Block v) { std::memcpy(p, &v, sizeof v); }

// One bit per lane (bit k for byte k), set where the lane compared true.
inline uint32_t laneBits(Lanes lanes) {
#ifdef __SSE2__
    return static_cast<uint32_t>(_mm_movemask_epi8(std::bit_cast<__m128i>(lanes)));
#else
    uint64_t half[2];
    std::memcpy(half, &lanes, sizeof half);
    // Gathers the top bit of each byte into the top byte of the product.
    constexpr uint64_t kTopBits = 0x8080808080808080ull, kGather = 0x0002040810204081ull;
    return static_cast<uint32_t>(((half[0] & kTopBits) * kGather) >> 56) |
           static_cast<uint32_t>(((half[1] & kTopBits) * kGather) >> 56) << 8;
#endif
}

// Exactly the seven bytes the envelope escapes.
inline Lanes escapedLanes(Block v) {
    const Block fromBackspace = v - uint8_t('\b');
    return (v == '"') | (v == '\\') | ((fromBackspace <= uint8_t('\r' - '\b')) & (v != '\v'));
}
inline Lanes quoteOrBackslashLanes(Block v) { return (v == '"') | (v == '\\'); }

// The letter after the backslash for each escaped byte, 0 for the others.
constexpr auto kEscapeLetters = [] {
    std::array<char, 256> t{};
    t[uint8_t('\\')] = '\\';
    t[uint8_t('"')] = '"';
    t[uint8_t('\b')] = 'b';
    t[uint8_t('\t')] = 't';
    t[uint8_t('\n')] = 'n';
    t[uint8_t('\f')] = 'f';
    t[uint8_t('\r')] = 'r';
    return t;
}();

// The backslash and letter of each escaped byte, written as one pair.
constexpr auto kEscapePairs = [] {
    std::array<std::array<char, 2>, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = {'\\', kEscapeLetters[size_t(c)]};
    return t;
}();

// How many bytes of `in` escaping replaces.
size_t countEscaped(std::string_view in) {
    const char* p = in.data();
    const char* const end = p + in.size();
    size_t count = 0;
    // Each lane counts up to 255 blocks before the counts are summed.
    constexpr ptrdiff_t kRoundBlocks = 255;
    while (end - p >= kBlock) {
        const char* const roundEnd = p + std::min(kRoundBlocks, (end - p) / kBlock) * kBlock;
        Block lanes{};
        for (; p != roundEnd; p += kBlock) lanes -= std::bit_cast<Block>(escapedLanes(loadBlock(p)));
        for (int k = 0; k < kBlock; ++k) count += lanes[k];
    }
    for (; p != end; ++p) count += kEscapeLetters[uint8_t(*p)] != 0;
    return count;
}

}  // namespace

void jsonEscape(std::string& out, std::string_view in) {
    // A plain start (all of a plain payload) goes by in whole groups.
    const size_t lead = groupsWithoutEscapes(in.data(), in.size() / kScanGroupBytes);
    out.append(in.data(), lead);
    in.remove_prefix(lead);
    const size_t escaped = countEscaped(in);
    if (escaped == 0) {
        out.append(in);
        return;
    }
    // Room for the whole result and one block more, so that every block can
    // be stored whole (the spare bytes are cut off at the end), and for an
    // envelope's tail after it, so that the text is allocated once.
    const size_t at = out.size();
    const size_t resultBytes = in.size() + escaped;
    out.reserve(at + resultBytes + std::max(size_t(kBlock), kMaxEnvelopeTailBytes));
    out.resize(at + resultBytes + kBlock);
    char* d = out.data() + at;
    const char* p = in.data();
    const char* const end = p + in.size();
    // Sixty-four bytes are classified at a time. The bytes before each
    // special one are moved a block at a time from `from` (the first byte
    // not yet moved), which may read up to a block past them, hence a block
    // of room beyond the chunk; then the pair is written.
    const char* from = p;
    auto moveUpTo = [&](const char* to) {
        for (ptrdiff_t k = 0; k < to - from; k += kBlock) storeBlock(d + k, loadBlock(from + k));
        d += to - from;
    };
    while (end - p >= kChunk + kBlock) {
        uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) bits |= uint64_t(laneBits(escapedLanes(loadBlock(p + k * kBlock)))) << (k * kBlock);
        if (bits == 0 && from == p) {
            // A long plain run goes by in whole groups, copied in one piece.
            const size_t plain = kChunk + groupsWithoutEscapes(p + kChunk, static_cast<size_t>(end - p - kChunk) /
                                                                                kScanGroupBytes);
            std::memcpy(d, p, plain);
            p += plain;
            d += plain;
            from = p;
            continue;
        }
        for (; bits != 0; bits &= bits - 1) {
            const char* const special = p + __builtin_ctzll(bits);
            moveUpTo(special);
            std::memcpy(d, kEscapePairs[uint8_t(*special)].data(), 2);
            d += 2;
            from = special + 1;
        }
        p += kChunk;
    }
    std::memcpy(d, from, static_cast<size_t>(p - from));
    d += p - from;
    for (; p != end; ++p) {
        if (const char letter = kEscapeLetters[uint8_t(*p)]) {
            *d++ = '\\';
            *d++ = letter;
        } else {
            *d++ = *p;
        }
    }
    out.resize(at + resultBytes);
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
            if (kEscapeLetters[uint8_t(*p)]) return false;
    }
    for (; p != text.data() + text.size(); ++p)
        if (kEscapeLetters[uint8_t(*p)]) return false;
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

// The type at `pos` (just past its key): a whole decimal number from 0 to
// 255, blanks before it allowed, ended by the end of the text or a byte
// that cannot continue a number. "258", "2.9", "2e0", "-1", "\"2\"" are
// none: false. The one rule for both decoding paths.
bool typeAt(std::string_view json, size_t pos, uint8_t& type) {
    while (pos < json.size() && (json[pos] == ' ' || json[pos] == '\t')) ++pos;
    unsigned value = 0;
    size_t end = pos;
    for (; end < json.size() && json[end] >= '0' && json[end] <= '9'; ++end) {
        value = value * 10 + unsigned(json[end] - '0');
        if (value > 255) return false;
    }
    if (end == pos) return false;
    if (end < json.size() && std::string_view("0123456789.eE+-").find(json[end]) != std::string_view::npos) return false;
    type = static_cast<uint8_t>(value);
    return true;
}

// The end of the string value starting at `p`: its closing quote (the first
// quote no backslash escapes) or `end` when it has none. Read only, so the
// value can be sized before it is copied.
struct StringScan {
    const char* stop = nullptr;
    bool escaped = false;  // a backslash occurs before stop
};

// One bit per byte of a chunk (bit k for byte k) where the byte equals `c`.
inline uint64_t chunkBits(const char* p, char c) {
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= uint64_t(laneBits(loadBlock(p + k * kBlock) == uint8_t(c))) << (k * kBlock);
    return bits;
}

// The bytes of a chunk that a backslash escapes: each byte right after a
// run of backslashes of odd length. `carry` says on entry whether the last
// chunk's final backslash escapes this chunk's first byte, and on return
// the same for the next chunk. No branch depends on the text: an odd run
// that starts on an odd bit, added to the backslashes, carries to the
// bit after the run, which flips the even and odd pattern there.
inline uint64_t escapedBytes(uint64_t backslashes, uint64_t& carry) {
    backslashes &= ~carry;
    const uint64_t followsEscape = backslashes << 1 | carry;
    constexpr uint64_t kEvenBits = 0x5555555555555555ull;
    const uint64_t oddStarts = backslashes & ~kEvenBits & ~followsEscape;
    uint64_t sums;
    carry = __builtin_add_overflow(oddStarts, backslashes, &sums) ? 1 : 0;
    return (kEvenBits ^ (sums << 1)) & followsEscape;
}

StringScan scanString(const char* p, const char* const end) {
    // Plain runs go by in whole groups; elsewhere a chunk's quotes and the
    // backslashes that start an escape are found without a branch per
    // byte, and the first quote no backslash escapes ends the value.
    StringScan scan;
    uint64_t carry = 0;
    while (end - p >= kChunk) {
        const uint64_t backslashes = chunkBits(p, '\\');
        const uint64_t quotes = chunkBits(p, '"');
        if ((backslashes | quotes | carry) == 0) {
            p += kChunk;
            p += groupsWithoutQuoteOrBackslash(p, static_cast<size_t>(end - p) / kScanGroupBytes);
            continue;
        }
        const uint64_t escaped = escapedBytes(backslashes, carry);
        const uint64_t closing = quotes & ~escaped;
        const uint64_t escapes = backslashes & ~escaped;
        if (closing != 0) {
            const int at = __builtin_ctzll(closing);
            scan.escaped |= (escapes & ((uint64_t(1) << at) - 1)) != 0;
            scan.stop = p + at;
            return scan;
        }
        scan.escaped |= escapes != 0;
        p += kChunk;
    }
    if (carry && p != end) ++p;  // escaped by the last chunk's final backslash
    while (p < end && *p != '"') {
        if (*p != '\\') {
            ++p;
            continue;
        }
        scan.escaped = true;
        if (end - p < 2) {  // a trailing backslash stays as it is
            p = end;
            break;
        }
        p += 2;
    }
    scan.stop = std::min(p, end);
    return scan;
}

// What the byte after a backslash stands for: b, f, n, r and t the control
// characters, anything else (quote and backslash among them) itself.
constexpr auto kUnescaped = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = static_cast<char>(c);
    t[uint8_t('b')] = '\b';
    t[uint8_t('f')] = '\f';
    t[uint8_t('n')] = '\n';
    t[uint8_t('r')] = '\r';
    t[uint8_t('t')] = '\t';
    return t;
}();

// Writes the value [p, stop) (which holds no closing quote) with its escapes
// resolved to `w`, and returns the end of what it wrote. A backslash at
// stop - 1 (the end of the text) stays as it is. In place (w == p at the
// start) the value moves down within its own bytes, since resolving an
// escape only ever shortens it; elsewhere `w` needs kBlock bytes of room
// beyond the value's own length, as blocks are stored whole.
template <bool kInPlace>
char* unescapeTo(char* w, const char* p, const char* const stop) {
    // Each chunk's escaping backslashes are found as in scanString. The
    // bytes before each are moved a block at a time from `from` (the first
    // byte not yet moved), which may read up to a block past them, hence a
    // block of room beyond the chunk. In place a whole block stored would
    // overwrite bytes not read yet until the value has shrunk by a block,
    // so until then only the bytes themselves are moved.
    const char* from = p;
    auto moveUpTo = [&](const char* to) {
        const ptrdiff_t n = to - from;
        if (!kInPlace || from - w >= kBlock) {
            for (ptrdiff_t k = 0; k < n; k += kBlock) storeBlock(w + k, loadBlock(from + k));
        } else if (w != from) {
            std::memmove(w, from, static_cast<size_t>(n));
        }
        w += n;
    };
    uint64_t carry = 0;
    while (stop - p >= kChunk + kBlock) {
        const uint64_t backslashes = chunkBits(p, '\\');
        if ((backslashes | carry) == 0 && from == p) {
            const size_t plain = kChunk + groupsWithoutQuoteOrBackslash(p + kChunk, static_cast<size_t>(stop - p - kChunk) /
                                                                                         kScanGroupBytes);
            if (w != p) std::memmove(w, p, plain);
            p += plain;
            w += plain;
            from = p;
            continue;
        }
        for (uint64_t escapes = backslashes & ~escapedBytes(backslashes, carry); escapes != 0; escapes &= escapes - 1) {
            const char* const slash = p + __builtin_ctzll(escapes);
            moveUpTo(slash);
            *w++ = kUnescaped[uint8_t(slash[1])];
            from = slash + 2;
        }
        p += kChunk;
    }
    // The rest byte by byte: what was not moved yet, then the last bytes.
    if (from < p) {
        if (w != from) std::memmove(w, from, static_cast<size_t>(p - from));
        w += p - from;
        from = p;
    }
    p = from;
    while (p != stop) {
        if (*p == '\\' && stop - p >= 2) {
            *w++ = kUnescaped[uint8_t(p[1])];
            p += 2;
        } else {
            *w++ = *p++;
        }
    }
    return w;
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
        out.resize(static_cast<size_t>(scan.stop - p) + kBlock);
        out.resize(static_cast<size_t>(unescapeTo<false>(out.data(), p, scan.stop) - out.data()));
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

bool decodeEnvelope(std::string_view json, IPCMessage& out) {
    const size_t typePos = findKey(json, "type", false);
    out.type = 0;
    if (typePos != std::string_view::npos && !typeAt(json, typePos, out.type)) return false;
    jsonGetString(json, "source", out.source);
    const StringSpan payload = jsonGetString(json, "payload", out.payload);
    out.timestamp_us = jsonIntAt(json, findKeyAroundValue(json, "timestamp_us", payload));
    return true;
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
    uint8_t type = 0;
    if (!typeAt(head, digits, type)) return npos;  // decoded by key, and refused there
    const StringSpan source = jsonStringAt(head, at + kSourceKey.size(), out.source);
    if (head.substr(source.end, kPayloadKey.size()) != kPayloadKey) return npos;
    out.type = type;
    return source.end + kPayloadKey.size();
}

bool decodeEnvelopeRest(std::string& rest, int64_t& timestampUs, size_t plainBytes) {
    const char* const begin = rest.data();
    const char* const end = begin + rest.size();
    // Up to plainBytes nothing ends the value or escapes a byte.
    const size_t plain = std::min(plainBytes, rest.size());
    const StringScan scan = scanString(begin + plain, end);
    const std::string_view tail(scan.stop, static_cast<size_t>(end - scan.stop));
    // "," "timestamp_us": digits or minus signs, then the closing brace at the very end.
    if (!tail.starts_with(kTimestampKey) || !tail.ends_with('}')) return false;
    const std::string_view number = tail.substr(kTimestampKey.size(), tail.size() - kTimestampKey.size() - 1);
    if (number.find_first_not_of("0123456789-") != std::string_view::npos) return false;
    timestampUs = jsonIntAt(tail, kTimestampKey.size());
    size_t kept = static_cast<size_t>(scan.stop - begin);
    if (scan.escaped) kept = static_cast<size_t>(unescapeTo<true>(rest.data() + plain, begin + plain, scan.stop) - begin);
    rest.resize(kept);
    return true;
}

}  // namespace QELTQuorvel::ipc
