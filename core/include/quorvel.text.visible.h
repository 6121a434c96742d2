// How text from outside (a peer's payload and source, names from the air,
// an instrument's or a tool's words) is shown in every view and every text
// log: as one line, with every character that could break the line, act on
// a terminal or reorder what is shown written as a visible escape. The one
// rule of both programs; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QELTQuorvel {

// True for the code points shown as an escape: every C0 control (line feed,
// vertical tab, form feed and carriage return among them), DEL, every C1
// control (NEL U+0085 among them), the line and paragraph separators U+2028
// and U+2029, every format character (general category Cf: the
// bidirectional controls U+200E, U+200F, U+202A-U+202E and U+2066-U+2069,
// U+200B, U+FEFF, the tag characters U+E0001-U+E007F and the rest) and the
// noncharacters (U+FDD0-U+FDEF and the last two of every plane).
bool isShownAsEscape(char32_t codePoint);

// Appends `text` as shown. Each character is copied unchanged unless:
//   a backslash              -> \\        (so every escape is unambiguous)
//   line feed, CR, tab       -> \n \r \t
//   other C0 controls, DEL   -> \xHH      (two lower-case hex digits)
//   a byte outside UTF-8     -> \xHH      (HH 80 to ff: a C0 control never)
//   isShownAsEscape, BMP     -> \uHHHH    (four digits: \u0085, \u2029, \ufeff)
//   isShownAsEscape, above   -> \UHHHHHHHH (eight digits: \U000e0001)
// The result holds no control character, no line or paragraph break, no
// format character and nothing outside well-formed UTF-8.
void appendVisibleText(std::string& out, std::string_view text);
std::string visibleText(std::string_view text);

// visibleText(text).size(), without building it.
size_t visibleTextSize(std::string_view text);

// What a shown form's size is counted in: bytes of UTF-8 (a log line, a
// window line's bound) or UTF-16 code units (a column of a Qt view).
enum class ShownMeasure { Utf8Bytes, Utf16Units };

// The length in bytes of the longest start of `text` whose shown form
// measures at most `maxShown`. It ends on a character boundary of `text`,
// so a cut there never splits a character nor an escape. Reads only the
// bytes it keeps and the character after them.
size_t visiblePrefixLength(std::string_view text, size_t maxShown, ShownMeasure measure = ShownMeasure::Utf8Bytes);

// The length in bytes of a well-formed UTF-8 sequence of 2 to 4 bytes at
// text[at] (no overlong form, no surrogate, nothing past U+10FFFF) with its
// code point, or 0 when none starts there.
size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& codePoint);

}  // namespace QELTQuorvel
