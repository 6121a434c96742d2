// Waterfall settings: the seven gradient tables through the colour function,
// names and aliases, the dialog's Live Apply and min >= max repair, and the
// applier's handling of values stored out of range.
#include "tovrin.graphics.waterfall.settings.h"

#include "tovrin.graphics.waterfall.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <memory>

using namespace QELTQuorvel;

namespace {

// Channels as whole numbers from 0 to 255, the scale of the tables below. The code under test
// stores floats from 0 to 1, and the checks convert between the two.
struct Rgb {
    int r, g, b;
};
struct Stop {
    double position;
    Rgb rgb;
};
struct GradientCase {
    const char* name;
    std::vector<Stop> stops;
};

// The tables as published, written out independently of the code.
const std::vector<GradientCase>& expectedGradients() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Stops ascend from 0 to 1, which the midpoint check relies on when it pairs
    // neighbours.
    static const std::vector<GradientCase> cases = {
        {"airspy", {{0, {10, 20, 130}}, {0.45, {0, 150, 210}}, {0.70, {60, 220, 220}}, {0.88, {245, 235, 60}}, {1.0, {255, 255, 255}}}},
        {"intensity", {{0, {0, 0, 0}}, {0.25, {90, 0, 140}}, {0.55, {235, 220, 30}}, {0.78, {255, 140, 0}}, {1.0, {225, 25, 25}}}},
        {"qelt-cosmic",
         {{0, {10, 14, 26}}, {0.2, {0, 188, 212}}, {0.4, {74, 144, 217}}, {0.6, {255, 193, 7}}, {0.8, {205, 127, 50}}, {1.0, {255, 255, 255}}}},
        {"inferno", {{0, {0, 0, 4}}, {0.25, {60, 12, 90}}, {0.5, {160, 44, 100}}, {0.75, {240, 100, 30}}, {1.0, {250, 255, 165}}}},
        {"viridis", {{0, {68, 1, 84}}, {0.25, {59, 82, 139}}, {0.5, {33, 145, 140}}, {0.75, {94, 201, 98}}, {1.0, {253, 231, 37}}}},
        {"ghost-green", {{0, {0, 8, 0}}, {0.4, {0, 80, 20}}, {0.7, {40, 200, 60}}, {1.0, {180, 255, 160}}}},
        {"grayscale", {{0, {0, 0, 0}}, {1.0, {255, 255, 255}}}},
    };
    return cases;
}

// Expected channels come as doubles on the 0..255 scale, because midpoints can fall on halves such
// as 127.5. The tolerance allows for float rounding and is far below one channel step, about
// 0.004.
void expectColor(const WaterfallColor& c, double r, double g, double b, const std::string& where) {
    EXPECT_NEAR(c.red, r / 255.0, 1e-6) << where;
    EXPECT_NEAR(c.green, g / 255.0, 1e-6) << where;
    EXPECT_NEAR(c.blue, b / 255.0, 1e-6) << where;
}

QString uniqueGroup() {
    // The count gives each fixture a settings group of its own, so a value stored by one test does
    // not turn up in the next, or in the next pass of a table loop.
    static int counter = 0;
    return QStringLiteral("WaterfallTest_%1").arg(++counter);
}

// A fresh "Waterfall"-like settings group, a view and an optional dialog.
struct Fixture {
    // Defaults are registered before a test stores anything, so a key that it leaves alone reads
    // as its default.
    Fixture() : settings(uniqueGroup(), QStringLiteral("Waterfall")) { WaterfallConfigDialog::registerDefaults(settings); }
    WaterfallConfigDialog& openDialog() {
        // The dialog reads the settings as it opens, so values a test wants to see loaded must be
        // stored before this call. The target is what Live Apply and the Apply button update.
        dialog = std::make_unique<WaterfallConfigDialog>(&settings);
        dialog->setTarget(&view);
        return *dialog;
    }
    FeatureSettings settings;
    WaterfallWidget view;
    // Declared last and so destroyed first: the dialog holds pointers to the settings and the
    // view, which must outlive it.
    std::unique_ptr<WaterfallConfigDialog> dialog;
};

}  // namespace

