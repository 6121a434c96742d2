// Generated settings dialogs: Live Apply on and off, Apply, Reset Defaults,
// editor bounds and fallbacks, and the gear-button container.
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QApplication>
#include <QToolButton>

#include <memory>

using namespace QELTQuorvel;

namespace {

// Builds a value row whose key doubles as its label. Bounds, suffix, choices and tooltip stay at
// whatever SettingSpec starts with, so a test sets just the fields it is about.
SettingSpec row(const QString& key, SettingSpec::Type type, const QVariant& def) {
    SettingSpec spec;
    spec.key = key;
    spec.label = key;
    spec.type = type;
    spec.defaultValue = def;
    return spec;
}

// A heading row gets a title but no key and no default, so there is nothing in it to store or to
// look up by key.
SettingSpec section(const QString& title) {
    SettingSpec spec;
    spec.label = title;
    spec.type = SettingSpec::Section;
    return spec;
}

// The static counter gives each call its own group name, DialogFeature_1, then DialogFeature_2.
// Values are stored under the group name, so a reused name would let one test load what another
// had written.
QString uniqueFeature() {
    static int counter = 0;
    return QStringLiteral("DialogFeature_%1").arg(++counter);
}

// A dialog over a fresh feature group that counts applier runs.
struct DialogFixture {
    // The applier captures this, so a fixture must stay where it was built and not be copied or
    // moved. The count is already 0 when the dialog is constructed, so an applier run during
    // opening would show up in it.
    explicit DialogFixture(QList<SettingSpec> schema)
        : settings(uniqueFeature(), "Test Feature"),
          dialog(std::make_unique<AutoFeatureConfigDialog>(&settings, std::move(schema),
                                                           [this](FeatureSettings&) { ++applied; })) {}
    // Gives null when the key has no editor and also when the editor is of another class. Tests
    // that dereference the result at once therefore also depend on the widget type chosen for that
    // row.
    template <class T>
    T* editor(const QString& key) const { return qobject_cast<T*>(dialog->editorFor(key)); }

    // Member order matters: the dialog is given a pointer to the settings and its applier touches
    // the counter, so the dialog is declared last, built last and destroyed first.
    FeatureSettings settings;
    int applied = 0;
    std::unique_ptr<AutoFeatureConfigDialog> dialog;
};

// Positions count here: index 0 is the heading, 1 depth, 2 name and 3 enabled, and the read-only
// test changes rows 1 and 2 by index. The depths the tests enter, from 20 to 999, lie inside 10 to
// 1000, so the spin box does not clamp them.
QList<SettingSpec> basicSchema() {
    SettingSpec depth = row("depth", SettingSpec::Int, 100);
    depth.minValue = 10;
    depth.maxValue = 1000;
    return {section("General"), depth, row("name", SettingSpec::String, QStringLiteral("probe")),
            row("enabled", SettingSpec::Bool, true)};
}

}  // namespace

TEST(FeatureConfigDialog, FrameCarriesTitleButtonsAndCleanState) {
    DialogFixture f(basicSchema());
    EXPECT_EQ(f.dialog->windowTitle(), QStringLiteral("Test Feature — Configuration"));
    EXPECT_FALSE(f.dialog->isModal());
    // Asserted because the next lines dereference the check box; a null pointer would crash the
    // whole test program instead of failing one test.
    ASSERT_TRUE(f.dialog->liveApplyCheck());
    EXPECT_TRUE(f.dialog->liveApplyCheck()->isChecked());
    EXPECT_EQ(f.dialog->liveApplyCheck()->text(), "Live Apply");
    EXPECT_EQ(f.dialog->applyButton()->text(), "Apply");
    EXPECT_EQ(f.dialog->resetButton()->text(), "Reset Defaults");
    EXPECT_EQ(f.dialog->closeButton()->text(), "Close");
    EXPECT_TRUE(f.dialog->closeButton()->isDefault());
    EXPECT_FALSE(f.dialog->isDirty()) << "opening must not mark the dialog dirty";
    EXPECT_EQ(f.applied, 0) << "opening must not apply";
    EXPECT_EQ(f.settings.value("depth"), QVariant(100)) << "the dialog registers every default";
}

