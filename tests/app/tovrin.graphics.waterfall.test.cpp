// The waterfall widget: pointer, wheel and context-menu handling (no GL
// needed), and under a real X server the painted pixels, concurrent
// producers while painting, PNG and SVG exports and the display test bed.
#include "program.run.h"
#include "tovrin.graphics.waterfall.h"

#include "quorvel.log.capture.h"
#include "display.image.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <atomic>
#include <memory>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::test::paintsOffscreen;

namespace {

// With 256 pixels across, the frequency under a pixel is (x - 72) / 256 of the viewed span, a
// fraction doubles hold exactly. So x 200 is the middle, and a sweep of four bins gives each one
// 64 pixels.
constexpr int kWidth = 400;   // plot x 72..328: 256 pixels
constexpr int kHeight = 240;  // plot y 8..208: 200 pixels

// Lines logged before the capture existed (earlier tests in this process)
// may still be on their way; start from none.
void dropEarlierLines(Testing::LogCapture& logs) {
    // Clearing first would let lines still in flight arrive after it and spoil the exact counts
    // the tests compare.
    logs.sync();
    logs.clear();
}

// Delivers the event directly, so its effects are in place on return. Only the press reports the
// left button as held. A move carries no button at all, so a drag or selection continues here only
// because the widget remembers the press.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, bool shift = false) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton;
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held,
                      shift ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Returns whether the view kept the event: false means it ignored the scroll and left it for a
// parent to handle. The angle is in Qt's units, where 120 is one notch of a common wheel.
bool wheel(QWidget* w, QPoint pos, QPoint angle) {
    QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

// Separators have no text of their own to compare, so a dash stands in for each and the grouping
// of the menu is checked along with its items.
QStringList actionTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
}

// Gives null unless an item has exactly this text. Callers use the result at once, so a label
// changed in the widget must be changed in the tests too.
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// A view of the given size, not shown: events and menus need no GL context.
struct PointerFixture {
    // The spies already exist when this body runs, so a test expecting no zoom signal also
    // requires that the first line sends none. That line sets the data range: with the defaults,
    // its four bins are 250 kHz wide each.
    PointerFixture(double startHz = 0, double stopHz = 1e6) {
        view.resize(kWidth, kHeight);
        view.addSpectrumLine({-50.0, -40.0, -30.0, -20.0}, startHz, stopHz);
    }
    // Must stay ahead of the spies: members are built in declaration order, and each spy connects
    // to this object in its initialiser.
    WaterfallWidget view;
    QSignalSpy clicked{&view, &WaterfallWidget::frequencyClicked};
    QSignalSpy selected{&view, &WaterfallWidget::frequencyRangeSelected};
    QSignalSpy zoomed{&view, &WaterfallWidget::zoomChanged};
    QSignalSpy marked{&view, &WaterfallWidget::markerPlaced};
};

// A shown view drawing through OpenGL; the test skips without a real display.
class WaterfallPaint : public ::testing::Test {
protected:
    // Skipping or a failed assertion here keeps the test body from running, so bodies can use the
    // view without checking for null.
    void SetUp() override {
        if (paintsOffscreen()) GTEST_SKIP() << "OpenGL views need an X server (make test runs one)";
        view = std::make_unique<WaterfallWidget>();
        view->resize(kWidth, kHeight);
        view->setCursorVisible(false);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Handles pending events first, so updates queued by new lines or changed settings are dealt
    // with before the picture is taken. Call it on the GUI thread.
    QImage frame() {
        QCoreApplication::processEvents();
        return view->grabFramebuffer();
    }
    std::unique_ptr<WaterfallWidget> view;
};

// Assumes the view still has a -120 to -20 dBm range and the airSpyGradient colours; a test that
// changes either needs other expected values. The colour is computed through the gradient
// functions, so these tests check which level lands in which cell, not the gradient's own colours.
QColor expectedCell(double dbm) {
    const WaterfallColor c = gradientColorAt(airSpyGradient(), levelFraction(dbm, -120, -20));
    // Channels run from 0 to 1 and are rounded rather than cut off: 0.5 becomes 127.5 and then
    // 128.
    return QColor(int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)));
}

