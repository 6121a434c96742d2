// ADS-B information panel: widget tree, selection, registry answers, list.
#include "tovrin.adsb.info.panel.h"

#include "quorvel.logging.engine.h"
#include "tovrin.adsb.info.panel.model.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.ui.shown.pace.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace QELTQuorvel {

namespace {

// A scroll area that scrolls only upright: it asks for its content's least
// width with the scroll bar beside it, as the content's texts change, so
// that no text in it is cut at the side.
class UprightScrollArea final : public QScrollArea {
public:
    // The content is resized to the viewport, so its layout follows the panel's width. With the
    // horizontal bar switched off, text wider than the viewport could not be reached, which is why
    // the size hints below must ask for enough width.
    UprightScrollArea() {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // Both hints start from the base class's least size and differ only in width. The preferred
    // height therefore stays small too, and the stretch factors in setupUI decide how much height
    // this area gets.
    QSize minimumSizeHint() const override { return withContentWidth(QScrollArea::minimumSizeHint(), true); }
    QSize sizeHint() const override { return withContentWidth(QScrollArea::minimumSizeHint(), false); }

protected:
    // QScrollArea installs itself as an event filter on the widget given to setWidget, so the
    // content's layout requests pass through here. A longer label text changes the width this area
    // needs, and updateGeometry makes the outer layout ask for the hints again. The event still
    // goes to the base class, which tracks the content's size for its scroll bars.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // Before setWidget there is no content to measure and the base size is returned. Otherwise
    // content 180 wide with a 14 wide scroll bar gives 194, as a frame of NoFrame adds 0. The
    // bar's width is counted even while it is hidden, so its appearance cuts nothing.
    QSize withContentWidth(QSize size, bool least) const {
        if (!widget()) return size;
        const int content = least ? widget()->minimumSizeHint().width() : widget()->sizeHint().width();
        return {content + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), size.height()};
    }
};

// The share of the panel's height below its buttons: the map centre and the
// selected aircraft's details and intel scroll in one part of four, the
// aircraft list takes three (six rows on a 1366 x 768 screen), and never
// shows fewer rows than fit beside the details' least height in the tab
// on a 1280 x 720 screen.
constexpr int kDetailsStretch = 1;
constexpr int kListStretch = 3;
// Rows the list must have room for; setupUI turns this into the list's least height.
constexpr int kListedRowsAtLeast = 4;

constexpr char kStartStyle[] =
    "QPushButton { background-color: #2e7d32; color: white; font-weight: bold; font-size: 13px; border-radius: "
    "4px; padding: 8px; }QPushButton:hover { background-color: #388e3c; }";
constexpr char kStopStyle[] =
    "QPushButton { background-color: #c62828; color: white; font-weight: bold; font-size: 13px; border-radius: "
    "4px; padding: 8px; }QPushButton:hover { background-color: #d32f2f; }";
constexpr char kZoomInStyle[] =
    "QPushButton { background-color: #1565c0; color: white; font-weight: bold; border-radius: 4px; padding: 6px; "
    "font-size: 12px; }QPushButton:hover { background-color: #1976d2; }";
constexpr char kZoomOutStyle[] =
    "QPushButton { background-color: #37474f; color: white; font-weight: bold; border-radius: 4px; padding: 6px; "
    "font-size: 12px; }QPushButton:hover { background-color: #455a64; }";
constexpr char kGroupStyle[] =
    "QGroupBox { color: #b0b0c0; border: 1px solid #3a3a5a; border-radius: 4px; margin-top: 8px; padding-top: "
    "16px; font-weight: bold; }";
constexpr char kIntelGroupStyle[] =
    "QGroupBox { color: #90caf9; border: 1px solid #1565c0; border-radius: 4px; margin-top: 8px; padding-top: "
    "16px; font-weight: bold; }";
constexpr char kCenterEditStyle[] =
    "QLineEdit { background-color: #1a1a2e; color: #c0c0d0; border: 1px solid #3a3a5a; border-radius: 3px; "
    "padding: 4px; }";
constexpr char kGoStyle[] =
    "QPushButton { background-color: #00695c; color: white; border-radius: 3px; padding: 4px 12px; font-weight: "
    "bold; }QPushButton:hover { background-color: #00897b; }";
constexpr char kSelectedEntryStyle[] =
    "QPushButton { color: #ffd700; background-color: #1a3a2a; text-align: left; font-family: Monospace; "
    "font-size: 9px; padding: 3px; }";
constexpr char kEntryStyle[] =
    "QPushButton { color: #80c0a0; background-color: transparent; text-align: left; font-family: Monospace; "
    "font-size: 9px; padding: 3px; }QPushButton:hover { background-color: #1a2a3a; }";
// Dynamic property that carries an entry's address, so that it can be read from the button without
// parsing its text.
constexpr char kListEntryIcaoProperty[] = "icao";

// Indexes into m_intelLabels. The order must match emptyIntelTexts, from which setupUI and
// resetIntelLabels fill the labels by position; changing one alone would put an answer on the
// wrong row.
enum IntelRow { kReg, kType, kOperator, kCountry, kClass, kRoute };

// Labels show outside text (registry answers, decoded callsigns): never as
// rich text.
QLabel* plainLabel(const QString& text) {
    // Made without a parent; the layout it is added to gives it one, and with that an owner.
    auto* label = new QLabel(text);
    // By default QLabel guesses whether its text is markup, so a text with tags in it would be
    // rendered instead of shown as it came.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QString::fromLatin1(kDetailLabelStyle));
    return label;
}

}  // namespace

