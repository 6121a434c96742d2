// Registration of the feature tabs: which tabs the devices present bring,
// in which order with which texts and console lines, the SDR group's status
// line, the settings every applier sees first, the hooks around a tab, the
// gear's dialogs, and the settings of tabs that did not register.
// Stand-in pages record what they are given.
#include "tovrin.main.feature.tabs.h"

#include "emf390.emulator.h"
#include "fake.window.services.h"
#include "quorvel.log.capture.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.store.h"
#include "qt.text.list.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <map>

using namespace QELTQuorvel;
using QELTQuorvel::test::joined;

namespace {

// What the stand-in pages saw.
struct TabRecorder {
    std::map<QString, QVariantMap> firstRun;  // values of every non-section key at the applier's first run
    // Counts the applier's runs per feature id. A missing key starts at 0 through operator[], so a
    // tab whose applier never ran simply reads as 0.
    std::map<QString, int> applies;
    std::map<QString, bool> gotDongle, gotMeter;
    QStringList events;
};

// Goes by the declared rows, not by what happens to be stored, so the map holds one entry for each
// non-section row even when nothing was ever saved. The id must be in the table, as the result of
// findFeatureTab is used unchecked.
QVariantMap readAll(const QString& id, FeatureSettings& settings) {
    QVariantMap values;
    for (const SettingSpec& row : findFeatureTab(id)->rows())
        if (row.type != SettingSpec::Section) values[row.key] = settings.value(row.key);
    return values;
}

// The maker and its applier keep a reference to rec, so the recorder has to outlive the window
// that calls them. The tests declare rec before the window for this reason. The id is captured by
// value, as the caller's string may be a temporary.
FeaturePageMaker standIn(TabRecorder& rec, const QString& id) {
    return [&rec, id](const FeaturePageContext& context) {
        rec.gotDongle[id] = context.rtlSdr != nullptr;
        rec.gotMeter[id] = context.emf390 != nullptr;
        FeaturePageParts parts;
        // Created without a parent. Registration places it inside another widget, which the gear
        // test reaches through parentWidget().
        parts.page = new QWidget;
        parts.page->setObjectName(QStringLiteral("standin.") + id);
        parts.applier = [&rec, id](FeatureSettings& settings) {
            // The post-increment yields the old count: 0 on the first run, so the values are read
            // then, and 1 or more later, so a later Apply raises the count but leaves firstRun
            // untouched.
            if (!rec.applies[id]++) rec.firstRun[id] = readAll(id, settings);
        };
        return parts;
    };
}

// The program's table with a stand-in page in every row (also the heads-up
// display, so all eighteen appliers record).
using TabTable = std::vector<FeatureTabSpec>;
// Works on a copy of the program's table, so a test may replace makers or clear fields in it
// without changing what featureTabTable() gives to the next test. The shared pointer lets the test
// edit rows and then hand the same table to the environment.
std::shared_ptr<TabTable> standInTable(TabRecorder& rec) {
    auto table = std::make_shared<TabTable>(featureTabTable());
    for (FeatureTabSpec& tab : *table) tab.makePage = standIn(rec, QString::fromUtf8(tab.featureId));
    return table;
}

// Returns a reference into the vector, so edits land in the table itself. For an unknown id the
// test is marked as failed and the first row is returned, only because a reference must be
// returned; the table must not be empty.
FeatureTabSpec& rowOf(TabTable& table, const char* id) {
    for (FeatureTabSpec& tab : table)
        if (QLatin1String(tab.featureId) == QLatin1String(id)) return tab;
    ADD_FAILURE() << "no row " << id;
    return table.front();
}

// The settings live in the user's store and outlast a test run, so values left by one test would
// look like stored values to the next. Removing a feature id drops the whole group with its keys,
// and sync() writes this out at once.
void forgetStoredSettings() {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                    QString::fromLatin1(kSettingsApplication));
    for (const FeatureTabSpec& tab : featureTabTable()) store.remove(QString::fromUtf8(tab.featureId));
    store.sync();
}

