// Generated feature settings dialogs and the gear-button tab container.
#include "tovrin.settings.dialog.h"

#include "quorvel.window.placement.qt.h"

#include "tovrin.settings.store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace QELTQuorvel {

namespace {

// Builds a settings form from a list of specs and moves values between its editors and a
// FeatureSettings store. The base dialog supplies the scrolling page, the buttons and the dirty
// and loading flags; the generated dialog supplies the editors, looked up by key. An edit reaches
// markDirty, which under Live Apply writes the form to the store, calls the applier and then shows
// what the store now holds. Loading sets m_loading first, because filling an editor fires the same
// signals as a user's edit.
constexpr int kInitialWidthPx = 520;
constexpr int kInitialHeightPx = 600;
constexpr int kSliderLabelMinWidthPx = 48;
constexpr int kGearButtonSizePx = 28;
constexpr int kGearBarMaxHeightPx = 30;
constexpr double kDoubleFallbackStep = 0.1;
constexpr int kDoubleFallbackDecimals = 2;

const char kPathEditName[] = "path_edit";
const char kSliderName[] = "slider_widget";
const char kSliderLabelName[] = "slider_label";

// Truncates toward zero into the int range (a bound like 1e12 must not
// overflow the spin box).
int toIntBound(double value) {
    // std::clamp lets NaN through, and casting NaN to int is undefined, so it is handled first.
    if (std::isnan(value)) return 0;
    const double clamped = std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                      static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(std::trunc(clamped));
}

int intStep(const SettingSpec& spec) {
    // A step such as 0.4 would truncate to 0 and leave the arrows without effect, so the result is
    // at least 1; 2.9 gives 2.
    return spec.step <= 0.0 ? 1 : std::max(1, toIntBound(spec.step));
}

QString suffixText(const SettingSpec& spec) {
    return spec.suffix.isEmpty() ? QString() : QStringLiteral(" ") + spec.suffix;
}

QFont adjustedFont(const QWidget* widget, int pointDelta, bool bold) {
    QFont font = widget->font();
    // pointSizeF is -1 for a font sized in pixels; such a font keeps its size.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + pointDelta);
    if (bold) font.setWeight(QFont::Bold);
    return font;
}

}  // namespace

// ---------------------------------------------------------------- frame

FeatureConfigDialog::FeatureConfigDialog(FeatureSettings* settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    // The constructor makes just the empty frame. buildForm and loadFromSettings work on members
    // of the derived class, which do not exist yet, so that class's constructor calls
    // finalizeLayout once they do. A null settings pointer is accepted and gives an empty name.
    setWindowTitle(QStringLiteral("%1 — Configuration").arg(settings ? settings->displayName() : QString()));
    setModal(false);

    auto* page = new QWidget;
    m_formLayout = new QFormLayout(page);
    m_formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_formLayout->setLabelAlignment(Qt::AlignLeft);
    m_formLayout->setSpacing(8);
    m_formLayout->setContentsMargins(12, 12, 12, 12);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidget(page);
}

