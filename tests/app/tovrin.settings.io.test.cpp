// Settings profiles: export layout, import typing and rejection, the
// failure paths, and the two File-menu commands with scripted dialogs.
#include "tovrin.settings.io.h"
#include "tovrin.settings.store.h"
#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QSettings openStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation, kSettingsApplication);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Every test starts from an empty store and a private folder.
class SettingsIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings store = openStore();
        store.clear();
        store.sync();
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
};

// The document below the header, as the YAML library reads it back.
YAML::Node exportedDocument(const QByteArray& file) {
    return YAML::Load(file.toStdString());
}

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
    EXPECT_FALSE(file.endsWith("\n")) << "nothing follows the document";
    EXPECT_TRUE(file.endsWith("\nspec:\n  {}")) << file.toStdString();
    const YAML::Node doc = exportedDocument(file);
    EXPECT_EQ(mapKeys(doc), QStringList({"apiVersion", "kind", "metadata", "spec"}));
    EXPECT_TRUE(doc["apiVersion"].Scalar().ends_with("/v1"));
    EXPECT_EQ(doc["kind"].Scalar(), "SettingsProfile");
    EXPECT_EQ(mapKeys(doc["metadata"]), QStringList({"exportedAt", "appVersion", "keyCount"}));
    EXPECT_EQ(doc["metadata"]["appVersion"].Scalar(), "1.2.0");
    EXPECT_EQ(doc["metadata"]["keyCount"].Scalar(), "0");
    EXPECT_TRUE(doc["spec"].IsMap());
    EXPECT_EQ(doc["spec"].size(), 0u);
    EXPECT_EQ(SettingsIO::describeCurrent(), "0 feature groups, 0 total settings");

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
        store.setValue("Waterfall/offset", qlonglong(-9000000000LL));
        store.setValue("Waterfall/Sub/inner", QStringLiteral("deep"));
        store.setValue("TinySA/port", QStringLiteral("/dev/ttyACM0"));
        store.sync();
    }
    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("full.yaml"), &error)) << error.toStdString();
    const YAML::Node doc = exportedDocument(readAll(path("full.yaml")));
    EXPECT_EQ(doc["metadata"]["keyCount"].Scalar(), "10");
    const YAML::Node spec = doc["spec"];
    EXPECT_EQ(mapKeys(spec), QStringList({"topLevel", "TinySA", "Waterfall"}));
    const YAML::Node waterfall = spec["Waterfall"];
    EXPECT_EQ(mapKeys(waterfall).last(), "Sub") << "child groups follow the keys";
    EXPECT_EQ(waterfall["historyDepth"].Scalar(), "512");
    EXPECT_EQ(waterfall["enabled"].Scalar(), "false");
    EXPECT_EQ(waterfall["gamma"].Scalar(), "0.1") << "shortest text that reads back as the same double";
    EXPECT_EQ(waterfall["ceiling"].Scalar(), ".inf");
    EXPECT_EQ(waterfall["floor"].Scalar(), "-.inf");
    EXPECT_EQ(waterfall["broken"].Scalar(), ".nan");
    EXPECT_EQ(waterfall["offset"].Scalar(), "-9000000000");
    EXPECT_EQ(waterfall["Sub"]["inner"].Scalar(), "deep");
    EXPECT_EQ(spec["TinySA"]["port"].Scalar(), "/dev/ttyACM0");
    EXPECT_EQ(SettingsIO::describeCurrent(), "2 feature groups, 10 total settings");
}

TEST_F(SettingsIOTest, ColdTextStoreExportsRegisteredTypes) {
    // After a restart the store hands back text only; registered defaults
    // say which keys are reals, so infinity is written as YAML's .inf.
    QTemporaryDir cold;
    ASSERT_TRUE(cold.isValid());
    ASSERT_TRUE(QDir().mkpath(cold.path() + "/" + kSettingsOrganisation));
    writeFile(cold.path() + "/" + kSettingsOrganisation + "/" + kSettingsApplication + ".conf",
              "[ColdExport]\nceiling=inf\nbroken=nan\nlabel=inf\ncount=12\n");
    const QString original = openStore().fileName();
    struct RestorePath {
        QString root;
        ~RestorePath() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root); }
    } restore{QFileInfo(QFileInfo(original).absolutePath()).absolutePath()};
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, cold.path());

    FeatureSettings settings("ColdExport", "Cold Export");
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