TEST(FeatureConfigDialog, LiveApplyWritesEachEditAndRunsTheApplier) {
    DialogFixture f(basicSchema());
    // The spy starts after the dialog is built, so signals from opening it are not counted.
    QSignalSpy changed(&f.settings, &FeatureSettings::settingChanged);
    f.editor<QSpinBox>("depth")->setValue(300);
    EXPECT_EQ(f.settings.value("depth"), QVariant(300));
    EXPECT_EQ(f.applied, 1);
    EXPECT_FALSE(f.dialog->isDirty());
    // The form has three value rows but one was edited. A single signal shows that name and
    // enabled, still equal to the store, were skipped.
    ASSERT_EQ(changed.count(), 1) << "unchanged values are not written again";
    f.editor<QCheckBox>("enabled")->setChecked(false);
    EXPECT_EQ(f.settings.value("enabled"), QVariant(false));
    EXPECT_EQ(f.applied, 2);
    // The second edit adds one signal for enabled. Depth is already stored as 300 and adds none.
    EXPECT_EQ(changed.count(), 2);
}

TEST(FeatureConfigDialog, WithoutLiveApplyEditsWaitForApplyOrTheToggle) {
    DialogFixture f(basicSchema());
    f.dialog->liveApplyCheck()->setChecked(false);
    EXPECT_EQ(f.applied, 0) << "turning Live Apply off applies nothing";
    // Qt does not emit textEdited for setText, so the dialog has to notice changes made from code
    // as well as typed ones for this to count as an edit.
    f.editor<QLineEdit>("name")->setText("antenna");
    EXPECT_TRUE(f.dialog->isDirty());
    EXPECT_EQ(f.settings.value("name"), QVariant("probe"));
    EXPECT_EQ(f.applied, 0);

    f.dialog->liveApplyCheck()->setChecked(true);
    EXPECT_EQ(f.settings.value("name"), QVariant("antenna"));
    EXPECT_EQ(f.applied, 1) << "turning Live Apply on while dirty applies once";
    EXPECT_FALSE(f.dialog->isDirty());

    // The form is clean at this point, so the new depth is the one pending edit when Apply is
    // clicked.
    f.dialog->liveApplyCheck()->setChecked(false);
    f.editor<QSpinBox>("depth")->setValue(20);
    f.dialog->applyButton()->click();
    EXPECT_EQ(f.settings.value("depth"), QVariant(20));
    EXPECT_EQ(f.applied, 2);
    // The count so far is 1 from switching Live Apply back on and 2 from the first Apply. This
    // click has nothing to write and still makes it 3.
    f.dialog->applyButton()->click();
    EXPECT_EQ(f.applied, 3) << "Apply runs the applier even when nothing changed";
}

TEST(FeatureConfigDialog, CloseDropsUnappliedEdits) {
    DialogFixture f(basicSchema());
    f.dialog->liveApplyCheck()->setChecked(false);
    // 999 is within the row's range and differs from the default 100, so a write on closing would
    // be visible in the store.
    f.editor<QSpinBox>("depth")->setValue(999);
    f.dialog->closeButton()->click();
    EXPECT_EQ(f.settings.value("depth"), QVariant(100));
    EXPECT_EQ(f.applied, 0);
}

