// The 2-D spectrum widget on the offscreen platform: throttled rebuilds with
// an injected clock, what each draw pass puts in the scene, mouse, wheel and
// menu behaviour, exports, log lines, and NaN input (also run under the
// address and undefined-behaviour sanitizers).
#include "program.run.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.ui.shown.text.h"

#include "module.log.capture.h"
#include "painted.text.check.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>
#include <memory>

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using Testing::ModuleLogCapture;

namespace {

// A bin without a reading. NaN is unequal to everything, itself included, so the tests look for it
// with std::isfinite and never with a comparison.
constexpr double kNoLevel = std::numeric_limits<double>::quiet_NaN();

// Time that moves only when a test adds to now, so a test can stand exactly on either side of the
// throttle's window. The function that clock() returns keeps a pointer to this object, so the
// object must not be moved or copied while a widget still reads that clock.
struct PlotClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    RebuildThrottle::Clock clock() {
        return [this] { return now; };
    }
};

// A shown plot whose scene maps 1:1 onto the viewport, with its own clock.
struct Plot {
    // The injected clock goes in before the widget is shown, so nothing the showing sets off is
    // timed by the real one. With 2 pixels lost at each edge, 1204 x 604 leaves 1200 x 600 for the
    // scene, one pixel to the unit.
    Plot() {
        w.setRebuildClock(clock.clock());
        w.resize(1204, 604);  // fitInView keeps a 2-pixel margin
        w.show();
    }
    // Rebuilds now through a setter, which the throttle does not govern.
    void redraw() {
        // The range goes back unchanged, so this relies on setDbRange rebuilding even when the
        // value stays the same.
        const auto [lo, hi] = w.dbRange();
        w.setDbRange(lo, hi);
    }
    // The result is in whole pixels, so a scene position can shift by up to about half a pixel.
    // Tests that need the exact place ask the widget for its cursor's frequency and level instead
    // of reusing what they passed in here.
    QPoint pixel(double sx, double sy) const { return w.mapFromScene(QPointF(sx, sy)); }
    // Sends a mouse event to the viewport, where a graphics view takes its mouse input. sendEvent
    // returns after the handlers have run, so a test can check the outcome on its next line. A
    // release reports no buttons held, as Qt gives the state after the event; a move with the
    // default button is plain hovering.
    void send(QEvent::Type type, double sx, double sy, Qt::MouseButton button = Qt::NoButton) {
        const QPointF local = pixel(sx, sy);
        QMouseEvent event(type, local, w.viewport()->mapToGlobal(local), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : QFlags<Qt::MouseButton>(button),
                          Qt::NoModifier);
        QApplication::sendEvent(w.viewport(), &event);
    }
    // One wheel step at a scene position. dy is the vertical angle delta in eighths of a degree,
    // so 120 is one notch of a common mouse and 240 is two; the pixel delta stays null.
    void wheel(double sx, double sy, int dy, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF local = pixel(sx, sy);
        QWheelEvent event(local, w.viewport()->mapToGlobal(local), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.viewport(), &event);
    }

    // The scene's text items from the bottom of the stacking order to the top, hidden ones
    // included. The scene owns them, and a rebuild may replace them, so look a text up again after
    // anything that redraws instead of keeping the pointer.
    std::vector<QGraphicsSimpleTextItem*> texts() const {
        std::vector<QGraphicsSimpleTextItem*> out;
        for (QGraphicsItem* item : w.plotScene()->items(Qt::AscendingOrder))
            if (auto* t = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item)) out.push_back(t);
        return out;
    }
    // Hidden texts count too unless the predicate tests isVisible().
    int countTexts(const std::function<bool(const QGraphicsSimpleTextItem*)>& pred) const {
        int n = 0;
        for (auto* t : texts()) n += pred(t) ? 1 : 0;
        return n;
    }
    // The lowest match in stacking order, or null when there is none, which tests also use to show
    // that a text is absent.
    QGraphicsSimpleTextItem* textContaining(const QString& part) const {
        for (auto* t : texts())
            if (t->text().contains(part)) return t;
        return nullptr;
    }
    // Same search as textContaining, tied to the start of the text, so "Noise Floor" or "Zoom: "
    // picks out one kind of text whatever number follows.
    QGraphicsSimpleTextItem* textStarting(const QString& prefix) const {
        for (auto* t : texts())
            if (t->text().startsWith(prefix)) return t;
        return nullptr;
    }
    // Sees straight line items alone. Traces are path items and are counted separately, by pen
    // colour, in the trace test.
    int countLines(const std::function<bool(const QGraphicsLineItem*)>& pred) const {
        int n = 0;
        for (QGraphicsItem* item : w.plotScene()->items())
            if (auto* l = qgraphicsitem_cast<QGraphicsLineItem*>(item)) n += pred(l) ? 1 : 0;
        return n;
    }

    // Declared before the widget so that it is destroyed after it: the widget holds a function
    // that reads this clock.
    PlotClock clock;
    Spectrum2DWidget w;
};

// A sweep of n equal bins. Its noise floor is the level itself, which makes the expected text easy
// to state.
std::vector<double> flat(size_t n, double dbm) { return std::vector<double>(n, dbm); }

}  // namespace

// ---------------------------------------------------------------- throttle

TEST(Spectrum2DWidget, TwoViewsEachRebuildAtMostEvery101MsAndDrawTheNewestSweep) {
    // Two plots with a clock each, fed alike: a throttle state shared between them would let one
    // plot's rebuild hold back the other's.
    Plot a, b;
    const auto feedBoth = [&](double level) {
        a.w.updateSpectrum(flat(100, level), 100e6, 200e6);
        b.w.updateSpectrum(flat(100, level), 100e6, 200e6);
    };
    // Taken as a baseline because construction, resizing and showing may already have rebuilt the
    // scene.
    const quint64 a0 = a.w.rebuildCount(), b0 = b.w.rebuildCount();

    feedBoth(-90);  // the first entry only starts each view's clock
    EXPECT_EQ(a.w.rebuildCount(), a0);
    EXPECT_EQ(b.w.rebuildCount(), b0);
    // The sweep is stored but not drawn yet, so the scene has no floor text.
    EXPECT_EQ(a.textStarting("Noise Floor"), nullptr);

    a.clock.now += 100ms;
    b.clock.now += 100ms;
    feedBoth(-85);
    EXPECT_EQ(a.w.rebuildCount(), a0) << "100 ms is too early";
    EXPECT_EQ(b.w.rebuildCount(), b0);

    // This makes 101 ms since the first sweep. The sweep refused at 100 ms must not have restarted
    // the window, or this one would be refused too.
    a.clock.now += 1ms;
    b.clock.now += 1ms;
    feedBoth(-80);
    EXPECT_EQ(a.w.rebuildCount(), a0 + 1) << "101 ms rebuilds";
    EXPECT_EQ(b.w.rebuildCount(), b0 + 1);
    ASSERT_NE(a.textStarting("Noise Floor"), nullptr);
    // Of -90, -85 and -80, the last is drawn: a rebuild takes the newest sweep, not the one that
    // opened the window.
    EXPECT_EQ(a.textStarting("Noise Floor")->text(), "Noise Floor: -80.0 dBm");

    // The last sweep of a burst is drawn by the trailing rebuild.
    a.clock.now += 20ms;
    // 20 ms into the window that the last rebuild opened, so both sweeps below are held back and
    // leave one trailing rebuild between them.
    b.clock.now += 20ms;
    feedBoth(-77);
    feedBoth(-75);
    EXPECT_EQ(a.w.rebuildCount(), a0 + 1);
    EXPECT_TRUE(a.w.trailingRebuildPending());
    EXPECT_TRUE(b.w.trailingRebuildPending());
    // 20 + 283 = 303 ms since the last rebuild: the 101 ms window plus two more of 101 ms.
    a.clock.now += 283ms;  // the trailing rebuild's time: two windows past the window's end
    b.clock.now += 283ms;
    // Moving the injected clock runs nothing by itself. qWaitFor turns the event loop until both
    // counts have risen, with 5 seconds as the upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.w.rebuildCount() == a0 + 2 && b.w.rebuildCount() == b0 + 2; }, 5000));
    EXPECT_EQ(a.textStarting("Noise Floor")->text(), "Noise Floor: -75.0 dBm");
    EXPECT_EQ(b.textStarting("Noise Floor")->text(), "Noise Floor: -75.0 dBm");
    // Real time for a second, unwanted trailing rebuild to show itself before the count is checked
    // again.
    QTest::qWait(150);
    EXPECT_EQ(a.w.rebuildCount(), a0 + 2) << "exactly one trailing rebuild";
}

