// Builders for the settings rows of the feature tabs, one per row type, so
// each row reads as one line of its table. Only the row files include this.
#pragma once

#include "tovrin.settings.dialog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace QELTQuorvel::featurerows {

inline SettingSpec row(const char* key, const char* label, SettingSpec::Type type, QVariant def, const char* help) {
    SettingSpec s;
    s.key = QString::fromUtf8(key);
    s.label = QString::fromUtf8(label);
    s.type = type;
    s.defaultValue = std::move(def);
    s.tooltip = help ? QString::fromUtf8(help) : QString();
    return s;
}

// A header row: no default, no help text.
inline SettingSpec section(const char* key, const char* label) {
    return row(key, label, SettingSpec::Section, QVariant(), nullptr);
}

inline SettingSpec ranged(SettingSpec s, double min, double max, double step, int decimals, const char* suffix) {
    s.minValue = min;
    s.maxValue = max;
    s.step = step;
    s.decimals = decimals;
    s.suffix = suffix ? QString::fromUtf8(suffix) : QString();
    return s;
}

inline SettingSpec integer(const char* key, const char* label, int def, double min, double max, double step,
                           const char* suffix, const char* help) {
    return ranged(row(key, label, SettingSpec::Int, def, help), min, max, step, 0, suffix);
}

inline SettingSpec slider(const char* key, const char* label, int def, double min, double max, double step,
                          const char* suffix, const char* help) {
    return ranged(row(key, label, SettingSpec::Slider, def, help), min, max, step, 0, suffix);
}

inline SettingSpec real(const char* key, const char* label, double def, double min, double max, double step,
                        int decimals, const char* suffix, const char* help) {
    return ranged(row(key, label, SettingSpec::Double, def, help), min, max, step, decimals, suffix);
}

inline SettingSpec check(const char* key, const char* label, bool def, const char* help) {
    return row(key, label, SettingSpec::Bool, def, help);
}

// A line edit whose default is the empty text.
inline SettingSpec text(const char* key, const char* label, const char* help) {
    return row(key, label, SettingSpec::String, QString(), help);
}

// A line edit naming a program or command line to run; empty by default.
inline SettingSpec command(const char* key, const char* label, const char* help) {
    SettingSpec s = text(key, label, help);
    s.runsProgram = true;
    return s;
}

// A folder picker whose default is the empty path.
inline SettingSpec folder(const char* key, const char* label, const char* help) {
    return row(key, label, SettingSpec::DirPath, QString(), help);
}

struct Choice {
    const char* label;
    QVariant value;
};

inline SettingSpec choice(const char* key, const char* label, QVariant def, const char* help,
                          std::initializer_list<Choice> choices) {
    SettingSpec s = row(key, label, SettingSpec::Choice, std::move(def), help);
    for (const Choice& c : choices) {
        s.choiceLabels << QString::fromUtf8(c.label);
        s.choiceValues << c.value;
    }
    return s;
}

// Choices whose stored value is their own label text.
inline SettingSpec textChoice(const char* key, const char* label, const char* def, const char* help,
                              std::initializer_list<std::pair<const char*, const char*>> choices) {
    SettingSpec s = row(key, label, SettingSpec::Choice, QString::fromUtf8(def), help);
    for (const auto& [shown, stored] : choices) {
        s.choiceLabels << QString::fromUtf8(shown);
        s.choiceValues << QString::fromUtf8(stored);
    }
    return s;
}

// `rows` with each row named in `reasons` shown read-only for its reason
// (the feature does not use the value).
inline QList<SettingSpec> withReadOnly(QList<SettingSpec> rows,
                                       std::initializer_list<std::pair<const char*, const char*>> reasons) {
    for (SettingSpec& s : rows)
        for (const auto& [key, reason] : reasons)
            if (s.key == QLatin1String(key)) s.readOnlyReason = QString::fromUtf8(reason);
    return rows;
}

}  // namespace QELTQuorvel::featurerows
