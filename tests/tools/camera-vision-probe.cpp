// Camera picture probe: splits one frame (a PNG or any picture Qt reads) as
// the Skeleton camera does for a lens mode, renders the shown picture in a
// vision mode or a thermal palette, writes the result and prints one JSON
// line; or prints what a device name says about a thermal camera.
//
//   camera-vision-probe [--lens-mode N] [--out RESULT.png] FRAME.png [key=value ...]
//   camera-vision-probe --name "PureThermal 2 Lepton 3.5"
//
// Keys: visionMode (0..18), palette (iron, rainbow or arctic; instead of a
// vision mode), brightness, contrast, gain, orbThreshold, orbMinDisparity,
// orbMaxDisparity, nirThreshold, nirGain, nirColor. Unset keys keep the
// Skeleton camera's defaults (vision mode 1, lens mode 5).
//
// The JSON line: {"input", "size", "lensMode", "dualLens", "splitKind",
// "lensA", "lensB" (sizes, null when not split), "shown", "render",
// "output", "outputSize"}. Exit codes: 0 done, 1 an output failed, 2 bad
// command line or unreadable input, naming it.
#include "tovrin.camera.lens.split.h"
#include "tovrin.camera.vision.h"
#include "tovrin.flir.thermal.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

using namespace QELTQuorvel;