// Fills the page made by the constructor and lays out the header, note and button row around it.
// Call it once, after the derived class has set what buildForm and loadFromSettings read.
void FeatureConfigDialog::finalizeLayout() {
    // Loading fires change signals; without the flag an untouched form could start out dirty.
    m_loading = true;
    buildForm();
    loadFromSettings();
    m_loading = false;

    m_liveApplyCheck = new QCheckBox(QStringLiteral("Live Apply"), this);
    m_liveApplyCheck->setChecked(true);
    m_liveApplyCheck->setToolTip(QStringLiteral("When enabled, changes take effect immediately.\n"
                                                "When disabled, click Apply to commit changes."));

    m_applyButton = new QPushButton(QStringLiteral("Apply"), this);
    m_resetButton = new QPushButton(QStringLiteral("Reset Defaults"), this);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setDefault(true);

    // eventFilter needs this button's FocusOut and EnabledChange events to hand the focus over and
    // back.
    m_applyButton->installEventFilter(this);
    connect(m_applyButton, &QPushButton::clicked, this, &FeatureConfigDialog::onApplyClicked);
    connect(m_resetButton, &QPushButton::clicked, this, &FeatureConfigDialog::onResetClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_liveApplyCheck, &QCheckBox::toggled, this, &FeatureConfigDialog::onLiveApplyToggled);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(12, 8, 12, 12);
    buttonRow->addWidget(m_liveApplyCheck);
    buttonRow->addStretch();
    buttonRow->addWidget(m_resetButton);
    buttonRow->addWidget(m_applyButton);
    buttonRow->addWidget(m_closeButton);

    auto* header = new QLabel(m_settings ? m_settings->displayName() : QString(), this);
    header->setFont(adjustedFont(header, 2, true));
    header->setContentsMargins(12, 10, 12, 2);

    auto* note = new QLabel(QStringLiteral("Settings persist across sessions. Live Apply pushes changes to the "
                                           "feature immediately."),
                            this);
    note->setWordWrap(true);
    note->setContentsMargins(12, 0, 12, 8);
    note->setFont(adjustedFont(note, -1, false));
    note->setStyleSheet(QStringLiteral("color: #888;"));

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(header);
    main->addWidget(note);
    main->addWidget(m_scrollArea, 1);
    main->addWidget(separator);
    main->addLayout(buttonRow);

    // As wide as the form's widest row with room for the vertical scroll bar
    // a long form shows (a narrower one scrolls sideways and hides its
    // spin-box arrows), as tall as the default, both within the work area.
    const int formWidth = m_scrollArea->widget()->sizeHint().width() + m_scrollArea->verticalScrollBar()->sizeHint().width();
    fitDialogToWorkArea(this, QSize(std::max({kInitialWidthPx, formWidth, sizeHint().width()}), kInitialHeightPx));
}

// The editors' change signals end here. With Live Apply on, a change writes the whole form, so
// typing in a text field applies at every keystroke; with it off, the change waits in m_dirty for
// Apply or for Live Apply to be switched on.
void FeatureConfigDialog::markDirty() {
    if (m_loading) return;
    m_dirty = true;
    if (m_liveApplyCheck && m_liveApplyCheck->isChecked()) {
        applyToSettings();
        m_dirty = false;
    }
}

// Restores the earlier flag instead of clearing it, so a call made inside a longer load does not
// end that load's quiet period.
void FeatureConfigDialog::loadQuietly(const std::function<void()>& load) {
    const bool wasLoading = m_loading;
    m_loading = true;
    load();
    m_loading = wasLoading;
}

// Keeps the keyboard focus on a usable button while Apply is disabled. Qt sends FocusOut first,
// with the button already disabled, then EnabledChange: the first sets m_applyFocusParked, the
// second moves the focus to Close. When Apply is enabled again, the focus returns to it. The
// events are observed here and still passed to the base class.
bool FeatureConfigDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_applyButton || !m_applyButton) return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut && !m_applyButton->isEnabled()) {
        // Disabled while it had the focus: Qt is passing the focus on.
        m_applyFocusParked = true;
    } else if (event->type() == QEvent::EnabledChange && m_applyFocusParked) {
        if (!m_applyButton->isEnabled()) {
            if (m_closeButton) m_closeButton->setFocus(Qt::OtherFocusReason);
        } else {
            m_applyFocusParked = false;
            // Unless the user has put the focus elsewhere meanwhile.
            const QWidget* now = focusWidget();
            if (!now || now == m_closeButton || now == this) m_applyButton->setFocus(Qt::OtherFocusReason);
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Writes the form even when nothing is dirty, which is how defaults shown by Reset can be pushed
// to the feature.
void FeatureConfigDialog::onApplyClicked() {
    applyToSettings();
    m_dirty = false;
}

void FeatureConfigDialog::onResetClicked() {
    // The feature keeps what it last received: no apply, no applier here.
    if (m_settings) m_settings->resetToDefaults();
    // Without the flag, Live Apply would push the defaults as they load. m_dirty is cleared as
    // well, so switching Live Apply on later does not push them either; Apply or the next live
    // edit does, as both write the whole form.
    m_loading = true;
    loadFromSettings();
    m_dirty = false;
    m_loading = false;
}

void FeatureConfigDialog::onLiveApplyToggled(bool checked) {
    // Edits made while Live Apply was off are committed when it is switched on; switching it off
    // leaves applied values alone.
    if (checked && m_dirty) {
        applyToSettings();
        m_dirty = false;
    }
}

// Puts page under a slim bar whose gear button calls opener. The returned container has no parent,
// so the caller has to place or own it; it takes over page, which may be null and then leaves just
// the bar.
QWidget* FeatureConfigDialog::makeFeatureTabContainer(QWidget* page, const QString& title,
                                                      std::function<void()> opener) {
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(container);
    bar->setMaximumHeight(kGearBarMaxHeightPx);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    barLayout->addStretch();

    auto* gear = new QToolButton(bar);
    gear->setText(QStringLiteral("⚙"));
    gear->setFont(adjustedFont(gear, 4, false));
    gear->setToolTip(QStringLiteral("%1 Settings").arg(title));
    gear->setAutoRaise(true);
    gear->setFixedSize(kGearButtonSizePx, kGearButtonSizePx);
    gear->setCursor(Qt::PointingHandCursor);
    gear->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px; color: #cccccc; }"
                                       "QToolButton:hover { color: #ffcc66; background: #2a2a2a; border-radius: 4px; }"));
    barLayout->addWidget(gear);
    // The container is the connection's context and an ancestor of the button, so the stored
    // opener goes away with them. Calling an empty std::function would throw, hence the check.
    QObject::connect(gear, &QToolButton::clicked, container, [opener = std::move(opener)] {
        if (opener) opener();
    });

    layout->addWidget(bar);
    if (page) layout->addWidget(page, 1);
    return container;
}