// The order matters: setupUI asks the lookup service for its name, so the service is created
// first, and the timer comes after setupUI because refreshDisplay writes to labels that are null
// until then.
ADSBInfoPanel::ADSBInfoPanel(ADSBTracker* tracker, QWidget* parent, QUrl lookupBaseUrl, int lookupTimeoutMs)
    : QWidget(parent),
      m_tracker(tracker),
      m_lookupService(new ADSBLookupService(this, std::move(lookupBaseUrl), lookupTimeoutMs)) {
    connect(m_lookupService, &ADSBLookupService::aircraftDataReady, this, &ADSBInfoPanel::onAircraftDataReady);
    connect(m_lookupService, &ADSBLookupService::routeDataReady, this, &ADSBInfoPanel::onRouteDataReady);
    // The reason text is dropped here, as the panel shows one fixed wording for a failed lookup;
    // the service has already logged the reason.
    connect(m_lookupService, &ADSBLookupService::lookupFailed, this,
            [this](uint32_t icao, const QString&) { onLookupFailed(icao); });
    setupUI();
    m_refreshTimer = new ShownTimer(this, kRefreshIntervalMs, [this] { refreshDisplay(); });
    // A null tracker is accepted. The other uses of it in this class are guarded as well, and the
    // list then stays empty.
    if (m_tracker)
        connect(m_tracker, &ADSBTracker::trackUpdated, this, [this](uint32_t icao) {
            // Only the selected aircraft is redrawn at once; changes to the others wait for the
            // next timer tick, so heavy traffic does not rebuild the list for each update. With
            // the panel as context object, the lambda runs in the panel's thread even if the
            // signal is emitted from another.
            if (icao == m_selectedIcao) refreshDisplay();
        });
    QUORVEL_LOG(LogLevel::INFO, "adsb", "ADS-B info panel created");
}

// The lookup service and the widgets are children of the panel and are deleted by QObject. The
// tracker belongs to someone else.
ADSBInfoPanel::~ADSBInfoPanel() = default;