namespace {

enum ExitCode { kDone = 0, kOutputFailed = 1, kBadInput = 2 };

int fail(int code, const QString& message) {
    std::fprintf(stderr, "camera-vision-probe: %s\n", qPrintable(message));
    return code;
}

void printJson(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

QJsonValue sizeJson(const QImage& picture) {
    if (picture.isNull()) return QJsonValue::Null;
    return QJsonArray{picture.width(), picture.height()};
}

bool parseInt(const QString& text, int* out) {
    bool ok = false;
    *out = text.toInt(&ok);
    return ok;
}

bool parseFinite(const QString& text, double* out) {
    bool ok = false;
    *out = text.toDouble(&ok);
    return ok && std::isfinite(*out);
}

// One key=value setting applied to the parameters; false when the value does
// not fit the key.
using Setter = std::function<bool(const QString&, VisionParams&)>;

Setter intKey(int VisionParams::*member) {
    return [member](const QString& text, VisionParams& p) { return parseInt(text, &(p.*member)); };
}

Setter floatKey(float VisionParams::*member) {
    return [member](const QString& text, VisionParams& p) {
        double v = 0;
        if (!parseFinite(text, &v)) return false;
        p.*member = float(v);
        return true;
    };
}

const std::map<QString, Setter>& settingKeys() {
    static const std::map<QString, Setter> keys = {
        {"visionMode", intKey(&VisionParams::visionMode)},
        {"brightness", floatKey(&VisionParams::brightness)},
        {"contrast", floatKey(&VisionParams::contrast)},
        {"gain", floatKey(&VisionParams::gain)},
        {"orbThreshold", intKey(&VisionParams::orbThreshold)},
        {"orbMinDisparity", intKey(&VisionParams::orbMinDisparity)},
        {"orbMaxDisparity", intKey(&VisionParams::orbMaxDisparity)},
        {"nirThreshold", intKey(&VisionParams::nirThreshold)},
        {"nirGain", [](const QString& text, VisionParams& p) { return parseFinite(text, &p.nirGain); }},
        {"nirColor",
         [](const QString& text, VisionParams& p) {
             p.nirColor = text;
             return true;
         }},
    };
    return keys;
}

using Palette = QImage (*)(const QImage&);

const std::map<QString, Palette>& palettes() {
    static const std::map<QString, Palette> table = {{"iron", &FLIRThermal::applyIronPalette},
                                                     {"rainbow", &FLIRThermal::applyRainbowPalette},
                                                     {"arctic", &FLIRThermal::applyArcticPalette}};
    return table;
}

int printDetection(const QString& name) {
    const FLIRDetection d = FLIRThermal::detectFromName(name);
    printJson({{"detected", d.detected},
               {"deviceName", d.deviceName},
               {"model", d.model},
               {"sensorWidth", d.sensorWidth},
               {"sensorHeight", d.sensorHeight},
               {"radiometric", d.radiometric}});
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    // The name lookup needs no application object, and must not meet one:
    // Qt's X11 plugin takes "--name" as the window class name.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--name") && i + 1 < argc) return printDetection(QString::fromLocal8Bit(argv[i + 1]));
        if (arg.startsWith(QLatin1String("--name="))) return printDetection(arg.mid(7));
    }
    // Pictures only: no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Splits a camera frame and renders it in a vision mode."));
    parser.addHelpOption();
    parser.addOptions({
        {"lens-mode", "Lens mode 0..7 (default 5, auto-detect).", "mode", "5"},
        {"out", "Write the rendered picture here (PNG by the name's suffix).", "file"},
        {"name", "Print what this device name says about a thermal camera, and exit.", "text"},
    });
    parser.addPositionalArgument("frame", "The camera frame to split and render.");
    parser.addPositionalArgument("key=value", "Vision settings.", "[key=value ...]");
    if (!parser.parse(QCoreApplication::arguments())) return fail(kBadInput, parser.errorText());
    if (parser.isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        return kDone;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) return fail(kBadInput, QStringLiteral("no frame given"));
    int lensMode = 0;
    if (!parseInt(parser.value("lens-mode"), &lensMode))
        return fail(kBadInput, QStringLiteral("bad --lens-mode \"%1\"").arg(parser.value("lens-mode")));

    VisionParams params;
    Palette palette = nullptr;
    QString render = QStringLiteral("visionMode %1").arg(params.visionMode);
    for (const QString& setting : positional.mid(1)) {
        const qsizetype eq = setting.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? setting : setting.left(eq);
        const QString value = eq < 0 ? QString() : setting.mid(eq + 1);
        if (eq < 0) return fail(kBadInput, QStringLiteral("\"%1\" is not key=value").arg(setting));
        if (key == QLatin1String("palette")) {
            const auto found = palettes().find(value);
            if (found == palettes().end())
                return fail(kBadInput, QStringLiteral("unknown palette \"%1\"; expected iron, rainbow or arctic").arg(value));
            palette = found->second;
            render = QStringLiteral("palette %1").arg(value);
            continue;
        }
        const auto setter = settingKeys().find(key);
        if (setter == settingKeys().end()) return fail(kBadInput, QStringLiteral("unknown key \"%1\"").arg(key));
        if (!setter->second(value, params))
            return fail(kBadInput, QStringLiteral("bad value \"%1\" for %2").arg(value, key));
        if (key == QLatin1String("visionMode") && !palette) render = QStringLiteral("visionMode %1").arg(params.visionMode);
    }

    const QString input = positional.first();
    QImageReader reader(input);
    const QImage frame = reader.read();
    if (frame.isNull())
        return fail(kBadInput, QStringLiteral("cannot read frame %1: %2").arg(input, reader.errorString()));

    const LensSplit split = splitLensFrame(frame, lensMode);
    QImage ghostTrail;
    const QImage result = palette ? palette(split.currentFrame)
                                  : applyVisionMode(split.currentFrame, params, split.lensA, split.lensB, ghostTrail);

    QJsonObject line{{"input", input},
                     {"size", sizeJson(frame)},
                     {"lensMode", lensMode},
                     {"dualLens", split.dualLens},
                     {"splitKind", int(split.splitKind)},
                     {"lensA", sizeJson(split.lensA)},
                     {"lensB", sizeJson(split.lensB)},
                     {"shown", sizeJson(split.currentFrame)},
                     {"render", render},
                     {"outputSize", sizeJson(result)}};
    int code = kDone;
    if (parser.isSet("out")) {
        const QString out = parser.value("out");
        line.insert("output", out);
        if (result.isNull() || !result.save(out)) code = fail(kOutputFailed, QStringLiteral("cannot write %1").arg(out));
    }
    printJson(line);
    return code;
}
