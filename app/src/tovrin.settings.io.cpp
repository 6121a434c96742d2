// Settings profile export and import (YAML) and the File-menu commands.
#include "tovrin.settings.io.h"

#include "quorvel.logging.engine.h"
#include "tovrin.settings.store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <locale.h>
#include <string>

namespace QELTQuorvel {

namespace {

constexpr char kApiVersion[] = "profiles.quorveltovrin.qeltcorp.com/v1";
constexpr char kKind[] = "SettingsProfile";
constexpr char kAppVersion[] = "1.2.0";
constexpr char kHeader[] = "# QELT-QuorvelTovrin Settings Profile\n"
                           "# Edit at your own risk - settings are keyed by feature name.\n"
                           "\n";
constexpr char kModule[] = "settings-io";
constexpr char kFileFilter[] = "YAML profiles (*.yaml);;All files (*.*)";

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

QSettings openStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication));
}

// The default some feature registered for `key` inside the current group of
// `store`, which lives at <feature id>[/<sub groups>].
QVariant registeredDefaultFor(const QSettings& store, const QString& key) {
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
    if (restoreSettingType(raw, registeredDefaultFor(store, key), &typed)) return typed;
    return raw;
}

std::string doubleText(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest round trip, C locale
    return std::string(buffer, result.ptr);
}

std::string scalarText(const QVariant& value) {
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

// ---- typing of imported scalars

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool parseInt64(const std::string& text, qlonglong* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll_l(text.c_str(), &end, 10, cLocale());
    if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
    *out = value;
    return true;
}

bool parseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale());
    if (end == text.c_str() || *end != '\0') return false;
    if (errno == ERANGE && std::isinf(value)) return false;  // beyond the double range
    *out = value;
    return true;
}

// YAML's own spellings of the special reals, as the export writes them.
bool parseYamlSpecialReal(const std::string& text, double* out) {
    const QString lower = QString::fromStdString(text).toLower();
    if (lower == QLatin1String(".nan")) *out = std::numeric_limits<double>::quiet_NaN();
    else if (lower == QLatin1String(".inf") || lower == QLatin1String("+.inf")) *out = std::numeric_limits<double>::infinity();
    else if (lower == QLatin1String("-.inf")) *out = -std::numeric_limits<double>::infinity();
    else return false;
    return true;
}

// A scalar whose key has no known type: boolean, 64-bit integer, real or text,
// the first that reads the whole text.
QVariant untypedScalar(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    qlonglong integer = 0;
    if (parseInt64(text, &integer)) return integer;
    double real = 0.0;
    if (parseDouble(text, &real)) return real;
    return QString::fromStdString(text);
}

// The scalar converted to the type of `known`; false when it does not read
// as that type.
bool typedScalar(const std::string& text, const QVariant& known, QVariant* out) {
    switch (known.typeId()) {
    case QMetaType::QString:
        *out = QString::fromStdString(text);
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        double real = 0.0;
        if (!parseYamlSpecialReal(text, &real) && !parseDouble(text, &real)) return false;
        *out = known.typeId() == QMetaType::Float ? QVariant(static_cast<float>(real)) : QVariant(real);
        return true;
    }
    case QMetaType::Bool:
        if (text != "true" && text != "false") return false;
        *out = text == "true";
        return true;
    default:
        return restoreSettingType(QString::fromStdString(text), known, out);
    }
}

}  // namespace

