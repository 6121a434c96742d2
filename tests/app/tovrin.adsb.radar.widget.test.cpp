// ADS-B radar widget offscreen: zip centring and its log lines, the centre
// checks that keep a bad centre from hanging the paint, press, click, drag,
// wheel and key handling, painted pixels, and the display test bed fed
// from an IQ recording. Tracks come from decoded frames.
#include "tovrin.adsb.radar.widget.h"

#include "adsb.signal.render.h"
#include "module.log.capture.h"
#include "painted.text.check.h"
#include "program.run.h"
#include "tovrin.adsb.tracker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace QELTQuorvel;

namespace {

constexpr int64_t kNowUs = 1'700'000'000'000'000;

// A tracker filled from decoded frames: each aircraft sends an even and an
// odd position a second apart (and its identification when it has a callsign).
struct FramedTraffic {
    int64_t nowUs = kNowUs;
    ADSBDecoder decoder{[this] { return nowUs; }};
    ADSBTracker tracker{nullptr, [this] { return nowUs; }};

    void add(uint32_t icao, double lat, double lon, const std::array<int, 8>* ident = nullptr) {
        for (const bool odd : {false, true}) {
            const auto [yl, xl] = Testing::cprEncode(lat, lon, odd);
            const auto frame = Testing::positionFrame(icao, 30000, odd, yl, xl);
            auto msg = decoder.decode(frame.data(), nowUs);
            ASSERT_TRUE(msg);
            tracker.processMessage(*msg);
            nowUs += 1'000'000;
        }
        if (ident) {
            const auto frame = Testing::identificationFrame(icao, *ident);
            tracker.processMessage(*decoder.decode(frame.data(), nowUs));
        }
        const auto t = tracker.getTrack(icao);
        ASSERT_TRUE(t && t->hasPosition);
        ASSERT_NEAR(t->lat, lat, 1e-3);
    }
};

struct Radar {
    FramedTraffic traffic;
    ADSBRadarWidget widget{&traffic.tracker};
    Radar(int w = 400, int h = 400) {
        widget.resize(w, h);
        widget.setCenter(47.0, -122.0);
    }
    QPointF screenOf(double lat, double lon) const {
        return RadarProjection(widget.centerLat(), widget.centerLon(), widget.rangeNm(), widget.geometry()).project(lat, lon);
    }
    QImage render() {
        QImage image(widget.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        widget.render(&image);
        return image;
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, at, widget.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &e);
    }
    void key(int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &e);
    }
    void wheel(int angleY) {
        const QPointF at(200, 200);
        QWheelEvent e(at, widget.mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&widget, &e);
        EXPECT_TRUE(e.isAccepted());
    }
};

}  // namespace

TEST(ADSBRadarWidget, LogsItsCreationAndZipTableFromItsOwnSource) {
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    ADSBRadarWidget widget(nullptr);
    EXPECT_TRUE(capture->has("INFO Loaded 91 zip code locations for map centering"));
    EXPECT_TRUE(capture->has("INFO ADS-B radar widget created | Center: 47.810000, -122.490000"));
    EXPECT_EQ(capture->files().back(), "src/tovrin.adsb.radar.widget");
    EXPECT_EQ(widget.zipCodes().size(), 91u);
    // 240 px high at least, so that its tab fits a 1280 x 720 screen unscrolled.
    EXPECT_EQ(widget.minimumSize(), QSize(400, 240));
    EXPECT_EQ(ADSBRadarWidget::getAirports().size(), 99u);
    capture->detach();
}

