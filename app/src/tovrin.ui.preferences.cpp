// Preferences dialog: tabs, audio device lists and Apply.
#include "tovrin.ui.preferences.h"

#include "quorvel.logging.engine.h"
#include "quorvel.window.placement.qt.h"
#include "tovrin.ui.shown.text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// Builds a three-page dialog and turns the chosen audio devices into signals. The constructor
// first creates the widgets through setupUI and then fills the two device combos from a catalog,
// which it does not keep afterwards. Each device row carries its handle as item data;
// applySettings reads that data back from the current rows and emits it, so the visible text and
// row order play no part in what receivers get. Widgets are owned through Qt parents, and the
// members are plain pointers to those needed after construction.
constexpr char kModule[] = "preferences";

constexpr int kInitialWidthPx = 550;
constexpr int kInitialHeightPx = 450;
constexpr int kMinWidthPx = 450;
constexpr int kMinHeightPx = 350;
constexpr int kOuterMarginPx = 8;
constexpr int kPageMarginPx = 16;
constexpr int kPageSpacingPx = 12;
constexpr int kGridHSpacingPx = 12;
constexpr int kGridVSpacingPx = 8;
// Used for both the slider and its label, so the two agree before the slider is first moved.
constexpr int kInitialVolumePercent = 75;

// The fallback rows are added without item data, which is how applySettings comes to report 0 for
// them.
constexpr char kDefaultOutput[] = "Default System Output";
constexpr char kDefaultInput[] = "Default System Input";

constexpr char kStyleSheet[] =
    "QDialog { background-color: #12182a; }"
    "QTabWidget::pane { border: 1px solid #182038; background: #12182a; }"
    "QTabBar::tab { background: #182038; color: #8c96aa; padding: 10px 20px; border: none; "
    "border-bottom: 2px solid transparent; }"
    "QTabBar::tab:selected { color: #00bcd4; border-bottom: 2px solid #00bcd4; }"
    "QGroupBox { color: #00bcd4; border: 1px solid #182038; border-radius: 4px; margin-top: 12px; "
    "padding: 16px 10px 10px 10px; font-weight: bold; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 6px; }"
    "QLabel { color: #dce1eb; }"
    "QComboBox { background: #182038; color: #dce1eb; border: 1px solid #00bcd4; padding: 6px 10px; "
    "border-radius: 3px; min-height: 24px; }"
    "QSlider::groove:horizontal { height: 4px; background: #182038; border-radius: 2px; }"
    "QSlider::handle:horizontal { background: #00bcd4; width: 14px; height: 14px; margin: -5px 0; "
    "border-radius: 7px; }"
    "QCheckBox { color: #dce1eb; spacing: 8px; }"
    "QCheckBox::indicator { width: 18px; height: 18px; border: 1px solid #00bcd4; border-radius: 3px; "
    "background: #0a0e1a; }"
    "QCheckBox::indicator:checked { background: #00bcd4; }"
    "QPushButton { background: #182038; color: #00bcd4; border: 1px solid #00bcd4; padding: 8px 16px; "
    "border-radius: 3px; font-weight: bold; }"
    "QPushButton:hover { background: #00bcd4; color: #0a0e1a; }";
// Set on the Apply button itself, where it takes precedence over the dialog's sheet. It only
// changes colours; padding, radius and font weight still come from the QPushButton rule in
// kStyleSheet.
constexpr char kApplyStyle[] =
    "QPushButton { color: #4caf50; border-color: #4caf50; } QPushButton:hover { background: #4caf50; color: #0a0e1a; }";

// Constructing the layout with the page installs it there and makes the page its owner, so callers
// only add to the returned pointer. A page that already has a layout must not be passed.
QVBoxLayout* pageLayout(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(kPageMarginPx, kPageMarginPx, kPageMarginPx, kPageMarginPx);
    layout->setSpacing(kPageSpacingPx);
    return layout;
}

// As with pageLayout, the grid belongs to the group box it is built on. Margins are left alone
// here because the style sheet's QGroupBox padding already insets the content.
QGridLayout* groupGrid(QGroupBox* group) {
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(kGridHSpacingPx);
    grid->setVerticalSpacing(kGridVSpacingPx);
    return grid;
}

// QString::toStdString yields UTF-8, so device names with non-ASCII letters can be joined into the
// std::string log messages.
std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// The null catalog is replaced by the process's own in the other constructor, so both ways of
// building the dialog share one path.
PreferencesDialog::PreferencesDialog(QWidget* parent) : PreferencesDialog(nullptr, parent) {}

