// The central display tabs: their titles and positions, and the "RF
// Spectrum" zoom bar that moves the 2-D plot with its waterfall.
#include "tovrin.main.window.h"

#include "fake.window.services.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.waterfall.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>

using namespace QELTQuorvel;

namespace {

// The zoom bar's buttons, by tool tip, and its zoom-level label.
struct ZoomBar {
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

TEST(MainWindowDisplays, FiveDisplayTabsComeFirstInOrder) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QTabWidget* tabs = window.tabWidget();
    ASSERT_GE(tabs->count(), 5);
    const QStringList want = {"RF Spectrum", "Waterfall", "2D Spectrum", "3D Surface", "Live Trace"};
    for (int i = 0; i < want.size(); ++i) EXPECT_EQ(tabs->tabText(i), want[i]) << "position " << i;
    EXPECT_EQ(window.centralWidget(), tabs);
    // "RF Spectrum" holds the plot over the waterfall; the plain views are
    // the tabs themselves.
    auto* splitter = tabs->widget(0)->findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
    EXPECT_NE(qobject_cast<Spectrum2DWidget*>(splitter->widget(0)), nullptr);
    EXPECT_NE(qobject_cast<WaterfallWidget*>(splitter->widget(1)), nullptr);
    EXPECT_NE(qobject_cast<Spectrum2DWidget*>(tabs->widget(2)), nullptr);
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
    EXPECT_DOUBLE_EQ(view.width(), 3e9);
    EXPECT_DOUBLE_EQ(plot->viewSpan().startHz, view.startHz);
    EXPECT_DOUBLE_EQ(plot->viewSpan().stopHz, view.stopHz);

    bar.reset->click();
    EXPECT_EQ(bar.level->text(), QString::fromUtf8("1.0\u00d7"));
    EXPECT_DOUBLE_EQ(plot->viewSpan().startHz, 0.0);
    EXPECT_DOUBLE_EQ(plot->viewSpan().stopHz, 6e9);

    // Zooming the plot itself leaves the waterfall alone.
    plot->zoomIn();
    EXPECT_DOUBLE_EQ(waterfall->snapshot().view.width(), 6e9);
    EXPECT_EQ(bar.level->text(), QString::fromUtf8("1.0\u00d7"));
}
