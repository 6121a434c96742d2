// Settings profiles: export layout, import typing and rejection, the
// failure paths, and the two File-menu commands with scripted dialogs.
#include "tovrin.settings.io.h"
#include "tovrin.settings.profile.check.h"
#include "tovrin.settings.store.h"
#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QApplication>
#include <QDialog>

#include <yaml-cpp/yaml.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <limits>

using namespace QELTQuorvel;

namespace {

// Opens the store that the export and import work on. QSettings objects for the same file share
// their contents within a process, so a value set through one temporary object is visible to the
// next one opened.
QSettings openStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
}

// A file that cannot be opened gives an empty array, the same as an empty file, so a missing
// export shows up as a failed content check.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE leaves this helper but not the calling test, which runs on with the failure
// recorded. The file is closed on return, so its contents are complete for the next reader.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Every test starts from an empty store and a private folder.
class SettingsIOTest : public ::testing::Test {
protected:
    // The store is cleared before each test and not afterwards, so no test may count on what an
    // earlier one stored.
    void SetUp() override {
        QSettings store = openStore();
        store.clear();
        store.sync();
        ASSERT_TRUE(m_dir.isValid());
    }
    // Joins text and creates nothing. The failure tests rely on that when they name a folder that
    // does not exist.
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
};

// The document below the header, as the YAML library reads it back.
YAML::Node exportedDocument(const QByteArray& file) {
    // The header lines are YAML comments and the parser skips them. Malformed text makes Load
    // throw, which fails the test.
    return YAML::Load(file.toStdString());
}

// The yaml-cpp library walks a map in document order, so comparing this list checks the order of
// the keys in the file as well as their names.
QStringList mapKeys(const YAML::Node& map) {
    QStringList keys;
    for (const auto& entry : map) keys << QString::fromStdString(entry.first.Scalar());
    return keys;
}

}  // namespace

TEST_F(SettingsIOTest, EmptyStoreExportsHeaderMetadataAndAnEmptySpec) {
    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("empty.yaml"), &error)) << error.toStdString();
    const QByteArray file = readAll(path("empty.yaml"));
    ASSERT_TRUE(file.startsWith("# QELT-QuorvelTovrin Settings Profile\n"
                                "# Edit at your own risk - settings are keyed by feature name.\n"
                                "\n"
                                "apiVersion: "));
    // An empty spec has to be written as {}. A bare "spec:" would read back as null, and the
    // import refuses a null spec.
    EXPECT_TRUE(file.endsWith("\nspec:\n  {}\n")) << "the last line ends with a newline: " << file.toStdString();
    EXPECT_FALSE(file.endsWith("\n\n")) << "nothing follows the document";
    const YAML::Node doc = exportedDocument(file);
    EXPECT_EQ(mapKeys(doc), QStringList({"apiVersion", "kind", "metadata", "spec"}));
    EXPECT_TRUE(doc["apiVersion"].Scalar().ends_with("/v1"));
    EXPECT_EQ(doc["kind"].Scalar(), "SettingsProfile");
    EXPECT_EQ(mapKeys(doc["metadata"]), QStringList({"exportedAt", "appVersion", "keyCount"}));
    // One moment, wherever the file is read: local time with its offset.
    const QString stamp = QString::fromStdString(doc["metadata"]["exportedAt"].Scalar());
    // The offset must be written as signed hours and minutes, such as +02:00. A stamp ending in Z,
    // without an offset or with fractions of a second does not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"))
                    .match(stamp)
                    .hasMatch())
        << stamp.toStdString();
    const QDateTime stamped = QDateTime::fromString(stamp, Qt::ISODate);
    EXPECT_EQ(stamped.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    // secsTo compares moments, not clock readings, so the local stamp can be held against UTC. The
    // minute of slack allows for a slow run.
    EXPECT_LE(std::abs(stamped.secsTo(QDateTime::currentDateTimeUtc())), 60) << stamp.toStdString();
    EXPECT_EQ(doc["metadata"]["appVersion"].Scalar(), "1.2.0");
    EXPECT_EQ(doc["metadata"]["keyCount"].Scalar(), "0");
    EXPECT_TRUE(doc["spec"].IsMap());
    EXPECT_EQ(doc["spec"].size(), 0u);
    EXPECT_EQ(SettingsIO::describeCurrent(), "0 feature groups, 0 total settings");

    // The profile just written must be accepted again; with no settings in it, the store stays
    // empty.
    ASSERT_TRUE(SettingsIO::importProfile(path("empty.yaml"), &error)) << error.toStdString();
    EXPECT_TRUE(openStore().allKeys().isEmpty());
}

TEST_F(SettingsIOTest, FilledStoreExportsKeysBeforeGroupsWithTypedScalars) {
    {
        QSettings store = openStore();
        store.setValue("topLevel", QStringLiteral("root"));
        store.setValue("Waterfall/historyDepth", 512);
        store.setValue("Waterfall/enabled", false);
        store.setValue("Waterfall/gamma", 0.1);
        store.setValue("Waterfall/ceiling", std::numeric_limits<double>::infinity());
        store.setValue("Waterfall/floor", -std::numeric_limits<double>::infinity());
        store.setValue("Waterfall/broken", std::numeric_limits<double>::quiet_NaN());
        // Needs more than 32 bits: the smallest 32-bit value is -2147483648, so an export through
        // int would change the number.
        store.setValue("Waterfall/offset", qlonglong(-9000000000LL));
        store.setValue("Waterfall/Sub/inner", QStringLiteral("deep"));
        store.setValue("TinySA/port", QStringLiteral("/dev/ttyACM0"));
        store.sync();
    }
    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("full.yaml"), &error)) << error.toStdString();
    const YAML::Node doc = exportedDocument(readAll(path("full.yaml")));
    // Keys are counted at every depth: 1 at the top, 7 directly in Waterfall, 1 in Waterfall/Sub
    // and 1 in TinySA make 10.
    EXPECT_EQ(doc["metadata"]["keyCount"].Scalar(), "10");
    const YAML::Node spec = doc["spec"];
    // The top-level key precedes both groups, and TinySA comes before Waterfall although it was
    // stored last, so the order does not follow the order of writing.
    EXPECT_EQ(mapKeys(spec), QStringList({"topLevel", "TinySA", "Waterfall"}));
    const YAML::Node waterfall = spec["Waterfall"];
    EXPECT_EQ(mapKeys(waterfall).last(), "Sub") << "child groups follow the keys";
    EXPECT_EQ(waterfall["historyDepth"].Scalar(), "512");
    EXPECT_EQ(waterfall["enabled"].Scalar(), "false");
    EXPECT_EQ(waterfall["gamma"].Scalar(), "0.1") << "shortest text that reads back as the same double";
    // YAML spells the special reals with a leading dot. Plain "inf" would be ordinary text to
    // another YAML reader.
    EXPECT_EQ(waterfall["ceiling"].Scalar(), ".inf");
    EXPECT_EQ(waterfall["floor"].Scalar(), "-.inf");
    EXPECT_EQ(waterfall["broken"].Scalar(), ".nan");
    EXPECT_EQ(waterfall["offset"].Scalar(), "-9000000000");
    EXPECT_EQ(waterfall["Sub"]["inner"].Scalar(), "deep");
    EXPECT_EQ(spec["TinySA"]["port"].Scalar(), "/dev/ttyACM0");
    // Counts top-level groups: TinySA and Waterfall. Sub belongs to Waterfall and topLevel is no
    // group, but their keys are part of the total of 10.
    EXPECT_EQ(SettingsIO::describeCurrent(), "2 feature groups, 10 total settings");
}

