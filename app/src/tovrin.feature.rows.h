// The settings rows of the feature tabs, each list in dialog order (which is
// also the order of the registered defaults). The keys, types, defaults and
// choice values are what stored settings and exported profiles are keyed
// by: change a label or help text freely, never those. The heads-up
// display's rows are emf390HudSettingSpecs() (tovrin.device.emf390.hud.h).
// Pure functions; any thread; each call builds a new list.
#pragma once

#include "tovrin.settings.dialog.h"

#include <QList>

namespace QELTQuorvel {

// The "Audio Monitor" display tab.
QList<SettingSpec> audioMonitorSettingSpecs();  // "AudioMonitor"

// The SDR group, built when the dongle opened.
QList<SettingSpec> sdrTunerSettingSpecs();      // "SdrTuner"
QList<SettingSpec> amFmRadioSettingSpecs();     // "AmFmRadio"
QList<SettingSpec> dvbtScannerSettingSpecs();   // "DvbtScanner"
QList<SettingSpec> adsbRadarSettingSpecs();     // "AdsbRadar"
QList<SettingSpec> atscScannerSettingSpecs();   // "AtscScanner"
QList<SettingSpec> dvbt2ScannerSettingSpecs();  // "Dvbt2Scanner"
QList<SettingSpec> rfVisionSettingSpecs();      // "RfVision"

// The instruments, always built.
QList<SettingSpec> wordGenSettingSpecs();         // "WordGen"
QList<SettingSpec> geophoneSettingSpecs();        // "Geophone"
QList<SettingSpec> skeletonCameraSettingSpecs();  // "SkeletonCamera"
QList<SettingSpec> qdmCameraSettingSpecs();       // "QdmCamera"
QList<SettingSpec> fieldPodSettingSpecs();        // "FieldPod"
QList<SettingSpec> evpRecorderSettingSpecs();     // "EvpRecorder"
QList<SettingSpec> teslaFieldSettingSpecs();      // "TeslaField"
QList<SettingSpec> coldSpotSettingSpecs();        // "ColdSpot"
QList<SettingSpec> laserGridSettingSpecs();       // "LaserGrid"
QList<SettingSpec> timelineSettingSpecs();        // "Timeline"

}  // namespace QELTQuorvel
