// Frequency generator render: mixes a built-in preset or one tone through
// the generator's own mix, as the sound output pulls it, and writes it to a
// 16-bit stereo WAV file at 48 kHz, as fast as the machine goes. Prints one
// JSON line.
//
//   generator-render --preset "Solfeggio Full Scale" --seconds 2 --out full.wav
//   generator-render --tone 528 [--waveform sine] [--amplitude 0.8] --seconds 1 --out tone.wav
//
// Waveforms: sine, square, triangle, sawtooth, white, pink. The JSON line:
// {"source", "tones", "frames", "channels", "rateHz", "peak", "output"}.
// Exit codes: 0 written, 1 the file could not be written, 2 a bad command
// line, naming it.
#include "tovrin.audio.wav.h"
#include "tovrin.frequency.generator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

using namespace QELTQuorvel;

namespace {

// At 48 kHz, 600 s is 28,800,000 frames or 115,200,000 bytes of 16-bit stereo. The whole sound is
// held in memory before it is written, and its size goes into a 32-bit header field, so raising
// this limit means checking both.
constexpr double kMaxSeconds = 600.0;

// Hands the code back so that main can report and leave in one return statement. Messages go to
// standard error, which keeps standard output for the JSON line.
int fail(int code, const QString& message) {
    std::fprintf(stderr, "generator-render: %s\n", qPrintable(message));
    return code;
}

// Ignores case, so "Sine" and "sine" are the same. On an unknown name it returns false and leaves
// the waveform as it was.
bool parseWaveform(const QString& name, WaveformType& waveform) {
    static const std::map<QString, WaveformType> kNames = {
        {"sine", WaveformType::Sine},         {"square", WaveformType::Square},
        {"triangle", WaveformType::Triangle}, {"sawtooth", WaveformType::Sawtooth},
        {"white", WaveformType::WhiteNoise},  {"pink", WaveformType::PinkNoise},
    };
    const auto it = kNames.find(name.toLower());
    if (it == kNames.end()) return false;
    waveform = it->second;
    return true;
}

// Appends the sample low byte first, the order WAV data needs whatever the machine's own. A value
// of 258 (0x0102) becomes 02 01, and -2 becomes FE FF.
void putPcm16(std::vector<uint8_t>& out, float sample) {
    const int32_t value = floatToPcm16(sample);
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Renders a generator preset or tone to a WAV file.");
    parser.addHelpOption();
    const QCommandLineOption presetOption("preset", "Built-in preset, by its name.", "name");
    const QCommandLineOption toneOption("tone", "One tone at this frequency (Hz).", "hz");
    const QCommandLineOption waveformOption("waveform", "Waveform of the tone (default sine).", "name", "sine");
    const QCommandLineOption amplitudeOption("amplitude", "Amplitude of the tone, 0..1 (default 0.8).", "a", "0.8");
    const QCommandLineOption secondsOption("seconds", "Length to render.", "s");
    const QCommandLineOption outOption("out", "WAV file to write.", "file");
    parser.addOptions({presetOption, toneOption, waveformOption, amplitudeOption, secondsOption, outOption});
    // parse() only reports an error, where process() would end the program with its own exit code.
    // That keeps code 2 for a bad command line, and is why help is handled by hand below.
    if (!parser.parse(app.arguments())) return fail(2, parser.errorText());
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    // The two are equal when both options are given or neither is, so one test refuses both cases.
    if (parser.isSet(presetOption) == parser.isSet(toneOption))
        return fail(2, "give exactly one of --preset and --tone");
    if (!parser.isSet(outOption) || parser.value(outOption).isEmpty()) return fail(2, "--out is required");

    bool ok = false;
    const double seconds = parser.value(secondsOption).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0.0 || seconds > kMaxSeconds)
        return fail(2, QString("--seconds must be a number above 0 and at most %1").arg(kMaxSeconds));

