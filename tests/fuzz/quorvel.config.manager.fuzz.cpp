// The configuration loader reads a file the user (or an editor mid-save)
// left behind: any bytes must load or be refused, and every lookup and the
// validation must then run without fault.
#include "fuzz.support.h"
#include "quorvel.config.manager.h"

#include <iostream>
#include <sstream>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    std::cout.setstate(std::ios::failbit);  // the loader's stdio lines are noise here
    std::cerr.setstate(std::ios::failbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeScratch("config.yaml", data, size);
    ConfigurationManager config;
    config.loadFromFile(path);
    (void)config.get<int>("spec.metrics.port", 9090);
    (void)config.get<double>("spec.sweep.start_hz", 1.0);
    (void)config.get<bool>("spec.logging.json_enabled", false);
    (void)config.get("spec.database.backend", "sqlite");
    (void)config.get<std::string>("spec", "");
    (void)config.hasKey("metadata.name");
    (void)config.validate();
    return 0;
}
