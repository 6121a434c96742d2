// The main window shown on the test X server with every device this build
// can fake: its smallest size fits a 1366 x 768 laptop screen (less a panel
// and a title bar) whichever tab and command-centre page is shown, no tab or
// page widens it (nor a command-centre page its dock), the Digital TV
// viewer's volume slider keeps room to move there, the camera and Field Pod
// tabs show every text whole there, a camera tab that cannot start says why
// on the console, and the window's first place lies inside the screen, title
// bar and status bar included, on a 1366 x 768 screen and a 1920 x 1080 one.
#include "tovrin.main.window.h"

#include "all.devices.window.h"
#include "fake.window.services.h"
#include "main.window.probe.h"
#include "private.x.server.h"
#include "qt.event.wait.h"
#include "shown.text.faults.h"
#include "tovrin.dvbt.scanner.widget.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.paranormal.fieldpod.h"
#include "tovrin.paranormal.lasergrid.h"
#include "tovrin.paranormal.qdm.camera.h"
#include "tovrin.paranormal.skeleton.camera.h"
#include "window.frame.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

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
