// Feature settings store: defaults, change signals, shared groups and types
// that survive a restart of the text-only store.
#include "tovrin.settings.store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>

using namespace QELTQuorvel;

namespace {

// The answer depends on the user-scope root in force at the call, so the restart test takes it
// before it moves that root.
QString storePath() {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
    return store.fileName();
}

// Every test gets its own feature group, so tests in one process never see
// each other's values.
QString uniqueFeature(const char* name) {
    // The counter is function-static and raised before use, so it is shared by all names and never
    // repeats within a process: if the first call passes "Defaults" it yields "Defaults_1", and a
    // following "NoWrite" yields "NoWrite_2".
    static int counter = 0;
    return QStringLiteral("%1_%2").arg(QString::fromLatin1(name)).arg(++counter);
}

// Looks through its own QSettings handle rather than through FeatureSettings, so a registered
// default alone cannot make it return true. QSettings objects on one file share their data within
// a process, so a value just set is visible here.
bool storeHolds(const QString& group, const QString& key) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
    store.beginGroup(group);
    return store.contains(key);
}

}  // namespace

TEST(FeatureSettings, ValueFallsBackToTheLatestRegisteredDefault) {
    FeatureSettings settings(uniqueFeature("Defaults"), "Defaults");
    // Only the first eight characters are compared because uniqueFeature appends an underscore and
    // a number.
    EXPECT_EQ(settings.featureId().left(8), "Defaults");
    EXPECT_EQ(settings.displayName(), "Defaults");
    EXPECT_FALSE(settings.value("missing").isValid());
    settings.registerDefault("depth", 100);
    EXPECT_EQ(settings.value("depth"), QVariant(100));
    settings.registerDefault("depth", 250);
    EXPECT_EQ(settings.value("depth"), QVariant(250));
    EXPECT_FALSE(storeHolds(settings.featureId(), "depth")) << "registering a default must not write";
}

TEST(FeatureSettings, SettingTheDefaultOverNothingWritesAndSignalsNothing) {
    FeatureSettings settings(uniqueFeature("NoWrite"), "NoWrite");
    settings.registerDefault("pollIntervalMs", 500);
    QSignalSpy changed(&settings, &FeatureSettings::settingChanged);
    // Nothing is stored yet, so the new value has to be compared with the registered default of
    // 500 for this call to count as no change.
    settings.setValue("pollIntervalMs", 500);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(storeHolds(settings.featureId(), "pollIntervalMs"));

    // 750 differs from the default, so this is the first call that both stores and signals; the
    // signal carries the key first and the new value second.
    settings.setValue("pollIntervalMs", 750);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "pollIntervalMs");
    EXPECT_EQ(changed.at(0).at(1), QVariant(750));
    EXPECT_TRUE(storeHolds(settings.featureId(), "pollIntervalMs"));

    settings.setValue("pollIntervalMs", 750);
    EXPECT_EQ(changed.count(), 1) << "the same value twice must signal once";
}

