// Speech through espeak-ng: the voice map, the argument lists, one utterance
// per speaker at a time, a missing program said once, and one real espeak-ng
// run writing its WAV and log line under QELT_SPEECH_DIR.
#include "tovrin.audio.speech.h"

#include "log.capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;

namespace {

// The last three rows share Samantha's voice: a name that is not matched exactly falls back to it
// and is not an error.
TEST(SpeechVoices, SettingsNamesMapToEspeakVoices) {
    const struct {
        const char* name;
        const char* voice;
    } kCases[] = {
        {"Samantha", "en-us+f3"}, {"Alex", "en-us+m3"},     {"Daniel", "en-gb+m3"},
        {"Karen", "en-gb+f4"},    {"Fred", "en-us+m1"},     {"Victoria", "en-us+f2"},
        {"", "en-us+f3"},         // empty-voice-speaks-as-samantha
        {"Zarvox", "en-us+f3"},   // unknown-macos-voice-speaks-as-samantha
        {"samantha", "en-us+f3"}, // names-are-case-sensitive-like-the-stored-choices
    };
    for (const auto& c : kCases) EXPECT_EQ(espeakVoiceFor(c.name), QString(c.voice)) << c.name;
}

TEST(SpeechArguments, VoiceRateOptionalWavThenText) {
    // The text comes last and stays one argument even with spaces and a comma in it. Without a WAV
    // path the -w pair is left out altogether.
    EXPECT_EQ(espeakArguments({"Karen", 120, "child"}),
              (QStringList{"-v", "en-gb+f4", "-s", "120", "child"}));
    EXPECT_EQ(espeakArguments({"", 220, "red alert, proximity"}, "/tmp/x/speech-3.wav"),
              (QStringList{"-v", "en-us+f3", "-s", "220", "-w", "/tmp/x/speech-3.wav", "red alert, proximity"}));
}

// A stand-in for espeak-ng: a shell script `name` in dir; its path.
QString writeSpeakerScript(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n" + body.toUtf8());
    // The script has to be closed before it is started: its content must be on disk, and Linux
    // refuses to run a file that is still open for writing.
    script.close();
    // Without the execute permission the script could not be started as a program.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A stand-in for espeak-ng that runs until the test lets it go, so "one
// utterance at a time" can be seen without timing.
QString writeHeldSpeaker(const QTemporaryDir& dir) {
    // The script adds its arguments as one line to calls.txt and then loops until a file named
    // release exists. echo joins the arguments with spaces, so the quoting of the text is not
    // visible there.
    return writeSpeakerScript(dir, "held-speaker",
                              QString("echo \"$@\" >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.01; done\n")
                                  .arg(dir.filePath("calls.txt"), dir.filePath("release")));
}

TEST(EspeakSpeech, OneUtteranceAtATimeLaterOnesSkipped) {
    QTemporaryDir dir;
    // The first argument is empty, so no WAV is written; the recorded calls below have no -w.
    EspeakSpeech speech({}, writeHeldSpeaker(dir).toStdString());
    EXPECT_EQ(speech.speak({"Alex", 220, "proximity detected"}), SpeechStart::Started);
    EXPECT_TRUE(speech.isBusy());
    // Refused requests are dropped and not queued: calls.txt holds no trace of them after the
    // speaker is free again.
    EXPECT_EQ(speech.speak({"Alex", 220, "red alert, proximity"}), SpeechStart::Busy);
    EXPECT_EQ(speech.speak({"Alex", 220, "red alert, proximity"}), SpeechStart::Busy);

    // Creating the file is enough, as the script only tests whether it exists. It stays there, so
    // the next utterance ends without being held.
    QFile(dir.filePath("release")).open(QIODevice::WriteOnly);
    // A new utterance is accepted only once the first child has ended; speaking earlier would give
    // Busy.
    ASSERT_TRUE(speech.waitIdle(10000));
    EXPECT_EQ(speech.speak({"Fred", 120, "key"}), SpeechStart::Started);
    ASSERT_TRUE(speech.waitIdle(10000));

    QFile calls(dir.filePath("calls.txt"));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(calls.readAll()),
              "-v en-us+m3 -s 220 proximity detected\n-v en-us+m1 -s 120 key\n");
}

TEST(EspeakSpeech, DestructionEndsARunningUtterance) {
    QTemporaryDir dir;
    auto speech = std::make_unique<EspeakSpeech>(QString(), writeHeldSpeaker(dir).toStdString());
    ASSERT_EQ(speech->speak({"Alex", 120, "wait"}), SpeechStart::Started);
    speech.reset();  // must not hang on the held child
    SUCCEED();
}

// A speaker that ignores SIGTERM (a hung espeak-ng): the destructor, which
// runs on the GUI thread when a tab or the window goes, waited for it for
// ever. It is killed once the terminate did not end it.
TEST(EspeakSpeech, DestructionEndsASpeakerThatIgnoresTheTerminate) {
    QTemporaryDir dir;
    // The script writes its own process id. The exec that follows keeps that id and keeps SIGTERM
    // ignored, so the id belongs to the sleeping process.
    const QString pidFile = dir.filePath("pid");
    const QString path =
        writeSpeakerScript(dir, "stubborn-speaker", QString("trap '' TERM\necho $$ > '%1'\nexec sleep 60\n").arg(pidFile));
    auto speech = std::make_unique<EspeakSpeech>(QString(), path.toStdString());
    ASSERT_EQ(speech->speak({"Alex", 120, "wait"}), SpeechStart::Started);
    pid_t child = 0;
    // Waits up to 5 s in steps of 10 ms. A missing or still empty file gives 0 and is tried again.
    // The trap is set before the id is written, so a valid id also proves that SIGTERM is already
    // ignored.
    for (int waited = 0; child <= 0 && waited < 5000; waited += 10) {
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly)) child = file.readAll().trimmed().toInt();
        if (child <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child, 0);
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    // The destructor runs on its own thread, so a hang becomes a failed check and does not block
    // the whole test program.
    std::thread destroyer([&] {
        speech.reset();
        destroyed.set_value();
    });
    // 10 s is well below the script's sleep of 60 s, so the child ending by itself cannot pass for
    // a kill.
    const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) ::kill(child, SIGKILL);  // lets the stuck destructor finish
    // The thread uses locals of this test and must be joined before they go; destroying it
    // unjoined would end the program.
    destroyer.join();
    EXPECT_TRUE(ended) << "the destructor waited on the hung speaker";
}

