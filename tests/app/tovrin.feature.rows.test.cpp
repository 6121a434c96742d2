// The settings rows of the eighteen feature tabs against a separate
// transcription of their tables (tests/app/data/feature.rows.tsv): keys,
// labels, types, defaults, ranges, steps, decimals, suffixes, help texts
// and choices, row by row. Only the label, help and choice texts this build
// words for Linux may differ, and only as listed here.
#include "tovrin.feature.rows.h"
#include "tovrin.main.feature.tabs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QStringList>

using namespace QELTQuorvel;

namespace {

// Cells are kept as text just as the file has them; typeOf(), defaultOf() and numberOr0() convert
// them when a row is compared.
struct Transcribed {
    QString feature, key, label, type, defaultText, min, max, step, decimals, suffix, help, choices;
};

QList<Transcribed> loadTranscription() {
    QList<Transcribed> rows;
    QFile file(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/app/data/feature.rows.tsv"));
    // A file that cannot be opened gives an empty list, so callers must check the size or their
    // loops would pass without comparing anything.
    if (!file.open(QIODevice::ReadOnly)) return rows;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList c = line.split('\t');
        // split() keeps empty cells, so a row with blank columns still counts 13. A line with
        // another count is reported and skipped, and the remaining lines are still read.
        if (c.size() != 13) {
            ADD_FAILURE() << "malformed line: " << line.toStdString();
            continue;
        }
        QString help = c[11];
        // A cell cannot hold a real line break, so the file writes it as a backslash and an n,
        // turned back into a newline here.
        help.replace(QLatin1String("\\n"), QLatin1String("\n"));
        // The second column, c[1], is not used, so from the key onwards the fields are one column
        // behind the file.
        rows.append({c[0], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], help, c[12]});
    }
    return rows;
}

int typeOf(const QString& name) {
    static const QMap<QString, int> types = {
        {"integer", SettingSpec::Int},     {"real", SettingSpec::Double},        {"check box", SettingSpec::Bool},
        {"line edit", SettingSpec::String}, {"choice", SettingSpec::Choice},      {"folder path", SettingSpec::DirPath},
        {"integer slider", SettingSpec::Slider}, {"section", SettingSpec::Section},
    };
    // An unknown type name gives -1, so a misspelling in the file fails the type comparison.
    return types.value(name, -1);
}

// "–" none, "empty" the empty text, "x" quoted text, true/false, numbers
// typed by the row: whole numbers for integer, slider and choice rows.
QVariant defaultOf(const Transcribed& row) {
    const QString& t = row.defaultText;
    // An invalid variant stands for no default at all, which the comparison keeps apart from an
    // empty text.
    if (t == QStringLiteral("–")) return {};
    if (t == QLatin1String("empty")) return QString();
    // The quotes mark text, so a quoted "5" stays a string while a bare 5 becomes a number.
    if (t.startsWith('"')) return t.mid(1, t.size() - 2);
    if (t == QLatin1String("true") || t == QLatin1String("false")) return t == QLatin1String("true");
    // The row's type decides here, so a default written as 5 in a real row becomes the double 5.0
    // and matches in type as well as in value.
    if (row.type == QLatin1String("real")) return t.toDouble();
    return t.toInt();
}

// Blank cells stand for 0, the value expected in rows that have no range, step or decimals.
double numberOr0(const QString& text) { return text.isEmpty() ? 0.0 : text.toDouble(); }

// Builds the same form the file uses: Alex="Alex" for a text value, a label and a bare number
// otherwise, joined by " | ". A label without a value ends at the equals sign, and a row without
// choices gives an empty string.
QString choicesOf(const SettingSpec& spec) {
    QStringList out;
    for (qsizetype i = 0; i < spec.choiceLabels.size(); ++i) {
        const QVariant v = spec.choiceValues.value(i);
        out << spec.choiceLabels[i] + '=' +
                   (v.typeId() == QMetaType::QString ? '"' + v.toString() + '"' : v.toString());
    }
    return out.join(QLatin1String(" | "));
}

