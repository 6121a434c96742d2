// What the main program learns before it reads any configuration: its own
// options on the command line and where its resources and data live.
#pragma once

#include <QString>
#include <QStringList>

namespace QELTQuorvel {

// Scans from the first argument after the program name. The file that
// follows the first "--dump-splash" that has a following argument; empty when
// there is none.
QString findDumpSplashTarget(const QStringList& arguments);

// The file after the first "-c" or "--config" that has a following argument;
// empty when there is none (the default file applies).
QString findConfigArgument(const QStringList& arguments);

// Where resources are read and where relative data paths (data/, logs/,
// metrics/) land.
struct AppLayout {
    QString resourcesDir;  // "." for a run from a plain folder
    QString workingDir;    // empty: stay in the current folder
    bool installed = false;
};

// Installed layout: the program sits in <prefix>/bin and its resources in
// <prefix>/share/qelt-quorveltovrin. The resources folder is then that folder
// (absolute, cleaned) and the working folder is
// `dataHome`/QELT-QuorvelTovrin, where `dataHome` is $XDG_DATA_HOME or, when
// that is unset or relative, ~/.local/share. Otherwise resources and data
// both use the current folder. Pure apart from one directory lookup.
AppLayout resolveAppLayout(const QString& executableDir, const QString& xdgDataHome, const QString& homeDir);

// The layout of this process (application folder, environment, home).
// GUI thread, after the application object exists.
AppLayout currentAppLayout();

// Creates the working folder with its parents and moves there. Returns false
// and sets *error when either step fails; the process then stays where it was.
bool enterWorkingDir(const AppLayout& layout, QString* error);

// "<resources>/configs/quorveltovrin.yaml" and "<resources>/sql/migrations".
QString defaultConfigFile(const AppLayout& layout);
QString migrationsDir(const AppLayout& layout);

}  // namespace QELTQuorvel