// A window with an emulated meter and/or a replayed dongle.
struct Bench {
    // Sets up only the environment; no window exists yet. A test can therefore still change env,
    // for example its featureTabs, between construction and build().
    explicit Bench(bool meter, bool dongle) {
        env = test::isolatedWindowEnvironment();
        if (meter) {
            emulator = std::make_unique<test::Emf390Emulator>();
            emulator->standardMeter();
            const QString location = dir.filePath("cu.wchusbserial-1");
            // The emulator's pseudo-terminal has a path the system picks. The link gives it a
            // stable name that looks like a USB serial port, and the port entry below carries that
            // name.
            QFile::link(QString::fromStdString(emulator->pty.devicePath()), location);
            SerialPortEntry port;
            port.systemLocation = location;
            port.portName = QFileInfo(location).fileName();
            port.description = "USB Serial";
            port.hasVendorId = port.hasProductId = true;
            port.vendorId = 0x1A86;
            port.productId = 0x7523;
            // The list holds just this one port, so the enumerator offers the emulated meter and
            // no serial device that happens to be attached to the machine.
            env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{port});
        }
        if (dongle)
            env.rtlSdrApi = RtlSdrReplayApi::fromGenerator([](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
                // 127 lies next to the middle of the unsigned 8-bit range (0 to 255), so the
                // replayed I/Q samples amount to almost no signal and are the same on each run.
                std::fill(buffer, buffer + len, uint8_t{127});
            });
    }
    // The console callback holds this and appends to lines, so the Bench must outlive the window.
    // Declaring the bench first and the window second gives that order, since locals are destroyed
    // in reverse.
    std::unique_ptr<TovrinMainWindow> build() {
        return std::make_unique<TovrinMainWindow>(env, [this](const QString& line) { lines << line; });
    }
    // Declared before the emulator and env, so it is destroyed after them: the directory with the
    // link stays until the emulator is gone.
    QTemporaryDir dir;
    std::unique_ptr<test::Emf390Emulator> emulator;
    MainWindowEnvironment env;
    QStringList lines;
};

QStringList tabTexts(const TovrinMainWindow& window) {
    QStringList texts;
    for (int i = 0; i < window.tabWidget()->count(); ++i) texts << window.tabWidget()->tabText(i);
    return texts;
}

// The console lines this registration writes, in order.
QStringList registrationLines(const QStringList& lines) {
    // Keeps the order in which lines were written and drops the rest of the console output. Tab
    // lines must match whole, while the SDR status line is matched by its prefix because its tail
    // changes with mode, frequency and tuner. Rows with a null consoleLine are passed over.
    QStringList out;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("[SDR] ACTIVE"))) out << line;
        for (const FeatureTabSpec& tab : featureTabTable())
            if (tab.consoleLine && line == QString::fromUtf8(tab.consoleLine)) out << line;
    }
    return out;
}

// The order matters: it is compared with the tab bar from left to right. The list of console lines
// below follows the same order, one line for each of these tabs.
const QStringList kInstrumentTexts = {"WordGen",      "Geophone",     "Skeleton Camera", "QDM Camera", "Field Pod",
                                      "EVP Recorder", "Tesla Field", "Cold Spot",       "Laser Grid", "Timeline"};
const QStringList kInstrumentLines = {
    "[WORDGEN] EMF word generator tab activated",
    "[GEOPHONE] Vibration monitor tab activated",
    "[Skeleton] Skeleton detection camera tab activated",
    "[QDM] 3D mapping camera tab activated",
    "[FIELD POD] Proximity field detector tab activated",
    "[EVP] Session recorder tab activated",
    "[TESLA] Static field mapper tab activated",
    "[COLD SPOT] Temperature correlation tab activated",
    "[LASER GRID] Grid break detection tab activated",
    "[TIMELINE] Multi-sensor anomaly timeline activated",
};
// Seven tabs but only five tab lines below, since the tuner and the radio write none. The sixth
// line there is the group's status line.
const QStringList kSdrTexts = {"SDR Tuner",  "AM/FM Radio", "Digital TV", "ADS-B Radar",
                               "ATSC (US)", "DVB-T2 (EU)", "RF Vision"};