TEST_F(SettingsIOTest, UntypedScalarsFollowTheTypingRules) {
    writeFile(path("typing.yaml"), R"(spec:
  Typing:
    yes: true
    capital: True
    answer: 42
    negative: -17
    hex: 0x10
    huge: 12345678901234567890
    beyond: 1e400
    mixed: 12abc
    empty: ""
    word_inf: inf
    word_nan: NaN
    yaml_inf: .inf
    real: 2.5
    whole_real: 3
)");
    QString error;
    ASSERT_TRUE(SettingsIO::importProfile(path("typing.yaml"), &error)) << error.toStdString();
    QSettings store = openStore();
    store.beginGroup("Typing");
    const struct {
        const char* key;
        int type;
        QVariant want;  // invalid: checked by the row's own rule below
    } kCases[] = {
        {"yes", QMetaType::Bool, true},
        {"capital", QMetaType::QString, QStringLiteral("True")},
        {"answer", QMetaType::LongLong, qlonglong(42)},
        {"negative", QMetaType::LongLong, qlonglong(-17)},
        {"hex", QMetaType::Double, 16.0},
        {"huge", QMetaType::Double, 12345678901234567890.0},
        {"beyond", QMetaType::QString, QStringLiteral("1e400")},
        {"mixed", QMetaType::QString, QStringLiteral("12abc")},
        {"empty", QMetaType::QString, QString()},
        {"word_inf", QMetaType::Double, std::numeric_limits<double>::infinity()},
        {"yaml_inf", QMetaType::QString, QStringLiteral(".inf")},
        {"real", QMetaType::Double, 2.5},
        {"whole_real", QMetaType::LongLong, qlonglong(3)},
    };
    for (const auto& c : kCases) {
        const QVariant got = store.value(c.key);
        EXPECT_EQ(got.typeId(), c.type) << c.key;
        EXPECT_EQ(got, c.want) << c.key;
    }
    EXPECT_EQ(store.value("word_nan").typeId(), QMetaType::Double);
    EXPECT_TRUE(std::isnan(store.value("word_nan").toDouble()));
}

TEST_F(SettingsIOTest, KnownTypesSurviveTheRoundTrip) {
    FeatureSettings known("RoundTrip", "Round Trip");
    known.registerDefault("label", QStringLiteral("none"));
    known.registerDefault("flag", QStringLiteral("no"));
    known.registerDefault("peak", 0.0);
    known.registerDefault("trough", 0.0);
    known.registerDefault("broken", 0.0);
    known.registerDefault("scale", 1.5);
    known.registerDefault("count", 1);
    known.setValue("label", QStringLiteral("42"));
    known.setValue("flag", QStringLiteral("true"));
    known.setValue("peak", std::numeric_limits<double>::infinity());
    known.setValue("trough", -std::numeric_limits<double>::infinity());
    known.setValue("broken", std::numeric_limits<double>::quiet_NaN());
    known.setValue("scale", 3.0);
    known.setValue("count", 7);
    {
        QSettings store = openStore();
        store.setValue("Unregistered/name", QStringLiteral("123"));
    }

    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("trip.yaml"), &error)) << error.toStdString();
    {
        // Keep the unregistered key stored so its text type is known.
        QSettings store = openStore();
        store.remove("RoundTrip");
        store.sync();
    }
    ASSERT_TRUE(SettingsIO::importProfile(path("trip.yaml"), &error)) << error.toStdString();

    EXPECT_EQ(known.value("label"), QVariant(QStringLiteral("42"))) << "a text that looks like a number stays text";
    EXPECT_EQ(known.value("flag"), QVariant(QStringLiteral("true")));
    EXPECT_EQ(known.value("peak").typeId(), QMetaType::Double);
    EXPECT_TRUE(std::isinf(known.value("peak").toDouble()));
    EXPECT_LT(known.value("trough").toDouble(), 0.0);
    EXPECT_TRUE(std::isinf(known.value("trough").toDouble()));
    EXPECT_TRUE(std::isnan(known.value("broken").toDouble()));
    EXPECT_EQ(known.value("scale").typeId(), QMetaType::Double) << "a whole real stays a real";
    EXPECT_EQ(known.value("count"), QVariant(7));
    EXPECT_EQ(openStore().value("Unregistered/name"), QVariant(QStringLiteral("123")))
        << "a stored text keeps its type";
}