::testing::AssertionResult near(QColor got, QColor want, int tolerance = 3) {
    // Each channel is judged on its own and alpha is ignored. With the default tolerance, a wanted
    // 128 accepts 125 to 131, which leaves room for rounding while drawing.
    if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.name().toStdString() << ", want " << want.name().toStdString();
}

// Both edges of the area count, because QRect's bottom and right are the last pixels inside it.
// The tolerance of 12 is wider than for cells, as smoothed text has few pixels of the pure colour.
// The area must lie within the image.
int pixelsNear(const QImage& image, QRect area, QColor color) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), color, 12)) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- pointer and menu

TEST(WaterfallPointer, ShiftSelectionZoomsFromElevenPixels) {
    Testing::LogCapture logs;
    dropEarlierLines(logs);
    PointerFixture f;
    mouse(&f.view, QEvent::MouseButtonPress, {100, 100}, true);
    EXPECT_TRUE(f.view.isSelecting());
    // Counting both ends, x 100 to 109 covers 10 pixels, one short of a selection. The release
    // then ends the attempt without a zoom and without counting as a click.
    mouse(&f.view, QEvent::MouseMove, {109, 100}, true);
    mouse(&f.view, QEvent::MouseButtonRelease, {109, 100}, true);
    EXPECT_FALSE(f.view.isSelecting());
    EXPECT_EQ(f.selected.count(), 0) << "10 pixels is a slip";
    EXPECT_EQ(f.zoomed.count(), 0);
    EXPECT_EQ(f.clicked.count(), 0);

    // One pixel further, to x 110, makes 11 pixels, the smallest selection that zooms.
    mouse(&f.view, QEvent::MouseButtonPress, {100, 100}, true);
    mouse(&f.view, QEvent::MouseMove, {110, 100}, true);
    mouse(&f.view, QEvent::MouseButtonRelease, {110, 100}, true);
    ASSERT_EQ(f.selected.count(), 1);
    const double f1 = f.selected[0][0].toDouble();
    const double f2 = f.selected[0][1].toDouble();
    // The ends come from the plot offsets: 100 - 72 = 28 and 110 - 72 = 38. Of 1 MHz over 256
    // pixels that is 109375 Hz and 148437.5 Hz, the same values the log line below must show.
    EXPECT_DOUBLE_EQ(f1, 28.0 / 256.0 * 1e6);
    EXPECT_DOUBLE_EQ(f2, 38.0 / 256.0 * 1e6);
    ASSERT_EQ(f.zoomed.count(), 1);
    // The factor is the full range over the view: 1000000 / 39062.5 = 25.6.
    EXPECT_DOUBLE_EQ(f.view.zoomFactor(), 25.6);
    // Two, because the start is logged at the press, before it is known whether the selection will
    // be long enough.
    EXPECT_EQ(logs.count("waterfall", "Selection started for zoom-to-region"), 2u);
    EXPECT_NE(logs.find("waterfall", "Zoom to range: 109375.000000 - 148437.500000 Hz"), nullptr);
}