const QStringList kSdrLines = {
    "[DVB-T] Digital TV scanner tab activated",  "[ADS-B] Aircraft radar tab activated",
    "[ATSC] US/Canada digital TV tab activated", "[DVB-T2] European digital TV tab activated",
    "[RF VISION] Spectral imager tab activated",
    // The dongle as the bring-up left it: tuned to broadcast FM, not streaming.
    "[SDR] ACTIVE | Idle, tuned to FM at 98.7 MHz | Rafael Micro R820T 24-1766 MHz",
};
const QStringList kSdrIds = {"SdrTuner", "AmFmRadio", "DvbtScanner", "AdsbRadar", "AtscScanner", "Dvbt2Scanner",
                             "RfVision"};

}  // namespace

TEST(FeatureTabs, DevicesPresentDecideTheTabsTheirOrderAndConsoleLines) {
    // Both want lists are complete and ordered, so an extra, missing or moved tab fails a case.
    // The last case adds up to 1 + 7 + 10 = 18 tabs.
    const struct {
        const char* name;
        bool meter, dongle;
        QStringList wantTabs, wantLines;
    } kCases[] = {
        {"no-device-gives-the-instruments-only", false, false, kInstrumentTexts, kInstrumentLines},
        {"meter-only-puts-the-hud-before-the-instruments", true, false,
         QStringList{"EMF-390 HUD"} + kInstrumentTexts,
         QStringList{"[EMF-390] Tactical HUD panel activated"} + kInstrumentLines},
        {"all-devices-give-eighteen-tabs-and-no-line-for-tuner-or-radio", true, true,
         QStringList{"EMF-390 HUD"} + kSdrTexts + kInstrumentTexts,
         QStringList{"[EMF-390] Tactical HUD panel activated"} + kSdrLines + kInstrumentLines},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TabRecorder rec;
        Bench bench(c.meter, c.dongle);
        // Checked before the window is built, so an emulator that did not start is reported as
        // such and not as a missing heads-up display.
        if (c.meter) ASSERT_TRUE(bench.emulator->ready());
        bench.env.featureTabs = standInTable(rec);
        auto window = bench.build();

        const QStringList texts = tabTexts(*window);
        // Feature tabs are expected at the end of the bar, so whatever exceeds the wanted count
        // must be display tabs. With 10 wanted and 14 present, for example, the first 4 are
        // display tabs and mid(4) gives the feature tabs.
        const qsizetype displayTabs = texts.size() - c.wantTabs.size();
        // Also stops the test when there are fewer tabs than wanted, where the difference would be
        // negative and of no use as a start index.
        ASSERT_GE(displayTabs, 1);
        EXPECT_EQ(joined(texts.mid(displayTabs)), joined(c.wantTabs));
        EXPECT_FALSE(texts.mid(0, displayTabs).contains("WordGen")) << "feature tabs must follow the display tabs";
        EXPECT_EQ(joined(registrationLines(bench.lines)), joined(c.wantLines));

        // Settings members: set exactly for the registered tabs, with the
        // feature id as group and the settings title as display name.
        for (const FeatureTabSpec& tab : featureTabTable()) {
            const QString id = QString::fromUtf8(tab.featureId);
            FeatureSettings* settings = window->featureSettings(id);
            // Decides by tab text, which works because the texts in the want lists differ from one
            // another.
            const bool registered = c.wantTabs.contains(QString::fromUtf8(tab.tabText));
            EXPECT_EQ(settings != nullptr, registered) << tab.featureId;
            if (!settings) continue;
            EXPECT_EQ(settings->featureId(), id);
            EXPECT_EQ(settings->displayName(), QString::fromUtf8(tab.settingsTitle));
            // As a child of the window, the settings object is deleted with it; callers only
            // borrow the pointer.
            EXPECT_EQ(settings->parent(), window.get());
            if (tab.group == FeatureTabGroup::RtlSdrOpened) EXPECT_TRUE(rec.gotDongle[id]) << "built on the dongle";
            if (tab.group == FeatureTabGroup::Emf390Connected) EXPECT_TRUE(rec.gotMeter[id]) << "built on the meter";
        }
        EXPECT_EQ(window->featureSettings("NoSuchFeature"), nullptr);

        // The window summary lists the same tabs with their features.
        const QJsonArray features = windowSummary(*window)["featureTabs"].toArray();
        // The loop below indexes wantTabs with positions from features, so a size mismatch has to
        // end the test here.
        ASSERT_EQ(features.size(), c.wantTabs.size());
        for (qsizetype i = 0; i < features.size(); ++i)
            EXPECT_EQ(features[i].toObject()["tabText"].toString(), c.wantTabs[i]);
        if (c.dongle) {
            // The one case with a dongle also has a meter, so index 0 is the heads-up display, 1
            // the tuner, 2 the radio and 3 the digital TV tab. That last one shows that
            // settingsTitle ("DVB-T Scanner") is kept apart from the tab text ("Digital TV").
            EXPECT_EQ(features[1].toObject()["id"].toString(), "SdrTuner");
            EXPECT_EQ(features[3].toObject()["settingsTitle"].toString(), "DVB-T Scanner");
        }
    }
}

