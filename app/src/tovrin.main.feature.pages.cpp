// The feature tabs' table, one row per tab, and the page makers of the
// pages without a file of their own. Adding a tab is one row here plus its
// page (see tovrin.main.feature.tabs.h).
#include "tovrin.main.feature.tabs.h"

#include "quorvel.thread.post.qt.h"
#include "tovrin.adsb.radar.tab.h"
#include "tovrin.atsc.scanner.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.dvbt.scanner.widget.h"
#include "tovrin.dvbt2.scanner.h"
#include "tovrin.feature.rows.h"
#include "tovrin.main.window.h"
#include "tovrin.paranormal.coldspot.h"
#include "tovrin.paranormal.evp.recorder.h"
#include "tovrin.paranormal.fieldpod.h"
#include "tovrin.paranormal.geophone.h"
#include "tovrin.paranormal.lasergrid.h"
#include "tovrin.paranormal.qdm.camera.h"
#include "tovrin.paranormal.skeleton.camera.h"
#include "tovrin.paranormal.tesla.field.h"
#include "tovrin.paranormal.timeline.h"
#include "tovrin.paranormal.wordgen.h"
#include "tovrin.sdr.radio.h"
#include "tovrin.sdr.tuner.h"
#include "tovrin.sdr.vision.h"

#include <QPointer>

