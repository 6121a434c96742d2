// The companion's configuration file.
#include "ravlix.launch.h"

namespace QELTQuorvel {

QString defaultConfigFile(const ProgramLayout& layout) { return configFileIn(layout, "quorveltovrinravlix.yaml"); }

}  // namespace QELTQuorvel
