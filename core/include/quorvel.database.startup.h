// The database step of both programs' start-up: open the alert database,
// run its migrations, and when the file cannot be used say once why and
// what follows, instead of lines that read as if all went well.
#pragma once

#include "quorvel.logging.engine.h"

#include <functional>
#include <memory>
#include <string>

namespace QELTQuorvel {

class IDatabaseBackend;

struct DatabaseStartupHooks {
    // Receives every line of the step (module "database"), so that each
    // program logs it under its own source position.
    std::function<void(LogLevel level, const std::string& module, const std::string& message)> log;
    // Called once the database is open, before the migrations run.
    std::function<void()> connected;
};

// "Database <path> cannot be used (<reason>): alerts will be kept in memory only"
std::string unusableDatabaseMessage(const std::string& shownPath, const std::string& reason);

// Start-up thread; blocks while the database opens and migrates. Opens
// `connection` with the back end named `backend`, then applies the
// migrations in `migrationsFolder`. Returns the database, or null when it
// cannot keep alerts: the open failed, the file refused the write-ahead
// journal (read-only, or not a database), the migrations failed, or the
// database has no table alert_events after them (none in the folder: the
// file is then left untouched, "Migrations missing: ..."). Each of
// those ends with one ERROR line naming the path (passwords masked), the
// database's reason and the consequence; a database that opened is closed
// again before returning null.
std::shared_ptr<IDatabaseBackend> openAlertDatabase(const std::string& backend, const std::string& connection,
                                                    const std::string& migrationsFolder,
                                                    const DatabaseStartupHooks& hooks);

}  // namespace QELTQuorvel