TEST_F(SettingsIOTest, ColdTextStoreExportsRegisteredTypes) {
    // After a restart the store hands back text only; registered defaults
    // say which keys are reals, so infinity is written as YAML's .inf.
    QTemporaryDir cold;
    ASSERT_TRUE(cold.isValid());
    ASSERT_TRUE(QDir().mkpath(cold.path() + "/" + kSettingsOrganisation));
    // Written by hand because values set through QSettings would keep their types in memory. Read
    // from this file, "inf" and "12" come back as text, which is what the export has to cope with.
    writeFile(cold.path() + "/" + kSettingsOrganisation + "/" + kSettingsApplication + ".conf",
              "[ColdExport]\nceiling=inf\nbroken=nan\nlabel=inf\ncount=12\n");
    const QString original = openStore().fileName();
    // The destructor puts the settings path back even when an ASSERT leaves the test early;
    // otherwise later tests would use the cold folder. Declared after that folder, it also runs
    // before the folder is deleted.
    struct RestorePath {
        QString root;
        // The store's file name is root/organisation/application.conf. Taking the absolute path of
        // the parent twice removes the last two parts and leaves the root that setPath expects.
        ~RestorePath() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root); }
    } restore{QFileInfo(QFileInfo(original).absolutePath()).absolutePath()};
    // A new path affects QSettings objects created afterwards, so this must come before the
    // FeatureSettings and the export below.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, cold.path());

    FeatureSettings settings("ColdExport", "Cold Export");
    // The type of the default is the information here, not its value: 0.0 marks ceiling as a real,
    // an empty text marks label as text. The same stored "inf" is therefore exported as .inf for
    // one and as inf for the other.
    settings.registerDefault("ceiling", 0.0);
    settings.registerDefault("broken", 0.0);
    settings.registerDefault("label", QStringLiteral(""));
    settings.registerDefault("count", 0);
    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("cold.yaml"), &error)) << error.toStdString();
    const YAML::Node group = exportedDocument(readAll(path("cold.yaml")))["spec"]["ColdExport"];
    EXPECT_EQ(group["ceiling"].Scalar(), ".inf");
    EXPECT_EQ(group["broken"].Scalar(), ".nan");
    EXPECT_EQ(group["label"].Scalar(), "inf") << "a text key stays its text";
    EXPECT_EQ(group["count"].Scalar(), "12");
}

TEST_F(SettingsIOTest, ImportedValuesTakeTheirRowsType) {
    // The spellings are chosen to mislead a reader that guesses types from the text: digits and
    // "true" on text rows, whole numbers on real rows, and 50.0 for a choice whose own value is
    // the int 50.
    writeFile(path("typing.yaml"), R"(spec:
  AdsbRadar:
    useGps: true
    homeZip: 42
    homeLat: 1.6e1
    defaultRangeNm: 250
  RFExplorerDevice:
    port: "true"
  RfVision:
    decay: 1
    defaultMode: 2
  AmFmRadio:
    fmDeemphasis: 50.0
  WordGen:
    ttsVoice: Karen
  Geophone:
    thresholdG: 1e-2
  EMF390Device:
    port: /dev/ttyUSB7
  Waterfall:
    gradient: viridis
)");
    QString error;
    QStringList rejected;
    ASSERT_TRUE(SettingsIO::importProfile(path("typing.yaml"), &error, &rejected)) << error.toStdString();
    EXPECT_TRUE(rejected.isEmpty()) << rejected.join("; ").toStdString();
    QSettings store = openStore();
    const struct {
        const char* key;
        QVariant want;  // value and type
    } kCases[] = {
        {"AdsbRadar/useGps", true},
        {"AdsbRadar/homeZip", QStringLiteral("42")},  // a text row keeps digits as text
        {"AdsbRadar/homeLat", 16.0},                  // a real row reads an exponent
        {"AdsbRadar/defaultRangeNm", 250},
        {"RFExplorerDevice/port", QStringLiteral("true")},  // a text row keeps "true" as text
        {"RfVision/decay", 1.0},  // a whole number on a real row stays a real
        {"RfVision/defaultMode", 2},
        {"AmFmRadio/fmDeemphasis", 50},  // a choice stores its own value
        {"WordGen/ttsVoice", QStringLiteral("Karen")},
        {"Geophone/thresholdG", 0.01},
        {"EMF390Device/port", QStringLiteral("/dev/ttyUSB7")},  // any port: the machine's ports are not the store's
        {"Waterfall/gradient", QStringLiteral("viridis")},
    };
    for (const auto& c : kCases) {
        const QVariant got = store.value(c.key);
        // The type is checked separately because QVariant treats 1 and 1.0 as equal.
        // RfVision/decay, written as 1, would pass the value check even if it had been stored as
        // an int.
        EXPECT_EQ(got.typeId(), c.want.typeId()) << c.key;
        EXPECT_EQ(got, c.want) << c.key;
    }
}