// ---------------------------------------------------------------- gradients

TEST(WaterfallGradients, ColourFunctionOverEveryTable) {
    ASSERT_EQ(waterfallGradientNames().size(), 7);
    for (const GradientCase& expected : expectedGradients()) {
        const std::string name = expected.name;
        bool known = false;
        const WaterfallGradient g = waterfallGradient(QString::fromLatin1(expected.name), &known);
        EXPECT_TRUE(known) << name;
        ASSERT_EQ(g.size(), expected.stops.size()) << name;
        for (size_t i = 0; i < g.size(); ++i) {
            const Stop& s = expected.stops[i];
            EXPECT_DOUBLE_EQ(g[i].position, s.position) << name;
            // Compared exactly, so a table has to store the float quotient itself and not a value
            // that went through other arithmetic.
            EXPECT_EQ(g[i].red, static_cast<float>(s.rgb.r) / 255.0f) << name << " stored as channel/255";
            expectColor(gradientColorAt(g, s.position), s.rgb.r, s.rgb.g, s.rgb.b, name + " at stop " + std::to_string(i));
            if (i == 0) continue;
            const Stop& p = expected.stops[i - 1];
            // Colours blend linearly between neighbouring stops. In the first table position 0.225
            // lies midway between (10, 20, 130) and (0, 150, 210) and gives (5, 85, 170).
            expectColor(gradientColorAt(g, (p.position + s.position) / 2), (p.rgb.r + s.rgb.r) / 2.0,
                        (p.rgb.g + s.rgb.g) / 2.0, (p.rgb.b + s.rgb.b) / 2.0, name + " mid-segment " + std::to_string(i));
        }
        const Rgb first = expected.stops.front().rgb;
        const Rgb last = expected.stops.back().rgb;
        // Positions outside 0..1 take the end colours; carrying the slope on would push channels
        // out of range.
        expectColor(gradientColorAt(g, -0.5), first.r, first.g, first.b, name + " below 0");
        expectColor(gradientColorAt(g, 1.7), last.r, last.g, last.b, name + " above 1");
        EXPECT_EQ(gradientBarColorAt(g, 1.0), QColor(last.r, last.g, last.b)) << name << " bar form";
    }
    // A gradient cut to one stop paints grey.
    WaterfallGradient one = waterfallGradient(QStringLiteral("viridis"));
    // One stop leaves no segment to blend in, so the colour is the neutral 0.5, or 127.5 on this
    // scale, and not the stop's own.
    one.resize(1);
    expectColor(gradientColorAt(one, 0.7), 127.5, 127.5, 127.5, "one stop");
}

TEST(WaterfallGradients, AliasesAndUnknownNames) {
    const struct {
        const char* name;
        const char* sameAs;
        bool known;
    } kCases[] = {
        {"radar", "intensity", true},          {"cosmic", "qelt-cosmic", true},
        {"phosphor", "ghost-green", true},     {"greyscale", "grayscale", true},
        {"Inferno", "airspy", false},          {"", "airspy", false},
        {"viridis ", "airspy", false},
    };
    for (const auto& c : kCases) {
        // Starts as the opposite of the expected answer, so the check fails if the function leaves
        // the flag untouched.
        bool known = !c.known;
        // Names are matched as written: a capital letter or a trailing space makes them unknown.
        // An unknown name still gives a full table, the fallback, and only the flag tells it from
        // a real match.
        const WaterfallGradient got = waterfallGradient(QString::fromLatin1(c.name), &known);
        const WaterfallGradient want = waterfallGradient(QString::fromLatin1(c.sameAs));
        EXPECT_EQ(known, c.known) << c.name;
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].blue, want[i].blue) << c.name;
    }
}

// ---------------------------------------------------------------- applier

