// The Digital TV tab: region list, SCAN / STOP / WATCH, the channel list and
// the signal and video pages.
#include "tovrin.dvbt.scanner.widget.h"

#include "quorvel.logging.engine.h"
#include "tovrin.dvbt.demod.pipeline.h"
#include "tovrin.dvbt.signal.view.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

// Lets the user scan a region, lists the channels measured and switches the right-hand side
// between a signal page and a video page. A SCAN click starts the engine, whose signals then drive
// the progress bar, the rows and the summary; each scanned channel is merged into channelList and
// also added as a row. Selecting a row or pressing WATCH goes the other way, from the row's text
// to a channel number and from there to the stored record. The two functions at the end apply
// saved settings to the tab and report its visible state as JSON.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "dvbt";

// These labels are also state: onWatchClicked compares the button's text with kSignalText to
// choose between opening and leaving the video page.
const QString kWatchText = QStringLiteral("WATCH");
const QString kSignalText = QStringLiteral("SIGNAL");

QPushButton* makeButton(const QString& text, const char* style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setMinimumWidth(80);
    button->setStyleSheet(QString::fromLatin1(style));
    return button;
}

}  // namespace

DVBTScannerWidget::DVBTScannerWidget(RTLSDRDevice* device, QWidget* parent) : QWidget(parent), device(device) {
    engine = new DVBTScanEngine(device, this);
    // Has to exist before setupUI, which hands the pointer to the video viewer.
    pipeline = new DVBTDemodPipeline(device, this);
    connect(engine, &DVBTScanEngine::scanProgress, this, &DVBTScannerWidget::onScanProgress);
    connect(engine, &DVBTScanEngine::channelScanned, this, &DVBTScannerWidget::onChannelScanned);
    connect(engine, &DVBTScanEngine::scanComplete, this, &DVBTScannerWidget::onScanComplete);
    connect(engine, &DVBTScanEngine::scanError, this, &DVBTScannerWidget::onScanError);
    // Connecting the slots earlier is harmless although they use widgets made here: the engine
    // emits nothing until startScan is called.
    setupUI();
    QUORVEL_LOG_INFO("DVB-T scanner widget created");
}

DVBTScannerWidget::~DVBTScannerWidget() {
    // Both end while the pages they report to still stand; the children
    // (engine first, then the pipeline) find nothing left to stop.
    engine->stopScan();
    pipeline->stopViewing();
}

