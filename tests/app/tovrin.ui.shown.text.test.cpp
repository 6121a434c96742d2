// The record of painted texts and traces: kept only while paints are
// recorded, and read back as noted; off in a program started without
// QELT_RECORD_PAINTED_TEXTS, as the shipped program is.
#include "tovrin.ui.shown.text.h"

#include "program.run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QProcessEnvironment>
#include <QWidget>

#include <cmath>
#include <cstdlib>

using namespace QELTQuorvel;

namespace {

// Restores the switch the test main chose.
struct RecordingSwitch {
    RecordingSwitch() : before(paintedTextsRecorded()) {}
    ~RecordingSwitch() { setPaintedTextsRecorded(before); }
    bool before;
};

constexpr const char* kPaintsAsShippedVariable = "QUORVEL_TEST_PAINTS_AS_SHIPPED";

// Paints a text and a trace through the record, as the painted widgets do.
class ShownTextPaintingWidget final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PaintedTextLog texts(this);
        texts.draw(painter, QPoint(4, 20), QStringLiteral("-40 dBm"));
        notePaintedTraces(this, {{QRectF(0, 0, 100, 50), QRectF(10, 10, 20, 20)}});
    }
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

// A text placed at a fractional baseline (the QDM and trace tabs place
// theirs so) is kept as the whole pixels it touches; at a whole-pixel
// baseline its box holds, within a pixel, the box of a text placed at a
// QPoint (measured in whole pixels).
TEST(PaintedTexts, FractionalBaselinesKeepTheWholeTextsBox) {
    RecordingSwitch restore;
    setPaintedTextsRecorded(true);
    QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.setFont(QFont(QStringLiteral("Monospace"), 10));
    PaintedTextLog log;
    QWidget at;
    log.draw(painter, QPointF(10.5, 40.25), QStringLiteral("ENT#1"));
    log.draw(painter, QPointF(10, 80), QStringLiteral("ENT#2"));
    log.draw(painter, QPoint(10, 80), QStringLiteral("ENT#2"));
    log.noteOn(&at);
    const QList<QRect> boxes = paintedTexts(&at);
    ASSERT_EQ(boxes.size(), 3);
    const QFontMetricsF metrics(painter.font(), painter.device());
    const QRectF exact(10.5, 40.25 - metrics.ascent(), metrics.horizontalAdvance(QStringLiteral("ENT#1")),
                       metrics.height());
    EXPECT_TRUE(QRectF(boxes[0]).contains(exact)) << "the box holds the text";
    EXPECT_LE(boxes[0].width(), std::ceil(exact.width()) + 1) << "and no more than the pixels it touches";
    EXPECT_TRUE(boxes[1].contains(boxes[2]));
    EXPECT_TRUE(boxes[2].adjusted(-1, -1, 1, 1).contains(boxes[1]));
}

// The child's side: runs only when started by NotRecordedWhenTheVariableIsUnset.
TEST(PaintedTextsAsShipped, APaintKeepsNothing) {
    if (!std::getenv(kPaintsAsShippedVariable)) GTEST_SKIP() << "runs as the child of NotRecordedWhenTheVariableIsUnset";
    ASSERT_EQ(std::getenv("QELT_RECORD_PAINTED_TEXTS"), nullptr);
    EXPECT_FALSE(paintedTextsRecorded());
    ShownTextPaintingWidget widget;
    widget.resize(120, 60);
    widget.grab();
    EXPECT_FALSE(widget.property(kPaintedTextsProperty).isValid());
    EXPECT_FALSE(widget.property(kPaintedTracesProperty).isValid());
}

// The test mains switch recording on, so the default is checked in a child
// started without the variable, as the shipped program starts.
TEST(PaintedTexts, NotRecordedWhenTheVariableIsUnset) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QELT_RECORD_PAINTED_TEXTS");
    env.insert(kPaintsAsShippedVariable, "1");
    test::ProgramRun run;
    run.setProcessEnvironment(env);
    ASSERT_TRUE(run.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--gtest_filter=PaintedTextsAsShipped.APaintKeepsNothing")}))
        << run.error().toStdString();
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray out = run.readAllStandardOutput();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString() << run.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
    EXPECT_FALSE(out.contains("SKIPPED")) << out.toStdString();
}

// Which pairs the wrapping label holds together, and what it leaves as it
// was: a unit is held to a number or the placeholder, never to a word; the
// mark-up of a rich text stays mark-up.
TEST(UnitsKeptToValues, OnlyAValueAndItsUnitAreHeldTogether) {
    const QString joined = QString(QChar(0x2060)) + QChar(0x00A0);
    const QString slash = QStringLiteral("/") + QChar(0x2060);
    const struct {
        const char* name;
        QString in, want;
    } kCases[] = {
        {"field-strength", "12.50 mG | 3.25 V/m", "12.50" + joined + "mG | 3.25" + joined + "V" + slash + "m"},
        {"placeholder-then-a-slashed-unit", "-- V/m", "--" + joined + "V" + slash + "m"},
        {"negative-level", "-45.2 dBm", "-45.2" + joined + "dBm"},
        {"rich-text-keeps-its-mark-up", "<span style='color:#ff0000;'>12.50 mG</span> | -- V/m",
         "<span style='color:#ff0000;'>12.50" + joined + "mG</span> | --" + joined + "V" + slash + "m"},
        {"count-of-points", "100 kHz - 960 MHz (290 pts)",
         "100" + joined + "kHz - 960" + joined + "MHz (290" + joined + "pts)"},
        {"a-word-after-a-number-is-no-unit", "3 seconds, 2 more", "3 seconds, 2 more"},
        {"a-version-is-no-value", "v1.4 s", "v1.4 s"},
        {"a-unit-glued-to-a-longer-word", "5 Hzx", "5 Hzx"},
    };
    for (const auto& c : kCases) EXPECT_EQ(withUnitsKeptToValues(c.in), c.want) << c.name;
}
