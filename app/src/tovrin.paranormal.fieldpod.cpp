// The "Field Pod" tab.
#include "tovrin.paranormal.fieldpod.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.help.button.h"
#include "tovrin.main.feature.tabs.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QConicalGradient>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>

namespace QELTQuorvel {

// Indexed by alert level 0 to 5, not by LED: entry 0 is the quiet green, so this table has one
// entry more than the LED tables below. showEmf uses it for the text and border of the EMF
// readout.
const std::array<const char*, 6> FieldPodWidget::levelColors = {"#4caf50", "#8bc34a", "#ffeb3b",
                                                                "#ff9800", "#f44336", "#e91e63"};
// Indexed by LED 0 to 4. Each entry is the dark end of that LED's colour range, with the same
// index in ledBright as the other end; paintPodDevice mixes the two by brightness.
const std::array<const char*, kFieldPodLevels> FieldPodWidget::ledBase = {"#1b5e20", "#827717", "#e65100", "#b71c1c",
                                                                          "#880e4f"};
const std::array<const char*, kFieldPodLevels> FieldPodWidget::ledBright = {"#69f0ae", "#ffeb3b", "#ff9800", "#f44336",
                                                                            "#e91e63"};

namespace {

constexpr char kModule[] = "fieldpod";
// Must stay the same colour as the widget's style sheet background: paintEvent fills with it, and
// the caption plates rely on it to blend into the backdrop.
const QColor kBackground(0x0a, 0x0a, 0x14);
// The level from which every reading is spoken.
constexpr int kSpokenLevel = 4;

const QString kZeroButtonStyle = QStringLiteral(
    "QPushButton { background-color: #37474f; color: #80cbc4; border: 1px solid #546e7a; border-radius: 4px; "
    "padding: 6px 10px; font-family: Monospace; font-weight: bold; }QPushButton:hover { background-color: #455a64; }");
const QString kAtddIdleStyle = QStringLiteral(
    "QLabel { color: #607d8b; background-color: #0d1418; border: 1px solid #263238; border-radius: 4px; padding: 4px; }");
const QString kAtddZeroStyle = QStringLiteral(
    "QLabel { color: #80cbc4; background-color: #0d1418; border: 1px solid #004d40; border-radius: 4px; padding: 4px; }");

// The figures in this text are typed in by hand. A change to the thresholds, to kSpokenLevel or to
// the rule for counting alerts has to be repeated here. The text holds characters outside ASCII,
// so it is turned into a QString with fromUtf8.
const char kGuideHtml[] = R"(<h2>Field Pod — Proximity Field Detector</h2>
<h3>How It Works</h3>
<p>ARM the pod and it learns the ambient magnetic field measured by the GQ EMF-390: the first reading
seeds a baseline that then follows the field slowly (the learn rate sets how slowly). Each reading's
distance from that baseline lights up to five beacon LEDs; levels 4 and 5 are announced aloud through
espeak-ng when audible alerts are on. Every rise to level 2 or more counts as an alert.</p>
<p>ATDD watches the temperatures the companion program reports from its Bluetooth thermometers and fires a
blue cold alert or a red warm alert each time the temperature has moved by the alert delta (in °F) since
the last alert. TEMP ZERO takes the current temperature as the new reference.</p>
<h3>The Science</h3>
<p>Sources close to the meter (near field) change the reading far more than distant ones, because the
field of a small source falls off steeply with distance. The alert levels are 0.3, 1, 2.5, 5 and 10 mG
above the baseline at sensitivity 3; each step of the sensitivity dial makes them about 2.2 times
smaller or larger. A moving-average baseline ignores slow drift and lets sudden changes through.</p>
<h3>Best Practices</h3>
<ul><li>Put the meter in a fixed place and leave it there; use EMF ZERO after moving it.</li>
<li>Give the baseline some seconds to settle after ARM before reading anything into the LEDs.</li>
<li>Keep phones, chargers and laptops away from the meter.</li>
<li>Voice alerts let you watch the room instead of the screen.</li></ul>)";

QColor mixColor(const QColor& base, const QColor& bright, double intensity) {
    auto channel = [intensity](int b, int t) { return static_cast<int>(b + intensity * (t - b)); };
    return QColor(channel(base.red(), bright.red()), channel(base.green(), bright.green()),
                  channel(base.blue(), bright.blue()));
}

// The pod's body, its two rings and the hub about (cx, cy).
void paintPodBody(QPainter& p, int cx, int cy, int rb, int R) {
    QRadialGradient body(cx, cy, rb);
    body.setColorAt(0.0, QColor(0x28, 0x28, 0x3c));
    body.setColorAt(0.6, QColor(0x14, 0x14, 0x24));
    body.setColorAt(1.0, QColor(0x0a, 0x0a, 0x12));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x3c, 0x3c, 0x5a), 3));
    p.drawEllipse(QRect(cx - rb, cy - rb, 2 * rb, 2 * rb));

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x78, 0x78, 0xa0, 120), 1));
    // paintPodDevice repeats these two radii when it notes the rings for the checks, so both
    // places must change together.
    for (const int r : {R - 14, R - 28}) p.drawEllipse(QPoint(cx, cy), r, r);

    p.setBrush(QColor(0x50, 0x50, 0x6e));
    p.setPen(QPen(QColor(0xc8, 0xc8, 0xf0), 2));
    p.drawEllipse(QRect(cx - 18, cy - 18, 36, 36));
    p.setBrush(QColor(0xb4, 0xb4, 0xdc));
    p.setPen(Qt::NoPen);
    // This small highlight is centred 4 px up and left of the hub's centre, so the light seems to
    // come from the same side as on the LEDs.
    p.drawEllipse(QRect(cx - 10, cy - 10, 12, 12));
}