TEST_F(SettingsIOTest, KnownTypesSurviveTheRoundTrip) {
    // The registered defaults give the live objects their types, and values are then set that a
    // text format could blur: digits as a text, a real without a fraction, and a command that
    // reads "true".
    FeatureSettings radar("AdsbRadar", "ADS-B Radar");
    radar.registerDefault("homeZip", QString());
    radar.registerDefault("homeLat", 47.81);
    radar.registerDefault("showCompass", true);
    radar.setValue("homeZip", QStringLiteral("98004"));
    radar.setValue("homeLat", -33.0);
    radar.setValue("showCompass", false);
    FeatureSettings atsc("AtscScanner", "ATSC (US/Canada)");
    atsc.registerDefault("decodeCmd", QString());
    atsc.setValue("decodeCmd", QStringLiteral("true"));
    FeatureSettings radio("AmFmRadio", "AM/FM Radio");
    radio.registerDefault("defaultAmKhz", 1010);
    radio.setValue("defaultAmKhz", 720);
    {
        // Written past FeatureSettings into a group that no feature owns. It is exported like the
        // others but must be refused on the way back.
        QSettings store = openStore();
        store.setValue("Unregistered/name", QStringLiteral("123"));
    }

    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("trip.yaml"), &error)) << error.toStdString();
    {
        QSettings store = openStore();
        // Removing the three groups makes sure that what is read below was imported or is a
        // default. Unregistered stays, to show that a refused group is neither changed nor
        // deleted.
        for (const char* group : {"AdsbRadar", "AtscScanner", "AmFmRadio"}) store.remove(group);
        store.sync();
    }
    QStringList rejected;
    ASSERT_TRUE(SettingsIO::importProfile(path("trip.yaml"), &error, &rejected)) << error.toStdString();

    EXPECT_EQ(radar.value("homeZip"), QVariant(QStringLiteral("98004"))) << "a text that looks like a number stays text";
    // The stored "true" was removed above and the import refuses to set it, so the registered
    // empty default shows through.
    EXPECT_EQ(atsc.value("decodeCmd"), QVariant(QString())) << "exported, but a profile never sets a program";
    EXPECT_EQ(radar.value("homeLat").typeId(), QMetaType::Double) << "a whole real stays a real";
    EXPECT_EQ(radar.value("homeLat"), QVariant(-33.0));
    EXPECT_EQ(radar.value("showCompass"), QVariant(false));
    EXPECT_EQ(radio.value("defaultAmKhz"), QVariant(720));
    // The list follows the file, where AtscScanner precedes Unregistered. A refused setting is
    // named with its key, an unknown group once with its name alone.
    EXPECT_EQ(rejected, QStringList({"AtscScanner/decodeCmd: " + QString(kRunsProgramReason),
                                     "Unregistered: unknown feature"}));
    EXPECT_EQ(exportedDocument(readAll(path("trip.yaml")))["spec"]["AtscScanner"]["decodeCmd"].Scalar(), "true")
        << "the export keeps writing it";
    EXPECT_EQ(openStore().value("Unregistered/name"), QVariant(QStringLiteral("123")))
        << "a group the profile may not set keeps what it holds";
}

TEST_F(SettingsIOTest, ImportSkipsNonScalarsAndKeepsUnmentionedKeys) {
    {
        QSettings store = openStore();
        store.setValue("Geophone/sampleRateHz", 30);
        store.setValue("Geophone/thresholdG", 0.5);
        store.setValue("Geophone/alertSound", false);
    }
    // Four different shapes that hold no usable value: a list, a key with nothing after it, a list
    // used as a key, and a list where a feature group belongs. One good value stands among them.
    writeFile(path("partial.yaml"), R"(spec:
  Geophone:
    thresholdG: 0.25
    alertSound: [1, 2, 3]
    sampleRateHz:
    ? [a, b]
    : 5
  topList:
    - x
)");
    QString error;
    QStringList rejected;
    ASSERT_TRUE(SettingsIO::importProfile(path("partial.yaml"), &error, &rejected)) << error.toStdString();
    QSettings store = openStore();
    EXPECT_EQ(store.value("Geophone/sampleRateHz").toInt(), 30);
    EXPECT_DOUBLE_EQ(store.value("Geophone/thresholdG").toDouble(), 0.25);
    EXPECT_EQ(store.value("Geophone/alertSound").toBool(), false);
    EXPECT_FALSE(store.contains("topList"));
    // The same three keys as before the import: the skipped entries neither added a key nor
    // removed one.
    EXPECT_EQ(store.allKeys().size(), 3);
    // Rejections come in document order. A key that is itself a list is named by its YAML text,
    // [a, b], so the user can find it in the file.
    EXPECT_EQ(rejected, QStringList({"Geophone/alertSound: not a single value",
                                     "Geophone/sampleRateHz: not a single value",
                                     "Geophone/[a, b]: unknown setting", "topList: unknown feature"}));
}

