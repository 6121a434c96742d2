// Generated settings dialogs of the features: the row description
// (SettingSpec), the shared dialog frame (FeatureConfigDialog), the dialog
// built from a list of rows (AutoFeatureConfigDialog) and the gear-button
// tab container. Everything here runs on the GUI thread.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>

class QCheckBox;
class QFormLayout;
class QPushButton;
class QScrollArea;

namespace QELTQuorvel {

class FeatureSettings;

// One row of a feature's settings form. Fields a row does not use stay zero,
// empty or invalid.
struct SettingSpec {
    enum Type : int32_t { Int = 0, Double = 1, Bool = 2, String = 3, Choice = 4, FilePath = 5, DirPath = 6, Slider = 7, Section = 8 };

    QString key;
    QString label;           // row label; the check box text for Bool; the header for Section
    int32_t type = Int;      // a Type; any other value gives no row
    QVariant defaultValue;   // invalid for Section
    QString tooltip;
    double minValue = 0.0;   // Int, Double, Slider
    double maxValue = 0.0;
    double step = 0.0;       // <= 0: 1 for Int and Slider, 0.1 for Double
    int32_t decimals = 0;    // Double; <= 0: 2
    QString suffix;          // shown after one blank; empty for none
    QStringList choiceLabels;
    QList<QVariant> choiceValues;  // paired by index; missing entries take the label text
    // The value names a program or a command line the feature runs. Only
    // the dialog sets it: an imported settings profile never does.
    bool runsProgram = false;
    // Not empty: the feature does not use the value, and the dialog shows it
    // read-only with this reason leading its tool tip (and stores nothing
    // from it).
    QString readOnlyReason;
};

// The frame every settings dialog shares: title, header, note, scrollable
// form and the Live Apply / Reset Defaults / Apply / Close row. Modeless.
// Subclasses fill the form in buildForm and call finalizeLayout() last in
// their constructor.
class FeatureConfigDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` is not owned and must outlive the dialog.
    FeatureConfigDialog(FeatureSettings* settings, QWidget* parent = nullptr);

    // A new parentless container holding a header bar with a gear button
    // (which calls `opener` on every click) above `page`; the caller adds it
    // as a tab, which gives it a parent.
    static QWidget* makeFeatureTabContainer(QWidget* page, const QString& title, std::function<void()> opener);

    FeatureSettings* settings() const { return m_settings; }
    QCheckBox* liveApplyCheck() const { return m_liveApplyCheck; }
    QPushButton* applyButton() const { return m_applyButton; }
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    bool isDirty() const { return m_dirty; }

public slots:
    void onApplyClicked();
    void onResetClicked();
    void onLiveApplyToggled(bool checked);

protected:
    // Keeps the keyboard focus off Reset Defaults while Apply is disabled
    // (see m_applyFocusParked).
    bool eventFilter(QObject* watched, QEvent* event) override;

    virtual void buildForm() = 0;
    virtual void loadFromSettings() = 0;
    virtual void applyToSettings() = 0;

    // Fills the form (buildForm, loadFromSettings) and adds the button row.
    void finalizeLayout();
    // Every editor's change notification lands here; applies at once when
    // Live Apply is checked.
    void markDirty();
    // Runs `load`, which sets editors, without their changes counting as edits.
    void loadQuietly(const std::function<void()>& load);

    QFormLayout* formLayout() const { return m_formLayout; }

private:
    FeatureSettings* m_settings;
    QFormLayout* m_formLayout = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QCheckBox* m_liveApplyCheck = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    bool m_dirty = false;
    bool m_loading = false;
    // An applier that works on after it returned disables Apply meanwhile.
    // Qt then hands Apply's focus to the next button, Reset Defaults, where
    // Enter or Space would reset the form: the focus waits on the default
    // button (Close) instead and goes back to Apply when it is enabled again.
    bool m_applyFocusParked = false;
};

// A settings dialog generated from a feature's rows. The applier (may be
// empty) runs after every apply, also when nothing changed. What the applier
// stores in its turn (a value the feature refused put back to the one in
// force) is shown in the form once it returns.
class AutoFeatureConfigDialog : public FeatureConfigDialog {
    Q_OBJECT
public:
    using Applier = std::function<void(FeatureSettings&)>;

    // Registers every row's default, builds and loads the form. Not shown.
    AutoFeatureConfigDialog(FeatureSettings* settings, QList<SettingSpec> schema, Applier onApplied,
                            QWidget* parent = nullptr);

    // The editor of `key` (the container for FilePath, DirPath and Slider),
    // or null.
    QWidget* editorFor(const QString& key) const { return m_editors.value(key); }
    // Sets the editors whose value differs from the stored one (only those:
    // an editor being typed in keeps its cursor); for an applier whose work
    // ends after it returned.
    void showStoredChanges();

protected:
    void buildForm() override;
    void loadFromSettings() override;
    void applyToSettings() override;

private:
    QWidget* createEditor(const SettingSpec& spec);
    void loadEditor(const SettingSpec& spec, QWidget* editor, const QVariant& value);
    QVariant editorValue(const SettingSpec& spec, QWidget* editor) const;
    QList<SettingSpec> m_schema;
    Applier m_onApplied;
    QHash<QString, QWidget*> m_editors;
};

}  // namespace QELTQuorvel