// ---------------------------------------------------------------- generated dialog

AutoFeatureConfigDialog::AutoFeatureConfigDialog(FeatureSettings* settings, QList<SettingSpec> schema,
                                                 Applier onApplied, QWidget* parent)
    : FeatureConfigDialog(settings, parent), m_schema(std::move(schema)), m_onApplied(std::move(onApplied)) {
    // Defaults are registered before finalizeLayout, which reads the settings for the first load.
    // The loop uses m_schema because schema has been moved from.
    if (settings) {
        for (const SettingSpec& spec : m_schema)
            if (spec.type != SettingSpec::Section) settings->registerDefault(spec.key, spec.defaultValue);
    }
    finalizeLayout();
}

// Makes the control for one spec and wires its change signal to markDirty. The widget has no
// parent until buildForm adds it to the form; a type without an editor gives null and gets no row.
// Path and slider editors are containers, so loadEditor and editorValue find the inner control by
// its object name.
QWidget* AutoFeatureConfigDialog::createEditor(const SettingSpec& spec) {
    switch (spec.type) {
    case SettingSpec::Int: {
        auto* box = new QSpinBox;
        box->setRange(toIntBound(spec.minValue), toIntBound(spec.maxValue));
        box->setSingleStep(intStep(spec));
        if (!spec.suffix.isEmpty()) box->setSuffix(suffixText(spec));
        connect(box, &QSpinBox::valueChanged, this, [this] { markDirty(); });
        return box;
    }
    case SettingSpec::Double: {
        auto* box = new QDoubleSpinBox;
        // Decimals first: the range is rounded to the decimals in force.
        box->setDecimals(spec.decimals <= 0 ? kDoubleFallbackDecimals : spec.decimals);
        box->setRange(spec.minValue, spec.maxValue);
        box->setSingleStep(spec.step <= 0.0 ? kDoubleFallbackStep : spec.step);
        if (!spec.suffix.isEmpty()) box->setSuffix(suffixText(spec));
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { markDirty(); });
        return box;
    }
    case SettingSpec::Bool: {
        // The box shows the label itself, so buildForm leaves the label column empty for it.
        auto* box = new QCheckBox(spec.label);
        connect(box, &QCheckBox::toggled, this, [this] { markDirty(); });
        return box;
    }
    case SettingSpec::String: {
        auto* edit = new QLineEdit;
        connect(edit, &QLineEdit::textChanged, this, [this] { markDirty(); });
        return edit;
    }
    case SettingSpec::Choice: {
        auto* combo = new QComboBox;
        for (int i = 0; i < spec.choiceLabels.size(); ++i) {
            const QString& label = spec.choiceLabels.at(i);
            // A label without a matching value stands for itself: labels Low and High with the
            // single value 1 give the data 1 and High.
            combo->addItem(label, i < spec.choiceValues.size() ? spec.choiceValues.at(i) : QVariant(label));
        }
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { markDirty(); });
        return combo;
    }
    case SettingSpec::FilePath:
    case SettingSpec::DirPath: {
        auto* container = new QWidget;
        auto* row = new QHBoxLayout(container);
        row->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QLineEdit(container);
        edit->setObjectName(QString::fromLatin1(kPathEditName));
        auto* browse = new QPushButton(QStringLiteral("Browse..."), container);
        row->addWidget(edit, 1);
        row->addWidget(browse);
        connect(edit, &QLineEdit::textChanged, this, [this] { markDirty(); });
        const bool folders = spec.type == SettingSpec::DirPath;
        connect(browse, &QPushButton::clicked, this, [this, edit, folders] {
            const QString picked = folders ? QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"), QString(),
                                                                               QFileDialog::ShowDirsOnly)
                                           : QFileDialog::getOpenFileName(this, QStringLiteral("Select File"));
            // Cancelling gives an empty string and keeps the old path. A newly picked path goes
            // through textChanged like a typed one, so it reaches markDirty too.
            if (!picked.isEmpty()) edit->setText(picked);
        });
        return container;
    }
    case SettingSpec::Slider: {
        auto* container = new QWidget;
        auto* row = new QHBoxLayout(container);
        row->setContentsMargins(0, 0, 0, 0);
        auto* slider = new QSlider(Qt::Horizontal, container);
        slider->setObjectName(QString::fromLatin1(kSliderName));
        slider->setRange(toIntBound(spec.minValue), toIntBound(spec.maxValue));
        slider->setSingleStep(intStep(spec));
        auto* label = new QLabel(container);
        label->setObjectName(QString::fromLatin1(kSliderLabelName));
        label->setMinimumWidth(kSliderLabelMinWidthPx);
        const QString suffix = suffixText(spec);
        auto showValue = [label, suffix](int value) { label->setText(QString::number(value) + suffix); };
        // valueChanged fires on a change alone, so the label is filled once by hand; a stored
        // value equal to the slider's initial one would otherwise leave it blank.
        showValue(slider->value());
        row->addWidget(slider, 1);
        row->addWidget(label);
        connect(slider, &QSlider::valueChanged, label, showValue);
        connect(slider, &QSlider::valueChanged, this, [this] { markDirty(); });
        return container;
    }
    default:
        return nullptr;
    }
}