    QString source;
    std::vector<ToneConfig> tones;
    if (parser.isSet(presetOption)) {
        source = parser.value(presetOption);
        const auto presets = FrequencyGenerator::getAllPresets();
        // The preset name must match exactly, case included, unlike a waveform name.
        const auto it = std::find_if(presets.begin(), presets.end(),
                                     [&](const StimulationPreset& p) { return QString::fromStdString(p.name) == source; });
        if (it == presets.end()) {
            QStringList names;
            for (const StimulationPreset& p : presets) names << QString::fromStdString(p.name);
            return fail(2, QString("no preset named \"%1\"; the presets are: %2").arg(source, names.join(", ")));
        }
        tones = it->tones;
    } else {
        const double hz = parser.value(toneOption).toDouble(&ok);
        // Half the sample rate is refused as well: at 48 kHz a tone of 24000 Hz or more cannot be
        // represented.
        if (!ok || !std::isfinite(hz) || hz <= 0.0 || hz >= kGeneratorSampleRateHz / 2.0)
            return fail(2, QString("--tone must be a frequency above 0 and below %1 Hz").arg(kGeneratorSampleRateHz / 2));
        ToneConfig tone;
        tone.frequencyHz = hz;
        if (!parseWaveform(parser.value(waveformOption), tone.waveform))
            return fail(2, "unknown --waveform \"" + parser.value(waveformOption) + "\"");
        // When the option is absent, its default text "0.8" passes through the same conversion and
        // range check.
        tone.amplitude = parser.value(amplitudeOption).toDouble(&ok);
        if (!ok || !std::isfinite(tone.amplitude) || tone.amplitude < 0.0 || tone.amplitude > 1.0)
            return fail(2, "--amplitude must be a number from 0 to 1");
        tones.push_back(tone);
        source = QString("tone %1 Hz").arg(hz);
    }

    // The same path the sound output pulls: the generator's render over its
    // tone list, one device buffer at a time.
    FrequencyGenerator generator;
    generator.playTones(tones);
    // Rounds to the nearest frame, so 0.00001 s (0.48 of a frame) gives none: the loop is skipped
    // and the file holds only its header.
    const uint64_t totalFrames = static_cast<uint64_t>(std::llround(seconds * kGeneratorSampleRateHz));
    // Four bytes a frame, two channels of two bytes: 2 s is 96,000 frames and 384,000 bytes.
    const uint64_t dataBytes = totalFrames * 2 * sizeof(int16_t);
    std::vector<float> left(kGeneratorBufferFrames), right(kGeneratorBufferFrames);
    std::vector<uint8_t> pcm;
    pcm.reserve(static_cast<size_t>(dataBytes));
    float peak = 0.0f;
    for (uint64_t done = 0; done < totalFrames;) {
        // The last pass asks only for the frames still due, so the data matches the size the
        // header states.
        const size_t frames = static_cast<size_t>(std::min<uint64_t>(kGeneratorBufferFrames, totalFrames - done));
        generator.render(frames, left.data(), right.data());
        for (size_t i = 0; i < frames; ++i) {
            putPcm16(pcm, left[i]);
            putPcm16(pcm, right[i]);
            // Taken from the float samples of both channels, before they are converted to 16 bits.
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        done += frames;
    }

    const QString outPath = parser.value(outOption);
    QFile out(outPath);
    const auto header = makeWavHeader(kGeneratorSampleRateHz, 2, 16, static_cast<uint32_t>(dataBytes));
    // The checks run in order and stop at the first failure. A short write counts as one, and
    // flush() is included because buffered data may fail only when it reaches the file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(reinterpret_cast<const char*>(header.data()), header.size()) != qint64(header.size()) ||
        out.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size())) != qint64(pcm.size()) ||
        !out.flush()) {
        return fail(1, "cannot write " + outPath + ": " + out.errorString());
    }
    out.close();

    // Reached only once the file is written, so a caller that reads this line can count on the
    // output. The frame count goes in as a double, which is exact at these sizes.
    const QJsonObject line{{"source", source},
                           {"tones", int(tones.size())},
                           {"frames", double(totalFrames)},
                           {"channels", 2},
                           {"rateHz", int(kGeneratorSampleRateHz)},
                           {"peak", double(peak)},
                           {"output", outPath}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    return 0;
}
