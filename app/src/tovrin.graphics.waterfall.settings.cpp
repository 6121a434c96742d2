// Waterfall settings: gradient tables, the stored values read back within
// their ranges, the settings dialog and the applier.
#include "tovrin.graphics.waterfall.settings.h"

#include "tovrin.feature.rows.build.h"
#include "tovrin.graphics.waterfall.h"
#include "tovrin.settings.store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Converts between three forms of the waterfall's options: text-keyed stored values, a typed
// values struct and the dialog's editors. The setting rows supply the defaults that the
// constructor registers before the form is built and loaded. On apply, the editors are written to
// the store first, and the target view is then fed from the store through readWaterfallSettings,
// so a view gets range-checked values whether or not a dialog exists. The keys below are the link
// between the reader, the rows and both dialog directions, so each must be spelled the same
// everywhere.
const char kHistoryKey[] = "historyDepth";
const char kMinDbmKey[] = "minDbm";
const char kMaxDbmKey[] = "maxDbm";
const char kGradientKey[] = "gradient";
const char kDirectionKey[] = "streamDirection";
const char kShowCursorKey[] = "showCursor";

// These texts are what the store holds for the direction. They also serve as the combo's item data
// and the row's choice values, so changing one orphans values already saved.
const char kRightToLeft[] = "right-to-left";
const char kLeftToRight[] = "left-to-right";

constexpr int kHistoryStepRows = 25;
constexpr double kRepairGapDbm = 1.0;  // a maximum at or below the minimum moves this far above it

// A finite number from the store, or `fallback` when it is missing or not a number.
double storedNumber(const FeatureSettings& settings, const char* key, double fallback) {
    bool ok = false;
    const double value = settings.value(QString::fromLatin1(key)).toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

}  // namespace

// Order matters: loadFromSettings selects index 0 when the stored name is not in the list, so
// "airspy" has to stay first. A name added here also needs its own branch in waterfallGradient, or
// it paints as airspy.
QStringList waterfallGradientNames() {
    return {QStringLiteral("airspy"),  QStringLiteral("intensity"),   QStringLiteral("qelt-cosmic"),
            QStringLiteral("inferno"), QStringLiteral("viridis"),     QStringLiteral("ghost-green"),
            QStringLiteral("grayscale")};
}

WaterfallGradient waterfallGradient(const QString& name, bool* known) {
    // Set up front so that each matching branch can simply return; only the fall-through at the
    // end clears it.
    if (known) *known = true;
    // Positions are fractions of the dBm range, so a table has no levels of its own. With a range
    // of -120 to -20 dBm, a level of -80 sits at 0.4, between the stops at 0.25 and 0.55.
    if (name == QLatin1String("intensity") || name == QLatin1String("radar"))
        return {waterfallStop(0.0, 0, 0, 0), waterfallStop(0.25, 90, 0, 140), waterfallStop(0.55, 235, 220, 30),
                waterfallStop(0.78, 255, 140, 0), waterfallStop(1.0, 225, 25, 25)};
    if (name == QLatin1String("qelt-cosmic") || name == QLatin1String("cosmic"))
        return {waterfallStop(0.0, 10, 14, 26),   waterfallStop(0.2, 0, 188, 212),  waterfallStop(0.4, 74, 144, 217),
                waterfallStop(0.6, 255, 193, 7),  waterfallStop(0.8, 205, 127, 50), waterfallStop(1.0, 255, 255, 255)};
    if (name == QLatin1String("inferno"))
        return {waterfallStop(0.0, 0, 0, 4), waterfallStop(0.25, 60, 12, 90), waterfallStop(0.5, 160, 44, 100),
                waterfallStop(0.75, 240, 100, 30), waterfallStop(1.0, 250, 255, 165)};
    if (name == QLatin1String("viridis"))
        return {waterfallStop(0.0, 68, 1, 84), waterfallStop(0.25, 59, 82, 139), waterfallStop(0.5, 33, 145, 140),
                waterfallStop(0.75, 94, 201, 98), waterfallStop(1.0, 253, 231, 37)};
    if (name == QLatin1String("ghost-green") || name == QLatin1String("phosphor"))
        return {waterfallStop(0.0, 0, 8, 0), waterfallStop(0.4, 0, 80, 20), waterfallStop(0.7, 40, 200, 60),
                waterfallStop(1.0, 180, 255, 160)};
    if (name == QLatin1String("grayscale") || name == QLatin1String("greyscale"))
        return {waterfallStop(0.0, 0, 0, 0), waterfallStop(1.0, 255, 255, 255)};
    // "airspy" has no branch above and arrives here together with unknown names, so it must be
    // excluded before the flag is cleared.
    if (known && name != QLatin1String("airspy")) *known = false;
    return airSpyGradient();
}

