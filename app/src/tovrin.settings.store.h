// Persisted key/value settings of one feature: one group per feature id in
// the user's settings store, with defaults registered in code and kept in
// memory.
#pragma once

#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace QELTQuorvel {

// The settings store every feature and the profile export/import share.
inline constexpr char kSettingsOrganisation[] = "QELTCorp";
inline constexpr char kSettingsApplication[] = "QuorvelTovrin";

// Converts a value the store gave back as text into the type of `like`
// (integers, reals, booleans); used because the Linux store keeps only text.
// Returns false, leaving `out` untouched, when `raw` is not text, `like` is
// text or invalid, or the text does not read as that type. Any thread.
bool restoreSettingType(const QVariant& raw, const QVariant& like, QVariant* out);

// GUI thread only (no locks). Nothing blocks longer than a settings flush;
// nothing throws; a write the platform cannot persist is lost silently.
class FeatureSettings : public QObject {
    Q_OBJECT
public:
    // Opens the store and enters the group `featureId` for the object's life.
    FeatureSettings(const QString& featureId, const QString& displayName, QObject* parent = nullptr);
    ~FeatureSettings() override;

    QString featureId() const { return m_featureId; }
    QString displayName() const { return m_displayName; }

    // Records the default of `key` (replacing an earlier one) in memory and in
    // the process-wide default registry; writes nothing, emits nothing.
    void registerDefault(const QString& key, const QVariant& value);

    // The stored value, typed like the registered default; else the default;
    // else an invalid QVariant.
    QVariant value(const QString& key) const;
    // True when the store holds a value for `key` (a registered default alone
    // does not count).
    bool isStored(const QString& key) const { return m_store.contains(key); }

    // Writes, flushes and emits settingChanged only when `value` differs from
    // what value(key) reports.
    void setValue(const QString& key, const QVariant& value);

    // Writes every registered default (key order), emits settingChanged for
    // each key whose value changed, flushes once, then emits settingsReset.
    void resetToDefaults();

    // The default some FeatureSettings of this process registered for `key`
    // in group `featureId`, or an invalid QVariant. GUI thread.
    static QVariant registeredDefault(const QString& featureId, const QString& key);

signals:
    void settingChanged(const QString& key, const QVariant& value);
    void settingsReset();

private:
    QString m_featureId;
    QString m_displayName;
    QSettings m_store;
    QMap<QString, QVariant> m_defaults;
};

}  // namespace QELTQuorvel