TEST(WaterfallApplier, DefaultsMatchTheViewsOwnLook) {
    Fixture f;
    // Applies nothing but registered defaults, which keeps them in step with the look expected of
    // a view. Direction 1 is the default; 0 stands for "left-to-right".
    WaterfallConfigDialog::applyToWidget(f.settings, &f.view);
    EXPECT_EQ(f.view.historyDepth(), 200);
    EXPECT_EQ(f.view.rangeMinDbm(), -120.0);
    EXPECT_EQ(f.view.rangeMaxDbm(), -20.0);
    EXPECT_EQ(f.view.gradient().size(), airSpyGradient().size());
    EXPECT_EQ(f.view.streamDirection(), 1);
    EXPECT_TRUE(f.view.cursorVisible());
}

TEST(WaterfallApplier, StoredValuesOutOfRangeAreClampedAndRepaired) {
    // Clamping comes first, then the maximum is raised to the minimum plus 1 if it is not above
    // it. For 20 and -150 the minimum becomes 0 and the maximum 1; raising first would give 21.
    // Text and infinities take the default instead of a limit, so minus infinity gives -120 and
    // not -160.
    const struct {
        const char* name;
        QVariant history, minDbm, maxDbm;
        int wantHistory;
        double wantMin, wantMax;
    } kCases[] = {
        {"history-below-range", 5, -120.0, -20.0, 50, -120, -20},
        {"history-of-a-billion-keeps-the-memory-bound", 1'000'000'000, -120.0, -20.0, 2000, -120, -20},
        {"min-equals-max-would-divide-by-zero", 200, -50.0, -50.0, 200, -50, -49},
        {"min-above-max", 200, -10.0, -60.0, 200, -10, -9},
        {"both-beyond-the-editors", 200, -500.0, 90.0, 200, -160, 30},
        {"min-above-its-ceiling-and-max-below", 200, 20.0, -150.0, 200, 0, 1},
        {"text-that-is-no-number-takes-the-default", QStringLiteral("lots"), QStringLiteral("low"), -20.0, 200, -120, -20},
        {"infinite-takes-the-default", 200, -qInf(), qInf(), 200, -120, -20},
    };
    for (const auto& c : kCases) {
        Fixture f;
        f.settings.setValue("historyDepth", c.history);
        f.settings.setValue("minDbm", c.minDbm);
        f.settings.setValue("maxDbm", c.maxDbm);
        // Fills the view past its starting depth of 200 before the settings arrive, so the apply
        // has rows to trim.
        for (int i = 0; i < 300; ++i) f.view.addSpectrumLine({-80.0}, 0, 1000);
        WaterfallConfigDialog::applyToWidget(f.settings, &f.view);
        EXPECT_EQ(f.view.historyDepth(), c.wantHistory) << c.name;
        // A depth of 50 cuts the 200 held rows to 50. A depth of 2000 leaves 200, as rows already
        // dropped do not come back.
        EXPECT_EQ(f.view.snapshot().rows.size(), static_cast<size_t>(std::min(200, c.wantHistory))) << c.name;
        EXPECT_DOUBLE_EQ(f.view.rangeMinDbm(), c.wantMin) << c.name;
        EXPECT_DOUBLE_EQ(f.view.rangeMaxDbm(), c.wantMax) << c.name;
    }
}

TEST(WaterfallApplier, GradientDirectionAndCursor) {
    Fixture f;
    f.settings.setValue("gradient", QStringLiteral("radar"));
    f.settings.setValue("streamDirection", QStringLiteral("left-to-right"));
    f.settings.setValue("showCursor", false);
    WaterfallConfigDialog::applyToWidget(f.settings, &f.view);
    ASSERT_EQ(f.view.gradient().size(), 5u);
    // The third stop tells the tables apart: its red is 235 in intensity and 60 in the fallback
    // table.
    EXPECT_EQ(f.view.gradient()[2].red, 235.0f / 255.0f) << "radar paints the intensity table";
    EXPECT_EQ(f.view.streamDirection(), 0);
    EXPECT_FALSE(f.view.cursorVisible());

    f.settings.setValue("gradient", QStringLiteral("no-such"));
    f.settings.setValue("streamDirection", QStringLiteral("Left-To-Right"));
    WaterfallConfigDialog::applyToWidget(f.settings, &f.view);
    // The view showed another table and direction 0 before this apply, so the fallback has to be
    // set actively. Skipping unknown names would leave the old look in place.
    EXPECT_EQ(f.view.gradient()[0].blue, 130.0f / 255.0f) << "unknown names fall back to airspy";
    EXPECT_EQ(f.view.streamDirection(), 1) << "directions match exactly";
    WaterfallConfigDialog::applyToWidget(f.settings, nullptr);  // no view: nothing happens
}

// ---------------------------------------------------------------- dialog

TEST(WaterfallDialog, FormRowsRangesAndLoadedValues) {
    Fixture f;
    // Stored before the dialog opens, so its loading has to cope with a number below the editor's
    // range, an alias and an unknown direction.
    f.settings.setValue("historyDepth", 5);
    f.settings.setValue("gradient", QStringLiteral("radar"));
    f.settings.setValue("streamDirection", QStringLiteral("sideways"));
    WaterfallConfigDialog& d = f.openDialog();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Waterfall — Configuration"));
    QFormLayout* form = d.findChild<QFormLayout*>();
    ASSERT_TRUE(form);
    // Five rows have a label; the sixth holds the cursor check box, which carries its own text.
    ASSERT_EQ(form->rowCount(), 6);
    const char* labels[] = {"History depth", "Minimum dBm", "Maximum dBm", "Color gradient", "Stream direction"};
    for (int i = 0; i < 5; ++i) {
        auto* label = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), QString::fromLatin1(labels[i]));
    }
    EXPECT_EQ(d.historySpin()->minimum(), 50);
    EXPECT_EQ(d.historySpin()->maximum(), 2000);
    EXPECT_EQ(d.historySpin()->singleStep(), 25);
    EXPECT_EQ(d.historySpin()->suffix(), " lines");
    EXPECT_EQ(d.minDbmSpin()->minimum(), -160.0);
    EXPECT_EQ(d.minDbmSpin()->maximum(), 0.0);
    EXPECT_EQ(d.maxDbmSpin()->maximum(), 30.0);
    EXPECT_EQ(d.maxDbmSpin()->decimals(), 1);
    EXPECT_EQ(d.cursorCheck()->text(), "Show frequency cursor");
    EXPECT_EQ(d.directionCombo()->itemData(1).toString(), "left-to-right");

    EXPECT_EQ(d.historySpin()->value(), 50) << "stored 5 shows clamped";
    // The combo box lists table names without aliases, so "radar" finds no entry and the first
    // item is shown.
    EXPECT_EQ(d.gradientCombo()->currentText(), "airspy") << "an alias shows item 0";
    EXPECT_EQ(d.directionCombo()->currentIndex(), 0);
    // The widgets now differ from the stored values, yet loading must not count as an edit. If it
    // did, Live Apply would overwrite the stored 5 and the alias just by opening the dialog.
    EXPECT_FALSE(d.isDirty()) << "loading fires no change rule";
    EXPECT_EQ(f.settings.value("historyDepth").toInt(), 5) << "opening stores nothing";
}