WaterfallSettingsValues readWaterfallSettings(const FeatureSettings& settings) {
    using D = WaterfallConfigDialog;
    // The struct's initial values double as the fallbacks passed to storedNumber below.
    WaterfallSettingsValues out;
    const double depth = storedNumber(settings, kHistoryKey, out.historyDepth);
    // Truncated and clamped while still a double, because converting a value beyond int's range is
    // undefined. For example, 120.7 gives 120, 49.9 becomes 49 and then 50, and 1e12 gives 2000.
    out.historyDepth = static_cast<int>(std::clamp(std::trunc(depth), double(D::kHistoryMinRows), double(D::kHistoryMaxRows)));
    out.minDbm = std::clamp(storedNumber(settings, kMinDbmKey, out.minDbm), D::kLevelFloorDbm, D::kMinDbmCeiling);
    out.maxDbm = std::clamp(storedNumber(settings, kMaxDbmKey, out.maxDbm), D::kLevelFloorDbm, D::kMaxDbmCeiling);
    // Each level was clamped on its own, so the pair can still be equal or reversed: a minimum of
    // -20 with a maximum of -50 gives a maximum of -19. The minimum is at most 0, so the repaired
    // maximum is at most 1 and stays under its ceiling of 30.
    if (out.minDbm >= out.maxDbm) out.maxDbm = out.minDbm + kRepairGapDbm;
    // Passed on as stored, without checking the name; waterfallGradient settles unknown names when
    // the values are applied.
    out.gradient = settings.value(QString::fromLatin1(kGradientKey)).toString();
    out.streamDirection = settings.value(QString::fromLatin1(kDirectionKey)).toString() == QLatin1String(kLeftToRight) ? 0 : 1;
    const QVariant cursor = settings.value(QString::fromLatin1(kShowCursorKey));
    // An invalid QVariant converts to false, so a missing value has to be told apart from a stored
    // false to keep the cursor shown by default.
    out.showCursor = cursor.isValid() ? cursor.toBool() : true;
    return out;
}

// ---------------------------------------------------------------- dialog

WaterfallConfigDialog::WaterfallConfigDialog(FeatureSettings* settings, QWidget* parent)
    : FeatureConfigDialog(settings, parent) {
    // Must come before finalizeLayout: loading reads the gradient, direction and cursor without
    // fallbacks of its own.
    if (settings) registerDefaults(*settings);
    // Called here and not left to the base constructor, where virtual calls would not yet reach
    // this class's buildForm and loadFromSettings.
    finalizeLayout();
}

QList<SettingSpec> waterfallSettingSpecs() {
    using namespace featurerows;
    using D = WaterfallConfigDialog;
    // Starts with no choices; the loop fills them from the same list the combo uses, so both offer
    // the same names. Label and stored value are identical.
    SettingSpec gradient = textChoice(kGradientKey, "Color gradient", "airspy", nullptr, {});
    for (const QString& name : waterfallGradientNames()) {
        gradient.choiceLabels << name;
        gradient.choiceValues << name;
    }
    // The defaults 200, -120 and -20 also appear in WaterfallSettingsValues and as fallbacks in
    // loadFromSettings; change them together.
    return {
        integer(kHistoryKey, "History depth", 200, D::kHistoryMinRows, D::kHistoryMaxRows, kHistoryStepRows, "lines",
                nullptr),
        real(kMinDbmKey, "Minimum dBm", -120.0, D::kLevelFloorDbm, D::kMinDbmCeiling, 1.0, 1, "dBm", nullptr),
        real(kMaxDbmKey, "Maximum dBm", -20.0, D::kLevelFloorDbm, D::kMaxDbmCeiling, 1.0, 1, "dBm", nullptr),
        gradient,
        textChoice(kDirectionKey, "Stream direction", kRightToLeft, nullptr,
                   {{"Right to left (US default)", kRightToLeft}, {"Left to right", kLeftToRight}}),
        check(kShowCursorKey, "Show frequency cursor", true, nullptr),
    };
}

