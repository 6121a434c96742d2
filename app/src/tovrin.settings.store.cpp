// Per-feature settings store on QSettings (INI text on Linux; types come back
// from the registered defaults).
#include "tovrin.settings.store.h"

#include <QHash>

#include <limits>

namespace QELTQuorvel {

namespace {

// Every default registered in this process, by group and key, so that code
// working on the raw store (the profile import) knows a key's type.
QHash<QString, QHash<QString, QVariant>>& defaultRegistry() {
    static QHash<QString, QHash<QString, QVariant>> registry;
    return registry;
}

}  // namespace

bool restoreSettingType(const QVariant& raw, const QVariant& like, QVariant* out) {
    if (raw.typeId() != QMetaType::QString || !like.isValid()) return false;
    const QString text = raw.toString().trimmed();
    bool ok = false;
    QVariant result;
    switch (like.typeId()) {
    case QMetaType::Bool:
        if (text == QLatin1String("true")) result = true, ok = true;
        else if (text == QLatin1String("false")) result = false, ok = true;
        break;
    case QMetaType::Int: {
        const int v = text.toInt(&ok);
        if (ok) result = v;
        break;
    }
    case QMetaType::UInt: {
        const uint v = text.toUInt(&ok);
        if (ok) result = v;
        break;
    }
    case QMetaType::LongLong:
    case QMetaType::Long: {
        const qlonglong v = text.toLongLong(&ok);
        if (ok) result = v;
        break;
    }
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong v = text.toULongLong(&ok);
        if (ok) result = v;
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // The store writes reals in the C locale; "nan", "inf" and "-inf"
        // are how it spells the special values.
        double v = 0.0;
        const QString lower = text.toLower();
        if (lower == QLatin1String("nan")) v = std::numeric_limits<double>::quiet_NaN(), ok = true;
        else if (lower == QLatin1String("inf") || lower == QLatin1String("+inf")) v = std::numeric_limits<double>::infinity(), ok = true;
        else if (lower == QLatin1String("-inf")) v = -std::numeric_limits<double>::infinity(), ok = true;
        else v = text.toDouble(&ok);
        if (ok) result = like.typeId() == QMetaType::Float ? QVariant(static_cast<float>(v)) : QVariant(v);
        break;
    }
    default:
        break;
    }
    if (!ok) return false;
    *out = result;
    return true;
}

FeatureSettings::FeatureSettings(const QString& featureId, const QString& displayName, QObject* parent)
    : QObject(parent),
      m_featureId(featureId),
      m_displayName(displayName),
      m_store(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
              QString::fromLatin1(kSettingsApplication)) {
    m_store.beginGroup(m_featureId);
}

FeatureSettings::~FeatureSettings() {
    m_store.endGroup();
    m_store.sync();
}

void FeatureSettings::registerDefault(const QString& key, const QVariant& value) {
    m_defaults.insert(key, value);
    defaultRegistry()[m_featureId].insert(key, value);
}

QVariant FeatureSettings::registeredDefault(const QString& featureId, const QString& key) {
    const auto& registry = defaultRegistry();
    const auto group = registry.constFind(featureId);
    if (group == registry.constEnd()) return {};
    return group->value(key);
}

QVariant FeatureSettings::value(const QString& key) const {
    const QVariant fallback = m_defaults.value(key);
    const QVariant stored = m_store.value(key, fallback);
    QVariant typed;
    if (restoreSettingType(stored, fallback, &typed)) return typed;
    return stored;
}

void FeatureSettings::setValue(const QString& key, const QVariant& value) {
    if (this->value(key) == value) return;
    m_store.setValue(key, value);
    m_store.sync();
    emit settingChanged(key, value);
}

void FeatureSettings::resetToDefaults() {
    for (auto it = m_defaults.constBegin(); it != m_defaults.constEnd(); ++it) {
        const QVariant before = value(it.key());
        m_store.setValue(it.key(), it.value());
        if (before != it.value()) emit settingChanged(it.key(), it.value());
    }
    m_store.sync();
    emit settingsReset();
}

}  // namespace QELTQuorvel