TEST(WaterfallPointer, PanWhileZoomedAndClicksOtherwise) {
    PointerFixture f;
    // Not zoomed: a press inside the plot does not pan; the release clicks.
    mouse(&f.view, QEvent::MouseButtonPress, {200, 100});
    EXPECT_FALSE(f.view.isDragging());
    mouse(&f.view, QEvent::MouseButtonRelease, {200, 100});
    ASSERT_EQ(f.clicked.count(), 1);
    // x 200 is 128 of 256 pixels into the plot, half of the 1 MHz range.
    EXPECT_DOUBLE_EQ(f.clicked[0][0].toDouble(), 500000.0);

    // A release over the margin still clicks, clamped to the view's edge.
    mouse(&f.view, QEvent::MouseButtonRelease, {10, 100});
    ASSERT_EQ(f.clicked.count(), 2);
    EXPECT_DOUBLE_EQ(f.clicked[1][0].toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(f.clicked[1][1].toDouble(), -50.0) << "level of the hover frequency";

    f.view.zoomIn();  // view 250k..750k
    // Forgets the signal sent by zoomIn, so the counts below belong to the pan alone.
    f.zoomed.clear();
    mouse(&f.view, QEvent::MouseButtonPress, {200, 100});
    ASSERT_TRUE(f.view.isDragging());
    // The view is 500 kHz wide, so 64 of 256 pixels are 125 kHz. Dragging left moves the view up
    // by that much, from 250k..750k to 375k..875k.
    mouse(&f.view, QEvent::MouseMove, {136, 100});
    ASSERT_EQ(f.zoomed.count(), 1);
    EXPECT_DOUBLE_EQ(f.zoomed[0][0].toDouble(), 375000.0) << "dragged 64 px to the left";
    EXPECT_DOUBLE_EQ(f.zoomed[0][1].toDouble(), 875000.0);
    // 600 pixels left of the press would be a shift of about 1.17 MHz. The view stops at the end
    // of the data and keeps its width, as the factor of 2 checked at the end confirms.
    mouse(&f.view, QEvent::MouseMove, {-400, 100});
    EXPECT_DOUBLE_EQ(f.zoomed.last()[1].toDouble(), 1e6) << "pan stops at the data end";
    mouse(&f.view, QEvent::MouseButtonRelease, {-400, 100});
    EXPECT_FALSE(f.view.isDragging());
    EXPECT_EQ(f.clicked.count(), 2) << "ending a pan is no click";
    EXPECT_DOUBLE_EQ(f.view.zoomFactor(), 2.0);
}

TEST(WaterfallPointer, HoverFollowsThePlotOnly) {
    PointerFixture f;
    // x 328 still belongs to the plot and maps to (328 - 72) / 256 = 1, the very end of the range;
    // one pixel further is outside.
    mouse(&f.view, QEvent::MouseMove, {328, 50});
    EXPECT_TRUE(f.view.hoverValid());
    EXPECT_DOUBLE_EQ(f.view.hoverFreqHz(), 1e6);
    mouse(&f.view, QEvent::MouseMove, {329, 50});
    EXPECT_FALSE(f.view.hoverValid());
    EXPECT_DOUBLE_EQ(f.view.hoverFreqHz(), 1e6) << "the last frequency is kept";
}

TEST(WaterfallPointer, WheelZoomsInsideThePlotOnly) {
    PointerFixture f(0, 6e9);
    // x 71 and 329 are the first pixels outside the plot on either side.
    EXPECT_FALSE(wheel(&f.view, {71, 100}, {0, 120})) << "left margin: handed on";
    EXPECT_FALSE(wheel(&f.view, {329, 100}, {0, 120})) << "right margin: handed on";
    EXPECT_EQ(f.zoomed.count(), 0);

    // x 200 is the middle, 3 GHz. Halving the 6 GHz span around it leaves 1.5 to 4.5 GHz.
    EXPECT_TRUE(wheel(&f.view, {200, 100}, {0, 120}));
    EXPECT_DOUBLE_EQ(f.view.zoomFactor(), 2.0);
    ASSERT_EQ(f.zoomed.count(), 1);
    EXPECT_DOUBLE_EQ(f.zoomed[0][0].toDouble(), 1.5e9);
    EXPECT_DOUBLE_EQ(f.zoomed[0][1].toDouble(), 4.5e9);

    // The vertical angle is 0 here, and only an upward scroll zooms in, so this step goes the
    // other way. The span must come back exactly, hence the plain equality below.
    EXPECT_TRUE(wheel(&f.view, {200, 100}, {120, 0})) << "a horizontal scroll zooms out";
    EXPECT_EQ(f.view.zoomFactor(), 1.0);
    EXPECT_EQ(f.view.snapshot().view, (WaterfallSpan{0, 6e9}));
}

TEST(WaterfallPointer, ZoomButtonsLogAndSignal) {
    Testing::LogCapture logs;
    dropEarlierLines(logs);
    // Zooming in would halve the 150 Hz range to 75 Hz, narrower than the widget allows. The
    // refusal must leave neither a signal nor a log line.
    PointerFixture f(0, 150);
    f.view.zoomIn();
    EXPECT_EQ(f.zoomed.count(), 0) << "a 75 Hz view is refused silently";
    EXPECT_EQ(logs.find("waterfall", "Zoom in"), nullptr);

    // Widening the range leaves room to zoom and must not signal by itself: the three signals
    // belong to the three calls that follow. The reset signals even though zooming out has already
    // restored the full range.
    f.view.setFrequencyRange(0, 6e9);
    f.view.zoomIn();
    f.view.zoomOut();
    f.view.resetZoom();
    EXPECT_EQ(f.zoomed.count(), 3);
    EXPECT_EQ(logs.count("waterfall", "Zoom in: 2.000000x"), 1u);
    EXPECT_EQ(logs.count("waterfall", "Zoom out: 1.000000x"), 1u);
    EXPECT_EQ(logs.count("waterfall", "Zoom reset to full range"), 1u);
}

TEST(WaterfallMenu, ItemsStatesAndEffects) {
    Testing::LogCapture logs;
    dropEarlierLines(logs);
    PointerFixture f;
    // The caller owns the menu. The frequency and level given here are the ones its actions work
    // with when triggered.
    std::unique_ptr<QMenu> menu(f.view.createContextMenu(1000.0, -50.0));
    EXPECT_EQ(actionTexts(menu.get()),
              (QStringList{"Zoom In (2x)", "Zoom Out (2x)", "Zoom to Selection", "Reset Zoom (Full Range)", "—",
                           "Place Marker Here", "Clear All Markers", "—", "Analyze Frequency",
                           "Copy Frequency to Clipboard", "—", "Stream Left to Right (EU)",
                           "Stream Right to Left (US)", "—", "Set as Watch Frequency", "Export Waterfall as PNG",
                           "Export Waterfall as SVG"}));
    // Nothing has been selected, zoomed or marked yet, so these three items have nothing to act
    // on.
    EXPECT_FALSE(actionNamed(menu.get(), "Zoom to Selection")->isEnabled());
    EXPECT_FALSE(actionNamed(menu.get(), "Reset Zoom (Full Range)")->isEnabled());
    EXPECT_FALSE(actionNamed(menu.get(), "Clear All Markers")->isEnabled());
    EXPECT_FALSE(actionNamed(menu.get(), "Stream Left to Right (EU)")->isChecked());
    EXPECT_TRUE(actionNamed(menu.get(), "Stream Right to Left (US)")->isChecked());

    actionNamed(menu.get(), "Place Marker Here")->trigger();
    ASSERT_EQ(f.view.markers().size(), 1u);
    EXPECT_EQ(f.marked.count(), 1);
    EXPECT_EQ(logs.count("waterfall", "Marker placed at 1000.000000 Hz (-50.000000 dBm)"), 1u);

    actionNamed(menu.get(), "Zoom In (2x)")->trigger();  // 500 kHz wide about 1 kHz: moved to start at 0
    EXPECT_EQ(f.view.snapshot().view, (WaterfallSpan{0, 500000}));

    actionNamed(menu.get(), "Stream Left to Right (EU)")->trigger();
    EXPECT_EQ(f.view.streamDirection(), 0);
    EXPECT_EQ(logs.count("waterfall", "Stream direction set to Left-to-Right (EU)"), 1u);

    actionNamed(menu.get(), "Copy Frequency to Clipboard")->trigger();
    EXPECT_EQ(logs.count("waterfall", "Frequency copied to clipboard: 1000 Hz"), 1u);

    // Built anew to compare the enabled and checked items after the zoom and the change of
    // direction, this time for another frequency.
    menu.reset(f.view.createContextMenu(2000.0, -40.0));
    EXPECT_TRUE(actionNamed(menu.get(), "Reset Zoom (Full Range)")->isEnabled());
    EXPECT_TRUE(actionNamed(menu.get(), "Stream Left to Right (EU)")->isChecked());
    // Setting a watch frequency also places a marker, which brings the count to two.
    actionNamed(menu.get(), "Set as Watch Frequency")->trigger();
    EXPECT_EQ(f.view.markers().size(), 2u);
    EXPECT_EQ(logs.count("waterfall", "Watch frequency set: 2000.000000 Hz"), 1u);
    actionNamed(menu.get(), "Clear All Markers")->trigger();
    EXPECT_TRUE(f.view.markers().empty());
    EXPECT_EQ(logs.count("waterfall", "All markers cleared"), 1u);
}

TEST(WaterfallPointer, EmptyLineChangesNothing) {
    WaterfallWidget view;
    view.addSpectrumLine({}, 0, 100);
    const WaterfallSnapshot snap = view.snapshot();
    EXPECT_EQ(snap.linesReceived, 0);
    EXPECT_TRUE(snap.rows.empty());
    // The 0 to 100 range that came with the empty line is not taken over; the view keeps its
    // initial span.
    EXPECT_EQ(snap.view, (WaterfallSpan{0, 6e9}));
}

// ---------------------------------------------------------------- painting

TEST_F(WaterfallPaint, CellColoursAfterTwoKnownSweeps) {
    // The second sweep is the first one reversed, so swapping the two rows, or mirroring the
    // frequency axis, would put wrong colours in the sampled cells.
    const std::vector<double> older{-120, -70, -45, -20};
    const std::vector<double> newer{-20, -45, -70, -120};
    view->addSpectrumLine(older, 0, 1000);
    view->addSpectrumLine(newer, 0, 1000);
    const QImage image = frame();
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    const int xs[] = {104, 168, 232, 296};  // bin centres, clear of the grid lines
    // Two rows share the 200 pixels of height, 100 each, with the newest at the bottom. So y 58 is
    // the middle of the older row and y 158 that of the newer.
    for (int j = 0; j < 4; ++j) {
        EXPECT_TRUE(near(image.pixelColor(xs[j], 158), expectedCell(newer[j]))) << "newest row, bin " << j;
        EXPECT_TRUE(near(image.pixelColor(xs[j], 58), expectedCell(older[j]))) << "older row, bin " << j;
    }
    EXPECT_TRUE(near(image.pixelColor(30, 120), QColor(10, 14, 26))) << "margin shows the background";
    // The bar begins at y 18 and is 180 pixels high. Row 2 shows position 1 - 2/180, about 0.99,
    // and row 172 shows about 0.04.
    const int barHeight = kHeight - 60;  // bar row j shows position 1 - j / barHeight
    EXPECT_TRUE(near(image.pixelColor(kWidth - 52, 18 + 2), gradientBarColorAt(airSpyGradient(), 1.0 - 2.0 / barHeight)))
        << "colour bar top";
    EXPECT_TRUE(near(image.pixelColor(kWidth - 52, 18 + 172),
                     gradientBarColorAt(airSpyGradient(), 1.0 - 172.0 / barHeight)))
        << "colour bar bottom";

    // The mirrored direction puts the first bin on the right.
    view->setStreamDirection(0);
    const QImage mirrored = frame();
    EXPECT_TRUE(near(mirrored.pixelColor(296, 158), expectedCell(newer[0])));
    EXPECT_TRUE(near(mirrored.pixelColor(104, 158), expectedCell(newer[3])));
}

TEST_F(WaterfallPaint, NoticeUntilTheFirstLineAndNanCellsStayEmpty) {
    // A QRect made from two points includes both, so this covers x 72 to 327 and y 8 to 31.
    const QRect titleArea(QPoint(72, 8), QPoint(kWidth - 73, 31));
    const QColor accent(0, 188, 212);
    EXPECT_GT(pixelsNear(frame(), titleArea, accent), 20) << "the no-device title is drawn";

    // A single row fills the whole plot height, so y 120 falls in it. The NaN is the second bin,
    // centred on x 168.
    view->addSpectrumLine({-120, std::nan(""), -120, -120}, 0, 1000);
    const QImage image = frame();
    EXPECT_EQ(pixelsNear(image, titleArea, accent), 0) << "gone once a line arrived";
    EXPECT_TRUE(near(image.pixelColor(168, 120), QColor(10, 14, 26))) << "the NaN cell shows the background";
    EXPECT_TRUE(near(image.pixelColor(104, 120), expectedCell(-120)));
}

TEST_F(WaterfallPaint, FourProducersWhilePaintingKeepTheDepth) {
    constexpr int kProducers = 4;
    constexpr int kLinesEach = 2000;
    std::atomic<int> running{kProducers};
    std::atomic<int> atHalf{0};
    std::atomic<bool> resume{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // The loop variable is captured by value because it changes while threads start. The
        // atomics are captured by reference, which holds because all threads are joined before
        // they go out of scope.
        producers.emplace_back([this, p, &running, &atHalf, &resume] {
            const std::vector<double> bins(450, -110.0 + 20 * p);
            for (int i = 0; i < kLinesEach; ++i) {
                // Halfway, wait until a frame was painted from the rows so far.
                if (i == kLinesEach / 2) {
                    ++atHalf;
                    while (!resume.load()) std::this_thread::yield();
                }
                view->addSpectrumLine(bins, 0, 6e9);
            }
            --running;
        });
    }
    const long long paintsBefore = view->paintCount();
    long long paintsAtHalf = -1;
    QElapsedTimer deadline;
    deadline.start();
    while (running.load() > 0 && deadline.elapsed() < 10000) {
        // Read only once all four producers have paused, with 4000 lines stored. Any higher count
        // later therefore means a frame painted after those lines arrived, and that is what lets
        // the producers go on.
        if (atHalf.load() == kProducers && paintsAtHalf < 0) paintsAtHalf = view->paintCount();
        if (paintsAtHalf >= 0 && view->paintCount() > paintsAtHalf) resume = true;
        // Asks for a paint on every pass, since paused producers send no lines that would cause
        // one.
        view->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // If the deadline ended the loop, producers may still be waiting at the halfway point, and
    // without this the joins would never return. No fatal assertion may stand between starting and
    // joining: leaving early would destroy running threads and end the process.
    resume = true;
    for (auto& t : producers) t.join();
    frame();

    const WaterfallSnapshot snap = view->snapshot();
    EXPECT_EQ(snap.linesReceived, kProducers * kLinesEach);
    EXPECT_EQ(snap.rows.size(), 200u);
    // The minus one lets an equal count pass, while the initial -1, left when the producers never
    // all paused, fails even if nothing had been painted before.
    EXPECT_GT(paintsAtHalf, paintsBefore - 1) << "producers paused halfway";
    EXPECT_GT(view->paintCount(), paintsAtHalf) << "frames were painted between the producers' lines";
}

// Paints follow data and changes of view only: a view fed nothing paints
// nothing after its first frame, and lines that all arrive before the GUI
// thread gets to them are painted once.
TEST_F(WaterfallPaint, PaintsOnlyForNewLinesAndOnceForABurst) {
    QTest::qWait(100);  // the first frames of showing
    // The tests of paint counts read paintCount and do not call frame(), because grabbing the
    // framebuffer renders on its own account.
    long long before = view->paintCount();
    QTest::qWait(300);
    EXPECT_EQ(view->paintCount(), before) << "no line, no paint";

    std::thread producer([this] {
        for (int i = 0; i < 50; ++i) view->addSpectrumLine({-100, -80, -60}, 0, 1000);
    });
    producer.join();  // every line is in before the GUI thread runs again
    // Joining handles no events, so none of the 50 lines has been painted when this count is
    // taken.
    before = view->paintCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->paintCount() > before; }, 5000));
    // Leaves time for a surplus second paint to show up before the count is compared.
    QTest::qWait(100);
    EXPECT_EQ(view->paintCount(), before + 1) << "one paint for the 50 lines";
    EXPECT_EQ(view->snapshot().linesReceived, 50);
}

