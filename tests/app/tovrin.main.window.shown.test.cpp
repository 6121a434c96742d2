// The main window shown on the test X server with every device this build
// can fake: its smallest size fits a 1366 x 768 laptop screen (less a panel
// and a title bar) whichever tab and command-centre page is shown, no tab or
// page widens it (nor a command-centre page its dock), the Digital TV
// viewer's volume slider keeps room to move there, the camera and Field Pod
// tabs show every text whole there, a camera tab that cannot start says why
// on the console, and the window's first place lies inside the screen, title
// bar and status bar included, on a 1366 x 768 screen and a 1920 x 1080 one;
// on a 1280 x 720 and a 1366 x 768 work area at 11 pt every dialog the window
// opens lies inside the area with its title bar and buttons, its form
// without a sideways scroll and its texts whole. A sweep is drawn in one
// frame of the window, its plot and its waterfall together.
#include "tovrin.main.window.h"

#include "all.devices.window.h"
#include "event.counter.h"
#include "fake.window.services.h"
#include "main.window.probe.h"
#include "private.x.server.h"
#include "qt.event.wait.h"
#include "shown.text.faults.h"
#include "three.instruments.window.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.waterfall.h"
#include "tovrin.help.button.h"
#include "tovrin.dvbt.scanner.widget.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.paranormal.fieldpod.h"
#include "tovrin.paranormal.lasergrid.h"
#include "tovrin.paranormal.qdm.camera.h"
#include "tovrin.paranormal.skeleton.camera.h"
#include "window.frame.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <chrono>
#include <thread>

using namespace QELTQuorvel;

namespace {

// A 1366 x 768 screen less a 32 px panel and a 36 px title bar.
constexpr QSize kLaptopWindow(1366, 700);
// What the volume slider must leave beyond its handle to be of use.
constexpr int kVolumeTravelPx = 50;
// The same for the camera tabs' sliders, which are narrower by design.
constexpr int kSliderTravelPx = 40;
// The command centre's width; no page of it may ask for more.
constexpr int kCommandCentreWidthPx = 300;

// How long the X server may take to report a resize (a bound on the wait,
// not a speed goal).
constexpr int kSettleTimeoutMs = 10000;

// Waits until the window has `size`, as the widget and as the X server last
// reported it, and no layout waits to be redone. X delivers resizes
// asynchronously and may still report an earlier size in between, so a
// fixed pause could look before or after either. False when the window
// keeps another size (a page asked for more room, say).
bool settledAt(QWidget& window, QSize size) {
    return test::waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return window.size() == size && window.windowHandle() &&
                   window.windowHandle()->geometry().size() == size;
        },
        kSettleTimeoutMs);
}

// One line per text of `page`'s controls that does not show whole: a
// one-line label narrower than its text, a wrapping label lower than its
// lines, a list narrower than its current item (unless it elides it with
// the whole item in its tooltip), a slider squeezed to its handle.
QStringList controlTextsCut(const QWidget* page) {
    QStringList cut;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        int widest = 0;
        for (const QString& line : label->text().split('\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        if (label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                              : widest > label->contentsRect().width())
            cut << QStringLiteral("label \"%1\" (%2 x %3)").arg(label->text()).arg(label->width()).arg(label->height());
    }
    for (const QComboBox* combo : page->findChildren<QComboBox*>())
        if (combo->isVisible()) test::checkComboText(combo, cut);
    for (const QSlider* slider : page->findChildren<QSlider*>()) {
        if (!slider->isVisible()) continue;
        const int handle = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
        if (slider->width() - handle < kSliderTravelPx) cut << QStringLiteral("slider %1 px wide").arg(slider->width());
    }
    return cut;
}

}  // namespace

