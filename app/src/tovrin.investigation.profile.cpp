// Investigation profiles: the built-in list and its lookups.
#include "tovrin.investigation.profile.h"

#include "quorvel.logging.engine.h"

namespace QELTQuorvel {

namespace {

// Filled by position from kBuiltIn, so the field order is the column order of the table. Swapping
// two neighbouring bools here, or two in a row, still compiles and silently gives a profile the
// wrong switches.
struct Row {
    const char* name;
    const char* description;
    bool tinySA, emf, wifi, bt, audio;
    bool waterfall, spectrum2D, surface3D, liveTrace, hud, audioMonitor;
    double startMHz, stopMHz;
    int32_t points;
    double warnMg, critMg, emergMg;
    bool aux1, aux2, aux3;
    int32_t auxValue;
};

constexpr bool Y = true;
constexpr bool n = false;

// Each row reads in Row's order: five device flags, six display flags, then the numbers. "TSCM
// Sweep" has Y, Y, Y, Y, n, so audio alone is off among the devices; Y, Y, n, Y, Y, n hides the 3D
// surface and the audio monitor; then come 0.1 to 5800 MHz, 450 points and thresholds of 10, 50
// and 200. The first row is the profile active at start.
const Row kBuiltIn[] = {
    {"Full Tactical", "Everything enabled - all sensors, all displays, maximum situational awareness",
     Y, Y, Y, Y, Y, Y, Y, Y, Y, Y, Y, 0.1, 960.0, 450, 5.0, 20.0, 100.0, Y, Y, Y, 120},
    {"Skinwalker Ranch",
     "Focused on the 1.6 GHz anomaly band with EMF monitoring, infrasound detection, auto-record",
     Y, Y, Y, Y, Y, Y, Y, Y, Y, Y, Y, 1500.0, 1700.0, 450, 3.0, 15.0, 50.0, Y, Y, Y, 120},
    {"Ghost Hunt", "EMF-390 primary with audio EVP detection - focused on environmental anomalies",
     n, Y, Y, Y, Y, n, n, n, n, Y, Y, 0.1, 960.0, 290, 3.0, 20.0, 80.0, Y, Y, Y, 90},
    {"TSCM Sweep", "Technical Surveillance Countermeasures - full RF sweep, rogue WiFi/BT detection",
     Y, Y, Y, Y, n, Y, Y, n, Y, Y, n, 0.1, 5800.0, 450, 10.0, 50.0, 200.0, n, n, n, 60},
    {"Quick EMF Check", "EMF-390 only with minimal display - fast startup for quick field checks",
     n, Y, n, n, n, n, n, n, n, Y, n, 0.1, 960.0, 290, 5.0, 20.0, 100.0, n, n, n, 30},
    {"Audio EVP Session", "Audio monitor primary with EMF background - sensitive EVP/infrasound detection",
     n, Y, n, n, Y, n, n, n, n, Y, Y, 0.1, 960.0, 290, 2.0, 10.0, 50.0, Y, Y, Y, 180},
};

}  // namespace

// Copies field by field because the two structs use different names. A field added to
// InvestigationProfile but not assigned here keeps its header default in all the profiles, with no
// compile error.
std::vector<InvestigationProfile> builtInInvestigationProfiles() {
    std::vector<InvestigationProfile> profiles;
    profiles.reserve(std::size(kBuiltIn));
    for (const Row& r : kBuiltIn) {
        InvestigationProfile p;
        p.name = r.name;
        p.description = r.description;
        p.enableTinySA = r.tinySA;
        p.enableEMF = r.emf;
        p.enableWiFi = r.wifi;
        p.enableBT = r.bt;
        p.enableAudio = r.audio;
        p.showWaterfall = r.waterfall;
        p.show2DSpectrum = r.spectrum2D;
        p.show3DSurface = r.surface3D;
        p.showLiveTrace = r.liveTrace;
        p.showEMFHUD = r.hud;
        p.showAudioMonitor = r.audioMonitor;
        p.sweepStartMHz = r.startMHz;
        p.sweepStopMHz = r.stopMHz;
        p.sweepPoints = r.points;
        p.emfWarnMg = r.warnMg;
        p.emfCritMg = r.critMg;
        p.emfEmergMg = r.emergMg;
        p.auxFlag1 = r.aux1;
        p.auxFlag2 = r.aux2;
        p.auxFlag3 = r.aux3;
        p.auxValue = r.auxValue;
        profiles.push_back(std::move(p));
    }
    return profiles;
}

InvestigationProfileManager::InvestigationProfileManager() : m_profiles(builtInInvestigationProfiles()) {
    // front() needs a non-empty list, so kBuiltIn must keep at least one row. No lock is taken, as
    // no other thread can hold the manager yet.
    m_activeProfileName = m_profiles.front().name;
    QUORVEL_LOG(LogLevel::INFO, "investigation", "Investigation Profile Manager initialized with " +
                                    std::to_string(m_profiles.size()) + " built-in profiles");
}

InvestigationProfileManager::~InvestigationProfileManager() {
    QUORVEL_LOG(LogLevel::INFO, "investigation", "Investigation Profile Manager shutting down");
}

std::vector<std::string> InvestigationProfileManager::profileNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    names.reserve(m_profiles.size());
    for (const auto& p : m_profiles) names.push_back(p.name);
    return names;
}

// The returned copy is made while the lock is still held, so the caller can keep it without regard
// to the mutex or the manager's lifetime.
std::optional<InvestigationProfile> InvestigationProfileManager::findProfile(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& p : m_profiles)
        if (p.name == name) return p;
    return std::nullopt;
}

// The name is stored only after a match, so the active name is one that findProfile can resolve.
// The search is repeated here rather than calling findProfile, which would lock the same
// non-recursive mutex again. Both log lines are written with the lock held.
bool InvestigationProfileManager::setActiveProfile(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& p : m_profiles) {
        if (p.name != name) continue;
        m_activeProfileName = name;
        QUORVEL_LOG(LogLevel::INFO, "investigation", "Active Investigation Profile set to: " + name);
        return true;
    }
    QUORVEL_LOG(LogLevel::WARN, "investigation", "Investigation Profile not found: " + name);
    return false;
}

std::string InvestigationProfileManager::activeProfileName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_activeProfileName;
}

}  // namespace QELTQuorvel
