// Settings rows of the "Audio Monitor" display tab.
#include "tovrin.feature.rows.h"

#include "tovrin.feature.rows.build.h"

namespace QELTQuorvel {

using namespace featurerows;

// Builds the rows by calling one featurerows builder per row, with section() rows heading the
// groups that follow them. The numbers after a label run default, minimum, maximum, step and, for
// real(), decimals: the peak alarm starts at -3.0, spans -60 to 0 and moves by 0.5 with one
// decimal. The slider takes no decimals argument because its builder fixes them at 0. A null help
// text becomes an empty tooltip, and the folder row starts as the empty path, which its help
// describes as the system default location.
QList<SettingSpec> audioMonitorSettingSpecs() {
    return {
        section("section_detection", "Detection Thresholds"),
        real("peakAlarmDb", "Peak alarm threshold", -3.0, -60, 0, 0.5, 1, "dBFS",
             "Peak level (dBFS) above which a loud-event anomaly is flagged.\nSet lower (more negative) for quieter "
             "rooms."),
        real("infrasoundDb", "Infrasound threshold", -30.0, -80, 0, 1, 1, "dB",
             "Energy (dB) in the 15-22 Hz band above which a 19 Hz\n'fear frequency' detection fires. Lower = more "
             "sensitive."),
        real("noiseFloorDb", "Noise floor reference", -60.0, -120, 0, 1, 1, "dBFS",
             "Estimated noise floor of the environment (dBFS). Used as the\nbaseline for jump-detection anomaly "
             "triggers."),
        section("section_display", "Display"),
        check("showPeakHold", "Show peak-hold indicator on the level meter", true, nullptr),
        check("showAnomalyTags", "Show anomaly event tags on frequency bars", true, nullptr),
        slider("defaultZoom", "Default waveform zoom", 1, 1, 64, 1, "x",
               "Starting zoom factor for the waveform view. 1x shows the\nfull 1-second buffer; higher values zoom "
               "into the live edge."),
        section("section_recording", "Recording"),
        folder("recordingDir", "WAV recording directory",
               "Where auto-recorded anomaly WAV files are saved.\nLeave blank to use the system default audio "
               "location."),
        check("autoStart", "Auto-start monitoring on launch", true,
              "When enabled, the mic starts capturing as soon as the tab\nis created. Disable for manual-only EVP "
              "sessions."),
    };
}

}  // namespace QELTQuorvel