// Adds rows in schema order and records the editors by key. Keys have to be unique: a second spec
// with the same key would take the first one's place in m_editors, and the first row would no
// longer be loaded or applied.
void AutoFeatureConfigDialog::buildForm() {
    for (const SettingSpec& spec : m_schema) {
        if (spec.type == SettingSpec::Section) {
            auto* header = new QLabel(spec.label);
            header->setTextFormat(Qt::PlainText);  // device texts (firmware) are shown as sent
            header->setFont(adjustedFont(header, 1, true));
            header->setContentsMargins(0, 10, 0, 4);
            header->setStyleSheet(QStringLiteral("color: #ffcc66;"));
            formLayout()->addRow(header);
            continue;
        }
        QWidget* editor = createEditor(spec);
        if (!editor) continue;
        editor->setToolTip(spec.tooltip);
        // A read-only setting still shows its stored value, but applyToSettings leaves it out. Its
        // tooltip gives the reason first, then the normal text.
        if (!spec.readOnlyReason.isEmpty()) {
            editor->setEnabled(false);
            editor->setToolTip(spec.tooltip.isEmpty() ? spec.readOnlyReason
                                                      : spec.readOnlyReason + QStringLiteral("\n\n") + spec.tooltip);
        }
        m_editors.insert(spec.key, editor);
        if (spec.type == SettingSpec::Bool) formLayout()->addRow(QString(), editor);
        else formLayout()->addRow(spec.label, editor);
    }
}