TEST(FeatureConfigDialog, ResetDefaultsRestoresEditorsWithoutApplying) {
    DialogFixture f(basicSchema());
    f.editor<QSpinBox>("depth")->setValue(555);
    f.editor<QLineEdit>("name")->setText("x");
    // Live Apply has already run for the two edits above. Taking the count here measures just what
    // the reset adds.
    const int appliedBefore = f.applied;
    f.dialog->resetButton()->click();
    EXPECT_EQ(f.applied, appliedBefore) << "Reset Defaults must not call the applier, even with Live Apply on";
    EXPECT_FALSE(f.dialog->isDirty());
    EXPECT_EQ(f.editor<QSpinBox>("depth")->value(), 100);
    EXPECT_EQ(f.editor<QLineEdit>("name")->text(), "probe");
    // The store reads the default again although the applier was not told, so a feature keeps
    // working with the old values until the next apply.
    EXPECT_EQ(f.settings.value("depth"), QVariant(100));

    // Live Apply is still on after the reset, so this one edit gives exactly one run, and that run
    // is the feature's first chance to see the restored defaults.
    f.editor<QCheckBox>("enabled")->setChecked(false);
    EXPECT_EQ(f.applied, appliedBefore + 1) << "the next edit applies every value";
}

TEST(FeatureConfigDialog, SectionOnlySchemaAppliesNothingButRunsTheApplier) {
    // Headings hold no values, so an apply has nothing to write, yet the applier must still be
    // called once.
    DialogFixture f({section("One"), section("Two")});
    QSignalSpy changed(&f.settings, &FeatureSettings::settingChanged);
    f.dialog->applyButton()->click();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(f.applied, 1);
}

TEST(FeatureConfigDialog, EditorsHonourBoundsAndFallbacks) {
    SettingSpec truncated = row("count", SettingSpec::Int, 5);
    // Truncation turns 0.9 into 0 and 10.7 into 10, while rounding would give 1 and 11, so these
    // bounds tell the two apart.
    truncated.minValue = 0.9;
    truncated.maxValue = 10.7;
    truncated.suffix = "dB";
    // Names neither decimals nor a step; the 2 decimals and the step of 0.1 expected below are
    // what such a row falls back to.
    SettingSpec ratio = row("ratio", SettingSpec::Double, 0.5);
    ratio.maxValue = 1.0;
    SettingSpec level = row("level", SettingSpec::Slider, 0);
    level.minValue = -20;
    level.maxValue = 20;
    level.suffix = "%";
    SettingSpec mode = row("mode", SettingSpec::Choice, QStringLiteral("B"));
    // Three labels but one value: item 0 stores "a", while items 1 and 2 have no value of their
    // own and use their labels. The default "B" therefore selects index 1.
    mode.choiceLabels = {"A", "B", "C"};
    mode.choiceValues = {QStringLiteral("a")};
    SettingSpec bogus = row("bogus", SettingSpec::Type(42), 1);
    DialogFixture f({truncated, ratio, level, mode, bogus, row("log", SettingSpec::FilePath, QStringLiteral("/tmp/x.log")),
                     row("dir", SettingSpec::DirPath, QStringLiteral("/tmp"))});

    auto* count = f.editor<QSpinBox>("count");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->minimum(), 0) << "bounds are truncated toward zero";
    EXPECT_EQ(count->maximum(), 10);
    EXPECT_EQ(count->singleStep(), 1);
    // The editor puts a blank between number and unit, so "dB" becomes " dB"; the slider label
    // does the same with "0 %".
    EXPECT_EQ(count->suffix(), " dB");

    auto* real = f.editor<QDoubleSpinBox>("ratio");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->decimals(), 2);
    EXPECT_DOUBLE_EQ(real->singleStep(), 0.1);

    // A slider row's editor is a container. Its bar and label are found by object name, so
    // renaming either child breaks this lookup.
    QWidget* slider = f.dialog->editorFor("level");
    ASSERT_TRUE(slider);
    auto* bar = slider->findChild<QSlider*>("slider_widget");
    auto* label = slider->findChild<QLabel*>("slider_label");
    ASSERT_TRUE(bar && label);
    EXPECT_EQ(bar->minimum(), -20);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(label->text(), "0 %") << "the label shows the loaded value from the start";
    // Live Apply is on from the start, so moving the bar has to update both the label and the
    // store.
    bar->setValue(-20);
    EXPECT_EQ(label->text(), "-20 %");
    EXPECT_EQ(f.settings.value("level"), QVariant(-20));

    auto* choice = f.editor<QComboBox>("mode");
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->currentIndex(), 1) << "item without a value matches its label";
    EXPECT_EQ(choice->itemData(0), QVariant("a"));
    // Item 2 has no value, so its label "C" is what gets stored.
    choice->setCurrentIndex(2);
    EXPECT_EQ(f.settings.value("mode"), QVariant("C"));

    EXPECT_EQ(f.dialog->editorFor("bogus"), nullptr) << "an unknown type builds no editor";
    QWidget* path = f.dialog->editorFor("log");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->findChild<QLineEdit*>("path_edit")->text(), "/tmp/x.log");
    EXPECT_TRUE(path->findChild<QPushButton*>());
}

