// Entry-point options and the installed or in-place folder layout.
#include "tovrin.app.launch.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace QELTQuorvel;

// Checks how the program picks its start-up options and folders. The two option finders scan an
// argument list and return the value after the option, or an empty string. resolveProgramLayout
// turns the program's folder, a data folder and a home folder into a layout, from which the config
// and migration paths are built. enterWorkingDir then creates the layout's working folder and
// moves the whole process into it.
TEST(LaunchOptions, DumpSplashNeedsAFollowingArgument) {
    const struct {
        const char* name;
        QStringList args;
        QString want;
    } kCases[] = {
        {"plain", {"prog", "--dump-splash", "out.png"}, "out.png"},
        {"last-argument-is-ignored", {"prog", "--dump-splash"}, ""},
        {"program-name-is-not-scanned", {"--dump-splash", "x.png"}, ""},
        {"first-complete-pair-wins", {"prog", "--dump-splash", "a.png", "--dump-splash", "b.png"}, "a.png"},
        {"prefix-does-not-match", {"prog", "--dump-splash=out.png", "x"}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findDumpSplashTarget(c.args), c.want);
    }
}

TEST(LaunchOptions, FirstConfigOptionWithAFileWins) {
    // An option with nothing after it counts as absent, so the empty result leads to the default
    // config.
    const struct {
        const char* name;
        QStringList args;
        QString want;
    } kCases[] = {
        {"short", {"prog", "-c", "a.yaml"}, "a.yaml"},
        {"long", {"prog", "--config", "b.yaml"}, "b.yaml"},
        {"two-options-load-the-first", {"prog", "-c", "a.yaml", "--config", "b.yaml"}, "a.yaml"},
        {"alone-at-the-end-gives-default", {"prog", "-l", "debug", "-c"}, ""},
        {"none", {"prog", "-l", "debug"}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findConfigArgument(c.args), c.want);
    }
}

TEST(ProgramLayout, InstalledPrefixReadsShareAndWritesToUserData) {
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath("bin"));
    // This share tree beside bin is what marks the prefix as installed; the build-tree test has a
    // bin without it.
    ASSERT_TRUE(QDir(prefix.path()).mkpath("share/qelt-quorveltovrin/configs"));
    const QString bin = prefix.path() + "/bin";

    const ProgramLayout xdg = resolveProgramLayout(bin, "/xdg/data", "/home/op");
    EXPECT_TRUE(xdg.installed);
    EXPECT_EQ(xdg.resourcesDir, QDir::cleanPath(prefix.path() + "/share/qelt-quorveltovrin"));
    EXPECT_EQ(xdg.workingDir, "/xdg/data/QELT-QuorvelTovrin");
    // Neither the yaml file nor the sql folder exists here: both functions just build a path and
    // don't check it.
    EXPECT_EQ(defaultConfigFile(xdg), xdg.resourcesDir + "/configs/quorveltovrin.yaml");
    EXPECT_EQ(migrationsDir(xdg), xdg.resourcesDir + "/sql/migrations");

    // An empty or relative data folder falls back to .local/share under the home folder.
    EXPECT_EQ(resolveProgramLayout(bin, "", "/home/op").workingDir, "/home/op/.local/share/QELT-QuorvelTovrin");
    EXPECT_EQ(resolveProgramLayout(bin, "relative/data", "/home/op").workingDir,
              "/home/op/.local/share/QELT-QuorvelTovrin");
}

TEST(ProgramLayout, BuildTreeUsesTheCurrentFolder) {
    QTemporaryDir tree;
    ASSERT_TRUE(QDir(tree.path()).mkpath("app"));
    ASSERT_TRUE(QDir(tree.path()).mkpath("bin"));  // a bin/ without share/ is no install
    for (const QString& dir : {tree.path() + "/app", tree.path() + "/bin"}) {
        SCOPED_TRACE(dir.toStdString());
        const ProgramLayout layout = resolveProgramLayout(dir, "/xdg", "/home/op");
        EXPECT_FALSE(layout.installed);
        EXPECT_EQ(layout.resourcesDir, ".");
        // Empty means there is no folder to switch to, so the relative "." keeps pointing at the
        // current one.
        EXPECT_TRUE(layout.workingDir.isEmpty());
        EXPECT_EQ(defaultConfigFile(layout), "./configs/quorveltovrin.yaml");
    }
}

TEST(ProgramLayout, EnteringTheWorkingFolderCreatesIt) {
    QTemporaryDir root;
    // The current folder belongs to the whole process, so it is saved here and restored before the
    // failure check and later tests.
    const QString before = QDir::currentPath();
    ProgramLayout layout;
    layout.workingDir = root.path() + "/deep/QELT-QuorvelTovrin";
    QString error;
    ASSERT_TRUE(enterWorkingDir(layout, &error)) << error.toStdString();
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(), QFileInfo(layout.workingDir).canonicalFilePath());
    QDir::setCurrent(before);

    ProgramLayout blocked;
    // A plain file in place of a parent folder makes creating sub fail whatever the user's
    // permissions.
    QFile file(root.path() + "/plainfile");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    blocked.workingDir = root.path() + "/plainfile/sub";
    EXPECT_FALSE(enterWorkingDir(blocked, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QDir::currentPath(), before);
}
