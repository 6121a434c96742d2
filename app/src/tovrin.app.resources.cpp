// Registration of resources/quorveltovrin.qrc.
#include "tovrin.app.resources.h"

#include "tovrin.app.identity.h"

#include <QGuiApplication>
#include <QIcon>
#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE names a global symbol and so must be used outside any namespace.
static void registerQuorvelResources() { Q_INIT_RESOURCE(quorveltovrin); }

namespace QELTQuorvel {

// The flag is shared by all callers, so a thread that arrives while another is still registering
// waits in call_once and returns only when the resources can be read.
void ensureAppResources() {
    static std::once_flag once;
    std::call_once(once, registerQuorvelResources);
}

void applyAppIdentity() {
    QGuiApplication::setApplicationName(QString::fromLatin1(AppIdentity::kApplicationName));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(AppIdentity::kVersion));
    QGuiApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganisationName));
    QGuiApplication::setOrganizationDomain(QString::fromLatin1(AppIdentity::kOrganisationDomain));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppIdentity::kDesktopFileName));
    // Registration has to come before the icon line: a path that starts with ":" finds nothing
    // until the resource data is registered.
    ensureAppResources();
    QGuiApplication::setWindowIcon(QIcon(QString::fromLatin1(AppIdentity::kIconResource)));
}

}  // namespace QELTQuorvel
