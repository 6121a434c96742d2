// Investigation profiles: named presets for a kind of field investigation
// (devices in use, visible display tabs, the tinySA sweep range and the EMF
// thresholds). The six built-in profiles are the whole list; nothing is saved.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace QELTQuorvel {

struct InvestigationProfile {
    std::string name;  // unique in the list; compared whole and case-sensitive
    std::string description;
    bool enableTinySA = true;
    bool enableEMF = true;
    bool enableWiFi = true;
    bool enableBT = true;
    bool enableAudio = true;
    bool showWaterfall = true;
    bool show2DSpectrum = true;
    bool show3DSurface = false;
    bool showLiveTrace = true;
    bool showEMFHUD = true;
    bool showAudioMonitor = true;
    double sweepStartMHz = 0.1;
    double sweepStopMHz = 960.0;
    int32_t sweepPoints = 290;  // kept with the profile, not applied
    double emfWarnMg = 5.0;
    double emfCritMg = 20.0;
    double emfEmergMg = 100.0;
    bool auxFlag1 = true;  // kept with the profile; nothing reads them
    bool auxFlag2 = true;
    bool auxFlag3 = true;
    int32_t auxValue = 60;
};

// The six built-in profiles, in list order. Pure.
std::vector<InvestigationProfile> builtInInvestigationProfiles();

// Any thread; every call takes the manager's mutex and hands out copies.
class InvestigationProfileManager {
public:
    // The built-in list, with the first profile active. Logs the count.
    InvestigationProfileManager();
    ~InvestigationProfileManager();
    InvestigationProfileManager(const InvestigationProfileManager&) = delete;
    InvestigationProfileManager& operator=(const InvestigationProfileManager&) = delete;

    std::vector<std::string> profileNames() const;
    // The first profile named exactly `name`, or nothing.
    std::optional<InvestigationProfile> findProfile(const std::string& name) const;
    // False (and a WARN line) when no profile has that name; the active name
    // then stays as it was.
    bool setActiveProfile(const std::string& name);
    std::string activeProfileName() const;

private:
    mutable std::mutex m_mutex;
    std::vector<InvestigationProfile> m_profiles;
    std::string m_activeProfileName;
};

}  // namespace QELTQuorvel