TEST(WaterfallDialog, LiveApplyRepairsMinAboveMaxOnce) {
    Fixture f;
    // Puts the maximum at -10, within reach of the minimum's editor, which goes up to 0. With the
    // default of -20 the same repair would happen.
    f.settings.setValue("maxDbm", -10.0);
    WaterfallConfigDialog& d = f.openDialog();
    // Attached after the dialog has loaded, so it counts only the changes that the edit below
    // causes.
    QSignalSpy changes(&f.settings, &FeatureSettings::settingChanged);
    ASSERT_TRUE(d.liveApplyCheck()->isChecked());

    d.minDbmSpin()->setValue(0.0);
    EXPECT_EQ(f.settings.value("minDbm").toDouble(), 0.0);
    EXPECT_EQ(f.settings.value("maxDbm").toDouble(), 1.0);
    EXPECT_EQ(d.maxDbmSpin()->value(), 1.0) << "the repaired maximum is shown";
    // Writing the repaired 1.0 into the maximum's editor changes that widget too. If this set off
    // a second apply, settings could be written again or the repair could run within itself.
    EXPECT_EQ(changes.count(), 2) << "one apply: minDbm and maxDbm, nothing twice";
    EXPECT_EQ(f.view.rangeMinDbm(), 0.0);
    EXPECT_EQ(f.view.rangeMaxDbm(), 1.0);
    EXPECT_FALSE(d.isDirty());
}