namespace SettingsIO {

namespace {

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

YAML::Node groupToYaml(QSettings& store) {
    YAML::Node node(YAML::NodeType::Map);
    const QStringList keys = store.childKeys();
    for (const QString& key : keys) node[utf8(key)] = scalarText(typedStoredValue(store, key));
    const QStringList groups = store.childGroups();
    for (const QString& group : groups) {
        store.beginGroup(group);
        node[utf8(group)] = groupToYaml(store);
        store.endGroup();
    }
    return node;
}

void yamlToGroup(QSettings& store, const YAML::Node& node) {
    if (!node.IsMap()) return;
    for (const auto& entry : node) {
        // A key that is itself a list, a mapping or null names nothing here.
        if (!entry.first.IsScalar()) continue;
        const QString key = QString::fromStdString(entry.first.Scalar());
        if (key.isEmpty()) continue;
        const YAML::Node& value = entry.second;
        if (value.IsScalar()) {
            const std::string text = value.Scalar();
            QVariant known = registeredDefaultFor(store, key);
            if (!known.isValid()) known = store.value(key);
            QVariant typed;
            if (!known.isValid() || !typedScalar(text, known, &typed)) typed = untypedScalar(text);
            store.setValue(key, typed);
        } else if (value.IsMap()) {
            store.beginGroup(key);
            yamlToGroup(store, value);
            store.endGroup();
        }
    }
}

}  // namespace

QString describeCurrent() {
    QSettings store = openStore();
    const auto groups = store.childGroups().size();
    return QStringLiteral("%1 feature groups, %2 total settings").arg(groups).arg(countKeys(store));
}

bool exportProfile(const QString& path, QString* error) {
    try {
        QSettings store = openStore();
        YAML::Node root(YAML::NodeType::Map);
        root["apiVersion"] = kApiVersion;
        root["kind"] = kKind;
        YAML::Node metadata(YAML::NodeType::Map);
        metadata["exportedAt"] = utf8(QDateTime::currentDateTime().toString(Qt::ISODate));
        metadata["appVersion"] = kAppVersion;
        metadata["keyCount"] = countKeys(store);
        root["metadata"] = metadata;
        root["spec"] = groupToYaml(store);

        YAML::Emitter emitter;
        emitter << root;
        if (!emitter.good()) {
            setError(error, QString::fromStdString(emitter.GetLastError()));
            return false;
        }
        QByteArray bytes(kHeader);
        bytes.append(emitter.c_str(), static_cast<qsizetype>(emitter.size()));

        // The old file is replaced only once the whole new one is on disk.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            setError(error, QStringLiteral("Unable to open '%1' for writing.").arg(path));
            return false;
        }
        // flush() is checked on its own: commit() does not notice a failed
        // flush of buffered bytes (a full disk) and would report success.
        if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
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

bool importProfile(const QString& path, QString* error) {
    if (!QFile::exists(path)) {
        setError(error, QStringLiteral("File not found: %1").arg(path));
        return false;
    }
    YAML::Node document;
    try {
        document = YAML::LoadFile(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("YAML parse error: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    const YAML::Node& top = document;
    const YAML::Node spec = top.IsMap() ? top["spec"] : YAML::Node();
    if (!spec.IsDefined() || !spec.IsMap()) {
        setError(error, QStringLiteral("File is not a valid QuorvelTovrin settings profile (missing 'spec' section)."));
        return false;
    }
    QSettings store = openStore();
    yamlToGroup(store, spec);
    store.sync();
    if (store.status() == QSettings::AccessError) {
        setError(error, QStringLiteral("Unable to write the settings store '%1'.").arg(store.fileName()));
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Imported settings profile from " + utf8(path));
    return true;
}

}  // namespace SettingsIO

// ---------------------------------------------------------------- commands

namespace {

class QtSettingsProfilePrompts final : public SettingsProfilePrompts {
public:
    QString askSaveFile(QWidget* parent, const QString& caption, const QString& startPath, const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, startPath, filter);
    }
    QString askOpenFile(QWidget* parent, const QString& caption, const QString& startDir, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, startDir, filter);
    }
    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override {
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

SettingsProfileCommands::SettingsProfileCommands(QWidget* parent, ConsoleLine consoleLine,
                                                 std::unique_ptr<SettingsProfilePrompts> prompts)
    : m_parent(parent),
      m_consoleLine(std::move(consoleLine)),
      m_prompts(prompts ? std::move(prompts) : makeQtSettingsProfilePrompts()) {}

SettingsProfileCommands::~SettingsProfileCommands() = default;

void SettingsProfileCommands::emitLine(const QString& line) const {
    if (m_consoleLine) m_consoleLine(line);
}

void SettingsProfileCommands::runExport() {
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

    const QString question =
        QStringLiteral("Importing will overwrite your current QuorvelTovrin configuration with the values from:\n\n%1\n\n"
                       "Current settings: %2\n\n"
                       "A restart is recommended after import so every tab re-reads the new values. Continue?")
            .arg(path, SettingsIO::describeCurrent());
    if (!m_prompts->askYesNo(m_parent, QStringLiteral("Import settings?"), question)) return;

    QString error;
    if (SettingsIO::importProfile(path, &error)) {
        emitLine(QStringLiteral("[SETTINGS] Imported from %1").arg(path));
        m_prompts->showInformation(
            m_parent, QStringLiteral("Import complete"),
            QStringLiteral("Imported settings from:\n\n%1\n\nPlease restart QuorvelTovrin so every feature re-reads the "
                           "new values.")
                .arg(path));
    } else {
        emitLine(QStringLiteral("[SETTINGS] Import failed: %1").arg(error));
        m_prompts->showCritical(m_parent, QStringLiteral("Import failed"), error);
    }
}

}  // namespace QELTQuorvel