// A plot on a tab behind another builds no scene for the sweeps it gets;
// brought to the front, it builds one, with the newest sweep.
TEST(Spectrum2DWidget, APlotOutOfSightBuildsNoSceneUntilItIsShown) {
    // addTab hands both pages to the tab widget, so neither is deleted here.
    QTabWidget tabs;
    auto* plot = new Spectrum2DWidget;
    auto* other = new QWidget;
    PlotClock clock;
    plot->setRebuildClock(clock.clock());
    tabs.addTab(plot, QStringLiteral("plot"));
    tabs.addTab(other, QStringLiteral("other"));
    tabs.resize(1204, 640);
    tabs.show();
    // The plot was the current page when the tabs were shown. It is hidden before the baseline is
    // read, so a rebuild from that first showing is not held against the sweeps below.
    tabs.setCurrentWidget(other);
    const quint64 before = plot->rebuildCount();
    // At 150 ms apart the throttle alone would let sweeps through, so a count that stays put shows
    // that being out of sight is what holds the rebuilds back.
    for (double level : {-90.0, -85.0, -80.0, -75.0}) {
        plot->updateSpectrum(flat(100, level), 100e6, 200e6);
        clock.now += 150ms;  // past the throttle's window each time
        QCoreApplication::processEvents();
    }
    QTest::qWait(250);  // a trailing rebuild would have come by now
    EXPECT_EQ(plot->rebuildCount(), before) << "no scene built out of sight";

    tabs.setCurrentWidget(plot);
    QCoreApplication::processEvents();
    // Four sweeps came in while the plot was hidden, yet they cost one rebuild, not four.
    EXPECT_EQ(plot->rebuildCount(), before + 1) << "one scene, as it comes into sight";
    const auto texts = plot->plotScene()->items();
    bool newest = false;
    for (QGraphicsItem* item : texts)
        if (auto* t = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item))
            newest = newest || t->text() == "Noise Floor: -75.0 dBm";
    EXPECT_TRUE(newest) << "the scene shows the newest sweep";
}

// The view follows the sweep's span when that span really changes, and keeps the user's zoom when
// the ends merely wobble.
TEST(Spectrum2DWidget, SweepSpanResetsViewOnlyByTheRules) {
    Plot p;
    p.w.setFrequencyRange(0, 6e9);
    // The first sweep covers far less than the 0 to 6 GHz set above, so the view drops to the
    // sweep's own span.
    p.w.updateSpectrum(flat(290, -100), 100e3, 350e6);
    EXPECT_EQ(p.w.viewSpan().startHz, 100e3);
    EXPECT_EQ(p.w.viewSpan().stopHz, 350e6);

    p.w.zoomToFrequencyRange(100e6, 120e6);
    // The start moves by 300 kHz and the stop by 500 kHz. Neither is enough to throw the zoom
    // away.
    p.w.updateSpectrum(flat(290, -100), 100e3 + 300e3, 350e6 - 500e3);
    EXPECT_EQ(p.w.viewSpan().startHz, 100e6) << "jitter keeps the zoom";
    EXPECT_EQ(p.w.viewSpan().stopHz, 120e6);

    // The start is now 2 MHz above the first sweep's 100 kHz, and 1.7 MHz above the 400 kHz of the
    // sweep before. The zoom gives way to the whole new span.
    p.w.updateSpectrum(flat(290, -100), 2.1e6, 350e6);
    EXPECT_EQ(p.w.viewSpan().startHz, 2.1e6) << "start moved by 2 MHz";
    EXPECT_EQ(p.w.viewSpan().stopHz, 350e6);
}

// ---------------------------------------------------------------- draw passes

TEST(Spectrum2DWidget, GridStepsByCountingSceneItems) {
    Plot p;
    // Level labels start left of the plot's edge at x = 70. That also leaves out the noise floor's
    // text, which ends in " dBm" as well but stands at the right.
    const auto amplitudeLabels = [&] {
        return p.countTexts([](auto* t) { return t->pos().x() < 70.0 && t->text().endsWith(" dBm"); });
    };
    // Frequency labels sit at y = 564, 4 units below the plot's bottom line at 560. The exact
    // comparisons of position and pen width here hold only while the widget uses these very
    // values.
    const auto frequencyLabels = [&] { return p.countTexts([](auto* t) { return t->pos().y() == 564.0; }); };
    const auto minorLines = [&] { return p.countLines([](auto* l) { return l->pen().widthF() == 0.3; }); };

    // Labels expected with both ends of the range included. From -100 to -85 in steps of 2 the
    // last is -86, which makes 8; from -100 to -69.5 in steps of 10 the last is -70, which makes
    // 4. A range of exactly 30 dB still steps by 5. An empty range must give no grid at all.
    const struct { const char* name; double lo, hi; int labels; } amplitude[] = {
        {"15dB-range-2dB-lines", -100, -85, 8},
        {"30dB-range-5dB-lines", -100, -70, 7},
        {"30.5dB-range-10dB-lines", -100, -69.5, 4},
        {"100dB-range-10dB-lines", -120, -20, 11},
        {"empty-range-no-grid", -50, -50, 0},
    };
    for (const auto& c : amplitude) {
        p.w.setDbRange(c.lo, c.hi);
        EXPECT_EQ(amplitudeLabels(), c.labels) << c.name;
    }
    p.w.setDbRange(-120, -20);
    EXPECT_NE(p.textStarting("-120 dBm"), nullptr);

    // Lines count from 0 and may end short of the span: 250 MHz in steps of 20 gives 0 to 240, so
    // 13; 600 MHz in steps of 50 gives 0 to 600, also 13.
    const struct { const char* name; double span; int labels; } frequency[] = {
        {"1GHz-100MHz-lines", 1e9, 11},
        {"250MHz-20MHz-lines", 250e6, 13},
        {"600MHz-50MHz-lines", 600e6, 13},
        {"800MHz-100MHz-lines", 800e6, 9},
    };
    for (const auto& c : frequency) {
        p.w.setFrequencyRange(0, c.span);
        EXPECT_EQ(frequencyLabels(), c.labels) << c.name;
        EXPECT_EQ(minorLines(), 0) << c.name << ": full view has no minor lines";
    }

    p.w.setFrequencyRange(0, 1e9);
    p.w.zoomToFrequencyRange(0, 100e6);  // exactly a tenth
    EXPECT_EQ(minorLines(), 0);
    // The 50 lines are those at 0, 2, 4 and so on up to 98 MHz, so the places of the 10 MHz lines
    // are counted among them. The zoom text's factor is 1000 / 99 = 10.1.
    p.w.zoomToFrequencyRange(0, 99e6);  // 10 MHz step, minor every 2 MHz
    EXPECT_EQ(minorLines(), 50);
    EXPECT_NE(p.textStarting("Zoom: 0 Hz - 99M (10.1x)"), nullptr);
}

