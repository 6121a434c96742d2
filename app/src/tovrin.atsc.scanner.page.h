// The page both broadcast-scanner tabs ("ATSC (US)", "DVB-T2 (EU)") are
// made of: a header with SCAN, STOP and WATCH, a progress bar, the channel
// list with its info line beside the picture, wired to a TvChannelScanner
// and a TvDecodeSession. The tabs differ only in their plan, texts and
// colours (TvScannerLook), what their completion says and how a watch
// starts (a subclass each).
#pragma once

#include "tovrin.atsc.decoder.h"
#include "tovrin.atsc.scanner.model.h"
#include "tovrin.guarded.call.h"

#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace QELTQuorvel {

class DVBTVideoWidget;
class RTLSDRDevice;

// The texts and styles that tell the twins apart.
struct TvScannerLook {
    QString header;
    QString headerStyle;
    QString scanText;
    QString scanStyle;
    QString watchStyle;
    QString readyText;
    QString progressStyle;
    QString treeStyle;
    QString infoText;
    QString idleMessage;  // in the picture until a watch (and after STOP ends one)
    QColor lockedColour;  // text of locked rows
};

// GUI thread only. One owner of the dongle at a time: a scan and a viewing
// never overlap; the one that comes second is refused with "SDR busy".
class TvScannerPage : public QWidget {
    Q_OBJECT
public:
    // device: not owned, may be null (SCAN and WATCH are then refused).
    TvScannerPage(RTLSDRDevice* device, const TvScanPlan& plan, const char* logModule, const TvScannerLook& look,
                  QWidget* parent = nullptr);
    // Ends a viewing, then stops and joins a scan under way.
    ~TvScannerPage() override;

    // The scan's lock thresholds; a running scan uses them from its next channel on.
    void setThresholds(double snrLockDb, double powerDbm) { m_scanner->setThresholds(snrLockDb, powerDbm); }
    double snrLockDb() const { return m_scanner->snrLockDb(); }
    double powerDbm() const { return m_scanner->powerDbm(); }
    // Stored only: each channel is measured in one sweep with a fixed pause.
    void setDwellMs(int ms) { m_dwellMs = ms; }
    int dwellMs() const { return m_dwellMs; }

    // For the test bed, the window summary and tests.
    bool isScanning() const { return m_scanner->isRunning(); }
    bool isDecoding() const { return m_session->isActive(); }
    const std::vector<TvScanChannel>& channelList() const { return m_channels; }
    TvDecodeSession* session() const { return m_session; }
    QPushButton* scanControl() const { return scanButton; }
    QPushButton* stopControl() const { return stopButton; }
    QPushButton* watchControl() const { return watchButton; }
    QProgressBar* progress() const { return progressBar; }
    QLabel* info() const { return infoLabel; }
    QTreeWidget* tree() const { return channelTree; }
    DVBTVideoWidget* video() const { return videoWidget; }
    // Where the programs are looked for after the system path; tests point
    // it away from what the machine has installed.
    void setFixedProgramFolder(const QString& folder) { m_fixedFolder = folder; }
    // Watches channel as WATCH does for the selected row.
    void watchChannel(const TvScanChannel& channel) { startDecode(channel); }

protected:
    // Starts watching channel (the previous viewing ends first) and shows
    // what came of it in the picture.
    virtual void startDecode(const TvScanChannel& channel) = 0;
    // The completion texts after a scan that measured `measured` channels,
    // `locked` of them locked; the buttons are done by the page.
    virtual void showCompletion(int measured, int locked) = 0;
    // The line logged when a scan starts; none when empty.
    virtual std::string scanStartLogLine() const { return {}; }

    // The search for the next watch: the system path now and the fixed folder.
    ProgramSearch programSearch() const { return ProgramSearch::fromEnvironment(m_fixedFolder); }
    // Shows a start's outcome: the refusal texts, or `tuned` once started
    // (STOP then ends the viewing). True when started.
    bool showStartResult(TvDecodeSession::StartResult result, const QString& tuned);

    RTLSDRDevice* device = nullptr;
    QPushButton* scanButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* watchButton = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* infoLabel = nullptr;
    QTreeWidget* channelTree = nullptr;
    DVBTVideoWidget* videoWidget = nullptr;

private slots:
    void onScanClicked();
    void onStopClicked();
    void onWatchClicked();
    void onChannelSelected();
    void onChannelMeasured(QELTQuorvel::TvScanChannel channel, int index, int total);
    void onScanFinished(int measured, int locked);

private:
    void setupUI();
    void keepColumnsInView();
    const TvScanChannel* selectedChannel() const;

    const TvScannerLook m_look;
    CallbackGuard m_teardown;  // the decoder's stop in the destructor
    TvChannelScanner* m_scanner = nullptr;
    TvDecodeSession* m_session = nullptr;
    std::vector<TvScanChannel> m_channels;  // the last scan's rows, in scan order; GUI thread only
    int m_dwellMs = 150;
    QString m_fixedFolder = QString::fromLatin1(kLocalProgramFolder);
};

// What a check sees of a page: scanning, decoding, the buttons' states, the
// progress value and text, the info line, the rows' cells, the picture's
// message and frame, the viewing's child processes and counters. GUI thread.
QJsonObject tvScannerSummary(const TvScannerPage& page);

}  // namespace QELTQuorvel