// Takes the colour by value, so the caller's colour keeps its own alpha and can serve for several
// gradient stops.
QColor withAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

}  // namespace

FieldPodWidget::FieldPodWidget(QWidget* parent, std::shared_ptr<SpeechOutput> speech)
    : QWidget(parent), m_speech(speech ? std::move(speech) : makeSpeechOutput()) {
    // The fonts are built once and kept, as the paint code uses them for drawing and for measuring
    // on each repaint of an armed pod.
    m_captionFont = QFont(QStringLiteral("Monospace"), 10, QFont::Bold);
    m_smallFont = QFont(QStringLiteral("Monospace"), 8);
    m_graphTitleFont = QFont(QStringLiteral("Monospace"), 9, QFont::Bold);
    setupUI();
    // Runs after setupUI so that the combo exists and can be brought in line with
    // m_sensitivityLevel. It also fills m_thresholds, which readings are compared with.
    setSensitivityLevel(m_sensitivityLevel);
    // Only an armed pod animates, and only the painted part: the controls
    // above it stay as they are.
    m_animation = new ShownTimer(
        this, kRepaintIntervalMs,
        [this] {
            // The frame number is the only clock of the animation: the LED pulse and the sweep
            // angle are both computed from it. The repaint starts at paintedTop(), the same line
            // the geometry is laid out from, and the height is held at 0 or more for a window
            // shorter than that.
            ++m_frame;
            const int top = paintedTop();
            update(QRect(0, top, width(), std::max(0, height() - top)));
        },
        false);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Field Pod emulator initialized");
}

FieldPodWidget::~FieldPodWidget() = default;

// Builds the controls from top to bottom: title row, zero buttons with status, the two readouts,
// the ATDD line. A stretch at the end holds them at the top and leaves the lower part of the
// widget free for paintEvent.
void FieldPodWidget::setupUI() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    // A laptop's tab is narrower than the title, the buttons, the list and
    // the status side by side: the zero buttons and the status take a
    // second row, where a long status wraps, so that every text shows whole.
    auto* title = new QLabel(QStringLiteral("FIELD-POD-EMT + ATDD 2.0"), this);
    title->setStyleSheet(QStringLiteral("color: #e040fb; font-weight: bold; font-size: 14px;"));
    top->addWidget(title);
    m_armButton = new QPushButton(QStringLiteral("▶ ARM"), this);
    m_armButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #2e7d32; color: white; font-weight: bold; font-size: 12px; border-radius: 4px; "
        "padding: 6px 16px; }QPushButton:hover { background-color: #4caf50; }"));
    connect(m_armButton, &QPushButton::clicked, this, &FieldPodWidget::onStartClicked);
    top->addWidget(m_armButton);
    m_disarmButton = new QPushButton(QStringLiteral("■ DISARM"), this);
    // The pod starts disarmed. From here on onStartClicked and onStopClicked switch the two
    // buttons in opposite directions, so one of them is enabled at a time.
    m_disarmButton->setEnabled(false);
    m_disarmButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; padding: 6px 16px; }"
        "QPushButton:disabled { background-color: #424242; }"));
    connect(m_disarmButton, &QPushButton::clicked, this, &FieldPodWidget::onStopClicked);
    top->addWidget(m_disarmButton);
    auto* sens = new QLabel(QStringLiteral("Sens:"), this);
    sens->setStyleSheet(QStringLiteral("color: #888; font-family: Monospace;"));
    top->addWidget(sens);
    m_sensitivityCombo = new QComboBox(this);
    const char* const kLevelNames[] = {"1 – Very Low", "2 – Low", "3 – Medium", "4 – High", "5 – Very High"};
    // The level itself is stored as item data, so the rest of the code looks levels up by data and
    // does not depend on the order of the entries.
    for (int level = 1; level <= kFieldPodLevels; ++level)
        m_sensitivityCombo->addItem(QString::fromUtf8(kLevelNames[level - 1]), level);
    // Index 2 is level 3. It is set before the signal is connected, so setSensitivityLevel does
    // not run while the rest of the controls are still to be built.
    m_sensitivityCombo->setCurrentIndex(2);
    letComboKeepCurrentWhole(m_sensitivityCombo);
    m_sensitivityCombo->setToolTip(
        QStringLiteral("5-level hardware sensitivity.\nLevel 1 only triggers on strong EMF; level 5 reacts to ambient "
                       "drift.\nThresholds scale exponentially — each step is ~2.2× more sensitive."));
    connect(m_sensitivityCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Qt reports index -1 when nothing is selected; itemData would then be empty and turn into
        // level 0.
        if (index >= 0) setSensitivityLevel(m_sensitivityCombo->itemData(index).toInt());
    });
    top->addWidget(m_sensitivityCombo);
    top->addStretch();
    top->addWidget(new HelpButton(QStringLiteral("Field Pod"), QString::fromUtf8(kGuideHtml), this));
    layout->addLayout(top);

    auto* second = new QHBoxLayout();
    second->setSpacing(6);
    m_emfZeroButton = new QPushButton(QStringLiteral("⊘ EMF ZERO"), this);
    m_emfZeroButton->setToolTip(
        QStringLiteral("Re-baseline the EMF to the current live reading.\nUse this after moving the pod to a new location."));
    m_emfZeroButton->setStyleSheet(kZeroButtonStyle);
    connect(m_emfZeroButton, &QPushButton::clicked, this, &FieldPodWidget::onEmfBaselineZero);
    second->addWidget(m_emfZeroButton);
    m_tempZeroButton = new QPushButton(QStringLiteral("⊘ TEMP ZERO"), this);
    m_tempZeroButton->setToolTip(QStringLiteral("Re-baseline ATDD temperature to the current live reading.\nATDD fires blue "
                                                "(cold) / red (warm) alerts on deviation from this point."));
    m_tempZeroButton->setStyleSheet(kZeroButtonStyle);
    connect(m_tempZeroButton, &QPushButton::clicked, this, &FieldPodWidget::onTempBaselineZero);
    second->addWidget(m_tempZeroButton);
    second->addSpacing(12);
    m_statusLabel = new QLabel(QStringLiteral("Disarmed"), this);
    m_statusLabel->setStyleSheet(QStringLiteral("color: #808090; font-family: Monospace;"));
    m_statusLabel->setWordWrap(true);
    second->addWidget(m_statusLabel, 1);
    layout->addLayout(second);

    auto* readouts = new QHBoxLayout();
    readouts->setSpacing(12);
    // Builds one readout box and adds it to the row. The equal stretch of 1 lets the EMF and
    // temperature boxes share the width evenly.
    auto readout = [this, readouts](const QString& text, const QString& style) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(QFont(QStringLiteral("Courier"), 16, QFont::Bold));
        label->setMinimumHeight(90);
        label->setStyleSheet(style);
        readouts->addWidget(label, 1);
        return label;
    };
    m_emfLabel = readout(QStringLiteral("EMF:  — mG\nBASELINE:  — mG\nLEVEL: 0 / 5"),
                         QStringLiteral("QLabel { color: #4caf50; background-color: #0a0a14; border: 2px solid #1b5e20; "
                                        "border-radius: 8px; padding: 12px; }"));
    m_temperatureLabel = readout(QStringLiteral("TEMP: — °F\nBASELINE: — °F\nΔ: 0.0 °F"),
                                 QStringLiteral("QLabel { color: #80cbc4; background-color: #0a1014; border: 2px solid "
                                                "#004d40; border-radius: 8px; padding: 12px; }"));
    layout->addLayout(readouts);

    m_atddLabel = new QLabel(QStringLiteral("ATDD: Monitoring — no deviation"), this);
    m_atddLabel->setAlignment(Qt::AlignCenter);
    m_atddLabel->setFont(QFont(QStringLiteral("Monospace"), 11, QFont::Bold));
    m_atddLabel->setMinimumHeight(28);
    m_atddLabel->setStyleSheet(kAtddIdleStyle);
    layout->addWidget(m_atddLabel);
    // Takes up the spare height so that the ATDD label stays directly under the readouts.
    // paintedTop() measures from that label, so the painted part moves with it.
    layout->addStretch(1);
    setMinimumSize(720, 520);
    setStyleSheet(QStringLiteral("background-color: #0a0a14;"));
}