TEST(Spectrum2DWidget, PeakLabelRulesByCountingSceneItems) {
    Plot p;
    // A line break tells a peak label from the other texts: frequency above, level below. Hidden
    // labels are left out because a label without room may remain in the scene unseen.
    const auto peakLabels = [&] {
        return p.countTexts([](auto* t) { return t->isVisible() && t->text().contains('\n'); });
    };

    // 1000 bins over 0 to 999 MHz lie exactly 1 MHz apart, so bin k is at k MHz and bin 500 must
    // be labelled "500M".
    auto one = flat(1000, -100);
    one[500] = -60;
    p.w.updateSpectrum(one, 0, 999e6);
    // A sweep just after the plot is made merely starts the throttle's clock, so without this the
    // scene would not show it yet.
    p.redraw();
    EXPECT_EQ(peakLabels(), 1);
    EXPECT_NE(p.textStarting("500M\n-60.0 dBm"), nullptr);

    // Bin 501 is no peak either, as its left neighbour is higher, so the whole shoulder must stay
    // without a label.
    auto shoulder = flat(1000, -100);
    shoulder[500] = -60;
    shoulder[501] = -62.5;
    p.w.updateSpectrum(shoulder, 0, 999e6);
    p.redraw();
    EXPECT_EQ(peakLabels(), 0) << "2.5 dB above a neighbour is no peak";

    auto many = flat(1000, -100);
    // Peaks at bins 10, 50, 90 up to 770, rising from -80 to -61 dBm. With 15 labels to give,
    // those for k = 5 to 19 stay and k = 0 to 4, the weakest, go without.
    for (int k = 0; k < 20; ++k) many[10 + 40 * k] = -80 + k;
    p.w.updateSpectrum(many, 0, 999e6);
    p.redraw();
    EXPECT_EQ(peakLabels(), 15);
    // The weakest peak is the one at bin 10, hence "10M". Whether the widget leaves its label out
    // or hides it is left open.
    const auto* weakest = p.textStarting("10M\n");
    EXPECT_TRUE(weakest == nullptr || !weakest->isVisible()) << "the weakest five are not labelled";

    auto menu = p.w.buildContextMenu();
    for (QAction* action : menu->actions())
        if (action->text() == "Toggle Peak Labels") {
            // trigger() flips the entry's check mark, as a click would; runMenuAction then carries
            // the command out and redraws, so the labels are gone without a further redraw().
            action->trigger();
            p.w.runMenuAction(action);
        }
    EXPECT_EQ(peakLabels(), 0);
}

// The level labels keep their pixel size while the scene is stretched: at
// every width they end left of the plot, inside the view, beside their own
// lines and above the frequency labels' row, which keeps inside the view
// too.
TEST(Spectrum2DWidget, AxisLabelsStayOffThePlotAndInsideTheViewAtEveryWidth) {
    Plot p;
    p.w.setFrequencyRange(0, 6e9);
    const struct {
        const char* name;
        QSize size;
    } kCases[] = {
        {"one-to-one", {1204, 604}},
        {"rf-spectrum-pane", {900, 300}},
        {"narrow", {760, 420}},
        {"short", {1100, 230}},
        {"rf-spectrum-pane-at-11-pt-on-a-small-screen", {690, 80}},
        {"rf-spectrum-pane-at-the-default-window", {726, 235}},
    };
    for (const auto& c : kCases) {
        p.w.resize(c.size);
        // Lets events queued by the resize run before positions are read, since the scene's
        // stretch decides where each label lands.
        QCoreApplication::processEvents();
        const int plotLeftPx = p.pixel(70.0, 20.0).x();
        const QList<QRect> texts = paintedTexts(p.w.viewport());
        ASSERT_FALSE(texts.isEmpty()) << c.name;
        // The helper's list of faults is compared as one string, so a failure prints the faults
        // themselves and not just their number.
        EXPECT_EQ(test::paintedTextFaults(p.w.viewport()).join('\n').toStdString(), "") << c.name;
        int levelLabels = 0;
        QList<std::pair<QString, QRect>> levelBoxes, frequencyBoxes;
        for (const QGraphicsSimpleTextItem* t : p.texts()) {
            // The label's place follows the scene's stretch but its size does not, so the box
            // joins a mapped corner to an unscaled width and height.
            const QRect box(p.w.mapFromScene(t->pos()), t->boundingRect().size().toSize());
            // Everything that is not a level label lands among the frequency labels. That holds
            // here because no sweep was fed and the view is not zoomed, so there is neither a
            // floor text nor a zoom text.
            if (!t->text().endsWith(" dBm") || t->text().startsWith("Noise")) {
                frequencyBoxes.append({t->text(), box});
                continue;
            }
            // Counted before the visibility check, so the total is 11 at every size: -120 to -20
            // in steps of 10, labels hidden for want of room included.
            ++levelLabels;
            if (!t->isVisible()) continue;  // a short view labels every second (third, ...) line
            levelBoxes.append({t->text(), box});
            EXPECT_LT(box.right(), plotLeftPx) << c.name << ": \"" << t->text().toStdString() << "\" runs into the plot";
            // Its own line passes through it: a label lifted further would
            // name the line above.
            const auto [lowDbm, highDbm] = p.w.dbRange();
            const double level = t->text().section(' ', 0, 0).toDouble();
            // The plot runs 540 units down from y = 20. With a range of -120 to -20, the level -70
            // lies at 20 + 50 / 100 * 540 = 290.
            const int linePx = p.pixel(70.0, 20.0 + (highDbm - level) / (highDbm - lowDbm) * 540.0).y();
            // QRect::bottom() is the last row inside the box, so the + 1 lets the line touch the
            // row just below it.
            EXPECT_TRUE(linePx >= box.top() && linePx <= box.bottom() + 1)
                << c.name << ": \"" << t->text().toStdString() << "\" at rows " << box.top() << "-" << box.bottom()
                << ", its line at " << linePx;
            EXPECT_TRUE(texts.contains(box)) << c.name << ": \"" << t->text().toStdString() << "\" is not reported";
        }
        EXPECT_EQ(levelLabels, 11) << c.name;
        // A level beside a frequency on one row reads as one text: "-120 dBm"
        // 3 px before "0 Hz" under the plot's corner.
        ASSERT_FALSE(frequencyBoxes.isEmpty()) << c.name;
        // Each visible level label is held against each frequency label by rows alone, so a level
        // must end above the whole row even where the two are far apart sideways.
        for (const auto& [level, levelBox] : levelBoxes)
            for (const auto& [frequency, frequencyBox] : frequencyBoxes)
                EXPECT_LT(levelBox.bottom(), frequencyBox.top())
                    << c.name << ": \"" << level.toStdString() << "\" shares a row with \"" << frequency.toStdString() << "\"";
    }
}

