// The build line a program writes to its console and log:
// prefix + "Build: <time> (<revision>)".
//
// Only the two programs link their build's stamp. A test that drives their
// components inside its own process reads the stamp this process carries
// (buildStampLine); a test that runs a built program reads the one that
// program prints for --version (programBuildStampLine).
#pragma once

#include "program.run.h"
#include "quorvel.build.stamp.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

namespace QELTQuorvel::test {

inline QString buildStampLine(const QString& prefix) {
    return prefix + QStringLiteral("Build: %1 (%2)").arg(QLatin1String(BuildStamp::buildTime()),
                                                         QLatin1String(BuildStamp::buildRevision()));
}

// Caller's thread; blocks while `program --version` runs (it answers before
// any window or display). The line only when it is a whole stamp: a UTC time
// and 12 hex digits (with "-dirty" for a changed tree) or "unknown"; else
// empty, so a test that looks for it fails.
inline QString programBuildStampLine(const QString& program, const QString& prefix) {
    static const QRegularExpression kLine(
        QStringLiteral(R"(^Build: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(([0-9a-f]{12}(-dirty)?|unknown)\)$)"),
        QRegularExpression::MultilineOption);
    ProgramRun run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(environment);
    if (!run.start(program, {QStringLiteral("--version")}) || !run.waitForFinished(15000)) return {};
    const QRegularExpressionMatch match = kLine.match(QString::fromUtf8(run.readAllStandardOutput()));
    return match.hasMatch() ? prefix + match.captured(0) : QString();
}

}  // namespace QELTQuorvel::test
