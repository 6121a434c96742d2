// The feature tabs of the main window: one table row per feature naming its
// id, settings title, tab text, when it is built, console line, settings
// rows and page maker, and the registration that builds a tab from its row. The window registers the tabs of a group
// in table order at three points of its construction: the heads-up display
// once the EMF-390 meter connected, the SDR group once the dongle opened
// (ending with the SDR status line), then the instruments.
//
// Adding a tab: write its page and a FeaturePageMaker next to it (it builds
// the parentless page and returns it with its applier and any hooks), and
// add one row to featureTabTable() (tovrin.main.feature.pages.cpp). The
// settings object (the window's featureSettings(id)), the first run of the
// applier, the gear opener, the container, the tab and the console line
// come from the row. A row without id, texts, rows or page maker is a fault: featureTabTableFaults names it (the
// table's test fails), and registration reports it on the console and in
// the log instead of building the tab. Wiring of the window's own belongs
// in the maker too: the ADS-B page assembles its tracker and receiver
// (parented to context.window) before returning the splitter; the radio
// switches itself on in afterFirstApply when its stored "autoPowerOn" says
// so; the word generator installs its reading forwarder on context.emf390
// in afterAdded, replacing the heads-up display's.
#pragma once

#include "tovrin.device.rtlsdr.demod.h"
#include "tovrin.settings.dialog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace QELTQuorvel {

class EMF390Device;
class FeatureSettings;
class RTLSDRDevice;
class TovrinMainWindow;

// When a tab is built: which device must be present.
enum class FeatureTabGroup : uint8_t { Emf390Connected, RtlSdrOpened, Instruments };

// What a page maker may use. Pointers only; nothing is owned.
struct FeaturePageContext {
    TovrinMainWindow* window = nullptr;  // parent of a page's non-widget objects
    EMF390Device* emf390 = nullptr;      // the connected meter, or null
    RTLSDRDevice* rtlSdr = nullptr;      // the opened dongle, or null (never null for the SDR group)
};

// What a page maker hands back.
struct FeaturePageParts {
    QWidget* page = nullptr;  // parentless; the tab container takes it. Null: the tab is reported, not built
    // Pushes the stored settings into the page. Holds pointers only: the
    // opener and every dialog keep copies. Run once at registration.
    AutoFeatureConfigDialog::Applier applier;
    // Runs once right after the applier's first run (the radio's power-on).
    std::function<void()> afterFirstApply;
    // Runs once right after the tab's console line (the meter's reading
    // callback: the heads-up display's, replaced by the word generator's).
    std::function<void()> afterAdded;
};

// GUI thread, inside the window's constructor. Never fails.
using FeaturePageMaker = std::function<FeaturePageParts(const FeaturePageContext&)>;

struct FeatureTabSpec {
    const char* featureId;      // the settings group; stored settings and profiles are keyed by it
    const char* settingsTitle;  // the dialog's title and the gear's tooltip
    const char* tabText;        // what the tab bar shows
    FeatureTabGroup group;
    const char* consoleLine;    // written once the tab is added; null for none
    QList<SettingSpec> (*rows)();
    FeaturePageMaker makePage;
    // The device tabs (heads-up display and SDR group) bring their settings
    // dialog to the front; the instruments' dialogs open behind.
    bool raisesDialog() const { return group != FeatureTabGroup::Instruments; }
};

// The eighteen tabs in registration order. Any thread.
const std::vector<FeatureTabSpec>& featureTabTable();
// The tab of `featureId` in featureTabTable(), or null.
const FeatureTabSpec* findFeatureTab(const QString& featureId);

// What keeps `tab` from being built ("no settings rows, no page maker"), or
// an empty text. Pure.
QString featureTabFault(const FeatureTabSpec& tab);
// Every fault of `table` as "<id>: <fault>", adding ids listed twice; empty
// for a sound table. Pure.
QStringList featureTabTableFaults(const std::vector<FeatureTabSpec>& table);

// The settings dialog opener behind a tab's gear: every call opens a new
// non-modal AutoFeatureConfigDialog on `settings` with a fresh copy of
// `rows` and a copy of `applier`, parented to `window`, deleted on close,
// and raised and activated when `raise`. GUI thread.
std::function<void()> makeFeatureTabOpener(QWidget* window, FeatureSettings* settings, QList<SettingSpec> rows,
                                           AutoFeatureConfigDialog::Applier applier, bool raise);

// The line that ends the SDR group: what the dongle really does and where
// it is tuned, then its tuner and range, e.g. "[SDR] ACTIVE | Idle, tuned to
// FM at 98.7 MHz | R820T 24-1766 MHz". Pure.
QString sdrGroupStatusLine(bool streaming, DemodMode mode, double centerHz, const QString& tunerName,
                           double minFreqHz, double maxFreqHz);

}  // namespace QELTQuorvel
