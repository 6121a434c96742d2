// Spoken alerts of the instrument tabs: a small speech interface, its
// espeak-ng back end (one child process per utterance, started from an
// argument list, never through a shell) and the voice names the settings
// offer mapped to espeak-ng voices.
#pragma once

#include "tovrin.child.environment.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace QELTQuorvel {

// One utterance. `voiceName` is a settings voice ("Samantha", "Alex", ...).
struct SpeechRequest {
    QString voiceName;
    int wordsPerMinute = 0;
    QString text;
};

enum class SpeechStart {
    Started,  // a process now speaks the text
    Busy,     // this output still speaks an earlier text; the new one is skipped
    Failed,   // the process could not be started (the back end says why, once)
};

// One speaker per instrument: at most one utterance of it runs at a time.
class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Any thread. Never waits for the utterance.
    virtual SpeechStart speak(const SpeechRequest& request) = 0;
};

// The espeak-ng voice spoken for a settings voice name: Samantha en-us+f3,
// Alex en-us+m3, Daniel en-gb+m3, Karen en-gb+f4, Fred en-us+m1, Victoria
// en-us+f2; an empty or unknown name speaks as Samantha. Pure.
QString espeakVoiceFor(const QString& voiceName);
// The settings voice names in the settings' order, Samantha first. Pure.
QStringList speechVoiceNames();

// The arguments after the program name: "-v <voice> -s <wpm>", then
// "-w <wavPath>" when `wavPath` is not empty, then the text. Pure.
QStringList espeakArguments(const SpeechRequest& request, const QString& wavPath = {});

// Speaks through the espeak-ng program. With a speech folder (QELT_SPEECH_DIR)
// every utterance is written to "<folder>/speech-<n>.wav" (n counts from 1
// across the process) instead of the sound card, and its argument list is
// appended as one line to "<folder>/speech.log".
class EspeakSpeech : public SpeechOutput {
public:
    static constexpr char kProgram[] = "espeak-ng";

    // `program` is looked up on PATH when it holds no slash. Takes the copy of
    // the environment every utterance's program gets (ChildEnvironment), so
    // `speak` on another thread never reads the live one.
    explicit EspeakSpeech(QString speechDir = {}, std::string program = kProgram);
    // How long a running utterance may take to end on SIGTERM before it
    // is killed: espeak-ng ends at once, a hung one never would.
    static constexpr int kTerminateGraceMs = 200;

    // Ends a running utterance (SIGTERM, then SIGKILL after
    // kTerminateGraceMs) and joins its watcher thread: blocks at most about
    // kTerminateGraceMs.
    ~EspeakSpeech() override;

    // Any thread. Busy while the previous child runs. A program that cannot
    // be started logs one WARN per program name and process, then Failed.
    SpeechStart speak(const SpeechRequest& request) override;

    // Any thread. Blocks until no child of this output runs, at most
    // `timeoutMs`; true when idle.
    bool waitIdle(int timeoutMs);
    bool isBusy() const { return m_busy.load(std::memory_order_acquire); }

    EspeakSpeech(const EspeakSpeech&) = delete;
    EspeakSpeech& operator=(const EspeakSpeech&) = delete;

private:
    void watch(pid_t child);  // watcher thread: reaps the child

    QString m_speechDir;
    std::string m_program;
    const ChildEnvironment m_environment;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::atomic<bool> m_busy{false};
    pid_t m_child = -1;
    std::thread m_watcher;
};

// The speaker the program uses: espeak-ng, writing to QELT_SPEECH_DIR when
// that variable is set and not empty. The thread that makes the widgets
// speaking through it (the GUI thread): it reads the environment.
std::shared_ptr<SpeechOutput> makeSpeechOutput();

}  // namespace QELTQuorvel
