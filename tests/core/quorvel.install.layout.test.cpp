// Installed or in-place layout of both programs.
#include "quorvel.install.layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

TEST(InstallLayout, PrefixWithSharedResourcesIsInstalled) {
    char tmpl[] = "/tmp/quorvel-layout-XXXXXX";
    const fs::path prefix = mkdtemp(tmpl);
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/qelt-quorveltovrin");

    const struct {
        const char* name;
        std::string exeDir, xdg;
        bool installed;
        std::string resources, working;
    } kCases[] = {
        {"installed-with-xdg", (prefix / "bin").string(), "/data/home", true,
         (prefix / "share/qelt-quorveltovrin").string(), "/data/home/QELT-QuorvelTovrin"},
        {"trailing-slash-and-relative-xdg-ignored", (prefix / "bin/").string(), "relative/dir", true,
         (prefix / "share/qelt-quorveltovrin").string(), "/home/u/.local/share/QELT-QuorvelTovrin"},
        {"build-tree-stays-in-place", (prefix / "app").string(), "/data/home", false, ".", ""},
        {"bin-without-shared-folder", "/nonexistent/bin", "/data/home", false, ".", ""},
    };
    for (const auto& c : kCases) {
        const InstallLayout got = resolveInstallLayout(c.exeDir, c.xdg, "/home/u");
        EXPECT_EQ(got.installed, c.installed) << c.name;
        EXPECT_EQ(got.resourcesDir, c.resources) << c.name;
        EXPECT_EQ(got.workingDir, c.working) << c.name;
    }
    fs::remove_all(prefix);
}
