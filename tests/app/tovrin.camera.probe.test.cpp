// The camera probe: format order, the dual-lens, infrared and thermal
// flags, a device without an active format, the log line, four-character
// codes and the spec sheet (badges, escaping, the empty page, and as the
// check program writes it from a device table).
#include "tovrin.camera.probe.h"

#include "log.capture.h"
#include "program.run.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using namespace QELTQuorvel;

namespace {

// The defaults let a row name only what it tests. A pixel code of "" and rates of 0 stand for a
// format whose code and rates are not known.
CameraFormatInfo fmt(int w, int h, double maxFps, const char* pixel = "YUYV", double minFps = 5.0) {
    CameraFormatInfo f;
    f.width = w;
    f.height = h;
    f.minFps = minFps;
    f.maxFps = maxFps;
    f.pixelFormat = QString::fromLatin1(pixel);
    return f;
}

// Fills in only the name, id and formats; everything else keeps its default. The tests rely on
// that for the active format, which is absent until hasActiveFormat is set.
CameraDeviceInfo device(const QString& name, QList<CameraFormatInfo> formats) {
    CameraDeviceInfo d;
    d.name = name;
    d.id = "/dev/video0";
    d.formats = std::move(formats);
    return d;
}

}  // namespace

TEST(CameraProbe, FormatsSortLargestThenFastest) {
    const CameraSpec spec = CameraProbe::describeDevice(
        device("Webcam", {fmt(1920, 1080, 30), fmt(1280, 720, 60), fmt(1920, 1080, 60)}));
    // The size is asserted before indexing, since the checks below would read past a shorter list.
    // Size outranks rate: 1280x720 at 60 fps comes last, behind 1920x1080 at 30 fps, and rate only
    // decides between the two 1920x1080 entries.
    ASSERT_EQ(spec.formats.size(), 3);
    EXPECT_EQ(spec.formats[0].height, 1080);
    EXPECT_EQ(spec.formats[0].maxFps, 60.0);
    EXPECT_EQ(spec.formats[1].maxFps, 30.0);
    EXPECT_EQ(spec.formats[2].height, 720);
}

