// The "Frequency Generator" dock's panel, driven through the instrument test
// bed as a user drives it: a preset chosen, Play, Stop, and what reaches the
// WAV file, the console lines and the log file.
#include "tovrin.frequency.dock.h"

#include "float.wav.read.h"
#include "instrument.testbed.run.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace QELTQuorvel;
using QELTQuorvel::test::runInstrumentTestbed;

namespace {

// The WAV output's period: 20 ms at the generator's rate.
constexpr size_t kPeriodFrames = kGeneratorSampleRateHz / 50;

// A file that can't be opened reads as empty text, so the line checks on the log then fail instead
// of passing unnoticed.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(GeneratorDockPanel, ChosenPresetPlaysIntoTheWavWithItsConsoleAndLogLines) {
    QTemporaryDir dir;
    const QString wavPath = dir.filePath("generator.wav");
    const QString logPath = dir.filePath("testbed.log");
    // The script's steps carry times in milliseconds: the preset is chosen at 0, Play follows at
    // 300 and Stop at 1300, which leaves about 1000 ms of tone. The item is picked by its label in
    // the dock, while the output lines below carry the preset's longer catalogue name.
    const auto run = runInstrumentTestbed(
        dir, "generator",
        {{"script", "@0 select:Solfeggio 528 Hz (Love)\n@300 click:Play\n@1300 click:Stop\n"}},
        {"--log", logPath, "--hold-ms", "300"}, {{"QELT_GENERATOR_OUTPUT_WAV", wavPath}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("console: [GENERATOR] Playing: Solfeggio 528 Hz - DNA Repair / Love Frequency"))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("console: [GENERATOR] Stopped")) << run.output.toStdString();

    const QString log = readText(logPath);
    // The last text stops at the colon after the source path, so the line number that follows can
    // change without breaking the test.
    for (const char* line : {"[freqgen] Audio output initialized successfully",
                             "[freqgen] Playing preset: \"Solfeggio 528 Hz - DNA Repair / Love Frequency\"",
                             "[freqgen] Preset stopped (src/tovrin.frequency.generator:"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();

    const Testing::FloatWav wav = Testing::readFloatWav(wavPath.toStdString());
    ASSERT_TRUE(wav.read);
    EXPECT_EQ(wav.channels, 2);
    // The size written in the header must equal the bytes that really follow it, which holds only
    // if the header was updated after the last samples.
    EXPECT_EQ(wav.dataBytes, wav.fileBytes - wav.dataOffset) << "header completed when the panel went";
    const std::vector<float>& left = wav.samples[0];
    // Ten periods are 0.2 s, well below the second of play, so a slow start of the program doesn't
    // fail the test.
    ASSERT_GE(left.size(), kPeriodFrames * 10) << "the tone played for a second";
    // The output writes whole periods, so a remainder would mean one was cut short. The loop below
    // steps by the same length.
    EXPECT_EQ(left.size() % kPeriodFrames, 0u);
    EXPECT_NEAR(Testing::measuredHz(left, kGeneratorSampleRateHz), 528.0, 0.5);
    // Only periods that carried sound were written: none is all silence.
    for (size_t at = 0; at < left.size(); at += kPeriodFrames) {
        const auto begin = left.begin() + static_cast<std::ptrdiff_t>(at);
        ASSERT_TRUE(std::any_of(begin, begin + kPeriodFrames, [](float x) { return x != 0.0f; }))
            << "silent period at frame " << at;
    }
}

// The panel is open for the run but Play is never clicked. The file must still exist with a
// readable header, and the silence of an idle generator must not be written into it.
TEST(GeneratorDockPanel, IdleDockLeavesTheWavAtItsHeader) {
    QTemporaryDir dir;
    const QString wavPath = dir.filePath("generator.wav");
    const auto run = runInstrumentTestbed(dir, "generator", {}, {"--hold-ms", "1000"},
                                          {{"QELT_GENERATOR_OUTPUT_WAV", wavPath}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const Testing::FloatWav wav = Testing::readFloatWav(wavPath.toStdString());
    ASSERT_TRUE(wav.read);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.fileBytes, wav.dataOffset) << "nothing but the header";
    EXPECT_EQ(wav.dataBytes, 0u);
}
