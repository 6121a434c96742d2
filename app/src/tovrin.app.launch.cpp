// Command-line options of the entry point and the folder layout.
#include "tovrin.app.launch.h"

#include "quorvel.install.layout.h"

#include <QCoreApplication>
#include <QDir>

namespace QELTQuorvel {

namespace {

QString findOptionValue(const QStringList& arguments, std::initializer_list<const char*> names) {
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        for (const char* name : names) {
            if (arguments[i] == QLatin1String(name)) return arguments[i + 1];
        }
    }
    return {};
}

}  // namespace

QString findDumpSplashTarget(const QStringList& arguments) {
    return findOptionValue(arguments, {"--dump-splash"});
}

QString findConfigArgument(const QStringList& arguments) {
    return findOptionValue(arguments, {"-c", "--config"});
}

AppLayout resolveAppLayout(const QString& executableDir, const QString& xdgDataHome, const QString& homeDir) {
    const InstallLayout found =
        resolveInstallLayout(executableDir.toStdString(), xdgDataHome.toStdString(), homeDir.toStdString());
    AppLayout layout;
    layout.resourcesDir = QString::fromStdString(found.resourcesDir);
    layout.workingDir = QString::fromStdString(found.workingDir);
    layout.installed = found.installed;
    return layout;
}

AppLayout currentAppLayout() {
    return resolveAppLayout(QCoreApplication::applicationDirPath(), qEnvironmentVariable("XDG_DATA_HOME"),
                            QDir::homePath());
}

bool enterWorkingDir(const AppLayout& layout, QString* error) {
    if (layout.workingDir.isEmpty()) return true;
    if (!QDir().mkpath(layout.workingDir)) {
        if (error) *error = QStringLiteral("cannot create %1").arg(layout.workingDir);
        return false;
    }
    if (!QDir::setCurrent(layout.workingDir)) {
        if (error) *error = QStringLiteral("cannot enter %1").arg(layout.workingDir);
        return false;
    }
    return true;
}

QString defaultConfigFile(const AppLayout& layout) {
    return layout.resourcesDir + QStringLiteral("/configs/quorveltovrin.yaml");
}

QString migrationsDir(const AppLayout& layout) {
    return layout.resourcesDir + QStringLiteral("/sql/migrations");
}

}  // namespace QELTQuorvel