TEST_F(SettingsIOTest, ImportSkipsNonScalarsAndKeepsUnmentionedKeys) {
    {
        QSettings store = openStore();
        store.setValue("Keep/untouched", QStringLiteral("still here"));
        store.setValue("Keep/replaced", QStringLiteral("old"));
    }
    writeFile(path("partial.yaml"), R"(spec:
  Keep:
    replaced: new
    list: [1, 2, 3]
    nothing:
    ? [a, b]
    : 5
  topList:
    - x
)");
    QString error;
    ASSERT_TRUE(SettingsIO::importProfile(path("partial.yaml"), &error)) << error.toStdString();
    QSettings store = openStore();
    EXPECT_EQ(store.value("Keep/untouched").toString(), "still here");
    EXPECT_EQ(store.value("Keep/replaced").toString(), "new");
    EXPECT_FALSE(store.contains("Keep/list"));
    EXPECT_FALSE(store.contains("Keep/nothing"));
    EXPECT_FALSE(store.contains("topList"));
    EXPECT_EQ(store.allKeys().size(), 2);
}

TEST_F(SettingsIOTest, ImportRejectsFilesWithoutASpecMappingAndWritesNothing) {
    const QString kMissingSpec = "File is not a valid QuorvelTovrin settings profile (missing 'spec' section).";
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
    writeFile(path("broken.yaml"), "spec: {Feature: [unclosed\n");
    QString error;
    EXPECT_FALSE(SettingsIO::importProfile(path("broken.yaml"), &error));
    EXPECT_TRUE(error.startsWith("YAML parse error: ")) << error.toStdString();
    EXPECT_FALSE(SettingsIO::importProfile(path("absent.yaml"), &error));
    EXPECT_EQ(error, "File not found: " + path("absent.yaml"));
    EXPECT_TRUE(openStore().allKeys().isEmpty());
}

TEST_F(SettingsIOTest, ProfileWithOnlyASpecImports) {
    writeFile(path("bare.yaml"), "spec:\n  Geophone:\n    sensitivity: 0.75\n");
    QString error;
    ASSERT_TRUE(SettingsIO::importProfile(path("bare.yaml"), &error)) << error.toStdString();
    EXPECT_DOUBLE_EQ(openStore().value("Geophone/sensitivity").toDouble(), 0.75);
}

TEST_F(SettingsIOTest, ExportToAnUnopenablePathFails) {
    QString error;
    const QString target = path("no/such/folder/profile.yaml");
    EXPECT_FALSE(SettingsIO::exportProfile(target, &error));
    EXPECT_EQ(error, QStringLiteral("Unable to open '%1' for writing.").arg(target));
}

TEST_F(SettingsIOTest, WriteFailureIsReportedAndTheOldFileIsKept) {
    {
        QSettings store = openStore();
        for (int i = 0; i < 50; ++i) store.setValue(QStringLiteral("Big/key%1").arg(i), QStringLiteral("value %1").arg(i));
    }
    const QByteArray old = "previous profile\n";
    writeFile(path("keep.yaml"), old);

    // A full disk, simulated by a file-size limit below the profile's size.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    QString error;
    const bool exported = SettingsIO::exportProfile(path("keep.yaml"), &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(exported) << "a short write must not be reported as success";
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path("keep.yaml")), old);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({"keep.yaml"})) << "no temporary file is left";
}

// ---------------------------------------------------------------- commands

namespace {

struct ScriptedPrompts : SettingsProfilePrompts {
    struct Box {
        QString kind, title, text;
    };
    QString savePath, openPath;
    bool answerYes = true;
    QString lastCaption, lastStart, lastFilter, lastQuestion;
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
        prompts = owned.get();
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
    rig.commands->runExport();
    EXPECT_EQ(rig.prompts->lastCaption, "Export QuorvelTovrin Settings Profile");
    EXPECT_EQ(rig.prompts->lastFilter, "YAML profiles (*.yaml);;All files (*.*)");
    EXPECT_TRUE(rig.prompts->lastStart.startsWith(QDir::homePath() + "/Desktop/QuorvelTovrin-Profile-"));
    EXPECT_TRUE(rig.prompts->lastStart.endsWith(".yaml"));
    EXPECT_TRUE(rig.lines.isEmpty()) << "a cancelled save dialog says nothing";
    EXPECT_TRUE(rig.prompts->boxes.isEmpty());