void DVBTScannerWidget::setupUI() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);

    auto* top = new QHBoxLayout;
    auto* regionLabel = new QLabel(QStringLiteral("Region:"), this);
    regionLabel->setStyleSheet(QStringLiteral("color: #b0b0c0; font-weight: bold;"));
    top->addWidget(regionLabel);
    regionCombo = new QComboBox(this);
    regionCombo->setMinimumWidth(200);
    // The name shown is also what onScanClicked passes to startScan, where it is matched by
    // substring. A name reworded so that no region matches would scan Europe UHF.
    for (const DVBTRegion& region : dvbtRegions()) regionCombo->addItem(QString::fromStdString(region.name));
    top->addWidget(regionCombo);
    top->addStretch();
    scanButton = makeButton(QStringLiteral("SCAN"),
                            "QPushButton { background-color: #2e7d32; color: white; font-weight: bold; "
                            "border-radius: 4px; padding: 6px 16px; }QPushButton:hover { background-color: "
                            "#388e3c; }QPushButton:pressed { background-color: #1b5e20; }",
                            this);
    connect(scanButton, &QPushButton::clicked, this, &DVBTScannerWidget::onScanClicked);
    top->addWidget(scanButton);
    stopButton = makeButton(QStringLiteral("STOP"),
                            "QPushButton { background-color: #c62828; color: white; font-weight: bold; "
                            "border-radius: 4px; padding: 6px 16px; }QPushButton:hover { background-color: "
                            "#d32f2f; }QPushButton:disabled { background-color: #424242; color: #808080; }",
                            this);
    // STOP is enabled only through showScanControls, once a scan has really started.
    stopButton->setEnabled(false);
    connect(stopButton, &QPushButton::clicked, this, &DVBTScannerWidget::onStopClicked);
    top->addWidget(stopButton);
    watchButton = makeButton(kWatchText,
                             "QPushButton { background-color: #1565c0; color: white; font-weight: bold; "
                             "border-radius: 4px; padding: 6px 16px; }QPushButton:hover { background-color: "
                             "#1976d2; }QPushButton:disabled { background-color: #424242; color: #808080; }",
                             this);
    // Stays disabled until onChannelSelected finds a channel that dvbtChannelWatchable accepts.
    watchButton->setEnabled(false);
    connect(watchButton, &QPushButton::clicked, this, &DVBTScannerWidget::onWatchClicked);
    top->addWidget(watchButton);
    outer->addLayout(top);

    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(true);
    progressBar->setFormat(QStringLiteral("Ready to scan"));
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #3a3a5a; border-radius: 3px; background-color: #1a1a2e; color: #b0b0c0; "
        "text-align: center; height: 20px; }QProgressBar::chunk { background-color: #00897b; }"));
    outer->addWidget(progressBar);

    splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* listTitle = new QLabel(QStringLiteral("Detected Channels"), left);
    listTitle->setStyleSheet(QStringLiteral("color: #b0b0c0; font-weight: bold; font-size: 11px;"));
    leftLayout->addWidget(listTitle);
    channelTree = new QTreeWidget(left);
    // The column order is relied on elsewhere: selectedChannelNumber reads the channel from column
    // 0 and dvbtScannerSummary reads the lock from column 4.
    channelTree->setHeaderLabels(
        {QStringLiteral("Ch"), QStringLiteral("Frequency"), QStringLiteral("SNR"), QStringLiteral("Signal"),
         QStringLiteral("Lock")});
    // Each column as wide as its widest cell, in the font the list is drawn
    // in; not stretched, so that the list asks for what its columns need.
    channelTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    channelTree->header()->setStretchLastSection(false);
    channelTree->setRootIsDecorated(false);
    channelTree->setAlternatingRowColors(true);
    channelTree->setStyleSheet(QStringLiteral(
        "QTreeWidget { background-color: #1a1a2e; color: #c0c0d0; border: 1px solid #3a3a5a; "
        "alternate-background-color: #20203a; }QTreeWidget::item:selected { background-color: #00695c; }"
        "QHeaderView::section { background-color: #2a2a4a; color: #b0b0c0; border: 1px solid #3a3a5a; "
        "padding: 4px; font-weight: bold; }"));
    // Fires for a selection that becomes empty as well, which the slot has to allow for.
    connect(channelTree, &QTreeWidget::itemSelectionChanged, this, &DVBTScannerWidget::onChannelSelected);
    leftLayout->addWidget(channelTree);
    // The list keeps room for every column beside its scroll bar: on a
    // laptop's narrow tab the splitter would otherwise hide "Lock" behind it.
    channelTree->ensurePolished();
    keepColumnsWhole(channelTree);
    summaryLabel = new QLabel(QStringLiteral("No scan results"), left);
    summaryLabel->setStyleSheet(QStringLiteral("color: #808090; font-size: 10px;"));
    leftLayout->addWidget(summaryLabel);
    splitter->addWidget(left);

    rightStack = new QStackedWidget(splitter);
    auto* signalPage = new QWidget(rightStack);
    auto* signalLayout = new QVBoxLayout(signalPage);
    signalLayout->setContentsMargins(0, 0, 0, 0);
    signalView = new DVBTSignalView(signalPage);
    signalLayout->addWidget(signalView);
    signalInfoLabel = new QLabel(signalPage);
    signalInfoLabel->setStyleSheet(QStringLiteral("color: #808090; font-size: 10px;"));
    signalLayout->addWidget(signalInfoLabel);
    // The order of adding sets the page indexes, signal page 0 and viewer 1, and kSignalPage and
    // kVideoPage have to match them.
    rightStack->addWidget(signalPage);
    viewer = new DVBTVideoViewer(pipeline, rightStack);
    rightStack->addWidget(viewer);
    rightStack->setCurrentIndex(kSignalPage);
    splitter->addWidget(rightStack);
    // These act as proportions: the splitter scales them to the width it really has.
    splitter->setSizes({350, 450});
    outer->addWidget(splitter);
}

std::vector<DVBTChannel> DVBTScannerWidget::scannedChannels() const {
    // The list is copied under the lock, so callers can search the result without holding the
    // mutex and without seeing a half-made change.
    std::lock_guard lock(channelList.mutex);
    return channelList.channels;
}

void DVBTScannerWidget::showScanControls(bool scanning) {
    // SCAN and STOP are kept opposite, and the region list is frozen during a scan so that it goes
    // on naming the region being scanned.
    scanButton->setEnabled(!scanning);
    stopButton->setEnabled(scanning);
    regionCombo->setEnabled(!scanning);
}

