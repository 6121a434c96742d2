// The line that sums up console lines a flood kept from the window.
#include "ravlix.console.feed.h"

namespace QELTQuorvel {

QString ConsoleFeed::droppedLine(uint64_t dropped) {
    return QStringLiteral("[SYSTEM] %1 console lines not shown (too many at once)").arg(dropped);
}

}  // namespace QELTQuorvel