// Replaces all five thresholds with the set derived from the level, including values set one by
// one through setThreshold. Whoever wants custom thresholds must therefore set them after this
// call, as applyFieldPodSettings does.
void FieldPodWidget::setSensitivityLevel(int level) {
    m_sensitivityLevel = clampFieldPodSensitivity(level);
    const FieldPodThresholds derived = fieldPodThresholdsFor(m_sensitivityLevel);
    for (int led = 0; led < kFieldPodLevels; ++led) setThreshold(led, derived[size_t(led)]);
    if (m_sensitivityCombo) {
        const int index = m_sensitivityCombo->findData(m_sensitivityLevel);
        if (index >= 0 && index != m_sensitivityCombo->currentIndex()) {
            // Without the blocker the index change would run the combo's slot and enter this
            // method a second time. When the call came from the combo itself, the index already
            // matches and this branch is skipped.
            const QSignalBlocker blocker(m_sensitivityCombo);
            m_sensitivityCombo->setCurrentIndex(index);
        }
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Sensitivity level set to " + std::to_string(m_sensitivityLevel));
}

// led counts from 0, and an index outside the LEDs is ignored. The values are atomics because the
// GUI thread writes them while readings are being compared with them on another thread.
void FieldPodWidget::setThreshold(int led, double mg) {
    if (led >= 0 && led < kFieldPodLevels) m_thresholds[size_t(led)].store(mg, std::memory_order_relaxed);
}

FieldPodThresholds FieldPodWidget::thresholds() const {
    FieldPodThresholds out{};
    for (int led = 0; led < kFieldPodLevels; ++led) out[size_t(led)] = m_thresholds[size_t(led)].load(std::memory_order_relaxed);
    return out;
}

// Returns a copy made under the lock, oldest reading first. The braces hold an iterator pair, not
// two values: the iterators do not convert to double, so the vector's range constructor is chosen.
std::vector<double> FieldPodWidget::emfHistory() const {
    std::lock_guard<std::mutex> lock(m_historyMutex);
    return {m_emfHistory.begin(), m_emfHistory.end()};
}

std::vector<double> FieldPodWidget::temperatureHistory() const {
    std::lock_guard<std::mutex> lock(m_historyMutex);
    return {m_temperatureHistory.begin(), m_temperatureHistory.end()};
}

// Entry point for readings from the reading thread. It works out baseline, level and alert under
// the history lock, then hands the display to showEmf and emits the alert itself.
void FieldPodWidget::onEMFReading(double emfMg, double) {
    // Stored even while disarmed, so that EMF ZERO has a current value to take. The history, by
    // contrast, grows only while armed.
    m_currentEmf.store(emfMg, std::memory_order_release);
    if (!m_armed.load(std::memory_order_acquire)) return;
    int newLevel = 0;
    bool alert = false;
    {
        // The lock covers the baseline from its load to its store. Otherwise ARM or EMF ZERO could
        // set a new baseline in between and have it overwritten by a value mixed from the old one.
        std::lock_guard<std::mutex> lock(m_historyMutex);
        m_emfHistory.push_back(emfMg);
        while (m_emfHistory.size() > kHistoryLength) m_emfHistory.pop_front();
        double baseline = m_emfBaseline.load(std::memory_order_acquire);
        // 0.0 is the marker for "no baseline", set by ARM. The seeding reading goes into the
        // history but sets no level and leaves the labels alone, so the calibrating text stays
        // until the next reading.
        if (baseline == 0.0) {  // not seeded yet: this reading only seeds it
            m_emfBaseline.store(emfMg, std::memory_order_release);
            return;
        }
        const double rate = m_learnRate.load(std::memory_order_relaxed);
        // The learn rate is the weight of the new reading. The baseline moves before the distance
        // is taken, so a jump counts slightly less than its full size: with baseline 2.0, reading
        // 7.0 and rate 0.1 the baseline becomes 2.5 and the distance 4.5 mG, not 5.0. A rate of 0
        // would hold the baseline still.
        baseline = baseline * (1.0 - rate) + emfMg * rate;
        m_emfBaseline.store(baseline, std::memory_order_release);
        newLevel = fieldPodLevelFor(std::fabs(emfMg - baseline), thresholds());
        // The exchange stores the new level and returns the one before it in one step; the alert
        // rule needs both to tell a rise from a level that merely holds.
        const int previous = m_level.exchange(newLevel, std::memory_order_acq_rel);
        alert = fieldPodRiseIsAlert(previous, newLevel);
        if (alert) m_alertCount.fetch_add(1, std::memory_order_acq_rel);
    }
    // Labels may be touched on the GUI thread only, so the text update is posted there.
    postToThread(this, [this, emfMg] { showEmf(emfMg); });
    // Emitted after the lock is released. std::mutex is not recursive, so a directly connected
    // slot that calls emfHistory() would otherwise block on the lock its own thread holds.
    if (alert) emit proximityAlert(newLevel);
}

// Shows the reading it was posted with, but takes level and baseline as they are now. If several
// updates have queued up, an older reading can thus appear beside a newer level.
void FieldPodWidget::showEmf(double emfMg) {
    const int level = m_level.load(std::memory_order_acquire);
    const double baseline = m_emfBaseline.load(std::memory_order_acquire);
    m_emfLabel->setText(QStringLiteral("EMF:  %1 mG\nBASELINE:  %2 mG\nLEVEL %3 / 5")
                            .arg(emfMg, 0, 'f', 2)
                            .arg(baseline, 0, 'f', 2)
                            .arg(level));
    // One arg() call fills both places of %1, so text and border get the same colour. The clamp
    // keeps the index inside the six entries of levelColors.
    m_emfLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: #0a0a14; border: 2px solid %1; "
                                             "border-radius: 8px; padding: 12px; }")
                                  .arg(QLatin1String(levelColors[size_t(std::clamp(level, 0, 5))])));
    // Speech follows the level, not the alert: a field that stays at level 4 asks for the phrase
    // again with each update, although the alert count rises only with the level.
    if (alertSound() && level >= kSpokenLevel) speak(level >= 5 ? "red alert, proximity" : "proximity detected");
    m_statusLabel->setText(QStringLiteral("ARMED | Baseline %1 mG | Sens %2 | Alerts %3")
                               .arg(baseline, 0, 'f', 2)
                               .arg(m_sensitivityLevel)
                               .arg(m_alertCount.load(std::memory_order_acquire)));
    update();
}