    openStore().setValue("SdrTuner/gain", 20);
    rig.prompts->savePath = path("ok.yaml");
    rig.commands->runExport();
    ASSERT_EQ(rig.lines.size(), 1);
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
    EXPECT_EQ(rig.lines[1], "[SETTINGS] Export failed: " + error);
    EXPECT_EQ(rig.prompts->boxes[1].kind, "critical");
    EXPECT_EQ(rig.prompts->boxes[1].title, "Export failed");
    EXPECT_EQ(rig.prompts->boxes[1].text, error);
}

TEST_F(SettingsIOTest, ImportCommandAsksFirstAndReportsTheOutcome) {
    openStore().setValue("ColdSpot/threshold", 2);
    writeFile(path("in.yaml"), "spec:\n  ColdSpot:\n    threshold: 5\n  Timeline:\n    span: 60\n");
    CommandRig rig;
    rig.prompts->openPath = path("in.yaml");
    rig.prompts->answerYes = false;
    rig.commands->runImport();
    EXPECT_EQ(rig.prompts->lastCaption, "Import QuorvelTovrin Settings Profile");
    EXPECT_EQ(rig.prompts->lastStart, QDir::homePath() + "/Desktop");
    ASSERT_EQ(rig.prompts->boxes.size(), 1);
    EXPECT_EQ(rig.prompts->boxes[0].title, "Import settings?");
    EXPECT_EQ(rig.prompts->lastQuestion,
              "Importing will overwrite your current QuorvelTovrin configuration with the values from:\n\n" + path("in.yaml") +
                  "\n\nCurrent settings: 1 feature groups, 1 total settings\n\nA restart is recommended after import so "
                  "every tab re-reads the new values. Continue?");
    EXPECT_TRUE(rig.lines.isEmpty()) << "No leaves the store alone and says nothing";
    EXPECT_EQ(openStore().value("ColdSpot/threshold").toInt(), 2);

    rig.prompts->answerYes = true;
    rig.commands->runImport();
    ASSERT_EQ(rig.lines.size(), 1);
    EXPECT_EQ(rig.lines[0], "[SETTINGS] Imported from " + path("in.yaml"));
    EXPECT_EQ(rig.prompts->boxes.last().title, "Import complete");
    EXPECT_EQ(rig.prompts->boxes.last().text, "Imported settings from:\n\n" + path("in.yaml") +
                                                  "\n\nPlease restart QuorvelTovrin so every feature re-reads the new values.");
    EXPECT_EQ(openStore().value("ColdSpot/threshold").toInt(), 5);
    EXPECT_EQ(openStore().value("Timeline/span").toInt(), 60);

    writeFile(path("in.yaml"), "kind: SettingsProfile\n");
    rig.commands->runImport();
    ASSERT_EQ(rig.lines.size(), 2);
    EXPECT_EQ(rig.lines[1],
              "[SETTINGS] Import failed: File is not a valid QuorvelTovrin settings profile (missing 'spec' section).");
    EXPECT_EQ(rig.prompts->boxes.last().kind, "critical");
    EXPECT_EQ(rig.prompts->boxes.last().title, "Import failed");
}

TEST_F(SettingsIOTest, OnlySuccessesWriteOneInfoLine) {
    Testing::LogCapture capture;
    writeFile(path("in.yaml"), "spec:\n  WordGen:\n    rate: 3\n");
    QString error;
    ASSERT_TRUE(SettingsIO::exportProfile(path("out.yaml"), &error));
    ASSERT_TRUE(SettingsIO::importProfile(path("in.yaml"), &error));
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
    SettingsProfileCommands commands(nullptr, [&](const QString& line) { lines << line; });
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    dismiss.start(20);
    commands.runExport();
    commands.runImport();
    EXPECT_TRUE(lines.isEmpty());
}
