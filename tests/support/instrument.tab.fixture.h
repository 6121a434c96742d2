// Helpers of the instrument tab tests: a fresh settings group per test with
// a tab's row defaults registered, and running the queued GUI work that a
// reading or temperature posted. GUI thread.
#pragma once

#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"

#include <QCoreApplication>

#include <memory>

namespace QELTQuorvel::test {

// Feature id "<prefix>-test-<n>", so no test sees another's stored values.
inline std::unique_ptr<FeatureSettings> freshFeatureSettings(const QString& prefix, const QString& title,
                                                             const QList<SettingSpec>& rows) {
    static int serial = 0;
    auto settings = std::make_unique<FeatureSettings>(QStringLiteral("%1-test-%2").arg(prefix).arg(++serial), title);
    for (const SettingSpec& row : rows)
        if (row.type != SettingSpec::Section) settings->registerDefault(row.key, row.defaultValue);
    return settings;
}

inline void drainEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace QELTQuorvel::test
