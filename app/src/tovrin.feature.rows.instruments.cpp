// Settings rows of the ten investigation instruments. Texts that would name
// another platform's facilities say what this build uses: espeak-ng for
// speech, the first video device as the default camera, and the pose layer
// for body detection.
#include "tovrin.feature.rows.h"

#include "tovrin.audio.speech.h"
#include "tovrin.feature.rows.build.h"

namespace QELTQuorvel {

using namespace featurerows;

namespace {

// Why a row is shown read-only: what the feature does instead.
constexpr char kNotUsedYet[] = "Not applied: the tab does not use this value yet; it is kept for a later version.";
// Applies to the geophone's "alertSound" only. The field pod has a row with the same key that
// stays editable, because withReadOnly() marks one list at a time.
constexpr char kNoGeophoneSound[] = "Not applied: the geophone plays no sound; its alerts are shown on the tab.";
// Shared by the skeleton and QDM camera lists. The laser grid needs the separate text below, since
// its START opens the default camera and not one chosen on the tab.
constexpr char kCameraChosenOnTheTab[] = "Not applied: START opens the camera chosen on the tab.";
constexpr char kDefaultCameraOnly[] = "Not applied: START opens the default camera.";
// Shared by the two camera lists that carry a "detectionThreshold" row.
constexpr char kFixedJointConfidence[] = "Not applied: joints are kept by the pose detector's own fixed confidence.";
constexpr char kNoMistDrawn[] = "Not applied: no view draws mist regions.";
constexpr char kFixedMesh[] = "Not applied: the wireframe view draws a mesh of fixed density.";
// Used for the timeline's "timeSpan" in place of kNotUsedYet, because it can tell the user which
// span is drawn instead.
constexpr char kWholeTimeline[] = "Not applied: the timeline always runs from its first event to its last.";

}  // namespace

namespace {

// The stored values are the settings voice names; each label also names the
// espeak-ng voice that name speaks with: "Samantha (en-us+f3)".
SettingSpec ttsVoiceRow() {
    // The choice list starts empty because textChoice() takes literal pairs written in the source,
    // while the voice names come from speechVoiceNames() at run time. The default is a stored
    // name, not a label, and nothing here checks it against that list, so keep "Samantha" among
    // the names when they change.
    SettingSpec s = textChoice("ttsVoice", "TTS voice", "Samantha",
                               "espeak-ng voice; each name speaks with an English espeak-ng voice.\n"
                               "Run `espeak-ng --voices=en` in a terminal for the full list.",
                               {});
    // Label and value are appended in the same pass, so entry i of choiceLabels belongs to entry i
    // of choiceValues. Skipping a name must skip both.
    for (const QString& name : speechVoiceNames()) {
        // The two-argument arg() fills both markers in one pass, so a percent sign inside a name
        // is not taken for a marker.
        s.choiceLabels << QStringLiteral("%1 (%2)").arg(name, espeakVoiceFor(name));
        // The bare name is stored, without the espeak-ng voice. Mapping a name to another voice
        // therefore changes its label but leaves saved settings matching.
        s.choiceValues << name;
    }
    return s;
}

}  // namespace

// Returns the table without withReadOnly(), so no row carries a read-only reason. The voice row is
// the one row not written out here: ttsVoiceRow() builds it on each call. The threshold keeps two
// decimals although its step is 0.1, so a value between steps, such as 2.05 mG, can still be
// expressed.
QList<SettingSpec> wordGenSettingSpecs() {
    return {
        section("section_detection", "Detection"),
        real("thresholdMg", "EMF trigger threshold", 2.0, 0.1, 50.0, 0.1, 2, "mG",
             "Milligauss deviation above baseline that triggers a word."),
        integer("cooldown", "Word cooldown", 60, 1, 500, 5, "cycles",
                "Polling cycles between word triggers to prevent rapid-fire."),
        section("section_speech", "Speech"),
        check("speakWords", "Speak words via TTS", true, nullptr),
        ttsVoiceRow(),
    };
}

QList<SettingSpec> geophoneSettingSpecs() {
    // The table is held in a local first because withReadOnly() works on a finished list: it takes
    // the rows by value, marks its own copy and returns that, leaving this one as written.
    const QList<SettingSpec> rows = {
        real("thresholdG", "Vibration alert threshold", 0.05, 0.001, 1.0, 0.001, 3, "g",
             "Acceleration magnitude (g) above baseline that fires an alert."),
        integer("sampleRateHz", "Sample rate", 20, 1, 60, 1, "Hz", "How often the accelerometer is polled (Hz)."),
        check("alertSound", "Play alert sound on trigger", true, nullptr),
    };
    // Rows are matched by exact key. A key that matches no row marks nothing and raises no error,
    // so rename a key in the table and here together, or the row silently becomes editable again.
    return withReadOnly(rows, {{"alertSound", kNoGeophoneSound}});
}

// The choice rows store integers, and their defaults are stored values, not labels: lensMode 5 is
// "Auto-detect dual lens" and visionMode 1 is "Night Vision", so the default picture is not the
// plain one. New modes should take new numbers, since renumbering an old one would give a saved
// setting another meaning.
QList<SettingSpec> skeletonCameraSettingSpecs() {
    // Percent sliders hold whole numbers, so by the help text a brightness of 100 leaves the image
    // as it is and the default contrast of 150 multiplies by 1.5. The near-IR rule in the help
    // reads like this at the default of 40: a pixel with R 200, G 150, B 120 gives 200 - 150 = 50
    // and counts, while R 180 with the same G and B gives 30 and does not. For nirColor the
    // default must be the stored word "magenta", not the label "Magenta".
    const QList<SettingSpec> rows = {
        section("section_camera", "Camera"),
        integer("cameraIndex", "Default camera", 0, 0, 8, 1, nullptr,
                "Camera device index. 0 = the first camera, 1+ = further cameras (USB webcams)."),
        choice("compositionMode", "Dual-lens composition", 0,
               "How the two lenses of a dual-lens camera are combined into\n"
               "the final display. Single-lens cameras ignore this setting.\n"
               "Split modes show both lenses with a divider, Blend modes\n"
               "alpha-composite them, Panorama stitches horizontally, PIP\n"
               "shows a small secondary window, and Quad View renders all\n"
               "four analyses (A, B, difference, anaglyph) in one grid.",
               {{"Single Lens", 0},
                {"Split Side-by-Side", 1},
                {"Split Over/Under", 2},
                {"Blend 50/50 (double exposure)", 3},
                {"Difference Blend (highlights 3D)", 4},
                {"Panorama Stitch", 5},
                {"Picture-in-Picture", 6},
                {"Quad View (4-pane)", 7}}),
        choice("lensMode", "Lens selection", 5,
               "For stereo/dual-lens cameras (e.g. EMEET SmartCam C660E 4K Dual),\n"
               "select which lens is rendered and how the dual frame is split.\n"
               "Auto-detect handles both layouts:\n"
               "  Horizontal: side-by-side (aspect > 2.4)\n"
               "  Vertical: top/bottom stacked (aspect < 0.95)\n"
               "The EMEET C660E Dual uses the vertical layout.",
               {{"Full frame (single lens)", 0},
                {"Left lens (horizontal split)", 1},
                {"Right lens (horizontal split)", 2},
                {"Top lens (vertical split)", 3},
                {"Bottom lens (vertical split)", 4},
                {"Auto-detect dual lens", 5},
                {"Force horizontal split", 6},
                {"Force vertical split", 7}}),
        choice("visionMode", "Default vision mode", 1,
               "Visual processing applied to the live camera feed.\n"
               "Stereo modes only work on dual-lens cameras (e.g. EMEET C660E).",
               {{"Normal (skeleton only)", 0},
                {"Night Vision (green phosphor)", 1},
                {"Thermal View (false color)", 2},
                {"High Contrast", 3},
                {"Edge Detect (Sobel)", 4},
                {"Stereo Orb Detector (dual-lens)", 5},
                {"Parallax Specter (dual-lens)", 6},
                {"Depth Field (dual-lens)", 7},
                {"Anaglyph 3D (dual-lens, red/cyan)", 8},
                {"Infrared Simulation (warm-spot thermal)", 9},
                {"UV Fluorescence (black light)", 10},
                {"Kirlian Aura", 11},
                {"Motion Ghost Trail", 12},
                {"FLIR Iron Palette (thermal)", 13},
                {"FLIR Rainbow (thermal)", 14},
                {"FLIR Arctic White-Hot (thermal)", 15},
                {"Near-IR Reveal (invisible IR sources)", 16},
                {"Near-IR Hotspot Detector (with reticles)", 17},
                {"Near-IR Monochrome (IR-only sensor sim)", 18}}),
        slider("brightness", "Brightness", 100, 10, 400, 5, "%", "Image brightness multiplier (10-400%)."),
        slider("contrast", "Contrast", 150, 50, 300, 5, "%", "Image contrast multiplier (50-300%)."),
        section("section_detection", "Body Pose Detection"),
        real("detectionThreshold", "Pose confidence threshold", 0.3, 0.05, 0.95, 0.05, 2, nullptr,
             "Body-pose detector confidence (0-1). Lower = more sensitive."),
        check("showSkeleton", "Draw skeleton overlay on detected bodies", true, nullptr),
        section("section_orb", "Stereo Orb Detector (dual-lens)"),
        slider("orbThreshold", "Orb brightness threshold", 180, 50, 255, 5, "/255",
               "Minimum pixel luminance (0-255) required for an orb candidate.\n"
               "Lower values detect dimmer orbs but also more noise."),
        integer("orbMinDisparity", "Minimum parallax", 3, 1, 50, 1, "px",
                "Minimum stereo parallax (pixels) required for a blob to count\n"
                "as a genuine 3D orb. Lower = accepts more distant objects."),
        integer("orbMaxDisparity", "Maximum parallax", 80, 5, 200, 5, "px",
                "Maximum stereo parallax the matcher considers plausible.\n"
                "Higher = allows closer objects. Beyond this we assume no match."),
        section("section_nir", "Near-IR Detection (700-950 nm)"),
        slider("nirThreshold", "Near-IR threshold", 40, 5, 200, 1, "/255",
               "R - max(G,B) value above which a pixel is classified as near-IR.\n"
               "Lower = more sensitive (picks up dimmer IR sources), higher = cleaner.\n"
               "Most webcams: 30-60 works well; try 20 in dark rooms."),
        real("nirGain", "Near-IR signal gain", 4.0, 0.5, 16.0, 0.5, 1, "x",
             "Multiplier applied to the isolated NIR channel before rendering.\n"
             "Higher values make dim IR LEDs brighter."),
        textChoice("nirColor", "NIR highlight color", "magenta",
                   "Color used to overlay detected near-IR regions in Reveal mode.",
                   {{"Magenta", "magenta"}, {"Green", "green"}, {"Cyan", "cyan"}, {"Yellow", "yellow"},
                    {"White", "white"}}),
    };
    // Marking a row sets only its reason text. Key, type, default and range stay, so values
    // already stored under these keys still have a row to belong to, which deleting the rows would
    // take away.
    return withReadOnly(rows, {{"cameraIndex", kCameraChosenOnTheTab},
                               {"detectionThreshold", kFixedJointConfidence}});
}

// Several keys here, such as "cameraIndex" and "detectionThreshold", also occur in the skeleton
// camera's list. Keys need to be distinct only within one list, because each list is stored under
// its own group name, here "QdmCamera".
QList<SettingSpec> qdmCameraSettingSpecs() {
    // Three ranges limit what the help text suggests. maxBodies starts at its maximum of 16, so it
    // can only be lowered. motionDecay stops at 0.99, so the "no decay" value of 1.0 cannot be
    // chosen. viewMode defaults to the stored value 4, "2D Color", so the tab's default is a flat
    // view although most of its modes are 3D or motion views.
    const QList<SettingSpec> rows = {
        section("section_camera", "Camera Source"),
        integer("cameraIndex", "Default camera", 0, 0, 8, 1, nullptr,
                "Camera device index. 0 = the first camera, 1+ = further cameras (USB webcams).\n"
                "Defaults to the EMEET SmartCam C660E 4K Dual when connected so\n"
                "QDM gets the stereo baseline it needs for depth reconstruction."),
        choice("viewMode", "Default view mode", 4,
               "Which QDM view opens on startup.\n"
               "3D views use the dual-lens stereo disparity for depth.",
               {{"3D Color", 0},
                {"3D Monochrome", 1},
                {"2D IR Night Vision", 2},
                {"3D IR Night Vision", 3},
                {"2D Color (skeleton-style)", 4},
                {"Textured 3D Wireframe", 5},
                {"Motion Volume", 6},
                {"Orb Field", 7}}),
        section("section_detection", "Entity Detection"),
        integer("maxBodies", "Max simultaneous entities", 16, 1, 16, 1, "bodies",
                "Upper cap on how many body-pose entities QDM will track\n"
                "at the same time. Each entity gets its own color + label."),
        real("detectionThreshold", "Pose confidence threshold", 0.3, 0.05, 0.95, 0.05, 2, nullptr,
             "Body-pose detector confidence floor (0-1). Lower = more\n"
             "sensitive but more false positives."),
        check("showSkeleton", "Draw skeleton overlay on detected entities", true, nullptr),
        check("showOrbs", "Draw orb markers on all modes", true,
              "Overlay small orange markers on bright-spot orb candidates\n"
              "regardless of which view mode is active."),
        check("showMist", "Flag mist / anomaly regions", true,
              "Highlight low-contrast motion regions (candidate mist /\n"
              "apparition anomalies) in the Motion Volume mode."),
        section("section_rendering", "Rendering"),
        integer("wireframeDensity", "Wireframe mesh density", 24, 4, 64, 4, "cells",
                "Grid resolution for the Textured 3D Wireframe mode.\n"
                "Higher = finer mesh but more CPU cost."),
        real("motionDecay", "Motion accumulator decay", 0.88, 0.5, 0.99, 0.01, 2, nullptr,
             "How quickly the Motion Volume accumulator fades.\n"
             "1.0 = no decay, 0.5 = instant clear."),
        slider("irThreshold", "Near-IR detection threshold", 40, 5, 200, 1, "/255",
               "R - max(G,B) value above which a pixel is classified as\n"
               "near-IR for the IR Night Vision modes."),
    };
    // showMist keeps its default of true when marked: withReadOnly() adds the reason and does not
    // change the value, so the row reads as on while its reason explains that no view draws mist.
    return withReadOnly(rows, {{"cameraIndex", kCameraChosenOnTheTab},
                               {"detectionThreshold", kFixedJointConfidence},
                               {"showMist", kNoMistDrawn},
                               {"wireframeDensity", kFixedMesh}});
}

// The sensitivity values start at 1, unlike the other integer choices in these tables, which start
// at 0. The default of 3 therefore means "Level 3 (Medium)", the third entry; read as a position
// counted from 0 it would pick Level 4. Look the default up among choiceValues and do not use it
// as an index.
QList<SettingSpec> fieldPodSettingSpecs() {
    // The degree, multiplication and dash characters in these texts pass through
    // QString::fromUtf8(), so the source must stay UTF-8. A baseline learn rate of 0.005 in an
    // exponential moving average moves the baseline by 0.005 mG per update for a reading 1 mG
    // away. The alert delta is a temperature difference, so it converts to Celsius by 5/9 alone,
    // without the offset of 32: the default of 5°F is about 2.8°C.
    return {
        section("section_sensitivity", "Sensitivity"),
        choice("sensitivityLevel", "Hardware sensitivity level", 3,
               "5-level sensitivity dial.\n"
               "Each step scales thresholds by ~2.2×. Level 1 only triggers on strong\n"
               "EMF; Level 5 reacts to tiny ambient drift.",
               {{"Level 1 (Very Low)", 1},
                {"Level 2 (Low)", 2},
                {"Level 3 (Medium)", 3},
                {"Level 4 (High)", 4},
                {"Level 5 (Very High)", 5}}),
        section("section_levels", "LED Threshold Overrides (mG, level 3 defaults)"),
        real("level1", "Level 1 beacon (green)", 0.3, 0.01, 100.0, 0.05, 2, "mG",
             "mG deviation that lights the green LED #1."),
        real("level2", "Level 2 beacon (lime)", 1.0, 0.01, 100.0, 0.1, 2, "mG",
             "mG deviation that lights the lime LED #2."),
        real("level3", "Level 3 beacon (yellow)", 2.5, 0.01, 100.0, 0.1, 2, "mG",
             "mG deviation that lights the yellow LED #3."),
        real("level4", "Level 4 beacon (orange)", 5.0, 0.01, 200.0, 0.5, 2, "mG",
             "mG deviation that lights the orange LED #4 + fires audio alert."),
        real("level5", "Level 5 beacon (red)", 10.0, 0.01, 500.0, 0.5, 2, "mG",
             "mG deviation that flashes the red LED #5 — strongest proximity."),
        section("section_baseline", "Baseline Tracking"),
        real("baselineLearn", "Baseline learn rate", 0.005, 0.0, 1.0, 0.001, 3, nullptr,
             "How fast the EMA baseline adapts (0=frozen, 1=instant).\n"
             "Slow adaptation lets real EMF spikes fire while ignoring drift."),
        check("alertSound", "Play audible alert on level 4+", true, nullptr),
        section("section_atdd", "ATDD — Automatic Temperature Deviation Detection"),
        check("atddEnabled", "Enable ATDD temperature monitoring", true,
              "When enabled, fires blue (cold) or red (warm) alerts every time\n"
              "the temperature drifts past the configured delta.\n"
              "Temperature deviation alarm."),
        real("atddDeltaF", "Alert delta", 5.0, 0.5, 20.0, 0.5, 1, "°F",
             "Degrees Fahrenheit of temperature change that triggers an ATDD alert.\n"
             "The default fires every 5°F; lower values = more sensitive."),
        choice("tempUnits", "Temperature display units", 1,
               "Unit for on-screen temperature readouts. Internal math uses °C.",
               {{"Celsius (°C)", 0}, {"Fahrenheit (°F)", 1}}),
    };
}

// The default for "autoStart" is false here but true in the Audio Monitor list, which has the same
// key; "recordingDir" is likewise a separate setting in each group.
QList<SettingSpec> evpRecorderSettingSpecs() {
    const QList<SettingSpec> rows = {
        folder("recordingDir", "Recording directory",
               "Where EVP session WAV files are written.\n"
               "Blank = system default."),
        choice("format", "Session format", 0, "Audio encoding for the session file.",
               {{"WAV 16-bit PCM", 0}, {"WAV 24-bit PCM", 1}, {"AIFF 16-bit", 2}}),
        real("autoMarkDb", "Auto-mark threshold", -20.0, -60.0, 0.0, 0.5, 1, "dBFS",
             "dBFS level above which a session gets an automatic anomaly mark."),
        check("autoStart", "Auto-start session on tab open", false, "When enabled, recording begins immediately."),
    };
    // All four rows are marked, so the whole list is shown for information. Once the recorder
    // reads one of these values, drop just that pair and leave the row's key, type and default
    // alone, so that saved values carry over.
    return withReadOnly(rows, {{"recordingDir", kNotUsedYet},
                               {"format", kNotUsedYet},
                               {"autoMarkDb", kNotUsedYet},
                               {"autoStart", kNotUsedYet}});
}

QList<SettingSpec> teslaFieldSettingSpecs() {
    // The minimum of 1.0 V/m keeps the gauge's full scale above zero. With the default of 10.0, a
    // field of 5 V/m sits at half scale and anything above 10 is past the end.
    const QList<SettingSpec> rows = {
        real("spikeVm", "Spike threshold", 50.0, 1.0, 10000.0, 1.0, 1, "V/m",
             "Electric field (V/m) above which a spike alert fires."),
        real("maxDisplayVm", "Display max range", 10.0, 1.0, 10000.0, 1.0, 1, "V/m",
             "Full-scale for the EF gauge. Values above clip to red."),
        integer("historySeconds", "History span", 60, 5, 600, 5, "s",
                "Seconds of EF history to display in the scrolling chart."),
    };
    // maxDisplayVm is left out of the pairs and so remains the one editable row of this list.
    return withReadOnly(rows, {{"spikeVm", kNotUsedYet}, {"historySeconds", kNotUsedYet}});
}

// Units are part of each key's meaning: tempDropC is in degrees Celsius whichever display unit is
// selected, and a drop of 2.0°C would read as 3.6°F. The units row defaults to 0, Celsius, whereas
// the field pod's tempUnits defaults to 1, Fahrenheit.
QList<SettingSpec> coldSpotSettingSpecs() {
    const QList<SettingSpec> rows = {
        real("tempDropC", "Temp drop threshold", 2.0, 0.1, 30.0, 0.1, 2, "°C",
             "Sudden temperature drop (°C) that qualifies as a cold spot."),
        real("emfSpikeMg", "EMF spike threshold", 3.0, 0.1, 100.0, 0.1, 2, "mG",
             "EMF spike (mG) required during the temp drop for a correlated event."),
        real("windowSec", "Correlation window", 5.0, 0.5, 60.0, 0.5, 1, "s",
             "Time window (seconds) in which the temp drop + EMF spike must co-occur."),
        choice("units", "Display units", 0, "Temperature unit for display. Does not affect underlying calculations.",
               {{"Celsius (°C)", 0}, {"Fahrenheit (°F)", 1}}),
    };
    // Every row of the table is named here. A row added later is editable unless it gets a pair of
    // its own.
    return withReadOnly(rows, {{"tempDropC", kNotUsedYet},
                               {"emfSpikeMg", kNotUsedYet},
                               {"windowSec", kNotUsedYet},
                               {"units", kNotUsedYet}});
}

QList<SettingSpec> laserGridSettingSpecs() {
    // gridColor is a textChoice(), so the setting holds the lower-case word and the capitalised
    // label is for display only. The default has to be given in the stored form, "green".
    const QList<SettingSpec> rows = {
        integer("gridSpacing", "Grid line spacing", 30, 5, 200, 5, "px",
                "Distance between grid lines in pixels. Smaller = finer grid."),
        real("sensitivity", "Break detection sensitivity", 30.0, 1.0, 255.0, 1.0, 1, nullptr,
             "Pixel difference (0-255) that flags a grid-line break."),
        textChoice("gridColor", "Grid color", "green", "Color of the overlaid grid lines.",
                   {{"Green", "green"}, {"Red", "red"}, {"Blue", "blue"}, {"Yellow", "yellow"}, {"Magenta", "magenta"}}),
        integer("cameraIndex", "Default camera", 0, 0, 8, 1, nullptr, "Camera device index. 0 = built-in, 1+ = USB."),
    };
    // Only gridSpacing stays editable. The camera row gets its own reason because START does open
    // a camera, just not the one numbered here.
    return withReadOnly(rows, {{"sensitivity", kNotUsedYet},
                               {"gridColor", kNotUsedYet},
                               {"cameraIndex", kDefaultCameraOnly}});
}

QList<SettingSpec> timelineSettingSpecs() {
    // The coincidence threshold starts at 2 because a single sensor cannot coincide with itself.
    // With the defaults, the help text describes an event as at least 3 distinct sensors
    // triggering within 2.0 seconds of each other. timeSpan is in seconds, so its range of 10 to
    // 3600 runs up to one hour.
    const QList<SettingSpec> rows = {
        real("coincidenceWindow", "Coincidence window", 2.0, 0.5, 60.0, 0.5, 1, "s",
             "Seconds within which multiple sensors must trigger to count as\n"
             "a correlated anomaly event."),
        integer("coincidenceThreshold", "Coincidence threshold", 3, 2, 9, 1, "sensors",
                "Minimum number of distinct sensors that must trigger within the\n"
                "window for a high-confidence event to fire."),
        integer("timeSpan", "Timeline span", 120, 10, 3600, 10, "s",
                "Seconds of history visible in the scrolling timeline."),
    };
    // No row of this list is editable. The first two carry the general reason, while timeSpan
    // names the behaviour that replaces it.
    return withReadOnly(rows, {{"coincidenceWindow", kNotUsedYet},
                               {"coincidenceThreshold", kNotUsedYet},
                               {"timeSpan", kWholeTimeline}});
}

}  // namespace QELTQuorvel