void DVBTScannerWidget::onScanClicked() {
    // The engine takes the dongle first: a refused scan (another scan, no
    // dongle, another feature holding it) is said through onScanError before
    // this returns, and the last scan's rows stay.
    if (!engine->startScan(regionCombo->currentText().toStdString())) return;
    {
        // The worker may already be measuring, but its signals are queued to this thread. None can
        // be delivered until this slot returns, so clearing here cannot lose a new result.
        std::lock_guard lock(channelList.mutex);
        channelList.channels.clear();
    }
    // Rows and stored records are emptied together, because a row finds its record by channel
    // number alone.
    channelTree->clear();
    // The default record stands for "no channel" and takes the last scan's channel off the signal
    // view.
    signalView->setChannel(DVBTChannel{});
    showScanControls(true);
}

void DVBTScannerWidget::onStopClicked() {
    // When this returns the worker has been joined and has released the dongle's mode, so SCAN can
    // be enabled again at once.
    engine->stopScan();
    showScanControls(false);
    // The stopped worker's partial completion follows and replaces this.
    progressBar->setFormat(QStringLiteral("Scan stopped"));
}

void DVBTScannerWidget::onScanProgress(int current, int total, double freqHz) {
    progressBar->setValue(dvbtScanProgressValue(current, total));
    progressBar->setFormat(dvbtScanProgressText(current, total, freqHz));
}

void DVBTScannerWidget::onChannelScanned(DVBTChannel channel) {
    {
        std::lock_guard lock(channelList.mutex);
        // Stored before the row is made, so that a row selected later finds its record. The lock
        // ends with this block and is not held during the widget work below.
        dvbtMergeScannedChannel(channelList.channels, channel);
    }
    const DVBTChannelRow row = dvbtChannelRow(channel);
    // Giving the tree as parent appends the row and makes the tree its owner, so the pointer needs
    // no delete.
    auto* item = new QTreeWidgetItem(channelTree, row.texts);
    // All cells of a row share one colour, which is why dvbtScannerSummary can report the colour
    // of column 0 for the whole row.
    for (int column = 0; column < row.texts.size(); ++column) item->setForeground(column, row.colour);
    // Repeated for each row, since a new row may hold a wider text than those before it.
    keepColumnsWhole(channelTree);
}

void DVBTScannerWidget::onScanComplete(std::vector<DVBTChannel> channels) {
    showScanControls(false);
    // A stopped scan ends here too, with the shorter list it got to. The bar is filled either way,
    // and the texts are made from the channels received.
    progressBar->setValue(100);
    progressBar->setFormat(dvbtScanCompleteText(channels));
    summaryLabel->setText(dvbtScanSummaryText(channels));
}

void DVBTScannerWidget::onScanError(QString error) {
    // Refusals come through here while startScan is still running. The rows and stored channels
    // are left alone; only the controls and the two texts change.
    showScanControls(false);
    progressBar->setFormat(QStringLiteral("Error: ") + error);
    summaryLabel->setText(QStringLiteral("Scan error: ") + error);
}

int DVBTScannerWidget::selectedChannelNumber() const {
    const QList<QTreeWidgetItem*> selected = channelTree->selectedItems();
    // The number is read back from the text of column 0, so that text has to stay in a form
    // dvbtChannelNumberFromText can read. Callers take a negative result as no channel.
    return selected.isEmpty() ? -1 : dvbtChannelNumberFromText(selected.first()->text(0));
}

void DVBTScannerWidget::onChannelSelected() {
    const int number = selectedChannelNumber();
    // An empty selection ends here, leaving the signal view and its text as they are.
    if (number < 0) return;
    const std::optional<DVBTChannel> channel = dvbtFindChannel(scannedChannels(), number);
    // Row and list are separate stores, so a row without a matching record is passed over instead
    // of showing wrong values.
    if (!channel) return;
    signalView->setChannel(*channel);
    signalInfoLabel->setText(dvbtSignalInfoText(*channel));
    watchButton->setEnabled(dvbtChannelWatchable(*channel));
}

void DVBTScannerWidget::onWatchClicked() {
    if (watchButton->text() == kSignalText) {
        // Exceptions are caught and logged in this slot because Qt does not support letting them
        // escape into its event loop.
        try {
            backToSignal();
        } catch (const std::exception& e) {
            QUORVEL_LOG_ERROR(std::string("onBackToSignal exception: ") + e.what());
        } catch (...) {
            QUORVEL_LOG_ERROR("onBackToSignal: unknown exception");
        }
        return;
    }
    try {
        watchSelectedChannel();
    } catch (const std::exception& e) {
        QUORVEL_LOG_ERROR(std::string("WATCH click exception: ") + e.what());
    } catch (...) {
        QUORVEL_LOG_ERROR("WATCH click: unknown exception caught");
    }
}