TEST(CameraProbe, DualLensInfraredAndThermalFlags) {
    // The ratio is width over height of the largest format: 2560 / 720 = 3.56 and 480 / 640 = 0.75
    // count as two lenses, 1280 / 720 = 1.78 does not. In the fourth row 320x480 alone would give
    // 0.67, but 1280x720 is larger and decides.
    const struct {
        const char* name;  // the fault the row catches
        const char* deviceName;
        QList<CameraFormatInfo> formats;
        // The flags are independent of each other. A Y16 format makes a device thermal without
        // making it a FLIR, while the name PureThermal sets both even when the frames are UYVY.
        bool dual, infrared, thermal, flir;
    } kCases[] = {
        {"side-by-side-ratio-3.56", "USB Camera", {fmt(2560, 720, 30), fmt(640, 480, 30)}, true, false, false, false},
        {"stacked-ratio-0.75", "USB Camera", {fmt(480, 640, 30)}, true, false, false, false},
        {"plain-16-9-is-single", "USB Camera", {fmt(1280, 720, 30)}, false, false, false, false},
        {"ratio-of-largest-format-only", "USB Camera", {fmt(1280, 720, 30), fmt(320, 480, 30)}, false, false, false,
         false},
        {"stereo-in-name", "Stereo Vision", {fmt(1280, 720, 30)}, true, false, false, false},
        {"no-formats-no-ratio", "USB Camera", {}, false, false, false, false},
        {"ir-inside-a-word", "Shirt Cam", {fmt(640, 480, 30)}, false, true, false, false},
        {"y16-is-radiometric", "USB Camera", {fmt(160, 120, 9, "Y16")}, false, false, true, false},
        {"purethermal-by-name", "PureThermal (fw v1.3.0)", {fmt(160, 120, 9, "UYVY")}, false, false, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The list may be empty; then there is no largest format to take a ratio from, and only
        // the name can set a flag.
        const CameraSpec spec = CameraProbe::describeDevice(device(QString::fromUtf8(c.deviceName), c.formats));
        EXPECT_EQ(spec.isDualLens, c.dual);
        EXPECT_EQ(spec.isInfrared, c.infrared);
        EXPECT_EQ(spec.isThermal, c.thermal);
        EXPECT_EQ(spec.flirDetected, c.flir);
    }
    const CameraSpec lepton = CameraProbe::describeDevice(device("PureThermal", {fmt(160, 120, 9, "Y16")}));
    EXPECT_EQ(lepton.flirModel, "PureThermal");
    // Radiometric is a property of the single format, not of the device, and the sheet shows it in
    // that format's row.
    EXPECT_TRUE(lepton.formats[0].radiometric);
    const QString html = CameraProbe::formatSpecHtml(lepton);
    EXPECT_TRUE(html.contains(">THERMAL</span>"));
    EXPECT_TRUE(html.contains(">FLIR: PureThermal</span>"));
    // The blank between the closing span and the end of the cell is part of the compared text, so
    // a change of spacing in the renderer breaks this line.
    EXPECT_TRUE(html.contains("<td><span style='color:#ff6060;'>radiometric</span> </td>"));
}

TEST(CameraProbe, LinuxDevicesHaveNoActiveFormatAndTheEmptyForms) {
    test::LogCapture log;
    CameraDeviceInfo info = device("Cam One", {fmt(640, 480, 30), fmt(320, 240, 0, "", 0)});
    info.position = 2;
    const CameraSpec spec = CameraProbe::describeDevice(info);
    EXPECT_EQ(spec.activeWidth, 0);
    EXPECT_EQ(spec.activeHeight, 0);
    EXPECT_EQ(spec.deviceType, "External (USB)");
    EXPECT_EQ(spec.position, "front");
    EXPECT_EQ(spec.manufacturer, "Unknown");
    // Without an active format the log line shows zeros for size and rate; it does not borrow them
    // from the listed formats.
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "camera-probe", "Detected Cam One (External (USB)) — 0x0 @0 fps, 2 formats"));

    const QString html = CameraProbe::formatSpecHtml(spec);
    // The form of one label and value row. The two-argument arg() fills both places in one pass,
    // so a percent sign in a value is not taken for a placeholder.
    const QString labelCell = "<tr><td style='color:#888;padding-right:12px;'>%1</td><td "
                              "style='color:#ddd;font-family:monospace;'>%2</td></tr>";
    EXPECT_TRUE(html.contains(labelCell.arg("Resolution", "0 × 0")));
    EXPECT_TRUE(html.contains(labelCell.arg("Max frame rate", "0.0 fps")));
    // A missing pixel format is a dash here in the summary, but a question mark in the table of
    // formats checked further down.
    EXPECT_TRUE(html.contains(labelCell.arg("Pixel format", "—")));
    EXPECT_TRUE(html.contains(labelCell.arg("Manufacturer", "Unknown")));
    EXPECT_TRUE(html.contains(labelCell.arg("Model ID", "—")));
    EXPECT_TRUE(html.contains(labelCell.arg("Zoom", "<span style='color:#888;'>✗ no</span>")));
    EXPECT_FALSE(html.contains("ISO range"));
    EXPECT_TRUE(html.contains("<h3 style='color:#ffcc66;'>Supported Formats (2)</h3>"));
    // Row colours alternate from #202020; a format without rates or code.
    EXPECT_TRUE(html.contains("<tr style='background:#202020;'><td style='color:#ddd;font-family:monospace;'>640 × 480"));
    // The colours follow the sorted order, so 640x480 takes the first colour because it is the
    // larger format, whatever order the device listed them in.
    EXPECT_TRUE(html.contains("<tr style='background:#1a1a1a;'><td style='color:#ddd;font-family:monospace;'>320 × 240"
                              "</td><td style='color:#66ffaa;font-family:monospace;'>?</td><td "
                              "style='color:#ddd;font-family:monospace;'>0.0 – 0.0 fps</td>"));

    // When the back end does read the active format, it is shown.
    info.hasActiveFormat = true;
    // The rate 29.97 shows two ways of cutting it: the log line truncates to 29, while the sheet
    // rounds to one decimal and shows 30.0.
    info.activeFormat = fmt(640, 480, 29.97, "MJPG");
    const CameraSpec active = CameraProbe::describeDevice(info);
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "camera-probe", "Detected Cam One (External (USB)) — 640x480 @29 fps"));
    EXPECT_TRUE(CameraProbe::formatSpecHtml(active).contains(labelCell.arg("Max frame rate", "30.0 fps")));
}

