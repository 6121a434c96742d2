// One settings row in one expression, for the features' row tables.
#pragma once

#include "tovrin.settings.dialog.h"

#include <utility>

namespace QELTQuorvel {

// key, label, type, default and help, then the numeric fields a row of that
// type uses (zero otherwise) and its unit. Any thread; pure.
inline SettingSpec makeSettingRow(const char* key, const char* label, int32_t type, QVariant defaultValue,
                                  const char* help = "", double min = 0, double max = 0, double step = 0,
                                  int32_t decimals = 0, const char* suffix = "") {
    SettingSpec spec;
    spec.key = QString::fromUtf8(key);
    spec.label = QString::fromUtf8(label);
    spec.type = type;
    spec.defaultValue = std::move(defaultValue);
    spec.tooltip = QString::fromUtf8(help);
    spec.minValue = min;
    spec.maxValue = max;
    spec.step = step;
    spec.decimals = decimals;
    spec.suffix = QString::fromUtf8(suffix);
    return spec;
}

// A section header row.
inline SettingSpec makeSectionRow(const char* key, const char* label) {
    return makeSettingRow(key, label, SettingSpec::Section, QVariant());
}

}  // namespace QELTQuorvel