TEST(MainWindowShown, SmallestSizeFitsALaptopScreenWhicheverTabAndPageIsShown) {
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    ASSERT_NE(window.featurePage("EMF390HUD"), nullptr) << test::consoleLines(window).join('\n').toStdString();
    ASSERT_NE(window.featurePage("DvbtScanner"), nullptr) << "the dongle did not open";

    window.resize(kLaptopWindow);
    ASSERT_TRUE(settledAt(window, kLaptopWindow)) << "the window is " << window.width() << " x " << window.height();
    QTabWidget* tabs = window.tabWidget();
    QComboBox* pages = window.deviceSelector();
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            SCOPED_TRACE(QStringLiteral("tab \"%1\", page \"%2\"").arg(tabs->tabText(tab), pages->itemText(page)).toStdString());
            EXPECT_TRUE(settledAt(window, kLaptopWindow))
                << "showing it resized the window to " << window.width() << " x " << window.height();
            const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
            EXPECT_LE(least.width(), kLaptopWindow.width());
            EXPECT_LE(least.height(), kLaptopWindow.height());
            EXPECT_LE(window.commandCenterDock()->minimumSizeHint().width(), kCommandCentreWidthPx);
        }
    }

    // The viewer, on the Digital TV tab's right pane, at that size.
    auto* scanner = qobject_cast<DVBTScannerWidget*>(window.featurePage("DvbtScanner"));
    ASSERT_NE(scanner, nullptr);
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(scanner)) tabs->setCurrentIndex(i);
    scanner->rightPane()->setCurrentWidget(scanner->videoViewer());
    ASSERT_TRUE(settledAt(window, kLaptopWindow)) << "showing the viewer resized the window";
    const QSlider* volume = scanner->videoViewer()->volumeSlider();
    ASSERT_TRUE(volume->isVisible());
    const int handle = volume->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, volume);
    EXPECT_GE(volume->width() - handle, kVolumeTravelPx) << "the slider is squeezed to its handle";
}

TEST(MainWindowShown, ACameraTabThatCannotStartSaysWhyOnTheConsole) {
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    auto* skeleton = qobject_cast<SkeletonCameraWidget*>(window.featurePage("SkeletonCamera"));
    auto* qdm = qobject_cast<QDMCameraWidget*>(window.featurePage("QdmCamera"));
    auto* grid = qobject_cast<LaserGridWidget*>(window.featurePage("LaserGrid"));
    ASSERT_TRUE(skeleton && qdm && grid);
    ASSERT_EQ(skeleton->cameraComboWidget()->currentText(), test::kDeskCamName) << "is QELT_CAMERA_DEVICES read?";

    skeleton->startButtonWidget()->click();
    ASSERT_TRUE(skeleton->isRunning());
    qdm->startButtonWidget()->click();
    grid->startButtonWidget()->click();
    EXPECT_FALSE(qdm->isRunning());
    EXPECT_FALSE(grid->isRunning());
    const QString inUse = QStringLiteral("%1 is in use by another tab").arg(test::kDeskCamName);
    EXPECT_EQ(qdm->statusLabelWidget()->text(), "Cannot start: " + inUse);
    EXPECT_EQ(grid->statusLabelWidget()->text(), "Cannot start: " + inUse);
    const QStringList warnings = test::linesWithTag(test::consoleLines(window), "[WARN]");
    EXPECT_TRUE(warnings.contains("[WARN] QDM Camera could not start: " + inUse))
        << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.contains("[WARN] Laser Grid could not start: " + inUse))
        << warnings.join('\n').toStdString();
    skeleton->stopButtonWidget()->click();
}

