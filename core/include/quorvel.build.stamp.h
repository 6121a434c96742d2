// The build stamp both programs and the library report (splash, console,
// log, --version): when the build was made and from which source revision.
// Its definition is generated on every build by cmake/QuorvelBuildStamp.cmake,
// alone in its own small source file, so a new commit recompiles only that.
#pragma once

namespace QELTQuorvel::BuildStamp {

// Any thread; never blocks. Static text, owned by the library.
// UTC, ISO 8601 with a trailing "Z" ("2026-05-29T23:55:27Z"): the time of
// SOURCE_DATE_EPOCH when the build set it, else of the source's commit,
// else of the build folder's configuration.
const char* buildTime();
// The short git revision of the source ("2cc8caa"), or "unknown" when the
// source was not a git checkout.
const char* buildRevision();

}  // namespace QELTQuorvel::BuildStamp
