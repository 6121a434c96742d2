// The main program's identity on the application object: names, icon and
// the desktop entry that docks, task switchers and Wayland compositors read.
#include "tovrin.app.resources.h"

#include "desktop.entry.read.h"
#include "tovrin.app.identity.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

using namespace QELTQuorvel;

// Without a desktop file name a Wayland compositor shows a generic icon and
// the dock cannot tie the window to its menu entry.
TEST(AppIdentity, NamesTheInstalledDesktopEntryAndItsIcon) {
    test::ApplicationIdentityGuard keep;
    applyAppIdentity();
    const QString id = QGuiApplication::desktopFileName();
    EXPECT_EQ(id, QString::fromLatin1(AppIdentity::kDesktopFileName));
    EXPECT_EQ(QGuiApplication::applicationName(), "QELT-QuorvelTovrin");
    EXPECT_EQ(test::desktopEntryValue(id, "Exec"), "qelt-quorveltovrin");
    EXPECT_EQ(test::desktopEntryValue(id, "Icon"), id);
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}
