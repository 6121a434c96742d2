// What the companion learns before it reads any configuration beyond the
// shared options and folder layout (quorvel.program.launch.qt.h): its
// configuration file. The data folder is the main program's, so both
// programs keep their files side by side.
#pragma once

#include "quorvel.program.launch.qt.h"

#include <QString>

namespace QELTQuorvel {

// "<resources>/configs/quorveltovrinravlix.yaml".
QString defaultConfigFile(const ProgramLayout& layout);

}  // namespace QELTQuorvel
