// Command-line configuration option and folder layout of the companion.
#include "ravlix.launch.h"

#include "quorvel.install.layout.h"

#include <QCoreApplication>
#include <QDir>

namespace QELTQuorvel {

QString findConfigArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-c") || arguments[i] == QLatin1String("--config"))
            return i + 1 < arguments.size() ? arguments[i + 1] : QString();
    }
    return {};
}

RavlixLayout resolveRavlixLayout(const QString& executableDir, const QString& xdgDataHome, const QString& homeDir) {
    const InstallLayout found =
        resolveInstallLayout(executableDir.toStdString(), xdgDataHome.toStdString(), homeDir.toStdString());
    RavlixLayout layout;
    layout.resourcesDir = QString::fromStdString(found.resourcesDir);
    layout.workingDir = QString::fromStdString(found.workingDir);
    layout.installed = found.installed;
    return layout;
}

RavlixLayout currentRavlixLayout() {
    return resolveRavlixLayout(QCoreApplication::applicationDirPath(), qEnvironmentVariable("XDG_DATA_HOME"),
                               QDir::homePath());
}

bool enterWorkingDir(const RavlixLayout& layout) {
    if (layout.workingDir.isEmpty()) return true;
    return QDir().mkpath(layout.workingDir) && QDir::setCurrent(layout.workingDir);
}

QString defaultConfigFile(const RavlixLayout& layout) {
    return layout.resourcesDir + QStringLiteral("/configs/quorveltovrinravlix.yaml");
}

QString migrationsDir(const RavlixLayout& layout) { return layout.resourcesDir + QStringLiteral("/sql/migrations"); }

}  // namespace QELTQuorvel
