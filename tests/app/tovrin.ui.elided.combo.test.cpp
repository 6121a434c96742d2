// The eliding combo box: its current text whole while there is room, elided
// with the whole text as tooltip when there is not, a tooltip of its owner's
// left alone, a least width of a few characters, and a list that shows each
// item whole however narrow the box.
#include "tovrin.ui.elided.combo.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>

using namespace QELTQuorvel;

namespace {

const QString kLong = QStringLiteral("Schumann Resonance (7.83 Hz)");
const QString kShort = QStringLiteral("Theta");

}  // namespace

TEST(ElidedComboBox, ElidesOnlyWhenNarrowAndShowsTheWholeTextAsItsTooltip) {
    const struct {
        const char* name;
        int widthPx;  // 0: the width the box asks for
        QString current;
        bool elided;
    } kCases[] = {
        {"room-for-the-whole-text", 0, kLong, false},
        {"narrow-elides-a-long-item", 90, kLong, true},
        {"narrow-keeps-a-short-item-whole", 90, kShort, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ElidedComboBox combo;
        combo.addItems({kLong, kShort});
        combo.setCurrentText(c.current);
        combo.resize(c.widthPx > 0 ? c.widthPx : combo.sizeHint().width(), combo.sizeHint().height());
        combo.show();
        EXPECT_EQ(combo.currentText(), c.current) << "the items stay as given";
        EXPECT_EQ(combo.shownText() != c.current, c.elided) << combo.shownText().toStdString();
        if (c.elided) EXPECT_TRUE(combo.shownText().endsWith(QChar(0x2026)));
        EXPECT_EQ(combo.toolTip(), c.elided ? c.current : QString());
    }
}

TEST(ElidedComboBox, TheTooltipFollowsTheCurrentItemAndAnOwnersTooltipStays) {
    ElidedComboBox combo;
    combo.addItems({kLong, kShort});
    combo.resize(90, combo.sizeHint().height());
    combo.show();
    EXPECT_EQ(combo.toolTip(), kLong);
    combo.setCurrentText(kShort);
    EXPECT_EQ(combo.toolTip(), QString()) << "a short item needs no tooltip";

    ElidedComboBox owned;
    owned.setToolTip(QStringLiteral("Choose a preset"));
    owned.addItems({kLong});
    owned.resize(90, owned.sizeHint().height());
    owned.show();
    EXPECT_EQ(owned.toolTip(), "Choose a preset");
}

TEST(ElidedComboBox, GivesWayToAFewCharactersAndItsListShowsEveryItemWhole) {
    ElidedComboBox combo;
    combo.addItems({kShort, kLong});
    EXPECT_LT(combo.minimumSizeHint().width(), combo.sizeHint().width() / 2);
    EXPECT_GE(combo.minimumSizeHint().width(), 6 * combo.fontMetrics().averageCharWidth());

    combo.resize(90, combo.sizeHint().height());
    combo.show();
    combo.showPopup();
    QAbstractItemView* list = combo.view();
    EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0));
    combo.hidePopup();
}
