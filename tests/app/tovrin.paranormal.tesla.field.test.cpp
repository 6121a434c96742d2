// Tesla field: the spike edge, the raised full scale and its stored floor,
// the 500-reading histories, the red flash schedule, the labels, and
// readings from a worker thread while the GUI thread applies and paints.
#include "tovrin.paranormal.tesla.field.h"
#include "instrument.testbed.run.h"

#include "sdr.dongle.h"
#include "tovrin.feature.rows.h"
#include "tovrin.paranormal.traces.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QFile>

#include <QRegularExpression>

#include <QImage>

#include <atomic>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

// Spikes are counted on an exclusive edge: exactly 5.0 V/m is an ordinary reading and 5.01 is a
// spike. A new model per row keeps the expected count at 0 or 1.
TEST(TeslaFieldModel, SpikeIsStrictlyAbove5VoltsPerMetre) {
    struct Row {
        const char* fault;
        double efVm;
        bool spike;
    };
    // The 49.0 row guards against the wrong limit being used. It is far above 5 V/m, so it can
    // only be missed if a larger configured threshold decides.
    const Row rows[] = {
        {"5.0 counted as a spike", 5.0, false},
        {"5.01 missed", 5.01, true},
        {"the spike-threshold setting used instead of 5 V/m", 49.0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        TeslaFieldModel model;
        model.start();
        // The electric field in V/m comes first and the magnetic reading second, the reverse of
        // the order in a test-bed reading file.
        const auto outcome = model.onReading(row.efVm, 0.5);
        EXPECT_TRUE(outcome.taken);
        EXPECT_EQ(outcome.spike, row.spike);
        EXPECT_EQ(model.spikeCount(), row.spike ? 1 : 0);
    }
}

TEST(TeslaFieldModel, LargeReadingsRaiseTheFullScale) {
    TeslaFieldModel model;
    model.start();
    model.onReading(10.0, 0.0);
    EXPECT_EQ(model.displayMaximum(), 10.0) << "a reading equal to the maximum leaves it";
    model.onReading(12.0, 0.0);
    EXPECT_NEAR(model.displayMaximum(), 14.4, 1e-12);
    model.onReading(3.0, 0.0);
    EXPECT_NEAR(model.displayMaximum(), 14.4, 1e-12) << "it never shrinks on its own";
}

// A stored "maxDisplayVm" of 0 or less made the trace divide by zero.
TEST(TeslaFieldModel, StoredFullScaleOfZeroOrLessBecomesTheRowMinimum) {
    struct Row {
        const char* fault;
        double stored;
        double applied;
    };
    // Only values of 0 or less are replaced by 1.0. The 0.5 row shows that this is no clamp to a
    // minimum of 1, since a small positive scale passes through unchanged.
    const Row rows[] = {
        {"zero full scale divides by zero", 0.0, 1.0},
        {"negative full scale flips the trace", -4.0, 1.0},
        {"a valid value altered", 25.0, 25.0},
        {"a small valid value altered", 0.5, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        TeslaFieldWidget widget;
        auto settings = freshSettings("TeslaField", teslaFieldSettingSpecs());
        settings->setValue("maxDisplayVm", row.stored);
        applyTeslaFieldSettings(&widget, *settings);
        EXPECT_EQ(widget.model().displayMaximum(), row.applied);
    }
}

TEST(TeslaFieldModel, The501stReadingDropsTheFirst) {
    TeslaFieldModel model;
    EXPECT_FALSE(model.onReading(1.0, 1.0).taken) << "idle readings are dropped";
    model.start();
    // The second argument carries the index, so the histories show which readings survived: 0 to
    // 500 go in, 0 drops out, and 1 to 500 remain. The field tops out at 0.5 V/m, which keeps
    // spikes out of this test.
    for (int i = 0; i < 501; ++i) model.onReading(i * 0.001, i);
    std::vector<double> ef, emf;
    double maxVm = 0;
    model.snapshot(ef, emf, maxVm);
    ASSERT_EQ(ef.size(), 500u);
    ASSERT_EQ(emf.size(), 500u);
    EXPECT_EQ(emf.front(), 1.0);
    EXPECT_EQ(emf.back(), 500.0);

    model.stop();
    model.start();
    EXPECT_EQ(model.spikeCount(), 0);
    // The same vectors are passed again, and a size of 500 rather than 1000 shows that snapshot
    // replaces their contents instead of appending.
    model.snapshot(ef, emf, maxVm);
    EXPECT_EQ(ef.size(), 500u) << "Start keeps the traces";
}

TEST(TitleFlashSchedule, RedEnds500msAfterTheFirstOfTwoSpikes300msApart) {
    TitleFlashSchedule flash;
    // With no spike recorded, time 0 must not look like the start of a flash.
    EXPECT_FALSE(flash.isRedAt(0));
    flash.spike(1000);
    flash.spike(1300);
    struct Row {
        int64_t atMs;
        bool red;
    };
    // Red covers 1000 up to but not including 1500. A second spike during the flash does not
    // extend it: had 1300 restarted the 500 ms, the 1700 row would still be red.
    for (const Row& row : {Row{1000, true}, Row{1299, true}, Row{1499, true}, Row{1500, false}, Row{1700, false},
                           Row{1900, false}}) {
        SCOPED_TRACE(row.atMs);
        EXPECT_EQ(flash.isRedAt(row.atMs), row.red);
    }
    flash.spike(2000);
    EXPECT_TRUE(flash.isRedAt(2100)) << "a later spike turns it red again";
    EXPECT_FALSE(flash.isRedAt(2500));
}

// The zero line lies at 480, which is 20 above the 500 given as the second number, and full scale
// lies at the third number, 160. That leaves 320 units for the whole range.
TEST(TracePlot, ZeroAtTheBottomAndFullScaleAtTheTop) {
    const TracePlot plot{440.0, 500.0, 160.0};
    EXPECT_EQ(plot.y(0.0, 10.0), 480.0);
    EXPECT_EQ(plot.y(10.0, 10.0), 160.0);
    // Beyond either end the trace runs along that end, inside its plot and
    // clear of the caption above it.
    EXPECT_EQ(plot.y(25.0, 10.0), 160.0);
    // Without the limit, -4 on a scale of 10 would land 128 units below the zero line, at 608 and
    // outside the plot.
    EXPECT_EQ(plot.y(-4.0, 10.0), 480.0);
    const auto lines = plot.lines({0.0, 10.0}, 10.0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QLineF(20.0, 480.0, 220.0, 160.0));
    EXPECT_TRUE(plot.lines({1.0}, 10.0).isEmpty()) << "one value draws nothing";
}

TEST(TeslaFieldWidget, ReadingsFillTheTitleAndTheSpikeFlashEnds) {
    TeslaFieldWidget widget;
    widget.resize(600, 500);
    EXPECT_EQ(widget.parent(), nullptr);
    EXPECT_EQ(widget.titleLabel()->text(), "STATIC FIELD");
    EXPECT_EQ(widget.statusLabel()->text(), "Idle");
    widget.onEFReading(9.0, 1.0);
    // Pending events are delivered first; otherwise an unchanged title would only show that an
    // update had not yet run.
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.titleLabel()->text(), "STATIC FIELD") << "idle readings are dropped";

    widget.startButton()->click();
    EXPECT_EQ(widget.statusLabel()->text(), "SCANNING FIELD");
    EXPECT_TRUE(widget.stopButton()->isEnabled());
    widget.onEFReading(2.0, 0.5);
    // Only this reading exceeds 5 V/m, so the status counts one spike. The title rounds the field
    // to one decimal and the magnetic value to two: 6.04 becomes 6.0 and 1.234 becomes 1.23.
    widget.onEFReading(6.04, 1.234);
    ASSERT_TRUE(pumpEventsUntil([&] { return widget.statusLabel()->text() == "SCANNING | Spikes: 1"; }));
    EXPECT_EQ(widget.titleLabel()->text(), "EF: 6.0 V/m\nEMF: 1.23 mG");
    EXPECT_EQ(widget.titleLabel()->styleSheet(), TeslaFieldWidget::spikeTitleStyle());
    widget.grab();
    // No further reading arrives, so the title has to return to its normal style through the event
    // loop alone.
    ASSERT_TRUE(pumpEventsUntil(
        [&] { return widget.titleLabel()->styleSheet() == TeslaFieldWidget::normalTitleStyle(); }));

    widget.stopButton()->click();
    EXPECT_EQ(widget.statusLabel()->text(), "Idle");
    EXPECT_TRUE(widget.startButton()->isEnabled());
}

// The meter's worker feeds readings while the GUI thread applies the
// settings and paints (clean under make tsan).
TEST(TeslaFieldWidget, WorkerReadingsWhileTheGuiThreadAppliesAndPaints) {
    TeslaFieldWidget widget;
    widget.resize(400, 400);
    // Scanning starts before the thread does, because readings taken while idle are dropped and
    // would upset the exact count below.
    widget.onStartClicked();
    auto settings = freshSettings("TeslaField", teslaFieldSettingSpecs());
    std::atomic<bool> done{false};
    std::thread meter([&] {
        // The field cycles through 0 to 6 and only 6 is above the limit. 2000 readings hold 285
        // full cycles, and the last five values are 0 to 4, which gives exactly 285 spikes.
        for (int i = 0; i < 2000; ++i) widget.onEFReading(i % 7, 0.1 * (i % 5));
        done = true;
    });
    while (!done) {
        applyTeslaFieldSettings(&widget, *settings);
        widget.grab();
        QCoreApplication::processEvents();
    }
    // The thread refers to the widget and to done, so it must end before either goes out of scope.
    // Destroying a joinable std::thread would also terminate the program.
    meter.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.model().spikeCount(), 285) << "every reading of 6 V/m, none lost";
}

namespace QELTQuorvel {
namespace {

// Black box: the instrument test bed feeds readings from its worker thread;
// the file presses START itself, so only the second reading is a spike.
TEST(TeslaFieldTestbed, SpikeFromAReadingFile) {
    QTemporaryDir dir;
    const auto run = test::runInstrumentTestbed(dir, "tesla",
                                                {{"readings", "!press:START FIELD SCAN\n1.0 3.0\n@20\n2.0 12.0\n"}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    // The file gives the magnetic value first, so "2.0 12.0" is 2 mG and 12 V/m. The title's line
    // break is expected in the output as a backslash followed by n.
    EXPECT_TRUE(run.output.contains("label: EF: 12.0 V/m\\nEMF: 2.00 mG\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: SCANNING | Spikes: 1\n")) << run.output.toStdString();
}

}  // namespace
}  // namespace QELTQuorvel
