// Splash artwork geometry, title fitting, the boot-line list and the
// places of the splash's texts.
#include "tovrin.splash.screen.h"

#include "painted.text.check.h"
#include "tovrin.ui.shown.text.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSplashScreen>

#include <memory>

using namespace QELTQuorvel;

TEST(SplashPixmap, SizeFollowsTheDevicePixelRatio) {
    const struct {
        const char* name;
        double ratio;
        int width, height;
        double reported;
    } kCases[] = {
        {"standard-screen", 1.0, 1000, 620, 1.0},
        {"retina-screen-doubles-pixels", 2.0, 2000, 1240, 2.0},
        {"fractional-ratio-rounds-down", 1.5, 1500, 930, 1.5},
        {"nonsense-ratio-falls-back-to-one", 0.0, 1000, 620, 1.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const QPixmap pixmap = buildSplashPixmap(c.ratio);
        EXPECT_EQ(pixmap.width(), c.width);
        EXPECT_EQ(pixmap.height(), c.height);
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), c.reported);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(kSplashWidth, kSplashHeight));
    }
}

TEST(SplashPixmap, BackdropAndTitleArePainted) {
    const QImage image = buildSplashPixmap(1.0).toImage();
    // The backdrop covers the whole canvas: no transparent corner is left.
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 255);
    EXPECT_EQ(qAlpha(image.pixel(997, 617)), 255);
    // The backdrop is night-dark at the edge; the boot-line strip is dark too.
    EXPECT_LT(qGray(image.pixel(2, 2)), 40);
    EXPECT_LT(qGray(image.pixel(500, 600)), 40);
    // Somewhere in the title band a bright cyan face is drawn.
    int brightPixels = 0;
    for (int y = 96; y < 180; ++y)
        for (int x = 100; x < 900; x += 2)
            if (qBlue(image.pixel(x, y)) > 180 && qGreen(image.pixel(x, y)) > 150) ++brightPixels;
    EXPECT_GT(brightPixels, 50);
}

TEST(SplashPixmap, TitleSizeStaysWithinItsSteps) {
    const int size = fitSplashTitlePixelSize(QStringLiteral("Helvetica Neue"));
    EXPECT_LE(size, 64);
    EXPECT_GE(size, 22);
    EXPECT_EQ(size % 2, 0);
}

TEST(BootLines, KeepsTheLastEightOldestFirst) {
    BootLineList lines;
    for (int i = 1; i <= 10; ++i) lines.add(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(lines.lines().size(), 8);
    EXPECT_EQ(lines.lines().first(), "line 3");
    EXPECT_EQ(lines.lines().last(), "line 10");
    EXPECT_TRUE(lines.text().endsWith("line 9\nline 10"));
}

TEST(BootLines, EmbeddedLineFeedCountsAsOneEntry) {
    BootLineList lines;
    lines.add("a\nb");
    for (int i = 0; i < 7; ++i) lines.add("x");
    EXPECT_EQ(lines.lines().first(), "a\nb");
    lines.add("y");
    EXPECT_EQ(lines.lines().first(), "x");
}

TEST(BootLines, CallbackShowsTheListOnTheSplash) {
    QSplashScreen splash(buildSplashPixmap(1.0));
    auto lines = std::make_shared<BootLineList>();
    const BootMessageCallback boot = makeBootMessageCallback(&splash, lines);
    const BootMessageCallback copy = boot;  // copies share the list
    boot("[BOOT] first");
    copy("[BOOT] second");
    EXPECT_EQ(splash.message(), "[BOOT] first\n[BOOT] second");
    EXPECT_EQ(lines->lines().size(), 2);
}

// The title, tagline, footer and the eight newest boot lines, as a start-up
// leaves them, each whole on the splash and clear of the others.
TEST(BootLines, SplashTextsStayWholeAndApart) {
    const bool recorded = paintedTextsRecorded();
    setPaintedTextsRecorded(true);
    QSplashScreen splash(buildSplashPixmap(1.0));
    splash.setFont(splashBootLineFont());
    const BootMessageCallback boot = makeBootMessageCallback(&splash, std::make_shared<BootLineList>());
    for (const char* line : {"[BOOT] QELT-QuorvelTovrin starting\u2026", "[BOOT] Configuration loaded",
                             "[BOOT] Logging subsystem online", "[DB] Connecting to sqlite backend\u2026",
                             "[DB] Connected \u2014 running migrations\u2026", "[ALERTS] Alert system ready",
                             "[METRICS] Collector running (15s interval)",
                             "[DEVICE] Detecting USB / SDR / WiFi / Bluetooth\u2026",
                             "[BOOT] Tactical Trovner ready \u2014 launching UI"})
        boot(QString::fromUtf8(line));
    const QList<QRect> boxes = paintedTexts(&splash);
    EXPECT_EQ(boxes.size(), 4) << "title, tagline, footer and the boot lines";
    EXPECT_EQ(test::paintedTextFaults(&splash).join(QLatin1Char('\n')).toStdString(), "");
    // The boot lines lie on the darkened strip at the bottom.
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_GE(boxes.last().top(), kSplashBootStripTop);
    setPaintedTextsRecorded(recorded);
}