void DVBTScannerWidget::backToSignal() {
    // Comes first on purpose: if stopping throws, the page and the button's text are unchanged,
    // and the next click tries again.
    viewer->stopViewing();
    rightStack->setCurrentIndex(kSignalPage);
    watchButton->setText(kWatchText);
}

void DVBTScannerWidget::watchSelectedChannel() {
    // The selection is read afresh at the click, so the channel opened is the one selected now.
    const int number = selectedChannelNumber();
    if (number < 0) return;
    const std::optional<DVBTChannel> channel = dvbtFindChannel(scannedChannels(), number);
    if (!channel) {
        QUORVEL_LOG_WARN("WATCH clicked but channel " + std::to_string(number) + " not found in channel list");
        return;
    }
    // The page is shown before the viewer starts, so that a refusal it reports is visible at once.
    rightStack->setCurrentIndex(kVideoPage);
    // A refused start (a scan holds the dongle, no ffmpeg) is shown by the
    // viewer; the button still leads back to the signal view.
    viewer->viewChannel(*channel);
    watchButton->setText(kSignalText);
    QUORVEL_LOG_INFO("WATCH clicked for channel " + std::to_string(number) +
                         " (locked=" + (channel->locked ? "yes" : "no") + ")");
}

void applyDvbtScannerSettings(DVBTScannerWidget* scanner, FeatureSettings& settings) {
    const int row = dvbtRegionRowForChoice(settings.value(QStringLiteral("defaultRegion")).toInt());
    // The row comes from a stored choice, so it is checked against the list's real length; one
    // outside it, such as -1, keeps the present region.
    if (row >= 0 && row < scanner->regionSelector()->count()) scanner->regionSelector()->setCurrentIndex(row);
    scanner->setSnrLockThresholdDb(settings.value(QStringLiteral("snrLockDb")).toDouble());
    scanner->setDwellTimeMs(settings.value(QStringLiteral("dwellMs")).toInt());
}

QJsonObject dvbtScannerSummary(const DVBTScannerWidget& scanner) {
    QJsonArray rows;
    int locked = 0;
    // Everything below is read from the widgets and not from channelList, so the report gives what
    // is on screen. Widgets may be read on the GUI thread only.
    QTreeWidget* tree = scanner.channelRows();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        QJsonArray texts;
        for (int column = 0; column < tree->columnCount(); ++column) texts.append(item->text(column));
        // The lock state is taken from the cell's text, so "YES" has to match what dvbtChannelRow
        // writes for a locked channel.
        const bool isLocked = item->text(4) == QLatin1String("YES");
        // The bool adds 1 for a locked row and 0 otherwise.
        locked += isLocked;
        rows.append(QJsonObject{{"texts", texts},
                                {"locked", isLocked},
                                {"colour", item->foreground(0).color().name()},
                                {"selected", item->isSelected()}});
    }
    const DVBTVideoViewer* viewer = scanner.videoViewer();
    // "page" comes from the stacked widget and "viewing" from the pipeline, so the two can differ,
    // as when the video page is open but nothing plays. "progress" is the bar's format string as
    // it was set, with the number beside it in "progressValue".
    return QJsonObject{
        {"region", scanner.regionSelector()->currentText()},
        {"regionEnabled", scanner.regionSelector()->isEnabled()},
        {"progress", scanner.progress()->format()},
        {"progressValue", scanner.progress()->value()},
        {"summary", scanner.summary()->text()},
        {"signalInfo", scanner.signalInfo()->text()},
        {"rows", rows},
        {"rowCount", rows.size()},
        {"lockedRows", locked},
        {"page", scanner.rightPane()->currentIndex() == DVBTScannerWidget::kVideoPage ? "video" : "signal"},
        {"scanEnabled", scanner.scanControl()->isEnabled()},
        {"stopEnabled", scanner.stopControl()->isEnabled()},
        {"watchButton", scanner.watchControl()->text()},
        {"watchEnabled", scanner.watchControl()->isEnabled()},
        {"scanning", scanner.scanEngine()->isRunning()},
        {"viewing", scanner.demodPipeline()->isActive()},
        {"viewerStatus", viewer->statusLabel()->text()},
        {"videoMessage", viewer->videoWidget()->message()},
    };
}

}  // namespace QELTQuorvel
