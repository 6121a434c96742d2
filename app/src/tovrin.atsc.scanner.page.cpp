// The broadcast-scanner page: layout, scan rows, completion and watch start.
#include "tovrin.atsc.scanner.page.h"

#include "tovrin.device.rtlsdr.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.ui.shown.text.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace QELTQuorvel {

namespace {

// Builds the page both television tabs share and carries data between its widgets, the channel
// scanner and the decode session. A scan's signals each add a row to the tree and an entry to
// m_channels; a selected row is matched to its entry by channel number, and WATCH passes a copy to
// the tab's startDecode, which reports back through showStartResult. Scanner and session run
// independently of each other, so the state of the STOP button is worked out from both. The whole
// page works on the GUI thread.
const char* const kStopStyle =
    "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
    "16px; }QPushButton:disabled { background-color: #424242; color: #808080; }";
const QColor kUnlockedColour(100, 100, 120);

}  // namespace

TvScannerPage::TvScannerPage(RTLSDRDevice* device, const TvScanPlan& plan, const char* logModule,
                             const TvScannerLook& look, QWidget* parent)
    : QWidget(parent), device(device), m_look(look), m_teardown(logModule) {
    // Scanner and session are children of the page, so Qt deletes them with it.
    m_scanner = new TvChannelScanner(device, plan, logModule, this);
    m_session = new TvDecodeSession(device, logModule, this);
    // Has to come before the connections below, which need videoWidget to exist.
    setupUI();
    connect(m_scanner, &TvChannelScanner::channelMeasured, this, &TvScannerPage::onChannelMeasured);
    connect(m_scanner, &TvChannelScanner::scanFinished, this, &TvScannerPage::onScanFinished);
    connect(m_session, &TvDecodeSession::frameReady, videoWidget, &DVBTVideoWidget::setFrame);
    // The session has already stopped itself when this arrives, so only a running scan can still
    // give STOP something to do.
    connect(m_session, &TvDecodeSession::streamEnded, this, [this](const QString& reason) {
        videoWidget->showMessage(QString::fromStdString(sdrStreamEndedText(reason.toStdString())));
        stopButton->setEnabled(m_scanner->isRunning());
    });
}

TvScannerPage::~TvScannerPage() {
    // The dongle is given back by its own teardown.
    m_teardown.call("Decoder stop failed", [this] { m_session->stop(); });
    // Waits for the channel being measured. Rows still queued are addressed to the scanner and
    // vanish when it is deleted.
    m_scanner->stop();
}

void TvScannerPage::setupUI() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(m_look.header);
    title->setStyleSheet(m_look.headerStyle);
    header->addWidget(title);
    header->addStretch();
    scanButton = new QPushButton(m_look.scanText);
    scanButton->setStyleSheet(m_look.scanStyle);
    connect(scanButton, &QPushButton::clicked, this, &TvScannerPage::onScanClicked);
    header->addWidget(scanButton);
    stopButton = new QPushButton(QStringLiteral("STOP"));
    // STOP and WATCH start disabled: nothing runs yet and no row is selected.
    stopButton->setEnabled(false);
    stopButton->setStyleSheet(QString::fromLatin1(kStopStyle));
    connect(stopButton, &QPushButton::clicked, this, &TvScannerPage::onStopClicked);
    header->addWidget(stopButton);
    watchButton = new QPushButton(QStringLiteral("WATCH"));
    watchButton->setEnabled(false);
    watchButton->setStyleSheet(m_look.watchStyle);
    connect(watchButton, &QPushButton::clicked, this, &TvScannerPage::onWatchClicked);
    header->addWidget(watchButton);
    layout->addLayout(header);

    progressBar = new QProgressBar;
    // Matches tvScanProgressValue, which yields whole percentages up to 100.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setFormat(m_look.readyText);
    progressBar->setStyleSheet(m_look.progressStyle);
    layout->addWidget(progressBar);

    auto* splitter = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    channelTree = new QTreeWidget;
    channelTree->setHeaderLabels({"Ch", "Frequency", "Signal", "SNR", "Status"});
    channelTree->setRootIsDecorated(false);
    // Each column as wide as its widest cell, so that SNR and Status, which
    // say whether a channel has signal, stay in view in a narrow pane.
    channelTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Not stretched either: the header's length is then what the columns
    // need, where a stretched last column would count the room kept for the
    // scroll bar again on each row, and the list would widen with each.
    channelTree->header()->setStretchLastSection(false);
    channelTree->setAlternatingRowColors(true);
    channelTree->setStyleSheet(m_look.treeStyle);
    // The lambda drops the item and column the signal carries; the channel is taken from the
    // selection, as for the WATCH button.
    connect(channelTree, &QTreeWidget::itemDoubleClicked, this, [this] { onWatchClicked(); });
    connect(channelTree, &QTreeWidget::itemSelectionChanged, this, &TvScannerPage::onChannelSelected);
    leftLayout->addWidget(channelTree);
    keepColumnsInView();
    // What the estimate missed (borders a style sheet draws) shows as room
    // to scroll: the list takes that much more.
    connect(channelTree->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int beyondPx) {
        // With the list 350 wide and 12 px out of view, the minimum becomes 362. Once everything
        // fits, the range is 0 and the list stops growing.
        if (beyondPx > 0) channelTree->setMinimumWidth(channelTree->width() + beyondPx);
    });
    infoLabel = new QLabel(m_look.infoText);
    infoLabel->setStyleSheet(QStringLiteral("color: #808090; font-size: 10px;"));
    leftLayout->addWidget(infoLabel);
    splitter->addWidget(left);
    videoWidget = new DVBTVideoWidget;
    videoWidget->showMessage(m_look.idleMessage);
    splitter->addWidget(videoWidget);
    // QSplitter treats these as proportions when the real width differs from their sum of 800.
    splitter->setSizes({350, 450});
    layout->addWidget(splitter, 1);
}

