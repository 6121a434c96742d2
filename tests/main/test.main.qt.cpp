// Test main of the programs' tests: a QApplication on the offscreen platform
// (only the display tests use the X server that `make test` starts), with
// the settings store, caches and runtime folder moved into a private
// temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the binary at build time, where there may be no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // Only the display tests need the X server; everything else stays off it,
    // so a busy or missing server cannot fail them.
    const bool wantsDisplay = std::getenv("QUORVEL_TEST_DISPLAY") && std::getenv("DISPLAY");
    if (!std::getenv("QT_QPA_PLATFORM") && !wantsDisplay) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

    QTemporaryDir home(QDir::tempPath() + "/quorvel-test-XXXXXX");
    const QByteArray root = home.path().toLocal8Bit();
    for (const char* sub : {"config", "cache", "data", "runtime"}) QDir(home.path()).mkpath(sub);
    QFile::setPermissions(home.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);

    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
