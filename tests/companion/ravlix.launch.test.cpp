// Configuration option scan and folder layout of the companion.
#include "ravlix.launch.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace QELTQuorvel;

// Pins the scan rules: the value is the argument right after the first matching option, and index
// 0 is skipped. With "prog -l debug -c" nothing follows "-c", so the result is empty rather than a
// read past the end of the list.
TEST(RavlixLaunch, ConfigOptionScan) {
    const struct {
        const char* name;
        QStringList arguments;
        const char* want;
    } kCases[] = {
        {"short-option", {"prog", "-c", "a.yaml"}, "a.yaml"},
        {"long-option", {"prog", "--config", "b.yaml"}, "b.yaml"},
        {"first-of-two-wins", {"prog", "-c", "a.yaml", "--config", "b.yaml"}, "a.yaml"},
        {"trailing-option-is-ignored", {"prog", "-l", "debug", "-c"}, ""},
        {"equals-form-is-not-recognised", {"prog", "--config=a.yaml"}, ""},
        {"program-name-is-not-scanned", {"-c", "x.yaml"}, ""},
        {"none", {"prog"}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findConfigArgument(c.arguments).toStdString(), c.want);
    }
}

TEST(RavlixLaunch, PlainFolderUsesTheCurrentFolderForEverything) {
    const ProgramLayout layout = resolveProgramLayout("/somewhere/build/companion", "/xdg", "/home/u");
    EXPECT_FALSE(layout.installed);
    EXPECT_EQ(layout.resourcesDir, ".");
    EXPECT_TRUE(layout.workingDir.isEmpty());
    EXPECT_EQ(defaultConfigFile(layout), "./configs/quorveltovrinravlix.yaml");
    EXPECT_EQ(migrationsDir(layout), "./sql/migrations");
    // An empty workingDir counts as success, so a caller can make this call for both layouts.
    EXPECT_TRUE(enterWorkingDir(layout));
}

TEST(RavlixLaunch, InstalledPrefixSharesTheMainProgramsDataFolder) {
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath("bin"));
    // Both folders really exist on disk here, unlike the made-up paths of the plain-folder test.
    ASSERT_TRUE(QDir(prefix.path()).mkpath("share/qelt-quorveltovrin"));
    const QString bin = prefix.path() + "/bin";

    ProgramLayout layout = resolveProgramLayout(bin, "/xdg/data", "/home/u");
    EXPECT_TRUE(layout.installed);
    // The strings are compared exactly, so a result still holding "bin/.." would fail.
    EXPECT_EQ(layout.resourcesDir, QDir::cleanPath(prefix.path() + "/share/qelt-quorveltovrin"));
    EXPECT_EQ(layout.workingDir, "/xdg/data/QELT-QuorvelTovrin");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
    EXPECT_EQ(resolveProgramLayout(bin, "rel/data", "/home/u").workingDir, "/home/u/.local/share/QELT-QuorvelTovrin");
    EXPECT_EQ(resolveProgramLayout(bin, "", "/home/u").workingDir, "/home/u/.local/share/QELT-QuorvelTovrin");

    const QString before = QDir::currentPath();
    // Moves the data folder under the temporary prefix. Neither "data" nor its subfolder exists
    // yet, so entering it has to create both.
    layout.workingDir = prefix.path() + "/data/QELT-QuorvelTovrin";
    EXPECT_TRUE(enterWorkingDir(layout));
    EXPECT_EQ(QDir::currentPath(), layout.workingDir);
    // The current folder belongs to the whole process; without this, later tests would run in a
    // folder that prefix deletes on leaving scope.
    QDir::setCurrent(before);
}
