// The one rule by which text from outside is shown: every break, control and
// format character a visible escape, unambiguous, and cut only between
// characters.
#include "quorvel.text.visible.h"

#include "quorvel.text.cut.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

using namespace QELTQuorvel;

namespace {

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string hex(const char* format, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The escapes read back: what a reader of a log or a view can tell the
// original from. Fails the test on anything that is not a whole escape.
std::string unescape(const std::string& shown) {
    std::string out;
    for (size_t i = 0; i < shown.size();) {
        if (shown[i] != '\\') {
            out += shown[i++];
            continue;
        }
        const char kind = i + 1 < shown.size() ? shown[i + 1] : 0;
        const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        if (kind == '\\' || kind == 'n' || kind == 'r' || kind == 't') {
            out += kind == '\\' ? '\\' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\t';
            i += 2;
            continue;
        }
        if (digits == 0 || i + 2 + digits > shown.size()) {
            ADD_FAILURE() << "not an escape at " << i << " of " << shown;
            return out;
        }
        const unsigned value = static_cast<unsigned>(std::stoul(shown.substr(i + 2, digits), nullptr, 16));
        if (kind == 'x') out += static_cast<char>(value);
        else out += utf8(value);
        i += 2 + digits;
    }
    return out;
}

// What a view must never be handed: a control byte, a byte outside
// well-formed UTF-8, or a character the rule shows as an escape.
void expectInert(const std::string& shown, const char* what) {
    for (size_t i = 0; i < shown.size();) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c < 0x80) {
            ASSERT_TRUE(c >= 0x20 && c != 0x7F) << what << ": control byte " << int(c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = utf8SequenceAt(shown, i, cp);
        ASSERT_NE(len, 0u) << what << ": byte outside UTF-8 at " << i;
        ASSERT_FALSE(isShownAsEscape(cp)) << what << ": U+" << hex("%04X", cp) << " left raw";
        i += len;
    }
}

}  // namespace

// One row per kind of character a peer or a name from the air can use to
// break a line, act on a terminal or reorder what is shown.
TEST(VisibleText, EveryBreakControlAndFormatCharacterIsAnEscape) {
    const struct {
        const char* name;
        std::string raw;
        const char* shown;
    } kCases[] = {
        {"line-feed-starts-a-forged-line", "a\nb", "a\\nb"},
        {"vertical-tab", "a\vb", "a\\x0bb"},
        {"form-feed", "a\fb", "a\\x0cb"},
        {"carriage-return-overwrites-the-line", "a\rb", "a\\rb"},
        {"tab", "a\tb", "a\\tb"},
        {"nul", std::string("a\0b", 3), "a\\x00b"},
        {"bell", "a\ab", "a\\x07b"},
        {"escape-starts-a-terminal-command", "a\x1b[31mb", "a\\x1b[31mb"},
        {"delete", "a\x7f" "b", "a\\x7fb"},
        {"next-line-u0085", "a\u0085b", "a\\u0085b"},
        {"csi-u009b-as-utf8", "a\u009b" "31mb", "a\\u009b31mb"},
        {"csi-byte-outside-utf8", "a\x9b" "31mb", "a\\x9b31mb"},
        {"line-separator-u2028", "a\u2028b", "a\\u2028b"},
        {"paragraph-separator-u2029-forges-a-paragraph", "a\u2029[RAVLIX] FORGED", "a\\u2029[RAVLIX] FORGED"},
        {"left-to-right-mark", "a\u200eb", "a\\u200eb"},
        {"right-to-left-mark", "a\u200fb", "a\\u200fb"},
        {"right-to-left-override-reorders", "a\u202etxt.exe", "a\\u202etxt.exe"},
        {"embeddings-and-pop", "\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
        {"isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        {"zero-width-space-hides", "ad\u200bmin", "ad\\u200bmin"},
        {"byte-order-mark", "\ufeffx", "\\ufeffx"},
        {"soft-hyphen", "a\u00adb", "a\\u00adb"},
        {"arabic-letter-mark", "a\u061cb", "a\\u061cb"},
        {"tag-character-above-the-bmp", "a\U000E0041b", "a\\U000e0041b"},
        {"language-tag", "\U000E0001", "\\U000e0001"},
        {"noncharacter-qt-uses-for-frames", "a\ufdd0b", "a\\ufdd0b"},
        {"noncharacter-fffe", "\ufffe", "\\ufffe"},
        {"backslash-never-reads-as-an-escape", "a\\nb", "a\\\\nb"},
        {"truncated-sequence", "x\xe2\x82", "x\\xe2\\x82"},
        {"overlong-slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate-half", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"text-of-other-languages-kept", "Caf\u00e9 \u20ac \U0001F4E1 \u05e9\u05dc\u05d5\u05dd <b>&amp;",
         "Caf\u00e9 \u20ac \U0001F4E1 \u05e9\u05dc\u05d5\u05dd <b>&amp;"},
        {"no-break-space-and-zwj-emoji", "\u00a0\U0001F469\u200d\U0001F4BB",
         "\u00a0\U0001F469\\u200d\U0001F4BB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string shown = visibleText(c.raw);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(visibleTextSize(c.raw), shown.size());
        EXPECT_EQ(unescape(shown), c.raw);
        expectInert(shown, c.name);
    }
}

// Every code point, one at a time: the rule's characters become exactly
// their escape, every other character stays as it is.
TEST(VisibleText, WholeCodeSpaceShowsEachCharacterOrItsEscape) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string raw = utf8(cp);
        const std::string shown = visibleText(raw);
        std::string want;
        if (cp == '\\') want = "\\\\";
        else if (cp == '\n') want = "\\n";
        else if (cp == '\r') want = "\\r";
        else if (cp == '\t') want = "\\t";
        else if (cp < 0x20 || cp == 0x7F) want = hex("\\x%02x", cp);
        else if (!isShownAsEscape(cp)) want = raw;
        else if (cp <= 0xFFFF) want = hex("\\u%04x", cp);
        else want = hex("\\U%08x", cp);
        ASSERT_EQ(shown, want) << "U+" << hex("%04X", cp);
    }
    // The rule's own list: every C0 and C1 control, DEL, both separators,
    // the bidirectional controls, the format characters named here and the
    // noncharacters; ordinary letters and spaces are not in it.
    for (char32_t cp = 0; cp < 0x20; ++cp) EXPECT_TRUE(isShownAsEscape(cp)) << unsigned(cp);
    for (char32_t cp = 0x7F; cp <= 0x9F; ++cp) EXPECT_TRUE(isShownAsEscape(cp)) << unsigned(cp);
    for (char32_t cp : {0x2028, 0x2029, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067,
                        0x2068, 0x2069, 0xFEFF, 0x200B, 0x200C, 0x200D, 0x2060, 0x00AD, 0xFFF9, 0xE0001, 0xE007F,
                        0x1D173, 0xFDD0, 0xFDEF, 0xFFFE, 0xFFFF, 0x10FFFF})
        EXPECT_TRUE(isShownAsEscape(cp)) << std::hex << unsigned(cp);
    for (char32_t cp : {0x20, 0x41, 0xA0, 0xE9, 0x2026, 0x3000, 0xFFFD, 0x1F4E1, 0xE0080, 0xE0100})
        EXPECT_FALSE(isShownAsEscape(cp)) << std::hex << unsigned(cp);
}

// Whatever bytes come, the shown text is inert and reads back to exactly
// what came: no two inputs look the same.
TEST(VisibleText, RandomBytesReadBackExactly) {
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const std::string pieces[] = {"\\", "\n", "\r", "\x1b", "\u2029", "\u202e", "\U000E0041", "\ufeff", "\u0085",
                                  "\xc3", "\xa9", "\xe2\x80", "x", "\u00e9", "\U0001F4E1"};
    for (int round = 0; round < 2000; ++round) {
        std::string raw;
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) {
            if (rng() % 3 == 0) raw += static_cast<char>(rng() % 256);
            else raw += pieces[rng() % std::size(pieces)];
        }
        const std::string shown = visibleText(raw);
        expectInert(shown, "random");
        ASSERT_EQ(unescape(shown), raw) << "seed " << seed << " round " << round;
    }
}

// A cut to a bound of shown bytes ends between characters of the text: never
// inside an escape, never inside a character, and as late as the bound lets.
TEST(VisibleText, PrefixWithinABoundNeverSplitsAnEscapeOrACharacter) {
    const std::string raw = "ab\u2029\x1b\U000E0041\u00e9\\\xff" "z\U0001F4E1";
    const std::string whole = visibleText(raw);
    for (size_t max = 0; max <= whole.size() + 2; ++max) {
        SCOPED_TRACE(max);
        const size_t kept = visiblePrefixLength(raw, max);
        const std::string shown = visibleText(raw.substr(0, kept));
        EXPECT_LE(shown.size(), max);
        EXPECT_EQ(whole.compare(0, shown.size(), shown), 0) << "the cut text is not a start of the whole";
        if (kept < raw.size()) {
            // One more character would not fit.
            char32_t cp = 0;
            const size_t len = utf8SequenceAt(raw, kept, cp);
            EXPECT_GT(visibleText(raw.substr(0, kept + (len ? len : 1))).size(), max);
        }
    }
    // Counted in UTF-16 units an astral character takes two, an escape its length.
    EXPECT_EQ(visiblePrefixLength("a\U0001F4E1b", 2, ShownMeasure::Utf16Units), 1u);
    EXPECT_EQ(visiblePrefixLength("a\U0001F4E1b", 3, ShownMeasure::Utf16Units), 5u);
    EXPECT_EQ(visiblePrefixLength("a\u2029b", 6, ShownMeasure::Utf16Units), 1u);
    EXPECT_EQ(visiblePrefixLength("a\u2029b", 7, ShownMeasure::Utf16Units), 4u);
}

// A window line's cut of a peer's payload counts what the views show: a
// payload of paragraph separators or controls shows no more than any other.
TEST(VisibleText, DisplayCutBoundsTheShownText) {
    const struct {
        const char* name;
        std::string unit;
    } kFloods[] = {
        {"paragraph-separators", "\u2029"}, {"escape-bytes", "\x1b"},      {"tag-characters", "\U000E0041"},
        {"backslashes", "\\"},              {"stray-bytes", "\xff"},       {"plain", "x"},
        {"mixed", "\u2028\x01\u202e\xc3"},
    };
    for (const auto& flood : kFloods) {
        SCOPED_TRACE(flood.name);
        std::string payload;
        while (payload.size() < 4 * kShownPayloadBytes) payload += flood.unit;
        const std::string cut = payloadForDisplay(payload);
        ASSERT_LT(cut.size(), payload.size());
        const std::string ellipsis = "\u2026";
        ASSERT_EQ(cut.compare(cut.size() - ellipsis.size(), ellipsis.size(), ellipsis), 0);
        const std::string kept = cut.substr(0, cut.size() - ellipsis.size());
        EXPECT_LE(visibleText(kept).size(), kShownPayloadBytes);
        EXPECT_GT(visibleText(kept).size() + visibleText(flood.unit).size(), kShownPayloadBytes);
        EXPECT_EQ(payload.compare(0, kept.size(), kept), 0);
    }
}