TEST(FeatureConfigDialog, LoadClampsAndFallsBackToTheFirstChoice) {
    const QString id = uniqueFeature();
    {
        // The values are written through a separate object before the dialog exists, as if left
        // from an earlier session: 5000 is above the row's maximum of 100, and "nope" matches
        // neither choice value.
        FeatureSettings seed(id, "Seed");
        seed.setValue("count", 5000);
        seed.setValue("mode", QStringLiteral("nope"));
    }
    FeatureSettings settings(id, "Seed");
    SettingSpec count = row("count", SettingSpec::Int, 1);
    count.maxValue = 100;
    // The default 2 belongs to the second entry. Index 0 after loading therefore proves that an
    // unknown stored value falls back to the first entry and not to the default.
    SettingSpec mode = row("mode", SettingSpec::Choice, 2);
    mode.choiceLabels = {"one", "two"};
    mode.choiceValues = {1, 2};
    int applied = 0;
    AutoFeatureConfigDialog dialog(&settings, {count, mode}, [&](FeatureSettings&) { ++applied; });
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.editorFor("count"))->value(), 100);
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog.editorFor("mode"))->currentIndex(), 0);
    // Nobody has edited the form, but the loaded editors differ from the store, so Apply writes
    // 100 and 1 over 5000 and "nope".
    dialog.applyButton()->click();
    EXPECT_EQ(settings.value("count"), QVariant(100)) << "the clamped value is what the next apply writes";
    EXPECT_EQ(settings.value("mode"), QVariant(1));
    // QVariant compares numbers by value, so a stored 1.0 would pass the check above. The type id
    // shows that the choice kept its int.
    EXPECT_EQ(settings.value("mode").typeId(), QMetaType::Int);
}

TEST(FeatureConfigDialog, DuplicateKeysLoadAndApplyOnlyTheLaterEditor) {
    // Both rows use the key "gain" with different types, so the widget class returned for the key
    // tells which row won.
    SettingSpec first = row("gain", SettingSpec::Int, 3);
    first.maxValue = 100;
    SettingSpec second = row("gain", SettingSpec::String, 3);
    DialogFixture f({first, second});
    auto* text = f.editor<QLineEdit>("gain");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "3");
    EXPECT_EQ(f.dialog->findChildren<QSpinBox*>().size(), 1) << "both editors appear";
    text->setText("17");
    // The stored value is the text "17", the later row's type; the spin box that is still visible
    // must not write its own number over it.
    EXPECT_EQ(f.settings.value("gain"), QVariant("17"));
}

