// The "DVB-T2 (EU)" tab: its look, watch start, texts and applier.
#include "tovrin.dvbt2.scanner.h"

#include "quorvel.logging.engine.h"
#include "tovrin.settings.store.h"

#include <QProgressBar>

namespace QELTQuorvel {

namespace {

// Turns the shared TvScannerPage into the European tab by handing its constructor a scan plan, a
// module name and a look, and by overriding what happens when a scan completes and when a channel
// is watched. Watching goes through the page's session: startDecode() starts it and passes the
// outcome, with a caption, to showStartResult(). The lock thresholds set in the constructor hold
// until applyDvbt2ScannerSettings() replaces them with the stored ones.
constexpr const char* kModule = "dvbt2";

TvScannerLook dvbt2Look() {
    TvScannerLook look;
    look.header = QStringLiteral("DVB-T2 (Europe)");
    look.headerStyle = QStringLiteral("color: #2196f3; font-weight: bold; font-size: 12px;");
    look.scanText = QStringLiteral("SCAN EU CHANNELS");
    look.scanStyle = QStringLiteral(
        "QPushButton { background-color: #1565c0; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
        "16px; }QPushButton:hover { background-color: #1976d2; }");
    look.watchStyle = QStringLiteral(
        "QPushButton { background-color: #00695c; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
        "16px; }QPushButton:disabled { background-color: #424242; color: #808080; }");
    look.readyText = QStringLiteral("Ready to scan European DVB-T2 channels");
    look.progressStyle = QStringLiteral(
        "QProgressBar { border: 1px solid #3a3a5a; border-radius: 3px; background-color: #1a1a2e; color: #b0b0c0; "
        "text-align: center; height: 20px; }QProgressBar::chunk { background-color: #1565c0; }");
    look.treeStyle = QStringLiteral(
        "QTreeWidget { background-color: #1a1a2e; color: #c0c0d0; border: 1px solid #3a3a5a; "
        "}QTreeWidget::item:selected { background-color: #1565c0; color: white; }QHeaderView::section { background-color: #2a2a4a; "
        "color: #b0b0c0; border: 1px solid #3a3a5a; }");
    // The two ranges agree through the 8 MHz channel raster: channel n is centred on 474 + 8 * (n
    // - 21) MHz, so channel 48 gives 474 + 216 = 690. Keep this text in step with dvbt2ScanPlan().
    look.infoText = QStringLiteral("DVB-T2: OFDM 256-QAM | EU channels 21-48 (474-690 MHz)");
    look.idleMessage =
        QStringLiteral("Scan for DVB-T2 channels, then click WATCH\n\nEuropean Digital TV (OFDM 256-QAM)");
    look.lockedColour = QColor(0x21, 0x96, 0xf3);
    return look;
}

}  // namespace

DVBT2ScannerWidget::DVBT2ScannerWidget(RTLSDRDevice* device, QWidget* parent)
    : TvScannerPage(device, dvbt2ScanPlan(), kModule, dvbt2Look(), parent) {
    setThresholds(17.0, -75.0);
    QUORVEL_LOG(LogLevel::INFO, kModule, "DVB-T2 scanner initialized — European digital TV (channels 21-48)");
}

// Both numbers are filled in before setFormat(), so the bar shows plain text such as "Complete: 28
// channels, 3 with signal" and none of QProgressBar's own %p, %v or %m markers.
void DVBT2ScannerWidget::showCompletion(int measured, int locked) {
    progressBar->setFormat(QStringLiteral("Complete: %1 channels, %2 with signal").arg(measured).arg(locked));
}

void DVBT2ScannerWidget::startDecode(const TvScanChannel& channel) {
    const auto result = session()->start(channel.frequencyHz, DecoderChoice{}, locateTvFFmpeg(programSearch()));
    showStartResult(result, QStringLiteral("DVB-T2 Ch %1 (%2 MHz)\nRF Vision — signal visualization")
                                .arg(channel.channel)
                                .arg(tvMegahertzText(channel.frequencyHz)));
}

void applyDvbt2ScannerSettings(DVBT2ScannerWidget* scanner, FeatureSettings& settings) {
    const double snrLockDb = settings.value(QStringLiteral("snrLockDb")).toDouble();
    const double powerDbm = settings.value(QStringLiteral("powerDbm")).toDouble();
    // Signal-to-noise goes first and power second, the order the constructor uses for 17.0 and
    // -75.0.
    scanner->setThresholds(snrLockDb, powerDbm);
    scanner->setDwellMs(settings.value(QStringLiteral("dwellMs")).toInt());
}

}  // namespace QELTQuorvel