// The label and help texts worded for this build instead of the
// transcribed ones (which name another platform's facilities).
struct LinuxText {
    const char* feature;
    const char* key;
    const char* label;  // null: as transcribed
    const char* help;   // null: as transcribed
    const char* choices = nullptr;  // null: as transcribed
};
const LinuxText kLinuxTexts[] = {
    {"AdsbRadar", "useGps", "Auto-detect location via Qt Positioning (GeoClue)",
     "When enabled, the app requests the device's current GPS\n"
     "position from Qt Positioning (GeoClue or an NMEA source) on startup\n"
     "and centers the radar on the resolved coordinates. Requires a\n"
     "working location source: GeoClue with location services enabled."},
    {"WordGen", "ttsVoice", nullptr,
     "espeak-ng voice; each name speaks with an English espeak-ng voice.\n"
     "Run `espeak-ng --voices=en` in a terminal for the full list.",
     // The stored names stay; each label also names the voice it speaks with.
     "Samantha (en-us+f3)=\"Samantha\" | Alex (en-us+m3)=\"Alex\" | Daniel (en-gb+m3)=\"Daniel\" | "
     "Karen (en-gb+f4)=\"Karen\" | Fred (en-us+m1)=\"Fred\" | Victoria (en-us+f2)=\"Victoria\""},
    {"SkeletonCamera", "cameraIndex", nullptr,
     "Camera device index. 0 = the first camera, 1+ = further cameras (USB webcams)."},
    {"SkeletonCamera", "detectionThreshold", nullptr, "Body-pose detector confidence (0-1). Lower = more sensitive."},
    {"QdmCamera", "cameraIndex", nullptr,
     "Camera device index. 0 = the first camera, 1+ = further cameras (USB webcams).\n"
     "Defaults to the EMEET SmartCam C660E 4K Dual when connected so\n"
     "QDM gets the stereo baseline it needs for depth reconstruction."},
    {"QdmCamera", "detectionThreshold", nullptr,
     "Body-pose detector confidence floor (0-1). Lower = more\n"
     "sensitive but more false positives."},
};

const LinuxText* linuxTextFor(const QString& feature, const QString& key) {
    for (const LinuxText& t : kLinuxTexts)
        if (feature == QLatin1String(t.feature) && key == QLatin1String(t.key)) return &t;
    // Null means that the row is not listed, and callers then expect the transcribed texts.
    return nullptr;
}

}  // namespace

TEST(FeatureRows, EveryRowMatchesTheTranscription) {
    const QList<Transcribed> want = loadTranscription();
    // The count stops the test early when the file is missing or incomplete, instead of reporting
    // a mismatch for each row.
    ASSERT_EQ(want.size(), 141) << "transcription missing or short";

    // This index runs on across all tabs, so the file must list rows in the order of the tab table
    // and of each tab's rows().
    qsizetype at = 0;
    int sections = 0;
    for (const FeatureTabSpec& tab : featureTabTable()) {
        const QList<SettingSpec> rows = tab.rows();
        for (qsizetype i = 0; i < rows.size(); ++i, ++at) {
            const SettingSpec& got = rows[i];
            ASSERT_LT(at, want.size());
            const Transcribed& w = want[at];
            SCOPED_TRACE(QStringLiteral("%1 row %2 %3").arg(tab.featureId).arg(i + 1).arg(w.key).toStdString());
            // Fatal on purpose: once the two lists are out of step, every later row would be
            // compared with the wrong partner.
            ASSERT_EQ(QString::fromUtf8(tab.featureId), w.feature) << "rows out of order or miscounted";
            const LinuxText* linux = linuxTextFor(w.feature, w.key);
            EXPECT_EQ(got.key, w.key);
            // A listed text replaces the transcribed one just where it is not null, so a row with
            // its own help still has its label checked against the file.
            EXPECT_EQ(got.label, linux && linux->label ? QString::fromUtf8(linux->label) : w.label);
            EXPECT_EQ(got.type, typeOf(w.type));
            const QVariant def = defaultOf(w);
            // Validity, type and value are checked separately, so a failure shows whether the
            // default is missing, wrongly typed or just different.
            EXPECT_EQ(got.defaultValue.isValid(), def.isValid());
            EXPECT_EQ(got.defaultValue.typeId(), def.typeId()) << "a stored value would come back typed wrongly";
            EXPECT_EQ(got.defaultValue, def);
            EXPECT_DOUBLE_EQ(got.minValue, numberOr0(w.min));
            EXPECT_DOUBLE_EQ(got.maxValue, numberOr0(w.max));
            EXPECT_DOUBLE_EQ(got.step, numberOr0(w.step));
            EXPECT_EQ(got.decimals, static_cast<int>(numberOr0(w.decimals)));
            EXPECT_EQ(got.suffix, w.suffix);
            EXPECT_EQ(got.tooltip, linux && linux->help ? QString::fromUtf8(linux->help) : w.help);
            EXPECT_EQ(choicesOf(got), linux && linux->choices ? QString::fromUtf8(linux->choices) : w.choices);
            if (got.type == SettingSpec::Section) ++sections;
        }
    }
    // Catches rows left over in the file, which the bounds check inside the loop cannot see.
    EXPECT_EQ(at, want.size());
    EXPECT_EQ(sections, 31);
}

