// The companion's identity on the application object: names, its own icon
// and the desktop entry that docks, task switchers and Wayland compositors read.
#include "ravlix.application.h"

#include "desktop.entry.read.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

using namespace QELTQuorvel;

// The companion had no window icon at all and no desktop file name.
TEST(RavlixIdentity, NamesTheInstalledDesktopEntryAndItsOwnIcon) {
    test::ApplicationIdentityGuard keep;
    applyRavlixIdentity();
    const QString id = QGuiApplication::desktopFileName();
    EXPECT_EQ(id, QString::fromLatin1(RavlixIdentity::kDesktopFileName));
    EXPECT_EQ(QGuiApplication::applicationName(), "QELT-QuorvelTovrinRavlix");
    EXPECT_EQ(test::desktopEntryValue(id, "Exec"), "qelt-quorveltovrinravlix");
    EXPECT_EQ(test::desktopEntryValue(id, "Icon"), id);
    const QIcon icon = QGuiApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(256, 256).toImage().size(), QSize(256, 256));
}
