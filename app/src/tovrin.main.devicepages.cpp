// Main window: the seven pages of the command-centre dock (the device
// overview, tinySA, GQ EMF-390, RF Explorer, RTL-SDR, Wi-Fi and Bluetooth),
// built with placeholder texts before any device is looked for, and the
// RF Explorer and RTL-SDR pages brought in line with what bring-up found.
#include "tovrin.main.window.h"
#include "quorvel.fixed.font.qt.h"

#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.main.commandcenter.model.h"
#include "tovrin.main.status.model.h"
#include "tovrin.ui.shown.text.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <array>

namespace QELTQuorvel {

namespace {

constexpr char kValueStyle[] = QUORVEL_FIXED_FONT_CSS "font-size: 12px; color: #dce1eb;";
constexpr char kBigValueStyle[] =
    QUORVEL_FIXED_FONT_CSS "font-size: 18px; font-weight: bold; color: #00bcd4;";
constexpr char kReadingBaseStyle[] = QUORVEL_FIXED_FONT_CSS "font-size: 18px; font-weight: bold;";
constexpr char kAxisStyle[] = QUORVEL_FIXED_FONT_CSS "font-size: 12px; color: #8c96aa;";
constexpr char kListLineStyle[] = "font-family: monospace; font-size: 11px; color: #555555;";
constexpr char kCaptionStyle[] = "color: #ffc107; font-size: 10px; font-weight: bold; letter-spacing: 1px;";
constexpr char kOverviewTitleStyle[] =
    "color: #00bcd4; font-size: 11px; font-weight: bold; letter-spacing: 2px; padding: 4px 0;";
constexpr char kOverviewNameStyle[] = "color: #00bcd4; font-weight: bold; font-size: 12px;";
constexpr char kOverviewStatusStyle[] =
    QUORVEL_FIXED_FONT_CSS "font-size: 12px; font-weight: bold; color: #dce1eb;";
constexpr char kDotOnStyle[] = "color: #4caf50; font-size: 16px; font-weight: bold;";
constexpr char kDotOffStyle[] = "color: #555555; font-size: 16px; font-weight: bold;";

constexpr int kDotWidthPx = 20;
// Room between texts side by side (a caption and its value, a device's
// name and its status), so that "Firmware:" and "v1.4" read as two words.
constexpr int kColumnGapPx = 6;
constexpr int kTopListLines = 5;

QLabel* styled(const QString& text, const char* style) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QLatin1String(style));
    return label;
}

// A value a device reports (a model, a serial number, a firmware): it
// wraps, inside a long word too (a serial given as 24 hexadecimal digits),
// rather than widening the dock. Its lines start at its top, as its
// caption's line does.
QLabel* reported(const QString& text, const char* style) {
    auto* label = new WrappingLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QLatin1String(style));
    return label;
}

