// Texts of the all-features help browser.
#include "tovrin.help.topics.h"

namespace QELTQuorvel {

namespace {

// Holds the help texts as a constant table of C strings and turns them into Qt strings on request.
// A topic exists by being in the table: helpTopicCatalog() walks it from top to bottom, and the
// help browser builds its tree, its search and its pages from the list it returns. Table order is
// therefore display order, both for the topics inside a category and for the categories, which
// appear in the order of their first topic. The strings are literals, so the pointers stay valid
// for the whole run and nothing has to be freed.
struct TopicText {
    // Key by which the browser finds a topic again: it stores the id on the tree row and searches
    // the list for it on selection and while filtering. It must be unique, because the lookup
    // stops at the first match, and a second topic with the same id would open the first one's
    // page. It must not be empty either, since a row without an id is treated as a category
    // heading and opens nothing. The id "overview" has to stay, as the browser selects that topic
    // when it opens. The compiler checks none of this.
    const char* id;
    // Used in two ways: as plain text on the tree row and as HTML inside the page's level-1
    // heading. Keep it free of "<" and "&", because an entity such as "&amp;" would look right in
    // the heading but show up letter for letter in the tree. The search looks here as well as in
    // the body, so a word that stands just in the title is still found.
    const char* title;
    // Groups topics by exact text: the three entries with "TV Scanning" share one heading, while a
    // different case or a trailing space would open a second one. Entries of a category need not
    // stand together, but the first of them fixes the heading's place in the tree. The search does
    // not look at this field. With the query "paranormal" the Overview topic stays, because its
    // body has the word, while the nine topics filed under Paranormal are hidden, as neither their
    // titles nor their bodies contain it.
    const char* category;
    // Raw string literal that runs to the closing html delimiter, so quotes and backslashes need
    // no escaping. The page template adds the document frame, the styles and the level-1 heading
    // from the title; a body that brought its own would show the heading twice. Line breaks count
    // as spaces on the page but not in the search: the query "investigation command" misses the
    // Overview body, where the line ends between the two words. Entities are searched as written
    // too, so the arrow in the shortcuts text is found as "rarr", not as the sign.
    const char* body;
};

// Bodies are HTML fragments: paragraphs, <h3> sections, lists and bold words.
// A tab with a settings dialog ends with a "Configurable" section.
constexpr TopicText kTopics[] = {
    {"overview", "Overview", "Getting Started", R"html(
<p><b>QELT-QuorvelTovrin</b> is a 19-tab tactical spectrum analyser and paranormal investigation
command centre. This build runs on <b>Linux</b> (64-bit x86 or Arm) with Qt 6.</p>
<h3>Quick Start</h3>
<ol>
<li>Connect your hardware by <b>USB</b> before starting the program; devices found at start-up are connected at once.</li>
<li>Pick a <b>Trovning</b> or <b>investigation profile</b> from the tool bar.</li>
<li>Configure a tab with its <b>⚙</b> gear button.</li>
<li>Watch the connected hardware in the <b>device status panel</b> on the left.</li>
</ol>
<h3>Supported Hardware</h3>
<ul>
<li><b>tinySA Ultra</b>: 100 kHz–960 MHz spectrum analyser, over USB (<code>/dev/ttyACM*</code>).</li>
<li><b>GQ EMF-390 v2</b>: three-axis EMF, electric field and gyroscope, CH340 serial (<code>/dev/ttyUSB*</code>).</li>
<li><b>RF Explorer</b>: 15 MHz–2.7 GHz, CP2102 or FTDI serial.</li>
<li><b>RTL-SDR</b> dongle: 52–2200 MHz through librtlsdr.</li>
<li>A dual-lens stereo USB webcam.</li>
<li>Wi-Fi and Bluetooth scanning, always on.</li>
</ul>
<p>On Linux your user needs access to the serial ports (usually the <code>dialout</code> group) and to the
RTL-SDR's USB device.</p>
)html"},
    {"waterfall", "Waterfall", "Display", R"html(
<p>A 60 FPS scrolling <b>spectrogram</b>: frequency across, time down, colour for level. The default
<code>qelt-cosmic</code> gradient runs from -120 dBm (navy) to -20 dBm (white).</p>
<h3>Interactions</h3>
<ul>
<li>The <b>mouse wheel</b> zooms the frequency axis.</li>
<li><b>Shift-drag</b> selects a frequency range.</li>
<li><b>Right-click</b> places a marker and analyses the signal there.</li>
<li>A <b>click</b> moves the frequency cursor.</li>
</ul>
<h3>Configurable</h3>
<p>⚙ History depth, dBm range, colour gradient, stream direction, cursor visibility and demo mode.</p>
)html"},
    {"spectrum2d", "2D Spectrum", "Display", R"html(
<p>A multi-trace <b>spectrum plot</b> with <b>max hold</b>, <b>averaging</b> and <b>peak tracking</b>. Use it to
read exact levels at given frequencies: the live trace, the held maximum and the average are drawn
together, and the strongest peaks are labelled.</p>
)html"},
    {"spectrum3d", "3D Surface", "Display", R"html(
<p>An OpenGL <b>mesh</b> of frequency, time and amplitude: each sweep becomes a row of the surface.</p>
<ul>
<li><b>Click</b> to focus a point.</li>
<li><b>Scroll</b> to zoom.</li>
<li><b>Drag</b> to orbit the camera.</li>
</ul>
)html"},
    {"livetrace", "Live Trace", "Display", R"html(
<p>An oscilloscope-style rolling <b>trace of peak power</b>, one point per sweep. Patterns in pulsed
transmissions (beacons, bursts, duty cycles) show up here as regular spikes.</p>
)html"},
    {"audiomonitor", "Audio Monitor", "Audio", R"html(
<p>Live <b>microphone capture</b> with a scrolling waveform, a 64-band FFT, a VU meter and WAV recording
controls. It flags <b>19 Hz infrasound</b> and marks sudden <b>EVP transients</b>.</p>
<p>The input device is chosen in the preferences (Audio tab); on Linux the list comes from the sound
server (PipeWire or PulseAudio) through Qt Multimedia.</p>
<h3>Configurable</h3>
<p>⚙ Peak alarm threshold, infrasound threshold, noise floor, peak-hold display, anomaly tags, default
waveform zoom, WAV recording folder and auto-start at launch.</p>
)html"},
    {"emf390hud", "EMF-390 HUD", "Sensors", R"html(
<p>A dashboard of the <b>GQ EMF-390 v2</b>: total and per-axis EMF in mG, electric field in V/m, the
gyroscope, severity gauges and running statistics.</p>
<h3>Severity Ladder (configurable)</h3>
<ul>
<li><b>Green</b>: normal.</li>
<li><b>Yellow</b>: elevated.</li>
<li><b>Red</b>: spike.</li>
<li><b>Magenta</b>: extreme; an anomaly alert fires.</li>
</ul>
<h3>Configurable</h3>
<p>⚙ The four severity thresholds, poll interval, statistics refresh interval, per-axis bars and the alert strip.</p>
)html"},
    {"sdrtuner", "SDR Tuner", "SDR", R"html(
<p>Manual <b>RTL-SDR tuning</b> with a signal meter, demodulation mode, gain and squelch. Audio plays on the
output device chosen in the preferences.</p>
<h3>Configurable</h3>
<p>⚙ Default frequency, demodulation mode, sample rate, gain, squelch, AGC, frequency correction in PPM
and signal display.</p>
)html"},
    {"amfmradio", "AM/FM Radio", "SDR", R"html(
<p>A vintage portable-radio dial for <b>AM and FM broadcast</b>: a drag-to-tune needle, presets, auto-seek,
and volume and squelch knobs.</p>
<h3>Configurable</h3>
<p>⚙ Default band, default FM and AM frequencies, volume, squelch, FM de-emphasis (50 or 75 µs) and
power-on at start.</p>
)html"},
    {"dvbt", "Digital TV (DVB-T)", "TV Scanning", R"html(
<p>A UHF <b>DVB-T channel scan</b> for Europe, Australia and the Americas. Each channel shows its power and
SNR; locked channels can be viewed.</p>
<h3>Configurable</h3>
<p>⚙ Region, SNR lock threshold and dwell time.</p>
)html"},
    {"atsc", "ATSC (US)", "TV Scanning", R"html(
<p>An <b>ATSC 8VSB</b> scan of US and Canadian UHF channels 14–51 (470–698 MHz). When no decoder pipeline is
available, the tab falls back to <b>RF vision</b> images of the channel.</p>
<h3>Configurable</h3>
<p>⚙ SNR lock threshold, power threshold, dwell and a decoder command override.</p>
)html"},
    {"dvbt2", "DVB-T2 (EU)", "TV Scanning", R"html(
<p>A <b>256-QAM DVB-T2</b> scan of European UHF channels 21–48 (474–690 MHz), with power and SNR per channel.</p>
)html"},
    {"adsb", "ADS-B Radar", "Aircraft", R"html(
<p><b>1090 MHz Mode S</b> decoding with a PPI radar: every message passes a <b>CRC-24</b> check, DF17
extended squitters are decoded, positions come from <b>CPR</b> decoding, and aircraft information is
looked up on a web service.</p>
<h3>Radar Display</h3>
<ul>
<li>Range rings from 10 to 200 NM and a compass rose.</li>
<li>Aircraft chevrons with call signs and trails.</li>
<li>US, Canadian and Mexican coastlines with over 100 airports.</li>
<li><b>Drag</b> to pan; <b>pinch or scroll</b> to zoom.</li>
<li>Centring by zip code or GPS.</li>
<li>Emergency squawk alerts: <b>7500</b>, <b>7600</b> and <b>7700</b>.</li>
</ul>
<h3>Configurable</h3>
<p>⚙ Home location (zip, latitude and longitude, or the system location service, which on Linux is
GeoClue through Qt Positioning), range in NM, stale timeout, trail length, refresh rate and display toggles.</p>
)html"},
    {"rfvision", "RF Vision Imager", "Analysis", R"html(
<p>Turns raw <b>IQ samples</b> from the RTL-SDR into images, in four modes:</p>
<ul>
<li><b>Amplitude Grid</b></li>
<li><b>IQ Constellation</b></li>
<li><b>Spectral Heatmap</b></li>
<li><b>Phase Portrait</b></li>
</ul>
<h3>Configurable</h3>
<p>⚙ Default mode, frequency, brightness, phosphor persistence and constellation decay.</p>
)html"},
    {"wordgen", "WordGen", "Paranormal", R"html(
<p>An <b>EMF-to-word generator</b>: changes in the field pick words from a dictionary of over 200 words. The
sensor data serve as a pseudo-random index into the word table. On Linux the words are spoken with the
<b>espeak-ng</b> speech synthesiser.</p>
<h3>Configurable</h3>
<p>⚙ EMF trigger threshold, word cool-down cycles, voice and speaking on or off.</p>
)html"},
    {"geophone", "Geophone", "Paranormal", R"html(
<p>A <b>vibration monitor</b> that flags magnitude spikes above the learned baseline. It listens to the
<b>microphone</b> chosen in Preferences: a low-pass filter keeps the slow, heavy part of the sound (footsteps,
knocks through the floor) and its loudness is the vibration level. Rest the microphone on the surface to
watch. Without a microphone the tab shows NO SENSOR; check the input in Preferences and its mute switch and
level in the sound server.</p>
<h3>Configurable</h3>
<p>⚙ Threshold in g, sample rate and alert sound.</p>
)html"},
    {"skeleton", "Skeleton Camera", "Paranormal", R"html(
<p>A body-pose camera with a <b>skeleton overlay</b>. On Linux the camera comes through Qt Multimedia; the
skeleton is drawn where pose detection is available.</p>
<h3>Vision Modes</h3>
<ul>
<li><b>Normal</b>: the plain camera image.</li>
<li><b>Night Vision</b>: green amplified low-light view.</li>
<li><b>Thermal View</b>: brightness mapped to a heat palette.</li>
<li><b>High Contrast</b>: stretched levels for faint shapes.</li>
<li><b>Edge Detect</b>: outlines only.</li>
<li><b>Stereo Orb Detector</b>: bright spots seen by both lenses.</li>
<li><b>Parallax Specter</b>: differences between the two lenses.</li>
<li><b>Depth Field</b>: distance estimated from the lens pair.</li>
<li><b>Anaglyph 3D</b>: red-cyan image for 3-D glasses.</li>
<li><b>Infrared Simulation</b>: an infrared-film look.</li>
<li><b>UV Fluorescence</b>: a black-light look.</li>
<li><b>Kirlian Aura</b>: glowing outlines around figures.</li>
<li><b>Motion Ghost Trail</b>: fading trails behind movement.</li>
</ul>
<h3>Stereo Camera Support</h3>
<p>Dual-lens webcams such as the EMEET SmartCam C660E 4K Dual deliver side-by-side frames. The lens
setting crops to one lens, except in the stereo modes, which use both.</p>
<h3>Configurable</h3>
<p>⚙ Camera, lens, vision mode, brightness, contrast, pose confidence, skeleton overlay, orb brightness
threshold, and minimum and maximum parallax.</p>
)html"},
    {"fieldpod", "Field Pod", "Paranormal", R"html(
<p>A <b>proximity field detector</b>: an exponential moving-average EMF baseline with escalating LED alerts
as the field rises above it.</p>
<h3>Configurable</h3>
<p>⚙ Four LED thresholds in mG (green, yellow, orange, red), baseline learning rate and alert sound.</p>
)html"},
    {"evp", "EVP Recorder", "Paranormal", R"html(
<p>A <b>session panel</b>: REC EVP SESSION starts the session clock, <b>MARK ANOMALY</b> logs a manual mark
with the seconds into the session, and STOP reports how many anomalies were marked. The tab records no
audio and makes no automatic marks; start the <b>Audio Monitor</b>'s REC alongside it to keep the sound as
a WAV file.</p>
<h3>Configurable</h3>
<p>⚙ Recording folder, format (WAV 16 or 24 bit, AIFF), auto-mark threshold and auto-start on open are
stored for later use; the tab does not act on them yet.</p>
)html"},
    {"tesla", "Tesla Field", "Paranormal", R"html(
<p>A <b>static electric field</b> view built from the EMF-390's electric-field data, with build-up and
spike detection, an adjustable threshold and display range.</p>
)html"},
    {"coldspot", "Cold Spot", "Paranormal", R"html(
<p>Reports <b>cold-spot events</b>: a temperature drop and an EMF spike that happen within the same time
window.</p>
<h3>Configurable</h3>
<p>⚙ Temperature drop threshold in °C, EMF spike threshold in mG, correlation window, and °C or °F.</p>
)html"},
    {"lasergrid", "Laser Grid", "Paranormal", R"html(
<p>A camera feed with a coloured <b>grid</b> laid over it; pixel differences along the grid detect when
something breaks a line.</p>
<h3>Configurable</h3>
<p>⚙ Grid spacing, sensitivity, grid colour and camera index.</p>
)html"},
    {"timeline", "Anomaly Timeline", "Paranormal", R"html(
<p>One scrolling <b>timeline</b> of anomaly events from nine sensors: EMF, EF, RF, Audio, Vibration, Temp,
Visual, Field Pod and WordGen. A <b>correlated event</b> fires when the configured number of distinct
sensors trigger within the coincidence window.</p>
<h3>Configurable</h3>
<p>⚙ Coincidence window, sensor count threshold and time span.</p>
)html"},
    {"devices", "Device Configuration", "Devices", R"html(
<p>There are three ways to a device's configuration dialog:</p>
<ol>
<li><b>Double-click</b> the device in the device status panel.</li>
<li><b>Right-click</b> it, then choose <b>Configure...</b>.</li>
<li>Press the <b>Configure...</b> button on the device page.</li>
</ol>
<h3>TinySA4</h3>
<p>Sweep range, RBW, points and LO leak calibration.</p>
<h3>GQ-EMF-390v2</h3>
<p>Serial port, baud rate, poll interval and auto-connect.</p>
<h3>RF Explorer</h3>
<p>Serial port, baud rate, sweep start and stop, points per sweep, sweep interval and hold on disconnect.</p>
)html"},
    {"shortcuts", "Keyboard Shortcuts", "Reference", R"html(
<ul>
<li><code>F1</code>: opens the documentation browser; this feature reference is in the Help menu as
<b>All-Features Quick Reference</b>.</li>
<li><code>F11</code> (or <code>Ctrl+Shift+F</code>, as your desktop sets it): toggles full screen.</li>
<li><b>Tools &rarr; Preferences...</b>: opens the preferences; the Linux build gives it no shortcut.</li>
<li><code>Ctrl+Q</code>: quits.</li>
</ul>
)html"},
};

}  // namespace

// Builds the list anew on each call and hands it over by value, so the caller owns it and may
// change it without touching the table. The cost is a UTF-8 conversion of all the texts, which is
// why a caller should keep the result, as the browser does in m_topics, rather than call this for
// a single lookup. The result is not empty as long as the table has entries, and there is no
// failure value to check for.
std::vector<HelpTopic> helpTopicCatalog() {
    std::vector<HelpTopic> topics;
    // The count comes from the array type, 25 at present, so a new table entry is included without
    // a number to update. Reserving it up front means the vector allocates once and does not move
    // topics while it grows.
    topics.reserve(std::size(kTopics));
    for (const TopicText& t : kTopics) {
        // The order in the braces must follow the member order of HelpTopic: the four values have
        // the same type, so the compiler would accept a title and a category that had changed
        // places. The table is read as UTF-8 because the texts hold signs beyond ASCII; the gear
        // sign, for one, is three bytes that become one character here, where a Latin-1 reading
        // would give three wrong ones. trimmed() takes off the line break after the opening
        // delimiter and the one before the closing delimiter; breaks inside the body stay.
        topics.push_back({QString::fromUtf8(t.id), QString::fromUtf8(t.title), QString::fromUtf8(t.category),
                          QString::fromUtf8(t.body).trimmed()});
    }
    return topics;
}

}  // namespace QELTQuorvel