// The status bar's CPU and memory read-outs take a new text every second;
// each new text repaints its read-out and nothing else of the bar, and lays
// out nothing (a window whose widgets are composed through OpenGL draws the
// whole window again for every paint, so a bar laid out anew each second
// cost two full frames a second on an idle machine).
TEST(MainWindowShown, ANewStatusReadoutRepaintsOnlyItself) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* cpu = window.cpuLabel();
    ASSERT_TRUE(test::waitFor([&] { return cpu->text() != "CPU: ---%"; })) << "no first read-out";
    QStatusBar* bar = window.statusBar();
    test::EventCounter layouts(bar, QEvent::LayoutRequest);
    test::EventCounter profilePaints(window.profileLabel(), QEvent::Paint);
    test::EventCounter fpsPaints(window.fpsLabel(), QEvent::Paint);
    // Two new read-outs; a machine whose load reads the same twice in a row
    // gives this longer.
    int changes = 0;
    QString last = cpu->text() + window.memoryLabel()->text();
    ASSERT_TRUE(test::waitFor(
        [&] {
            const QString now = cpu->text() + window.memoryLabel()->text();
            if (now != last) ++changes, last = now;
            return changes >= 2;
        },
        20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(layouts.count(), 0) << "the bar was laid out again";
    EXPECT_EQ(profilePaints.count(), 0) << "the profile label was repainted";
    EXPECT_EQ(fpsPaints.count(), 0) << "the FPS label was repainted";
}

// Which frame of the window (its count of paint requests handled so far)
// each paint of a widget fell in.
class FrameOfPaints : public QObject {
public:
    FrameOfPaints(QWidget* window, QWidget* painted) : m_window(window), m_painted(painted) {
        window->installEventFilter(this);
        painted->installEventFilter(this);
    }
    const std::vector<int>& frames() const { return m_frames; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::UpdateRequest) ++m_frame;
        if (watched == m_painted && event->type() == QEvent::Paint) m_frames.push_back(m_frame);
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
    QWidget* m_painted;
    int m_frame = 0;
    std::vector<int> m_frames;
};

// One sweep, one frame: the sweeps that rebuild the 2-D plot's scene paint
// the waterfall beside it in the same frame of the window, which with
// OpenGL views is composed whole each time.
TEST(MainWindowShown, ASweepIsOneFrameOfTheWindow) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Spectrum2DWidget* plot = nullptr;
    WaterfallWidget* waterfall = nullptr;
    for (auto* p : window.findChildren<Spectrum2DWidget*>())
        if (p->isVisible()) plot = p;
    for (auto* w : window.findChildren<WaterfallWidget*>())
        if (w->isVisible()) waterfall = w;
    ASSERT_TRUE(plot && waterfall) << "the first tab shows a plot and a waterfall";
    QTest::qWait(500);  // the first paints after the window came up
    SweepData sweep;
    sweep.deviceName = "rfexplorer";
    sweep.startFreqHz = 2400e6;
    sweep.stopFreqHz = 2500e6;
    sweep.powersDbm.assign(112, -95.0);
    sweep.numPoints = 112;
    // The first sweep sets the displays' span: the plot redraws that later.
    window.onRFExplorerSweep(sweep);
    QTest::qWait(500);
    FrameOfPaints plotFrames(&window, plot->viewport());
    FrameOfPaints waterfallFrames(&window, waterfall);
    int shared = 0;
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        // Further apart than the plot's rebuild window and a frame (at
        // least that long: a slower machine only waits longer), so that
        // every sweep rebuilds the plot and paints the waterfall at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const size_t plotBefore = plotFrames.frames().size();
        const size_t waterfallBefore = waterfallFrames.frames().size();
        sweep.powersDbm.assign(112, -95.0 + 5 * i);
        // Handed over as the instrument's reader does: a call posted to the GUI thread.
        QMetaObject::invokeMethod(&window, [&window, sweep] { window.onRFExplorerSweep(sweep); }, Qt::QueuedConnection);
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        // A status read-out's tick may add frames of its own, and the X
        // server's exposures draw the window without a request (then the
        // waterfall may come in a frame before the plot's); what counts is
        // that the waterfall never waits for a frame after the plot's.
        ASSERT_GT(plotFrames.frames().size(), plotBefore) << "the sweep rebuilt the plot";
        ASSERT_GT(waterfallFrames.frames().size(), waterfallBefore) << "the sweep painted the waterfall";
        EXPECT_LE(waterfallFrames.frames().back(), plotFrames.frames().back()) << "a frame of its own after the plot's";
        if (waterfallFrames.frames().back() == plotFrames.frames().back()) ++shared;
    }
    EXPECT_GT(shared, 0) << "no sweep drew its plot and waterfall in one frame";
}

// Runs on the private screen the test below starts (and skips itself
// anywhere else): the window, as the program shows it, with its frame inside
// the screen's available area, at the default size where that has room.
TEST(MainWindowOnItsScreen, FrameLiesInsideTheAvailableArea) {
    const QSize screenSize = test::screenUnderTest();
    if (screenSize.isEmpty()) GTEST_SKIP() << "runs on the screen its parent test starts";
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    ASSERT_TRUE(test::shownInsideScreen(window, screenSize));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize roomy(TovrinMainWindow::kWidthPx, TovrinMainWindow::kHeightPx);
    if (available.width() >= roomy.width() && available.height() >= roomy.height() + kAssumedWindowFrame.top) {
        EXPECT_EQ(window.size(), roomy);
        EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
    } else {
        // The window manager, which knows its panels, gives it the room.
        EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
        EXPECT_GE(window.width(), std::min(TovrinMainWindow::kSmallestWidthPx, available.width()));
        EXPECT_GE(window.height(), std::min(TovrinMainWindow::kSmallestHeightPx, available.height()));
    }
}

