// Spoken alerts through espeak-ng.
#include "tovrin.audio.speech.h"

#include "quorvel.logging.engine.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

namespace QELTQuorvel {

namespace {

constexpr char kModule[] = "speech";

// Process-wide: utterance files are numbered across every speaker, and the
// log of argument lists is shared by them.
std::atomic<int> g_utteranceCounter{0};
std::mutex g_speechLogMutex;

// A missing program is said once per program name, not once per utterance.
bool firstFailureOf(const std::string& program) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard<std::mutex> lock(mutex);
    return warned.insert(program).second;
}

// The quotes are for the log's reader only; the child gets each argument unquoted through argv.
QString logLineFor(const std::string& program, const QStringList& args) {
    QStringList shown{QString::fromStdString(program)};
    for (const QString& arg : args) shown << (arg.contains(QLatin1Char(' ')) ? QLatin1Char('"') + arg + QLatin1Char('"') : arg);
    return shown.join(QLatin1Char(' '));
}

}  // namespace

namespace {

struct VoiceMap {
    const char* name;
    const char* voice;
};
// The first entry is also the fallback for unknown names in espeakVoiceFor, and speechVoiceNames
// lists the names in this order.
constexpr VoiceMap kVoices[] = {
    {"Samantha", "en-us+f3"}, {"Alex", "en-us+m3"}, {"Daniel", "en-gb+m3"},
    {"Karen", "en-gb+f4"},    {"Fred", "en-us+m1"}, {"Victoria", "en-us+f2"},
};

}  // namespace

QString espeakVoiceFor(const QString& voiceName) {
    for (const VoiceMap& entry : kVoices)
        if (voiceName == QLatin1String(entry.name)) return QString::fromLatin1(entry.voice);
    return QString::fromLatin1(kVoices[0].voice);
}

QStringList speechVoiceNames() {
    QStringList names;
    for (const VoiceMap& entry : kVoices) names << QString::fromLatin1(entry.name);
    return names;
}

QStringList espeakArguments(const SpeechRequest& request, const QString& wavPath) {
    QStringList args{QStringLiteral("-v"), espeakVoiceFor(request.voiceName), QStringLiteral("-s"),
                     QString::number(request.wordsPerMinute)};
    // With -w espeak-ng writes the speech to that file instead of playing it.
    if (!wavPath.isEmpty()) args << QStringLiteral("-w") << wavPath;
    args << request.text;
    return args;
}

EspeakSpeech::EspeakSpeech(QString speechDir, std::string program)
    : m_speechDir(std::move(speechDir)), m_program(std::move(program)), m_environment(ChildEnvironment::capture()) {}

EspeakSpeech::~EspeakSpeech() {
    {
        // wait_for releases this lock while it waits, which lets the watcher take it, clear m_busy
        // and signal.
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto reaped = [this] { return !m_busy.load(std::memory_order_acquire); };
        // Not yet reaped while busy, so the id still names our child. One
        // that ignores the terminate is killed, so the join below never
        // waits on a hung speaker.
        if (!reaped() && m_child > 0) {
            ::kill(m_child, SIGTERM);
            if (!m_idle.wait_for(lock, std::chrono::milliseconds(kTerminateGraceMs), reaped) && m_child > 0)
                ::kill(m_child, SIGKILL);
        }
    }
    // Joined after the lock is released, because the watcher needs m_mutex for its last step.
    if (m_watcher.joinable()) m_watcher.join();
}

SpeechStart EspeakSpeech::speak(const SpeechRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A request during an utterance is refused, not queued. m_busy is cleared under m_mutex, so
    // once it reads false here the watcher no longer needs the lock and the join below cannot
    // deadlock.
    if (m_busy.load(std::memory_order_acquire)) return SpeechStart::Busy;
    // The previous watcher has reaped its child and is leaving.
    if (m_watcher.joinable()) m_watcher.join();

    QString wavPath;
    if (!m_speechDir.isEmpty())
        wavPath = QDir(m_speechDir).filePath(QStringLiteral("speech-%1.wav").arg(g_utteranceCounter.fetch_add(1) + 1));
    const QStringList args = espeakArguments(request, wavPath);

    std::vector<std::string> argStore{m_program};
    for (const QString& arg : args) argStore.push_back(arg.toStdString());
    // The pointers lead into argStore, so it must be complete before they are taken; a later
    // push_back could move the strings. The closing null ends the list for the child.
    std::vector<char*> argv;
    for (std::string& arg : argStore) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string file = m_environment.resolve(m_program);
    std::vector<char*> envp = m_environment.envp();
    pid_t child = -1;
    // posix_spawn returns its error number instead of setting errno, so rc goes straight to
    // strerror. A program that cannot be resolved is given ENOENT and takes the same path.
    const int rc = file.empty() ? ENOENT : posix_spawn(&child, file.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (firstFailureOf(m_program))
            QUORVEL_LOG(LogLevel::WARN, kModule,
                        "Cannot start " + m_program + " (" + std::strerror(rc) +
                            "); spoken alerts stay silent. Install the espeak-ng package to hear them.");
        return SpeechStart::Failed;
    }

    if (!m_speechDir.isEmpty()) {
        // Only utterances that started are logged. The mutex is shared by all speakers, so their
        // lines do not mix.
        std::lock_guard<std::mutex> logLock(g_speechLogMutex);
        QFile log(QDir(m_speechDir).filePath(QStringLiteral("speech.log")));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            log.write(logLineFor(m_program, args).toUtf8() + '\n');
    }
    // Set while m_mutex is held, before the watcher exists. Even a child that exits at once cannot
    // be marked finished until speak returns, so these values never overwrite the watcher's.
    m_child = child;
    m_busy.store(true, std::memory_order_release);
    // Assigning to a thread that is still joinable would terminate the process, hence the join
    // near the top.
    m_watcher = std::thread(&EspeakSpeech::watch, this, child);
    return SpeechStart::Started;
}

void EspeakSpeech::watch(pid_t child) {
    int status = 0;
    // A signal can interrupt the wait, so it is repeated on EINTR. The exit status is not
    // examined: an utterance that failed also just ends the busy state.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_child = -1;
    m_busy.store(false, std::memory_order_release);
    m_idle.notify_all();
}

// Returns true at once when nothing is being spoken, and false if the utterance outlasts the
// timeout.
bool EspeakSpeech::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !m_busy.load(std::memory_order_acquire); });
}

std::shared_ptr<SpeechOutput> makeSpeechOutput() {
    // With the variable unset the directory is empty, so speech is played aloud and no speech.log
    // is kept. With it set, each utterance goes to its own file, starting with speech-1.wav.
    return std::make_shared<EspeakSpeech>(qEnvironmentVariable("QELT_SPEECH_DIR"));
}

}  // namespace QELTQuorvel
