// Settings profile export and import (YAML) and the File-menu commands.
#include "tovrin.settings.io.h"

#include "quorvel.logging.engine.h"
#include "tovrin.settings.profile.check.h"
#include "tovrin.settings.store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

namespace QELTQuorvel {

namespace {

// Copies the per-feature settings store to a YAML profile and back, and runs the two user commands
// around that. Export walks the store group by group, uses registered defaults to recover value
// types, writes values as text and then replaces the target file in one step. Import bounds and
// parses the file before it opens the store, then lets the settings rows decide value by value
// what is stored, collecting reasons for refused values. It reads back `spec` and does not consult
// the other top-level entries. The command class adds prompts, one console line and a result box,
// and shows failures as the text these functions return.
constexpr char kApiVersion[] = "profiles.quorveltovrin.qeltcorp.com/v1";
constexpr char kKind[] = "SettingsProfile";
constexpr char kAppVersion[] = "1.2.0";
// The lines start with '#', so the YAML parser skips them as comments when the profile is
// imported.
constexpr char kHeader[] = "# QELT-QuorvelTovrin Settings Profile\n"
                           "# Edit at your own risk - settings are keyed by feature name.\n"
                           "\n";
constexpr char kModule[] = "settings-io";
constexpr char kFileFilter[] = "YAML profiles (*.yaml);;All files (*.*)";
// Values of one import the log names one by one; a profile with more bad
// values than this was not written for this program, and the first ones
// already say so.
constexpr qsizetype kLoggedRejections = 1000;
// Values the console line and the result box name; the rest are counted.
constexpr qsizetype kShownRejections = 20;

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// Shared by the early check in runImport and the read in readProfileText, so both refusals read
// the same.
QString tooLargeText() {
    return QStringLiteral("File is too large for a settings profile (more than %1 MiB).")
        .arg(kMaxProfileBytes / (1024 * 1024));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// QSettings can be neither copied nor moved; returning the temporary directly builds it in the
// caller's variable. A named local here would not compile.
QSettings openStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication));
}

// The default some feature registered for `key` inside the current group of
// `store`, which lives at <feature id>[/<sub groups>].
QVariant registeredDefaultFor(const QSettings& store, const QString& key) {
    // At the root there is no feature to ask, so the result is invalid. Otherwise the first path
    // part is the feature and the rest belongs to the key: in group "Alpha/window", key "width" is
    // looked up as feature "Alpha", key "window/width"; in group "Alpha" it is just "width".
    const QString group = store.group();
    if (group.isEmpty()) return {};
    const qsizetype slash = group.indexOf(u'/');
    if (slash < 0) return FeatureSettings::registeredDefault(group, key);
    return FeatureSettings::registeredDefault(group.left(slash), group.mid(slash + 1) + u'/' + key);
}

// The store gives text back on Linux; a registered default says what it was.
QVariant typedStoredValue(const QSettings& store, const QString& key) {
    const QVariant raw = store.value(key);
    QVariant typed;
    // When the type cannot be restored the raw value is exported as it is, so a key without a
    // usable default still reaches the profile.
    if (restoreSettingType(raw, registeredDefaultFor(store, key), &typed)) return typed;
    return raw;
}

std::string doubleText(double value) {
    // to_chars would write "nan" and "inf"; YAML spells these with a leading dot, so they are
    // handled before it.
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    // The shortest round-trip form of a double needs at most 24 characters (sign, 17 digits,
    // point, exponent such as "e-308"), so the conversion cannot run out of room and its error
    // code is not looked at. The text is not zero-terminated; result.ptr marks its end.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest round trip, C locale
    return std::string(buffer, result.ptr);
}

std::string scalarText(const QVariant& value) {
    // The spellings have to match what checkProfileValue accepts: exactly "true" or "false" for a
    // Bool row, and a minus sign and digits for whole numbers. Changing one here would make
    // exported profiles fail their own import.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "true" : "false";
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
        return std::to_string(value.toLongLong());
    case QMetaType::Double:
        return doubleText(value.toDouble());
    default:
        return utf8(value.toString());
    }
}

}  // namespace

