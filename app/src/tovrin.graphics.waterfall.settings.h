// The waterfall's persisted settings (feature group "Waterfall"), its named
// colour gradients, the hand-built settings dialog and the applier that
// pushes the stored values into a view. GUI thread only.
#pragma once

#include "tovrin.graphics.waterfall.model.h"
#include "tovrin.settings.dialog.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace QELTQuorvel {

class FeatureSettings;
class WaterfallWidget;

// The seven gradient names in the dialog's order.
QStringList waterfallGradientNames();
// The table of `name` or of its alias ("radar", "cosmic", "phosphor",
// "greyscale"); any other text gives the airspy table and sets *known false.
// Names match exactly, case-sensitively. Any thread.
WaterfallGradient waterfallGradient(const QString& name, bool* known = nullptr);

// The stored settings as a view takes them: each value inside the dialog's
// range (unreadable values take the default), and the maximum level above
// the minimum (a maximum at or below it becomes minimum + 1).
struct WaterfallSettingsValues {
    int historyDepth = 200;
    double minDbm = -120.0;
    double maxDbm = -20.0;
    QString gradient = QStringLiteral("airspy");
    int streamDirection = 1;  // 0 for "left-to-right", 1 for anything else
    bool showCursor = true;
};
WaterfallSettingsValues readWaterfallSettings(const FeatureSettings& settings);

// The six stored values as settings rows (key, default, range, choices),
// which registerDefaults registers and an imported profile is checked
// against; the dialog itself is built by hand with the same ranges.
QList<SettingSpec> waterfallSettingSpecs();

class WaterfallConfigDialog : public FeatureConfigDialog {
    Q_OBJECT
public:
    static constexpr int kHistoryMinRows = 50;
    static constexpr int kHistoryMaxRows = 2000;
    static constexpr double kLevelFloorDbm = -160.0;
    static constexpr double kMinDbmCeiling = 0.0;
    static constexpr double kMaxDbmCeiling = 30.0;

    // Registers the defaults on `settings` (not owned; must outlive the
    // dialog), builds and loads the form. Not shown; no target yet.
    explicit WaterfallConfigDialog(FeatureSettings* settings, QWidget* parent = nullptr);

    // Registers the six defaults; stores nothing.
    static void registerDefaults(FeatureSettings& settings);
    // Pushes the stored values (see readWaterfallSettings) into `view`:
    // history depth (dropping the oldest rows), colour range, gradient,
    // stream direction and cursor. A null view is ignored.
    static void applyToWidget(FeatureSettings& settings, WaterfallWidget* view);

    // The view every apply reaches, not owned; null for none.
    void setTarget(WaterfallWidget* view) { m_target = view; }
    WaterfallWidget* target() const { return m_target; }

    QSpinBox* historySpin() const { return m_historySpin; }
    QDoubleSpinBox* minDbmSpin() const { return m_minDbmSpin; }
    QDoubleSpinBox* maxDbmSpin() const { return m_maxDbmSpin; }
    QComboBox* gradientCombo() const { return m_gradientCombo; }
    QComboBox* directionCombo() const { return m_directionCombo; }
    QCheckBox* cursorCheck() const { return m_cursorCheck; }

protected:
    void buildForm() override;
    void loadFromSettings() override;
    void applyToSettings() override;

private:
    WaterfallWidget* m_target = nullptr;
    QSpinBox* m_historySpin = nullptr;
    QDoubleSpinBox* m_minDbmSpin = nullptr;
    QDoubleSpinBox* m_maxDbmSpin = nullptr;
    QComboBox* m_gradientCombo = nullptr;
    QComboBox* m_directionCombo = nullptr;
    QCheckBox* m_cursorCheck = nullptr;
};

}  // namespace QELTQuorvel
