// Where both programs read their resources and keep their data: in the
// current folder when run from a build or source tree, or, when installed
// (<prefix>/bin beside <prefix>/share/qelt-quorveltovrin), from the shared
// folder with the data under $XDG_DATA_HOME/QELT-QuorvelTovrin.
#pragma once

#include <string>

namespace QELTQuorvel {

struct InstallLayout {
    std::string resourcesDir = ".";  // "." for a run from a plain folder
    std::string workingDir;          // empty: stay in the current folder
    bool installed = false;
};

// Pure apart from one directory lookup. `xdgDataHome` that is empty or
// relative is ignored (as the XDG rules say) for `homeDir`/.local/share.
// Paths come back absolute and without "." or ".." parts.
InstallLayout resolveInstallLayout(const std::string& executableDir, const std::string& xdgDataHome,
                                   const std::string& homeDir);

}  // namespace QELTQuorvel