// Called once, from the constructor. The widget pointers are null before it, and the other methods
// use them without a check. Widgets are created without a parent and get one when a layout or
// scroll area takes them.
void ADSBInfoPanel::setupUI() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    m_trackingButton = new QPushButton(QStringLiteral("START TRACKING"));
    m_trackingButton->setMinimumHeight(36);
    m_trackingButton->setStyleSheet(QString::fromLatin1(kStartStyle));
    connect(m_trackingButton, &QPushButton::clicked, this, &ADSBInfoPanel::onTrackingButtonClicked);
    layout->addWidget(m_trackingButton);
    m_trackingNote = new QLabel;
    // A long reason wraps onto more lines instead of widening the whole panel.
    m_trackingNote->setWordWrap(true);
    m_trackingNote->setStyleSheet(QStringLiteral("color: #ff6b6b; font-weight: bold; font-size: 11px;"));
    // A hidden widget takes no room in the layout; setTrackingNote shows it when there is a text.
    m_trackingNote->hide();
    layout->addWidget(m_trackingNote);

    auto* zoomRow = new QHBoxLayout;
    m_zoomInButton = new QPushButton(QStringLiteral("+  Zoom In"));
    m_zoomInButton->setStyleSheet(QString::fromLatin1(kZoomInStyle));
    // Signal to signal: the panel keeps no zoom state and just passes the click on.
    connect(m_zoomInButton, &QPushButton::clicked, this, &ADSBInfoPanel::zoomInRequested);
    m_zoomOutButton = new QPushButton(QStringLiteral("-  Zoom Out"));
    m_zoomOutButton->setStyleSheet(QString::fromLatin1(kZoomOutStyle));
    connect(m_zoomOutButton, &QPushButton::clicked, this, &ADSBInfoPanel::zoomOutRequested);
    zoomRow->addWidget(m_zoomInButton);
    zoomRow->addWidget(m_zoomOutButton);
    layout->addLayout(zoomRow);

    auto* centerGroup = new QGroupBox(QStringLiteral("Map Center"));
    centerGroup->setStyleSheet(QString::fromLatin1(kGroupStyle));
    auto* centerRow = new QHBoxLayout(centerGroup);
    m_centerEdit = new QLineEdit;
    m_centerEdit->setPlaceholderText(QStringLiteral("ZIP or lat,lon"));
    m_centerEdit->setStyleSheet(QString::fromLatin1(kCenterEditStyle));
    // Return in the field and the Go button share one handler, so both accept the same entries.
    connect(m_centerEdit, &QLineEdit::returnPressed, this, &ADSBInfoPanel::onCenterButtonClicked);
    m_goButton = new QPushButton(QStringLiteral("Go"));
    m_goButton->setStyleSheet(QString::fromLatin1(kGoStyle));
    connect(m_goButton, &QPushButton::clicked, this, &ADSBInfoPanel::onCenterButtonClicked);
    centerRow->addWidget(m_centerEdit);
    centerRow->addWidget(m_goButton);
    // The map centre, details and intel scroll together where the tab is
    // short, rather than making the whole tab (radar and list) scroll.
    auto* details = new QWidget;
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(layout->spacing());
    detailsLayout->addWidget(centerGroup);

    auto* detailGroup = new QGroupBox(QStringLiteral("Selected Aircraft"));
    detailGroup->setStyleSheet(QString::fromLatin1(kGroupStyle));
    auto* detailLayout = new QVBoxLayout(detailGroup);
    detailLayout->setSpacing(3);
    // The starting texts are the ones refreshDisplay puts back when the selected aircraft is gone.
    // Label k shows line k of aircraftDetailTexts, so both arrays must keep the same order.
    for (size_t k = 0; k < m_detailLabels.size(); ++k) {
        m_detailLabels[k] = plainLabel(emptyDetailTexts()[k]);
        detailLayout->addWidget(m_detailLabels[k]);
    }
    detailsLayout->addWidget(detailGroup);

    auto* intelGroup = new QGroupBox(QStringLiteral("Aircraft Intel (%1)").arg(m_lookupService->serviceName()));
    intelGroup->setStyleSheet(QString::fromLatin1(kIntelGroupStyle));
    auto* intelLayout = new QVBoxLayout(intelGroup);
    intelLayout->setSpacing(3);
    for (size_t k = 0; k < m_intelLabels.size(); ++k) {
        m_intelLabels[k] = plainLabel(emptyIntelTexts()[k]);
        intelLayout->addWidget(m_intelLabels[k]);
    }
    detailsLayout->addWidget(intelGroup);
    // Takes up spare height, so the groups stay at the top instead of spreading apart.
    detailsLayout->addStretch();
    auto* detailsScroll = new UprightScrollArea;
    detailsScroll->setWidget(details);
    layout->addWidget(detailsScroll, kDetailsStretch);

    m_aircraftCountLabel = new QLabel(QStringLiteral("Aircraft: 0"));
    m_aircraftCountLabel->setStyleSheet(QStringLiteral("color: #80a090; font-weight: bold; font-size: 11px;"));
    layout->addWidget(m_aircraftCountLabel);

    m_listScroll = new QScrollArea;
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setStyleSheet(QStringLiteral("QScrollArea { border: 1px solid #3a3a5a; background-color: #12122a; }"));
    m_listWidget = new QWidget;
    m_aircraftListLayout = new QVBoxLayout(m_listWidget);
    m_aircraftListLayout->setContentsMargins(4, 4, 4, 4);
    m_aircraftListLayout->setSpacing(2);
    // The stretch at the end keeps a short list at the top. rebuildAircraftList empties the
    // layout, stretch included, and adds a new one.
    m_aircraftListLayout->addStretch();
    m_listScroll->setWidget(m_listWidget);
    // The list is never narrower than its widest entry (an eight-character
    // callsign, four-digit flight level and speed) with the scroll bar shown:
    // with Linux's fonts the splitter otherwise cut the entries at its edge.
    QPushButton probe(QStringLiteral("ABCDEF  ABCDEFGH  FL1000  9999kt"));
    // The probe is never shown; it is only measured and dies with this function. It needs the
    // entries' own style, as font and padding set its size. The selected style has the same font
    // size and padding, so one probe serves for both.
    probe.setStyleSheet(QString::fromLatin1(kEntryStyle));
    const QMargins listMargins = m_aircraftListLayout->contentsMargins();
    // Entry width plus the list's margins, the scroll bar and both frame edges. An entry 210 wide
    // with margins of 4 and 4, a 14 wide bar and a frame of 1 gives 210 + 8 + 14 + 2 = 234.
    m_listScroll->setMinimumWidth(probe.sizeHint().width() + listMargins.left() + listMargins.right() +
                                  m_listScroll->verticalScrollBar()->sizeHint().width() + 2 * m_listScroll->frameWidth());
    // Four rows have three gaps, so one spacing is taken off again. With entries 20 high and a
    // spacing of 2 that is 4 * 22 - 2 = 86, then 8 for the margins and 2 for a frame of 1, which
    // makes 96.
    m_listScroll->setMinimumHeight(kListedRowsAtLeast * (probe.sizeHint().height() + m_aircraftListLayout->spacing()) -
                                   m_aircraftListLayout->spacing() + listMargins.top() + listMargins.bottom() +
                                   2 * m_listScroll->frameWidth());
    layout->addWidget(m_listScroll, kListStretch);
}

