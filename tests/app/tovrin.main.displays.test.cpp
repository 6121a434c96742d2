// The central display tabs: their titles and positions, the "RF Spectrum"
// zoom bar that moves the 2-D plot with its waterfall, and the "Audio
// Monitor" tab with its auto-start, gear and input-device choice.
#include "tovrin.main.window.h"

#include "fake.window.services.h"
#include "tovrin.audio.input.h"
#include "tovrin.audio.monitor.h"
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.waterfall.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>

using namespace QELTQuorvel;

namespace {

// The zoom bar's buttons, by tool tip, and its zoom-level label.
struct ZoomBar {
    // The pointers get their null defaults before the constructor body runs, and one whose widget
    // is not found stays null, so a test asserts them before use. The zoom tool tips are matched
    // by their beginning, the reset tip in full, and the level label by its closing multiplication
    // sign, as in "1.0×".
    explicit ZoomBar(QWidget* page) {
        for (QPushButton* button : page->findChildren<QPushButton*>()) {
            if (button->toolTip().startsWith("Zoom in")) zoomIn = button;
            if (button->toolTip().startsWith("Zoom out")) zoomOut = button;
            if (button->toolTip() == "Reset to the full frequency span") reset = button;
        }
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text().endsWith(QString::fromUtf8("\u00d7"))) level = label;
    }
    QPushButton* zoomIn = nullptr;
    QPushButton* zoomOut = nullptr;
    QPushButton* reset = nullptr;
    QLabel* level = nullptr;
};

}  // namespace

TEST(MainWindowDisplays, SixDisplayTabsComeFirstInOrder) {
    QStringList boot;
    TovrinMainWindow window(test::isolatedWindowEnvironment(), [&](const QString& line) { boot << line; });
    QTabWidget* tabs = window.tabWidget();
    // At least six, not exactly six: other tabs may follow, but positions 0 to 5 are fixed.
    ASSERT_GE(tabs->count(), 6);
    const QStringList want = {"RF Spectrum", "Waterfall", "2D Spectrum", "3D Surface", "Live Trace", "Audio Monitor"};
    for (int i = 0; i < want.size(); ++i) EXPECT_EQ(tabs->tabText(i), want[i]) << "position " << i;
    EXPECT_EQ(window.centralWidget(), tabs);
    // "RF Spectrum" holds the plot over the waterfall; the other views sit
    // under the caption naming the analyser they show.
    auto* splitter = tabs->widget(0)->findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
    EXPECT_NE(qobject_cast<Spectrum2DWidget*>(splitter->widget(0)), nullptr);
    EXPECT_NE(qobject_cast<WaterfallWidget*>(splitter->widget(1)), nullptr);
    EXPECT_NE(tabs->widget(2)->findChild<Spectrum2DWidget*>(), nullptr);
    // "Audio Monitor": the monitor inside a container with a gear.
    ASSERT_NE(window.audioMonitorWidget(), nullptr);
    // Accepts the monitor at any depth inside the page, since a container with the gear lies
    // between them.
    EXPECT_TRUE(tabs->widget(5)->isAncestorOf(window.audioMonitorWidget()));
    const qsizetype live = boot.indexOf("[DISPLAY] Live Trace widget initialized - waiting for real device data");
    ASSERT_GE(live, 0);
    // The audio line must follow the live trace line directly. value() gives an empty string past
    // the end of the list, so a missing line fails the comparison without an invalid access.
    EXPECT_EQ(boot.value(live + 1), "[AUDIO] Audio monitor initialized - system mic active");
    EXPECT_FALSE(window.audioMonitorWidget()->isMonitoring()) << "the tests' input has no microphone";
}

TEST(MainWindowDisplays, ZoomBarMovesThePlotToTheWaterfallsSpan) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QWidget* page = window.tabWidget()->widget(0);
    auto* splitter = page->findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    auto* plot = qobject_cast<Spectrum2DWidget*>(splitter->widget(0));
    auto* waterfall = qobject_cast<WaterfallWidget*>(splitter->widget(1));
    ASSERT_TRUE(plot && waterfall);
    ZoomBar bar(page);
    ASSERT_TRUE(bar.zoomIn && bar.zoomOut && bar.reset && bar.level);
    EXPECT_EQ(bar.level->text(), QString::fromUtf8("1.0\u00d7"));
    EXPECT_EQ(bar.zoomIn->size(), QSize(30, 26));

    bar.zoomIn->click();
    EXPECT_EQ(bar.level->text(), QString::fromUtf8("2.0\u00d7"));
    const WaterfallSpan view = waterfall->snapshot().view;
    // The full span is 6 GHz, so a zoom of 2.0 leaves 6e9 / 2 = 3e9 Hz. The plot must then take
    // over the waterfall's exact start and stop, not just the same width.
    EXPECT_DOUBLE_EQ(view.width(), 3e9);
    EXPECT_DOUBLE_EQ(plot->viewSpan().startHz, view.startHz);
    EXPECT_DOUBLE_EQ(plot->viewSpan().stopHz, view.stopHz);

    bar.reset->click();
    EXPECT_EQ(bar.level->text(), QString::fromUtf8("1.0\u00d7"));
    EXPECT_DOUBLE_EQ(plot->viewSpan().startHz, 0.0);
    EXPECT_DOUBLE_EQ(plot->viewSpan().stopHz, 6e9);

    // Zooming the plot itself leaves the waterfall alone.
    plot->zoomIn();
    // The link runs one way, from the zoom bar to both views. The waterfall keeps its 6 GHz and
    // the label its "1.0×", because the label does not follow a zoom made on the plot alone.
    EXPECT_DOUBLE_EQ(waterfall->snapshot().view.width(), 6e9);
    EXPECT_EQ(bar.level->text(), QString::fromUtf8("1.0\u00d7"));
}

