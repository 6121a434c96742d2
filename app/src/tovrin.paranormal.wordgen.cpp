// The "WordGen" tab.
#include "tovrin.paranormal.wordgen.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.help.button.h"
#include "tovrin.main.feature.tabs.h"
#include "tovrin.settings.store.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

namespace QELTQuorvel {

namespace {

// Turns magnetic field readings into words. Each reading goes to a detector; when it fires, the
// reading picks a dictionary index, and the word is put in the history, shown, spoken if enabled
// and signalled. Readings may arrive off the GUI thread, so label and history box changes are
// posted, a mutex guards the history and the voice, and the running and speak flags are atomics.
// Start restarts the detector before raising the running flag. The page factory at the end links
// the widget to its settings and the meter.
constexpr char kModule[] = "wordgen";

// The idle, fired and active styles share border width, radius and padding, so switching between
// them changes colours without moving the label's contents.
const QString kIdleWordStyle = QStringLiteral(
    "QLabel { color: #00ff88; background-color: #0a0a1a; border: 2px solid #1a3a2a; border-radius: 8px; padding: 20px; }");
const QString kFiredWordStyle = QStringLiteral(
    "QLabel { color: #ff4444; background-color: #1a0a0a; border: 2px solid #ff4444; border-radius: 8px; padding: 20px; }");
const QString kActiveWordStyle = QStringLiteral(
    "QLabel { color: #00ff88; background-color: #0a0a1a; border: 2px solid #00ff88; border-radius: 8px; padding: 20px; }");

// The figures in this text are typed by hand. The 0.1 to 10 mG range, for one, mirrors the slider
// range in setupUI, so change them together. The text holds non-ASCII characters, which is why it
// is read with fromUtf8.
const char kGuideHtml[] = R"(<h2>WordGen — EMF-to-Word Generator</h2>
<h3>How it works</h3>
<p>WordGen watches the total magnetic field reported by the GQ EMF-390 meter and keeps a slowly moving
baseline of it (each reading moves the baseline by 1&nbsp;%). When a reading departs from the baseline by
at least the trigger threshold, a word is chosen from a fixed 197-word dictionary by a hash of the reading,
shown large for two seconds, added to the history and, when speech is on, spoken through espeak-ng.
After each word a cooldown skips a number of readings so that one disturbance gives one word.</p>
<h3>The science</h3>
<p>The meter samples the magnetic flux density in milligauss and the electric field in volts per metre.
Mains wiring, appliances and moving metal change both. The word choice is deterministic: the same
reading always gives the same word, so a word tells you about the reading, nothing more.</p>
<h3>Configuration</h3>
<p>The sensitivity slider sets the threshold from 0.1 to 10&nbsp;mG for this session. The settings gear
sets the stored threshold, the cooldown in polling cycles, whether words are spoken and the voice.</p>
<h3>Environment and physics</h3>
<p>Field strength falls off quickly with distance from a source (with the cube of the distance for a
small coil), so moving the meter by a few centimetres near a cable changes the reading far more than
anything else in the room. Let the meter settle after moving it.</p>
<h3>Best practices</h3>
<ul><li>Place the meter still, away from chargers, laptops and power strips.</li>
<li>Start the session, wait for the baseline to settle, then observe.</li>
<li>Write down the time of every word together with what happened around the meter.</li></ul>)";

}  // namespace

// A caller can supply its own speech output; for a null one makeSpeechOutput provides it. The
// dictionary is set before the body runs, so the log line can give its size.
WordGenWidget::WordGenWidget(QWidget* parent, std::shared_ptr<SpeechOutput> speech)
    : QWidget(parent), m_dictionary(wordGenDictionary()), m_speech(speech ? std::move(speech) : makeSpeechOutput()) {
    // Lets wordGenerated carry a WordGenWord through a queued connection, which Qt uses when the
    // signal is emitted on a different thread from the receiver's.
    qRegisterMetaType<WordGenWord>("QELTQuorvel::WordGenWord");
    setupUI();
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "WordGen mode initialized — " + std::to_string(m_dictionary.size()) + " word dictionary loaded");
}

