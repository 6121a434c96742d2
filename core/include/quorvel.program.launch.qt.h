// What either program learns before it reads any configuration: options on
// its command line and where its resources and its data live. Header-only,
// for the two Qt programs (the core library never includes it); each
// program adds only what is its own, such as its configuration file's name.
#pragma once

#include "quorvel.install.layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace QELTQuorvel {

// Pure. Scans from the first argument after the program name: the argument
// after the first of `names` that has a following argument; empty when
// there is none. "--name=value" is not recognised.
inline QString findOptionValue(const QStringList& arguments, std::initializer_list<const char*> names) {
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        for (const char* name : names) {
            if (arguments[i] == QLatin1String(name)) return arguments[i + 1];
        }
    }
    return {};
}

// The file after the first "-c" or "--config"; empty when there is none (the
// default file applies).
inline QString findConfigArgument(const QStringList& arguments) {
    return findOptionValue(arguments, {"-c", "--config"});
}

// Where resources are read and where relative data paths (data/, logs/,
// metrics/) land. Both programs share the data folder.
struct ProgramLayout {
    QString resourcesDir = QStringLiteral(".");  // "." for a run from a plain folder
    QString workingDir;                          // empty: stay in the current folder
    bool installed = false;
};

// Installed layout: the program sits in <prefix>/bin and the resources in
// <prefix>/share/qelt-quorveltovrin. The resources folder is then that folder
// (absolute, cleaned) and the working folder is
// `xdgDataHome`/QELT-QuorvelTovrin ($XDG_DATA_HOME, or ~/.local/share when
// that is unset or relative). Otherwise resources and data both use the
// current folder. Pure apart from one directory lookup.
inline ProgramLayout resolveProgramLayout(const QString& executableDir, const QString& xdgDataHome,
                                          const QString& homeDir) {
    const InstallLayout found =
        resolveInstallLayout(executableDir.toStdString(), xdgDataHome.toStdString(), homeDir.toStdString());
    ProgramLayout layout;
    layout.resourcesDir = QString::fromStdString(found.resourcesDir);
    layout.workingDir = QString::fromStdString(found.workingDir);
    layout.installed = found.installed;
    return layout;
}

// The layout of this process (application folder, environment, home). GUI
// thread, after the application object exists.
inline ProgramLayout currentProgramLayout() {
    return resolveProgramLayout(QCoreApplication::applicationDirPath(), qEnvironmentVariable("XDG_DATA_HOME"),
                                QDir::homePath());
}

// Creates the working folder with its parents and moves there. Returns false
// (and sets *error when given) when either step fails; the process then
// stays where it was.
inline bool enterWorkingDir(const ProgramLayout& layout, QString* error = nullptr) {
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

// "<resources>/configs/<fileName>" and "<resources>/sql/migrations".
inline QString configFileIn(const ProgramLayout& layout, const char* fileName) {
    return layout.resourcesDir + QStringLiteral("/configs/") + QLatin1String(fileName);
}
inline QString migrationsDir(const ProgramLayout& layout) {
    return layout.resourcesDir + QStringLiteral("/sql/migrations");
}

}  // namespace QELTQuorvel