namespace {

// The monitor reads a silent microphone for the life of the fixture, in a
// private working folder (its recorder makes "recordings" there), and the
// stored "autoStart" is put back afterwards.
class AudioMonitorTab : public ::testing::Test {
protected:
    // Runs before the test body builds its window, so the monitor finds the silent input and the
    // private folder already in place when it starts.
    void SetUp() override {
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        qputenv(kAudioInputEnv, "silence");
    }
    // Runs even when an assertion has ended the test early, so later tests find auto-start on and
    // no microphone. The working folder is changed back here, before m_dir is destroyed and its
    // folder removed.
    void TearDown() override {
        FeatureSettings("AudioMonitor", "Audio Monitor").setValue("autoStart", true);
        qputenv(kAudioInputEnv, "none");
        QDir::setCurrent(m_previousDir);
    }
    QTemporaryDir m_dir;
    QString m_previousDir;
};

}  // namespace

TEST_F(AudioMonitorTab, StoredAutoStartDecidesWhetherTheMonitorStarts) {
    for (const bool autoStart : {true, false}) {
        SCOPED_TRACE(autoStart ? "auto-start" : "manual");
        // Stored before the window is built, because the monitor is started or left idle during
        // construction.
        FeatureSettings("AudioMonitor", "Audio Monitor").setValue("autoStart", autoStart);
        QStringList boot;
        TovrinMainWindow window(test::isolatedWindowEnvironment(), [&](const QString& line) { boot << line; });
        AudioMonitorWidget* monitor = window.audioMonitorWidget();
        ASSERT_NE(monitor, nullptr);
        EXPECT_EQ(monitor->isMonitoring(), autoStart);
        // Checked apart from isMonitoring(): the setting must also have reached the monitor
        // itself, not only have decided whether it was started.
        EXPECT_EQ(monitor->autoStart(), autoStart) << "the applier ran";
        EXPECT_TRUE(boot.contains("[AUDIO] Audio monitor initialized - system mic active"));
    }
}

TEST_F(AudioMonitorTab, GearOpensTheSettingsAndAnImportedZoomIsClamped) {
    FeatureSettings stored("AudioMonitor", "Audio Monitor");
    stored.setValue("defaultZoom", 0);
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // Put back as soon as the window has read the 0, ahead of any assertion that could end the
    // test and leave the bad value stored. The monitor still has to show what it made of the 0.
    stored.setValue("defaultZoom", 1);
    AudioMonitorWidget* monitor = window.audioMonitorWidget();
    ASSERT_NE(monitor, nullptr);
    EXPECT_FLOAT_EQ(monitor->zoom(), 1.0f) << "a stored zoom of 0 is applied as 1";

    QToolButton* gear = window.tabWidget()->widget(5)->findChild<QToolButton*>();
    ASSERT_NE(gear, nullptr);
    gear->click();
    // The first click returns while its dialog is still open, so a second one can be opened beside
    // it.
    gear->click();
    const auto dialogs = window.findChildren<AutoFeatureConfigDialog*>();
    ASSERT_EQ(dialogs.size(), 2) << "each click opens its own dialog";
    EXPECT_EQ(dialogs[0]->windowTitle(), QString::fromUtf8("Audio Monitor \u2014 Configuration"));
    EXPECT_TRUE(dialogs[0]->testAttribute(Qt::WA_DeleteOnClose));
    // Closing also disposes of the dialogs, since they delete themselves on close. Qt defers that
    // deletion to the event loop, so the pointers in the list stay valid throughout the loop.
    for (auto* dialog : dialogs) dialog->close();
}

TEST_F(AudioMonitorTab, InputDeviceChoiceRestartsTheMonitorAndSaysSo) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    AudioMonitorWidget* monitor = window.audioMonitorWidget();
    ASSERT_NE(monitor, nullptr);
    // The monitor has to be running beforehand, so that finding it running after the change shows
    // a restart and not a first start.
    ASSERT_TRUE(monitor->isMonitoring());
    // The slot is called by name through Qt's meta-object system. invokeMethod returns false if no
    // slot matches the name and argument type, so renaming it fails here and not at compile time.
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "onAudioInputDeviceChanged", Q_ARG(int, 0)));
    EXPECT_EQ(monitor->inputDeviceId(), 0u);
    EXPECT_TRUE(monitor->isMonitoring()) << "restarted on the default device";
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "onAudioInputDeviceChanged", Q_ARG(int, 7)));
    EXPECT_EQ(monitor->inputDeviceId(), 7u);
    // Read from the console view, because this window was given no log callback.
    EXPECT_TRUE(window.consoleView()->toPlainText().contains("[AUDIO] Input device changed to ID 7"));
}