TEST(FeatureSettings, ResetWritesEveryDefaultButSignalsOnlyChangedKeys) {
    FeatureSettings settings(uniqueFeature("Reset"), "Reset");
    settings.registerDefault("alpha", 1);
    settings.registerDefault("beta", QStringLiteral("b"));
    settings.registerDefault("gamma", true);
    settings.setValue("alpha", 5);      // changed: must signal on reset
    settings.setValue("beta", "b");     // equal to the default: no write
    settings.setValue("gamma", false);  // changed: must signal

    // The spies are attached after the set-up calls, so the signals from setting alpha and gamma
    // are not counted below.
    QSignalSpy changed(&settings, &FeatureSettings::settingChanged);
    QSignalSpy reset(&settings, &FeatureSettings::settingsReset);
    settings.resetToDefaults();
    ASSERT_EQ(changed.count(), 2);
    // Indexes 0 and 1 also pin the order of the signals, alpha before gamma, which is both the
    // registration order and the alphabetical one.
    EXPECT_EQ(changed.at(0).at(0).toString(), "alpha");
    EXPECT_EQ(changed.at(0).at(1), QVariant(1));
    EXPECT_EQ(changed.at(1).at(0).toString(), "gamma");
    EXPECT_EQ(reset.count(), 1);
    // beta is the telling key: setting it to its default stored nothing, so its presence now can
    // only come from the reset, which writes even where it does not signal.
    for (const char* key : {"alpha", "beta", "gamma"})
        EXPECT_TRUE(storeHolds(settings.featureId(), key)) << key << " must be written by the reset";

    settings.resetToDefaults();
    // The spies keep accumulating, so 2 here means no new key signal, while the reset count rises
    // from 1 to 2.
    EXPECT_EQ(changed.count(), 2) << "a reset over defaults signals no key";
    EXPECT_EQ(reset.count(), 2);
}

TEST(FeatureSettings, ResetWithoutDefaultsOnlySignalsTheReset) {
    FeatureSettings settings(uniqueFeature("Empty"), "Empty");
    QSignalSpy changed(&settings, &FeatureSettings::settingChanged);
    QSignalSpy reset(&settings, &FeatureSettings::settingsReset);
    settings.resetToDefaults();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(reset.count(), 1);
}

TEST(FeatureSettings, TwoObjectsOfOneFeatureShareValues) {
    const QString id = uniqueFeature("Shared");
    FeatureSettings first(id, "Shared");
    FeatureSettings second(id, "Shared");
    second.registerDefault("gain", 10);
    // The first object has no default for gain. The second must read 33 rather than its own
    // default of 10, so a value cached per object would break this.
    first.setValue("gain", 33);
    EXPECT_EQ(second.value("gain"), QVariant(33));
    QSignalSpy changed(&second, &FeatureSettings::settingChanged);
    second.setValue("gain", 33);
    EXPECT_EQ(changed.count(), 0);
}

