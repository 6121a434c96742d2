// Investigation profiles: the six built-in profiles field by field, the
// record's defaults, lookups and the active name.
#include "tovrin.investigation.profile.h"

#include "log.capture.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

// Pins the built-in investigation profiles, the defaults of a bare record and the manager's
// lookups to literal values. The first test walks a table in step with the returned list, so both
// the order and the content of the profiles are fixed. The manager test follows one object through
// hits and misses, where the active name set by one step is what the next one checks.
TEST(InvestigationProfiles, BuiltInListFieldByField) {
    const struct {
        const char* name;
        const char* description;
        // The rows are positional: five sensor switches, then six display switches. "TSCM Sweep"
        // reads 1, 1, 1, 1, 0 and then 1, 1, 0, 1, 1, 0, so audio, the 3D surface and the audio
        // monitor are off. A new column has to be added at the same place in every row.
        bool tinySA, emf, wifi, bt, audio, waterfall, s2d, s3d, live, hud, audioMon;
        double start, stop;
        int points;
        // Each row keeps warn below crit below emerg, for example 3, 15 and 50.
        double warn, crit, emerg;
        bool a1, a2, a3;
        int aux;
    } kWant[] = {
        {"Full Tactical", "Everything enabled - all sensors, all displays, maximum situational awareness", 1, 1, 1, 1,
         1, 1, 1, 1, 1, 1, 1, 0.1, 960.0, 450, 5.0, 20.0, 100.0, 1, 1, 1, 120},
        {"Skinwalker Ranch",
         "Focused on the 1.6 GHz anomaly band with EMF monitoring, infrasound detection, auto-record", 1, 1, 1, 1, 1, 1,
         1, 1, 1, 1, 1, 1500.0, 1700.0, 450, 3.0, 15.0, 50.0, 1, 1, 1, 120},
        {"Ghost Hunt", "EMF-390 primary with audio EVP detection - focused on environmental anomalies", 0, 1, 1, 1, 1,
         0, 0, 0, 0, 1, 1, 0.1, 960.0, 290, 3.0, 20.0, 80.0, 1, 1, 1, 90},
        {"TSCM Sweep", "Technical Surveillance Countermeasures - full RF sweep, rogue WiFi/BT detection", 1, 1, 1, 1, 0,
         1, 1, 0, 1, 1, 0, 0.1, 5800.0, 450, 10.0, 50.0, 200.0, 0, 0, 0, 60},
        {"Quick EMF Check", "EMF-390 only with minimal display - fast startup for quick field checks", 0, 1, 0, 0, 0, 0,
         0, 0, 0, 1, 0, 0.1, 960.0, 290, 5.0, 20.0, 100.0, 0, 0, 0, 30},
        {"Audio EVP Session", "Audio monitor primary with EMF background - sensitive EVP/infrasound detection", 0, 1,
         0, 0, 1, 0, 0, 0, 0, 1, 1, 0.1, 960.0, 290, 2.0, 10.0, 50.0, 1, 1, 1, 180},
    };
    const std::vector<InvestigationProfile> got = builtInInvestigationProfiles();
    // Must stop the test on a mismatch, because the loop indexes kWant by the size of the returned
    // list.
    ASSERT_EQ(got.size(), std::size(kWant));
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& w = kWant[i];
        const InvestigationProfile& p = got[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(p.name, w.name);
        EXPECT_EQ(p.description, w.description);
        EXPECT_EQ(p.enableTinySA, w.tinySA);
        EXPECT_EQ(p.enableEMF, w.emf);
        EXPECT_EQ(p.enableWiFi, w.wifi);
        EXPECT_EQ(p.enableBT, w.bt);
        EXPECT_EQ(p.enableAudio, w.audio);
        EXPECT_EQ(p.showWaterfall, w.waterfall);
        EXPECT_EQ(p.show2DSpectrum, w.s2d);
        EXPECT_EQ(p.show3DSurface, w.s3d);
        EXPECT_EQ(p.showLiveTrace, w.live);
        EXPECT_EQ(p.showEMFHUD, w.hud);
        EXPECT_EQ(p.showAudioMonitor, w.audioMon);
        EXPECT_DOUBLE_EQ(p.sweepStartMHz, w.start);
        EXPECT_DOUBLE_EQ(p.sweepStopMHz, w.stop);
        EXPECT_EQ(p.sweepPoints, w.points);
        EXPECT_DOUBLE_EQ(p.emfWarnMg, w.warn);
        EXPECT_DOUBLE_EQ(p.emfCritMg, w.crit);
        EXPECT_DOUBLE_EQ(p.emfEmergMg, w.emerg);
        EXPECT_EQ(p.auxFlag1, w.a1);
        EXPECT_EQ(p.auxFlag2, w.a2);
        EXPECT_EQ(p.auxFlag3, w.a3);
        EXPECT_EQ(p.auxValue, w.aux);
    }
}