// The RF Spectrum tab's short plot: its frequency labels straddled the
// plot's bottom line (which ran through "0 Hz") and lay over the traces,
// and at 1366 x 768 its level labels skipped -100 between -90 and -110. At
// every height from a sliver to a full screen, under a full trace: each
// frequency label lies wholly below the plot's bottom line with a pixel
// clear and inside the view, and the level labels shown step evenly.
TEST(Spectrum2DWidget, AxisLabelsStandUnderThePlotAndStepEvenlyAtEveryHeight) {
    Plot p;
    p.w.setFrequencyRange(0, 6e9);
    // Levels from -25 to -31 dBm. In the narrowest range below, -60 to -35, the whole trace lies
    // above the top of the scale.
    std::vector<double> trace(400);
    for (size_t k = 0; k < trace.size(); ++k) trace[k] = -25.0 - double(k % 7);  // a trace along the plot's top
    for (const auto& [low, high] : {std::pair(-120.0, -20.0), std::pair(-100.0, -10.0), std::pair(-60.0, -35.0)}) {
        p.w.setDbRange(low, high);
        p.w.updateSpectrum(trace, 0, 6e9);
        for (const int width : {726, 1100})
            for (int height = 60; height <= 700; height += 3) {
                const std::string where = std::to_string(low) + ".." + std::to_string(high) + " dBm at " +
                                          std::to_string(width) + " x " + std::to_string(height);
                p.w.resize(width, height);
                QCoreApplication::processEvents();
                // y = 560 is the plot's bottom line. The pixel row is worked out anew at each size
                // because the scene's stretch moves it.
                const int frameRowPx = p.pixel(70.0, 560.0).y();
                std::vector<std::pair<int, double>> levels;  // top pixel, level
                int frequencyLabels = 0;
                for (const QGraphicsSimpleTextItem* t : p.texts()) {
                    if (!t->isVisible()) continue;
                    const QRect box(p.w.mapFromScene(t->pos()), t->boundingRect().size().toSize());
                    if (t->text().endsWith(" dBm") && !t->text().startsWith("Noise")) {
                        levels.emplace_back(box.top(), t->text().section(' ', 0, 0).toDouble());
                        continue;
                    }
                    // Neither text belongs to an axis, so the rules for the row under the plot do
                    // not apply to them.
                    if (t->text().startsWith("Noise") || t->text().startsWith("Zoom")) continue;
                    ++frequencyLabels;
                    // One row must stay clear: with the line on row 200, a label may start at row
                    // 202 but not at 201.
                    EXPECT_GT(box.top(), frameRowPx + 1) << where << ": \"" << t->text().toStdString()
                                                         << "\" on or over the plot's bottom line at " << frameRowPx;
                    EXPECT_LE(box.bottom(), p.w.viewport()->height() - 1) << where << ": \"" << t->text().toStdString() << "\"";
                }
                EXPECT_GT(frequencyLabels, 0) << where;
                // Sorting by top pixel puts the highest level first, so neighbours in the list are
                // neighbours on the screen.
                std::sort(levels.begin(), levels.end());
                // Below 100 pixels a single level label, or none, is accepted.
                if (height >= 100) EXPECT_GE(levels.size(), 2u) << where;
                // Compares each gap with the one before it. Labels at -80, -90 and -110 give gaps
                // of 10 and 20 and fail; -80, -100 and -120 pass, since leaving out every second
                // label keeps the steps even. Fewer than three labels leave nothing to compare.
                for (size_t i = 2; i < levels.size(); ++i)
                    EXPECT_DOUBLE_EQ(levels[i - 2].second - levels[i - 1].second, levels[i - 1].second - levels[i].second)
                        << where << ": " << levels[i - 2].second << ", " << levels[i - 1].second << ", " << levels[i].second;
                // Stops at the first size that fails, or one fault could be reported for hundreds
                // of sizes.
                if (HasFailure()) return;
            }
    }
}

// Twenty equal peaks, as a switching supply's or a clock's harmonics give:
// at every size, with the pointer away, on a peak's tip and on the noise
// floor's text, the peak labels, the noise floor's text and the hover
// read-out stay whole and apart (not touching), off every peak's diamond
// and off the traces unless on a plate; labels that find no place are left
// out, never laid over another.
TEST(Spectrum2DWidget, ACombOfEqualPeaksKeepsItsLabelsApartAndOffTheTraces) {
    Plot p;
    auto comb = flat(1000, -100);
    // Peaks at bins 25, 75 and so on up to 975, all at -40 dBm. With equal levels, strength gives
    // no order, so room alone has to decide which labels are shown.
    for (int k = 0; k < 20; ++k) comb[size_t(25 + 50 * k)] = -40;
    p.w.updateSpectrum(comb, 0, 999e6);
    p.redraw();
    // The tenth peak is k = 9, bin 25 + 450 = 475. The plot is 1110 units wide from x = 70 and
    // spans 999 MHz, which puts the peak at about x = 598.
    const double tenthPeakX = 70 + 1110 * 475.0 / 999.0;
    const struct {
        const char* name;
        QSize size;
        // A lower bound, not an exact count: how many labels fit depends on the size of the text
        // in pixels, which varies with the font.
        int wantLabelsAtLeast;
    } kSizes[] = {
        {"one-to-one", {1204, 604}, 12},
        {"rf-spectrum-pane", {900, 300}, 4},
        {"narrow", {760, 420}, 4},
        {"short", {1100, 230}, 4},
        {"rf-spectrum-pane-at-the-default-window", {726, 235}, 3},
    };
    const struct {
        const char* name;
        double sx, sy;  // the pointer in scene units; x below 0: away
    } kPointers[] = {
        {"pointer-away", -1, 0},
        {"pointer-on-the-tenth-peak", tenthPeakX, 132},
        {"pointer-on-the-noise-floor-text", 1150, 452},
    };
    const auto shownLabels = [&] {
        return p.countTexts([](auto* t) { return t->isVisible() && t->text().contains('\n'); });
    };
    for (const auto& size : kSizes) {
        for (const auto& pointer : kPointers) {
            SCOPED_TRACE(std::string(size.name) + ", " + pointer.name);
            p.w.resize(size.size);
            QCoreApplication::processEvents();
            // (5, 5) lies left of and above the plot, so this move hides a cursor left over from
            // the case before; the check below confirms it.
            if (pointer.sx < 0) p.send(QEvent::MouseMove, 5, 5);
            else p.send(QEvent::MouseMove, pointer.sx, pointer.sy);
            EXPECT_EQ(p.w.cursorVisible(), pointer.sx >= 0);
            EXPECT_EQ(test::paintedTextFaults(p.w.viewport()).join('\n').toStdString(), "");
            EXPECT_GE(shownLabels(), size.wantLabelsAtLeast);
            EXPECT_LE(shownLabels(), int(kMaxPeakLabels));
        }
    }
}

TEST(Spectrum2DWidget, NoiseFloorLineClampsButItsTextDoesNot) {
    Plot p;
    // The floor of -130 lies below the scale's end at -120. Unclamped, its line would be drawn at
    // y = 614, outside the plot and the scene.
    p.w.updateSpectrum(flat(290, -130), 100e6, 200e6);
    p.redraw();
    const int floorLines = p.countLines([](auto* l) {
        return l->pen().color() == COLOR_NOISE_FLOOR && l->line().y1() == 560.0 && l->line().y2() == 560.0;
    });
    EXPECT_EQ(floorLines, 1);
    auto* text = p.textStarting("Noise Floor: ");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Noise Floor: -130.0 dBm");
    // The text is right-aligned: it must end at 1176, which is 4 units short of the plot's right
    // edge at 70 + 1110 = 1180.
    EXPECT_DOUBLE_EQ(text->pos().x() + text->boundingRect().width(), 1176.0);

    // No redraw() follows, so the setter itself has to rebuild the scene for the text to go.
    p.w.setNoiseFloorVisible(false);
    EXPECT_EQ(p.textStarting("Noise Floor: "), nullptr);
}

