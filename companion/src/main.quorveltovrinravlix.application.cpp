// Entry point of qelt-quorveltovrinravlix.
#include "quorvel.logging.engine.h"
#include "quorvel.logging.sinks.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    using namespace QELTQuorvel;
    QApplication app(argc, argv);
    QApplication::setApplicationName("QELT-QuorvelTovrinRavlix");
    QApplication::setApplicationVersion("1.2.0");
    auto& logging = LoggingEngine::instance();
    logging.addSink(std::make_shared<ConsoleSink>());
    QUORVEL_LOG(LogLevel::INFO, "main", "QELT-QuorvelTovrinRavlix starting");
    logging.shutdown();
    return 0;
}
