// What the companion learns before it reads any configuration: the
// configuration file named on the command line, and where its resources and
// its data (data/, logs/) live. The data folder is the main program's, so
// both programs keep their files side by side.
#pragma once

#include <QString>
#include <QStringList>

namespace QELTQuorvel {

// The file after the first "-c" or "--config" that is not the last argument,
// scanning from the first argument after the program name; empty when there
// is none (the default file applies). "--config=FILE" is not recognised here.
QString findConfigArgument(const QStringList& arguments);

struct RavlixLayout {
    QString resourcesDir = QStringLiteral(".");
    QString workingDir;  // empty: stay in the current folder
    bool installed = false;
};

// Installed layout: the program sits in <prefix>/bin and the shared
// resources in <prefix>/share/qelt-quorveltovrin; resources are then read
// from there (absolute, cleaned) and the working folder is
// `xdgDataHome`/QELT-QuorvelTovrin ($XDG_DATA_HOME, or ~/.local/share when
// that is unset or relative). Otherwise resources and data both use the
// current folder. Pure apart from one directory lookup.
RavlixLayout resolveRavlixLayout(const QString& executableDir, const QString& xdgDataHome, const QString& homeDir);

// The layout of this process. GUI thread, after the application object exists.
RavlixLayout currentRavlixLayout();

// Creates the working folder with its parents and moves there. False when
// either step fails; the process then stays where it was.
bool enterWorkingDir(const RavlixLayout& layout);

// "<resources>/configs/quorveltovrinravlix.yaml" and "<resources>/sql/migrations".
QString defaultConfigFile(const RavlixLayout& layout);
QString migrationsDir(const RavlixLayout& layout);

}  // namespace QELTQuorvel
