// A settings profile is a file from elsewhere: any bytes must import or be
// refused with a message, never crash the store.
#include "fuzz.support.h"
#include "tovrin.settings.io.h"
#include "tovrin.settings.profile.check.h"
#include "tovrin.settings.store.h"

#include <QCoreApplication>
#include <QString>

#include <cstdlib>

using namespace QELTQuorvel;

namespace QELTQuorvel {

// The rows an import checks against: one group with a row of every kind that
// stores a value, in place of the program's feature tabs, which this target
// does not link.
std::map<QString, QList<SettingSpec>> storedSettingRows() {
    auto row = [](const char* key, SettingSpec::Type type, QVariant value, double minValue = 0.0,
                  double maxValue = 0.0) {
        SettingSpec spec;
        spec.key = QString::fromLatin1(key);
        spec.label = spec.key;
        spec.type = type;
        spec.defaultValue = value;
        spec.minValue = minValue;
        spec.maxValue = maxValue;
        return spec;
    };
    SettingSpec gradient = row("gradient", SettingSpec::Choice, QString("qelt-cosmic"));
    gradient.choiceLabels = {"Cosmic", "Thermal"};
    gradient.choiceValues = {QString("qelt-cosmic"), QString("thermal")};
    SettingSpec player = row("player", SettingSpec::String, QString(""));
    player.runsProgram = true;
    return {{QStringLiteral("Waterfall"),
             {row("display", SettingSpec::Section, QVariant()), row("historySize", SettingSpec::Int, 200, 10, 2000),
              row("minDb", SettingSpec::Double, -120.0, -200.0, 0.0), row("showGrid", SettingSpec::Bool, true),
              row("brightness", SettingSpec::Slider, 50, 0, 100), row("title", SettingSpec::String, QString("")),
              row("exportDir", SettingSpec::DirPath, QString("")), gradient, player}}};
}

}  // namespace QELTQuorvel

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