// Puts a stored value into the control that createEditor made for the spec. Numeric controls clamp
// to their range, so the editor can differ from the store: 150 in a 0..100 box shows as 100.
void AutoFeatureConfigDialog::loadEditor(const SettingSpec& spec, QWidget* editor, const QVariant& value) {
    switch (spec.type) {
    case SettingSpec::Int:
        if (auto* box = qobject_cast<QSpinBox*>(editor)) box->setValue(value.toInt());
        break;
    case SettingSpec::Double:
        if (auto* box = qobject_cast<QDoubleSpinBox*>(editor)) box->setValue(value.toDouble());
        break;
    case SettingSpec::Bool:
        if (auto* box = qobject_cast<QCheckBox*>(editor)) box->setChecked(value.toBool());
        break;
    case SettingSpec::String:
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->setText(value.toString());
        break;
    case SettingSpec::Choice:
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // A stored value that matches no item falls back to the first entry; an empty combo
            // gets -1, meaning no selection.
            int index = 0;
            for (int i = 0; i < combo->count(); ++i) {
                if (combo->itemData(i) == value) {
                    index = i;
                    break;
                }
            }
            combo->setCurrentIndex(combo->count() > 0 ? index : -1);
        }
        break;
    case SettingSpec::FilePath:
    case SettingSpec::DirPath:
        if (auto* edit = editor->findChild<QLineEdit*>(QString::fromLatin1(kPathEditName))) edit->setText(value.toString());
        break;
    case SettingSpec::Slider:
        if (auto* slider = editor->findChild<QSlider*>(QString::fromLatin1(kSliderName))) slider->setValue(value.toInt());
        break;
    default:
        break;
    }
}

// Callers set m_loading around this, as finalizeLayout and onResetClicked do. With Live Apply on,
// the first changed editor would otherwise write the editors not yet loaded over their stored
// values.
void AutoFeatureConfigDialog::loadFromSettings() {
    if (!settings()) return;
    for (const SettingSpec& spec : m_schema) {
        if (spec.type == SettingSpec::Section) continue;
        if (QWidget* editor = m_editors.value(spec.key)) loadEditor(spec, editor, settings()->value(spec.key));
    }
}

// The reverse of loadEditor. An invalid QVariant means there is nothing to write, as with a combo
// that has no items, and applyToSettings then skips the key.
QVariant AutoFeatureConfigDialog::editorValue(const SettingSpec& spec, QWidget* editor) const {
    switch (spec.type) {
    case SettingSpec::Int:
        if (auto* box = qobject_cast<QSpinBox*>(editor)) return box->value();
        break;
    case SettingSpec::Double:
        if (auto* box = qobject_cast<QDoubleSpinBox*>(editor)) return box->value();
        break;
    case SettingSpec::Bool:
        if (auto* box = qobject_cast<QCheckBox*>(editor)) return box->isChecked();
        break;
    case SettingSpec::String:
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) return edit->text();
        break;
    case SettingSpec::Choice:
        if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->currentData();
        break;
    case SettingSpec::FilePath:
    case SettingSpec::DirPath:
        if (auto* edit = editor->findChild<QLineEdit*>(QString::fromLatin1(kPathEditName))) return edit->text();
        break;
    case SettingSpec::Slider:
        if (auto* slider = editor->findChild<QSlider*>(QString::fromLatin1(kSliderName))) return slider->value();
        break;
    default:
        break;
    }
    return {};
}

void AutoFeatureConfigDialog::applyToSettings() {
    if (!settings()) return;
    for (const SettingSpec& spec : m_schema) {
        // Skipping read-only specs keeps a value that the editor clamped for display from
        // replacing the stored one.
        if (spec.type == SettingSpec::Section || !spec.readOnlyReason.isEmpty()) continue;
        QWidget* editor = m_editors.value(spec.key);
        if (!editor) continue;
        const QVariant value = editorValue(spec, editor);
        if (!value.isValid()) continue;
        settings()->setValue(spec.key, value);
    }
    // Called once, after the last value is written, so the applier sees the complete set. It
    // receives the store itself, and showStoredChanges runs after it to pick up values changed
    // along the way.
    if (m_onApplied) m_onApplied(*settings());
    showStoredChanges();
}

// Brings the editors back in line with the store after an apply, read-only ones included.
// loadQuietly matters here: with Live Apply on, a changed editor would otherwise reach markDirty
// and re-enter applyToSettings.
void AutoFeatureConfigDialog::showStoredChanges() {
    if (!settings()) return;
    loadQuietly([this] {
        for (const SettingSpec& spec : m_schema) {
            if (spec.type == SettingSpec::Section) continue;
            QWidget* editor = m_editors.value(spec.key);
            if (!editor) continue;
            const QVariant stored = settings()->value(spec.key);
            // Matching editors are left alone, because setText moves a QLineEdit's cursor to the
            // end, which would disturb typing in the middle of a text while Live Apply is on.
            if (editorValue(spec, editor) != stored) loadEditor(spec, editor, stored);
        }
    });
}

}  // namespace QELTQuorvel