TEST(Spectrum2DWidget, TracesMaxHoldAndAverageThroughTheMenu) {
    Plot p;
    p.w.setMaxHoldEnabled(true);
    // No time passes on the clock between these sweeps, so max hold has to be updated when a sweep
    // arrives, not when the scene is rebuilt. Bin by bin the higher level stays: -85 over -90, and
    // -80 over -95.
    p.w.updateSpectrum({-90, -80}, 100e6, 200e6);
    p.w.updateSpectrum({-85, -95}, 100e6, 200e6);
    EXPECT_EQ(p.w.maxHoldTrace(), (std::vector<double>{-85, -80}));

    // The check marks are those of the moment the menu is built, which is why max hold is switched
    // on first.
    auto menu = p.w.buildContextMenu();
    QAction* average = nullptr;
    QAction* hold = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == "Toggle Average Trace") average = a;
        if (a->text() == "Toggle Max Hold") hold = a;
    }
    ASSERT_TRUE(average && hold);
    EXPECT_TRUE(hold->isChecked());
    EXPECT_FALSE(average->isChecked());
    average->trigger();
    p.w.runMenuAction(average);
    // The mean is taken over the dBm values themselves: (-90 - 80 - 70) / 3 = -80, where averaging
    // the powers would give about -74.3. The two sweeps fed before the average was switched on do
    // not count, hence 3.
    for (double v : {-90.0, -80.0, -70.0}) p.w.updateSpectrum({v, v}, 100e6, 200e6);
    EXPECT_EQ(p.w.averageTrace(), (std::vector<double>{-80, -80}));
    EXPECT_EQ(p.w.averageCount(), 3);
    p.redraw();
    // All the traces are path items, so the pen's colour is what tells them apart.
    const auto paths = [&](const QColor& colour) {
        int n = 0;
        for (QGraphicsItem* item : p.w.plotScene()->items())
            if (auto* path = qgraphicsitem_cast<QGraphicsPathItem*>(item)) n += path->pen().color() == colour ? 1 : 0;
        return n;
    };
    EXPECT_EQ(paths(COLOR_AVERAGE_TRACE), 1);
    EXPECT_EQ(paths(COLOR_MAXHOLD_TRACE), 1);
    EXPECT_EQ(paths(COLOR_LIVE_TRACE), 1);

    // The entry was checked when the menu was built, so this trigger unchecks it. Switching off
    // both forgets the held levels and takes the trace out of the scene at once.
    hold->trigger();  // off
    p.w.runMenuAction(hold);
    EXPECT_TRUE(p.w.maxHoldTrace().empty());
    EXPECT_EQ(paths(COLOR_MAXHOLD_TRACE), 0);
}

// ---------------------------------------------------------------- mouse and wheel

TEST(Spectrum2DWidget, DragSelectsAndZoomsOnlyBeyondOneKilohertz) {
    Plot p;
    // 555 kHz over the plot's 1110 units gives 500 Hz to the unit, so one pixel is below the 1 kHz
    // limit and three are above it.
    p.w.setFrequencyRange(100e6, 100e6 + 555e3);  // 500 Hz per scene unit
    QSignalSpy clicked(&p.w, &Spectrum2DWidget::frequencyClicked);
    QSignalSpy selected(&p.w, &Spectrum2DWidget::frequencyRangeSelected);

    p.send(QEvent::MouseButtonPress, 500, 290, Qt::LeftButton);
    // The click is reported on the press, before it is known whether a drag will follow. x = 500
    // is 430 units into the plot, so 215 kHz above the start, and y = 290 is halfway down, so -70
    // dBm; the tolerances allow for a pixel of rounding.
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_NEAR(clicked[0][0].toDouble(), 100e6 + 430 * 500.0, 500.0);
    EXPECT_NEAR(clicked[0][1].toDouble(), -70.0, 0.5);
    p.send(QEvent::MouseButtonRelease, 501, 290, Qt::LeftButton);  // ~500 Hz
    EXPECT_EQ(selected.size(), 0);
    EXPECT_EQ(p.w.viewSpan().startHz, 100e6);

    p.send(QEvent::MouseButtonPress, 500, 290, Qt::LeftButton);
    p.send(QEvent::MouseButtonRelease, 497, 290, Qt::LeftButton);  // ~1500 Hz, leftwards
    ASSERT_EQ(selected.size(), 1);
    // The drag ran from right to left, yet the lower frequency comes first in the signal.
    const double lo = selected[0][0].toDouble(), hi = selected[0][1].toDouble();
    EXPECT_LT(lo, hi);
    EXPECT_NEAR(hi - lo, 1500.0, 1.0);
    EXPECT_DOUBLE_EQ(p.w.viewSpan().startHz, lo);
    EXPECT_DOUBLE_EQ(p.w.viewSpan().stopHz, hi);

    // Press outside the plot: clamped to the plot edges.
    p.send(QEvent::MouseButtonPress, 10, 590, Qt::LeftButton);
    // The view has just zoomed, so the plot's left edge now stands for lo and no longer for 100
    // MHz.
    EXPECT_DOUBLE_EQ(clicked.back()[0].toDouble(), lo);
    EXPECT_DOUBLE_EQ(clicked.back()[1].toDouble(), -120.0);
}

TEST(Spectrum2DWidget, WheelZoomsFrequencyAndCtrlWheelStaysWithin10To200dB) {
    Plot p;
    p.w.setFrequencyRange(100e6, 200e6);
    // (625, 290) is the middle of the plot. Thirty notches are more than enough to reach the
    // limit, so this checks where the range stops, not the size of a step.
    for (int i = 0; i < 30; ++i) p.wheel(625, 290, 120, Qt::ControlModifier);
    auto [lo, hi] = p.w.dbRange();
    EXPECT_NEAR(hi - lo, 10.0, 1e-9);
    for (int i = 0; i < 30; ++i) p.wheel(625, 290, -120, Qt::ControlModifier);
    std::tie(lo, hi) = p.w.dbRange();
    EXPECT_NEAR(hi - lo, 200.0, 1e-9);
    EXPECT_EQ(p.w.viewSpan().stopHz, 200e6) << "Ctrl-wheel leaves the frequency axis alone";

    p.wheel(625, 290, 120);
    // One notch in narrows the view to 0.8 of its width, from 100 MHz to 80 MHz.
    EXPECT_NEAR(p.w.viewSpan().widthHz(), 80e6, 1.0);
    // Zooming out about a point left of the middle must still end on exactly the data's span,
    // without running past either end.
    for (int i = 0; i < 10; ++i) p.wheel(300, 290, -240);
    EXPECT_EQ(p.w.viewSpan().startHz, 100e6);
    EXPECT_EQ(p.w.viewSpan().stopHz, 200e6);
}

