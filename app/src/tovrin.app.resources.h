// The program's compiled-in resources (icon, splash backdrop) live in a
// static library; this makes sure they are registered before first use.
#pragma once

namespace QELTQuorvel {

// Any thread; idempotent and cheap after the first call.
void ensureAppResources();

// GUI thread, once the application object exists: its names, version,
// organisation, window icon and desktop entry name (tovrin.app.identity.h).
void applyAppIdentity();

}  // namespace QELTQuorvel
