// The one rule by which text from outside is shown: one line, every break,
// control and format character a visible escape.
#include "quorvel.text.visible.h"

namespace QELTQuorvel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// General category Cf (Unicode 15): characters that are not drawn but steer
// how the text around them is shown (reordered, joined, hidden, tagged).
constexpr struct {
    char32_t first, last;
} kFormatCharacters[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// The longest escape: \U and eight digits.
constexpr size_t kMaxEscapeBytes = 10;
using EscapeBuffer = char[kMaxEscapeBytes];

size_t hexEscape(EscapeBuffer& buf, char kind, uint32_t value, int digits) {
    buf[0] = '\\';
    buf[1] = kind;
    for (int d = digits - 1; d >= 0; --d, value >>= 4) buf[2 + d] = kHexDigits[value & 0xf];
    return static_cast<size_t>(2 + digits);
}

// The character or stray byte at text[at]: its length in `text` (rawLen)
// and, when it is shown as an escape, the escape in `buf` and its length;
// 0 when it is shown as it is.
size_t escapeAt(std::string_view text, size_t at, size_t& rawLen, char32_t& codePoint, EscapeBuffer& buf) {
    const auto c = static_cast<unsigned char>(text[at]);
    rawLen = 1;
    codePoint = c;
    if (c >= 0x20 && c < 0x7f) {
        if (c != '\\') return 0;
        buf[0] = buf[1] = '\\';
        return 2;
    }
    if (c < 0x80) {
        const char named = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : 0;
        if (!named) return hexEscape(buf, 'x', c, 2);
        buf[0] = '\\';
        buf[1] = named;
        return 2;
    }
    const size_t len = utf8SequenceAt(text, at, codePoint);
    if (len == 0) return hexEscape(buf, 'x', c, 2);
    rawLen = len;
    if (!isShownAsEscape(codePoint)) return 0;
    return codePoint <= 0xFFFF ? hexEscape(buf, 'u', codePoint, 4) : hexEscape(buf, 'U', codePoint, 8);
}

}  // namespace

bool isShownAsEscape(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp < 0xAD) return false;
    if (cp == 0x2028 || cp == 0x2029) return true;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return true;
    for (const auto& range : kFormatCharacters) {
        if (cp < range.first) return false;
        if (cp <= range.last) return true;
    }
    return false;
}

size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& codePoint) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char c = p[at];
    size_t len = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
    if (len == 0 || at + len > text.size()) return 0;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        if ((p[at + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[at + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    codePoint = cp;
    return len;
}

void appendVisibleText(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t plainFrom = 0;  // start of the run copied as it is
    EscapeBuffer buf;
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            ++i;
            continue;
        }
        size_t rawLen = 0;
        char32_t cp = 0;
        const size_t escapeLen = escapeAt(text, i, rawLen, cp, buf);
        if (escapeLen) {
            out.append(text.data() + plainFrom, i - plainFrom);
            out.append(buf, escapeLen);
            plainFrom = i + rawLen;
        }
        i += rawLen;
    }
    out.append(text.data() + plainFrom, n - plainFrom);
}

std::string visibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendVisibleText(out, text);
    return out;
}

namespace {

// Walks `text` character by character (a stray byte counts as one), handing
// `take` each one's start, its length in `text`, its code point and the
// length of its escape (0 when shown as it is), until `take` says stop.
template <typename Take>
void forEachCharacter(std::string_view text, Take take) {
    EscapeBuffer buf;
    for (size_t i = 0; i < text.size();) {
        size_t rawLen = 0;
        char32_t cp = 0;
        const size_t escapeLen = escapeAt(text, i, rawLen, cp, buf);
        if (!take(i, rawLen, cp, escapeLen)) return;
        i += rawLen;
    }
}

}  // namespace

size_t visibleTextSize(std::string_view text) {
    size_t shown = 0;
    forEachCharacter(text, [&](size_t, size_t rawLen, char32_t, size_t escapeLen) {
        shown += escapeLen ? escapeLen : rawLen;
        return true;
    });
    return shown;
}

size_t visiblePrefixLength(std::string_view text, size_t maxShown, ShownMeasure measure) {
    size_t shown = 0;
    size_t kept = text.size();
    forEachCharacter(text, [&](size_t at, size_t rawLen, char32_t cp, size_t escapeLen) {
        size_t size = escapeLen;
        if (!escapeLen) size = measure == ShownMeasure::Utf8Bytes ? rawLen : cp > 0xFFFF ? 2 : 1;
        if (shown + size > maxShown) {
            kept = at;
            return false;
        }
        shown += size;
        return true;
    });
    return kept;
}

}  // namespace QELTQuorvel
