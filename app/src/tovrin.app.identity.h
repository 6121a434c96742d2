// Who the main program says it is: names, version and build stamp shown in the
// banner, the splash footer, the log and the application object.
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
// Fixed stamp of this release, distinct from the core library's own.
inline constexpr char kBuildTime[] = "2026-05-29T23:55:27Z";
inline constexpr char kBuildRevision[] = "2cc8caa";

}  // namespace QELTQuorvel::AppIdentity