TEST(EspeakSpeech, MissingProgramWarnsOncePerProcess) {
    LogCapture log;
    // Two objects with the same missing program, to show that the warning is limited across
    // objects and not per object.
    EspeakSpeech first({}, "espeak-ng-not-installed-here");
    EspeakSpeech second({}, "espeak-ng-not-installed-here");
    // Each attempt still reports Failed to its caller; only the log line is held back after the
    // first.
    EXPECT_EQ(first.speak({"Alex", 120, "one"}), SpeechStart::Failed);
    EXPECT_EQ(first.speak({"Alex", 120, "two"}), SpeechStart::Failed);
    EXPECT_EQ(second.speak({"Alex", 120, "three"}), SpeechStart::Failed);
    EXPECT_FALSE(first.isBusy());
    log.drain();
    EXPECT_EQ(log.count(LogLevel::WARN, "speech", "Cannot start espeak-ng-not-installed-here"), 1u);
}

TEST(EspeakSpeech, RealEspeakWritesWavAndLogLineUnderSpeechDir) {
    if (QStandardPaths::findExecutable(EspeakSpeech::kProgram).isEmpty())
        GTEST_SKIP() << "espeak-ng is not installed (Debian package espeak-ng)";
    QTemporaryDir dir;
    qputenv("QELT_SPEECH_DIR", dir.path().toLocal8Bit());
    const std::shared_ptr<SpeechOutput> output = makeSpeechOutput();
    // The variable is removed before anything is spoken, so the folder must have been read when
    // the output was made. This also keeps it from affecting other tests in the process.
    qunsetenv("QELT_SPEECH_DIR");
    // waitIdle() is called on the concrete type, and the cast also checks that the factory chose
    // espeak-ng.
    auto* speech = dynamic_cast<EspeakSpeech*>(output.get());
    ASSERT_NE(speech, nullptr);
    ASSERT_EQ(speech->speak({"Daniel", 120, "child"}), SpeechStart::Started);
    ASSERT_TRUE(speech->waitIdle(30000));

    const QStringList wavs = QDir(dir.path()).entryList({"speech-*.wav"}, QDir::Files);
    ASSERT_EQ(wavs.size(), 1);
    QFile wav(dir.filePath(wavs.front()));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    // The first 12 bytes are RIFF, a 4-byte size and WAVE; the size between the two tags is not
    // checked.
    const QByteArray header = wav.read(12);
    EXPECT_TRUE(header.startsWith("RIFF") && header.endsWith("WAVE"));
    // More than a bare header, so some sound was written.
    EXPECT_GT(wav.size(), 1000);

    QFile log(dir.filePath("speech.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    // One utterance gives one line: the program and its arguments joined with spaces, naming the
    // very WAV file found in the folder.
    EXPECT_EQ(lines.front(), QString("espeak-ng -v en-gb+m3 -s 120 -w %1 child").arg(wav.fileName()));
}

}  // namespace