// Profiles an editor or another program got wrong: each bad value is named
// with its key and reason, keeps what the store held, and the good values
// beside it are stored.
TEST_F(SettingsIOTest, BadValuesAreNamedAndNothingOutOfRangeIsStored) {
    // The reason depends on the row. 0x3e8 on a number row is no plain decimal, while 0x2 on a
    // numeric choice is reported as not in the list. A number that parses is then held to its
    // range: 1 for devicePollMs is below 500. 99999999999999999999 exceeds the 64-bit maximum of
    // about 9.2e18 and counts as no whole number.
    const struct {
        const char* name;
        const char* profile;
        // The exact rejections in file order. An empty list means that nothing is reported, as
        // when the profile's program command equals the one already stored.
        QStringList want;
    } kCases[] = {
        {"word-for-a-whole-number", "Geophone: {sampleRateHz: fast}",
         {"Geophone/sampleRateHz: 'fast' is not a whole number"}},
        {"fraction-for-a-whole-number", "Geophone: {sampleRateHz: 20.5}",
         {"Geophone/sampleRateHz: '20.5' is not a whole number"}},
        {"yaml-yes-is-no-boolean", "AdsbRadar: {useGps: yes, showCompass: True}",
         {"AdsbRadar/useGps: 'yes' is not true or false", "AdsbRadar/showCompass: 'True' is not true or false"}},
        {"poll-interval-below-its-row", "EMF390HUD: {devicePollMs: 1}",
         {"EMF390HUD/devicePollMs: 1 is outside 500 to 30000"}},
        {"frequency-above-its-row", "SdrTuner: {defaultFreqMhz: 5000.5}",
         {"SdrTuner/defaultFreqMhz: 5000.5 is outside 24 to 2200"}},
        {"whole-number-beyond-64-bits", "Timeline: {timeSpan: 99999999999999999999}",
         {"Timeline/timeSpan: '99999999999999999999' is not a whole number"}},
        {"infinity-for-a-level", "AudioMonitor: {peakAlarmDb: -inf, noiseFloorDb: .nan}",
         {"AudioMonitor/peakAlarmDb: '-inf' is not a finite number",
          "AudioMonitor/noiseFloorDb: '.nan' is not a number"}},
        {"unknown-numeric-choice", "RfVision: {defaultMode: 7}",
         {"RfVision/defaultMode: '7' is not one of 0, 1, 2, 3"}},
        {"unknown-text-choice", "WordGen: {ttsVoice: samantha}",
         {"WordGen/ttsVoice: 'samantha' is not one of Samantha, Alex, Daniel, Karen, Fred, Victoria"}},
        {"unknown-gradient", "Waterfall: {gradient: rainbow}",
         {"Waterfall/gradient: 'rainbow' is not one of airspy, intensity, qelt-cosmic, inferno, viridis, "
          "ghost-green, grayscale"}},
        {"points-beyond-every-tinysa", "TinySA: {points: 20000}", {"TinySA/points: 20000 is outside 51 to 10001"}},
        {"unknown-key-and-section-header", "SdrTuner: {volume: 3, section_tuning: x}",
         {"SdrTuner/volume: unknown setting", "SdrTuner/section_tuning: unknown setting"}},
        {"unknown-feature-named-once", "Frobnicator: {a: 1, b: 2}", {"Frobnicator: unknown feature"}},
        {"feature-that-is-no-mapping", "Geophone: 5", {"Geophone: not a settings group"}},
        {"key-outside-every-feature", "loose: 1", {"loose: unknown feature"}},
        {"command-in-the-decode-pipeline", "AtscScanner: {decodeCmd: '/usr/bin/touch /tmp/x --freq {freq}'}",
         {"AtscScanner/decodeCmd: names a program to run: set it in the tab's settings dialog"}},
        {"empty-decode-pipeline-over-a-users-own", "AtscScanner: {decodeCmd: ''}",
         {"AtscScanner/decodeCmd: names a program to run: set it in the tab's settings dialog"}},
        {"plus-sign-on-a-whole-number", "Geophone: {sampleRateHz: +20}",
         {"Geophone/sampleRateHz: '+20' is not a plain decimal number"}},
        {"leading-blank-on-a-whole-number", "EMF390HUD: {devicePollMs: ' 1000'}",
         {"EMF390HUD/devicePollMs: ' 1000' is not a plain decimal number"}},
        {"hexadecimal-whole-number", "EMF390HUD: {devicePollMs: 0x3e8}",
         {"EMF390HUD/devicePollMs: '0x3e8' is not a plain decimal number"}},
        {"hexadecimal-real", "Geophone: {thresholdG: 0x1p3}",
         {"Geophone/thresholdG: '0x1p3' is not a plain decimal number"}},
        {"plus-sign-and-blank-on-a-real", "SdrTuner: {defaultFreqMhz: +98.7, defaultSquelch: ' -60'}",
         {"SdrTuner/defaultFreqMhz: '+98.7' is not a plain decimal number",
          "SdrTuner/defaultSquelch: ' -60' is not a plain decimal number"}},
        {"infinity-word-on-a-whole-number", "Geophone: {sampleRateHz: inf}",
         {"Geophone/sampleRateHz: 'inf' is not a finite number"}},
        {"hexadecimal-numeric-choice", "RfVision: {defaultMode: 0x2}",
         {"RfVision/defaultMode: '0x2' is not one of 0, 1, 2, 3"}},
        {"decode-pipeline-as-in-force-changes-nothing", "AtscScanner: {decodeCmd: '/opt/atsc/rx {freq}'}", {}},
    };
    // Values of other features than the keys above, to show good values
    // beside bad ones are stored.
    const QByteArray kGoodLine = "  ColdSpot: {windowSec: 12.5}\n";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            QSettings store = openStore();
            store.clear();
            // Each case starts again from these values. They differ from what the bad entries ask
            // for, so a rejected value that was stored anyway would be noticed. The decode command
            // equals the one in the last case, which must pass without a rejection.
            store.setValue("Geophone/sampleRateHz", 30);
            store.setValue("EMF390HUD/devicePollMs", 2000);
            store.setValue("RfVision/defaultMode", 1);
            store.setValue("AtscScanner/decodeCmd", QStringLiteral("/opt/atsc/rx {freq}"));
            store.sync();
        }
        // For the first case this makes a spec with two lines, "Geophone: {sampleRateHz: fast}"
        // and the ColdSpot line. Both need the same two-space indent to be siblings.
        writeFile(path("bad.yaml"), "spec:\n  " + QByteArray(c.profile) + "\n" + kGoodLine);
        QString error;
        QStringList rejected;
        // The import succeeds even though values were left out; the rejection list, not the return
        // value, tells the caller about them.
        ASSERT_TRUE(SettingsIO::importProfile(path("bad.yaml"), &error, &rejected)) << error.toStdString();
        EXPECT_EQ(rejected, c.want);
        QSettings store = openStore();
        EXPECT_EQ(store.value("Geophone/sampleRateHz").toInt(), 30);
        EXPECT_EQ(store.value("EMF390HUD/devicePollMs").toInt(), 2000);
        EXPECT_EQ(store.value("RfVision/defaultMode").toInt(), 1);
        EXPECT_EQ(store.value("AtscScanner/decodeCmd").toString(), "/opt/atsc/rx {freq}");
        EXPECT_DOUBLE_EQ(store.value("ColdSpot/windowSec").toDouble(), 12.5);

        // What an applier would read: every stored value passes its row
        // (the program row set in the dialog aside).
        for (const auto& [group, rows] : storedSettingRows()) {
            store.beginGroup(group);
            for (const QString& key : store.childKeys()) {
                const SettingSpec* row = storedRow(rows, key);
                ASSERT_NE(row, nullptr) << group.toStdString() << "/" << key.toStdString();
                // The check refuses rows that name a program whatever they hold, and the seeded
                // decode command is in the store, so these rows are passed over.
                if (row->runsProgram) continue;
                const ProfileValue again = checkProfileValue(*row, store.value(key).toString().toStdString());
                EXPECT_TRUE(again.accepted) << group.toStdString() << "/" << key.toStdString() << ": "
                                            << again.reason.toStdString();
            }
            // Has to balance beginGroup, or the next group would be looked up inside this one. The
            // check after the loop also needs the store back at the top level.
            store.endGroup();
        }
        // At the top level childKeys lists keys that belong to no group, such as the one in the
        // "loose: 1" case.
        EXPECT_EQ(store.childKeys(), QStringList()) << "nothing lands outside a feature";
    }
}