// Start runs on this thread and may block while the dongle changes mode. A refusal appears in the
// progress bar, with the old rows still listed.
void TvScannerPage::onScanClicked() {
    if (m_scanner->isRunning()) return;
    QString refusal;
    // The mode is taken before the list is cleared: a refused scan loses
    // nothing and gives back nothing.
    if (!m_scanner->start(&refusal, scanStartLogLine())) {
        progressBar->setValue(0);
        progressBar->setFormat(refusal);
        return;
    }
    // Clearing after the start loses no new row: the worker's results are queued to this thread
    // and cannot arrive before this method returns.
    channelTree->clear();
    // Tree and m_channels are emptied together, since a row is only useful while its entry can be
    // found.
    m_channels.clear();
    scanButton->setEnabled(false);
    stopButton->setEnabled(true);
    // WATCH stays off until a row of the new list is selected.
    watchButton->setEnabled(false);
}

// One press ends one thing: a running scan first, leaving any viewing alone, and STOP stays
// enabled if there is a viewing for the next press.
void TvScannerPage::onStopClicked() {
    if (m_scanner->isRunning()) {
        // Blocks until the current channel is done. Its queued rows and the end of the scan still
        // arrive afterwards, so onScanFinished sets the buttons once more.
        m_scanner->stop();
        scanButton->setEnabled(true);
        stopButton->setEnabled(m_session->isActive());
        return;
    }
    if (m_session->isActive()) {
        m_session->stop();
        videoWidget->showMessage(m_look.idleMessage);
    }
    stopButton->setEnabled(false);
}

// Runs once per channel in plan order, after the worker has moved on; the entry is a copy, so
// nothing is shared with that thread.
void TvScannerPage::onChannelMeasured(TvScanChannel channel, int index, int total) {
    m_channels.push_back(channel);
    auto* item = new QTreeWidgetItem(channelTree, tvChannelRowTexts(channel));
    const QBrush brush(channel.locked ? m_look.lockedColour : kUnlockedColour);
    // Five columns, one for each text tvChannelRowTexts returns.
    for (int column = 0; column < 5; ++column) item->setForeground(column, brush);
    progressBar->setValue(tvScanProgressValue(index, total));
    progressBar->setFormat(tvScanProgressText(index, total, channel));
    // The new row may hold the widest cell so far, so the list's width is checked again each time.
    keepColumnsInView();
}

// The list is never narrower than its columns: the splitter gives the
// picture what is left, rather than the list scrolling SNR and Status away.
void TvScannerPage::keepColumnsInView() {
    keepColumnsWhole(channelTree);
}

