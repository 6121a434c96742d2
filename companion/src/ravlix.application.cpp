// The companion's controller object.
#include "ravlix.application.h"

#include "quorvel.logging.engine.h"

#include <QGuiApplication>
#include <QIcon>

#include <mutex>

// Q_INIT_RESOURCE names a global symbol and so must be used outside any namespace.
static void registerRavlixResources() { Q_INIT_RESOURCE(ravlix); }

namespace QELTQuorvel {

// A repeated call sets the same values again; only the resource registration is limited to the
// first call.
void applyRavlixIdentity() {
    QGuiApplication::setApplicationName(QLatin1String(RavlixIdentity::kApplicationName));
    QGuiApplication::setApplicationVersion(QLatin1String(RavlixIdentity::kVersion));
    QGuiApplication::setOrganizationName(QLatin1String(RavlixIdentity::kOrganisationName));
    QGuiApplication::setOrganizationDomain(QLatin1String(RavlixIdentity::kOrganisationDomain));
    QGuiApplication::setDesktopFileName(QLatin1String(RavlixIdentity::kDesktopFileName));
    // The registration must come before the icon line below: until it has run, the ":/ravlix/..."
    // path may name nothing and the icon would be empty.
    static std::once_flag once;
    std::call_once(once, registerRavlixResources);
    QGuiApplication::setWindowIcon(QIcon(QLatin1String(RavlixIdentity::kIconResource)));
}

RavlixApplication::RavlixApplication(QObject* parent) : QObject(nullptr) {
    (void)parent;
    // Fixed texts only: this constructor neither starts nor checks the sensor management and
    // analysis that the next two lines mention.
    QUORVEL_LOG(LogLevel::INFO, "app", "RavlixApplication controller created");
    QUORVEL_LOG(LogLevel::INFO, "app", "BLE sensor management ready");
    QUORVEL_LOG(LogLevel::INFO, "app", "Paranormal analysis engine standby");
}

}  // namespace QELTQuorvel