TEST_F(SettingsIOTest, EveryDefaultPassesItsOwnRowSoAnExportedStoreImportsWhole) {
    // The store as the program fills it: every row at its default, a choice
    // whose default is none of its entries (the tinySA's probed RBW) at the
    // first entry, as its dialog stores it.
    qsizetype programRows = 0;
    {
        QSettings store = openStore();
        for (const auto& [group, rows] : storedSettingRows())
            for (const SettingSpec& row : rows) {
                if (row.type == SettingSpec::Section) continue;
                programRows += row.runsProgram ? 1 : 0;
                // Decides whether the default can be imported again. A choice default missing from
                // the row's own values would be rejected, so the first choice value is stored in
                // its place.
                const bool offList = row.type == SettingSpec::Choice && !row.choiceValues.contains(row.defaultValue);
                store.setValue(group + "/" + row.key, offList ? row.choiceValues.value(0) : row.defaultValue);
            }
    }
    // Counted before the store is cleared. After the import the count must be lower by exactly the
    // number of program rows, since those are not written.
    const qsizetype keys = openStore().allKeys().size();
    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("defaults.yaml"), &error)) << error.toStdString();
    { QSettings store = openStore(); store.clear(); store.sync(); }
    // Emptied between export and import, so each key found afterwards came from the profile. The
    // import has to judge a program row by its default here, because nothing is stored for it.
    QStringList rejected;
    ASSERT_TRUE(SettingsIO::importProfile(path("defaults.yaml"), &error, &rejected)) << error.toStdString();
    // Any entry in this list means that a row's default breaks that row's own range, choices or
    // type.
    EXPECT_EQ(rejected, QStringList()) << "a program row at the value in force is passed over unnamed";
    // ... and not stored.
    EXPECT_EQ(openStore().allKeys().size(), keys - programRows);
    EXPECT_FALSE(openStore().contains("AtscScanner/decodeCmd"));
}

