// Migration files come from a folder anyone may have edited: the first line
// of the input is taken as a file name, the rest as its SQL. A bad name is
// passed over and bad SQL is rolled back; neither may crash the engine.
#include "fuzz.support.h"
#include "quorvel.database.migration.h"
#include "quorvel.database.sqlite.h"

#include <filesystem>
#include <fstream>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    std::string name = text.substr(0, std::min(nl, size_t{200}));
    std::string sql = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "001_empty.sql";

    const fs::path folder = fuzz::scratchDir() + "/migrations";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << sql;
    std::ofstream(folder / "002_second.sql") << "CREATE TABLE IF NOT EXISTS t2(x INTEGER);";

    std::shared_ptr<IDatabaseBackend> db = DatabaseFactory::createAndConnect("sqlite", ":memory:");
    if (!db) return 0;
    MigrationEngine engine(db);
    (void)engine.parseMigrationFiles(folder.string());
    (void)engine.migrate(folder.string());
    (void)engine.getAppliedMigrations();
    return 0;
}