// The phrase is read as Latin-1, so keep the phrases in plain ASCII.
void FieldPodWidget::speak(const char* phrase) {
    // While the previous phrase still plays this one is skipped (SpeechStart::Busy).
    m_speech->speak({QStringLiteral("Samantha"), kWordsPerMinute, QString::fromLatin1(phrase)});
}

// Takes Celsius. Baseline, reference and history stay in Celsius too; Fahrenheit appears in the
// ATDD step and in the texts. Unlike EMF readings, temperatures enter the history while disarmed
// as well.
void FieldPodWidget::onTemperature(double celsius) {
    m_currentTemperature.store(celsius, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(m_historyMutex);
        m_temperatureHistory.push_back(celsius);
        while (m_temperatureHistory.size() > kHistoryLength) m_temperatureHistory.pop_front();
    }
    // Tells ARM and TEMP ZERO that m_currentTemperature holds a real reading; until then they
    // leave their reference to be set here.
    m_temperatureSeen = true;
    // Settles an ARM or TEMP ZERO that came before the first temperature. It has to precede the
    // ATDD step below: this reading is then compared with itself, not with an old reference, and
    // gives a deviation of 0.
    if (m_referencePending) {
        m_referencePending = false;
        m_temperatureBaseline = celsius;
        m_atddReference = celsius;
    }
    if (isArmed() && m_atddEnabled) {
        // With a step of 2 °F and a reference of 20.0 °C, a reading of 21.0 °C is 1.8 °F away and
        // raises nothing; 21.5 °C is 2.7 °F away and raises a warm alert.
        const AtddStep step = atddStepFor(celsius, m_atddReference, m_atddStepF);
        postToThread(this, [this, celsius, step] { showAtdd(celsius, step.deviationF, step.direction); });
        // The reference moves only with an alert, so a slow drift adds up until it reaches the
        // step. The step result was computed before this, so the text shows the distance from the
        // old reference.
        if (step.direction != 0) m_atddReference = celsius;
    } else {
        postToThread(this, [this, celsius] { showTemperature(celsius); });
    }
}