// The defaults come close to "Full Tactical" but differ from it: the 3D surface is off, there are
// 290 points instead of 450, and auxValue is 60 instead of 120. A profile that leaves a field
// unset gets these values.
TEST(InvestigationProfiles, RecordDefaults) {
    const InvestigationProfile p;
    // The switches are joined with &&, so a failure here does not tell which of them is off.
    EXPECT_TRUE(p.enableTinySA && p.enableEMF && p.enableWiFi && p.enableBT && p.enableAudio);
    EXPECT_TRUE(p.showWaterfall && p.show2DSpectrum && p.showLiveTrace && p.showEMFHUD && p.showAudioMonitor);
    EXPECT_FALSE(p.show3DSurface);
    EXPECT_DOUBLE_EQ(p.sweepStartMHz, 0.1);
    EXPECT_DOUBLE_EQ(p.sweepStopMHz, 960.0);
    EXPECT_EQ(p.sweepPoints, 290);
    EXPECT_DOUBLE_EQ(p.emfWarnMg, 5.0);
    EXPECT_DOUBLE_EQ(p.emfCritMg, 20.0);
    EXPECT_DOUBLE_EQ(p.emfEmergMg, 100.0);
    EXPECT_TRUE(p.auxFlag1 && p.auxFlag2 && p.auxFlag3);
    EXPECT_EQ(p.auxValue, 60);
}

TEST(InvestigationProfileManager, LooksUpWholeNamesAndKeepsTheActiveOneOnAMiss) {
    // Must exist before the manager, whose constructor logs the line awaited below.
    test::LogCapture log;
    InvestigationProfileManager manager;
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "investigation",
                            "Investigation Profile Manager initialized with 6 built-in profiles"));
    // Without any call to setActiveProfile(), the first built-in profile is the active one.
    EXPECT_EQ(manager.activeProfileName(), "Full Tactical");
    EXPECT_EQ(manager.profileNames().size(), 6u);
    // Checked with ASSERT because the next line dereferences the result.
    ASSERT_TRUE(manager.findProfile("TSCM Sweep"));
    EXPECT_DOUBLE_EQ(manager.findProfile("TSCM Sweep")->sweepStopMHz, 5800.0);
    EXPECT_FALSE(manager.findProfile("tscm sweep")) << "lookups are case-sensitive";
    // A prefix is not enough; the whole name has to match.
    EXPECT_FALSE(manager.findProfile("TSCM"));
    // Moves away from the initial profile first, so that the miss below can tell "kept the active
    // one" from "fell back to the first".
    EXPECT_TRUE(manager.setActiveProfile("Ghost Hunt"));
    EXPECT_EQ(manager.activeProfileName(), "Ghost Hunt");
    EXPECT_FALSE(manager.setActiveProfile("Nope"));
    EXPECT_EQ(manager.activeProfileName(), "Ghost Hunt");
}