WordGenWidget::~WordGenWidget() = default;

void WordGenWidget::setupUI() {
    setStyleSheet(QStringLiteral("background-color: #0d0d1a;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    m_wordLabel = new QLabel(QStringLiteral("WORDGEN"), this);
    m_wordLabel->setAlignment(Qt::AlignCenter);
    m_wordLabel->setFont(QFont(QStringLiteral("Courier"), 48, QFont::Bold));
    m_wordLabel->setMinimumHeight(120);
    m_wordLabel->setStyleSheet(kIdleWordStyle);
    layout->addWidget(m_wordLabel);

    m_statusLabel = new QLabel(QStringLiteral("EMF: -- mG | EF: -- V/m | Baseline: -- mG"), this);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setStyleSheet(QStringLiteral("color: #80a090; font-family: monospace; font-size: 11px;"));
    layout->addWidget(m_statusLabel);

    auto* row = new QHBoxLayout();
    m_startButton = new QPushButton(QStringLiteral("START WORDGEN"), this);
    m_startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #2e7d32; color: white; font-weight: bold; font-size: 13px; border-radius: 4px; "
        "padding: 8px 20px; }QPushButton:hover { background-color: #388e3c; }"
        "QPushButton:disabled { background-color: #424242; color: #808080; }"));
    connect(m_startButton, &QPushButton::clicked, this, &WordGenWidget::onStartClicked);
    row->addWidget(m_startButton);
    m_stopButton = new QPushButton(QStringLiteral("STOP"), this);
    m_stopButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; padding: 8px 20px; }"
        "QPushButton:disabled { background-color: #424242; color: #808080; }"));
    m_stopButton->setEnabled(false);
    connect(m_stopButton, &QPushButton::clicked, this, &WordGenWidget::onStopClicked);
    row->addWidget(m_stopButton);
    row->addSpacing(20);
    auto* sensitivity = new QLabel(QStringLiteral("Sensitivity:"), this);
    sensitivity->setStyleSheet(QStringLiteral("color: #b0b0c0;"));
    row->addWidget(sensitivity);
    m_sensitivitySlider = new QSlider(Qt::Horizontal, this);
    // The slider counts tenths of a milligauss, since QSlider holds integers: 1 to 100 stands for
    // 0.1 to 10.0 mG.
    m_sensitivitySlider->setRange(1, 100);
    // Set before valueChanged is connected, so this value does not reach the detector and the
    // label's "2.0 mG" is written by hand. A different start value needs a different text there.
    m_sensitivitySlider->setValue(20);
    m_sensitivitySlider->setMaximumWidth(150);
    row->addWidget(m_sensitivitySlider);
    m_thresholdLabel = new QLabel(QStringLiteral("2.0 mG"), this);
    m_thresholdLabel->setStyleSheet(QStringLiteral("color: #80a090; font-family: monospace;"));
    row->addWidget(m_thresholdLabel);
    // Moving the slider to 35 passes 3.5 to the detector and shows "3.5 mG".
    connect(m_sensitivitySlider, &QSlider::valueChanged, this, [this](int value) {
        const double mg = value / 10.0;
        m_detector.setThresholdMg(mg);
        m_thresholdLabel->setText(QStringLiteral("%1 mG").arg(mg, 0, 'f', 1));
    });
    row->addStretch();
    row->addWidget(new HelpButton(QStringLiteral("WordGen"), QString::fromUtf8(kGuideHtml), this));
    // The state wraps in what the row leaves rather than widening the page.
    m_stateLabel = new QLabel(QStringLiteral("Idle — connect EMF-390 and start"), this);
    m_stateLabel->setStyleSheet(QStringLiteral("color: #808090; font-family: monospace;"));
    m_stateLabel->setWordWrap(true);
    m_stateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_stateLabel, 1);
    layout->addLayout(row);

    auto* group = new QGroupBox(QStringLiteral("Word History"), this);
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { color: #b0b0c0; border: 1px solid #3a3a5a; border-radius: 4px; margin-top: 8px; padding-top: 16px; }"));
    auto* groupLayout = new QVBoxLayout(group);
    m_historyBox = new QTextEdit(group);
    m_historyBox->setReadOnly(true);
    m_historyBox->setFont(QFont(QStringLiteral("monospace"), 10));
    m_historyBox->setStyleSheet(QStringLiteral("color: #00ff88; background-color: #0a0a1a; border: none;"));
    m_historyBox->setMaximumHeight(200);
    // Every word adds one paragraph; the oldest go once the box is full.
    m_historyBox->document()->setMaximumBlockCount(kHistoryBoxLines);
    groupLayout->addWidget(m_historyBox);
    layout->addWidget(group);
}