void ADSBInfoPanel::onTrackingButtonClicked() {
    // Starting is asked for; the tab flips the button once the receiver
    // really runs (another feature may hold the dongle). Stopping cannot fail.
    if (!m_trackingActive) {
        // The button keeps its START text until setTrackingActive(true) is called from outside, so
        // a start that is refused leaves nothing to undo.
        emit startTrackingRequested();
        return;
    }
    // Emitted before the state changes, so a directly connected slot still finds
    // isTrackingActive() true.
    emit stopTrackingRequested();
    setTrackingActive(false);
}

// Changes the display and the flag but emits nothing, so the owner can report a start or stop
// without setting off another request. Calling it twice with the same value does no harm.
void ADSBInfoPanel::setTrackingActive(bool active) {
    m_trackingActive = active;
    m_trackingButton->setText(active ? QStringLiteral("STOP TRACKING") : QStringLiteral("START TRACKING"));
    m_trackingButton->setStyleSheet(QString::fromLatin1(active ? kStopStyle : kStartStyle));
}

void ADSBInfoPanel::setTrackingNote(const QString& note) {
    m_trackingNote->setText(note);
    m_trackingNote->setVisible(!note.isEmpty());
}

// Examples: "98101" emits zipCodeEntered, "47.6, -122.3" emits centerRequested, and "95, 10" emits
// nothing because its latitude is out of range. The text stays in the field in all three cases.
void ADSBInfoPanel::onCenterButtonClicked() {
    const CenterEntry entry = parseCenterEntry(m_centerEdit->text());
    if (entry.kind == CenterEntry::ZipCode) emit zipCodeEntered(entry.zipCode);
    else if (entry.kind == CenterEntry::Center) emit centerRequested(entry.lat, entry.lon);
}

