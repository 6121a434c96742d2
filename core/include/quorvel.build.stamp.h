// The build stamp the programs report (splash, console, log, --version):
// when the build was made and from which source revision.
//
// Only the two programs carry their build's stamp: each links the small
// source cmake/QuorvelBuildStamp.cmake writes on every build, whose
// installBuildStamp() the program's main() calls first. The library and the
// tests and tools that link it carry none, so a new commit recompiles that
// one file and relinks the two programs, nothing else.
#pragma once

namespace QELTQuorvel::BuildStamp {

// Any thread; never blocks. Static text; "unknown" until a stamp is set.
// UTC, ISO 8601 with a trailing "Z" ("2026-05-29T23:55:27Z"): the time of
// SOURCE_DATE_EPOCH when the build set it, else of the source's commit,
// else of the build folder's configuration.
const char* buildTime();
// The first 12 hex digits of the source's git revision ("2cc8caa0d41e"),
// with "-dirty" added when tracked files differed from that commit, or
// "unknown" when the source was not a git checkout.
const char* buildRevision();

// Any thread; never blocks. Both texts must live as long as the process
// (the generated source passes string literals); a null keeps the old one.
void setStamp(const char* time, const char* revision);

// Defined only in the programs' generated stamp source: sets this build's
// stamp. main() calls it before anything reports the stamp.
void installBuildStamp();

}  // namespace QELTQuorvel::BuildStamp
