// Who the main program says it is: names and version shown in the banner,
// the splash footer, the log and the application object.
#pragma once

namespace QELTQuorvel::AppIdentity {

inline constexpr char kApplicationName[] = "QELT-QuorvelTovrin";
inline constexpr char kVersion[] = "1.2.0";
inline constexpr char kOrganisationName[] = "QELTCorp";
inline constexpr char kOrganisationDomain[] = "qeltcorp.example";
inline constexpr char kMakerName[] = "QELT Corporation";
inline constexpr char kMakerWebAddress[] = "https://qeltcorp.example";
inline constexpr char kProductTitle[] = "QELT-QuorvelTovrin Tactical Trovner";
inline constexpr char kTagline[] = "TACTICAL TROVNER";
inline constexpr char kIconResource[] = ":/quorveltovrin/app-icon.png";
// The desktop entry (and AppStream id) the program is installed under:
// docks, task switchers and Wayland compositors find its name and icon there.
inline constexpr char kDesktopFileName[] = "example.qeltcorp.QuorvelTovrin";
// The build time and revision come from the build (quorvel.build.stamp.h).

}  // namespace QELTQuorvel::AppIdentity