// The style is put back together with the text, because an answer or a failure may have coloured
// the Reg and Class labels for the previous aircraft.
void ADSBInfoPanel::resetIntelLabels() {
    for (size_t k = 0; k < m_intelLabels.size(); ++k) {
        m_intelLabels[k]->setText(emptyIntelTexts()[k]);
        m_intelLabels[k]->setStyleSheet(QString::fromLatin1(kDetailLabelStyle));
    }
}

void ADSBInfoPanel::setSelectedAircraft(uint32_t icao) {
    // Must be set before the lookup: a cached answer is delivered inside lookupAircraft, and
    // onAircraftDataReady drops it unless the address matches. For the same reason the labels are
    // reset first, as a reset after the lookup would wipe that answer.
    m_selectedIcao = icao;
    // A new selection shows nothing of the previous aircraft's record.
    resetIntelLabels();
    if (icao) {
        m_lookupService->lookupAircraft(icao);  // a cached answer arrives at once
        if (m_tracker) {
            const std::optional<AircraftTrack> track = m_tracker->getTrack(icao);
            // The return value is not needed: a callsign that lookupRoute does not accept sends no
            // request, and the Route label just stays at "--".
            if (track && !track->callsign.empty()) m_lookupService->lookupRoute(QString::fromStdString(track->callsign));
        }
    }
    // Redraws now instead of at the next tick, and rebuilds the list so that the highlight moves
    // to the new entry.
    refreshDisplay();
}

void ADSBInfoPanel::onAircraftDataReady(uint32_t icao, const AircraftIntel& intel) {
    if (!icao || icao != m_selectedIcao) return;  // a late answer for an earlier selection
    const AircraftIntelTexts texts = aircraftIntelTexts(intel);
    m_intelLabels[kReg]->setText(texts.reg);
    // Set in both cases, since an earlier failed request for the same address may have left the
    // warning style. The Route label is not touched here: its answer comes from a separate request
    // and may arrive before or after this one.
    m_intelLabels[kReg]->setStyleSheet(
        QString::fromLatin1(texts.notInDatabase ? kWarningLabelStyle : kDetailLabelStyle));
    m_intelLabels[kType]->setText(texts.type);
    m_intelLabels[kOperator]->setText(texts.op);
    m_intelLabels[kCountry]->setText(texts.country);
    m_intelLabels[kClass]->setText(texts.cls);
    m_intelLabels[kClass]->setStyleSheet(texts.classStyle);
}

void ADSBInfoPanel::onLookupFailed(uint32_t icao) {
    if (!icao || icao != m_selectedIcao) return;
    // The other rows keep what they show. The service does not cache failures, so selecting the
    // aircraft again sends a new request.
    m_intelLabels[kReg]->setText(QStringLiteral("Reg: LOOKUP FAILED"));
    m_intelLabels[kReg]->setStyleSheet(QString::fromLatin1(kWarningLabelStyle));
}

void ADSBInfoPanel::onRouteDataReady(const QString& callsign, const QString& origin, const QString& destination) {
    // Only the selected aircraft's route: an answer for an earlier selection
    // may arrive after the next one.
    if (!m_selectedIcao || !m_tracker) return;
    // The answer carries a callsign but no address, so it is matched against the selected track's
    // present callsign. That is brought to the form routeCallsign gives, the one the service sent
    // and hands back. If routeCallsign rejects it, the empty optional differs from any string and
    // the answer is dropped.
    const std::optional<AircraftTrack> track = m_tracker->getTrack(m_selectedIcao);
    if (!track || routeCallsign(QString::fromStdString(track->callsign)) != callsign) return;
    m_intelLabels[kRoute]->setText(routeText(origin, destination));
}