// A waterfall on a tab behind another does no paint work for the lines it
// stores; brought to the front, it shows them.
TEST(WaterfallOutOfSight, StoresLinesWithoutPaintingUntilShown) {
    if (paintsOffscreen()) GTEST_SKIP() << "OpenGL views need an X server (make test runs one)";
    QTabWidget tabs;
    // Adding them as tabs hands both widgets to the tab widget, which deletes them.
    auto* view = new WaterfallWidget;
    auto* other = new QWidget;
    tabs.addTab(view, QStringLiteral("waterfall"));
    tabs.addTab(other, QStringLiteral("other"));
    tabs.resize(kWidth, kHeight + 40);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    tabs.setCurrentWidget(other);
    // Lets paints still pending from the switch finish before the count is read.
    QTest::qWait(50);
    const long long before = view->paintCount();
    for (int i = 0; i < 20; ++i) {
        view->addSpectrumLine({-100, -80, -60}, 0, 1000);
        // Running the event loop after each line gives the hidden view a chance to paint every
        // time, so an unchanged count means something.
        QTest::qWait(5);
    }
    QTest::qWait(100);
    EXPECT_EQ(view->paintCount(), before) << "no paint out of sight";
    EXPECT_EQ(view->snapshot().rows.size(), 20u) << "the lines are kept";
    tabs.setCurrentWidget(view);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->paintCount() > before; }, 5000)) << "painted once in sight";
}

