// The companion's controller object and its fixed identity (names, version
// and maker) shown in the banner, the log and the window.
#pragma once

#include <QObject>

namespace QELTQuorvel {

namespace RavlixIdentity {
inline constexpr char kApplicationName[] = "QELT-QuorvelTovrinRavlix";
inline constexpr char kVersion[] = "1.2.0";
inline constexpr char kOrganisationName[] = "QELTCorp";
inline constexpr char kOrganisationDomain[] = "qeltcorp.example";
inline constexpr char kMakerName[] = "QELT Corporation";
inline constexpr char kMakerWebAddress[] = "https://qeltcorp.example";
inline constexpr char kIconResource[] = ":/ravlix/app-icon.png";
// The desktop entry (and AppStream id) the companion is installed under.
inline constexpr char kDesktopFileName[] = "example.qeltcorp.QuorvelTovrinRavlix";
// The build time and revision come from the build (quorvel.build.stamp.h).
}  // namespace RavlixIdentity

// GUI thread, once the application object exists: its names, version,
// organisation, window icon and desktop entry name.
void applyRavlixIdentity();

// Created by main before the window and destroyed after it; it only
// announces itself in the log. The parent argument is ignored: the object
// never has a parent. GUI thread.
class RavlixApplication : public QObject {
    Q_OBJECT
public:
    explicit RavlixApplication(QObject* parent = nullptr);
};

}  // namespace QELTQuorvel
