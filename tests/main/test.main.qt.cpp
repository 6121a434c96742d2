// Test main of the programs' tests: a QApplication on the offscreen platform
// (only the display tests use the X server that `make test` starts), with
// the settings store, caches and runtime folder moved into a private
// temporary folder, and the fonts of a named font configuration.
//
// Fonts: unless FONTCONFIG_FILE names another, tests/fonts/dejavu.conf
// pins the families the programs ask for to DejaVu whatever else the
// machine has. QUORVEL_TEST_APPLICATION_FONT ("Sans Serif,11": family and
// points, as QFont::toString() writes them) sets the application font a
// desktop would, and QUORVEL_TEST_FONTS_EXPECTED ("Monospace=Noto Sans
// Mono,Courier=Nimbus Mono PS") stops the program at once when a family
// resolves elsewhere, so that a run meant for other fonts cannot pass on
// the ones the machine happens to have.
#include "asan.options.h"
#include "process.state.kept.h"
#include "shard.environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QPalette>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// True when the local X server named by DISPLAY (":N" or ":N.S") accepts a
// connection within a few seconds. Qt aborts the whole process when it
// cannot reach the server, so the display tests look first and fall back to
// the offscreen platform (where their OpenGL parts skip themselves).
bool xServerAnswers(const char* display) {
    if (!display || display[0] != ':') return false;
    const std::string number = std::string(display + 1).substr(0, std::string(display + 1).find('.'));
    const std::string path = "/tmp/.X11-unix/X" + number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            if (ok) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

#if defined(__SANITIZE_ADDRESS__)
// Mesa's driver is unloaded when the application closes its display, and the
// few allocations it keeps for the process's life then point into a module
// that is gone: LeakSanitizer reports them at exit with no module name for
// the suppression list to match. Pinning the loaded drivers keeps them
// attributable to "swrast_dri.so".
void keepGlDriversLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "/dri/")) static_cast<std::vector<std::string>*>(out)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

// Each test starts on an empty settings store, as it does when ctest runs it
// alone: what one test stored (a device dialog, a profile) is not the next
// test's launch settings.
class FreshSettingsStore : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        QSettings store(QStringLiteral("QELTCorp"), QStringLiteral("QuorvelTovrin"));
        store.clear();
        store.sync();
    }
};

// Each test starts with the application's look as the program started it:
// a main window puts the program's style sheet on the whole application,
// and it stays there after the window has gone.
class FreshApplicationLook : public ::testing::EmptyTestEventListener {
public:
    FreshApplicationLook()
        : m_styleSheet(qApp->styleSheet()), m_font(QApplication::font()), m_palette(QApplication::palette()) {}

private:
    void OnTestStart(const ::testing::TestInfo&) override {
        if (qApp->styleSheet() != m_styleSheet) qApp->setStyleSheet(m_styleSheet);
        if (QApplication::font() != m_font) QApplication::setFont(m_font);
        if (QApplication::palette() != m_palette) QApplication::setPalette(m_palette);
    }
    const QString m_styleSheet;
    const QFont m_font;
    const QPalette m_palette;
};

// Prints what the families the programs' texts ask for resolve to on this
// machine, so the output of a text test that fails elsewhere names the fonts
// that laid it out (.ci/debian-packages lists those the tests were checked
// with).
void printFontsFound() {
    const QFontInfo application(QApplication::font());
    QStringList found{QStringLiteral("application font \"%1\" %2 pt").arg(application.family()).arg(application.pointSizeF())};
    for (const char* family : {"Monospace", "Courier", "SF Mono", "Menlo", "Helvetica Neue", "sans-serif"})
        found << QStringLiteral("%1 -> \"%2\"").arg(QLatin1String(family), QFontInfo(QFont(QString::fromLatin1(family))).family());
    std::printf("Fonts found: %s\n", qPrintable(found.join(QStringLiteral("; "))));
    std::fflush(stdout);
}