TEST(Spectrum2DWidget, CursorReadoutNamesBandsAndFlipsAtTheEdges) {
    Plot p;
    p.w.setFrequencyRange(2.4e9, 2.5e9);
    // 0.37 of the way through 2.4 to 2.5 GHz. The pointer lands on a whole pixel, so the cursor's
    // frequency is merely close to this.
    p.send(QEvent::MouseMove, 70 + 1110 * 0.37, 290);  // 2.437 GHz
    ASSERT_TRUE(p.w.cursorVisible());
    // The separator between the read-out's parts identifies it, as none of the other texts here
    // contain it.
    auto* readout = p.textContaining("  |  ");
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->text().endsWith("  |  Spy Camera / WiFi 2.4 GHz")) << readout->text().toStdString();
    // Worked back from the frequency the widget reports, since the pixel rounding in pixel() would
    // spoil an exact comparison with the position asked for.
    const double cx = 70 + 1110 * (p.w.cursorFrequencyHz() - 2.4e9) / 1e8;
    EXPECT_DOUBLE_EQ(readout->pos().x(), cx + 8);

    // 10 units from the plot's right edge and 15 below its top, where a read-out up and to the
    // right of the cursor would not fit.
    p.send(QEvent::MouseMove, 1170, 35);
    readout = p.textContaining("  |  ");
    ASSERT_NE(readout, nullptr);
    EXPECT_LT(readout->pos().x() + readout->boundingRect().width(), 1170) << "flips left of the cursor";
    // The level turned back into a height: 540 units for 100 dB, measured from -120 at the bottom.
    const double cy = 20 + 540 * (1 - (p.w.cursorLevelDbm() + 120) / 100);
    EXPECT_DOUBLE_EQ(readout->pos().y(), cy + 8) << "flips below near the top";

    // x = 20 is left of the plot's edge at 70. The read-out must be taken out of the scene, not
    // left at its last place.
    p.send(QEvent::MouseMove, 20, 290);  // over the axis labels
    EXPECT_FALSE(p.w.cursorVisible());
    EXPECT_EQ(p.textContaining("  |  "), nullptr);
}

// ---------------------------------------------------------------- menu

TEST(Spectrum2DWidget, ContextMenuEntriesStatesAndStyle) {
    Plot p;
    auto menu = p.w.buildContextMenu();
    EXPECT_EQ(menu->styleSheet(),
              "QMenu { background-color: #1a1e2e; color: #c0c8d8; border: 1px solid #00bcd4; }"
              "QMenu::item:selected { background-color: #00bcd4; color: #0a0e1a; }"
              "QMenu::separator { background-color: #2a3050; height: 1px; margin: 4px 8px; }");
    QStringList entries;
    // Separators become "-", so the comparison below covers the grouping as well as the names and
    // their order.
    for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(entries, (QStringList{"Zoom In (2x)", "Zoom Out (2x)", "Reset Zoom (Full Spectrum)", "-",
                                    "Toggle Max Hold", "Toggle Average Trace", "Toggle Peak Labels",
                                    "Toggle Noise Floor", "-", "Place Marker Here", "Clear All Markers", "-",
                                    "Analyze Peak at Cursor", "Copy Frequency", "Identify Signal", "-",
                                    "Export as PNG", "Export as SVG"}));
    // Captures the menu variable by reference, so after the variable is given a new menu the same
    // lambda searches that one.
    const auto action = [&](const char* text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return static_cast<QAction*>(nullptr);
    };
    // Nothing has happened yet: no pointer over the plot, no markers and no sweep, so the entries
    // that depend on them are greyed out.
    EXPECT_FALSE(action("Place Marker Here")->isEnabled());
    EXPECT_FALSE(action("Clear All Markers")->isEnabled());
    EXPECT_FALSE(action("Analyze Peak at Cursor")->isEnabled());
    EXPECT_TRUE(action("Toggle Peak Labels")->isChecked());
    EXPECT_TRUE(action("Toggle Noise Floor")->isChecked());

    p.w.updateSpectrum(flat(100, -100), 100e6, 200e6);
    p.send(QEvent::MouseMove, 600, 290);
    // Needs the cursor that the move above put on the plot, so the order of these three calls
    // matters.
    p.w.addMarkerAtCursor();
    // A menu keeps the states it was built with, so a new one is needed to see the changes.
    menu = p.w.buildContextMenu();
    EXPECT_TRUE(action("Place Marker Here")->isEnabled());
    EXPECT_TRUE(action("Clear All Markers")->isEnabled());
    EXPECT_TRUE(action("Analyze Peak at Cursor")->isEnabled());
}

TEST(Spectrum2DWidget, MenuCommandsZoomMarkAnalyseCopyAndLog) {
    // Attached before the plot is made so that its lines are captured from the start.
    auto log = ModuleLogCapture::attach("spectrum2d");
    Plot p;
    p.w.setFrequencyRange(2.4e9, 2.5e9);
    // 101 bins over 100 MHz lie 1 MHz apart, which puts bin 37 at 2.437 GHz. The pointer below is
    // about 2 MHz away from it on purpose.
    auto trace = flat(101, -100);
    trace[37] = -40;  // 2.437 GHz
    p.w.updateSpectrum(trace, 2.4e9, 2.5e9);
    p.send(QEvent::MouseMove, 70 + 1110 * 0.35, 290);  // near 2.435 GHz

    QSignalSpy peaks(&p.w, &Spectrum2DWidget::peakSelected);
    // Builds a new menu for each command, as opening it again would, so enabled states and check
    // marks are up to date. Checkable entries are triggered first to flip their mark.
    const auto run = [&](const char* text) {
        auto menu = p.w.buildContextMenu();
        for (QAction* a : menu->actions())
            if (a->text() == text) {
                if (a->isCheckable()) a->trigger();
                p.w.runMenuAction(a);
            }
    };
    run("Analyze Peak at Cursor");
    ASSERT_EQ(peaks.size(), 1);
    // The frequency and level of the peak, not of the pointer 2 MHz beside it.
    EXPECT_DOUBLE_EQ(peaks[0][0].toDouble(), 2.437e9);
    EXPECT_EQ(peaks[0][1].toDouble(), -40.0);
    EXPECT_TRUE(log->has("INFO Peak analysis: 2.437G at -40.000000 dBm - Spy Camera / WiFi 2.4 GHz"));

    run("Copy Frequency");
    // Formatted from the cursor's own frequency, which pixel rounding has moved slightly off the
    // 2.435 GHz asked for.
    const QString copied = formatFrequency(p.w.cursorFrequencyHz());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
    EXPECT_TRUE(log->has("INFO Copied frequency to clipboard: " + copied.toStdString()));

    run("Identify Signal");
    EXPECT_TRUE(log->has("INFO Signal identification at " + copied.toStdString() + ": Spy Camera / WiFi 2.4 GHz"));

    run("Place Marker Here");
    ASSERT_EQ(p.w.markers().size(), 1u);
    EXPECT_EQ(p.w.markers()[0].label, copied + " / " + QString::number(p.w.cursorLevelDbm(), 'f', 1) + " dBm");
    EXPECT_TRUE(log->has("INFO Marker placed at " + copied.toStdString()));
    EXPECT_NE(p.textStarting(copied + " / "), nullptr);
    run("Clear All Markers");
    EXPECT_TRUE(p.w.markers().empty());

    // 1500 Hz is above the 1 kHz limit but far too little to show in the log line, where both ends
    // read 2.45G.
    p.w.zoomToFrequencyRange(2.45e9, 2.45e9 + 1500);
    EXPECT_TRUE(log->has("INFO Zoom to range: 2.45G - 2.45G"));
    run("Zoom In (2x)");
    // Half of 1500 Hz would be 750, below the smallest view of 1 kHz, so the width stops at 1000
    // around the same middle: 750 - 500 = 250 and 750 + 500 = 1250.
    EXPECT_DOUBLE_EQ(p.w.viewSpan().startHz, 2.45e9 + 250);
    EXPECT_DOUBLE_EQ(p.w.viewSpan().stopHz, 2.45e9 + 1250);
    EXPECT_TRUE(log->has("DEBUG Zoom in: 2.45G - 2.45G"));
    run("Zoom Out (2x)");
    // Twice the 1000 Hz reached by the limited zoom in, not the 1500 Hz the view had before it.
    EXPECT_DOUBLE_EQ(p.w.viewSpan().widthHz(), 2000);
    run("Reset Zoom (Full Spectrum)");
    EXPECT_EQ(p.w.viewSpan().startHz, 2.4e9);
    EXPECT_TRUE(log->has("INFO Zoom reset to full spectrum"));

    // Ignored zooms: under 1 kHz and reversed.
    p.w.zoomToFrequencyRange(2.41e9, 2.41e9 + 999);
    p.w.zoomToFrequencyRange(2.42e9, 2.41e9);
    // The view is still the whole 2.4 to 2.5 GHz from the reset. The reversed pair is dropped, not
    // swapped round as a leftward drag is.
    EXPECT_EQ(p.w.viewSpan().stopHz, 2.5e9);

    // Source name of every line.
    for (const auto& file : log->files()) EXPECT_EQ(file, "src/tovrin.graphics.spectrum2d");
    log->detach();
}