void WaterfallConfigDialog::registerDefaults(FeatureSettings& settings) {
    for (const SettingSpec& row : waterfallSettingSpecs()) settings.registerDefault(row.key, row.defaultValue);
}

void WaterfallConfigDialog::applyToWidget(FeatureSettings& settings, WaterfallWidget* view) {
    if (!view) return;
    // Reads the store, not the editors, so edits that have not been applied never reach the view.
    const WaterfallSettingsValues values = readWaterfallSettings(settings);
    view->setHistoryDepth(values.historyDepth);
    view->setDbRange(values.minDbm, values.maxDbm);
    view->setGradient(waterfallGradient(values.gradient));
    view->setStreamDirection(values.streamDirection);
    view->setCursorVisible(values.showCursor);
}

// Creates the editors that loadFromSettings and applyToSettings use without null checks, so it has
// to run before either. Each editor is parented to the dialog, which deletes it.
void WaterfallConfigDialog::buildForm() {
    QFormLayout* form = formLayout();

    m_historySpin = new QSpinBox(this);
    m_historySpin->setRange(kHistoryMinRows, kHistoryMaxRows);
    m_historySpin->setSingleStep(kHistoryStepRows);
    m_historySpin->setSuffix(QStringLiteral(" lines"));
    m_historySpin->setToolTip(QStringLiteral("How many spectrum rows to keep in scrollback.\n"
                                             "Lower values improve paint performance on older GPUs.\n"
                                             "~200 lines = 3 minutes at 1 line/sec."));
    form->addRow(QStringLiteral("History depth"), m_historySpin);

    m_minDbmSpin = new QDoubleSpinBox(this);
    m_minDbmSpin->setRange(kLevelFloorDbm, kMinDbmCeiling);
    m_minDbmSpin->setSuffix(QStringLiteral(" dBm"));
    // The box rounds to this precision, so a stored -87.46 loads as -87.5 and is written back as
    // -87.5 on apply.
    m_minDbmSpin->setDecimals(1);
    m_minDbmSpin->setToolTip(QStringLiteral("Lower bound of the color gradient. Values below this are drawn\n"
                                            "in the deepest cosmic-navy color."));
    form->addRow(QStringLiteral("Minimum dBm"), m_minDbmSpin);

    m_maxDbmSpin = new QDoubleSpinBox(this);
    m_maxDbmSpin->setRange(kLevelFloorDbm, kMaxDbmCeiling);
    m_maxDbmSpin->setSuffix(QStringLiteral(" dBm"));
    m_maxDbmSpin->setDecimals(1);
    m_maxDbmSpin->setToolTip(QStringLiteral("Upper bound of the color gradient. Values above this are drawn\n"
                                            "in the brightest color (white)."));
    form->addRow(QStringLiteral("Maximum dBm"), m_maxDbmSpin);

    m_gradientCombo = new QComboBox(this);
    // These items carry no separate data: the visible text itself is stored and looked up, so it
    // must not be translated or reworded.
    m_gradientCombo->addItems(waterfallGradientNames());
    m_gradientCombo->setToolTip(QStringLiteral("Color gradient mapping dBm amplitude to colors:\n"
                                               "  airspy      - blue -> cyan -> yellow -> white (default)\n"
                                               "  intensity   - black -> purple -> yellow -> orange -> red (radar)\n"
                                               "  qelt-cosmic - QELTCorp navy -> teal -> gold -> copper palette\n"
                                               "  inferno / viridis - perceptual scientific maps\n"
                                               "  ghost-green - vintage CRT phosphor\n"
                                               "  grayscale   - black -> white"));
    form->addRow(QStringLiteral("Color gradient"), m_gradientCombo);

    m_directionCombo = new QComboBox(this);
    // The label is for display, while the item data holds the stored text. This entry comes first
    // because index 0 is the fallback on load, matching the reader's 1 for unrecognised text.
    m_directionCombo->addItem(QStringLiteral("Right to left (US default)"), QString::fromLatin1(kRightToLeft));
    m_directionCombo->addItem(QStringLiteral("Left to right"), QString::fromLatin1(kLeftToRight));
    m_directionCombo->setToolTip(QStringLiteral("Direction newly arriving spectrum rows scroll across the screen."));
    form->addRow(QStringLiteral("Stream direction"), m_directionCombo);

    m_cursorCheck = new QCheckBox(QStringLiteral("Show frequency cursor"), this);
    m_cursorCheck->setToolTip(
        QStringLiteral("Display a vertical line at the current mouse frequency with its dBm readout."));
    // The empty label fills the label column, so the check box lines up with the editors above it.
    form->addRow(new QLabel(this), m_cursorCheck);

    // Connected last, because filling an empty combo moves its index from -1 to 0 and would
    // otherwise mark the new form as edited.
    connect(m_historySpin, &QSpinBox::valueChanged, this, &WaterfallConfigDialog::markDirty);
    connect(m_minDbmSpin, &QDoubleSpinBox::valueChanged, this, &WaterfallConfigDialog::markDirty);
    connect(m_maxDbmSpin, &QDoubleSpinBox::valueChanged, this, &WaterfallConfigDialog::markDirty);
    connect(m_gradientCombo, &QComboBox::currentIndexChanged, this, &WaterfallConfigDialog::markDirty);
    connect(m_directionCombo, &QComboBox::currentIndexChanged, this, &WaterfallConfigDialog::markDirty);
    connect(m_cursorCheck, &QCheckBox::toggled, this, &WaterfallConfigDialog::markDirty);
}

