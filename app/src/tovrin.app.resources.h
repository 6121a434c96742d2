// The program's compiled-in resources (icon, splash backdrop) live in a
// static library; this makes sure they are registered before first use.
#pragma once

namespace QELTQuorvel {

// Any thread; idempotent and cheap after the first call.
void ensureAppResources();

}  // namespace QELTQuorvel