TEST(ADSBRadarWidget, ZipCodesCentreTheMapOrWarnAndKeepIt) {
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    ADSBRadarWidget widget(nullptr);
    EXPECT_TRUE(widget.setCenterFromZipCode("98225"));
    EXPECT_DOUBLE_EQ(widget.centerLat(), 48.7519);
    EXPECT_DOUBLE_EQ(widget.centerLon(), -122.4787);
    EXPECT_TRUE(capture->has("INFO Centered on ZIP 98225: Bellingham, WA"));

    const struct {
        const char* name;
        const char* zip;
        bool found;
    } kCases[] = {
        {"leading-zero-key", "07102", true},
        {"same-digits-without-zero", "7102", false},
        {"leading-blank-is-not-trimmed", " 98225", false},
        {"outside-the-table", "12345", false},
    };
    for (const auto& c : kCases) {
        widget.setCenter(10, 20);
        EXPECT_EQ(widget.setCenterFromZipCode(c.zip), c.found) << c.name;
        if (!c.found) {
            EXPECT_DOUBLE_EQ(widget.centerLat(), 10) << c.name;
            EXPECT_DOUBLE_EQ(widget.centerLon(), 20) << c.name;
        }
    }
    EXPECT_DOUBLE_EQ(ADSBRadarWidget(nullptr).centerLat(), 47.81);
    EXPECT_TRUE(capture->has("WARN ZIP code not found: 12345 (try a major city ZIP like 98225, 10001, 90001)"));
    EXPECT_TRUE(capture->has("INFO Centered on ZIP 07102: Newark, NJ"));
    capture->detach();
}

TEST(ADSBRadarWidget, BadCentresAreRefusedAndThePoleIsClampedSoPaintingEnds) {
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    Radar r;
    r.widget.setRangeNm(2000);
    // At 90 degrees the longitude extent would divide by cos 90 and the grid
    // walk some 1e17 lines: the centre lands at 85 and one paint finishes.
    EXPECT_TRUE(r.widget.setCenter(90, 0));
    EXPECT_DOUBLE_EQ(r.widget.centerLat(), 85.0);
    r.render();
    EXPECT_TRUE(r.widget.setCenter(-90, 10));
    EXPECT_DOUBLE_EQ(r.widget.centerLat(), -85.0);
    r.render();

    r.widget.setCenter(47.5, -122.5);
    const struct {
        const char* name;
        double lat, lon;
    } kRefused[] = {
        {"never-ending-latitude-walk", 1e300, 0},
        {"longitude-200", 0, 200},
        {"nan", std::nan(""), 0},
        {"infinite", 0, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : kRefused) {
        EXPECT_FALSE(r.widget.setCenter(c.lat, c.lon)) << c.name;
        EXPECT_DOUBLE_EQ(r.widget.centerLat(), 47.5) << c.name;
        EXPECT_DOUBLE_EQ(r.widget.centerLon(), -122.5) << c.name;
    }
    r.render();
    EXPECT_TRUE(capture->has("WARN Map center refused (beyond 90 degrees latitude or 180 degrees longitude): 0.000000, "
                             "200.000000 | keeping 47.500000, -122.500000"));
    EXPECT_TRUE(capture->has("WARN Map center refused (not a finite number): nan, 0.000000 | keeping 47.500000, -122.500000"));
    capture->detach();
}

TEST(ADSBRadarWidget, PressSelectsWithin35PxAndTheClickReleaseClearsBeyond20) {
    Radar r;
    r.traffic.add(0x4840D6, 47.1, -122.1);
    QSignalSpy spy(&r.widget, &ADSBRadarWidget::aircraftSelected);
    const QPointF at = r.screenOf(47.1, -122.1) + QPointF(25, 0);
    r.mouse(QEvent::MouseButtonPress, at);
    EXPECT_EQ(r.widget.selectedIcao(), 0x4840D6u);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<uint32_t>(), 0x4840D6u);
    r.mouse(QEvent::MouseButtonRelease, at);
    EXPECT_EQ(r.widget.selectedIcao(), 0u) << "the release radius is 20 px";
    EXPECT_EQ(spy.count(), 1) << "a cleared selection is not announced";

    // A click right on it keeps it; other buttons do nothing.
    const QPointF on = r.screenOf(47.1, -122.1) + QPointF(5, 0);
    r.mouse(QEvent::MouseButtonPress, on);
    r.mouse(QEvent::MouseButtonRelease, on);
    EXPECT_EQ(r.widget.selectedIcao(), 0x4840D6u);
    EXPECT_EQ(spy.count(), 3);
    r.mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::RightButton);
    r.mouse(QEvent::MouseButtonRelease, QPointF(10, 10), Qt::RightButton);
    EXPECT_EQ(r.widget.selectedIcao(), 0x4840D6u);
}