// Both temperatures are converted first and then subtracted, so the 32 degree offset cancels out:
// 20 and 21 °C become 68.0 and 69.8 °F with a difference of 1.8. The baseline is the one from ARM
// or TEMP ZERO, not the ATDD reference, which moves with the alerts.
void FieldPodWidget::showTemperature(double celsius) {
    const bool fahrenheit = m_temperatureUnits == kUnitsFahrenheit;
    auto shown = [fahrenheit](double c) { return fahrenheit ? celsiusToFahrenheit(c) : c; };
    const double t = shown(celsius);
    const double b = shown(m_temperatureBaseline);
    // The single arg() for %2 puts the unit in all three places.
    m_temperatureLabel->setText(QStringLiteral("TEMP:  %1 %2\nBASELINE:  %3 %2\nΔ  %4 %2")
                                    .arg(t, 0, 'f', 1)
                                    .arg(fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"))
                                    .arg(b, 0, 'f', 1)
                                    .arg(t - b, 0, 'f', 1));
    update();
}

// Direction is -1 for cold, 1 for warm and 0 for no alert. With 0 just the temperature readout
// changes, and the ATDD line keeps the text of the last alert. The deviation is given in °F even
// when the readout shows °C.
void FieldPodWidget::showAtdd(double celsius, double deviationF, int direction) {
    showTemperature(celsius);
    if (direction < 0) {
        // Counted before the text is built, so the alert being shown is included in its own total.
        ++m_coldAlerts;
        m_atddLabel->setText(QStringLiteral("ATDD COLD ALERT ❄  %1°F drop  |  Cold alerts: %2  Warm: %3")
                                 .arg(std::fabs(deviationF), 0, 'f', 1)
                                 .arg(m_coldAlerts)
                                 .arg(m_warmAlerts));
        m_atddLabel->setStyleSheet(QStringLiteral("QLabel { color: #ffffff; background-color: #0d47a1; border: 2px solid "
                                                  "#1976d2; border-radius: 4px; padding: 4px; }"));
        if (alertSound()) speak("cold spot");
        emit temperatureAlert(-1, celsius);
    } else if (direction > 0) {
        ++m_warmAlerts;
        // The mark of heat is one the system's fonts draw (DejaVu has it):
        // no installed font has a flame, which would show as an empty box.
        m_atddLabel->setText(QStringLiteral("ATDD WARM ALERT \u2668  %1°F rise  |  Cold alerts: %2  Warm: %3")
                                 .arg(deviationF, 0, 'f', 1)
                                 .arg(m_coldAlerts)
                                 .arg(m_warmAlerts));
        m_atddLabel->setStyleSheet(QStringLiteral("QLabel { color: #ffffff; background-color: #b71c1c; border: 2px solid "
                                                  "#d32f2f; border-radius: 4px; padding: 4px; }"));
        if (alertSound()) speak("warm spike");
        emit temperatureAlert(1, celsius);
    }
    update();
}

// Starts a fresh run: EMF baseline, alert counts and temperature reference begin anew, while both
// histories stay, so the graph still shows earlier readings.
void FieldPodWidget::onStartClicked() {
    {
        // Waits for a reading that is just updating the baseline; its store would otherwise land
        // on top of the 0.0 and the next reading would not seed.
        std::lock_guard<std::mutex> lock(m_historyMutex);
        m_emfBaseline.store(0.0, std::memory_order_release);
        m_alertCount.store(0, std::memory_order_release);
    }
    // Comes after the reset, because the first reading let through must find the baseline
    // unseeded. In the other order it could be measured against the baseline of the previous run.
    m_armed.store(true, std::memory_order_release);
    m_animation->setWanted(true);
    if (m_temperatureSeen) {
        // The last temperature may have arrived while the pod was disarmed, since onTemperature
        // stores it either way.
        m_temperatureBaseline = m_currentTemperature.load(std::memory_order_acquire);
        m_atddReference = m_temperatureBaseline;
    } else {
        m_referencePending = true;
    }
    m_coldAlerts = 0;
    m_warmAlerts = 0;
    m_armButton->setEnabled(false);
    m_disarmButton->setEnabled(true);
    m_statusLabel->setText(QStringLiteral("ARMED — calibrating baseline..."));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #4caf50; font-family: Monospace; font-weight: bold;"));
}

void FieldPodWidget::onStopClicked() {
    // Cleared first, so that new readings turn back at the top of onEMFReading before the level is
    // reset below.
    m_armed.store(false, std::memory_order_release);
    m_animation->setWanted(false);
    // The animation no longer asks for repaints, so this one is needed to put out the LEDs and the
    // beam. It only schedules the paint, which therefore runs after the rest of this method.
    update();
    {
        // Lets a reading that holds the lock store its level first, so that the 0 comes last and
        // not the other way round.
        std::lock_guard<std::mutex> lock(m_historyMutex);
        m_level.store(0, std::memory_order_release);
    }
    m_armButton->setEnabled(true);
    m_disarmButton->setEnabled(false);
    m_statusLabel->setText(QStringLiteral("Disarmed"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #808090; font-family: Monospace;"));
    m_atddLabel->setText(QStringLiteral("ATDD: Standby"));
    m_atddLabel->setStyleSheet(kAtddIdleStyle);
}

void FieldPodWidget::onEmfBaselineZero() {
    double baseline = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_historyMutex);
        baseline = m_currentEmf.load(std::memory_order_acquire);
        m_emfBaseline.store(baseline, std::memory_order_release);
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "EMF baseline re-zeroed to " + std::to_string(baseline) + " mG");
    m_statusLabel->setText(QStringLiteral("EMF re-baselined to %1 mG").arg(baseline, 0, 'f', 2));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #80cbc4; font-family: Monospace; font-weight: bold;"));
}

// Restarts the alert counts and sets two values that begin equal: m_temperatureBaseline, which the
// readout and the graph measure from, and m_atddReference, which afterwards moves with each alert.
void FieldPodWidget::onTempBaselineZero() {
    m_coldAlerts = 0;
    m_warmAlerts = 0;
    m_atddLabel->setStyleSheet(kAtddZeroStyle);
    // No temperature has come in yet, so there is nothing to take. The flag makes onTemperature
    // use the first one, armed or not.
    if (!m_temperatureSeen) {
        m_referencePending = true;
        QUORVEL_LOG(LogLevel::INFO, kModule, "Temperature baseline waits for the first temperature");
        m_atddLabel->setText(QStringLiteral("ATDD: Re-baselines at the first temperature"));
        return;
    }
    const double celsius = m_currentTemperature.load(std::memory_order_acquire);
    m_temperatureBaseline = celsius;
    m_atddReference = celsius;
    QUORVEL_LOG(LogLevel::INFO, kModule, "Temperature baseline re-zeroed to " + std::to_string(celsius) + " °C");
    const bool fahrenheit = m_temperatureUnits == kUnitsFahrenheit;
    m_atddLabel->setText(QStringLiteral("ATDD: Re-baselined to %1 %2")
                             .arg(fahrenheit ? celsiusToFahrenheit(celsius) : celsius, 0, 'f', 1)
                             .arg(fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C")));
}

int FieldPodWidget::paintedTop() const {
    // As far below the ATDD line as the layout's spacing, where taller
    // fonts push the controls past the usual top.
    constexpr int kGapPx = 8;
    // QRect::bottom() is the last row inside the label, hence the + 1. A label ending at row 299
    // gives 299 + 1 + 8 = 308, if that is below the usual top.
    return std::max(kFieldPodPaintedTopPx, m_atddLabel->geometry().bottom() + 1 + kGapPx);
}

void FieldPodWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintedTextLog texts(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), kBackground);
    // Uses the same paintedTop() as the animation's partial update, so the area repainted per
    // frame and the area laid out here agree.
    const FieldPodGeometry geometry = fieldPodGeometry(width(), height(), paintedTop());
    if (!geometry.paintsAnything) return;
    if (geometry.paintsPod) paintPodDevice(painter, texts, geometry);
    paintHistoryGraph(painter, texts, geometry);
}

// Paints from back to front: cached body, LEDs, beam, then the captions on their plates. The order
// matters, as the plates must cover the ring and the beam where the captions stand.
void FieldPodWidget::paintPodDevice(QPainter& p, PaintedTextLog& texts, const FieldPodGeometry& g) {
    const int cx = g.centre.x();
    const int cy = g.centre.y();
    const int rb = g.bodyRadius;
    const int R = g.radius;
    const bool armed = isArmed();
    const int level = m_level.load(std::memory_order_acquire);

    // Body, rings and hub never change for a size: drawn once into a layer.
    const int half = R + 2;  // the outer ring and the body's pen fit inside
    // The layer is keyed on R alone, so the body radius must follow from R. If rb could change by
    // itself, the old picture would stay.
    if (m_podBodyLayer.isNull() || m_podBodyRadius != R) {
        QImage layer(2 * half, 2 * half, QImage::Format_ARGB32_Premultiplied);
        // The corners outside the round body stay transparent, so the background shows through
        // when the layer is drawn.
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        paintPodBody(lp, half, half, rb, R);
        m_podBodyLayer = std::move(layer);
        m_podBodyRadius = R;
    }
    p.drawImage(cx - half, cy - half, m_podBodyLayer);

    p.setFont(m_captionFont);
    for (int i = 0; i < kFieldPodLevels; ++i) {
        const int x = g.leds[size_t(i)].x();
        const int y = g.leds[size_t(i)].y();
        // Level 3 lights the LEDs with index 0, 1 and 2. The armed test keeps them dark after
        // DISARM whatever the level holds.
        const bool lit = armed && i < level;
        // The sine swings a lit LED between 0.10 and 1.00. At 0.1 radian per frame a pulse takes
        // about 63 frames, and the offset of 1.2 radians per LED makes it run along the row
        // instead of flashing all at once.
        const double intensity = lit ? 0.55 + 0.45 * std::sin(0.1 * m_frame + 1.2 * i) : 0.22;
        const QColor color = mixColor(QColor(ledBase[size_t(i)]), QColor(ledBright[size_t(i)]), intensity);
        if (lit) {
            // The glow reaches 36 px, past the 22 px lens, and is drawn first so that the lens
            // lies on top of it.
            QRadialGradient glow(x, y, 36);
            glow.setColorAt(0.0, withAlpha(color, 180));
            glow.setColorAt(0.5, withAlpha(color, 60));
            glow.setColorAt(1.0, withAlpha(color, 0));
            p.setBrush(glow);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRect(x - 36, y - 36, 72, 72));
        }
        // Centred 3 px up and left of the LED, which puts the bright spot off the middle and makes
        // the lens look rounded.
        QRadialGradient led(x - 3, y - 3, 22);
        led.setColorAt(0.0, color.lighter(160));
        led.setColorAt(0.7, color);
        led.setColorAt(1.0, color.darker(200));
        p.setBrush(led);
        p.setPen(QPen(QColor(0x14, 0x14, 0x1e), 2));
        p.drawEllipse(QRect(x - 22, y - 22, 44, 44));
        p.setPen(QColor(255, 255, 255, lit ? 220 : 120));
        texts.draw(p, QPoint(x - 5, y + 4), QString::number(i + 1));
    }

    if (armed) {
        // Degrees turned so far: 1 per frame at level 0 and about 5.2 per frame at level 5 ((30 +
        // 125) / 30). fmod keeps the angle within one turn.
        const double angle = std::fmod((30.0 + 25.0 * level) * m_frame / 30.0, 360.0);
        // Qt's conical gradient counts its angle anticlockwise, so the negative angle turns the
        // beam clockwise.
        QConicalGradient sweep(cx, cy, -angle);
        const QColor beam(0xb4, 0x64, 0xf0);
        sweep.setColorAt(0.0, withAlpha(beam, 120));
        sweep.setColorAt(0.15, withAlpha(beam, 0));
        sweep.setColorAt(1.0, withAlpha(beam, 0));
        // Only the first 15 % of the turn is visible: fill that sector of the
        // ring between the hub and R − 24 (with a little margin), not the
        // whole ring.
        const double start = -angle;
        // 15 % of a turn is 54 degrees; the extra 2 are the margin, where the gradient is already
        // transparent.
        const double span = 0.15 * 360.0 + 2.0;
        const QRectF outer(cx - (R - 24), cy - (R - 24), 2.0 * (R - 24), 2.0 * (R - 24));
        const QRectF hub(cx - 22, cy - 22, 44, 44);
        QPainterPath path;
        path.arcMoveTo(outer, start);
        path.arcTo(outer, start, span);
        // Goes back along the inner circle with the span reversed, so that outline and closing
        // line enclose a ring sector. The inner radius of 22 leaves a small gap around the hub,
        // whose radius is 18.
        path.arcTo(hub, start + span, -span);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.fillPath(path, sweep);
    }

    // The captions sit 16 and 32 px below the top, further where the font's
    // type is taller, each on a plate of the background: the pod's outer
    // ring runs through their line.
    const QFontMetrics captionMetrics(m_captionFont), smallMetrics(m_smallFont);
    const int top = g.podArea.top();
    const int captionBaseline = top + std::max(16, captionMetrics.ascent() + 1);
    // With a caption ascent of 20, a descent of 5 and a small ascent of 13 the baselines lie 21
    // and 21 + 19 = 40 px below the top, so the two lines do not touch.
    const int smallBaseline = captionBaseline + std::max(16, captionMetrics.descent() + smallMetrics.ascent() + 1);
    const QString caption = QStringLiteral("  FIELD POD  —  360° ANTENNA");
    const QString small = QStringLiteral("  Animated beacon LEDs • sensitivity L%1").arg(m_sensitivityLevel);
    // Each plate reaches a little past its text, so that no ring runs up to
    // the glyphs.
    constexpr int kPlateMarginPx = 2;
    const QRect captionPlate = paintedTextBox(captionMetrics, QPoint(10, captionBaseline), caption)
                                   .adjusted(-kPlateMarginPx, -kPlateMarginPx, kPlateMarginPx, kPlateMarginPx);
    const QRect smallPlate = paintedTextBox(smallMetrics, QPoint(10, smallBaseline), small)
                                 .adjusted(-kPlateMarginPx, -kPlateMarginPx, kPlateMarginPx, kPlateMarginPx);
    // Both plates are filled before either text is drawn; otherwise the second plate could cut
    // into the first caption where the margins meet.
    p.fillRect(captionPlate, kBackground);
    p.fillRect(smallPlate, kBackground);
    if (paintedTextsRecorded()) {
        // The rings the captions' line runs through, as the checks see them.
        constexpr int kRingPoints = 180;
        QList<QPolygonF> rings;
        for (const int r : {rb, R - 14, R - 28}) {
            QPolygonF ring;
            // The <= repeats the starting point at the end, so each ring is a closed line of 181
            // points.
            for (int k = 0; k <= kRingPoints; ++k) {
                const double t = 2.0 * M_PI * k / kRingPoints;
                ring << QPointF(cx + r * std::cos(t), cy + r * std::sin(t));
            }
            rings << ring;
        }
        notePaintedLines(this, rings);
        notePaintedPlates(this, {captionPlate, smallPlate});
    }
    p.setPen(QColor(0xb4, 0x78, 0xf0));
    p.setFont(m_captionFont);
    texts.draw(p, QPoint(10, captionBaseline), caption);
    p.setPen(QColor(0x78, 0x78, 0xa0));
    p.setFont(m_smallFont);
    texts.draw(p, QPoint(10, smallBaseline), small);
}