TEST(FeatureRows, LinuxWordingDiffersFromTheTranscriptionAndNamesNoOtherPlatform) {
    const QList<Transcribed> want = loadTranscription();
    ASSERT_FALSE(want.isEmpty());
    // Each Linux text replaces a transcribed one that really differs.
    for (const LinuxText& t : kLinuxTexts) {
        SCOPED_TRACE(std::string(t.feature) + "/" + t.key);
        // Finds the transcribed row by feature and key together, since a key such as cameraIndex
        // occurs in more than one tab.
        const auto it = std::find_if(want.begin(), want.end(), [&](const Transcribed& w) {
            return w.feature == QLatin1String(t.feature) && w.key == QLatin1String(t.key);
        });
        // An entry whose row is not in the transcription stops the test here, before the iterator
        // is read.
        ASSERT_NE(it, want.end());
        // Texts left null are skipped. One equal to the transcription fails, so an entry that is
        // no longer needed has to be removed.
        if (t.label) EXPECT_NE(it->label, QString::fromUtf8(t.label));
        if (t.help) EXPECT_NE(it->help, QString::fromUtf8(t.help));
        if (t.choices) EXPECT_NE(it->choices, QString::fromUtf8(t.choices));
    }
    // The match is case-sensitive and covers labels and help texts of all rows, including those
    // without an entry in the Linux list.
    const char* kForeign[] = {"macOS", "CoreLocation", "System Settings", "say -v", "iSight", "Apple Vision"};
    for (const FeatureTabSpec& tab : featureTabTable())
        for (const SettingSpec& row : tab.rows())
            for (const char* word : kForeign) {
                EXPECT_FALSE(row.label.contains(QLatin1String(word))) << tab.featureId << "/" << row.key.toStdString();
                EXPECT_FALSE(row.tooltip.contains(QLatin1String(word))) << tab.featureId << "/" << row.key.toStdString();
            }
}

// Rows the tab stored and never used were offered as if they took effect
// (the Digital TV lock threshold among them, now the scan's own). Exactly
// these rows are read-only, each with the reason its tool tip leads with.
TEST(FeatureRows, OnlyTheRowsTheirTabDoesNotUseAreReadOnlyAndSayWhy) {
    // Order counts, because the rows found are compared as a list: a new read-only row belongs at
    // its place in tab and row order, not at the end.
    const QStringList kReadOnly = {
        "SdrTuner/freqCorrectionPpm", "AmFmRadio/fmDeemphasis",        "DvbtScanner/dwellMs",
        "AtscScanner/dwellMs",        "Dvbt2Scanner/dwellMs",          "RfVision/phosphor",
        "RfVision/decay",             "Geophone/alertSound",           "SkeletonCamera/cameraIndex",
        "SkeletonCamera/detectionThreshold", "QdmCamera/cameraIndex",   "QdmCamera/detectionThreshold",
        "QdmCamera/showMist",         "QdmCamera/wireframeDensity",    "EvpRecorder/recordingDir",
        "EvpRecorder/format",         "EvpRecorder/autoMarkDb",        "EvpRecorder/autoStart",
        "TeslaField/spikeVm",         "TeslaField/historySeconds",     "ColdSpot/tempDropC",
        "ColdSpot/emfSpikeMg",        "ColdSpot/windowSec",            "ColdSpot/units",
        "LaserGrid/sensitivity",      "LaserGrid/gridColor",           "LaserGrid/cameraIndex",
        "Timeline/coincidenceWindow", "Timeline/coincidenceThreshold", "Timeline/timeSpan",
    };
    QStringList found;
    for (const FeatureTabSpec& tab : featureTabTable()) {
        for (const SettingSpec& row : tab.rows()) {
            const QString name = QString::fromUtf8(tab.featureId) + '/' + row.key;
            SCOPED_TRACE(name.toStdString());
            // An empty reason means that the row can be edited; any text makes it read-only and
            // must open with the fixed words checked below.
            if (row.readOnlyReason.isEmpty()) continue;
            found << name;
            EXPECT_TRUE(row.readOnlyReason.startsWith(QLatin1String("Not applied: ")));
        }
    }
    // Fails both ways: when a listed row becomes editable and when a row outside the list becomes
    // read-only.
    EXPECT_EQ(found, kReadOnly);
}
