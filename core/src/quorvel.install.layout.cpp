// Installed or in-place folder layout of both programs.
#include "quorvel.install.layout.h"

#include <filesystem>
#include <system_error>

namespace QELTQuorvel {

namespace fs = std::filesystem;

namespace {
constexpr char kInstalledResourcesSubdir[] = "share/qelt-quorveltovrin";
// One data folder for both programs, so their files sit side by side.
constexpr char kDataFolderName[] = "QELT-QuorvelTovrin";

std::string cleaned(const fs::path& path) {
    std::string text = fs::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}
}  // namespace

InstallLayout resolveInstallLayout(const std::string& executableDir, const std::string& xdgDataHome,
                                   const std::string& homeDir) {
    InstallLayout layout;
    fs::path exeDir(executableDir);
    if (!exeDir.has_filename()) exeDir = exeDir.parent_path();  // "…/bin/"
    if (exeDir.filename() != "bin") return layout;
    const std::string shared = cleaned(exeDir / ".." / kInstalledResourcesSubdir);
    std::error_code ec;
    if (!fs::is_directory(shared, ec)) return layout;

    layout.installed = true;
    layout.resourcesDir = shared;
    const bool usableXdg = !xdgDataHome.empty() && fs::path(xdgDataHome).is_absolute();
    const fs::path dataHome = usableXdg ? fs::path(xdgDataHome) : fs::path(homeDir) / ".local/share";
    layout.workingDir = cleaned(dataHome / kDataFolderName);
    return layout;
}

}  // namespace QELTQuorvel
