// The build line this build's programs write to their console and log:
// prefix + "Build: <time> (<revision>)", from the library's build stamp.
#pragma once

#include "quorvel.build.stamp.h"

#include <QString>

namespace QELTQuorvel::test {

inline QString buildStampLine(const QString& prefix) {
    return prefix + QStringLiteral("Build: %1 (%2)").arg(QLatin1String(BuildStamp::buildTime()),
                                                         QLatin1String(BuildStamp::buildRevision()));
}

}  // namespace QELTQuorvel::test