// The window used to be placed with a client area of the screen's height, so
// its title bar and status bar could not both be on a laptop screen.
TEST(MainWindowShown, FirstPlaceFitsA1366x768And1920x1080Screen) {
    test::expectPassesOnScreens("MainWindowOnItsScreen.FrameLiesInsideTheAvailableArea",
                                {QSize(1366, 768), QSize(1920, 1080)});
}

TEST(MainWindowShown, CameraAndFieldPodTabsShowEveryTextWholeOnALaptopScreen) {
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    auto* skeleton = qobject_cast<SkeletonCameraWidget*>(window.featurePage("SkeletonCamera"));
    auto* qdm = qobject_cast<QDMCameraWidget*>(window.featurePage("QdmCamera"));
    auto* grid = qobject_cast<LaserGridWidget*>(window.featurePage("LaserGrid"));
    auto* pod = qobject_cast<FieldPodWidget*>(window.featurePage("FieldPod"));
    ASSERT_TRUE(skeleton && qdm && grid && pod);

    // Their longest texts: the Skeleton Camera running, the other two
    // saying why they could not start, the pod armed.
    skeleton->startButtonWidget()->click();
    ASSERT_TRUE(skeleton->isRunning());
    qdm->startButtonWidget()->click();
    grid->startButtonWidget()->click();
    ASSERT_FALSE(qdm->isRunning());
    ASSERT_FALSE(grid->isRunning());
    pod->onStartClicked();

    window.resize(kLaptopWindow);
    ASSERT_TRUE(settledAt(window, kLaptopWindow));
    QTabWidget* tabs = window.tabWidget();
    // Each page with the top of the picture it paints under its controls
    // (none for the pod, whose painted part has a place of its own).
    const std::pair<QWidget*, std::function<int()>> kPages[] = {
        {skeleton, [&] { return skeleton->pictureTop(); }},
        {qdm, [&] { return qdm->paintState().pictureTop; }},
        {grid, [&] { return grid->pictureTop(); }},
        {pod, {}},
    };
    for (const auto& [page, pictureTop] : kPages) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(page)) tabs->setCurrentIndex(i);
        ASSERT_TRUE(settledAt(window, kLaptopWindow));
        SCOPED_TRACE(page->metaObject()->className());
        EXPECT_EQ(controlTextsCut(page).join('\n').toStdString(), "");
        if (pictureTop) EXPECT_GT(pictureTop(), page->childrenRect().bottom()) << "the picture starts under the controls";
    }
    EXPECT_EQ(window.size(), kLaptopWindow);
    skeleton->stopButtonWidget()->click();
}

namespace {

// The windows other than `window` shown now: the dialogs it opened.
QList<QWidget*> shownDialogs(const QWidget& window) {
    QList<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == &window || !widget->isVisible() || qobject_cast<QMenu*>(widget)) continue;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Dialog || type == Qt::Window) shown << widget;
    }
    return shown;
}

// Why `dialog` cannot be used whole on a screen whose work area is
// `available`: its frame (title bar included) leaves the area, a button of
// its own (not one in a scrolling form) lies outside it, a list or form
// scrolls sideways (hiding what lies beside it, spin-box arrows included),
// or a text is cut.
QStringList dialogFaults(QWidget& dialog, const QRect& available) {
    QStringList faults;
    const QRect frame = test::frameAsShown(dialog);
    if (!available.contains(frame))
        faults << QStringLiteral("its frame %1,%2 %3 x %4 leaves the work area %5 x %6")
                      .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                      .arg(available.width()).arg(available.height());
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&dialog)) continue;
        bool inForm = false;
        for (QWidget* up = button->parentWidget(); up && up != &dialog; up = up->parentWidget())
            inForm = inForm || qobject_cast<QAbstractScrollArea*>(up);
        if (inForm) continue;
        const QRect place(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        if (!dialog.rect().contains(place))
            faults << QStringLiteral("button \"%1\" at %2,%3 lies outside the dialog's %4 x %5")
                          .arg(button->text()).arg(place.x()).arg(place.y()).arg(dialog.width()).arg(dialog.height());
    }
    for (const QAbstractScrollArea* area : dialog.findChildren<QAbstractScrollArea*>())
        if (area->isVisibleTo(&dialog) && area->horizontalScrollBar()->isVisible())
            faults << QStringLiteral("%1 scrolls sideways (%2 px more than its %3 px)")
                          .arg(QLatin1String(area->metaObject()->className()))
                          .arg(area->horizontalScrollBar()->maximum())
                          .arg(area->viewport()->width());
    return faults << test::shownTextFaults(dialog);
}