QLabel* named(const QString& text, const char* objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

// A status: it wraps, inside a long port path too, rather than widening
// the dock. The window's rule for `objectName` gives its look.
QLabel* statusLabel(const QString& text, const char* objectName) {
    auto* label = new WrappingLabel(text);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

// Sets the object name and has the style re-read the window rule it selects.
void setLook(QLabel* label, const QString& text, const char* objectName) {
    if (!label) return;
    label->setText(text);
    label->setObjectName(QLatin1String(objectName));
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// A frameless, resizable scroll area over `content`, which it owns.
QScrollArea* scrollAreaOver(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

// A scroll page: a scroll area over a grid.
QScrollArea* scrollPage(QGridLayout*& grid, int marginsPx = 6) {
    auto* content = new QWidget;
    grid = new QGridLayout(content);
    grid->setContentsMargins(marginsPx, marginsPx, marginsPx, marginsPx);
    grid->setHorizontalSpacing(kColumnGapPx);
    grid->setVerticalSpacing(4);
    return scrollAreaOver(content);
}


QGroupBox* group(const QString& title, QGridLayout*& grid) {
    auto* box = new QGroupBox(title);
    grid = new QGridLayout(box);
    grid->setHorizontalSpacing(kColumnGapPx);
    grid->setVerticalSpacing(3);
    return box;
}

// A caption in column 0 and its value in column 1; returns the value.
QLabel* addRow(QGridLayout* grid, int row, const QString& caption, QLabel* value) {
    grid->addWidget(new QLabel(caption), row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

// The values of a plain page wrap: a long status or device text (the
// dongle's status repeats its overview row) would otherwise widen the dock
// and, with it, the window when the page is shown.
void wrapValues(QGridLayout* grid) {
    for (int row = 0; row < grid->rowCount(); ++row)
        if (QLayoutItem* item = grid->itemAtPosition(row, 1))
            if (auto* value = qobject_cast<QLabel*>(item->widget())) value->setWordWrap(true);
    grid->setColumnStretch(1, 1);
}

// The identity group of a serial instrument's page, with its placeholders:
// Device, Status, Serial, Firmware and one last row (`lastCaption`). The
// value labels are stored through `values`, in that order.
QGroupBox* identityGroup(const QString& title, const QString& lastCaption, const std::array<QLabel**, 5>& values) {
    QGridLayout* grid = nullptr;
    QGroupBox* box = group(title, grid);
    *values[0] = addRow(grid, 0, QStringLiteral("Device:"), reported(QStringLiteral("No device connected"), kValueStyle));
    *values[1] = addRow(grid, 1, QStringLiteral("Status:"), statusLabel(QStringLiteral("Searching..."), "inactiveLabel"));
    *values[2] = addRow(grid, 2, QStringLiteral("Serial:"), reported(QStringLiteral("--"), kValueStyle));
    *values[3] = addRow(grid, 3, QStringLiteral("Firmware:"), reported(QStringLiteral("--"), kValueStyle));
    *values[4] = addRow(grid, 4, lastCaption, reported(QStringLiteral("--"), kValueStyle));
    // What the device reports wraps rather than widening the dock.
    wrapValues(grid);
    return box;
}

// A list group of `kTopListLines` "--" lines that the scan results replace.
QGroupBox* topListGroup(const QString& title, QWidget*& list, QVBoxLayout*& lines) {
    auto* box = new QGroupBox(title);
    auto* outer = new QVBoxLayout(box);
    outer->setSpacing(2);
    outer->setContentsMargins(4, 12, 4, 4);
    list = new QWidget;
    lines = new QVBoxLayout(list);
    lines->setSpacing(2);
    lines->setContentsMargins(0, 0, 0, 0);
    // A long network or device name wraps rather than widening the dock.
    for (int i = 0; i < kTopListLines; ++i) {
        QLabel* line = styled(QStringLiteral("--"), kListLineStyle);
        line->setWordWrap(true);
        lines->addWidget(line);
    }
    outer->addWidget(list);
    return box;
}

// A plain page: header, a caption/value grid, then stretch, in a scroll
// area like the other pages, so that a long wrapped value (an open
// failure's reason and fix) gets the height it needs and the page scrolls
// where the dock is short, rather than its lines being squeezed out.
QScrollArea* plainPage(const QString& header, QGridLayout*& grid) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    // A long device name wraps rather than widening the dock.
    QLabel* title = named(header, "headerLabel");
    title->setWordWrap(true);
    layout->addWidget(title);
    grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    layout->addLayout(grid);
    layout->addStretch();
    return scrollAreaOver(page);
}

QLabel* statusValue(bool present, const QString& presentText) {
    return present ? statusLabel(presentText, "activeLabel") : statusLabel(QStringLiteral("Searching..."), "inactiveLabel");
}

// Text a device reported: shown as typed, never as mark-up, and wrapped
// inside a long word rather than widening the dock.
QLabel* plainValue(const QString& text) {
    auto* label = new WrappingLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

QWidget* TovrinMainWindow::createCombinedDevicePanel() {
    QGridLayout* grid = nullptr;
    QScrollArea* page = scrollPage(grid, 4);
    grid->addWidget(styled(QStringLiteral("DEVICE STATUS OVERVIEW"), kOverviewTitleStyle), 0, 0, 1, 3);

    struct Row {
        const char* name;
        QLabel** dot;
        QLabel** status;
        bool on;
        const char* statusText;
        const char* target;  // null: not configurable
        void (TovrinMainWindow::*open)();
    };
    const Row rows[] = {
        {"WiFi", &m_wifiDot, &m_wifiOverviewStatus, true, "Active | Scanning...", nullptr, nullptr},
        {"Bluetooth", &m_bluetoothDot, &m_bluetoothOverviewStatus, true, "Active | Scanning...", nullptr, nullptr},
        {"TinySA4", &m_tinySADot, &m_tinySAOverviewStatus, false, "Disconnected", "TinySA",
         &TovrinMainWindow::openTinySAConfigDialog},
        {"EMF-390", &m_emf390Dot, &m_emf390OverviewStatus, false, "Disconnected", "EMF390",
         &TovrinMainWindow::openEMF390ConfigDialog},
        {"RF Explorer", &m_rfExplorerDot, &m_rfExplorerOverviewStatus, false, "Disconnected", "RFExplorer",
         &TovrinMainWindow::openRFExplorerConfigDialog},
        {"RTL-SDR", &m_rtlSdrDot, &m_rtlSdrOverviewStatus, false, "Searching...", nullptr, nullptr},
    };
    int at = 1;
    for (const Row& row : rows) {
        QLabel* dot = styled(QStringLiteral("\u25C9"), row.on ? kDotOnStyle : kDotOffStyle);
        dot->setFixedWidth(kDotWidthPx);
        QLabel* name = styled(QString::fromUtf8(row.name), kOverviewNameStyle);
        QLabel* status = new WrappingLabel(QString::fromUtf8(row.statusText));
        status->setStyleSheet(QLatin1String(kOverviewStatusStyle));
        grid->addWidget(dot, at, 0);
        grid->addWidget(name, at, 1);
        grid->addWidget(status, at, 2);
        *row.dot = dot;
        *row.status = status;
        if (row.target) {
            makeConfigurable(status, QString::fromUtf8(row.target), row.open);
            makeConfigurable(name, QString::fromUtf8(row.target), row.open);
        }
        ++at;
    }
    grid->setRowStretch(at, 1);
    grid->setColumnStretch(2, 1);
    return page;
}

QWidget* TovrinMainWindow::createTinySADevicePanel() {
    QGridLayout* grid = nullptr;
    QScrollArea* page = scrollPage(grid);

    m_tinySAGroup = identityGroup(QStringLiteral("TinySA4 Ultra"), QStringLiteral("Range:"),
                                  {&m_tinySADeviceLabel, &m_tinySAStatusLabel, &m_tinySASerialLabel,
                                   &m_tinySAFirmwareLabel, &m_tinySARangeLabel});
    grid->addWidget(m_tinySAGroup, 0, 0, 1, 2);

    QGridLayout* sweep = nullptr;
    QGroupBox* sweepGroup = group(QStringLiteral("Current Sweep"), sweep);
    m_tinySASweepRangeLabel = addRow(sweep, 0, QStringLiteral("Range:"), reported(QStringLiteral("--"), kValueStyle));
    sweep->addWidget(styled(QStringLiteral("LIVE PEAK"), kCaptionStyle), 1, 0, 1, 2);
    m_tinySAPeakFreqLabel = addRow(sweep, 2, QStringLiteral("Freq:"), styled(QStringLiteral("-- MHz"), kBigValueStyle));
    m_tinySAPeakPowerLabel = addRow(sweep, 3, QStringLiteral("Power:"), styled(QStringLiteral("-- dBm"), kBigValueStyle));
    grid->addWidget(sweepGroup, 1, 0, 1, 2);

    m_tinySAConfigButton = new QPushButton(QStringLiteral("Configure..."));
    m_tinySAConfigButton->setEnabled(false);
    connect(m_tinySAConfigButton, &QPushButton::clicked, this, &TovrinMainWindow::openTinySAConfigDialog);
    grid->addWidget(m_tinySAConfigButton, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* TovrinMainWindow::createEMF390DevicePanel() {
    QGridLayout* grid = nullptr;
    QScrollArea* page = scrollPage(grid);

    m_emf390Group = identityGroup(QStringLiteral("GQ-EMF-390"), QStringLiteral("Sensors:"),
                                  {&m_emf390DeviceLabel, &m_emf390StatusLabel, &m_emf390SerialLabel,
                                   &m_emf390FirmwareLabel, &m_emf390SensorsLabel});
    grid->addWidget(m_emf390Group, 0, 0, 1, 2);

    // Combined reading over its three axes; returns the group.
    auto readingGroup = [](const QString& title, const QString& placeholder, const char* colour, QLabel*& value,
                           QLabel*& x, QLabel*& y, QLabel*& z) {
        QGridLayout* g = nullptr;
        QGroupBox* box = group(title, g);
        value = addRow(g, 0, QStringLiteral("Combined:"),
                       styled(placeholder, (QByteArray(kReadingBaseStyle) + " color: " + colour + ";").constData()));
        g->addWidget(x = styled(QStringLiteral("X: --"), kAxisStyle), 1, 0);
        g->addWidget(y = styled(QStringLiteral("Y: --"), kAxisStyle), 1, 1);
        g->addWidget(z = styled(QStringLiteral("Z: --"), kAxisStyle), 2, 0);
        return box;
    };
    grid->addWidget(readingGroup(QStringLiteral("EMF (Magnetic Field)"), QStringLiteral("-- mG"), "#4caf50",
                                 m_emfValueLabel, m_emfXLabel, m_emfYLabel, m_emfZLabel),
                    1, 0, 1, 2);
    grid->addWidget(readingGroup(QStringLiteral("EF (Electric Field)"), QStringLiteral("-- V/m"), "#00bcd4",
                                 m_efValueLabel, m_efXLabel, m_efYLabel, m_efZLabel),
                    2, 0, 1, 2);

    QGridLayout* gyro = nullptr;
    QGroupBox* gyroGroup = group(QStringLiteral("Gyroscope"), gyro);
    gyro->addWidget(m_gyroXLabel = styled(QStringLiteral("X: --"), kAxisStyle), 0, 0);
    gyro->addWidget(m_gyroYLabel = styled(QStringLiteral("Y: --"), kAxisStyle), 0, 1);
    gyro->addWidget(m_gyroZLabel = styled(QStringLiteral("Z: --"), kAxisStyle), 1, 0);
    grid->addWidget(gyroGroup, 3, 0, 1, 2);

    QGridLayout* stats = nullptr;
    QGroupBox* statsGroup = group(QStringLiteral("EMF Statistics"), stats);
    // One a line: two of them side by side in the fixed face ("Peak: 123.45 mG")
    // are wider than the command centre at its narrowest.
    stats->addWidget(m_emfPeakLabel = styled(QStringLiteral("Peak: --"), kValueStyle), 0, 0);
    stats->addWidget(m_emfMinLabel = styled(QStringLiteral("Min: --"), kValueStyle), 1, 0);
    stats->addWidget(m_emfAvgLabel = styled(QStringLiteral("Avg: --"), kValueStyle), 2, 0);
    grid->addWidget(statsGroup, 4, 0, 1, 2);

    m_emf390ConfigButton = new QPushButton(QStringLiteral("Configure..."));
    m_emf390ConfigButton->setEnabled(false);
    m_emf390ConfigButton->setToolTip(QStringLiteral("Open the GQ-EMF-390v2 device configuration dialog\n"
                                                    "(serial port, baud rate, poll interval, auto-connect)."));
    connect(m_emf390ConfigButton, &QPushButton::clicked, this, &TovrinMainWindow::openEMF390ConfigDialog);
    grid->addWidget(m_emf390ConfigButton, 5, 0, 1, 2);
    grid->setRowStretch(6, 1);
    return page;
}

QWidget* TovrinMainWindow::createRfExplorerDevicePanel() {
    QGridLayout* grid = nullptr;
    QWidget* page = plainPage(QStringLiteral("RF Explorer WSUB3G+6G Combo"), grid);
    const RfExplorerPageTexts texts = rfExplorerPageTexts(nullptr);
    m_rfExplorerPageStatus = addRow(grid, 0, QStringLiteral("Status:"),
                                    statusValue(m_rfExplorerDevice != nullptr, QStringLiteral("Connected")));
    m_rfExplorerModelLabel = addRow(grid, 1, QStringLiteral("Model:"), plainValue(texts.model));
    m_rfExplorerFirmwareLabel = addRow(grid, 2, QStringLiteral("Firmware:"), plainValue(texts.firmware));
    m_rfExplorerSerialLabel = addRow(grid, 3, QStringLiteral("Serial:"), plainValue(texts.serial));
    m_rfExplorerRangeLabel = addRow(grid, 4, QStringLiteral("Range:"), plainValue(texts.range));
    // Until an analyser reports what it sweeps.
    m_rfExplorerSweepLabel = addRow(grid, 5, QStringLiteral("Sweep:"), new QLabel(QStringLiteral("113 pts @ ~5 sweeps/sec")));
    addRow(grid, 6, QStringLiteral("USB:"), new QLabel(QStringLiteral("CP2102 @ 500000 baud")));
    wrapValues(grid);
    return page;
}

QWidget* TovrinMainWindow::createRtlSdrDevicePanel() {
    QGridLayout* grid = nullptr;
    QWidget* page = plainPage(QStringLiteral("Nooelec SMArt XTR v5 (RTL-SDR)"), grid);
    const RtlSdrPageTexts texts = rtlSdrPageTexts(nullptr);
    m_rtlSdrPageStatus = addRow(grid, 0, QStringLiteral("Status:"),
                                statusValue(m_rtlSdrDevice != nullptr, QStringLiteral("Active | Streaming")));
    m_rtlSdrChipsetLabel = addRow(grid, 1, QStringLiteral("Chipset:"), plainValue(texts.chipset));
    m_rtlSdrRangeLabel = addRow(grid, 2, QStringLiteral("Range:"), plainValue(texts.range));
    m_rtlSdrGapLabel = addRow(grid, 3, QStringLiteral("Gap:"), plainValue(texts.gap));
    addRow(grid, 4, QStringLiteral("Sample Rate:"), new QLabel(QStringLiteral("2.048 MS/s")));
    m_rtlSdrGainsLabel = addRow(grid, 5, QStringLiteral("Gains:"), plainValue(texts.gains));
    addRow(grid, 6, QStringLiteral("Modes:"), new QLabel(QStringLiteral("FM/AM/SSB/CW/Raw IQ")));
    addRow(grid, 7, QStringLiteral("Features:"), new QLabel(QStringLiteral("Radio, ADS-B, NOAA, TV, Spectrum Scan")));
    wrapValues(grid);
    return page;
}

QWidget* TovrinMainWindow::createWiFiDevicePanel() {
    QGridLayout* grid = nullptr;
    QScrollArea* page = scrollPage(grid);
    QGridLayout* scanner = nullptr;
    QGroupBox* scannerGroup = group(QStringLiteral("WiFi Scanner (Primary)"), scanner);
    m_wifiStatusLabel = addRow(scanner, 0, QStringLiteral("Status:"), named(QStringLiteral("Active"), "activeLabel"));
    // Linux names no interface up front; the status tick writes the one the
    // scanner uses once it has one.
    m_wifiInterfaceLabel = addRow(scanner, 1, QStringLiteral("Interface:"), styled(QStringLiteral("--"), kValueStyle));
    m_wifiInterfaceLabel->setTextFormat(Qt::PlainText);
    addRow(scanner, 2, QStringLiteral("Bands:"), new QLabel(QStringLiteral("2.4 / 5 / 6 GHz")));
    m_wifiNetworksLabel = addRow(scanner, 3, QStringLiteral("Networks:"), styled(QStringLiteral("Scanning..."), kValueStyle));
    m_wifiCountLabel = m_wifiNetworksLabel;
    m_wifiRogueLabel = addRow(scanner, 4, QStringLiteral("Rogue:"), styled(QStringLiteral("Monitoring"), kMonitorStyle));
    wrapValues(scanner);
    grid->addWidget(scannerGroup, 0, 0, 1, 2);
    grid->addWidget(topListGroup(QStringLiteral("Top Networks (by Signal)"), m_wifiTopList, m_wifiTopLayout), 1, 0, 1, 2);
    grid->setRowStretch(2, 1);
    return page;
}

QWidget* TovrinMainWindow::createBluetoothDevicePanel() {
    QGridLayout* grid = nullptr;
    QScrollArea* page = scrollPage(grid);
    QGridLayout* scanner = nullptr;
    QGroupBox* scannerGroup = group(QStringLiteral("Bluetooth Scanner (Primary)"), scanner);
    m_bluetoothStatusLabel = addRow(scanner, 0, QStringLiteral("Status:"), named(QStringLiteral("Active"), "activeLabel"));
    m_bluetoothModeLabel = addRow(scanner, 1, QStringLiteral("Mode:"), styled(QStringLiteral("Classic + BLE"), kValueStyle));
    m_bluetoothDevicesLabel =
        addRow(scanner, 2, QStringLiteral("Devices:"), styled(QStringLiteral("Scanning..."), kValueStyle));
    m_bluetoothCountLabel = m_bluetoothDevicesLabel;
    m_bluetoothTrackerLabel = addRow(scanner, 3, QStringLiteral("Tracker:"), styled(QStringLiteral("Monitoring"), kMonitorStyle));
    wrapValues(scanner);
    grid->addWidget(scannerGroup, 0, 0, 1, 2);
    grid->addWidget(topListGroup(QStringLiteral("Top Devices (by RSSI)"), m_bluetoothTopList, m_bluetoothTopLayout), 1,
                    0, 1, 2);
    grid->setRowStretch(2, 1);
    return page;
}

void TovrinMainWindow::showBroughtUpDevicesOnPages() {
    if (m_rfExplorerDevice) {
        const DeviceInfo info = m_rfExplorerDevice->getDeviceInfo();
        const RfExplorerPageTexts texts = rfExplorerPageTexts(&info);
        setLook(m_rfExplorerPageStatus, QStringLiteral("Connected"), "activeLabel");
        if (m_rfExplorerModelLabel) m_rfExplorerModelLabel->setText(texts.model);
        if (m_rfExplorerFirmwareLabel) m_rfExplorerFirmwareLabel->setText(texts.firmware);
        if (m_rfExplorerSerialLabel) m_rfExplorerSerialLabel->setText(texts.serial);
        if (m_rfExplorerRangeLabel) m_rfExplorerRangeLabel->setText(texts.range);
        showRfExplorerSweep();
    }
    if (m_rtlSdrDevice) {
        const RTLSDRDeviceInfo info = m_rtlSdrDevice->deviceInfo();
        const RtlSdrPageTexts texts = rtlSdrPageTexts(&info);
        // The page says what the overview row says of the dongle.
        if (m_rtlSdrOverviewStatus) setLook(m_rtlSdrPageStatus, m_rtlSdrOverviewStatus->text(), "activeLabel");
        if (m_rtlSdrChipsetLabel) m_rtlSdrChipsetLabel->setText(texts.chipset);
        if (m_rtlSdrRangeLabel) m_rtlSdrRangeLabel->setText(texts.range);
        if (m_rtlSdrGapLabel) m_rtlSdrGapLabel->setText(texts.gap);
        if (m_rtlSdrGainsLabel) m_rtlSdrGainsLabel->setText(texts.gains);
    }
}

}  // namespace QELTQuorvel