// Draws both histories as curves about their present baselines. The whole curve shifts when a
// baseline moves, because the history stores plain readings and not distances.
void FieldPodWidget::paintHistoryGraph(QPainter& p, PaintedTextLog& texts, const FieldPodGeometry& g) {
    p.fillRect(g.graphArea, QColor(0x0e, 0x0e, 0x18));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x3c, 0x3c, 0x64), 1));
    p.drawRect(g.graphArea);
    p.setPen(QColor(0xa0, 0xa0, 0xdc));
    p.setFont(m_graphTitleFont);
    const int titleBaseline = g.graphArea.top() + std::max(16, QFontMetrics(m_graphTitleFont).ascent() + 1);
    texts.draw(p, QPoint(g.graphArea.left() + 8, titleBaseline), QStringLiteral("LIVE HISTORY"));

    // Copies, so the reading thread never waits for the painter.
    const std::vector<double> emf = emfHistory();
    const std::vector<double> temperatures = temperatureHistory();
    const int ph = g.plotHeight;
    // Plots values about a middle line that stands for the reference; a distance of one scale
    // reaches the upper or lower end.
    auto plot = [&](int top, const QString& caption, const QColor& colour, const std::vector<double>& values,
                    double reference, double scale) {
        const int mid = top + ph / 2;
        p.setPen(QPen(QColor(0x28, 0x28, 0x3c), 1, Qt::DashLine));
        p.drawLine(g.plotLeft, mid, g.plotLeft + g.plotWidth, mid);
        p.setPen(QColor(0x8c, 0x8c, 0xb4));
        p.setFont(m_smallFont);
        texts.draw(p, QPoint(g.plotLeft + 4, top + 12), caption);
        const size_t n = values.size();
        // A line needs two points. This also keeps n - 1 below from wrapping round on an empty
        // history; caption and middle line are already drawn by then.
        if (n < 2) return;
        // The points spread over the full width even while the history is still filling. With 100
        // values on 400 px the step is 4 px and the newest point lies at 396.
        const double step = double(g.plotWidth) / double(n);
        const double half = ph / 2 - 4;
        // Subtracts because y grows downwards. With reference 2.0 and scale 13 a value of 8.5 lies
        // half way up; values beyond the scale run along the edge instead of leaving the plot.
        auto yOf = [&](size_t k) { return mid - std::clamp((values[k] - reference) / scale, -1.0, 1.0) * half; };
        std::vector<QLineF> lines;
        lines.reserve(n - 1);
        for (size_t i = 1; i < n; ++i)
            lines.emplace_back(g.plotLeft + step * double(i - 1), yOf(i - 1), g.plotLeft + step * double(i), yOf(i));
        p.setPen(QPen(colour, 1.6, Qt::SolidLine));
        p.drawLines(lines.data(), int(lines.size()));
    };
    // The scale leaves 30 % above the fifth threshold: 10 mG gives 13 mG. The floor of 2 mG keeps
    // small thresholds from blowing up noise, and keeps the division in yOf away from zero.
    plot(g.emfPlotTop, QStringLiteral("EMF Δ from baseline (mG)"), QColor(0xb4, 0x64, 0xf0), emf, emfBaselineMg(),
         std::max(1.3 * m_thresholds[4].load(std::memory_order_relaxed), 2.0));
    // A step in °F is 5/9 of that number in °C, so the factor 0.7 keeps a full alert step inside
    // the plot: 10 °F is about 5.6 °C on a scale of 7. Small steps fall back to 3 °C.
    plot(g.tempPlotTop, QStringLiteral("TEMP (°C) — ATDD monitoring"), QColor(0x50, 0xc8, 0xdc), temperatures,
         m_temperatureBaseline, std::max(0.7 * m_atddStepF, 3.0));
}