TEST_F(WaterfallPaint, ExportsPngAndSvgOfTheWidget) {
    Testing::LogCapture logs;
    dropEarlierLines(logs);
    QTemporaryDir dir;
    view->addSpectrumLine({-120, -70, -45, -20}, 0, 1000);
    frame();

    const QString png = dir.filePath("waterfall.png");
    ASSERT_TRUE(view->exportPng(png));
    EXPECT_EQ(QImage(png).size(), QSize(kWidth, kHeight));
    EXPECT_EQ(logs.count("waterfall", "Waterfall exported as PNG: " + png.toStdString()), 1u);

    const QString svg = dir.filePath("waterfall.svg");
    ASSERT_TRUE(view->exportSvg(svg));
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("<title>QuorvelTovrin Waterfall Export</title>"));
    EXPECT_TRUE(text.contains("<desc>Exported from QELT-QuorvelTovrin Tactical Trovner</desc>"));
    EXPECT_TRUE(text.contains(QStringLiteral("viewBox=\"0 0 %1 %2\"").arg(kWidth).arg(kHeight)));
    // Captures the base64 data up to the closing quote, so the picture can be decoded and its
    // pixels compared, not just found to be present.
    const QRegularExpression embedded(QStringLiteral("<image[^>]*xlink:href=\"data:image/png;base64,([^\"]+)\""));
    const QRegularExpressionMatch match = embedded.match(text);
    ASSERT_TRUE(match.hasMatch()) << "the picture is embedded";
    const QImage picture = QImage::fromData(QByteArray::fromBase64(match.captured(1).toLatin1()), "PNG");
    EXPECT_EQ(picture.size(), QSize(kWidth, kHeight));
    // x 232 is the centre of the third bin, which was fed -45 dBm.
    EXPECT_TRUE(near(picture.pixelColor(232, 120), expectedCell(-45))) << "the embedded picture shows the cells";
    EXPECT_EQ(logs.count("waterfall", "Waterfall exported as SVG: " + svg.toStdString()), 1u);
}

