// A settings profile is a file from elsewhere: any bytes must import or be
// refused with a message, never crash the store.
#include "fuzz.support.h"
#include "tovrin.settings.io.h"
#include "tovrin.settings.store.h"

#include <QCoreApplication>
#include <QString>

#include <cstdlib>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quietLogging();
    setenv("XDG_CONFIG_HOME", (fuzz::scratchDir() + "/config").c_str(), 1);
    static QCoreApplication app(*argc, *argv);
    // Known keys with typed defaults, so typed conversion is exercised too.
    static FeatureSettings waterfall("Waterfall", "Waterfall");
    waterfall.registerDefault("historySize", 200);
    waterfall.registerDefault("minDb", -120.0);
    waterfall.registerDefault("showGrid", true);
    waterfall.registerDefault("gradient", QString("qelt-cosmic"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeScratch("profile.yaml", data, size);
    QString error;
    (void)SettingsIO::importProfile(QString::fromStdString(path), &error);
    return 0;
}
