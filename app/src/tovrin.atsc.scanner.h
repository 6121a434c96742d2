// The "ATSC (US)" feature tab: finds occupied North American UHF channels
// (14 to 51) by power, lists them and shows a watched one. Watching pipes
// the dongle's raw IQ stream through an ATSC decoder program (the user's
// template, else atsc_rx, gr-atsc-rx or atsc_decoder) into ffmpeg; without
// a decoder ffmpeg draws the raw samples ("RF Vision"). The tab's settings
// rows are atscScannerSettingSpecs() (tovrin.feature.rows.h).
#pragma once

#include "tovrin.atsc.scanner.page.h"

namespace QELTQuorvel {

class FeatureSettings;

using ATSCChannel = TvScanChannel;

// GUI thread only.
class ATSCScannerWidget : public TvScannerPage {
    Q_OBJECT
public:
    // device: not owned, may be null (SCAN and WATCH then say "No SDR connected").
    explicit ATSCScannerWidget(RTLSDRDevice* device, QWidget* parent = nullptr);

    // The user's decode template; a viewing under way keeps the one it started with.
    void setDecodeCommand(const QString& command) { decodeCmd = command; }
    QString decodeCommand() const { return decodeCmd; }

protected:
    // Ends the current viewing, takes the dongle and starts the decoder (if
    // one is found) and ffmpeg; blocks up to 10 s while they start.
    void startDecode(const TvScanChannel& channel) override;
    void showCompletion(int measured, int locked) override;
    std::string scanStartLogLine() const override;

private:
    QString decodeCmd;
};

// Pushes the stored "AtscScanner" settings into the tab: "snrLockDb" and
// "powerDbm" (the lock rule), "dwellMs" (stored only) and "decodeCmd".
void applyAtscScannerSettings(ATSCScannerWidget* scanner, FeatureSettings& settings);

}  // namespace QELTQuorvel
