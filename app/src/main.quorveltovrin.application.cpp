// Entry point of qelt-quorveltovrin: banner, signal handling, application
// object, splash screen, the start-up steps, the event loop, then shutdown
// with the window deleted last.
#include "quorvel.build.stamp.h"
#include "quorvel.config.manager.h"
#include "quorvel.logging.engine.h"
#include "tovrin.app.identity.h"
#include "tovrin.app.launch.h"
#include "tovrin.app.resources.h"
#include "tovrin.app.signals.h"
#include "tovrin.app.startup.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.window.h"
#include "tovrin.splash.screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QScreen>
#include <QSplashScreen>
#include <QStyleFactory>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using namespace QELTQuorvel;

constexpr char kBanner[] = R"BANNER(
   ___  _____ _   _____     ___                          _ _____              _
  / _ \| ____| | |_   _|   / _ \ _   _  ___  _ ____   _____| |_   _|____   ___ __(_)_ __
 | | | |  _| | |   | |____| | | | | | |/ _ \| '__\ \ / / _ \ | | |/ _ \ \ / / '__| | '_ \
 | |_| | |___| |___| |____| |_| | |_| | (_) | |   \ V /  __/ | | | (_) \ V /| |  | | | | |
  \__\_\_____|_____|_|     \__\_\\__,_|\___/|_|    \_/ \___|_| |_|\___/ \_/ |_|  |_|_| |_|

  Tactical Trovner  -  QELT Corporation  -  qeltcorp.example)BANNER";

// Tests may shorten the splash's minimum time (never lengthen it).
qint64 splashMinimumMs() {
    // The flag stays false both when the variable is unset and when its text is not an integer;
    // these cases and a negative value all give the full minimum, while 0 is taken as it stands.
    bool ok = false;
    const qint64 value = qEnvironmentVariableIntValue("QELT_SPLASH_MIN_MS", &ok);
    if (!ok || value < 0) return StartupSequence::kSplashMinimumMs;
    return std::min(value, StartupSequence::kSplashMinimumMs);
}

// Qt returns a null screen when none is attached, so each caller names the ratio it wants then:
// 2.0 for a dumped splash image, 1.0 for the splash on display.
double primaryScreenRatio(double fallback) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    BuildStamp::installBuildStamp();
    std::fputs(kBanner, stdout);
    std::fputs("\n", stdout);
    // When stdout is a pipe or a file it is fully buffered; without the flush, later lines on
    // stderr could come out ahead of the banner.
    std::fflush(stdout);

    installTerminationHandlers();
    // The application object aborts without a screen; --help and --version
    // must still answer over ssh or on a plain console.
    ConfigurationManager::answerInfoOptionsWithoutDisplay(argc, argv);

    // Qt takes argc by reference and strips the options it recognises itself, so the start-up
    // sequence further down receives what is left.
    QApplication app(argc, argv);
    applyAppIdentity();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    TerminationWatcher termination;

    const ProgramLayout layout = currentProgramLayout();
    QString layoutError;
    if (!enterWorkingDir(layout, &layoutError)) {
        std::cerr << "[QuorvelTovrin] Data folder unusable (" << layoutError.toStdString()
                  << "), staying in the current folder" << std::endl;
    }

    const QStringList arguments = QCoreApplication::arguments();
    // A dump run ends here, before a splash is shown or any start-up step has run.
    if (const QString target = findDumpSplashTarget(arguments); !target.isEmpty())
        return dumpSplash(target, primaryScreenRatio(2.0), std::cerr);

    auto splash = std::make_unique<QSplashScreen>(buildSplashPixmap(primaryScreenRatio(1.0)));
    splash->setFont(splashBootLineFont());
    splash->show();
    // The event loop does not run until exec(), and the start-up steps hold this thread; without
    // this call the splash could stay unpainted while they work.
    QCoreApplication::processEvents();

    QElapsedTimer splashShown;
    splashShown.start();
    const BootMessageCallback boot = makeBootMessageCallback(splash.get(), std::make_shared<BootLineList>());
    boot(QStringLiteral("[BOOT] QELT-QuorvelTovrin starting\u2026"));

    StartupSequence startup(arguments, argc, argv, layout, boot, std::cerr);
    startup.loadConfiguration();
    startup.setupLogging();
    startup.logIdentity();
    startup.enableHotReload();
    startup.createDataFolders();
    startup.connectDatabase();
    startup.setupAlerts();
    startup.startMetrics();
    TovrinMainWindow* window = startup.buildWindow();

    StartupSequence::waitForSplash(splashShown, splashMinimumMs());
    window->show();
    // Waits for the window to appear and then closes the splash; the splash object itself lives on
    // until the reset at the end.
    splash->finish(window);
    startup.logReady();

    QObject::connect(&termination, &TerminationWatcher::terminationRequested, &app, &QCoreApplication::quit);
    armQuitTimerIfRequested(app);
    // A quit() issued before exec() has no effect, so a termination asked for during start-up,
    // before the connection above existed, would be lost. The flag catches it and skips the loop
    // with exit code 0.
    const int exitCode = termination.quitRequested() ? 0 : app.exec();
    writeWindowSummaryIfRequested(*window);

    // What feeds the window stops before the services it feeds go.
    window->stopLinks();
    startup.shutdown();
    // A widget must be destroyed while the QApplication exists, and nothing else deletes this raw
    // pointer before main returns.
    delete window;
    splash.reset();
    return exitCode;
}