TEST_F(WaterfallPaint, UnwritableExportPathIsReportedAsFailure) {
    Testing::LogCapture logs;
    dropEarlierLines(logs);
    // The directory does not exist, so the file cannot be created in either format.
    const QString png = QStringLiteral("/nonexistent-quorvel-dir/waterfall.png");
    const QString svg = QStringLiteral("/nonexistent-quorvel-dir/waterfall.svg");
    EXPECT_FALSE(view->exportPng(png));
    EXPECT_FALSE(view->exportSvg(svg));
    EXPECT_EQ(logs.count("waterfall", "Failed to export PNG: " + png.toStdString()), 1u);
    EXPECT_EQ(logs.count("waterfall", "Failed to export SVG: " + svg.toStdString()), 1u);
    // This is the common beginning of both success messages, so neither export may have claimed to
    // succeed.
    EXPECT_EQ(logs.find("waterfall", "Waterfall exported as"), nullptr);
}

TEST_F(WaterfallPaint, OpenGlSetUpIsLogged) {
    Testing::LogCapture logs;
    dropEarlierLines(logs);
    // The fixture's own view was shown before the log was cleared, so a second one is needed to
    // log its set-up. It is destroyed before the counts so that its last line is included.
    auto second = std::make_unique<WaterfallWidget>();
    second->resize(kWidth, kHeight);
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    second->grabFramebuffer();
    second.reset();
    EXPECT_EQ(logs.count("waterfall", "OpenGL initialized for waterfall display"), 1u);
    EXPECT_EQ(logs.count("waterfall", "WaterfallWidget destroyed"), 1u);
}