// Runs on the timer, on updates of the selected track and after a selection. The list is rebuilt
// at the end even when nothing is selected. A pruned selection is cleared before that, so no entry
// is highlighted for it.
void ADSBInfoPanel::refreshDisplay() {
    if (m_selectedIcao && m_tracker) {
        if (const std::optional<AircraftTrack> track = m_tracker->getTrack(m_selectedIcao)) {
            const AircraftDetailTexts texts = aircraftDetailTexts(*track, m_tracker->nowUs());
            for (size_t k = 0; k < m_detailLabels.size(); ++k) m_detailLabels[k]->setText(texts.lines[k]);
            // Label 6 is the squawk line of aircraftDetailTexts.
            if (texts.hasSquawk)
                m_detailLabels[6]->setStyleSheet(
                    QString::fromLatin1(texts.emergencySquawk ? kEmergencySquawkStyle : kDetailLabelStyle));
        } else {
            // The aircraft went quiet and was pruned.
            for (size_t k = 0; k < m_detailLabels.size(); ++k) m_detailLabels[k]->setText(emptyDetailTexts()[k]);
            resetIntelLabels();
            // From here on late answers for this aircraft are ignored, and it is not selected
            // again by itself if it returns. An address the tracker does not hold takes this path
            // too, at the end of setSelectedAircraft.
            m_selectedIcao = 0;
        }
    }
    rebuildAircraftList();
}

// Replaces all entries on each call, so pointers to entry buttons must not be kept across a
// refresh.
void ADSBInfoPanel::rebuildAircraftList() {
    std::vector<AircraftTrack> tracks = m_tracker ? m_tracker->getActiveTracks() : std::vector<AircraftTrack>{};
    // By address, so entries keep their places from one refresh to the next.
    std::sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.icao < b.icao; });
    m_aircraftCountLabel->setText(QStringLiteral("Aircraft: %1").arg(tracks.size()));
    // Also takes out the closing stretch, whose item has no widget. takeAt returns null once the
    // layout is empty, which ends the loop.
    while (QLayoutItem* item = m_aircraftListLayout->takeAt(0)) {
        // Deferred: the clicked entry may be the one whose click led here.
        if (QWidget* widget = item->widget()) {
            // Until the event loop deletes it, the old button is still a child of the list widget
            // and would be painted among the new entries.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting the item does not delete its
        // widget, hence the separate deleteLater.
        delete item;
    }
    for (const AircraftTrack& track : tracks) {
        auto* entry = new QPushButton(aircraftListEntryText(track), m_listWidget);
        entry->setFlat(true);
        entry->setProperty(kListEntryIcaoProperty, track.icao);
        entry->setStyleSheet(QString::fromLatin1(track.icao == m_selectedIcao ? kSelectedEntryStyle : kEntryStyle));
        // Copied for the lambda, because the track belongs to a local vector that is gone when the
        // button is clicked.
        const uint32_t icao = track.icao;
        connect(entry, &QPushButton::clicked, this, [this, icao] {
            // The panel updates itself first, which replaces the clicked button through a rebuild,
            // and tells the others afterwards.
            setSelectedAircraft(icao);
            emit aircraftSelected(icao);
        });
        m_aircraftListLayout->addWidget(entry);
    }
    m_aircraftListLayout->addStretch();
}

// Goes through the layout and not the list widget's children, as entries waiting for deletion are
// still children but no longer in the layout. The stretch has no widget and is skipped by the
// cast.
QList<QPushButton*> ADSBInfoPanel::aircraftListButtons() const {
    QList<QPushButton*> buttons;
    for (int k = 0; k < m_aircraftListLayout->count(); ++k)
        if (auto* button = qobject_cast<QPushButton*>(m_aircraftListLayout->itemAt(k)->widget())) buttons << button;
    return buttons;
}

}  // namespace QELTQuorvel
