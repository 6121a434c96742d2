// Main window: registration of the feature tabs from their table rows, the
// table's own checks, the gear openers and the SDR group's status line.
#include "tovrin.main.feature.tabs.h"

#include "quorvel.logging.engine.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.store.h"

#include <QFrame>
#include <QScrollArea>
#include <QTabWidget>

#include <cmath>

namespace QELTQuorvel {

namespace {

// Builds the main window's feature tabs from table rows and answers lookups on what was built.
// Registration walks one group of the table, turns away faulty rows, then makes the page, its
// settings object, the gear's dialog opener and the tab, in that order. The window's two lists of
// id and pointer pairs carry the result: settings are recorded before a page is configured, pages
// only once their tab exists. Free functions without window state check the table and word the SDR
// status line.
QString demodName(DemodMode mode) {
    switch (mode) {
    case DemodMode::WFM: return QStringLiteral("FM");
    case DemodMode::NFM: return QStringLiteral("NFM");
    case DemodMode::AM: return QStringLiteral("AM");
    case DemodMode::USB: return QStringLiteral("USB");
    case DemodMode::LSB: return QStringLiteral("LSB");
    case DemodMode::Raw: break;
    }
    return QStringLiteral("raw IQ");
}

// MHz to the kHz, without trailing zeros but with one decimal at least:
// "98.7", "1090.0", "1.01".
QString tuningMHz(double hz) {
    // Rounding to whole kHz comes first, then three fixed decimals are trimmed: 98700000 Hz gives
    // "98.700" and ends as "98.7", while 1090000000 Hz gives "1090.000" and stops at "1090.0",
    // because the loop refuses to cut a zero that follows the point.
    QString text = QString::number(std::round(hz / 1e3) / 1e3, 'f', 3);
    while (text.endsWith('0') && !text.endsWith(QLatin1String(".0"))) text.chop(1);
    return text;
}

// A feature page keeps the least size it is drawn for (some ask for 720 x
// 520); on a window smaller than that it scrolls inside its tab rather than
// holding the whole window, and a laptop screen, at its size.
QWidget* scrollingTab(QWidget* container) {
    auto* area = new QScrollArea;
    // Lets the container grow with the tab; scroll bars appear only once the tab is smaller than
    // the container's minimum size. Without this the container would not follow the window's size.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The area takes ownership of the container, and the tab widget later takes the area, so none
    // of them is deleted by hand.
    area->setWidget(container);
    return area;
}

}  // namespace

const FeatureTabSpec* findFeatureTab(const QString& featureId) {
    for (const FeatureTabSpec& tab : featureTabTable())
        if (featureId == QLatin1String(tab.featureId)) return &tab;
    return nullptr;
}

QString featureTabFault(const FeatureTabSpec& tab) {
    QStringList missing;
    // An id must be non-empty as well as present; the title and tab text are checked for null
    // only.
    if (!tab.featureId || !*tab.featureId) missing << QStringLiteral("no feature id");
    if (!tab.settingsTitle || !tab.tabText) missing << QStringLiteral("no title or tab text");
    if (!tab.rows) missing << QStringLiteral("no settings rows");
    if (!tab.makePage) missing << QStringLiteral("no page maker");
    return missing.join(QStringLiteral(", "));
}

// Compares each row with the ones before it, so a pair of equal ids gives one fault, on the later
// row. An id listed three times gives three: one at its second row, two at its third.
QStringList featureTabTableFaults(const std::vector<FeatureTabSpec>& table) {
    const auto idOf = [&](size_t at) {
        const FeatureTabSpec& tab = table[at];
        // Rows without an id are named by their one-based position, "row 3" for index 2, so two of
        // them are not taken for duplicates of each other.
        return tab.featureId && *tab.featureId ? QString::fromUtf8(tab.featureId) : QStringLiteral("row %1").arg(at + 1);
    };
    QStringList faults;
    for (size_t i = 0; i < table.size(); ++i) {
        if (const QString fault = featureTabFault(table[i]); !fault.isEmpty()) faults << idOf(i) + QStringLiteral(": ") + fault;
        for (size_t j = 0; j < i; ++j) {
            if (idOf(j) == idOf(i)) faults << idOf(i) + QStringLiteral(": feature id listed twice");
        }
    }
    return faults;
}

std::function<void()> makeFeatureTabOpener(QWidget* window, FeatureSettings* settings, QList<SettingSpec> rows,
                                           AutoFeatureConfigDialog::Applier applier, bool raise) {
    // The closure owns its rows and applier but holds window and settings as bare pointers, so
    // both must outlive the opener.
    return [window, settings, rows = std::move(rows), applier = std::move(applier), raise] {
        auto* dialog = new AutoFeatureConfigDialog(settings, QList<SettingSpec>(rows), applier, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        if (!raise) return;
        dialog->raise();
        dialog->activateWindow();
    };
}

QString sdrGroupStatusLine(bool streaming, DemodMode mode, double centerHz, const QString& tunerName,
                           double minFreqHz, double maxFreqHz) {
    const QString tuning = QStringLiteral("%1 at %2 MHz").arg(demodName(mode), tuningMHz(centerHz));
    // The first arg() call fills %1 and %2 together, the next two fill %3 and %4. The range is
    // rounded to whole MHz: 24000000 Hz shows as "24".
    return QStringLiteral("[SDR] ACTIVE | %1 | %2 %3-%4 MHz")
        .arg(streaming ? QStringLiteral("Streaming ") + tuning : QStringLiteral("Idle, tuned to ") + tuning,
             tunerName)
        .arg(minFreqHz / 1e6, 0, 'f', 0)
        .arg(maxFreqHz / 1e6, 0, 'f', 0);
}

// A table set in the environment replaces the built-in one entirely; the two are not merged.
const std::vector<FeatureTabSpec>& TovrinMainWindow::featureTabs() const {
    return m_environment.featureTabs ? *m_environment.featureTabs : featureTabTable();
}

// Null until registration has created the settings object, so a page maker can't fetch its own
// tab's settings while it is still building the page.
FeatureSettings* TovrinMainWindow::featureSettings(const QString& featureId) const {
    for (const auto& [id, settings] : m_featureSettings)
        if (id == featureId) return settings;
    return nullptr;
}

void TovrinMainWindow::reportUnbuiltFeatureTab(const QString& featureId, const QString& fault) {
    const QString line = QStringLiteral("Feature tab %1 not registered: %2").arg(featureId, fault);
    QUORVEL_LOG(LogLevel::ERROR, "ui", line.toStdString());
    appendLog(QStringLiteral("[ERROR] ") + line);
}

// Null for a tab that was turned away, and also while a tab's applier and afterFirstApply run,
// since the page is recorded after those.
QWidget* TovrinMainWindow::featurePage(const QString& featureId) const {
    for (const auto& [id, page] : m_featurePages)
        if (id == featureId) return page;
    return nullptr;
}

QStringList TovrinMainWindow::registeredFeatureTabs() const {
    QStringList ids;
    for (const auto& entry : m_featurePages) ids << entry.first;
    return ids;
}

void TovrinMainWindow::registerFeatureTabs(FeatureTabGroup group) {
    // Taken from the window's members on every call, so a group sees the devices as they stand
    // when it is registered.
    const FeaturePageContext context{this, m_emf390Device, m_rtlSdrDevice};

    for (const FeatureTabSpec& tab : featureTabs()) {
        if (tab.group != group) continue;
        // A null id becomes an empty text, so the report below can still be written.
        const QString id = tab.featureId ? QString::fromUtf8(tab.featureId) : QString();
        // Must come before the row is used: the rows function and the page maker are called
        // further down without another null check.
        if (const QString fault = featureTabFault(tab); !fault.isEmpty()) {
            reportUnbuiltFeatureTab(id, fault);
            continue;
        }
        FeaturePageParts parts = tab.makePage(context);
        // Nothing has been recorded for the tab yet, so skipping here leaves no settings object,
        // tab or list entry behind, and the remaining rows still get built.
        if (!parts.page) {
            reportUnbuiltFeatureTab(id, QStringLiteral("its page maker built no page"));
            continue;
        }

        const QString title = QString::fromUtf8(tab.settingsTitle);
        auto* settings = new FeatureSettings(id, title, this);
        m_featureSettings.emplace_back(id, settings);
        const QList<SettingSpec> rows = tab.rows();
        for (const SettingSpec& row : rows)
            if (row.type != SettingSpec::Section) settings->registerDefault(row.key, row.defaultValue);
        // With the defaults registered, this run brings the page to its
        // stored configuration (or the declared defaults).
        if (parts.applier) parts.applier(*settings);
        // Follows the applier so that the hook finds the page already configured.
        if (parts.afterFirstApply) parts.afterFirstApply();

        // The opener gets its own copies of the rows and applier, as both locals end with this
        // pass of the loop.
        QWidget* container = FeatureConfigDialog::makeFeatureTabContainer(
            parts.page, title, makeFeatureTabOpener(this, settings, rows, parts.applier, tab.raisesDialog()));
        m_tabWidget->addTab(scrollingTab(container), QString::fromUtf8(tab.tabText));
        // Recorded before afterAdded runs, so that hook can already find its page through
        // featurePage().
        m_featurePages.emplace_back(id, parts.page);
        if (tab.consoleLine) appendLog(QString::fromUtf8(tab.consoleLine));
        if (parts.afterAdded) parts.afterAdded();
    }

    // The SDR group ends with the dongle's status, whichever of its pages
    // this build has.
    if (group == FeatureTabGroup::RtlSdrOpened && m_rtlSdrDevice) {
        // Read after the loop, so the line shows the dongle as the group's appliers and hooks left
        // it, for example already streaming.
        const RTLSDRDeviceInfo info = m_rtlSdrDevice->deviceInfo();
        appendLog(sdrGroupStatusLine(m_rtlSdrDevice->isStreaming(), m_rtlSdrDevice->demodMode(),
                                     m_rtlSdrDevice->centerFrequencyHz(), QString::fromStdString(info.tunerName),
                                     info.minFreqHz, info.maxFreqHz));
    }
    // The meter's reading fan-out goes in after the instruments group, once
    // every instrument page that registered exists (featurePage()).
    if (group == FeatureTabGroup::Instruments) installReadingFanOut();
}

}  // namespace QELTQuorvel