// ---------------------------------------------------------------- test bed

TEST(DisplayTestbed, HostsTheWaterfallAndDumpsItsState) {
    if (paintsOffscreen()) GTEST_SKIP() << "the waterfall needs an X server";
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-display-testbed");
    if (!QFile::exists(tool)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    QFile sweeps(dir.filePath("sweeps.txt"));
    ASSERT_TRUE(sweeps.open(QIODevice::WriteOnly));
    // Covers both separators, spaces and commas. The comment and the zoom command count neither as
    // fed nor as rejected, which leaves two sweeps and one bad line.
    sweeps.write("# two sweeps, a bad line and a zoom in between\n"
                 "0 1000000 -120 -70 -45 -20\n"
                 "this is not a sweep\n"
                 "!zoom-in\n"
                 "0,1000000,-20,-45,-70,-120\n");
    // Closing writes out the buffered text before the other process reads the file.
    sweeps.close();
    QFile settings(dir.filePath("waterfall.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // Values outside the limits are chosen on purpose: a depth of 5 is raised to 50, and a maximum
    // below the minimum of -100 becomes -99, one dB above it.
    settings.write("historyDepth=5\nminDbm=-100\nmaxDbm=-150\ngradient=radar\n");
    settings.close();

    QELTQuorvel::test::ProgramRun run;
    run.start(tool, {"--display", "waterfall", "--size", "500x300", "--sweeps", sweeps.fileName(), "--feed", "worker",
                     "--settings", settings.fileName(),
                     "--action", "wheel:250,100,-120", "--screenshot", dir.filePath("shot.png"), "--export",
                     "svg:" + dir.filePath("out.svg"), "--state", dir.filePath("state.json")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    QFile stateFile(dir.filePath("state.json"));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(stateFile.readAll()).object();
    const QJsonObject state = report.value("state").toObject();
    EXPECT_EQ(report.value("sweepsFed").toInt(), 2);
    EXPECT_EQ(report.value("sweepsRejected").toArray().size(), 1);
    EXPECT_EQ(state.value("rows").toInt(), 2);
    EXPECT_EQ(state.value("historyDepth").toInt(), 50) << "settings file applied, clamped";
    EXPECT_EQ(state.value("rangeDbm").toArray(), (QJsonArray{-100, -99}));
    // One entry of the gradient is enough to tell that the one named in the settings file is in
    // use.
    EXPECT_EQ(state.value("gradient").toArray().at(2).toArray(), (QJsonArray{0.55, 235, 220, 30}));
    EXPECT_EQ(state.value("zoomFactor").toDouble(), 1.0) << "zoomed in by the file, out by the wheel";
    EXPECT_EQ(state.value("signals").toArray().size(), 2);
    EXPECT_EQ(QImage(dir.filePath("shot.png")).size(), QSize(500, 300));
    EXPECT_TRUE(QFile::exists(dir.filePath("out.svg")));

    QELTQuorvel::test::ProgramRun unknown;
    unknown.start(tool, {"--display", "no-such-display"});
    ASSERT_TRUE(unknown.waitForFinished(60000));
    // An unknown display must end the program with its own exit code, distinct from the 0 of a
    // successful run.
    EXPECT_EQ(unknown.exitCode(), 2);
}
