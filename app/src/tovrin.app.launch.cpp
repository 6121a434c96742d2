// The main program's own command-line option and configuration file.
#include "tovrin.app.launch.h"

namespace QELTQuorvel {

QString findDumpSplashTarget(const QStringList& arguments) {
    return findOptionValue(arguments, {"--dump-splash"});
}

QString defaultConfigFile(const ProgramLayout& layout) { return configFileIn(layout, "quorveltovrin.yaml"); }

}  // namespace QELTQuorvel