TEST(FeatureSettings, TypesSurviveARestartOfTheTextStore) {
    const QString id = uniqueFeature("Restart");
    {
        FeatureSettings settings(id, "Restart");
        settings.setValue("count", 42);
        // 1 shifted left by 40 is 1099511627776, too large for a 32-bit int, so this value has to
        // come back as a LongLong.
        settings.setValue("big", qlonglong(1) << 40);
        settings.setValue("ratio", 0.25);
        settings.setValue("enabled", true);
        // Same characters as count: once both are plain text, only the type of the registered
        // default can tell them apart.
        settings.setValue("label", QStringLiteral("42"));
        settings.setValue("peak", std::numeric_limits<double>::infinity());
    }
    // A second process reads the file cold: copy it where no handle of this
    // process has cached it and point the user scope there.
    QTemporaryDir restarted;
    ASSERT_TRUE(restarted.isValid());
    const QString original = storePath();
    // The first absolutePath drops the file name and the second drops the organisation folder, so
    // root/organisation/application.conf gives root, the form setPath expects.
    const QString originalRoot = QFileInfo(QFileInfo(original).absolutePath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(restarted.path() + "/" + kSettingsOrganisation));
    // The copy sees only what has reached the disk, which is why the writing object lives in a
    // block that has already ended.
    ASSERT_TRUE(QFile::copy(original, restarted.path() + "/" + kSettingsOrganisation + "/" + kSettingsApplication + ".conf"));
    // setPath is process-wide, so the old root must return even when an ASSERT leaves the test
    // early. Being declared after the temporary directory, this guard is destroyed first, and the
    // path stops pointing there before the directory is removed.
    struct RestorePath {
        QString root;
        ~RestorePath() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root); }
    } restorePath{originalRoot};
    // Affects only QSettings objects constructed afterwards, so the stores below must be created
    // after this call.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, restarted.path());
    {
        QSettings cold(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
        // Guards the premise of the test: a value still cached in this process would keep its int
        // type, and the checks below would pass without any conversion.
        ASSERT_EQ(cold.value(id + "/count").typeId(), QMetaType::QString) << "the restarted store must read cold text";
    }
    {
        FeatureSettings settings(id, "Restart");
        // The defaults supply the types for reading text back, so they are registered before any
        // read. Each differs from the stored value, such as 1 against 42, so falling back to a
        // default would be caught too.
        settings.registerDefault("count", 1);
        settings.registerDefault("big", qlonglong(0));
        settings.registerDefault("ratio", 1.0);
        settings.registerDefault("enabled", false);
        settings.registerDefault("label", QStringLiteral("x"));
        settings.registerDefault("peak", 0.0);
        EXPECT_EQ(settings.value("count").typeId(), QMetaType::Int);
        EXPECT_EQ(settings.value("count").toInt(), 42);
        EXPECT_EQ(settings.value("big").typeId(), QMetaType::LongLong);
        EXPECT_EQ(settings.value("big").toLongLong(), qlonglong(1) << 40);
        EXPECT_EQ(settings.value("ratio").typeId(), QMetaType::Double);
        EXPECT_DOUBLE_EQ(settings.value("ratio").toDouble(), 0.25);
        EXPECT_EQ(settings.value("enabled").typeId(), QMetaType::Bool);
        EXPECT_TRUE(settings.value("enabled").toBool());
        EXPECT_EQ(settings.value("label").typeId(), QMetaType::QString) << "a text that looks like a number stays text";
        EXPECT_EQ(settings.value("label").toString(), "42");
        EXPECT_TRUE(std::isinf(settings.value("peak").toDouble()));

        QSignalSpy changed(&settings, &FeatureSettings::settingChanged);
        settings.setValue("count", 42);
        settings.setValue("enabled", true);
        settings.setValue("ratio", 0.25);
        EXPECT_EQ(changed.count(), 0) << "an unchanged value read back from text must compare equal";
    }
}

// Conversion needs text as input, a valid default that is not itself text, and a spelling that
// parses as a whole: "-7" becomes the int -7, while "7x" is refused rather than cut to 7.
TEST(RestoreSettingType, ConvertsOnlyTextThatReadsAsTheDefaultsType) {
    const struct {
        const char* name;
        QVariant raw;
        QVariant like;
        bool converts;
        // Left invalid in a converting row, this means NaN is expected, since NaN never equals
        // itself and cannot be compared directly.
        QVariant want;
    } kCases[] = {
        {"int-from-text", QStringLiteral("-7"), 0, true, -7},
        {"int-garbage-kept-as-text", QStringLiteral("7x"), 0, false, {}},
        {"bool-true", QStringLiteral("true"), false, true, true},
        {"bool-capitalised-is-not-a-bool", QStringLiteral("True"), false, false, {}},
        {"double-nan-spelling", QStringLiteral("nan"), 1.0, true, {}},
        {"double-negative-infinity", QStringLiteral("-inf"), 1.0, true, -std::numeric_limits<double>::infinity()},
        {"text-default-never-converts", QStringLiteral("42"), QStringLiteral("s"), false, {}},
        {"typed-value-left-alone", 5, 1.0, false, {}},
        {"no-default", QStringLiteral("5"), QVariant(), false, {}},
    };
    for (const auto& c : kCases) {
        QVariant out;
        EXPECT_EQ(restoreSettingType(c.raw, c.like, &out), c.converts) << c.name;
        // A refused conversion promises nothing about out here, so its content is not checked.
        if (!c.converts) continue;
        EXPECT_EQ(out.typeId(), c.like.typeId()) << c.name;
        if (c.want.isValid()) EXPECT_EQ(out, c.want) << c.name;
        else EXPECT_TRUE(std::isnan(out.toDouble())) << c.name;
    }
}