TEST(Spectrum2DWidget, ZoomIndicatorShowsBelow999PerMille) {
    Plot p;
    p.w.setFrequencyRange(0, 1e9);
    EXPECT_EQ(p.textStarting("Zoom: "), nullptr);
    // 998 of 1000 MHz is just under the 99.9 % limit. The factor, 1000 / 998, rounds to 1.0, so
    // the text appears although it reads "1.0x".
    p.w.zoomToFrequencyRange(1e6, 999e6);  // 99.8 %
    auto* text = p.textStarting("Zoom: ");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Zoom: 1M - 999M (1.0x)");
    EXPECT_DOUBLE_EQ(text->pos().x() + text->boundingRect().width(), 1176.0);
}

// ---------------------------------------------------------------- export

TEST(Spectrum2DWidget, ExportPngAndReportFailure) {
    auto log = ModuleLogCapture::attach("spectrum2d");
    Plot p;
    p.w.updateSpectrum(flat(290, -100), 100e6, 200e6);
    p.redraw();
    QTemporaryDir dir;
    const QString good = dir.filePath("spectrum_capture.png");
    ASSERT_TRUE(p.w.exportPng(good));
    QImage image(good);
    // The picture has the scene's size, not the 1204 x 604 of the widget on screen.
    EXPECT_EQ(image.size(), QSize(1200, 600));
    // The last pixel of the last row: a background here shows that the drawing fills the image
    // right to its corner.
    EXPECT_EQ(QColor(image.pixel(1199, 599)).rgb(), COLOR_BACKGROUND.rgb());
    EXPECT_TRUE(log->has("INFO Exported PNG to: " + good.toStdString()));

    // The folder does not exist and the export must not create it, so the write fails.
    const QString bad = dir.filePath("missing/folder/x.png");
    EXPECT_FALSE(p.w.exportPng(bad));
    EXPECT_TRUE(log->has("ERROR Failed to export PNG to: " + bad.toStdString()));
    for (const auto& line : log->linesAfter("ERROR Failed to export PNG to: " + bad.toStdString()))
        EXPECT_NE(line, "INFO Exported PNG to: " + bad.toStdString());
    log->detach();
}

TEST(Spectrum2DWidget, ExportSvgStructureCarriesNoiseFloorText) {
    auto log = ModuleLogCapture::attach("spectrum2d");
    Plot p;
    p.w.updateSpectrum(flat(290, -100), 100e6, 200e6);
    p.redraw();
    QTemporaryDir dir;
    const QString path = dir.filePath("spectrum_capture.svg");
    ASSERT_TRUE(p.w.exportSvg(path));
    EXPECT_TRUE(log->has("INFO Exported SVG to: " + path.toStdString()));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString root, viewBox, title, desc;
    QStringList texts;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QString name = xml.name().toString();
        // The first element is the root, whatever its name, so it is recorded before any name is
        // compared.
        if (root.isEmpty()) {
            root = name;
            viewBox = xml.attributes().value("viewBox").toString();
        } else if (name == "title") {
            title = xml.readElementText();
        } else if (name == "desc") {
            desc = xml.readElementText();
        } else if (name == "text") {
            // Text may be split over child elements, which readElementText would treat as an error
            // without this flag.
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        }
    }
    // Malformed XML also ends the loop above, since atEnd() turns true on an error, so this tells
    // a complete file from a broken one.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(root, "svg");
    EXPECT_EQ(viewBox, "0 0 1200 600");
    EXPECT_EQ(title, "QELT-QuorvelTovrin Spectrum Capture");
    EXPECT_EQ(desc, "Spectrum analysis exported from QELT-QuorvelTovrin Tactical Trovner");
    EXPECT_TRUE(texts.contains("Noise Floor: -100.0 dBm")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("-120 dBm"));

    // A failed write is reported, and never as success. The good export
    // after it orders the log: its line comes after the failure's.
    const QString bad = dir.filePath("missing/x.svg");
    EXPECT_FALSE(p.w.exportSvg(bad));
    const QString after = dir.filePath("after.svg");
    ASSERT_TRUE(p.w.exportSvg(after));
    bool failureLogged = false;
    for (const auto& line : log->linesAfter("INFO Exported SVG to: " + after.toStdString())) {
        // rfind with position 0 tests for a prefix, which lets the line carry more after the path,
        // such as a reason.
        failureLogged |= line.rfind("ERROR Failed to export SVG to: " + bad.toStdString(), 0) == 0;
        EXPECT_NE(line, "INFO Exported SVG to: " + bad.toStdString());
    }
    EXPECT_TRUE(failureLogged);
    log->detach();
}

// ---------------------------------------------------------------- bad input

TEST(Spectrum2DWidget, NaNLevelsNeitherCrashNorPoisonTheTraces) {
    Plot p;
    p.w.setMaxHoldEnabled(true);
    auto menu = p.w.buildContextMenu();
    for (QAction* a : menu->actions())
        if (a->text() == "Toggle Average Trace") {
            a->trigger();
            p.w.runMenuAction(a);
        }

    std::vector<double> sweep(450, -100.0);
    // Every third bin is without a level. Bin 100 is not one of them (100 = 3 * 33 + 1), so the
    // peak set below is a real reading.
    for (size_t i = 0; i < sweep.size(); i += 3) sweep[i] = kNoLevel;
    sweep[100] = -50;
    for (int k = 0; k < 4; ++k) {
        p.w.updateSpectrum(sweep, 100e6, 550e6);
        // A full window per round, so rebuilds go through the throttle with NaN in the data, not
        // just through a setter.
        p.clock.now += 101ms;
        // Shifts the pattern by one bin, so over the four rounds each bin gets both a level and a
        // NaN. 450 divides by 3, so the pattern also closes evenly at the wrap.
        std::rotate(sweep.begin(), sweep.begin() + 1, sweep.end());
    }
    std::vector<double> allNaN(450, kNoLevel);
    // With not one level in the sweep, there is nothing to take a floor, a peak or a hover level
    // from.
    p.w.updateSpectrum(allNaN, 100e6, 550e6);
    p.redraw();
    p.send(QEvent::MouseMove, 600, 290);
    double f = 0, l = 0;
    // Finding no peak is a valid answer; what must not happen is success with a level that is not
    // finite.
    EXPECT_TRUE(p.w.findNearestPeak(100e6, f, l) == false || std::isfinite(l));

    for (double v : p.w.maxHoldTrace()) EXPECT_TRUE(std::isfinite(v));
    for (double v : p.w.averageTrace()) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(p.textStarting("Noise Floor"), nullptr) << "no level, no floor";

    // Infinite levels are ordered and clamped, never a crash.
    std::vector<double> inf(450, -100.0);
    // Unlike NaN, infinities compare normally, so they can win as lowest or highest and then reach
    // the code that turns levels into positions.
    inf[10] = -std::numeric_limits<double>::infinity();
    inf[20] = std::numeric_limits<double>::infinity();
    p.w.updateSpectrum(inf, 100e6, 550e6);
    p.redraw();
    QTemporaryDir dir;
    // Both exports draw the same scene through other paint devices, which also have to cope with
    // the extreme levels.
    EXPECT_TRUE(p.w.exportPng(dir.filePath("nan.png")));
    EXPECT_TRUE(p.w.exportSvg(dir.filePath("nan.svg")));
}