// A file that is no profile at all is refused whole: nothing is stored.
TEST_F(SettingsIOTest, OversizedAndNonYamlFilesAreRefusedWhole) {
    // Valid YAML apart from its length, since the filler is one long comment. The refusal can
    // therefore come from the size alone.
    QByteArray huge = "spec:\n  Geophone:\n    sampleRateHz: 10\n";
    huge += "# " + QByteArray(kMaxProfileBytes, 'x') + "\n";
    const struct {
        const char* name;
        // The binary case passes its length because a byte array built from a plain literal would
        // end at the first zero byte. Its literal is split after \x7f because the E that follows
        // is a hexadecimal digit and would be read as part of the escape.
        QByteArray text;
        QString wantPrefix;
    } kCases[] = {
        {"larger-than-any-profile", huge, "File is too large for a settings profile (more than 4 MiB)."},
        {"unclosed-flow-mapping", "spec: {Geophone: {sampleRateHz: 10\n", "YAML parse error: "},
        {"binary-bytes", QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\x00{[\xff\xfe:\n", 17), "YAML parse error: "},
        {"nesting-deeper-than-the-parser-goes", QByteArray(100000, '['), "YAML parse error: "},
        {"tab-indented-mapping", "spec:\n\tGeophone:\n\t\tsampleRateHz: 10\n", "YAML parse error: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        writeFile(path("not.yaml"), c.text);
        QString error;
        QStringList rejected;
        EXPECT_FALSE(SettingsIO::importProfile(path("not.yaml"), &error, &rejected));
        // Compared by prefix because the parser's own wording follows it. For the 100000 open
        // brackets, an error also means that the parser stopped in time and did not run out of
        // stack.
        EXPECT_TRUE(error.startsWith(c.wantPrefix)) << error.toStdString();
        EXPECT_TRUE(openStore().allKeys().isEmpty());
    }
    // Just under the limit still imports.
    QByteArray fits = "spec:\n  Geophone:\n    sampleRateHz: 10\n";
    // The comment mark with its blank takes 2 bytes and the newline 1, hence the 3. The file comes
    // to exactly kMaxProfileBytes, so the limit itself is still allowed.
    fits += "# " + QByteArray(kMaxProfileBytes - fits.size() - 3, 'x') + "\n";
    ASSERT_EQ(fits.size(), kMaxProfileBytes);
    writeFile(path("fits.yaml"), fits);
    QString error;
    ASSERT_TRUE(SettingsIO::importProfile(path("fits.yaml"), &error)) << error.toStdString();
    EXPECT_EQ(openStore().value("Geophone/sampleRateHz").toInt(), 10);
}

TEST_F(SettingsIOTest, ImportRejectsFilesWithoutASpecMappingAndWritesNothing) {
    const QString kMissingSpec = "File is not a valid QuorvelTovrin settings profile (missing 'spec' section).";
    // Each text is YAML the parser accepts, including the empty file, so the refusal has to come
    // from the check that spec exists and is a mapping. All of them share one message.
    const struct {
        const char* name;
        QByteArray text;
    } kCases[] = {
        {"empty-file", ""},
        {"single-scalar", "hello\n"},
        {"no-spec-key", "apiVersion: x/v1\nkind: SettingsProfile\nother:\n  Feature:\n    key: 1\n"},
        {"spec-is-scalar", "spec: 5\n"},
        {"spec-is-null", "spec:\n"},
        {"spec-is-sequence", "spec:\n  - Feature\n"},
        {"top-level-sequence", "- spec\n"},
    };
    for (const auto& c : kCases) {
        writeFile(path("bad.yaml"), c.text);
        QString error;
        EXPECT_FALSE(SettingsIO::importProfile(path("bad.yaml"), &error)) << c.name;
        EXPECT_EQ(error, kMissingSpec) << c.name;
    }
    // Here the parser itself fails, and the message must say so instead of blaming a missing spec
    // section.
    writeFile(path("broken.yaml"), "spec: {Feature: [unclosed\n");
    QString error;
    EXPECT_FALSE(SettingsIO::importProfile(path("broken.yaml"), &error));
    EXPECT_TRUE(error.startsWith("YAML parse error: ")) << error.toStdString();
    // The error text of the previous call is still in the variable, so a failing import must
    // replace it and not append to it.
    EXPECT_FALSE(SettingsIO::importProfile(path("absent.yaml"), &error));
    EXPECT_EQ(error, "File not found: " + path("absent.yaml"));
    EXPECT_TRUE(openStore().allKeys().isEmpty());
}

TEST_F(SettingsIOTest, ProfileWithOnlyASpecImports) {
    // The header, apiVersion, kind and metadata that the export writes are not needed for an
    // import, so a short profile written by hand works.
    writeFile(path("bare.yaml"), "spec:\n  Geophone:\n    thresholdG: 0.75\n");
    QString error;
    ASSERT_TRUE(SettingsIO::importProfile(path("bare.yaml"), &error)) << error.toStdString();
    EXPECT_DOUBLE_EQ(openStore().value("Geophone/thresholdG").toDouble(), 0.75);
}

TEST_F(SettingsIOTest, ExportToAnUnopenablePathFails) {
    QString error;
    // Three folder levels are missing. The export does not create them but fails and names the
    // whole path.
    const QString target = path("no/such/folder/profile.yaml");
    EXPECT_FALSE(SettingsIO::exportProfile(target, &error));
    EXPECT_EQ(error, QStringLiteral("Unable to open '%1' for writing.").arg(target));
}

TEST_F(SettingsIOTest, WriteFailureIsReportedAndTheOldFileIsKept) {
    {
        QSettings store = openStore();
        // Fifty entries make the profile far longer than the 64 bytes allowed below, so the write
        // is sure to be cut short.
        for (int i = 0; i < 50; ++i) store.setValue(QStringLiteral("Big/key%1").arg(i), QStringLiteral("value %1").arg(i));
    }
    const QByteArray old = "previous profile\n";
    writeFile(path("keep.yaml"), old);

    // A full disk, simulated by a file-size limit below the profile's size.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error, which is what a full disk looks like to the export.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Lowers the soft limit and leaves the hard one alone, so a process without special rights can
    // raise it again afterwards.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    QString error;
    const bool exported = SettingsIO::exportProfile(path("keep.yaml"), &error);
    // The limit applies to the whole process, so it is lifted before any check runs; the result
    // was kept in a variable for that reason. Otherwise the test report itself could be cut off.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(exported) << "a short write must not be reported as success";
    EXPECT_FALSE(error.isEmpty());
    // The old text can survive only if the target is not truncated before the new profile has been
    // written in full.
    EXPECT_EQ(readAll(path("keep.yaml")), old);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({"keep.yaml"})) << "no temporary file is left";
}

// ---------------------------------------------------------------- commands

namespace {

// Stands in for the user: the answers are fields set beforehand, and each prompt is recorded for
// the test to read. The commands thus run to the end without opening a window.
struct ScriptedPrompts : SettingsProfilePrompts {
    struct Box {
        QString kind, title, text;
    };
    // Left empty, these act as a cancelled file dialog, since Qt's file dialogs return an empty
    // name for that.
    QString savePath, openPath;
    bool answerYes = true;
    // The save and the open prompt write to the same fields, so they describe the latest file
    // prompt and must be read before the next command runs.
    QString lastCaption, lastStart, lastFilter, lastQuestion;
    // Questions and messages share one list in the order shown. Its size therefore reveals an
    // extra question, and its first and last entries show how a command began and ended.
    QList<Box> boxes;

    QString askSaveFile(QWidget*, const QString& caption, const QString& start, const QString& filter) override {
        lastCaption = caption, lastStart = start, lastFilter = filter;
        return savePath;
    }
    QString askOpenFile(QWidget*, const QString& caption, const QString& start, const QString& filter) override {
        lastCaption = caption, lastStart = start, lastFilter = filter;
        return openPath;
    }
    bool askYesNo(QWidget*, const QString& title, const QString& text) override {
        boxes.append({"question", title, text});
        lastQuestion = text;
        return answerYes;
    }
    void showInformation(QWidget*, const QString& title, const QString& text) override {
        boxes.append({"information", title, text});
    }
    void showCritical(QWidget*, const QString& title, const QString& text) override {
        boxes.append({"critical", title, text});
    }
};

struct CommandRig {
    CommandRig() {
        auto owned = std::make_unique<ScriptedPrompts>();
        // Taken before ownership moves into the commands object. The pointer stays usable for as
        // long as that object keeps its prompts.
        prompts = owned.get();
        // The line callback captures this, so a rig must not be copied or moved after
        // construction.
        commands = std::make_unique<SettingsProfileCommands>(nullptr, [this](const QString& line) { lines << line; },
                                                             std::move(owned));
    }
    ScriptedPrompts* prompts;
    QStringList lines;
    std::unique_ptr<SettingsProfileCommands> commands;
};

}  // namespace

TEST_F(SettingsIOTest, ExportCommandReportsSuccessCancelAndFailure) {
    CommandRig rig;
    // No path has been scripted yet, so this run is the cancelled one. The prompt is still
    // recorded and shows the caption, filter and suggested name.
    rig.commands->runExport();
    EXPECT_EQ(rig.prompts->lastCaption, "Export QuorvelTovrin Settings Profile");
    EXPECT_EQ(rig.prompts->lastFilter, "YAML profiles (*.yaml);;All files (*.*)");
    // The suggested name has a varying part before .yaml, so its beginning and end are checked and
    // not the whole.
    EXPECT_TRUE(rig.prompts->lastStart.startsWith(QDir::homePath() + "/Desktop/QuorvelTovrin-Profile-"));
    EXPECT_TRUE(rig.prompts->lastStart.endsWith(".yaml"));
    EXPECT_TRUE(rig.lines.isEmpty()) << "a cancelled save dialog says nothing";
    EXPECT_TRUE(rig.prompts->boxes.isEmpty());

    openStore().setValue("SdrTuner/gain", 20);
    rig.prompts->savePath = path("ok.yaml");
    rig.commands->runExport();
    ASSERT_EQ(rig.lines.size(), 1);
    // One setting in one group still reads "1 feature groups": the wording has no singular form.
    EXPECT_EQ(rig.lines[0], "[SETTINGS] Exported to " + path("ok.yaml") + " (1 feature groups, 1 total settings)");
    ASSERT_EQ(rig.prompts->boxes.size(), 1);
    EXPECT_EQ(rig.prompts->boxes[0].kind, "information");
    EXPECT_EQ(rig.prompts->boxes[0].title, "Export complete");
    EXPECT_EQ(rig.prompts->boxes[0].text,
              "Wrote settings profile to:\n\n" + path("ok.yaml") + "\n\n1 feature groups, 1 total settings");

    rig.prompts->savePath = path("missing/dir/x.yaml");
    rig.commands->runExport();
    ASSERT_EQ(rig.lines.size(), 2);
    const QString error = QStringLiteral("Unable to open '%1' for writing.").arg(path("missing/dir/x.yaml"));
    // The same reason goes to the line and to the box. Nothing was recorded for the cancelled run,
    // so this failure is the second line and the second box.
    EXPECT_EQ(rig.lines[1], "[SETTINGS] Export failed: " + error);
    EXPECT_EQ(rig.prompts->boxes[1].kind, "critical");
    EXPECT_EQ(rig.prompts->boxes[1].title, "Export failed");
    EXPECT_EQ(rig.prompts->boxes[1].text, error);
}

TEST_F(SettingsIOTest, ImportCommandAsksFirstAndReportsTheOutcome) {
    openStore().setValue("ColdSpot/tempDropC", 2.0);
    writeFile(path("in.yaml"), "spec:\n  ColdSpot:\n    tempDropC: 5\n  Timeline:\n    timeSpan: 60\n");
    CommandRig rig;
    rig.prompts->openPath = path("in.yaml");
    // Answering No first, with a valid file, shows that nothing is written before the user agrees.
    rig.prompts->answerYes = false;
    rig.commands->runImport();
    EXPECT_EQ(rig.prompts->lastCaption, "Import QuorvelTovrin Settings Profile");
    EXPECT_EQ(rig.prompts->lastStart, QDir::homePath() + "/Desktop");
    ASSERT_EQ(rig.prompts->boxes.size(), 1);
    EXPECT_EQ(rig.prompts->boxes[0].title, "Import settings?");
    // The counts describe the store about to be overwritten, one setting in one group, and not the
    // file, which holds two settings in two groups.
    EXPECT_EQ(rig.prompts->lastQuestion,
              "Importing will overwrite your current QuorvelTovrin configuration with the values from:\n\n" + path("in.yaml") +
                  "\n\nCurrent settings: 1 feature groups, 1 total settings\n\nA restart is recommended after import so "
                  "every tab re-reads the new values. Continue?");
    EXPECT_TRUE(rig.lines.isEmpty()) << "No leaves the store alone and says nothing";
    EXPECT_EQ(openStore().value("ColdSpot/tempDropC").toDouble(), 2.0);

    rig.prompts->answerYes = true;
    rig.commands->runImport();
    ASSERT_EQ(rig.lines.size(), 1);
    EXPECT_EQ(rig.lines[0], "[SETTINGS] Imported from " + path("in.yaml"));
    EXPECT_EQ(rig.prompts->boxes.last().title, "Import complete");
    EXPECT_EQ(rig.prompts->boxes.last().text, "Imported settings from:\n\n" + path("in.yaml") +
                                                  "\n\nPlease restart QuorvelTovrin so every feature re-reads the new values.");
    // The key that existed is overwritten, 2.0 by 5, and the one that did not exist is added.
    EXPECT_EQ(openStore().value("ColdSpot/tempDropC").toDouble(), 5.0);
    EXPECT_EQ(openStore().value("Timeline/timeSpan").toInt(), 60);

    // The same path now holds a file without a spec. The scripted answer is still Yes, so the
    // command goes on and reports why the import failed.
    writeFile(path("in.yaml"), "kind: SettingsProfile\n");
    rig.commands->runImport();
    ASSERT_EQ(rig.lines.size(), 2);
    EXPECT_EQ(rig.lines[1],
              "[SETTINGS] Import failed: File is not a valid QuorvelTovrin settings profile (missing 'spec' section).");
    EXPECT_EQ(rig.prompts->boxes.last().kind, "critical");
    EXPECT_EQ(rig.prompts->boxes.last().title, "Import failed");
}

// A file larger than any profile is refused before the question, which
// would promise an import that cannot happen; one at the limit is asked.
TEST_F(SettingsIOTest, ImportCommandRefusesAnOversizedFileBeforeAsking) {
    const QString kTooLarge = "File is too large for a settings profile (more than 4 MiB).";
    // Ends inside a YAML comment, so any amount of filler can follow without changing what the
    // profile says.
    const QByteArray body = "spec:\n  Geophone:\n    sampleRateHz: 10\n# ";
    const struct {
        const char* name;
        qint64 size;
        bool asked;
    } kCases[] = {
        {"one-byte-over-the-limit", kMaxProfileBytes + 1, false},
        {"far-over-the-limit", 3 * kMaxProfileBytes, false},
        {"exactly-the-limit", kMaxProfileBytes, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        { QSettings store = openStore(); store.clear(); store.setValue("Geophone/sampleRateHz", 30); store.sync(); }
        // The filler is the wanted size less the body and less 1 for the newline, so the file is
        // exactly that long. The check below confirms it, because the first and third cases differ
        // by a single byte.
        writeFile(path("big.yaml"), body + QByteArray(c.size - body.size() - 1, 'x') + "\n");
        ASSERT_EQ(QFileInfo(path("big.yaml")).size(), c.size);
        CommandRig rig;
        rig.prompts->openPath = path("big.yaml");
        rig.prompts->answerYes = true;
        rig.commands->runImport();
        ASSERT_EQ(rig.lines.size(), 1);
        ASSERT_FALSE(rig.prompts->boxes.isEmpty());
        // At the limit the command must ask first and then really import, so the stored 30 becomes
        // 10. In the other cases 30 must remain.
        if (c.asked) {
            EXPECT_EQ(rig.prompts->boxes.first().title, "Import settings?");
            EXPECT_EQ(rig.lines[0], "[SETTINGS] Imported from " + path("big.yaml"));
            EXPECT_EQ(openStore().value("Geophone/sampleRateHz").toInt(), 10);
            continue;
        }
        ASSERT_EQ(rig.prompts->boxes.size(), 1) << "no question before the refusal";
        EXPECT_EQ(rig.prompts->boxes[0].kind, "critical");
        EXPECT_EQ(rig.prompts->boxes[0].title, "Import failed");
        EXPECT_EQ(rig.prompts->boxes[0].text, kTooLarge);
        EXPECT_EQ(rig.lines[0], "[SETTINGS] Import failed: " + kTooLarge);
        EXPECT_EQ(openStore().value("Geophone/sampleRateHz").toInt(), 30);
    }
}

TEST_F(SettingsIOTest, ImportCommandNamesWhatItLeftOutInTheLineTheBoxAndTheLog) {
    const QString kDone = "\n\nPlease restart QuorvelTovrin so every feature re-reads the new values.";
    QByteArray many = "spec:\n  Geophone:\n";
    // Twenty-five unknown keys are five more than the 20 that the line and the box name.
    for (int i = 0; i < 25; ++i) many += "    extra" + QByteArray::number(i) + ": 1\n";
    QStringList manyNamed;
    // The first 20 in file order are spelled out. The remaining 25 - 20 = 5 appear there as a
    // count, while the log still gets all 25.
    for (int i = 0; i < 20; ++i) manyNamed << QStringLiteral("Geophone/extra%1: unknown setting").arg(i);
    const struct {
        const char* name;
        QByteArray profile;
        // An empty list also means that the line and the box must carry no "not imported" part at
        // all.
        QStringList shown;  // after the usual texts
        int logged;
    } kCases[] = {
        {"clean-profile-keeps-the-usual-texts", "spec:\n  Geophone:\n    sampleRateHz: 12\n", {}, 0},
        {"each-rejection-named",
         "spec:\n  Geophone:\n    sampleRateHz: 500\n    thresholdG: 0.5\n  Frobnicator:\n    a: 1\n",
         {"Geophone/sampleRateHz: 500 is outside 1 to 60", "Frobnicator: unknown feature"}, 2},
        {"long-list-counts-the-rest", many, manyNamed + QStringList{"5 more (see the log)"}, 25},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        writeFile(path("in.yaml"), c.profile);
        CommandRig rig;
        rig.prompts->openPath = path("in.yaml");
        // Created before the command runs, so that it catches what the import logs.
        Testing::LogCapture capture;
        rig.commands->runImport();
        const QString line = "[SETTINGS] Imported from " + path("in.yaml");
        const QString text = "Imported settings from:\n\n" + path("in.yaml") + kDone;
        ASSERT_EQ(rig.lines.size(), 1);
        if (c.shown.isEmpty()) {
            EXPECT_EQ(rig.lines[0], line);
            EXPECT_EQ(rig.prompts->boxes.last().text, text);
        } else {
            // The line joins the reasons with semicolons to stay on one line; the box puts each on
            // its own.
            EXPECT_EQ(rig.lines[0], line + "; not imported: " + c.shown.join("; "));
            EXPECT_EQ(rig.prompts->boxes.last().text,
                      text + "\n\nNot imported (the current values are kept):\n" + c.shown.join("\n"));
        }
        EXPECT_EQ(rig.prompts->boxes.last().title, "Import complete");
        int warned = 0;
        for (const auto& logged : capture.sync("settings-io")) {
            // A successful import also logs an INFO line, which must not be counted as a
            // rejection.
            if (logged.level != LogLevel::WARN) continue;
            // The size test comes first because there can be more warnings than shown entries, 25
            // against 21 in the last case. The 21st entry is the summary, which no log line
            // matches, so from there on warnings are just counted.
            if (warned < c.shown.size() && !c.shown[warned].endsWith("(see the log)"))
                EXPECT_EQ(logged.message, "Not imported from " + path("in.yaml").toStdString() + ": " +
                                              c.shown[warned].toStdString());
            ++warned;
        }
        EXPECT_EQ(warned, c.logged);
    }
    // Stored by the second case. The store is not cleared between the cases, and the last one does
    // not set this key.
    EXPECT_EQ(openStore().value("Geophone/thresholdG").toDouble(), 0.5) << "the good value beside bad ones is stored";
}

TEST_F(SettingsIOTest, OnlySuccessesWriteOneInfoLine) {
    Testing::LogCapture capture;
    // A valid key and value, since a rejected one would add a warning and upset the count of two
    // lines.
    writeFile(path("in.yaml"), "spec:\n  WordGen:\n    cooldown: 3\n");
    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("out.yaml"), &error));
    ASSERT_TRUE(SettingsIO::importProfile(path("in.yaml"), &error));
    // This failure and the next are told through the return value and the error text. The count
    // below shows that neither adds a log line.
    EXPECT_FALSE(SettingsIO::importProfile(path("absent.yaml"), &error));
    EXPECT_FALSE(SettingsIO::exportProfile(path("no/dir/out.yaml"), &error));
    const auto lines = capture.sync("settings-io");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::INFO);
    EXPECT_EQ(lines[0].message, "Exported settings profile to " + path("out.yaml").toStdString());
    EXPECT_EQ(lines[0].file, "src/tovrin.settings.io");
    EXPECT_EQ(lines[1].message, "Imported settings profile from " + path("in.yaml").toStdString());
}

TEST_F(SettingsIOTest, QtDialogsCancelQuietly) {
    // The real save dialog, dismissed as a user would: nothing is said.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);  // a desktop's own dialog is no widget to dismiss
    QStringList lines;
    // No prompts are passed, so the commands use the real Qt dialogs.
    SettingsProfileCommands commands(nullptr, [&](const QString& line) { lines << line; });
    QTimer dismiss;
    // A modal dialog runs its own event loop, and the timer fires inside it. Each tick rejects the
    // dialog that is open at that moment, and a tick with none open does nothing.
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    // Must start before the commands, as each one blocks until its dialog closes. The timer
    // repeats, so the same one dismisses the save dialog and then the open dialog.
    dismiss.start(20);
    commands.runExport();
    commands.runImport();
    EXPECT_TRUE(lines.isEmpty());
}