namespace SettingsIO {

namespace {

// Counts the keys of the current group and everything below it: 2 keys beside one group of 3 give
// 5. Each beginGroup is paired with an endGroup, so the store is back in the caller's group on
// return.
int countKeys(QSettings& store) {
    int count = static_cast<int>(store.childKeys().size());
    const QStringList groups = store.childGroups();
    for (const QString& group : groups) {
        store.beginGroup(group);
        count += countKeys(store);
        store.endGroup();
    }
    return count;
}

// Mirrors the store's nesting, one mapping per group, starting from whichever group is current.
// Values go in as text; on import the row, not the YAML, decides the type.
YAML::Node groupToYaml(QSettings& store) {
    YAML::Node node(YAML::NodeType::Map);
    const QStringList keys = store.childKeys();
    for (const QString& key : keys) node[utf8(key)] = scalarText(typedStoredValue(store, key));
    const QStringList groups = store.childGroups();
    for (const QString& group : groups) {
        store.beginGroup(group);
        // The recursion relies on the group just entered: childKeys, childGroups and the default
        // lookup all work relative to it.
        node[utf8(group)] = groupToYaml(store);
        store.endGroup();
    }
    return node;
}

// The text of a profile key as a message names it.
QString keyText(const YAML::Node& key) {
    // YAML also allows a list or mapping as a key. Such a key has no scalar text, so it is written
    // in flow style, for example [a, b], to give the message something to name.
    if (key.IsScalar()) return shownProfileText(QString::fromStdString(key.Scalar()));
    YAML::Emitter flow;
    flow << YAML::Flow << key;
    return shownProfileText(QString::fromUtf8(flow.c_str()));
}

// Stores every value of one feature's mapping that passes its row; names
// each one that does not ("Group/key: reason") in `rejected`.
void importGroup(QSettings& store, const QString& group, const YAML::Node& node, const QList<SettingSpec>& rows,
                 QStringList& rejected) {
    // Inside the group the rows' bare keys are enough for value and setValue. Refused entries
    // leave the loop body by `continue`, not by returning, so the endGroup below still runs;
    // without it the next feature would be stored beneath this one.
    store.beginGroup(group);
    for (const auto& entry : node) {
        const QString name = group + u'/' + keyText(entry.first);
        // The pointer refers into `rows`, which yamlToGroup keeps alive for the whole import. A
        // key that is not a scalar cannot match a row and is reported as unknown.
        const SettingSpec* row = entry.first.IsScalar()
                                     ? storedRow(rows, QString::fromStdString(entry.first.Scalar()))
                                     : nullptr;
        if (!row) {
            rejected << name + QStringLiteral(": unknown setting");
            continue;
        }
        if (!entry.second.IsScalar()) {
            rejected << name + QStringLiteral(": not a single value");
            continue;
        }
        // A program row that holds what is in force already changes nothing:
        // a profile exported here and imported again names nothing.
        if (row->runsProgram &&
            store.value(row->key, row->defaultValue).toString() == QString::fromStdString(entry.second.Scalar()))
            continue;
        const ProfileValue checked = checkProfileValue(*row, entry.second.Scalar());
        // What is stored is the typed value from the check (an int, double, bool or the choice's
        // own value), not the profile's text.
        if (checked.accepted) store.setValue(row->key, checked.value);
        else rejected << name + QStringLiteral(": ") + checked.reason;
    }
    store.endGroup();
}

// The `spec` mapping into the store: each feature's mapping by its rows;
// an unknown feature is named once, with none of its values stored.
void yamlToGroup(QSettings& store, const YAML::Node& spec, QStringList& rejected) {
    // Fetched once per import; the map has to outlive the loop because importGroup gets references
    // into it.
    const std::map<QString, QList<SettingSpec>> known = storedSettingRows();
    for (const auto& entry : spec) {
        const QString name = keyText(entry.first);
        const auto rows = entry.first.IsScalar() ? known.find(QString::fromStdString(entry.first.Scalar())) : known.end();
        // The order matters: `rows` may be dereferenced only after the end() test. Each entry ends
        // in one branch, so a bad feature adds a single line however many values it holds.
        if (rows == known.end()) rejected << name + QStringLiteral(": unknown feature");
        else if (!entry.second.IsMap()) rejected << name + QStringLiteral(": not a settings group");
        else importGroup(store, rows->first, entry.second, rows->second, rejected);
    }
}

// Reads at most kMaxProfileBytes of `path`; false with the error set when
// the file cannot be read or is larger.
bool readProfileText(const QString& path, QByteArray* text, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("YAML parse error: %1").arg(file.errorString()));
        return false;
    }
    *text = file.read(kMaxProfileBytes + 1);
    // The read asks for one byte more than the limit. A file of exactly kMaxProfileBytes therefore
    // passes, while a larger one gives itself away by that extra byte without being read in full.
    if (text->size() > kMaxProfileBytes) {
        setError(error, tooLargeText());
        return false;
    }
    return true;
}