TEST(FeatureConfigDialog, GearButtonOpensOnEveryClick) {
    auto* page = new QLabel("page");
    int opened = 0;
    // The container becomes the page's parent, so deleting it through this pointer also deletes
    // the page. The page must not be deleted separately.
    std::unique_ptr<QWidget> container(FeatureConfigDialog::makeFeatureTabContainer(page, "Waterfall", [&] { ++opened; }));
    EXPECT_EQ(container->parent(), nullptr);
    EXPECT_EQ(page->parentWidget(), container.get());
    auto* gear = container->findChild<QToolButton*>();
    ASSERT_TRUE(gear);
    EXPECT_EQ(gear->text(), QStringLiteral("⚙"));
    EXPECT_EQ(gear->toolTip(), "Waterfall Settings");
    EXPECT_EQ(gear->size(), QSize(28, 28));
    gear->click();
    gear->click();
    EXPECT_EQ(opened, 2);
}

TEST(FeatureConfigDialog, TwoDialogsShareOneStore) {
    FeatureSettings settings(uniqueFeature(), "Shared");
    QList<SettingSpec> schema = basicSchema();
    // The applier is empty, so a live edit has to reach the store with nothing to call.
    AutoFeatureConfigDialog first(&settings, schema, {});
    qobject_cast<QSpinBox*>(first.editorFor("depth"))->setValue(640);
    // Built after the first dialog stored 640, so it has to load the shared store's value instead
    // of the schema default of 100.
    AutoFeatureConfigDialog second(&settings, schema, {});
    EXPECT_EQ(qobject_cast<QSpinBox*>(second.editorFor("depth"))->value(), 640);
}

// A value the feature refused stayed in the store and in the form, so the
// dialog showed a setting that was not in force and the next start-up read
// it back.
TEST(FeatureConfigDialog, WhatTheApplierPutsBackIsShownAndTheFieldBeingTypedInKeepsItsCursor) {
    FeatureSettings settings(uniqueFeature(), "Test Feature");
    int applied = 0;
    AutoFeatureConfigDialog dialog(&settings, basicSchema(), [&](FeatureSettings& s) {
        ++applied;
        // The limit of 500 belongs to the applier, not to the row, whose maximum is 1000. The spin
        // box thus accepts 700 and the refusal happens after it was stored.
        if (s.value("depth").toInt() > 500) s.setValue("depth", 100);  // refused: what is in force goes back
    });
    auto* depth = qobject_cast<QSpinBox*>(dialog.editorFor("depth"));
    auto* name = qobject_cast<QLineEdit*>(dialog.editorFor("name"));

    // The edit stores 700, the applier puts 100 back, and the dialog then reloads the editor. If
    // that reload counted as an edit, the applier would run a second time.
    depth->setValue(700);
    EXPECT_EQ(settings.value("depth"), QVariant(100));
    EXPECT_EQ(depth->value(), 100) << "the form shows what is in force";
    EXPECT_EQ(applied, 1) << "showing it is no new edit";
    EXPECT_FALSE(dialog.isDirty());

    depth->setValue(300);
    EXPECT_EQ(depth->value(), 300);
    EXPECT_EQ(settings.value("depth"), QVariant(300));

    name->setText("probe-a");
    name->setCursorPosition(2);
    // Typing X at position 2 of "probe-a" gives "prXobe-a" with the cursor at 3. Had the dialog
    // set the text again after applying, QLineEdit would have moved the cursor to the end,
    // position 8.
    name->insert("X");
    EXPECT_EQ(settings.value("name"), QVariant("prXobe-a"));
    EXPECT_EQ(name->cursorPosition(), 3) << "an editor that agrees with the store is left alone";
}

