// The "DVB-T2 (EU)" feature tab, the European twin of the ATSC tab: finds
// occupied UHF channels 21 to 48 by power, lists them and shows a watched
// one as the raw-sample picture ffmpeg draws from the dongle's IQ stream
// (there is no DVB-T2 decoder). The tab's settings rows are
// dvbt2ScannerSettingSpecs() (tovrin.feature.rows.h).
#pragma once

#include "tovrin.atsc.scanner.page.h"

namespace QELTQuorvel {

class FeatureSettings;

using DVBT2Channel = TvScanChannel;

// GUI thread only.
class DVBT2ScannerWidget : public TvScannerPage {
    Q_OBJECT
public:
    // device: not owned, may be null (SCAN and WATCH then say "No SDR connected").
    explicit DVBT2ScannerWidget(RTLSDRDevice* device, QWidget* parent = nullptr);

protected:
    // Ends the current viewing, takes the dongle and starts ffmpeg; blocks
    // up to 5 s while it starts.
    void startDecode(const TvScanChannel& channel) override;
    void showCompletion(int measured, int locked) override;
};

// Pushes the stored "Dvbt2Scanner" settings into the tab: "snrLockDb" and
// "powerDbm" (the lock rule) and "dwellMs" (stored only).
void applyDvbt2ScannerSettings(DVBT2ScannerWidget* scanner, FeatureSettings& settings);

}  // namespace QELTQuorvel
