// The record of painted texts and traces: kept only while paints are
// recorded, and read back as noted.
#include "tovrin.ui.shown.text.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace QELTQuorvel;

namespace {

// Restores the switch the test main chose.
struct RecordingSwitch {
    RecordingSwitch() : before(paintedTextsRecorded()) {}
    ~RecordingSwitch() { setPaintedTextsRecorded(before); }
    bool before;
};

}  // namespace

TEST(PaintedTexts, KeptOnlyWhilePaintsAreRecorded) {
    RecordingSwitch restore;
    const QList<QRect> boxes{{1, 2, 30, 12}, {40, 2, 25, 12}};
    const QList<PaintedTrace> traces{{QRectF(20, 180, 760, 380), QRectF(20, 180, 700.5, 190.25)}};

    setPaintedTextsRecorded(false);
    QWidget shipped;
    notePaintedTexts(&shipped, boxes);
    notePaintedTraces(&shipped, traces);
    EXPECT_FALSE(shipped.property(kPaintedTextsProperty).isValid()) << "the shipped program keeps nothing";
    EXPECT_FALSE(shipped.property(kPaintedTracesProperty).isValid());

    setPaintedTextsRecorded(true);
    QWidget checked;
    notePaintedTexts(&checked, boxes);
    notePaintedTraces(&checked, traces);
    EXPECT_EQ(paintedTexts(&checked), boxes);
    const QList<PaintedTrace> back = paintedTraces(&checked);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].plot, traces[0].plot);
    EXPECT_EQ(back[0].drawn, traces[0].drawn);

    // A later paint replaces the record; switching off keeps the last one.
    notePaintedTexts(&checked, {boxes[0]});
    EXPECT_EQ(paintedTexts(&checked), QList<QRect>{boxes[0]});
    setPaintedTextsRecorded(false);
    notePaintedTexts(&checked, {});
    EXPECT_EQ(paintedTexts(&checked), QList<QRect>{boxes[0]});
}