TEST(ADSBRadarWidget, DragPansFromSixPixelsAndNeverPastEightyFive) {
    Radar r;
    const QPointF start(100, 300);
    r.mouse(QEvent::MouseButtonPress, start);
    r.mouse(QEvent::MouseMove, start + QPointF(5, 5));
    EXPECT_FALSE(r.widget.isDragging());
    EXPECT_DOUBLE_EQ(r.widget.centerLat(), 47.0) << "5 px is still a click";
    r.mouse(QEvent::MouseMove, start + QPointF(0, 6));
    EXPECT_TRUE(r.widget.isDragging());
    EXPECT_NEAR(r.widget.centerLat(), 47.0 + 100.0 / 160.0 * 6 / 60.0, 1e-9);
    r.mouse(QEvent::MouseMove, start + QPointF(-40, 6));
    EXPECT_GT(r.widget.centerLon(), -122.0) << "dragging left moves the view east";
    r.mouse(QEvent::MouseButtonRelease, start + QPointF(-40, 6));
    EXPECT_FALSE(r.widget.isDragging());

    r.widget.setRangeNm(2000);
    r.mouse(QEvent::MouseButtonPress, start);
    for (int step = 1; step <= 20; ++step) r.mouse(QEvent::MouseMove, start + QPointF(0, 40 * step));
    EXPECT_DOUBLE_EQ(r.widget.centerLat(), 85.0);
    r.mouse(QEvent::MouseButtonRelease, start + QPointF(0, 800));
    r.render();
}

