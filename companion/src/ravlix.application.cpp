// The companion's controller object.
#include "ravlix.application.h"

#include "quorvel.logging.engine.h"

namespace QELTQuorvel {

RavlixApplication::RavlixApplication(QObject* parent) : QObject(nullptr) {
    (void)parent;
    QUORVEL_LOG(LogLevel::INFO, "app", "RavlixApplication controller created");
    QUORVEL_LOG(LogLevel::INFO, "app", "BLE sensor management ready");
    QUORVEL_LOG(LogLevel::INFO, "app", "Paranormal analysis engine standby");
}

}  // namespace QELTQuorvel