QList<QAction*> menuActions(const QList<QAction*>& actions) {
    QList<QAction*> all;
    for (QAction* action : actions) {
        all << action;
        if (action->menu()) all << menuActions(action->menu()->actions());
    }
    return all;
}

}  // namespace

// Runs on the private screens the test below starts (and skips itself
// anywhere else), at 11 pt: each settings dialog (every tab's gear, the
// meter's dialog), each tab's guide, the camera spec sheet, the
// preferences and the quick reference, opened from the window as a user
// opens them.
TEST(MainWindowDialogsOnItsScreen, EveryDialogAndItsButtonsLieInsideTheWorkArea) {
    const QSize screenSize = test::screenUnderTest();
    if (screenSize.isEmpty()) GTEST_SKIP() << "runs on the screen its parent test starts";
    QFont font = QApplication::font();
    font.setPointSize(11);
    QApplication::setFont(font);
    test::AllDevicesWindow bench;
    TovrinMainWindow& window = *bench.window;
    ASSERT_TRUE(test::shownInsideScreen(window, screenSize));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    std::vector<std::pair<QString, std::function<void()>>> openers;
    for (QToolButton* gear : window.findChildren<QToolButton*>())
        if (gear->text() == QStringLiteral("⚙")) openers.push_back({gear->toolTip(), [gear] { gear->click(); }});
    for (HelpButton* help : window.findChildren<HelpButton*>())
        openers.push_back({help->title() + QStringLiteral(" guide"), [help] { help->click(); }});
    for (QPushButton* info : window.findChildren<QPushButton*>())
        if (info->text() == QStringLiteral("Info")) openers.push_back({QStringLiteral("camera spec sheet"), [info] { info->click(); }});
    for (QAction* action : menuActions(window.menuBar()->actions()))
        if (action->text() == QStringLiteral("&Preferences...") ||
            action->text() == QStringLiteral("All-&Features Quick Reference"))
            openers.push_back({action->text(), [action] { action->trigger(); }});
    // The instruments' dialogs open for the instrument present, the meter:
    // as it opens, and after an apply that failed at the rate asked for and
    // again at the one in force before, when the line under its form says
    // both (six lines at 11 pt on the narrower screen).
    openers.push_back({QStringLiteral("EMF-390 dialog"), [&] { window.openEMF390ConfigDialog(); }});
    openers.push_back({QStringLiteral("EMF-390 dialog after both rates failed"), [&] {
                           window.openEMF390ConfigDialog();
                           AutoFeatureConfigDialog* dialog = nullptr;
                           for (AutoFeatureConfigDialog* open : window.findChildren<AutoFeatureConfigDialog*>())
                               if (open->isVisible()) dialog = open;
                           ASSERT_NE(dialog, nullptr);
                           bench.meter.remove("GETVER");  // it answers at neither rate
                           test::setDialogChoiceValue(dialog, "baudRate", 57600);
                           ASSERT_TRUE(test::applyAndSettle(dialog));
                           auto* outcome = dialog->findChild<QLabel*>(QStringLiteral("instrumentJobStatus"));
                           ASSERT_NE(outcome, nullptr);
                           ASSERT_TRUE(outcome->text().contains(QStringLiteral(" too: "))) << outcome->text().toStdString();
                       }});
    ASSERT_GT(openers.size(), 20u) << "the tabs' gears and guides were not found";

    for (const auto& [name, open] : openers) {
        SCOPED_TRACE(name.toStdString());
        open();
        ASSERT_TRUE(test::waitFor([&] { return !shownDialogs(window).isEmpty(); })) << "no dialog opened";
        QTest::qWait(60);
        for (QWidget* dialog : shownDialogs(window)) {
            EXPECT_EQ(dialogFaults(*dialog, available).join('\n').toStdString(), "");
            dialog->close();
            if (!dialog->testAttribute(Qt::WA_DeleteOnClose)) dialog->deleteLater();
        }
        QCoreApplication::processEvents();
    }
}

TEST(MainWindowShown, EveryDialogFitsA1280x720And1366x768WorkAreaAt11Points) {
    test::expectPassesOnScreens("MainWindowDialogsOnItsScreen.EveryDialogAndItsButtonsLieInsideTheWorkArea",
                                {QSize(1280, 720), QSize(1366, 768)});
}
