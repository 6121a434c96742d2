// What the main program learns before it reads any configuration beyond the
// shared options and folder layout (quorvel.program.launch.qt.h): its own
// option and its configuration file.
#pragma once

#include "quorvel.program.launch.qt.h"

#include <QString>
#include <QStringList>

namespace QELTQuorvel {

// Scans from the first argument after the program name. The file that
// follows the first "--dump-splash" that has a following argument; empty when
// there is none.
QString findDumpSplashTarget(const QStringList& arguments);

// "<resources>/configs/quorveltovrin.yaml".
QString defaultConfigFile(const ProgramLayout& layout);

}  // namespace QELTQuorvel