// Sets the application font QUORVEL_TEST_APPLICATION_FONT names; false
// (with the reason on stderr) when it names none.
bool applyApplicationFont() {
    const QString named = qEnvironmentVariable("QUORVEL_TEST_APPLICATION_FONT");
    if (named.isEmpty()) return true;
    QFont font;
    if (!named.contains(QLatin1Char(',')) || !font.fromString(named) || font.pointSizeF() <= 0) {
        std::fprintf(stderr, "QUORVEL_TEST_APPLICATION_FONT \"%s\" is no \"family,points\"\n", qPrintable(named));
        return false;
    }
    QApplication::setFont(font);
    return true;
}

// False (with the families that differ on stderr) when a family that
// QUORVEL_TEST_FONTS_EXPECTED names resolves to another font.
bool fontsAsExpected() {
    bool ok = true;
    const QString expected = qEnvironmentVariable("QUORVEL_TEST_FONTS_EXPECTED");
    for (const QString& pair : expected.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString asked = pair.section(QLatin1Char('='), 0, 0).trimmed();
        const QString wanted = pair.section(QLatin1Char('='), 1).trimmed();
        const QString got = QFontInfo(QFont(asked)).family();
        if (got == wanted) continue;
        std::fprintf(stderr, "\"%s\" resolves to \"%s\", not \"%s\": are the font packages of .ci/debian-packages "
                     "installed, and does FONTCONFIG_FILE name the configuration meant?\n",
                     qPrintable(asked), qPrintable(got), qPrintable(wanted));
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new QELTQuorvel::test::ShardEnvironmentDropped);
    // Test discovery runs the binary at build time, where there may be no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // Only the display tests need the X server; everything else stays off it,
    // so a busy or missing server cannot fail them.
    bool useDisplay = std::getenv("QUORVEL_TEST_DISPLAY") && std::getenv("DISPLAY");
    if (useDisplay && !xServerAnswers(std::getenv("DISPLAY"))) {
        std::fprintf(stderr, "X server %s does not answer: running offscreen\n", std::getenv("DISPLAY"));
        useDisplay = false;
    }
    if (!std::getenv("QT_QPA_PLATFORM") && !useDisplay) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#if defined(__SANITIZE_THREAD__)
    // Qt's X11 platform takes each shared-memory segment for a window's
    // frames from the X server as a descriptor, which arrives through libxcb
    // and is closed by the platform, whose calls ThreadSanitizer is told to
    // leave alone (tsan.display.h, tsan.supp): the sanitizer never sees it
    // closed, and the next thread to open a file under that number races
    // with its arrival. Without shared memory the frames go in the X
    // requests; the programs a test starts on the X server inherit this.
    setenv("QT_XCB_NO_MITSHM", "1", 0);
#endif
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // No test opens a real microphone (a window's Audio Monitor starts on its
    // own); the audio tests choose their own input.
    setenv("QELT_AUDIO_INPUT", "none", 0);
    // Widgets note the texts and traces they paint, for the checks that no
    // two overlap and none leaves its place. A test of the shipped default
    // runs this program again with QUORVEL_TEST_PAINTS_AS_SHIPPED set, and
    // the variable then stays as the environment has it (unset).
    if (!std::getenv("QUORVEL_TEST_PAINTS_AS_SHIPPED")) setenv("QELT_RECORD_PAINTED_TEXTS", "1", 0);

    QTemporaryDir home(QDir::tempPath() + "/quorvel-test-XXXXXX");
    const QByteArray root = home.path().toLocal8Bit();
    for (const char* sub : {"config", "cache", "data", "runtime"}) QDir(home.path()).mkpath(sub);
    QFile::setPermissions(home.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    setenv("FONTCONFIG_FILE", QUORVEL_TEST_FONTS_DIR "/dejavu.conf", 0);

    QApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettingsStore);
    if (!applyApplicationFont()) return 2;
    // After the font of the configuration, so each test starts with it.
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshApplicationLook);
    ::testing::UnitTest::GetInstance()->listeners().Append(new QELTQuorvel::test::ProcessStateKept);
    printFontsFound();
    if (!fontsAsExpected()) return 1;
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    keepGlDriversLoaded();
#endif
    return result;
}
