// The "Digital TV" feature tab: pick a regional channel plan, SCAN it by
// power with the DVB-T scan engine, see every measured channel in a list,
// inspect one in the signal view and WATCH it through the video pipeline on
// the right-hand pane. The scan and the viewing each take the dongle as its
// one owner, so one refuses while the other runs. The tab's settings rows
// are dvbtScannerSettingSpecs() (tovrin.feature.rows.h).
#pragma once

#include "tovrin.dvbt.scanner.h"
#include "tovrin.dvbt.scanner.widget.model.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <mutex>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTreeWidget;

namespace QELTQuorvel {

class DVBTDemodPipeline;
class DVBTSignalView;
class DVBTVideoViewer;
class FeatureSettings;
class RTLSDRDevice;

// The results of the last scan. Filled and read on the GUI thread only (the
// engine's signals arrive there); the mutex is held only to copy, clear or
// update the vector.
struct DVBTChannelList {
    std::vector<DVBTChannel> channels;
    mutable std::mutex mutex;
};

// GUI thread only. Owns its scan engine and video pipeline as children.
class DVBTScannerWidget : public QWidget {
    Q_OBJECT
public:
    // The right pane's pages.
    static constexpr int kSignalPage = 0;
    static constexpr int kVideoPage = 1;

    // device: the dongle, not owned, may be null (SCAN and WATCH then report
    // "RTL-SDR device not connected"). Touches the dongle only from SCAN or
    // WATCH on. Logs "DVB-T scanner widget created".
    explicit DVBTScannerWidget(RTLSDRDevice* device, QWidget* parent = nullptr);
    // Ends a scan (blocks until the channel being measured is done) and a
    // viewing (blocks up to 4 s while ffmpeg ends); the dongle is given back.
    ~DVBTScannerWidget() override;

    // For the applier, the window summary, the test bed and tests.
    RTLSDRDevice* sdrDevice() const { return device; }
    DVBTScanEngine* scanEngine() const { return engine; }
    DVBTDemodPipeline* demodPipeline() const { return pipeline; }
    DVBTVideoViewer* videoViewer() const { return viewer; }
    DVBTSignalView* signalPanel() const { return signalView; }
    QComboBox* regionSelector() const { return regionCombo; }
    QPushButton* scanControl() const { return scanButton; }
    QPushButton* stopControl() const { return stopButton; }
    QPushButton* watchControl() const { return watchButton; }
    QProgressBar* progress() const { return progressBar; }
    QLabel* summary() const { return summaryLabel; }
    QLabel* signalInfo() const { return signalInfoLabel; }
    QTreeWidget* channelRows() const { return channelTree; }
    QStackedWidget* rightPane() const { return rightStack; }
    // A copy of the last scan's channels.
    std::vector<DVBTChannel> scannedChannels() const;
    // The scan's lock threshold (DVBTScanEngine::setLockSnrDb); a running
    // scan uses it from its next channel on.
    double snrLockThresholdDb() const { return engine->lockSnrDb(); }
    void setSnrLockThresholdDb(double db) { engine->setLockSnrDb(db); }
    // Stored only: each channel is read from captures of a fixed length (the
    // settings row is shown read-only with that reason).
    int dwellTimeMs() const { return dwellMs; }
    void setDwellTimeMs(int ms) { dwellMs = ms; }
    // The WATCH button's click (public for the test bed and tests).
    void watch() { onWatchClicked(); }

public slots:
    void onScanClicked();
    // Blocks until the worker has finished the channel it is measuring.
    void onStopClicked();
    void onChannelSelected();
    void onChannelScanned(QELTQuorvel::DVBTChannel channel);
    void onScanProgress(int current, int total, double freqHz);
    void onScanComplete(std::vector<QELTQuorvel::DVBTChannel> channels);
    void onScanError(QString error);

private:
    void setupUI();
    // Idle: SCAN and the region list on, STOP off; scanning: the reverse.
    void showScanControls(bool scanning);
    // The selected row's channel number, and its entry in a copy of the list.
    int selectedChannelNumber() const;
    void onWatchClicked();
    void watchSelectedChannel();
    void backToSignal();

    RTLSDRDevice* device;
    DVBTScanEngine* engine = nullptr;
    DVBTDemodPipeline* pipeline = nullptr;
    DVBTChannelList channelList;
    QComboBox* regionCombo = nullptr;
    QPushButton* scanButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* watchButton = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* summaryLabel = nullptr;
    QTreeWidget* channelTree = nullptr;
    DVBTSignalView* signalView = nullptr;
    DVBTVideoViewer* viewer = nullptr;
    QStackedWidget* rightStack = nullptr;
    QLabel* signalInfoLabel = nullptr;
    QSplitter* splitter = nullptr;
    int dwellMs = 100;
};

// Pushes the stored "DvbtScanner" settings into the tab: "defaultRegion"
// selects the region its choice names (dvbtRegionRowForChoice; any other
// value leaves the list alone), "snrLockDb" is the scan's lock threshold and
// "dwellMs" is stored.
void applyDvbtScannerSettings(DVBTScannerWidget* scanner, FeatureSettings& settings);

// What the tab shows, for the window summary and the test bed: region,
// progress text and value, summary, rows (texts and whether locked), page
// shown, WATCH button text and state, scanning, viewing, viewer status and
// the picture area's message.
QJsonObject dvbtScannerSummary(const DVBTScannerWidget& scanner);

}  // namespace QELTQuorvel