TEST(WaterfallDialog, FirstChangeAfterAnAliasStoresTheShownGradient) {
    Fixture f;
    f.settings.setValue("gradient", QStringLiteral("radar"));
    WaterfallConfigDialog::applyToWidget(f.settings, &f.view);
    WaterfallConfigDialog& d = f.openDialog();
    d.historySpin()->setValue(300);
    // An apply stores the whole form and not just the edited field. The combo box showed the first
    // item in place of the alias, so changing the depth replaces "radar" and the view's colours
    // with it.
    EXPECT_EQ(f.settings.value("gradient").toString(), "airspy");
    EXPECT_EQ(f.view.gradient()[0].blue, 130.0f / 255.0f);
    EXPECT_EQ(f.view.historyDepth(), 300);
}

TEST(WaterfallDialog, WithoutLiveApplyChangesWaitForApply) {
    Fixture f;
    WaterfallConfigDialog& d = f.openDialog();
    // Switched off before the edits, since Live Apply starts switched on and would store each of
    // them at once.
    d.liveApplyCheck()->setChecked(false);
    d.gradientCombo()->setCurrentText(QStringLiteral("inferno"));
    d.directionCombo()->setCurrentIndex(1);
    d.cursorCheck()->setChecked(false);
    EXPECT_TRUE(d.isDirty());
    EXPECT_EQ(f.settings.value("gradient").toString(), "airspy");
    // Neither the settings nor the view has moved; the edits exist only in the widgets until Apply
    // is clicked.
    EXPECT_EQ(f.view.streamDirection(), 1);

    d.applyButton()->click();
    EXPECT_FALSE(d.isDirty());
    EXPECT_EQ(f.settings.value("gradient").toString(), "inferno");
    EXPECT_EQ(f.settings.value("streamDirection").toString(), "left-to-right");
    EXPECT_FALSE(f.settings.value("showCursor").toBool());
    EXPECT_EQ(f.view.streamDirection(), 0);
    EXPECT_FALSE(f.view.cursorVisible()) << "unchecking the cursor box hides the cursor";
    EXPECT_EQ(f.view.gradient()[4].green, 255.0f / 255.0f);

    // Switching Live Apply back on applies what is pending.
    d.historySpin()->setValue(100);
    EXPECT_EQ(f.view.historyDepth(), 200);
    // The pending depth of 100 goes through without another edit or a click. Otherwise the box
    // would say that changes are live while one was still waiting.
    d.liveApplyCheck()->setChecked(true);
    EXPECT_EQ(f.view.historyDepth(), 100);
}

TEST(WaterfallDialog, ResetDefaultsReloadsWithoutApplying) {
    Fixture f;
    WaterfallConfigDialog& d = f.openDialog();
    d.gradientCombo()->setCurrentText(QStringLiteral("viridis"));
    d.historySpin()->setValue(500);
    // Live Apply has brought both edits to the view, so the reset below has a visible look that it
    // could disturb.
    ASSERT_EQ(f.view.historyDepth(), 500);

    // Writes the defaults to the settings and reloads the widgets. The reload changes widget
    // values while Live Apply is on, so it has to run without the change rule, or the view would
    // follow.
    d.resetButton()->click();
    EXPECT_EQ(f.settings.value("gradient").toString(), "airspy");
    EXPECT_EQ(f.settings.value("historyDepth").toInt(), 200);
    EXPECT_EQ(d.gradientCombo()->currentText(), "airspy");
    EXPECT_EQ(d.historySpin()->value(), 200);
    EXPECT_EQ(f.view.historyDepth(), 500) << "the view keeps its look until the next apply";
    EXPECT_EQ(f.view.gradient()[0].red, 68.0f / 255.0f);
    // Dirty compares the form with the settings, which agree after the reset. It says nothing
    // about the view, which still shows viridis with 500 lines.
    EXPECT_FALSE(d.isDirty());
}