void WordGenWidget::setVoice(const QString& voice) {
    // onEMFReading copies the voice on the thread that delivers readings, so a change made here
    // must not overlap that copy.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_voice = voice;
}

QString WordGenWidget::voice() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voice;
}

std::vector<WordGenWord> WordGenWidget::history() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy made under the lock, newest word first because onEMFReading pushes to the front.
    return {m_history.begin(), m_history.end()};
}

void WordGenWidget::onEMFReading(double emfMg, double efVm) {
    // Posted before the running check, so the live values also show while idle. The baseline is
    // read when the posted call runs, so it may already include this reading.
    postToThread(this, [this, emfMg, efVm] {
        m_statusLabel->setText(QStringLiteral("EMF: %1 mG | EF: %2 V/m | Baseline: %3 mG")
                                   .arg(emfMg, 0, 'f', 2)
                                   .arg(efVm, 0, 'f', 1)
                                   .arg(m_detector.baselineMg(), 0, 'f', 2));
    });
    // Readings that arrive while stopped end here and never reach the detector.
    if (!m_running.load(std::memory_order_acquire)) return;

    const WordGenDetector::Step step = m_detector.onReading(emfMg);
    if (!step.fires) return;
    const int32_t index = wordGenIndexFor(emfMg, efVm, static_cast<int32_t>(m_dictionary.size()));
    // A negative index means no word for this reading. The cooldown still starts, just as it does
    // after a word.
    if (index < 0) {
        m_detector.startCooldown();
        return;
    }
    const WordGenWord word{m_dictionary.at(index), emfMg, efVm, index};
    QString voiceName;
    {
        // The voice is copied under the same lock as the history change. The lock ends before
        // speaking, emitting and logging, so slow speech does not hold up other users of the
        // history, and a directly connected slot may call history() without deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_history.push_front(word);
        while (m_history.size() > kHistoryLength) m_history.pop_back();
        voiceName = m_voice;
    }
    // The word and the reading are captured by value, because the posted call can run after this
    // function has returned.
    postToThread(this, [this, text = word.word, emfMg] { showWord(text, emfMg); });
    // Relaxed order is enough: the flag stands alone and publishes no other data. The voice goes
    // in the request, so a later change does not affect this word.
    if (m_speak.load(std::memory_order_relaxed)) m_speech->speak({voiceName, kWordsPerMinute, word.word});
    // Emitted on the thread that delivered the reading. A slot connected directly runs there too,
    // and must not touch widgets unless that is the GUI thread.
    emit wordGenerated(word);
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "WORD: " + word.word.toStdString() + " (EMF: " + std::to_string(emfMg) +
                    " mG, deviation: " + std::to_string(step.deviationMg) + " mG)");
    // Comes last, once the word has been handed on. Both ways out after a firing reading start the
    // cooldown; a new exit added above has to do the same.
    m_detector.startCooldown();
}