TEST(FeatureTabs, EveryRowOfTheProgramsTableRegistersWithItsOwnPage) {
    const TabTable& table = featureTabTable();
    EXPECT_EQ(featureTabTableFaults(table), QStringList()) << "every row names its id, texts, rows, page and member";

    Bench bench(false, true);
    auto window = bench.build();  // the program's own table and pages
    QStringList want;
    // With a dongle and no meter, every row but those of the meter's group should register. The
    // list keeps table order, so the comparison also checks the order of registration.
    for (const FeatureTabSpec& tab : table)
        if (tab.group != FeatureTabGroup::Emf390Connected) want << QString::fromUtf8(tab.featureId);
    EXPECT_EQ(joined(window->registeredFeatureTabs()), joined(want));
    for (const QString& id : want) {
        ASSERT_NE(window->featurePage(id), nullptr) << id.toStdString();
        EXPECT_FALSE(window->featurePage(id)->objectName().startsWith("standin.")) << "no placeholder stands in";
    }
    EXPECT_EQ(window->featureSettings("EMF390HUD"), nullptr) << "no meter, no heads-up display";
    // The SDR group's status line comes after its pages.
    EXPECT_TRUE(registrationLines(bench.lines).contains(kSdrLines.last()));
    EXPECT_FALSE(bench.lines.join("\n").contains("[ERROR] Feature tab"));
}