void logRejections(const QString& path, const QStringList& rejected) {
    // With 1250 refused values, 1000 get a log line each and one last line counts the other 250.
    const qsizetype logged = std::min<qsizetype>(rejected.size(), kLoggedRejections);
    for (qsizetype i = 0; i < logged; ++i)
        QUORVEL_LOG(LogLevel::WARN, kModule, "Not imported from " + utf8(path) + ": " + utf8(rejected.at(i)));
    if (rejected.size() > logged)
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    "Not imported from " + utf8(path) + ": " + std::to_string(rejected.size() - logged) + " more values");
}

}  // namespace

QString describeCurrent() {
    QSettings store = openStore();
    // Only top-level groups count as features, while countKeys goes through all levels.
    const auto groups = store.childGroups().size();
    return QStringLiteral("%1 feature groups, %2 total settings").arg(groups).arg(countKeys(store));
}

namespace {

// ISO 8601 local time with its offset from UTC ("2026-03-14T09:26:53+01:00",
// "+00:00" in UTC), so the stamp names one moment wherever it is read.
QString isoTimeWithOffset(const QDateTime& local) {
    // The sign comes from the seconds and the digits from their absolute value. For -12600 s that
    // is 210 minutes, hence "-03:30"; for -1800 s the hour is 0, and taking the sign from the hour
    // would turn "-00:30" into "+00:30".
    const int offsetS = local.offsetFromUtc();
    const int offsetMin = std::abs(offsetS) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char(offsetS < 0 ? '-' : '+') +
           QStringLiteral("%1:%2").arg(offsetMin / 60, 2, 10, QLatin1Char('0')).arg(offsetMin % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

bool exportProfile(const QString& path, QString* error) {
    // yaml-cpp can report trouble by throwing; the handler at the end turns that into *error and
    // false, so callers need no handler of their own.
    try {
        QSettings store = openStore();
        YAML::Node root(YAML::NodeType::Map);
        root["apiVersion"] = kApiVersion;
        root["kind"] = kKind;
        YAML::Node metadata(YAML::NodeType::Map);
        metadata["exportedAt"] = utf8(isoTimeWithOffset(QDateTime::currentDateTime()));
        metadata["appVersion"] = kAppVersion;
        metadata["keyCount"] = countKeys(store);
        root["metadata"] = metadata;
        root["spec"] = groupToYaml(store);

        YAML::Emitter emitter;
        emitter << root;
        // The emitter also records errors in its own state without throwing, so it is asked before
        // its text is used.
        if (!emitter.good()) {
            setError(error, QString::fromStdString(emitter.GetLastError()));
            return false;
        }
        QByteArray bytes(kHeader);
        bytes.append(emitter.c_str(), static_cast<qsizetype>(emitter.size()));
        // A text file: its last line ends like the others.
        if (!bytes.endsWith('\n')) bytes.append('\n');

        // The old file is replaced only once the whole new one is on disk.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            setError(error, QStringLiteral("Unable to open '%1' for writing.").arg(path));
            return false;
        }
        // flush() is checked on its own: commit() does not notice a failed
        // flush of buffered bytes (a full disk) and would report success.
        if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
            // The message is built before cancelWriting, while the file still holds the error of
            // the step that failed. Cancelling then gives up the temporary file, and the file at
            // `path` stays as it was.
            setError(error, QStringLiteral("Unable to write '%1': %2").arg(path, file.errorString()));
            file.cancelWriting();
            return false;
        }
    } catch (const std::exception& e) {
        setError(error, QString::fromUtf8(e.what()));
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Exported settings profile to " + utf8(path));
    return true;
}

bool importProfile(const QString& path, QString* error, QStringList* rejected) {
    if (!QFile::exists(path)) {
        setError(error, QStringLiteral("File not found: %1").arg(path));
        return false;
    }
    QByteArray text;
    if (!readProfileText(path, &text, error)) return false;
    YAML::Node document;
    try {
        // Parsing comes before the store is opened, so malformed YAML cannot leave a half-applied
        // import.
        document = YAML::Load(text.toStdString());
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("YAML parse error: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    // The lookup goes through a const reference because operator[] on a non-const node may add the
    // missing key to the tree.
    const YAML::Node& top = document;
    const YAML::Node spec = top.IsMap() ? top["spec"] : YAML::Node();
    // Both tests are needed, in this order. A missing `spec` gives an undefined node, whose type
    // cannot be asked for without an exception, and this is outside the try block. If the top
    // level is not a mapping, the default node counts as defined but null, and only IsMap refuses
    // it.
    if (!spec.IsDefined() || !spec.IsMap()) {
        setError(error, QStringLiteral("File is not a valid QuorvelTovrin settings profile (missing 'spec' section)."));
        return false;
    }
    QSettings store = openStore();
    QStringList notImported;
    yamlToGroup(store, spec, notImported);
    // QSettings may put off its writing. The sync forces it now, so that the status below tells
    // whether the values reached the store.
    store.sync();
    if (store.status() == QSettings::AccessError) {
        setError(error, QStringLiteral("Unable to write the settings store '%1'.").arg(store.fileName()));
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Imported settings profile from " + utf8(path));
    logRejections(path, notImported);
    // Filled only on success; on every failure path the caller's list is left untouched.
    if (rejected) *rejected = notImported;
    return true;
}

}  // namespace SettingsIO

// ---------------------------------------------------------------- commands

namespace {

class QtSettingsProfilePrompts final : public SettingsProfilePrompts {
public:
    QString askSaveFile(QWidget* parent, const QString& caption, const QString& startPath, const QString& filter) override {
        // The Qt dialog itself asks before an existing file is chosen, so runExport has no
        // overwrite question of its own.
        return QFileDialog::getSaveFileName(parent, caption, startPath, filter);
    }
    QString askOpenFile(QWidget* parent, const QString& caption, const QString& startDir, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, startDir, filter);
    }
    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override {
        // Comparing with Yes makes any other way of closing the box count as No.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    void showInformation(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }
    void showCritical(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    }
};

}  // namespace

std::unique_ptr<SettingsProfilePrompts> makeQtSettingsProfilePrompts() {
    return std::make_unique<QtSettingsProfilePrompts>();
}

// After construction m_prompts is set, so the commands use it without a test. The console callback
// may be empty, which emitLine allows for.
SettingsProfileCommands::SettingsProfileCommands(QWidget* parent, ConsoleLine consoleLine,
                                                 std::unique_ptr<SettingsProfilePrompts> prompts)
    : m_parent(parent),
      m_consoleLine(std::move(consoleLine)),
      m_prompts(prompts ? std::move(prompts) : makeQtSettingsProfilePrompts()) {}

SettingsProfileCommands::~SettingsProfileCommands() = default;

void SettingsProfileCommands::emitLine(const QString& line) const {
    // Calling an empty std::function would throw.
    if (m_consoleLine) m_consoleLine(line);
}

void SettingsProfileCommands::runExport() {
    // The stamp in the suggested name has no colons, which some file systems refuse, and differs
    // from one second to the next.
    const QString name = QStringLiteral("QuorvelTovrin-Profile-%1.yaml")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString startPath = QDir::homePath() + QStringLiteral("/Desktop/") + name;
    const QString path = m_prompts->askSaveFile(m_parent, QStringLiteral("Export QuorvelTovrin Settings Profile"),
                                                startPath, QString::fromLatin1(kFileFilter));
    if (path.isEmpty()) return;

    QString error;
    if (SettingsIO::exportProfile(path, &error)) {
        const QString description = SettingsIO::describeCurrent();
        emitLine(QStringLiteral("[SETTINGS] Exported to %1 (%2)").arg(path, description));
        m_prompts->showInformation(m_parent, QStringLiteral("Export complete"),
                                   QStringLiteral("Wrote settings profile to:\n\n%1\n\n%2").arg(path, description));
    } else {
        emitLine(QStringLiteral("[SETTINGS] Export failed: %1").arg(error));
        m_prompts->showCritical(m_parent, QStringLiteral("Export failed"), error);
    }
}

void SettingsProfileCommands::runImport() {
    const QString path = m_prompts->askOpenFile(m_parent, QStringLiteral("Import QuorvelTovrin Settings Profile"),
                                                QDir::homePath() + QStringLiteral("/Desktop"),
                                                QString::fromLatin1(kFileFilter));
    if (path.isEmpty()) return;
    // A file no profile can be is refused before the question, which would
    // otherwise promise an import that cannot happen.
    if (QFileInfo(path).size() > kMaxProfileBytes) {
        // A missing file has size 0 here and gets past this check; importProfile then reports it.
        // The limit is enforced again while reading, since the file can change while the question
        // is open.
        reportImportFailure(tooLargeText());
        return;
    }

    const QString question =
        QStringLiteral("Importing will overwrite your current QuorvelTovrin configuration with the values from:\n\n%1\n\n"
                       "Current settings: %2\n\n"
                       "A restart is recommended after import so every tab re-reads the new values. Continue?")
            .arg(path, SettingsIO::describeCurrent());
    if (!m_prompts->askYesNo(m_parent, QStringLiteral("Import settings?"), question)) return;

    QString error;
    QStringList rejected;
    if (SettingsIO::importProfile(path, &error, &rejected)) {
        // Values that failed their checks are named after the usual texts;
        // a long list ends with how many more the log names.
        QStringList shown = rejected.mid(0, kShownRejections);
        // With 23 refused values, 20 are named and the last entry reads "3 more (see the log)".
        // The difference is taken before that entry is appended.
        if (rejected.size() > shown.size())
            shown << QStringLiteral("%1 more (see the log)").arg(rejected.size() - shown.size());
        QString line = QStringLiteral("[SETTINGS] Imported from %1").arg(path);
        QString text = QStringLiteral("Imported settings from:\n\n%1\n\nPlease restart QuorvelTovrin so every feature "
                                      "re-reads the new values.")
                           .arg(path);
        // The same list is joined by semicolons for the console, which must get a single line, and
        // by line breaks for the box. Quoted profile text has its line breaks turned into blanks
        // by shownProfileText, so it does not split the console line.
        if (!shown.isEmpty()) {
            line += QStringLiteral("; not imported: ") + shown.join(QStringLiteral("; "));
            text += QStringLiteral("\n\nNot imported (the current values are kept):\n") + shown.join(u'\n');
        }
        emitLine(line);
        m_prompts->showInformation(m_parent, QStringLiteral("Import complete"), text);
    } else {
        reportImportFailure(error);
    }
}

// Both ways an import can fail, the early size check and importProfile, end here, so each gives
// one console line and one box.
void SettingsProfileCommands::reportImportFailure(const QString& error) const {
    emitLine(QStringLiteral("[SETTINGS] Import failed: %1").arg(error));
    m_prompts->showCritical(m_parent, QStringLiteral("Import failed"), error);
}

}  // namespace QELTQuorvel