// Fills the editors from the store, and does nothing without one. The history depth is clamped
// before its cast to int, since the spin box could only limit it after the conversion.
void WaterfallConfigDialog::loadFromSettings() {
    FeatureSettings* s = settings();
    if (!s) return;
    // The editors clamp out-of-range values themselves.
    m_historySpin->setValue(static_cast<int>(
        std::clamp(storedNumber(*s, kHistoryKey, 200), double(kHistoryMinRows), double(kHistoryMaxRows))));
    m_minDbmSpin->setValue(storedNumber(*s, kMinDbmKey, -120.0));
    m_maxDbmSpin->setValue(storedNumber(*s, kMaxDbmKey, -20.0));
    const int gradientIndex = m_gradientCombo->findText(s->value(QString::fromLatin1(kGradientKey)).toString(),
                                                        Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText returns -1 for a name not in the list; max turns that into 0, the airspy entry.
    m_gradientCombo->setCurrentIndex(std::max(0, gradientIndex));
    const int directionIndex = m_directionCombo->findData(s->value(QString::fromLatin1(kDirectionKey)).toString(),
                                                          Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_directionCombo->setCurrentIndex(std::max(0, directionIndex));
    // Has no check for a missing value, unlike readWaterfallSettings; it relies on the default of
    // true registered by the constructor.
    m_cursorCheck->setChecked(s->value(QString::fromLatin1(kShowCursorKey)).toBool());
}

void WaterfallConfigDialog::applyToSettings() {
    FeatureSettings* s = settings();
    if (!s) return;
    const double minDbm = m_minDbmSpin->value();
    double maxDbm = m_maxDbmSpin->value();
    // Applies the same repair as readWaterfallSettings, so the stored pair is already in order and
    // the box shows what was saved. With both at 0, the maximum becomes 1.
    if (minDbm >= maxDbm) {
        maxDbm = minDbm + kRepairGapDbm;
        // Keeps this correction from reaching markDirty in the middle of an apply; signals resume
        // at the end of the block.
        const QSignalBlocker blocker(m_maxDbmSpin);
        m_maxDbmSpin->setValue(maxDbm);
    }
    s->setValue(QString::fromLatin1(kHistoryKey), m_historySpin->value());
    s->setValue(QString::fromLatin1(kMinDbmKey), minDbm);
    s->setValue(QString::fromLatin1(kMaxDbmKey), maxDbm);
    s->setValue(QString::fromLatin1(kGradientKey), m_gradientCombo->currentText());
    s->setValue(QString::fromLatin1(kDirectionKey), m_directionCombo->currentData().toString());
    s->setValue(QString::fromLatin1(kShowCursorKey), m_cursorCheck->isChecked());
    // Runs after all six writes because applyToWidget reads the values back from the store. The
    // target is a raw pointer, so it must still be alive here or have been reset with
    // setTarget(nullptr).
    if (m_target) applyToWidget(*s, m_target);
}

}  // namespace QELTQuorvel