// A row that cannot be built is named, never skipped in silence: the
// table's check names it, and the window says so on the console and in the
// log while the other tabs register.
TEST(FeatureTabs, RowsLackingAPageOrRowsAreReportedNotSkipped) {
    const struct {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing and change the table
        // only through their argument.
        void (*spoil)(TabTable&);
        QStringList wantFaults;
    } kCases[] = {
        {"row-without-page-maker", [](TabTable& t) { rowOf(t, "Geophone").makePage = nullptr; },
         {"Geophone: no page maker"}},
        {"row-without-title", [](TabTable& t) { rowOf(t, "ColdSpot").settingsTitle = nullptr; },
         {"ColdSpot: no title or tab text"}},
        {"row-without-rows-or-id",
         [](TabTable& t) {
             rowOf(t, "LaserGrid").rows = nullptr;
             // Without an id the row can be named only by its position, counted from 1: Timeline
             // is the last of eighteen, hence "row 18". From here on rowOf can no longer find it.
             rowOf(t, "Timeline").featureId = "";
         },
         {"LaserGrid: no settings rows", "row 18: no feature id"}},
        {"id-listed-twice", [](TabTable& t) { t.push_back(rowOf(t, "WordGen")); },
         {"WordGen: feature id listed twice"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so the damage of one does not show up in the faults of the
        // next.
        TabTable table = featureTabTable();
        c.spoil(table);
        EXPECT_EQ(featureTabTableFaults(table), c.wantFaults);
    }

    // A window on a table with a broken row and a page maker that builds
    // nothing.
    TabRecorder rec;
    auto table = standInTable(rec);
    rowOf(*table, "Geophone").makePage = nullptr;
    rowOf(*table, "ColdSpot").rows = nullptr;
    // This row looks complete, since it has a page maker. The missing page shows only once the
    // maker has been called, so the window has to check its result as well.
    rowOf(*table, "WordGen").makePage = [](const FeaturePageContext&) { return FeaturePageParts{}; };
    Bench bench(false, false);
    bench.env.featureTabs = table;
    // Must exist before build(), because the errors are logged while the window registers its
    // tabs.
    Testing::LogCapture capture;
    auto window = bench.build();
    const QStringList errors = bench.lines.filter("[ERROR] Feature tab");
    // The expected order is that of the table, WordGen first, and not the order in which the rows
    // were broken above.
    EXPECT_EQ(joined(errors), joined({"[ERROR] Feature tab WordGen not registered: its page maker built no page",
                                      "[ERROR] Feature tab Geophone not registered: no page maker",
                                      "[ERROR] Feature tab ColdSpot not registered: no settings rows"}));
    QStringList logged;
    for (const auto& line : capture.sync("ui"))
        if (line.level == LogLevel::ERROR) logged << QString::fromStdString(line.message);
    // An exact count: any further error logged to "ui" during the build fails here too, and the
    // message lists what was logged.
    EXPECT_EQ(logged.size(), 3) << joined(logged);
    // A rejected row must leave nothing half registered, neither settings without a page nor a
    // page without settings.
    for (const char* id : {"WordGen", "Geophone", "ColdSpot"}) {
        EXPECT_EQ(window->featureSettings(id), nullptr) << id;
        EXPECT_EQ(window->featurePage(id), nullptr) << id;
    }
    EXPECT_EQ(joined(window->registeredFeatureTabs()),
              joined({"SkeletonCamera", "QdmCamera", "FieldPod", "EvpRecorder", "TeslaField", "LaserGrid", "Timeline"}));
}

TEST(FeatureTabs, AppliersSeeDeclaredDefaultsThenStoredValues) {
    // A value left in the store would win over the declared default and break the first half of
    // this test.
    forgetStoredSettings();
    {
        TabRecorder rec;
        Bench bench(true, true);
        ASSERT_TRUE(bench.emulator->ready());
        bench.env.featureTabs = standInTable(rec);
        auto window = bench.build();
        // Needs both devices: without the meter or the dongle some rows would not register and
        // their appliers would never run.
        ASSERT_EQ(rec.firstRun.size(), 18u);
        for (const FeatureTabSpec& tab : featureTabTable()) {
            const QString id = QString::fromUtf8(tab.featureId);
            // Registration applies the settings exactly once; a second run would repeat whatever a
            // real page does when it applies them.
            EXPECT_EQ(rec.applies[id], 1) << tab.featureId;
            for (const SettingSpec& row : tab.rows()) {
                if (row.type == SettingSpec::Section) {
                    EXPECT_FALSE(window->featureSettings(id)->value(row.key).isValid())
                        << tab.featureId << "/" << row.key.toStdString() << ": a section has no default";
                    continue;
                }
                EXPECT_EQ(rec.firstRun[id].value(row.key), row.defaultValue)
                    << tab.featureId << "/" << row.key.toStdString();
            }
        }
    }

    // Values an earlier run (or an imported profile) stored win, also out
    // of their row's range.
    const struct {
        const char* feature;
        const char* key;
        QVariant stored;
    } kStored[] = {
        {"SdrTuner", "defaultFreqMhz", 433.92},
        {"Geophone", "sampleRateHz", 45},
        {"Timeline", "timeSpan", 9000},  // above the row's 3600
        {"WordGen", "ttsVoice", QStringLiteral("Karen")},
        {"AmFmRadio", "autoPowerOn", true},
    };
    // The temporary object is gone by the end of the statement, so the value reaches the window
    // built below only through the store. The empty display name plays no part here.
    for (const auto& s : kStored)
        FeatureSettings(QString::fromUtf8(s.feature), QString()).setValue(QString::fromUtf8(s.key), s.stored);
    // Starts with empty maps, so firstRun holds what the second window's appliers saw.
    TabRecorder rec;
    Bench bench(false, true);
    bench.env.featureTabs = standInTable(rec);
    auto window = bench.build();
    for (const auto& s : kStored) {
        EXPECT_EQ(rec.firstRun[s.feature].value(s.key), s.stored) << s.feature << "/" << s.key;
        // The comparison above is not enough, as QVariant treats numbers of different types as
        // equal, such as 45 and 45.0. The type check makes sure a setting comes back as the type
        // that was stored.
        EXPECT_EQ(rec.firstRun[s.feature].value(s.key).typeId(), s.stored.typeId()) << s.feature << "/" << s.key;
    }
    EXPECT_EQ(rec.firstRun["Geophone"].value("thresholdG"), 0.05) << "an unstored key keeps its default";
    // Takes the odd values out again, for instance a timeSpan of 9000, so that later tests and
    // runs start from the defaults.
    forgetStoredSettings();
}

TEST(FeatureTabs, HooksRunAfterTheFirstApplyAndAfterTheTabIsAdded) {
    TabRecorder rec;
    Bench bench(false, true);
    auto table = standInTable(rec);
    // The hooks run inside build(), before the local window variable has received its value, so
    // they reach the window through this pointer, which the page maker fills from its context.
    TovrinMainWindow* built = nullptr;
    // A copy taken before the row is overwritten. Calling the row's makePage from inside the new
    // maker would call the new maker itself, without end.
    const FeaturePageMaker plain = rowOf(*table, "AmFmRadio").makePage;
    // A radio set to power on: it retunes and streams before the group's
    // status line, which must then say so.
    rowOf(*table, "AmFmRadio").makePage = [&, plain](const FeaturePageContext& context) {
        built = context.window;
        FeaturePageParts parts = plain(context);
        // The context is captured by copy because the hook runs after the maker has returned, when
        // the reference parameter may no longer be valid.
        parts.afterFirstApply = [&, context] {
            rec.events << QStringLiteral("afterFirstApply applies=%1 tabs=%2")
                              .arg(rec.applies["AmFmRadio"])
                              .arg(built->registeredFeatureTabs().size());
            context.rtlSdr->setFrequency(100.1e6);
            context.rtlSdr->startStreaming();
        };
        parts.afterAdded = [&] {
            rec.events << QStringLiteral("afterAdded tabs=%1 last=%2")
                              .arg(built->registeredFeatureTabs().size())
                              .arg(built->registeredFeatureTabs().last());
        };
        return parts;
    };
    bench.env.featureTabs = table;
    auto window = bench.build();
    // At the first hook the applier has run once and only the tuner is registered (tabs=1). At the
    // second the radio itself has been added, making 2, and it is last in the list.
    EXPECT_EQ(joined(rec.events), joined({"afterFirstApply applies=1 tabs=1", "afterAdded tabs=2 last=AmFmRadio"}));
    EXPECT_TRUE(registrationLines(bench.lines)
                    .contains("[SDR] ACTIVE | Streaming FM at 100.1 MHz | Rafael Micro R820T 24-1766 MHz"))
        << joined(registrationLines(bench.lines));
    // Streaming was started by the hook, so the test ends it while the window and its device still
    // exist.
    window->rtlSdrDevice()->stopStreaming();
}

TEST(FeatureTabs, EachGearClickOpensANewDialogOnTheTabsOneSettings) {
    forgetStoredSettings();
    TabRecorder rec;
    Bench bench(false, true);
    bench.env.featureTabs = standInTable(rec);
    auto window = bench.build();

    for (const char* id : {"AdsbRadar", "Geophone"}) {
        SCOPED_TRACE(id);
        QWidget* page = window->featurePage(id);
        ASSERT_NE(page, nullptr);
        // The search starts at the page's parent, as the gear sits beside the page and not inside
        // it.
        auto* gear = page->parentWidget()->findChild<QToolButton*>();
        ASSERT_NE(gear, nullptr);
        // Dialogs the window already owns, including any from the previous turn of the loop, are
        // left out of the count below.
        const QList<AutoFeatureConfigDialog*> before = window->findChildren<AutoFeatureConfigDialog*>();
        gear->click();
        gear->click();
        // A QPointer turns null when its dialog is destroyed, which lets the test check deletion
        // later without touching a dangling pointer.
        QList<QPointer<AutoFeatureConfigDialog>> opened;
        for (AutoFeatureConfigDialog* d : window->findChildren<AutoFeatureConfigDialog*>())
            if (!before.contains(d)) opened << d;
        ASSERT_EQ(opened.size(), 2) << "every click opens a dialog of its own";
        for (const auto& d : opened) {
            EXPECT_EQ(d->settings(), window->featureSettings(id));
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(d->isModal());
            EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
            EXPECT_EQ(d->windowTitle().contains(findFeatureTab(id)->settingsTitle), true)
                << d->windowTitle().toStdString();
        }

        // Applying in the second runs the tab's applier on the one settings
        // object; closing it leaves the first open.
        const int applied = rec.applies[id];
        // Called on the second dialog only. The count rises by one and not two, so two open
        // dialogs on the same settings do not make the applier run twice.
        opened[1]->onApplyClicked();
        EXPECT_EQ(rec.applies[id], applied + 1);
        opened[1]->close();
        // With WA_DeleteOnClose, close() only schedules the deletion. No event loop runs in the
        // test, so the deferred deletes are delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(opened[1].isNull());
        ASSERT_FALSE(opened[0].isNull());
        EXPECT_TRUE(opened[0]->isVisible());
        opened[0]->close();
        // Lets the remaining dialog go as well, so none is left open when the next feature is
        // tried.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(SdrGroupStatusLine, SaysWhatTheDongleReallyDoes) {
    // The cases pin the number format: at least one decimal (1090e6 gives "1090.0") and a second
    // one where it is needed (1.01e6 gives "1.01", not "1.0"). WFM is shown as "FM" and Raw as
    // "raw IQ".
    const struct {
        const char* name;
        bool streaming;
        DemodMode mode;
        double centerHz;
        const char* want;
    } kCases[] = {
        {"idle-at-start-up-tuning", false, DemodMode::WFM, 98.7e6,
         "[SDR] ACTIVE | Idle, tuned to FM at 98.7 MHz | R820T 24-1766 MHz"},
        {"streaming-names-the-real-frequency", true, DemodMode::WFM, 100.1e6,
         "[SDR] ACTIVE | Streaming FM at 100.1 MHz | R820T 24-1766 MHz"},
        {"am-keeps-the-khz", true, DemodMode::AM, 1.01e6,
         "[SDR] ACTIVE | Streaming AM at 1.01 MHz | R820T 24-1766 MHz"},
        {"whole-mhz-keeps-one-decimal", false, DemodMode::Raw, 1090e6,
         "[SDR] ACTIVE | Idle, tuned to raw IQ at 1090.0 MHz | R820T 24-1766 MHz"},
    };
    // Centre frequency and tuner range go in as Hz and come out in MHz, so 24e6 and 1766e6 read
    // "24-1766 MHz", whole numbers without a decimal.
    for (const auto& c : kCases)
        EXPECT_EQ(sdrGroupStatusLine(c.streaming, c.mode, c.centerHz, "R820T", 24e6, 1766e6), c.want) << c.name;
}