// A row the feature does not use was offered as if it took effect.
TEST(FeatureConfigDialog, ReadOnlyRowsShowTheirReasonAndStoreNothing) {
    QList<SettingSpec> schema = basicSchema();
    schema[1].readOnlyReason = QStringLiteral("Not applied: fixed by the feature.");
    schema[1].tooltip = QStringLiteral("How deep.");
    schema[2].readOnlyReason = QStringLiteral("Not applied: the name is fixed.");
    DialogFixture f(schema);
    // With Live Apply off the edits below stay pending, and a single Apply has to decide row by
    // row what to write.
    f.dialog->liveApplyCheck()->setChecked(false);
    const struct {
        const char* key;
        // The reason comes first, then a blank line and the row's own tooltip. A row without a
        // tooltip shows the reason alone, with no trailing blank lines.
        const char* tooltip;
    } kCases[] = {
        {"depth", "Not applied: fixed by the feature.\n\nHow deep."},
        {"name", "Not applied: the name is fixed."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        QWidget* editor = f.dialog->editorFor(c.key);
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->isEnabled());
        EXPECT_EQ(editor->toolTip(), c.tooltip);
    }
    EXPECT_TRUE(f.dialog->editorFor("enabled")->isEnabled());

    f.settings.setValue("depth", 250);  // stored earlier, by a profile
    // Disabling a widget stops user input but not setValue, so the editor really holds 900 when
    // Apply runs. The store must keep 250 and the editor must return to it.
    f.editor<QSpinBox>("depth")->setValue(900);
    f.editor<QCheckBox>("enabled")->setChecked(false);
    f.dialog->applyButton()->click();
    EXPECT_EQ(f.settings.value("enabled"), QVariant(false));
    EXPECT_EQ(f.settings.value("depth"), QVariant(250)) << "a read-only row stores nothing";
    EXPECT_EQ(f.editor<QSpinBox>("depth")->value(), 250) << "and shows what is stored";
}

// After Apply in a device dialog the keyboard focus landed on "Reset
// Defaults": the apply turned its button off while it worked, Qt handed the
// focus to the next button, and Enter or Space then reset the form. The
// focus waits on the default button (Close) and goes back to Apply.
TEST(FeatureConfigDialog, AnApplyThatTurnsItsButtonOffNeverLeavesTheFocusOnResetDefaults) {
    const struct {
        const char* name;
        Qt::Key key;  // how Apply is pressed, and pressed again afterwards
    } kCases[] = {{"space", Qt::Key_Space}, {"enter", Qt::Key_Return}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FeatureSettings settings(uniqueFeature(), "Test Feature");
        // The applier needs the dialog's button but is created before the dialog, so it goes
        // through this pointer. It is set before the first edit, the earliest moment the applier
        // could need it.
        AutoFeatureConfigDialog* self = nullptr;
        int applied = 0;
        // As the instrument dialogs do: Apply stays off until the work ends.
        AutoFeatureConfigDialog dialog(&settings, basicSchema(), [&](FeatureSettings&) {
            ++applied;
            self->applyButton()->setEnabled(false);
        });
        self = &dialog;
        dialog.liveApplyCheck()->setChecked(false);
        dialog.show();
        dialog.activateWindow();
        // QApplication::focusWidget reports nothing useful until the window is active, so the
        // focus checks have to wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        qobject_cast<QSpinBox*>(dialog.editorFor("depth"))->setValue(300);
        dialog.applyButton()->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), dialog.applyButton());

        QTest::keyClick(dialog.applyButton(), c.key);
        ASSERT_EQ(applied, 1);
        EXPECT_FALSE(dialog.applyButton()->isEnabled());
        EXPECT_NE(QApplication::focusWidget(), dialog.resetButton());
        EXPECT_EQ(QApplication::focusWidget(), dialog.closeButton()) << "the default button";

        dialog.applyButton()->setEnabled(true);  // the work ended
        EXPECT_EQ(QApplication::focusWidget(), dialog.applyButton());
        // The key is sent to whatever holds the focus, not to Apply by name. Had Reset Defaults
        // kept the focus, this press would put depth back to 100, which the last two checks would
        // catch.
        QTest::keyClick(QApplication::focusWidget(), c.key);
        EXPECT_EQ(applied, 2) << "the key applies again";
        EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.editorFor("depth"))->value(), 300) << "the form was reset";
        EXPECT_EQ(settings.value("depth"), QVariant(300));
    }
}