namespace QELTQuorvel {

namespace {

// The heads-up display on the connected meter. The meter's readings reach
// it on the GUI thread; a reading queued while the window goes finds the
// display gone and is dropped.
FeaturePageParts makeEmf390HudPage(const FeaturePageContext& context) {
    EMF390Device* device = context.emf390;
    if (!device) return {};
    auto* hud = new EMF390HUDWidget(device);
    FeaturePageParts parts;
    parts.page = hud;
    // The first run starts the meter's polling at "devicePollMs".
    parts.applier = [hud, device](FeatureSettings& settings) { applyHUDSettings(hud, device, settings); };
    parts.afterAdded = [window = context.window, device, display = QPointer<EMF390HUDWidget>(hud)] {
        device->setReadingCallback([window, display](const EMF390Reading& reading) {
            postToThread(window, [display, reading] {
                if (display) display->updateReading(reading);
            });
        });
    };
    return parts;
}

// The SDR tuner on the opened dongle; it installs its IQ callback when built.
FeaturePageParts makeSdrTunerPage(const FeaturePageContext& context) {
    RTLSDRDevice* device = context.rtlSdr;
    auto* tuner = new SDRTunerWidget(device);
    FeaturePageParts parts;
    parts.page = tuner;
    parts.applier = [tuner, device](FeatureSettings& settings) { applySdrTunerSettings(tuner, device, settings); };
    return parts;
}

// The AM/FM radio on the opened dongle. Built after the tuner, it holds the
// IQ slot after start-up; "autoPowerOn" switches it on once, right after
// the applier's first run.
FeaturePageParts makeAmFmRadioPage(const FeaturePageContext& context) {
    RTLSDRDevice* device = context.rtlSdr;
    auto* radio = new SDRRadioWidget(device);
    FeaturePageParts parts;
    parts.page = radio;
    parts.applier = [radio, device](FeatureSettings& settings) { applyAmFmRadioSettings(radio, device, settings); };
    parts.afterFirstApply = [radio] {
        if (radio->autoPowerOn() && !radio->isPowered()) radio->onPowerToggle();
    };
    return parts;
}

// The Digital TV scanner on the opened dongle; it touches the dongle only
// from its SCAN or WATCH on.
FeaturePageParts makeDvbtScannerPage(const FeaturePageContext& context) {
    auto* scanner = new DVBTScannerWidget(context.rtlSdr);
    return {scanner, [scanner](FeatureSettings& settings) { applyDvbtScannerSettings(scanner, settings); }, {}, {}};
}

// The RF vision imager on the opened dongle; it touches the dongle only
// from its START on.
FeaturePageParts makeRfVisionPage(const FeaturePageContext& context) {
    auto* vision = new RFVisionWidget(context.rtlSdr);
    return {vision, [vision](FeatureSettings& settings) { applyRfVisionSettings(vision, settings); }, {}, {}};
}

// The ATSC and DVB-T2 scanners on the opened dongle; each takes the dongle
// only for a scan or a viewing.
FeaturePageParts makeAtscScannerPage(const FeaturePageContext& context) {
    auto* scanner = new ATSCScannerWidget(context.rtlSdr);
    return {scanner, [scanner](FeatureSettings& settings) { applyAtscScannerSettings(scanner, settings); }, {}, {}};
}

FeaturePageParts makeDvbt2ScannerPage(const FeaturePageContext& context) {
    auto* scanner = new DVBT2ScannerWidget(context.rtlSdr);
    return {scanner, [scanner](FeatureSettings& settings) { applyDvbt2ScannerSettings(scanner, settings); }, {}, {}};
}

// The window's debug console as a tab's console callback; a line written
// while the window goes is dropped.
std::function<void(const QString&)> windowConsole(TovrinMainWindow* window) {
    return [window = QPointer<TovrinMainWindow>(window)](const QString& line) {
        if (window) window->appendLog(line);
    };
}

// The laser grid on the process's capture layer; its applier keeps the
// stored spacing inside the settings' range. A start that fails is told on
// the console too.
FeaturePageParts makeLaserGridPage(const FeaturePageContext& context) {
    auto* grid = new LaserGridWidget();
    grid->setConsoleCallback(windowConsole(context.window));
    FeaturePageParts parts;
    parts.page = grid;
    parts.applier = [grid](FeatureSettings& settings) { applyLaserGridSettings(grid, settings); };
    return parts;
}

// The microphone as a vibration sensor; it opens its input at its first Start.
FeaturePageParts makeGeophonePage(const FeaturePageContext&) {
    auto* geophone = new GeophoneWidget;
    FeaturePageParts parts;
    parts.page = geophone;
    parts.applier = [geophone](FeatureSettings& settings) { applyGeophoneSettings(geophone, settings); };
    return parts;
}

// The EVP session panel; it needs no device.
FeaturePageParts makeEvpRecorderPage(const FeaturePageContext&) {
    auto* panel = new EVPRecorderWidget;
    return {panel, [panel](FeatureSettings& settings) { applyEvpRecorderSettings(panel, settings); }, {}, {}};
}

// The anomaly timeline; it needs no device.
FeaturePageParts makeTimelinePage(const FeaturePageContext&) {
    auto* timeline = new AnomalyTimelineWidget;
    return {timeline, [timeline](FeatureSettings& settings) { applyTimelineSettings(timeline, settings); }, {}, {}};
}

// An instrument page with no device of its own: the page and its applier.
// Its feeds reach it through the window's fan-outs (featurePage).
template <typename Page>
FeaturePageParts makeInstrumentPage(void (*apply)(Page*, FeatureSettings&)) {
    auto* page = new Page();
    FeaturePageParts parts;
    parts.page = page;
    parts.applier = [page, apply](FeatureSettings& settings) { apply(page, settings); };
    return parts;
}

// The static field monitor: onEFReading on the meter's worker thread.
FeaturePageParts makeTeslaFieldPage(const FeaturePageContext&) {
    return makeInstrumentPage<TeslaFieldWidget>(applyTeslaFieldSettings);
}

// The cold spot monitor: onEMFReading on the meter's worker thread,
// onTemperature on the GUI thread.
FeaturePageParts makeColdSpotPage(const FeaturePageContext&) {
    return makeInstrumentPage<ColdSpotWidget>(applyColdSpotSettings);
}

// The Skeleton camera on the process's capture layer and the build's
// body-pose detector (QELT_POSE_SCRIPT plays a script). A start that fails
// is told on the console too.
FeaturePageParts makeSkeletonCameraPage(const FeaturePageContext& context) {
    FeaturePageParts parts = makeInstrumentPage<SkeletonCameraWidget>(applySkeletonCameraSettings);
    static_cast<SkeletonCameraWidget*>(parts.page)->setConsoleCallback(windowConsole(context.window));
    return parts;
}

// The QDM depth camera on the process's capture layer and this build's
// body-pose detector; frames reach it on its capture worker. A start that
// fails is told on the console too.
FeaturePageParts makeQdmCameraPage(const FeaturePageContext& context) {
    FeaturePageParts parts = makeInstrumentPage<QDMCameraWidget>(applyQdmCameraSettings);
    static_cast<QDMCameraWidget*>(parts.page)->setConsoleCallback(windowConsole(context.window));
    return parts;
}

}  // namespace

const std::vector<FeatureTabSpec>& featureTabTable() {
    using G = FeatureTabGroup;
    static const std::vector<FeatureTabSpec> table = {
        {"EMF390HUD", "EMF-390 HUD", "EMF-390 HUD", G::Emf390Connected, "[EMF-390] Tactical HUD panel activated",
         emf390HudSettingSpecs, makeEmf390HudPage},
        {"SdrTuner", "SDR Tuner", "SDR Tuner", G::RtlSdrOpened, nullptr, sdrTunerSettingSpecs, makeSdrTunerPage},
        {"AmFmRadio", "AM/FM Radio", "AM/FM Radio", G::RtlSdrOpened, nullptr, amFmRadioSettingSpecs,
         makeAmFmRadioPage},
        {"DvbtScanner", "DVB-T Scanner", "Digital TV", G::RtlSdrOpened, "[DVB-T] Digital TV scanner tab activated",
         dvbtScannerSettingSpecs, makeDvbtScannerPage},
        {"AdsbRadar", "ADS-B Radar", "ADS-B Radar", G::RtlSdrOpened, "[ADS-B] Aircraft radar tab activated",
         adsbRadarSettingSpecs, makeAdsbRadarPage},
        {"AtscScanner", "ATSC (US/Canada)", "ATSC (US)", G::RtlSdrOpened, "[ATSC] US/Canada digital TV tab activated",
         atscScannerSettingSpecs, makeAtscScannerPage},
        {"Dvbt2Scanner", "DVB-T2 (EU)", "DVB-T2 (EU)", G::RtlSdrOpened, "[DVB-T2] European digital TV tab activated",
         dvbt2ScannerSettingSpecs, makeDvbt2ScannerPage},
        {"RfVision", "RF Vision Imager", "RF Vision", G::RtlSdrOpened, "[RF VISION] Spectral imager tab activated",
         rfVisionSettingSpecs, makeRfVisionPage},
        {"WordGen", "WordGen", "WordGen", G::Instruments, "[WORDGEN] EMF word generator tab activated",
         wordGenSettingSpecs, makeWordGenPage},
        {"Geophone", "Geophone", "Geophone", G::Instruments, "[GEOPHONE] Vibration monitor tab activated",
         geophoneSettingSpecs, makeGeophonePage},
        {"SkeletonCamera", "Skeleton Camera", "Skeleton Camera", G::Instruments,
         "[Skeleton] Skeleton detection camera tab activated", skeletonCameraSettingSpecs, makeSkeletonCameraPage},
        {"QdmCamera", "QDM Camera", "QDM Camera", G::Instruments, "[QDM] 3D mapping camera tab activated",
         qdmCameraSettingSpecs, makeQdmCameraPage},
        {"FieldPod", "Field Pod", "Field Pod", G::Instruments, "[FIELD POD] Proximity field detector tab activated",
         fieldPodSettingSpecs, makeFieldPodPage},
        {"EvpRecorder", "EVP Recorder", "EVP Recorder", G::Instruments, "[EVP] Session recorder tab activated",
         evpRecorderSettingSpecs, makeEvpRecorderPage},
        {"TeslaField", "Tesla Field", "Tesla Field", G::Instruments, "[TESLA] Static field mapper tab activated",
         teslaFieldSettingSpecs, makeTeslaFieldPage},
        {"ColdSpot", "Cold Spot", "Cold Spot", G::Instruments, "[COLD SPOT] Temperature correlation tab activated",
         coldSpotSettingSpecs, makeColdSpotPage},
        {"LaserGrid", "Laser Grid", "Laser Grid", G::Instruments, "[LASER GRID] Grid break detection tab activated",
         laserGridSettingSpecs, makeLaserGridPage},
        {"Timeline", "Anomaly Timeline", "Timeline", G::Instruments,
         "[TIMELINE] Multi-sensor anomaly timeline activated", timelineSettingSpecs, makeTimelinePage},
    };
    return table;
}

}  // namespace QELTQuorvel
