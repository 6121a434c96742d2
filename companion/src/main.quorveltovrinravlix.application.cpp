// Entry point of qelt-quorveltovrinravlix, the BLE environmental sensor
// companion: brings configuration, logging, database and alerts up, runs the
// window, and takes everything down again in order.
#include "quorvel.build.stamp.h"
#include "quorvel.config.manager.h"
#include "quorvel.logging.engine.h"
#include "ravlix.application.h"
#include "ravlix.launch.h"
#include "ravlix.main.window.h"
#include "ravlix.signals.h"
#include "ravlix.startup.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

void printBanner() {
    std::cout << R"(
+--------------------------------------------------------------+
|   ____      _    __     __ _      ___ __  __                 |
|  |  _ \    / \   \ \   / /| |    |_ _|\ \/ /                 |
|  | |_) |  / _ \   \ \ / / | |     | |  \  /                  |
|  |  _ <  / ___ \   \ V /  | |___  | |  /  \                  |
|  |_| \_\/_/   \_\   \_/   |_____||___|/_/\_\                 |
|                                                              |
|  QELT-QuorvelTovrinRavlix                                    |
|  Environmental Sensor Monitor                                |
|  QELT Corporation - https://qeltcorp.example                 |
+--------------------------------------------------------------+
)" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace QELTQuorvel;

    BuildStamp::installBuildStamp();
    printBanner();
    installTerminationHandlers();
    // The application object aborts without a screen; --help and --version
    // must still answer over ssh or on a plain console.
    ConfigurationManager::answerInfoOptionsWithoutDisplay(argc, argv);

    QApplication app(argc, argv);
    applyRavlixIdentity();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // A signal that arrives during start-up wakes the loop as soon as it runs.
    TerminationWatcher watcher;
    QObject::connect(&watcher, &TerminationWatcher::terminationRequested, &app, &QApplication::quit);

    const ProgramLayout layout = currentProgramLayout();
    enterWorkingDir(layout);  // on failure the current folder keeps the data

    RavlixStartup startup(layout, argc, argv, std::cerr);
    startup.loadConfiguration();
    startup.setupLogging();
    startup.logIdentity();
    startup.enableHotReload();
    startup.createDataFolders();
    startup.connectDatabase();
    startup.setupAlerts();

    auto controller = std::make_unique<RavlixApplication>();
    QUORVEL_LOG(LogLevel::INFO, "main", "RavlixApplication controller initialized");

    auto* window = new RavlixMainWindow();
    for (const QString& line : startup.consoleLines()) window->appendLog(line);
    window->show();
    startup.logReady();

    const int result = app.exec();

    startup.logShuttingDown();
    // The links go first, so no late reading, message or correlation meets a
    // service that is already down.
    window->stopLinks();
    startup.shutdown();
    delete window;
    controller.reset();
    return result;
}