void TvScannerPage::onScanFinished(int measured, int locked) {
    scanButton->setEnabled(true);
    stopButton->setEnabled(m_session->isActive());
    // Shows 100 for a scan stopped early as well; the completion text tells how many channels were
    // really measured.
    progressBar->setValue(100);
    showCompletion(measured, locked);
}

// Null when no row is selected. The pointer leads into m_channels and is invalid after the next
// measured channel or a new scan, so callers use it at once or copy.
const TvScanChannel* TvScannerPage::selectedChannel() const {
    const QList<QTreeWidgetItem*> selected = channelTree->selectedItems();
    if (selected.isEmpty()) return nullptr;
    return findTvChannel(m_channels, selected.first()->text(0));
}

void TvScannerPage::onChannelSelected() {
    const TvScanChannel* channel = selectedChannel();
    // -120.0 is the value of an entry that was never measured, so such a channel cannot be
    // watched, while a weak, unlocked one at -110.0 dBm can. With no selection the button keeps
    // its state.
    if (channel) watchButton->setEnabled(channel->signalDbm > -120.0);
}

void TvScannerPage::onWatchClicked() {
    const TvScanChannel* channel = selectedChannel();
    if (!channel) return;
    const TvScanChannel copy = *channel;  // the list may change while the watch starts
    startDecode(copy);
}

// True only for a viewing that runs, which the tab uses to decide whether to log the start. Every
// failure puts its reason in the picture area.
bool TvScannerPage::showStartResult(TvDecodeSession::StartResult result, const QString& tuned) {
    switch (result) {
    case TvDecodeSession::StartResult::Started:
        videoWidget->showMessage(tuned);
        stopButton->setEnabled(true);
        return true;
    case TvDecodeSession::StartResult::FFmpegFailed:
        videoWidget->showMessage(QStringLiteral("Failed to start ffmpeg"));
        break;
    case TvDecodeSession::StartResult::SdrRefused:
    case TvDecodeSession::StartResult::StreamFailed:
        // The text depends on the dongle's state now: who holds it while it is connected,
        // otherwise "No SDR connected".
        videoWidget->showMessage(sdrRefusalText(device));
        break;
    }
    // A failed watch still ended the one before.
    stopButton->setEnabled(m_scanner->isRunning());
    return false;
}

QJsonObject tvScannerSummary(const TvScannerPage& page) {
    QJsonArray rows;
    // Read from the tree rather than from m_channels, so the summary holds the texts the user
    // sees.
    for (int i = 0; i < page.tree()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = page.tree()->topLevelItem(i);
        QJsonArray cells;
        for (int column = 0; column < item->columnCount(); ++column) cells.append(item->text(column));
        rows.append(cells);
    }
    const TvDecodeSession* session = page.session();
    const QImage frame = page.video()->frame();
    // A frame counts as showing only while no message is set, so a leftover picture under a
    // message is not reported. The counters are cast because QJsonValue has no constructor for
    // unsigned 64-bit integers.
    return QJsonObject{{"scanning", page.isScanning()},
                       {"decoding", page.isDecoding()},
                       {"scanEnabled", page.scanControl()->isEnabled()},
                       {"stopEnabled", page.stopControl()->isEnabled()},
                       {"watchEnabled", page.watchControl()->isEnabled()},
                       {"progressValue", page.progress()->value()},
                       {"progressText", page.progress()->format()},
                       {"info", page.info()->text()},
                       {"rows", rows},
                       {"videoMessage", page.video()->message()},
                       {"showingFrame", page.video()->hasFrame() && page.video()->message().isEmpty()},
                       {"frameSize", QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())},
                       {"decoder", session->hasDecoder()},
                       {"ffmpegArguments", QJsonArray::fromStringList(session->ffmpegArguments())},
                       {"framesEmitted", static_cast<qint64>(session->framesEmitted())},
                       {"writtenIQBytes", static_cast<qint64>(session->writtenIQBytes())},
                       {"droppedIQBytes", static_cast<qint64>(session->droppedIQBytes())},
                       {"droppedWriteBytes", static_cast<qint64>(session->droppedWriteBytes())},
                       {"errorLines", static_cast<qint64>(session->errorLinesSeen())}};
}

}  // namespace QELTQuorvel