void WordGenWidget::showWord(const QString& word, double emfMg) {
    // Upper case is for display only; the stored history, the speech and the signal keep the
    // dictionary's spelling.
    const QString upper = word.toUpper();
    m_wordLabel->setText(upper);
    m_wordLabel->setStyleSheet(kFiredWordStyle);
    // Appended at the end, so the box reads oldest to newest, the reverse of history().
    m_historyBox->append(QStringLiteral("<span style='color:#ff4444;'>%1</span> <span style='color:#808090;'>(EMF: %2 mG)</span>")
                             .arg(upper)
                             .arg(emfMg, 0, 'f', 2));
    // Only the style goes back; the word stays until the next word or the next start. The running
    // check keeps a late timer from replacing the idle style that Stop has set. With this as the
    // context object, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(kWordHoldMs, this, [this] {
        if (m_running.load(std::memory_order_acquire)) m_wordLabel->setStyleSheet(kActiveWordStyle);
    });
    update();
}

void WordGenWidget::onStartClicked() {
    // Done before the release store below. A reading whose acquire load sees the flag raised
    // therefore also finds the detector restarted.
    m_detector.restart();
    m_running.store(true, std::memory_order_release);
    // Start stays disabled during a session, so a second click cannot restart the detector midway.
    m_startButton->setEnabled(false);
    m_stopButton->setEnabled(true);
    m_stateLabel->setText(QStringLiteral("ACTIVE — listening for EMF fluctuations..."));
    m_stateLabel->setStyleSheet(QStringLiteral("color: #00ff88; font-family: monospace; font-weight: bold;"));
    m_wordLabel->setText(QStringLiteral("..."));
    m_wordLabel->setStyleSheet(kActiveWordStyle);
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "WordGen session started — threshold " + std::to_string(m_detector.thresholdMg()) + " mG");
}

void WordGenWidget::onStopClicked() {
    m_running.store(false, std::memory_order_release);
    m_startButton->setEnabled(true);
    m_stopButton->setEnabled(false);
    m_stateLabel->setText(QStringLiteral("Idle"));
    m_stateLabel->setStyleSheet(QStringLiteral("color: #808090; font-family: monospace;"));
    // Only the colours return to idle. The last word stays on the label, and both the history box
    // and the stored history are kept for the next session.
    m_wordLabel->setStyleSheet(kIdleWordStyle);
}

void WordGenWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A QWidget subclass does not draw its style sheet background by itself, so the colour given
    // in setupUI is filled in here.
    painter.fillRect(rect(), QColor(0x0d, 0x0d, 0x1a));
}

// The widget must not be null; it is used without a check.
void applyWordGenSettings(WordGenWidget* widget, FeatureSettings& settings) {
    widget->setThresholdMg(settings.value(QStringLiteral("thresholdMg")).toDouble());
    widget->setCooldownLength(settings.value(QStringLiteral("cooldown")).toInt());
    widget->setSpeakWords(settings.value(QStringLiteral("speakWords")).toBool());
    // Applies from the next word on, since onEMFReading copies the voice for each word.
    widget->setVoice(settings.value(QStringLiteral("ttsVoice")).toString());
}

EMF390Device::ReadingCallback forwardReadingToWordGen(WordGenWidget* widget) {
    // The callback keeps a plain pointer and does not own the widget, so it must not be called
    // once the widget is gone.
    return [widget](const EMF390Reading& reading) {
        if (reading.ef) widget->onEMFReading(reading.emf, *reading.ef);  // no field given: no reading
    };
}

FeaturePageParts makeWordGenPage(const FeaturePageContext& context) {
    // Created without a parent, so whoever receives the parts has to adopt the page. Both lambdas
    // below hold a plain pointer to it and may run only while it lives.
    auto* page = new WordGenWidget();
    FeaturePageParts parts;
    parts.page = page;
    parts.applier = [page](FeatureSettings& settings) { applyWordGenSettings(page, settings); };
    // The callback is installed by afterAdded rather than here, so this function itself starts no
    // readings. Without a meter afterAdded stays unset, and the page is still built with its
    // settings applier.
    if (EMF390Device* meter = context.emf390)
        parts.afterAdded = [meter, page] { meter->setReadingCallback(forwardReadingToWordGen(page)); };
    return parts;
}

}  // namespace QELTQuorvel
