// The visible-text rule as the Qt views use it, checked against Qt's own
// Unicode tables: nothing a QTextEdit or a QLabel breaks a line on, reorders
// by or hides reaches a view raw.
#include "quorvel.text.visible.qt.h"

#include <QChar>
#include <QString>
#include <QStringView>

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// What a view treats as a break, a control or a format character.
bool actsOnTheView(char32_t cp) {
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

}  // namespace

TEST(VisibleQtText, NoCharacterThatActsOnAViewIsLeftRaw) {
    int escaped = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        // Not fromUcs4, which drops a leading U+FEFF as a byte order mark.
        const QString raw = QStringView(QChar::fromUcs4(cp)).toString();
        const QString shown = visibleText(QStringLiteral("a") + raw + QStringLiteral("b"));
        if (actsOnTheView(cp)) {
            ++escaped;
            ASSERT_NE(shown, QStringLiteral("a") + raw + QStringLiteral("b")) << std::hex << unsigned(cp);
        }
        for (const char32_t c : shown.toUcs4()) ASSERT_FALSE(actsOnTheView(c)) << std::hex << unsigned(cp);
    }
    EXPECT_GT(escaped, 65 + 2 + 150);  // C0, DEL and C1; the separators; Qt's Cf
}

TEST(VisibleQtText, ColumnCutCountsUnitsAndNeverSplitsAnEscape) {
    const struct {
        const char* name;
        const char* raw;
        int maxUnits;
        const char* want;
    } kCases[] = {
        {"fits-whole", "abc", 3, "abc"},
        {"cut-ends-in-an-ellipsis", "abcd", 3, "ab\u2026"},
        {"escape-kept-whole", "a\u2029", 7, "a\\u2029"},
        {"escape-not-split", "ab\u2029", 7, "ab\u2026"},
        {"astral-character-takes-two-units", "a\U0001F4E1b", 3, "a\u2026"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(visibleTextCut(QString::fromUtf8(c.raw), c.maxUnits), QString::fromUtf8(c.want));
    }
}

// A console line is shown and counted as a whole; its own words alone are
// kept apart for the colour.
TEST(VisibleQtText, ConsoleLineShowsBothPartsAndKeepsItsOwnWords) {
    const ConsoleLine line(QStringLiteral("[IPC] alert: "), QString::fromUtf8("[ERROR]\u2029x"));
    EXPECT_EQ(line.own(), "[IPC] alert: ");
    EXPECT_EQ(line.shown(), "[IPC] alert: [ERROR]\\u2029x");
    EXPECT_EQ(ConsoleLine("[SYSTEM] a\nb").shown(), "[SYSTEM] a\\nb");
}