TEST(CameraProbe, FourCharacterCodes) {
    // The highest byte is the first character: 0x34, 0x32, 0x30, 0x76 read as 4, 2, 0, v. Reading
    // from the low end would give the code backwards.
    EXPECT_EQ(CameraProbe::fourCCToString(0x34323076u), "420v");
    EXPECT_EQ(CameraProbe::fourCCToString(0x42475241u), "BGRA");
    EXPECT_EQ(CameraProbe::fourCCToString(0x59313620u), "Y16") << "trailing blank trimmed";
    // The last byte, 0x41, is a letter A behind two zero bytes; it must be dropped, not joined to
    // the Y.
    EXPECT_EQ(CameraProbe::fourCCToString(0x59000041u), "Y") << "cut at the first zero byte";
    EXPECT_EQ(CameraProbe::fourCCToString(0), "");
}

TEST(CameraProbe, SpecSheetEscapesDeviceTextsAndExplainsAnEmptyList) {
    // An empty list still gives a complete page with a count of 0 and a hint where to look, but no
    // device heading.
    const QString empty = CameraProbe::formatFleetHtml({});
    EXPECT_TRUE(empty.contains("<h1>Camera Spec Sheet — 0 device(s) detected</h1>"));
    EXPECT_TRUE(empty.contains("No video capture devices found."));
    EXPECT_TRUE(empty.contains("/dev/video*"));
    EXPECT_FALSE(empty.contains("macOS"));
    EXPECT_TRUE(empty.endsWith("</body></html>"));
    EXPECT_FALSE(empty.contains("<h2"));

    // Name, id and pixel code all come from the device, so each carries characters that mean
    // something in HTML. The exact matches below also fail if a text is escaped twice.
    CameraDeviceInfo hostile = device("<b>Cam & Co", {fmt(640, 480, 30, "<x>")});
    hostile.id = "usb-<1>&2";
    // The second device has no formats at all; it must still get its section and be counted.
    const QList<CameraSpec> specs = CameraProbe::describeDevices({hostile, device("Second", {})});
    const QString page = CameraProbe::formatFleetHtml(specs);
    EXPECT_TRUE(page.contains("<h2 style='color:#ffab40;margin-bottom:4px;'>&lt;b&gt;Cam &amp; Co</h2>"));
    EXPECT_FALSE(page.contains("<b>Cam"));
    EXPECT_TRUE(page.contains("usb-&lt;1&gt;&amp;2"));
    EXPECT_TRUE(page.contains("&lt;x&gt;"));
    EXPECT_TRUE(page.contains("2 device(s) detected"));
    EXPECT_EQ(page.count("<hr>"), 1) << "between sections, not after the last";
}

// The spec sheet from outside: camera-vision-probe on a device table.
TEST(CameraProbe, SpecSheetOfADeviceTableFromTheCheckProgram) {
    // The macro is joined to the rest of the path at compile time, so it must be a string literal.
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/camera-vision-probe");
    ASSERT_TRUE(QFile::exists(tool)) << "build the tools first";
    QTemporaryDir dir;
    QFile table(dir.filePath("cams.json"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // The first device is dual by its ratio of 3.56. The second is 160 / 120 = 1.33 and so single,
    // thermal through Y16 and infrared through its name. No rates are given for either.
    table.write(R"([{"name": "<b>Cam & Co", "formats": [{"width": 2560, "height": 720, "pixelFormat": "MJPG"}]},
                    {"name": "Lepton IR", "formats": [{"width": 160, "height": 120, "pixelFormat": "Y16"}]}])");
    // Closing flushes the table to disk; the other process could otherwise read an empty or
    // partial file.
    table.close();
    test::ProgramRun p;
    // Starts from the inherited environment because setProcessEnvironment replaces all of it,
    // including the search paths the program may need. The test's own environment stays as it was.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QELT_CAMERA_DEVICES", table.fileName());
    p.setProcessEnvironment(env);
    const QString sheet = dir.filePath("sheet.html");
    p.start(tool, {"--spec-sheet", sheet});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Standard output has to be one JSON object and nothing else. With any other text the parse
    // fails, the object is empty and the device count reads as 0.
    const QJsonObject line = QJsonDocument::fromJson(p.readAllStandardOutput().trimmed()).object();
    EXPECT_EQ(line["devices"].toInt(), 2);
    // The flag arrays run parallel to the device table. The extra parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(line["dualLens"].toArray(), (QJsonArray{true, false}));
    EXPECT_EQ(line["thermal"].toArray(), (QJsonArray{false, true}));
    EXPECT_EQ(line["infrared"].toArray(), (QJsonArray{false, true}));
    QFile html(sheet);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(page.contains("&lt;b&gt;Cam &amp; Co"));
    EXPECT_TRUE(page.contains("2 device(s) detected"));
}