// The order of the first two steps matters: setSensitivityLevel rewrites all thresholds, so the
// stored "level1" to "level5" values must follow it to take effect. They go to the LEDs 0 to 4.
void applyFieldPodSettings(FieldPodWidget* widget, FeatureSettings& settings) {
    widget->setSensitivityLevel(settings.value(QStringLiteral("sensitivityLevel")).toInt());
    for (int led = 0; led < kFieldPodLevels; ++led)
        widget->setThreshold(led, settings.value(QStringLiteral("level%1").arg(led + 1)).toDouble());
    widget->setLearnRate(settings.value(QStringLiteral("baselineLearn")).toDouble());
    widget->setAlertSound(settings.value(QStringLiteral("alertSound")).toBool());
    widget->setAtddEnabled(settings.value(QStringLiteral("atddEnabled")).toBool());
    widget->update();
    widget->setAtddStepF(settings.value(QStringLiteral("atddDeltaF")).toDouble());
    widget->setTemperatureUnits(settings.value(QStringLiteral("tempUnits")).toInt());
    widget->update();
}

// The page is created without a parent, so whoever takes the parts has to give it one or delete
// it. The applier holds a plain pointer to the page and must not be called after the page is gone.
FeaturePageParts makeFieldPodPage(const FeaturePageContext&) {
    auto* page = new FieldPodWidget();
    FeaturePageParts parts;
    parts.page = page;
    parts.applier = [page](FeatureSettings& settings) { applyFieldPodSettings(page, settings); };
    return parts;
}

}  // namespace QELTQuorvel