TEST(Spectrum2DWidget, EmptyAndSingleBinSweepsShowOnlyTheGrid) {
    Plot p;
    p.w.updateSpectrum({}, 100e6, 200e6);
    p.redraw();
    EXPECT_EQ(p.textStarting("Noise Floor"), nullptr);
    p.w.updateSpectrum({-50}, 100e6, 200e6);
    p.redraw();
    // One bin is enough for a noise floor, which is then that bin's own level.
    EXPECT_NE(p.textStarting("Noise Floor: -50.0 dBm"), nullptr);
    double f = 0, l = 0;
    ASSERT_TRUE(p.w.findNearestPeak(100e6, f, l));
    // A lone bin is placed in the middle of the span, (100 + 200) / 2 = 150 MHz. Spacing bins by
    // the count less one would divide by zero here.
    EXPECT_EQ(f, 150e6);
}

TEST(Spectrum2DWidget, ConstructionAndDestructionLog) {
    auto log = ModuleLogCapture::attach("spectrum2d");
    {
        // Lives in its own block so that its destructor has run, and logged its line, before the
        // log is checked. It is neither shown nor fed, so the checks see the defaults.
        Spectrum2DWidget w;
        EXPECT_EQ(w.plotScene()->sceneRect(), QRectF(0, 0, 1200, 600));
        EXPECT_EQ(w.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(w.styleSheet(), "background-color: #0a0e1a;");
        EXPECT_TRUE(w.hasMouseTracking());
        EXPECT_EQ(w.dataSpan().stopHz, 6e9);
        EXPECT_FALSE(w.maxHoldEnabled());
    }
    EXPECT_TRUE(log->has("INFO 2D Spectrum widget initialized with interactive controls"));
    EXPECT_TRUE(log->has("INFO 2D Spectrum widget destroyed"));
    log->detach();
}

// ---------------------------------------------------------------- test bed

TEST(DisplayTestbed, HostsTheSpectrumPlotAndDumpsItsState) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-display-testbed");
    // The test bed is a separate program, so a build without it skips this test instead of failing
    // it.
    if (!QFile::exists(tool)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    QFile sweeps(dir.filePath("sweeps.txt"));
    ASSERT_TRUE(sweeps.open(QIODevice::WriteOnly));
    // Levels may be separated by blanks or by commas. The line that is no sweep has to be counted
    // as rejected without stopping the feed, while the comment line is not counted as rejected.
    sweeps.write("# two sweeps with a NaN bin and a bad line between them\n"
                 "0 1000000 -100 -100 -60 nan -100 -100\n"
                 "not a sweep\n"
                 "@120\n"
                 "0,1000000,-100,-100,-100,-55,-100,-100\n");
    // Closing writes out what is buffered, so the other process finds the whole file.
    sweeps.close();
    QFile settings(dir.filePath("plot.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("maxHold=true\n");
    settings.close();

    QELTQuorvel::test::ProgramRun run;
    // The drag comes before the move, so the cursor is placed in the view that is already zoomed,
    // and the state is expected to show both.
    run.start(tool, {"--display", "spectrum2d", "--size", "1204x604", "--sweeps", sweeps.fileName(), "--feed",
                     "worker", "--settings", settings.fileName(), "--action", "drag:300,300,900,300", "--action",
                     "move:600,300", "--screenshot", dir.filePath("shot.png"), "--export",
                     "svg:" + dir.filePath("out.svg"), "--state", dir.filePath("state.json")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    QFile stateFile(dir.filePath("state.json"));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(stateFile.readAll()).object();
    const QJsonObject state = report.value("state").toObject();
    EXPECT_EQ(report.value("sweepsFed").toInt(), 2);
    EXPECT_EQ(report.value("sweepsRejected").toArray().size(), 1);
    // Six levels follow the two span values on each sweep line.
    EXPECT_EQ(state.value("bins").toInt(), 6);
    EXPECT_TRUE(state.value("maxHold").toBool());
    EXPECT_EQ(state.value("maxHoldBins").toInt(), 6);
    EXPECT_TRUE(state.value("cursorVisible").toBool());
    const QJsonArray view = state.value("viewHz").toArray();
    EXPECT_GT(view.at(0).toDouble(), 0.0) << "the drag zoomed in";
    EXPECT_LT(view.at(1).toDouble(), 1e6);
    QStringList signalNames;
    for (const auto& s : state.value("signals").toArray()) signalNames << s.toObject().value("signal").toString();
    // The drag gives one click on its press and one selection on its release; the move that
    // follows gives neither.
    EXPECT_EQ(signalNames, (QStringList{"frequencyClicked", "frequencyRangeSelected"}));
    // The last sweep's floor stays at -100 although one of its six bins is at -55; a plain mean
    // would give -92.5.
    EXPECT_TRUE(state.value("sceneTexts").toArray().contains(QJsonValue("Noise Floor: -100.0 dBm")));
    EXPECT_EQ(QImage(dir.filePath("shot.png")).size(), QSize(1204, 604));
    EXPECT_TRUE(QFile::exists(dir.filePath("out.svg")));

    // In a plot narrower than its scene the noise floor's text still ends
    // inside the plot: it keeps its pixel size while the scene shrinks.
    for (const char* size : {"600x300", "1600x500"}) {
        SCOPED_TRACE(size);
        QELTQuorvel::test::ProgramRun sized;
        sized.start(tool, {"--display", "spectrum2d", "--size", size, "--sweeps", sweeps.fileName(), "--state",
                           dir.filePath("sized.json")});
        ASSERT_TRUE(sized.waitForFinished(60000));
        ASSERT_EQ(sized.exitCode(), 0) << sized.readAllStandardError().toStdString();
        QFile sizedFile(dir.filePath("sized.json"));
        ASSERT_TRUE(sizedFile.open(QIODevice::ReadOnly));
        const QJsonObject plot = QJsonDocument::fromJson(sizedFile.readAll()).object().value("state").toObject();
        const QJsonArray text = plot.value("noiseFloorTextPx").toArray();
        ASSERT_GT(text.at(2).toInt(), 0) << "no noise floor text";
        // Element 0 is the text's left edge and element 2 its width, both in pixels, so their sum
        // is where the text ends.
        const int right = text.at(0).toInt() + text.at(2).toInt();
        EXPECT_LE(right, plot.value("plotRightPx").toInt());
        // Twice the 4 pixel gap, which leaves room for rounding while still failing a text that
        // has drifted away from the edge.
        EXPECT_GE(right, plot.value("plotRightPx").toInt() - 8) << "right-aligned, 4 px short of the edge";
    }
}