TEST(ADSBRadarWidget, WheelAndKeysZoomWithinFiveToTwoThousand) {
    Radar r;
    r.wheel(120);
    EXPECT_NEAR(r.widget.rangeNm(), 95, 1e-9);
    for (int k = 0; k < 200; ++k) r.wheel(120);
    EXPECT_DOUBLE_EQ(r.widget.rangeNm(), 5);
    r.widget.setRangeNm(100);
    r.key(Qt::Key_Plus);
    EXPECT_NEAR(r.widget.rangeNm(), 80, 1e-9);
    r.key(Qt::Key_Equal);
    EXPECT_NEAR(r.widget.rangeNm(), 64, 1e-9);
    r.key(Qt::Key_Minus);
    EXPECT_NEAR(r.widget.rangeNm(), 80, 1e-9);
    for (int k = 0; k < 100; ++k) r.key(Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(r.widget.rangeNm(), 2000);
    for (int k = 0; k < 100; ++k) r.wheel(-120);
    EXPECT_DOUBLE_EQ(r.widget.rangeNm(), 2000);
}

TEST(ADSBRadarWidget, PaintsAircraftInsideCountsTheOutsideAndListsThePositionless) {
    Radar r(600, 500);
    r.widget.setShowSweepBeam(false);
    r.widget.setShowCompass(false);
    const std::array<int, 8> sas = {19, 1, 19, 49, 50, 51, 32, 32};  // "SAS123"
    r.traffic.add(0x4CA123, 47.2, -122.2, &sas);
    r.traffic.add(0xABCDEF, 40.0, -100.0);  // far outside
    ADSBMessage allCall;
    allCall.icao = 0x00C0DE;
    allCall.df = 11;
    allCall.timestamp = r.traffic.nowUs;
    r.traffic.tracker.processMessage(allCall);

    const QImage image = r.render();
    EXPECT_EQ(r.widget.lastDrawnCount(), 1);
    EXPECT_EQ(r.widget.lastCountedCount(), 3);
    EXPECT_EQ(r.widget.lastSideListCount(), 1);
    // The symbol's outline: green, well above the dark background. Its
    // nose points north, 12 px above the position (heading 0).
    const QPointF at = r.screenOf(47.2, -122.2);
    int greenish = 0;
    for (int dy = -12; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            const QColor c = image.pixelColor(int(at.x()) + dx, int(at.y()) + dy);
            if (c.green() > 120 && c.red() < 80) ++greenish;
        }
    EXPECT_GT(greenish, 10);
    // The status strip along the bottom is painted over the background.
    const QColor strip = image.pixelColor(2, 500 - 3);
    EXPECT_LT(strip.red() + strip.green() + strip.blue(), 60);

    // A click on the side-list row selects the aircraft without position.
    QSignalSpy spy(&r.widget, &ADSBRadarWidget::aircraftSelected);
    const auto g = r.widget.geometry();
    r.mouse(QEvent::MouseButtonPress, QPointF(g.cx + g.radius + 20, 40));
    EXPECT_EQ(r.widget.selectedIcao(), 0x00C0DEu);
    EXPECT_EQ(spy.count(), 1);
}

TEST(ADSBRadarWidget, DisplayTestBedShowsTracksDecodedFromARecording) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-display-testbed");
    if (!QFile::exists(tool)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    const std::string iq = dir.filePath("traffic.iq").toStdString();
    Testing::ModeSRenderer render(2e6, 3.0, 17);
    const struct {
        uint32_t icao;
        double lat, lon;
    } kAircraft[] = {{0xA00001, 47.9, -122.4}, {0xA00002, 47.5, -121.9}, {0xA00003, 20.0, -80.0}};
    double t = 1000;
    for (const auto& a : kAircraft) {
        for (const bool odd : {false, true, false}) {
            const auto [yl, xl] = Testing::cprEncode(a.lat, a.lon, odd);
            render.add({Testing::positionFrame(a.icao, 20000, odd, yl, xl), t, 60});
            t += 30'000;
        }
    }
    ASSERT_TRUE(render.writeFile(iq, uint64_t(2 * (t + 1000))));

    test::ProgramRun run;
    run.start(tool, {"--display", "adsb-radar", "--size", "800x600", "--iq", QString::fromStdString(iq), "--action",
                     "zoom-in", "--screenshot", dir.filePath("shot.png"), "--state", dir.filePath("state.json")});
    ASSERT_TRUE(run.waitForFinished(30000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    QFile stateFile(dir.filePath("state.json"));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object().value("state").toObject();
    EXPECT_EQ(state.value("tracksCounted").toInt(), 3);
    EXPECT_EQ(state.value("tracksDrawn").toInt(), 2) << "the aircraft over Florida is off the map";
    EXPECT_EQ(state.value("radiusPx").toInt(), 260);
    EXPECT_NEAR(state.value("rangeNm").toDouble(), 80.0, 1e-9);
    EXPECT_NEAR(state.value("center").toArray().at(0).toDouble(), 47.81, 1e-9);
    EXPECT_EQ(state.value("recording").toObject().value("messages").toInt(), 9);
    EXPECT_EQ(QImage(dir.filePath("shot.png")).size(), QSize(800, 600));

    // The status strip's texts on a narrow widget: inside it and apart (the
    // anomaly count's move is the model's radarStatusBoxes).
    test::ProgramRun narrow;
    narrow.start(tool, {"--display", "adsb-radar", "--size", "460x400", "--iq", QString::fromStdString(iq), "--state",
                        dir.filePath("narrow.json")});
    ASSERT_TRUE(narrow.waitForFinished(30000));
    ASSERT_EQ(narrow.exitCode(), 0) << narrow.readAllStandardError().toStdString();
    QFile narrowFile(dir.filePath("narrow.json"));
    ASSERT_TRUE(narrowFile.open(QIODevice::ReadOnly));
    const QJsonArray texts =
        QJsonDocument::fromJson(narrowFile.readAll()).object().value("state").toObject().value("paintedTexts").toArray();
    ASSERT_FALSE(texts.isEmpty());
    std::vector<QRect> boxes;
    for (const QJsonValue& t : texts) {
        const QJsonArray b = t.toArray();
        boxes.emplace_back(b.at(0).toInt(), b.at(1).toInt(), b.at(2).toInt(), b.at(3).toInt());
        EXPECT_TRUE(QRect(0, 0, 460, 400).contains(boxes.back()));
    }
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(boxes[i].intersects(boxes[j]));

    test::ProgramRun missing;
    missing.start(tool, {"--display", "adsb-radar", "--iq", dir.filePath("absent.iq")});
    ASSERT_TRUE(missing.waitForFinished(30000));
    EXPECT_EQ(missing.exitCode(), 2);
    EXPECT_TRUE(missing.readAllStandardError().contains("cannot open"));
}

// The view's still layers come from an image kept between paints: every
// paint gives the pixels painting them anew gives, on both opaque and
// premultiplied targets, and a new centre, range or layer switch repaints
// the kept image.
TEST(ADSBRadarWidget, KeptStillLayersPaintTheSamePixelsAndFollowTheView) {
    Radar r(640, 480);
    const std::array<int, 8> sas = {19, 1, 19, 49, 50, 51, 32, 32};  // "SAS123"
    r.traffic.add(0x4CA123, 47.2, -122.2, &sas);
    auto paint = [&](QImage::Format format, bool kept) {
        r.widget.setStaticLayerCache(kept);
        QImage image(r.widget.size(), format);
        image.fill(Qt::black);
        r.widget.render(&image);
        return image;
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } kSteps[] = {
        {"first-paint", [] {}},
        {"new-centre", [&] { r.widget.setCenter(47.6, -122.3); }},
        {"new-range", [&] { r.widget.setRangeNm(40); }},
        {"airports-off", [&] { r.widget.setShowAirports(false); }},
        {"rings-off", [&] { r.widget.setShowRangeRings(false); }},
        {"new-size", [&] { r.widget.resize(500, 520); }},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        step.change();
        for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            const QImage painted = paint(format, false);
            r.widget.setStaticLayerCache(true);
            // The first paint fills the kept image, the second only copies it.
            QImage first(r.widget.size(), format), second(r.widget.size(), format);
            first.fill(Qt::black);
            second.fill(Qt::black);
            r.widget.render(&first);
            r.widget.render(&second);
            EXPECT_TRUE(first == painted);
            EXPECT_TRUE(second == painted);
        }
    }
    // Kept across a change made while it is on: the view follows.
    r.widget.setStaticLayerCache(true);
    QImage before(r.widget.size(), QImage::Format_ARGB32_Premultiplied);
    r.widget.render(&before);
    r.widget.setCenter(46.9, -121.8);
    QImage after(r.widget.size(), QImage::Format_ARGB32_Premultiplied);
    r.widget.render(&after);
    EXPECT_TRUE(after == paint(QImage::Format_ARGB32_Premultiplied, false));
    EXPECT_FALSE(after == before);
}

// In the tab at the window's default size the radar is about as wide as
// high, with little room right of its circle: the positionless aircraft's
// row is drawn whole inside the widget, where the panel beside it cannot
// cover it, and a click on it selects it.
TEST(ADSBRadarWidget, TheSideListIsDrawnWholeInsideANearlySquareRadar) {
    Radar r(510, 525);
    ADSBMessage allCall;
    allCall.icao = 0x06A153;
    allCall.df = 11;
    allCall.timestamp = r.traffic.nowUs;
    r.traffic.tracker.processMessage(allCall);
    r.render();
    ASSERT_EQ(r.widget.lastSideListCount(), 1);
    const QRect row = r.widget.lastSideListBox();
    EXPECT_TRUE(r.widget.rect().contains(row)) << row.x() << "," << row.y() << " " << row.width() << "x" << row.height();
    QSignalSpy spy(&r.widget, &ADSBRadarWidget::aircraftSelected);
    r.mouse(QEvent::MouseButtonPress, QPointF(row.center()));
    EXPECT_EQ(r.widget.selectedIcao(), 0x06A153u);
    EXPECT_EQ(spy.count(), 1);
}

// Every text the radar paints but the aircraft's own labels (grid values,
// range rings, airports, compass, side list, status) is noted, and none
// covers another or leaves the widget: in the usual view, and with the
// 10 NM ring's label just beside Paine Field, whose label must give way.
TEST(ADSBRadarWidget, ItsPaintedTextsStayWholeAndApart) {
    const struct {
        const char* name;
        QSize size;
        double lat, lon, rangeNm;
    } kCases[] = {
        {"usual-view", {800, 700}, 47.81, -122.49, 100},
        {"nearly-square-tab", {510, 525}, 47.81, -122.49, 100},
        {"ring-label-beside-paine-field", {700, 700}, 47.93, -122.54, 100},
        {"ring-label-beside-paine-field-near", {700, 700}, 47.92, -122.46, 50},
        {"close-rings-of-a-long-range", {420, 420}, 47.0, -100.0, 2000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Radar r(c.size.width(), c.size.height());
        ASSERT_TRUE(r.widget.setCenter(c.lat, c.lon));
        r.widget.setRangeNm(c.rangeNm);
        r.render();
        EXPECT_GE(paintedTexts(&r.widget).size(), 8 + 2) << "the compass, some rings' labels and the status at least";
        EXPECT_EQ(test::paintedTextFaults(&r.widget).join(QLatin1Char('\n')).toStdString(), "");
    }
}

// Over Puget Sound and the Strait of Georgia, with their airports in view,
// at the sizes the tab takes in small windows and the steps between: no two
// texts touch (the rings' labels included, which read as one word when they
// do), and no airport's name lies on an airport's symbol, the centre cross
// or a grid line.
TEST(ADSBRadarWidget, ItsPaintedTextsStayApartAndOffTheSymbolsWithAirportsInView) {
    const struct {
        const char* name;
        double lat, lon, rangeNm;
    } kViews[] = {
        {"seattle", 47.81, -122.49, 100},
        {"seattle-close", 47.6, -122.3, 50},
        {"boundary-bay", 48.9, -123.0, 50},
    };
    const auto symbolFaults = [](const ADSBRadarWidget& widget) {
        QStringList faults;
        if (paintedMarks(&widget).isEmpty()) faults << "no symbol noted: are the airports in view?";
        if (paintedLines(&widget).isEmpty()) faults << "no grid line noted";
        return faults;
    };
    for (const auto& v : kViews) {
        for (int side = 420; side <= 820; side += 16) {
            SCOPED_TRACE(std::string(v.name) + " at " + std::to_string(side) + " px");
            Radar r(side + 40, side);
            ASSERT_TRUE(r.widget.setCenter(v.lat, v.lon));
            r.widget.setRangeNm(v.rangeNm);
            r.render();
            EXPECT_EQ((test::paintedTextFaults(&r.widget) + symbolFaults(r.widget)).join(QLatin1Char('\n')).toStdString(), "");
        }
    }
}

namespace {

// The six-bit characters of an identification message for a callsign of
// up to eight letters, digits and spaces.
std::array<int, 8> identOf(const char* callsign) {
    std::array<int, 8> chars;
    chars.fill(32);
    for (size_t k = 0; k < chars.size() && callsign[k]; ++k) {
        const char ch = callsign[k];
        chars[k] = ch >= 'A' && ch <= 'Z' ? ch - 'A' + 1 : ch;
    }
    return chars;
}

// The latitude and longitude the radar shows at a screen point: the
// azimuthal-equidistant projection turned back.
std::pair<double, double> latLonAt(const ADSBRadarWidget& w, QPointF at) {
    const auto g = w.geometry();
    const double dx = at.x() - g.cx, dy = at.y() - g.cy;
    const double delta = std::hypot(dx, dy) * w.rangeNm() / g.radius / kRadarEarthRadiusNm;
    const double bearing = std::atan2(dx, -dy);
    const double lat1 = w.centerLat() * M_PI / 180, lon1 = w.centerLon() * M_PI / 180;
    const double lat2 = std::asin(std::sin(lat1) * std::cos(delta) + std::cos(lat1) * std::sin(delta) * std::cos(bearing));
    const double lon2 = lon1 + std::atan2(std::sin(bearing) * std::sin(delta) * std::cos(lat1),
                                          std::cos(delta) - std::sin(lat1) * std::sin(lat2));
    return {lat2 * 180 / M_PI, lon2 * 180 / M_PI};
}

// Where the radar's "NE" letter stands.
QPoint northEastLetter(const ADSBRadarWidget& w) {
    const auto g = w.geometry();
    const double reach = g.half - 20, t = 45 * M_PI / 180;
    return {g.cx + int(std::sin(t) * reach) - 10, g.cy - int(std::cos(t) * reach) + 5};
}

// A recorded text as wide as `label` in the aircraft's font, within 20 px
// of the symbol at `at`.
bool labelNoted(const ADSBRadarWidget& w, QPointF at, const QString& label) {
    const int wide = QFontMetrics(QFont(QStringLiteral("Monospace"), 8), &w).horizontalAdvance(label);
    const QRect near(at.toPoint() - QPoint(20 + wide, 20), at.toPoint() + QPoint(20 + wide, 20));
    const QList<QRect> texts = paintedTexts(&w);
    return std::any_of(texts.begin(), texts.end(), [&](const QRect& t) { return t.width() == wide && near.contains(t); });
}

}  // namespace

// A crowded radar over Puget Sound: fifty aircraft without a position, one
// whose label would stand on "NE", two side by side, twenty close
// together around Seattle. The side list stops short of the compass
// letters, the rings' and grid's labels and the status strip and ends in
// "+N more"; every aircraft label is in the record of painted texts, and no
// text covers another, at the tab's nearly square size, the sizes the main
// window gives it at 1280 x 720 and 1366 x 768, and a wide one.
TEST(ADSBRadarWidget, ACrowdedRadarKeepsItsListAndLabelsApartFromEveryText) {
    const struct {
        const char* name;
        QSize size;
    } kCases[] = {
        {"nearly-square-tab", {510, 525}},
        {"window-1280x720", {545, 628}},
        {"window-1366x768", {528, 629}},
        {"wide", {900, 600}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Radar r(c.size.width(), c.size.height());
        ASSERT_TRUE(r.widget.setCenter(47.81, -122.49));
        r.widget.setShowSweepBeam(false);
        for (uint32_t k = 0; k < 50; ++k) {
            ADSBMessage allCall;
            allCall.icao = 0xA10000 + k;
            allCall.df = 11;
            allCall.timestamp = r.traffic.nowUs;
            r.traffic.tracker.processMessage(allCall);
        }
        const auto g = r.widget.geometry();
        for (int k = 0; k < 20; ++k) {
            const auto [lat, lon] = latLonAt(r.widget, QPointF(g.cx - 60 + 30 * (k % 5), g.cy - 60 + 28 * (k / 5)));
            r.traffic.add(0xA30000 + k, lat, lon);
        }
        // Two aircraft side by side where the still layers left room for both labels.
        r.render();
        const QPoint ne = northEastLetter(r.widget);
        QPointF pair;
        for (int y = g.cy - g.radius + 40; y < g.cy + g.radius - 40 && pair.isNull(); y += 10)
            for (int x = g.cx - g.radius + 40; x < g.cx + g.radius - 80 && pair.isNull(); x += 10) {
                const QRect room(x - 70, y - 30, 220, 60);
                const QList<QRect> texts = paintedTexts(&r.widget) + paintedMarks(&r.widget);
                if (std::none_of(texts.begin(), texts.end(), [&](const QRect& t) { return t.intersects(room); }))
                    pair = QPointF(x, y);
            }
        ASSERT_FALSE(pair.isNull()) << "no room for the pair";
        const struct {
            uint32_t icao;
            const char* callsign;
            QPointF at;
        } kSpread[] = {
            {0xA20001, "UAL1009", QPointF(ne.x() - 14, ne.y() - 4)},
            {0xA20002, "SAS123", pair},
            {0xA20003, "DLH4AK", pair + QPointF(40, 3)},
        };
        for (const auto& a : kSpread) {
            const auto ident = identOf(a.callsign);
            const auto [lat, lon] = latLonAt(r.widget, a.at);
            r.traffic.add(a.icao, lat, lon, &ident);
        }
        r.render();
        EXPECT_EQ(test::paintedTextFaults(&r.widget).join(QLatin1Char('\n')).toStdString(), "");

        const RadarSideList& list = r.widget.lastSideList();
        EXPECT_EQ(r.widget.lastSideListCount(), 50);
        ASSERT_FALSE(list.rows.empty());
        EXPECT_GT(list.hidden, 0);
        EXPECT_EQ(int(list.rows.size()) - 1 + list.hidden, 50) << "every aircraft listed or counted";
        EXPECT_EQ(list.rows.back().text, QStringLiteral("+%1 more").arg(list.hidden));
        for (const auto& a : kSpread) {
            const QPointF at = r.screenOf(r.traffic.tracker.getTrack(a.icao)->lat, r.traffic.tracker.getTrack(a.icao)->lon);
            EXPECT_TRUE(labelNoted(r.widget, at, QString::fromLatin1(a.callsign))) << a.callsign << "'s label is noted";
        }
    }
}
