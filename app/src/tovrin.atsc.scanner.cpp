// The "ATSC (US)" tab: its look, decoder choice, texts and applier.
#include "tovrin.atsc.scanner.h"

#include "quorvel.logging.engine.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.settings.store.h"

#include <QLabel>
#include <QProgressBar>

namespace QELTQuorvel {

namespace {

// Fills in what differs for ATSC on the shared scanner page: look, channel plan, lock thresholds,
// texts and how a viewing starts. The page owns the scanner and the decode session and comes back
// here through three overrides: for the log line before a scan, the texts after it, and the start
// of a watch. A watch turns the stored template into a decoder choice, hands that to the session
// and shows the result through the page. Settings are pushed into the same widget, so they reach
// the next channel measured or the next watch.
constexpr const char* kModule = "atsc";

TvScannerLook atscLook() {
    TvScannerLook look;
    look.header = QStringLiteral("ATSC (US/Canada)");
    look.headerStyle = QStringLiteral("color: #ff9800; font-weight: bold; font-size: 12px;");
    look.scanText = QStringLiteral("SCAN US CHANNELS");
    look.scanStyle = QStringLiteral(
        "QPushButton { background-color: #e65100; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
        "16px; }QPushButton:hover { background-color: #f57c00; }");
    look.watchStyle = QStringLiteral(
        "QPushButton { background-color: #1565c0; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
        "16px; }QPushButton:disabled { background-color: #424242; color: #808080; }");
    look.readyText = QStringLiteral("Ready to scan US ATSC channels");
    look.progressStyle = QStringLiteral(
        "QProgressBar { border: 1px solid #3a3a5a; border-radius: 3px; background-color: #1a1a2e; color: #b0b0c0; "
        "text-align: center; height: 20px; }QProgressBar::chunk { background-color: #e65100; }");
    look.treeStyle = QStringLiteral(
        "QTreeWidget { background-color: #1a1a2e; color: #c0c0d0; border: 1px solid #3a3a5a; "
        "}QTreeWidget::item:selected { background-color: #e65100; color: white; }QHeaderView::section { background-color: #2a2a4a; "
        "color: #b0b0c0; border: 1px solid #3a3a5a; }");
    // The band edges follow from the plan's centres and 6 MHz spacing: 473 - 3 = 470 MHz for
    // channel 14, and 473 + 37 * 6 + 3 = 698 MHz for channel 51.
    look.infoText = QStringLiteral("ATSC: 8VSB modulation | US channels 14-51 (470-698 MHz)");
    look.idleMessage = QStringLiteral("Scan for ATSC channels, then click WATCH\n\nUS Digital TV (8VSB modulation)");
    // The same orange as the header's #ff9800; the page paints it on rows of locked channels only.
    look.lockedColour = QColor(0xff, 0x98, 0x00);
    return look;
}

}  // namespace

// kModule is more than a log tag: tvFeatureName compares it with "atsc" to name the dongle's
// holder "ATSC Scan", so changing it would change that name too.
ATSCScannerWidget::ATSCScannerWidget(RTLSDRDevice* device, QWidget* parent)
    : TvScannerPage(device, atscScanPlan(), kModule, atscLook(), parent) {
    // These hold until applyAtscScannerSettings pushes the stored values. The comparison is
    // strict, so a channel at exactly 12.0 dB does not lock.
    setThresholds(12.0, -75.0);
    QUORVEL_LOG(LogLevel::INFO, kModule, "ATSC scanner initialized — US/Canada digital TV (channels 14-51)");
}

// Built before the scan starts but logged only once the dongle is held. The plan gives 51 - 14 + 1
// = 38 channels.
std::string ATSCScannerWidget::scanStartLogLine() const {
    return "Starting ATSC scan: " + std::to_string(atscScanPlan().size()) + " US channels";
}

// measured counts the channels the scan got through, so a scan stopped early reports fewer than
// 38. The two texts take the numbers in opposite order.
void ATSCScannerWidget::showCompletion(int measured, int locked) {
    progressBar->setFormat(QStringLiteral("Scan complete: %1 channels, %2 with signal").arg(measured).arg(locked));
    infoLabel->setText(QStringLiteral("Found %1 ATSC signals out of %2 channels scanned").arg(locked).arg(measured));
}

void ATSCScannerWidget::startDecode(const TvScanChannel& channel) {
    // The viewing under way ends before anything of the next one starts.
    session()->stop();
    const ProgramSearch search = programSearch();
    // The decoder is told the rate the session tunes the dongle to; the two must agree, or the
    // decoder would misread the sample stream.
    const DecoderChoice decoder =
        chooseAtscDecoder(decodeCmd, channel.frequencyHz, TvDecodeSession::kViewSampleRate, search);
    if (decoder.fromTemplate)
        QUORVEL_LOG(LogLevel::INFO, kModule, "Using user-configured decode pipeline: " + decodeCmd.toStdString());
    else if (!decoder.isEmpty())
        QUORVEL_LOG(LogLevel::INFO, kModule, "Auto-detected ATSC decoder: " + decoder.program.toStdString());
    // Blocks the GUI thread while the children start. The same search that chose the decoder also
    // locates ffmpeg.
    const auto result = session()->start(channel.frequencyHz, decoder, locateTvFFmpeg(search));
    // Built after the start because hasDecoder tells what really runs: a chosen decoder that
    // failed to start has been dropped by then, and the text must say RF Vision. Channel 14 reads
    // "Tuned to ATSC Ch 14 (473.0 MHz)".
    const QString tuned = QStringLiteral("Tuned to ATSC Ch %1 (%2 MHz)\n%3")
                              .arg(channel.channel)
                              .arg(tvMegahertzText(channel.frequencyHz))
                              .arg(session()->hasDecoder() ? QStringLiteral("gr-atsc Pipeline — decoding MPEG-TS")
                                                           : QStringLiteral("RF Vision Mode — raw signal visualization"));
    if (showStartResult(result, tuned))
        QUORVEL_LOG(LogLevel::INFO, kModule, "ATSC decode started: Ch " + std::to_string(channel.channel));
}

void applyAtscScannerSettings(ATSCScannerWidget* scanner, FeatureSettings& settings) {
    const double snrLockDb = settings.value(QStringLiteral("snrLockDb")).toDouble();
    const double powerDbm = settings.value(QStringLiteral("powerDbm")).toDouble();
    // Safe to change during a scan: the worker loads both values afresh for each channel, so rows
    // already listed keep their old verdict.
    scanner->setThresholds(snrLockDb, powerDbm);
    scanner->setDwellMs(settings.value(QStringLiteral("dwellMs")).toInt());
    scanner->setDecodeCommand(settings.value(QStringLiteral("decodeCmd")).toString());
}

}  // namespace QELTQuorvel
