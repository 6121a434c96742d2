// The cut of a peer's text to what a window line shows.
#include "quorvel.text.cut.h"

#include <gtest/gtest.h>

#include <string>

using namespace QELTQuorvel;

TEST(DisplayCut, KeepsWholeCharacters) {
    EXPECT_EQ(payloadForDisplay("short", 16), "short");
    EXPECT_EQ(payloadForDisplay("abcdef", 6), "abcdef");
    EXPECT_EQ(payloadForDisplay("abcdefg", 6), "abcdef\u2026");
    // "é" is two bytes: a cut between them would leave half a character.
    EXPECT_EQ(payloadForDisplay("ab\u00e9cd", 3), "ab\u2026");
    // A four-byte character straddling the cut is dropped whole.
    EXPECT_EQ(payloadForDisplay("a\U0001F600b", 3), "a\u2026");
    const std::string huge(16u << 20, 'x');
    const std::string shown = payloadForDisplay(huge);
    EXPECT_EQ(shown.size(), kShownPayloadBytes + std::string("\u2026").size());
}
