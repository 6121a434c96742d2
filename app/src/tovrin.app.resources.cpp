// Registration of resources/quorveltovrin.qrc.
#include "tovrin.app.resources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE names a global symbol and so must be used outside any namespace.
static void registerQuorvelResources() { Q_INIT_RESOURCE(quorveltovrin); }

namespace QELTQuorvel {

void ensureAppResources() {
    static std::once_flag once;
    std::call_once(once, registerQuorvelResources);
}

}  // namespace QELTQuorvel
