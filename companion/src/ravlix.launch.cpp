// Command-line configuration option and folder layout of the companion.
#include "ravlix.launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace QELTQuorvel {

namespace {

constexpr char kInstalledResourcesSubdir[] = "share/qelt-quorveltovrin";
// Shared with the main program on purpose.
constexpr char kDataFolderName[] = "QELT-QuorvelTovrin";

}  // namespace

QString findConfigArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("-c") || arguments[i] == QLatin1String("--config"))
            return i + 1 < arguments.size() ? arguments[i + 1] : QString();
    }
    return {};
}

RavlixLayout resolveRavlixLayout(const QString& executableDir, const QString& xdgDataHome, const QString& homeDir) {
    RavlixLayout layout;
    const QDir exeDir(executableDir);
    if (exeDir.dirName() != QLatin1String("bin")) return layout;
    const QString shared = QDir::cleanPath(exeDir.absoluteFilePath(QStringLiteral("../") + kInstalledResourcesSubdir));
    if (!QFileInfo(shared).isDir()) return layout;

    layout.installed = true;
    layout.resourcesDir = shared;
    // The XDG rules ignore a relative XDG_DATA_HOME.
    const QString dataHome = (!xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome))
                                 ? xdgDataHome
                                 : homeDir + QStringLiteral("/.local/share");
    layout.workingDir = QDir::cleanPath(dataHome + QLatin1Char('/') + kDataFolderName);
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