PreferencesDialog::PreferencesDialog(std::shared_ptr<AudioDeviceCatalog> catalog, QWidget* parent)
    : QDialog(parent) {
    // Must come before fillDeviceLists, which adds rows to combos that are null until the audio
    // page has been created.
    setupUI();
    // The parameter is a shared_ptr held by value, so the catalog stays alive while the lists are
    // filled, whichever source it came from.
    if (!catalog) catalog = audioDeviceCatalog();
    fillDeviceLists(*catalog);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Preferences dialog opened");
}

PreferencesDialog::~PreferencesDialog() { QUORVEL_LOG(LogLevel::INFO, kModule, "Preferences dialog closed"); }

void PreferencesDialog::setupUI() {
    setWindowTitle(QStringLiteral("QELT-QuorvelTovrin Preferences"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    fitDialogToWorkArea(this, QSize(kInitialWidthPx, kInitialHeightPx));
    setModal(false);
    // Set on the dialog, the sheet cascades to all its descendants, including the pages created
    // below.
    setStyleSheet(QLatin1String(kStyleSheet));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kOuterMarginPx, kOuterMarginPx, kOuterMarginPx, kOuterMarginPx);
    auto* tabs = new QTabWidget(this);
    // Each create method returns a page parented to the dialog; addTab then moves it into the tab
    // widget, which owns it from there on.
    tabs->addTab(createAudioTab(), tr("Audio"));
    tabs->addTab(createDisplayTab(), tr("Display"));
    tabs->addTab(createDevicesTab(), tr("Devices"));
    // The stretch factor gives spare height to the tabs, while the button row keeps its natural
    // height.
    layout->addWidget(tabs, 1);

    auto* buttons = new QHBoxLayout();
    // The stretch in front pushes both buttons to the right edge.
    buttons->addStretch();
    m_applyButton = new QPushButton(tr("Apply"), this);
    m_applyButton->setStyleSheet(QLatin1String(kApplyStyle));
    connect(m_applyButton, &QPushButton::clicked, this, &PreferencesDialog::applySettings);
    buttons->addWidget(m_applyButton);
    auto* close = new QPushButton(tr("Close"), this);
    // Close does not go through applySettings, so choices made since the last Apply are not
    // announced.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// Creates the combos that fillDeviceLists fills later and the slider that applySettings reads;
// both methods rely on this page having been built.
QWidget* PreferencesDialog::createAudioTab() {
    auto* page = new QWidget(this);
    QVBoxLayout* layout = pageLayout(page);

    auto* output = new QGroupBox(tr("Audio Output"), page);
    QGridLayout* outGrid = groupGrid(output);
    outGrid->addWidget(new QLabel(tr("Output Device:"), output), 0, 0);
    m_outputDeviceCombo = new QComboBox(output);
    outGrid->addWidget(m_outputDeviceCombo, 0, 1);
    outGrid->addWidget(new QLabel(tr("Master Volume:"), output), 1, 0);
    m_volumeSlider = new QSlider(Qt::Horizontal, output);
    // The range is set before the value, since a slider clamps a value to the range in force at
    // that moment.
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setValue(kInitialVolumePercent);
    outGrid->addWidget(m_volumeSlider, 1, 1);
    // The text is written by hand because the slider already has its initial value before
    // valueChanged is connected; the signal for 75 would not reach the label.
    m_volumeLabel = new QLabel(QString::number(kInitialVolumePercent) + QLatin1Char('%'), output);
    outGrid->addWidget(m_volumeLabel, 1, 2);
    // Moving the slider to 40 makes the label read "40%". The label is the connection's context
    // object, so the connection ends with it and the lambda does not run on a deleted label.
    connect(m_volumeSlider, &QSlider::valueChanged, m_volumeLabel,
            [this](int value) { m_volumeLabel->setText(QString::number(value) + QLatin1Char('%')); },
            Qt::DirectConnection);
    m_sdrAudioCheck = new QCheckBox(tr("Enable SDR audio output (FM/AM/SSB demodulation)"), output);
    m_sdrAudioCheck->setChecked(true);
    // Spans all three columns, so the long caption is not squeezed into the column of short
    // labels.
    outGrid->addWidget(m_sdrAudioCheck, 2, 0, 1, 3);
    layout->addWidget(output);

    auto* input = new QGroupBox(tr("Audio Input"), page);
    QGridLayout* inGrid = groupGrid(input);
    inGrid->addWidget(new QLabel(tr("Input Device:"), input), 0, 0);
    m_inputDeviceCombo = new QComboBox(input);
    inGrid->addWidget(m_inputDeviceCombo, 0, 1);
    auto* note = new QLabel(tr("Used for: Audio Monitor, EVP detection, infrasound analysis"), input);
    // A sheet on the label itself outranks the dialog's QLabel rule, which gives this note its
    // dimmer colour and smaller type.
    note->setStyleSheet(QStringLiteral("color: #8c96aa; font-size: 11px;"));
    // Without wrapping, the whole sentence would set the minimum width of the page.
    note->setWordWrap(true);
    inGrid->addWidget(note, 1, 0, 1, 2);
    layout->addWidget(input);

    // Takes up the spare height so that the group boxes stay together at the top when the dialog
    // is enlarged.
    layout->addStretch();
    return page;
}

QWidget* PreferencesDialog::createDisplayTab() {
    auto* page = new QWidget(this);
    QVBoxLayout* layout = pageLayout(page);
    // A group box reads "&" as a shortcut marker.
    auto* theme = new QGroupBox(withLiteralAmpersands(tr("Theme & Colors")), page);
    auto* grid = new QGridLayout(theme);
    grid->addWidget(new QLabel(tr("Color Theme:"), theme), 0, 0);
    m_themeCombo = new QComboBox(theme);
    m_themeCombo->addItem(QStringLiteral("QELT Cosmic (Dark)"));
    grid->addWidget(m_themeCombo, 0, 1);
    grid->addWidget(new QLabel(tr("Spectrum Gradient:"), theme), 1, 0);
    m_gradientCombo = new QComboBox(theme);
    // The first item added to an empty combo becomes the current one, so this list starts on its
    // first entry.
    m_gradientCombo->addItems({QStringLiteral("qelt-cosmic"), QStringLiteral("Scientific"), QStringLiteral("Thermal"),
                               QStringLiteral("Grayscale")});
    grid->addWidget(m_gradientCombo, 1, 1);
    m_fpsCheck = new QCheckBox(tr("Show FPS counter"), theme);
    m_fpsCheck->setChecked(false);
    grid->addWidget(m_fpsCheck, 2, 0, 1, 2);
    layout->addWidget(theme);
    layout->addStretch();
    return page;
}

QWidget* PreferencesDialog::createDevicesTab() {
    auto* page = new QWidget(this);
    QVBoxLayout* layout = pageLayout(page);
    auto* scanning = new QGroupBox(tr("Device Scanning"), page);
    auto* box = new QVBoxLayout(scanning);
    // The three boxes are held in local variables only; the group box is their parent and destroys
    // them with the page.
    auto* autoDetect = new QCheckBox(tr("Auto-detect USB devices on startup"), scanning);
    autoDetect->setChecked(true);
    auto* autoConnect = new QCheckBox(tr("Auto-connect to known devices"), scanning);
    autoConnect->setChecked(true);
    auto* hotplug = new QCheckBox(tr("Enable USB hotplug detection"), scanning);
    hotplug->setChecked(false);
    box->addWidget(autoDetect);
    box->addWidget(autoConnect);
    box->addWidget(hotplug);
    layout->addWidget(scanning);
    layout->addStretch();
    return page;
}

// Each device appears under its handle from the process's table, so the
// receivers of the signals resolve it through the same table.
void PreferencesDialog::fillDeviceLists(AudioDeviceCatalog& catalog) {
    // The handle travels as item data, stored as an int so that toInt reads it back unchanged. A
    // device with handle 7 in the third row is therefore announced as 7, not 2. Rows are appended
    // without clearing, so this is to be called once per dialog.
    for (const AudioDeviceEntry& device : catalog.outputDevices())
        m_outputDeviceCombo->addItem(device.name, static_cast<int>(device.handle));
    for (const AudioDeviceEntry& device : catalog.inputDevices())
        m_inputDeviceCombo->addItem(device.name, static_cast<int>(device.handle));
    // Checked after the loop, so the fallback appears only when the catalog listed nothing. Each
    // combo thus has at least one row, and a current one, by the time Apply can be clicked.
    if (m_outputDeviceCombo->count() == 0) m_outputDeviceCombo->addItem(QLatin1String(kDefaultOutput));
    if (m_inputDeviceCombo->count() == 0) m_inputDeviceCombo->addItem(QLatin1String(kDefaultInput));
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Found " + std::to_string(m_outputDeviceCombo->count()) + " output devices, " +
                    std::to_string(m_inputDeviceCombo->count()) + " input devices");
}

void PreferencesDialog::applySettings() {
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Applied: output=" + utf8(m_outputDeviceCombo->currentText()) +
                    ", input=" + utf8(m_inputDeviceCombo->currentText()) +
                    ", volume=" + std::to_string(m_volumeSlider->value()) + "%");
    // An item without data gives an invalid QVariant, and toInt turns that into 0, the value for
    // the system default.
    const int output = m_outputDeviceCombo->currentData().toInt();
    const int input = m_inputDeviceCombo->currentData().toInt();
    // Both handles were read before this first emission, so a slot that changes a combo cannot
    // alter what the second signal reports. settingsChanged comes last, so directly connected
    // receivers of it run after the device slots.
    emit audioOutputChanged(output);
    emit audioInputChanged(input);
    emit settingsChanged();
}

}  // namespace QELTQuorvel
