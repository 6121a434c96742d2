// ADS-B information panel: the centre entry, detail and list texts, the
// registry record of the selected aircraft only (late and failed answers
// included), outside text shown as typed, the tracking button and list clicks.
#include "tovrin.adsb.info.panel.h"

#include "adsb.signal.render.h"
#include "loopback.http.server.h"
#include "sdr.dongle.h"
#include "tovrin.adsb.info.panel.model.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.device.rtlsdr.clock.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::LoopbackHttpServer;
using QELTQuorvel::testing::pumpEventsUntil;

namespace {

// Now on the clock the receiver stamps messages on, which the tracker ages them by.
int64_t nowUs() { return sampleClockNowUs(); }

// Feeds the tracker one identification message directly, bypassing the decoder. The callsign goes
// in exactly as given, trailing blanks included, and no altitude, position or velocity is set. The
// stamp has to be close to the present, because the tracker ages aircraft by it.
void hear(ADSBTracker& tracker, uint32_t icao, const char* callsign) {
    ADSBMessage m;
    m.icao = icao;
    m.df = 17;
    m.kind = 0;
    m.callsign = callsign;
    m.timestamp = nowUs();
    tracker.processMessage(m);
}

// Row numbers into the panel's intelLabels(). The order must follow the order of those labels:
// intel() indexes with these values, and the expected texts ("Reg:", "Type:" and so on) would
// otherwise be read from the wrong row.
enum Intel { kReg, kType, kOperator, kCountry, kClass, kRoute };

// A registry where A (0xAAAAAA, "AAA111") is a military transport whose
// answers can be held back, and B (0xBBBBBB, "BBB222") fails.
struct PanelRig {
    // The server must exist before its baseUrl() is handed to the panel, and the tracker before
    // its address is taken, so the declaration order of the members matters more than this list.
    // Destruction runs backwards: the panel goes first, while the tracker and server it was given
    // are still alive.
    explicit PanelRig(int timeoutMs = ADSBLookupService::kRequestTimeoutMs)
        : server([this](const LoopbackHttpServer::Request& r) { return answer(r); }),
          panel(&tracker, nullptr, server.baseUrl(), timeoutMs) {
        hear(tracker, 0xAAAAAA, "AAA111  ");
        hear(tracker, 0xBBBBBB, "BBB222");
    }
    // Picks the answer by the end of the request path, so the record (by address) and the route
    // (by callsign) of one aircraft are told apart. The last field of a Response holds the answer
    // back. Whatever matches no branch gets a 500, which is how both 0xBBBBBB and its callsign
    // BBB222 fail.
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r) {
        if (r.path.endsWith("/AAAAAA"))
            return {200, R"({"Registration":"<b>Evil</b>","Type":"C-17A","ICAOTypeCode":"C17",
                            "RegisteredOwners":"United States Air Force","ModeSCountry":"United States"})",
                    holdA};
        if (r.path.endsWith("/AAA111"))
            return {200, R"({"airport":{"origin":{"icao_code":"KTCM"},"destination":{"icao_code":"PHIK"}}})", holdA};
        // Success with an empty object: the registry answered but has no record. The panel must
        // tell this apart from the 500 below.
        if (r.path.endsWith("/CCCCCC")) return {200, "{}", false};
        if (r.path.endsWith("/DDDDDD")) return {200, "{}", true};  // never answers
        return {500, "", false};
    }
    QString intel(int row) const { return panel.intelLabels()[size_t(row)]->text(); }
    // Read when a request is answered, not when the rig is built, so a test must set it before it
    // selects A.
    bool holdA = false;
    ADSBTracker tracker;
    LoopbackHttpServer server;
    ADSBInfoPanel panel;
};

}  // namespace

TEST(CenterEntry, OnlyFiniteInRangePairsOrZipCodes) {
    // For kinds other than Center the two zeros are fillers and are not compared. The limits
    // themselves are allowed (-90 and 180), while -181 is out. The nan row matters because NaN
    // fails every ordered comparison: a check written as "below -90 or above 90" would let it
    // through.
    const struct {
        const char* name;
        const char* text;
        CenterEntry::Kind kind;
        double lat, lon;
    } kCases[] = {
        {"lat-lon-with-blank", "47.6, -122.3", CenterEntry::Center, 47.6, -122.3},
        {"outer-blanks-trimmed", "  0,0  ", CenterEntry::Center, 0, 0},
        {"poles-and-antimeridian", "-90,180", CenterEntry::Center, -90, 180},
        {"empty-second-part", "47.6,", CenterEntry::Nothing, 0, 0},
        {"three-parts", "1,2,3", CenterEntry::Nothing, 0, 0},
        {"huge-latitude", "1e300,0", CenterEntry::Nothing, 0, 0},
        {"latitude-beyond-pole", "95,10", CenterEntry::Nothing, 0, 0},
        {"longitude-beyond-180", "10,-181", CenterEntry::Nothing, 0, 0},
        {"infinity", "inf,0", CenterEntry::Nothing, 0, 0},
        {"not-a-number", "nan,0", CenterEntry::Nothing, 0, 0},
        {"words", "north,west", CenterEntry::Nothing, 0, 0},
        {"blank", "   ", CenterEntry::Nothing, 0, 0},
        {"zip-code", "98225", CenterEntry::ZipCode, 0, 0},
    };
    for (const auto& c : kCases) {
        const CenterEntry entry = parseCenterEntry(QString::fromUtf8(c.text));
        EXPECT_EQ(entry.kind, c.kind) << c.name;
        // Latitude and longitude are checked just for a Center.
        if (c.kind != CenterEntry::Center) continue;
        EXPECT_DOUBLE_EQ(entry.lat, c.lat) << c.name;
        EXPECT_DOUBLE_EQ(entry.lon, c.lon) << c.name;
    }
}

TEST(ADSBInfoPanel, GoButtonEmitsOnlyUsableCentres) {
    ADSBTracker tracker;
    ADSBInfoPanel panel(&tracker, nullptr, QUrl(QStringLiteral("http://127.0.0.1:9")));
    QSignalSpy centers(&panel, &ADSBInfoPanel::centerRequested);
    QSignalSpy zips(&panel, &ADSBInfoPanel::zipCodeEntered);
    // Six texts are entered, but one is a usable pair and one a ZIP code. The counts of 1 after
    // the loop therefore also prove that the other four sent neither signal.
    for (const char* text : {"47.6, -122.3", "47.6,", "1,2,3", "1e300,0", "95,10", "98225"}) {
        panel.centerEdit()->setText(QString::fromUtf8(text));
        panel.goButton()->click();
    }
    // An assertion that ends the test, since at(0) below needs a recorded signal to read.
    ASSERT_EQ(centers.count(), 1);
    EXPECT_DOUBLE_EQ(centers.at(0).at(0).toDouble(), 47.6);
    EXPECT_DOUBLE_EQ(centers.at(0).at(1).toDouble(), -122.3);
    ASSERT_EQ(zips.count(), 1);
    EXPECT_EQ(zips.at(0).at(0).toString(), "98225");
}

TEST(AircraftTexts, ListEntryAndDetails) {
    AircraftTrack t;
    t.icao = 0x00A1B2;
    t.callsign = "ABC";
    t.altitude = 3500;
    t.hasAltitude = true;
    // The fraction shows that the list cuts speed off instead of rounding it: 250.9 becomes
    // "250kt". A speed of 7 is later padded to the same three places, so the columns stay aligned.
    t.speed = 250.9;
    t.hasVelocity = true;
    EXPECT_EQ(aircraftListEntryText(t), "00A1B2  ABC     FL035  250kt");
    t.callsign.clear();
    t.speed = 7;
    EXPECT_EQ(aircraftListEntryText(t), "00A1B2  ------  FL035    7kt");

    t.callsign = "KLM1023";
    // Heading is rounded where list speed is cut: 89.6 reads 90°. The flight level differs between
    // the two views as well: 3500 ft is FL035 in the list but FL35 in the details.
    t.heading = 89.6;
    t.verticalRate = -640;
    t.hasVerticalRate = true;
    t.hasSquawk = true;
    t.squawk = 7700;
    t.hasPosition = true;
    t.lat = 47.123456;
    t.lon = -122.5;
    t.messageCount = 42;
    t.lastSeen = 1'000'000;
    // The age is 4,900,000 - 1,000,000 = 3,900,000 µs, or 3.9 s, shown as "3s ago": whole seconds,
    // cut off.
    const AircraftDetailTexts d = aircraftDetailTexts(t, 4'900'000);
    const std::array<QString, 10> want = {"Callsign: KLM1023", "ICAO: 00A1B2",       "Altitude: 3500 ft (FL35)",
                                          "Speed: 7 kts",      "Heading: 90°",       "V/Rate: -640 fpm",
                                          "Squawk: 7700",      "Position: 47.1235, -122.5000", "Messages: 42",
                                          "Last Seen: 3s ago"};
    // Compares the order as well as the texts. Other tests reach the detail labels by these same
    // positions, for example 0 for the callsign, 1 for the address and 5 for the vertical rate.
    EXPECT_EQ(d.lines, want);
    EXPECT_TRUE(d.emergencySquawk);
    t.squawk = 1200;
    // A time of 0 lies before lastSeen, so these two calls look at the squawk alone and leave the
    // age line out. 7700 is the general emergency code; 1200 is an ordinary one.
    EXPECT_FALSE(aircraftDetailTexts(t, 0).emergencySquawk);
    EXPECT_EQ(aircraftDetailTexts(t, 0).lines[6], "Squawk: 1200");
}

// What an aircraft has not sent reads "--" in the list and the details,
// never "0 kts" or "FL000"; a real value of 0 still reads 0.
TEST(AircraftTexts, UnsentValuesReadAsMissingNotZero) {
    // The flags vary independently, because a vertical rate can come without a ground velocity and
    // the other way round. In the list an unsent value keeps its column width, so "FL --" takes as
    // many characters as "FL370".
    const struct {
        const char* name;
        bool hasAltitude;
        bool hasVelocity;
        bool hasVerticalRate;
        const char* listEntry;
        std::array<const char*, 4> details;  // altitude, speed, heading, vertical rate
    } kCases[] = {
        {"identification-only", false, false, false, "00A1B2  ABC     FL --   --kt",
         {"Altitude: --", "Speed: --", "Heading: --", "V/Rate: --"}},
        {"position-without-velocity", true, false, false, "00A1B2  ABC     FL370   --kt",
         {"Altitude: 37000 ft (FL370)", "Speed: --", "Heading: --", "V/Rate: --"}},
        {"velocity-without-altitude", false, true, true, "00A1B2  ABC     FL --    0kt",
         {"Altitude: --", "Speed: 0 kts", "Heading: 0°", "V/Rate: 0 fpm"}},
        {"velocity-whose-rate-was-not-available", false, true, false, "00A1B2  ABC     FL --    0kt",
         {"Altitude: --", "Speed: 0 kts", "Heading: 0°", "V/Rate: --"}},
        {"rate-without-ground-velocity", false, false, true, "00A1B2  ABC     FL --   --kt",
         {"Altitude: --", "Speed: --", "Heading: --", "V/Rate: 0 fpm"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        AircraftTrack t;
        t.icao = 0x00A1B2;
        t.callsign = "ABC";
        t.hasAltitude = c.hasAltitude;
        if (c.hasAltitude) t.altitude = 37000;
        // Speed and heading stay at the track's defaults in every case, so the flag alone decides
        // between "0 kts" and "--".
        t.hasVelocity = c.hasVelocity;  // a velocity of 0 that was sent
        t.hasVerticalRate = c.hasVerticalRate;  // level flight, sent as such
        EXPECT_EQ(aircraftListEntryText(t), c.listEntry);
        const AircraftDetailTexts d = aircraftDetailTexts(t, 0);
        for (size_t k = 0; k < c.details.size(); ++k) EXPECT_EQ(d.lines[2 + k], c.details[k]);
    }
}

// Published velocity frames, decoded, merged and shown: one whose east-west
// speed is not available still shows the climb rate it carries, and one
// whose rate is not available shows "--" rather than 0 ft/min.
TEST(ADSBInfoPanel, VerticalRateOfRealFramesReachesTheDetails) {
    const std::vector<uint8_t> published = Testing::hexBytes("8D485020994409940838175B284F");
    std::vector<uint8_t> withoutEastWest = published;
    // The east-west speed takes ten bits, the low two of byte 5 and the whole of byte 6. All zeros
    // there means not available, not a speed of 0. The direction bit just above is left as it was.
    withoutEastWest[5] &= ~0x03;
    withoutEastWest[6] = 0;
    std::vector<uint8_t> withoutRate = published;
    // The vertical rate takes nine bits: the low three of byte 8 and the high six of byte 9, hence
    // the mask that keeps the low two. Zero again means not available. The sign bit above the
    // field is untouched.
    withoutRate[8] &= ~0x07;
    withoutRate[9] &= 0x03;
    const struct {
        const char* name;
        // Carries parity computed anew after the bits were cleared; with the old parity the frame
        // would no longer check, and decode() would give nothing to show.
        std::vector<uint8_t> frame;
        const char* speed;
        const char* heading;
        const char* rate;
    } kCases[] = {
        {"east-west-speed-not-available", Testing::withParity(withoutEastWest), "Speed: --", "Heading: --",
         "V/Rate: -832 fpm"},
        {"rate-not-available", Testing::withParity(withoutRate), "Speed: 159 kts", "Heading: 183°", "V/Rate: --"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ADSBDecoder decoder;
        // Stamped with the present so that the tracker sees a fresh aircraft. The message then
        // passes through the tracker to the panel's labels, which tests the whole path and not
        // just the text functions.
        const std::optional<ADSBMessage> m = decoder.decode(c.frame.data(), nowUs());
        ASSERT_TRUE(m) << "parity";
        ADSBTracker tracker;
        tracker.processMessage(*m);
        ADSBInfoPanel panel(&tracker, nullptr, QUrl(QStringLiteral("http://127.0.0.1:9")));
        panel.setSelectedAircraft(0x485020);
        EXPECT_EQ(panel.detailLabels()[1]->text(), "ICAO: 485020");
        EXPECT_EQ(panel.detailLabels()[3]->text(), c.speed);
        EXPECT_EQ(panel.detailLabels()[4]->text(), QString::fromUtf8(c.heading));
        EXPECT_EQ(panel.detailLabels()[5]->text(), c.rate);
    }
}

TEST(ADSBInfoPanel, RegistryTextIsShownAsTypedForTheSelectedAircraft) {
    PanelRig rig;
    rig.panel.setSelectedAircraft(0xAAAAAA);
    // The record and the route are separate requests whose answers may come in either order, so
    // both rows must have changed before the checks begin.
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.intel(kRoute) != "Route: --" && rig.intel(kReg) != "Reg: --"; }));
    EXPECT_EQ(rig.intel(kReg), "Reg: <b>Evil</b>");
    // The text check above is not enough: QLabel::text() returns the tags unchanged even when the
    // label renders them as rich text. The plain format is what makes them appear as typed.
    for (QLabel* label : rig.panel.intelLabels()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(rig.intel(kType), "Type: C-17A");
    EXPECT_EQ(rig.intel(kOperator), "Operator: United States Air Force");
    EXPECT_EQ(rig.intel(kCountry), "Country: United States");
    // No answer carries a class, so this row is derived and not copied from the registry.
    EXPECT_EQ(rig.intel(kClass), "Class: MILITARY");
    EXPECT_EQ(rig.intel(kRoute), "Route: KTCM → PHIK");
    EXPECT_EQ(rig.server.requestsFor("/api/v1/route/icao/AAA111"), 1) << "the decoder's padding is trimmed";
    // Trimming applies to the request; the detail label still shows the callsign with its two
    // trailing blanks.
    EXPECT_EQ(rig.panel.detailLabels()[0]->text(), "Callsign: AAA111  ");
}

TEST(ADSBInfoPanel, FailedLookupNeverShowsThePreviousAircraft) {
    PanelRig rig;
    rig.panel.setSelectedAircraft(0xAAAAAA);
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.intel(kClass) == "Class: MILITARY"; }));
    rig.panel.setSelectedAircraft(0xBBBBBB);
    // Checked before any events are pumped, so the selection itself must clear A's rows and not
    // wait for B's answer. The registration row is left out because it also reports how the lookup
    // went.
    for (int row : {kType, kOperator, kCountry, kClass, kRoute})
        EXPECT_TRUE(rig.intel(row).endsWith(": --")) << rig.intel(row).toStdString();
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.intel(kReg) == "Reg: LOOKUP FAILED"; }));
    EXPECT_EQ(rig.intel(kOperator), "Operator: --");

    // A registry that does not know the address answers; that is not a failure.
    hear(rig.tracker, 0xCCCCCC, "");
    rig.panel.setSelectedAircraft(0xCCCCCC);
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.intel(kReg) == "Reg: NOT IN DATABASE"; }));
    // An empty record still yields a class text, whereas a failed lookup leaves the row at "--".
    EXPECT_EQ(rig.intel(kClass), "Class: UNCLASSIFIED");

    // Failures are asked again at the next selection.
    const int before = rig.server.requestsFor("/api/v1/aircraft/BBBBBB");
    // If the failure had been remembered like an answer, no request would go out and the wait
    // below would run out.
    rig.panel.setSelectedAircraft(0xBBBBBB);
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.server.requestsFor("/api/v1/aircraft/BBBBBB") == before + 1; }));
}

TEST(ADSBInfoPanel, StalledRegistryShowsLookupFailedWithinTheTimeOut) {
    // 300 ms for the request against 10,000 ms for the wait: the lookup gives up well before the
    // test does, although the server holds this answer back.
    PanelRig rig(300);
    hear(rig.tracker, 0xDDDDDD, "");
    rig.panel.setSelectedAircraft(0xDDDDDD);
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.intel(kReg) == "Reg: LOOKUP FAILED"; }, 10000));
}

TEST(ADSBInfoPanel, LateAnswersForAnEarlierSelectionAreDropped) {
    PanelRig rig;
    rig.holdA = true;
    rig.panel.setSelectedAircraft(0xAAAAAA);
    // Two held answers mean that A's record and route requests have both reached the server.
    // Changing the selection earlier could leave one of them unsent and the test without its late
    // answer.
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.server.heldCount() == 2; }));
    rig.panel.setSelectedAircraft(0xBBBBBB);
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.intel(kReg) == "Reg: LOOKUP FAILED"; }));
    rig.server.releaseHeld();
    // Both of A's answers arrive now: the route (and the record) are A's.
    QSignalSpy routes(rig.panel.lookupService(), &ADSBLookupService::routeDataReady);
    // The spies watch the service, not the panel. Once both have counted, unchanged labels mean
    // that the answers arrived and were dropped, not that they are still on their way.
    QSignalSpy records(rig.panel.lookupService(), &ADSBLookupService::aircraftDataReady);
    ASSERT_TRUE(pumpEventsUntil([&] { return routes.count() == 1 && records.count() == 1; }));
    EXPECT_EQ(rig.intel(kReg), "Reg: LOOKUP FAILED");
    EXPECT_EQ(rig.intel(kRoute), "Route: --");
    EXPECT_EQ(rig.intel(kClass), "Class: --");
    EXPECT_EQ(rig.panel.selectedIcao(), 0xBBBBBBu);
}

TEST(ADSBInfoPanel, TrackingButtonFlipsOnlyWhenTheTabSaysSo) {
    ADSBTracker tracker;
    ADSBInfoPanel panel(&tracker, nullptr, QUrl(QStringLiteral("http://127.0.0.1:9")));
    QSignalSpy starts(&panel, &ADSBInfoPanel::startTrackingRequested);
    QSignalSpy stops(&panel, &ADSBInfoPanel::stopTrackingRequested);
    // Just the spies listen to these signals, so nothing starts tracking in response. The label
    // stays, and the next click asks to start again instead of asking to stop.
    panel.trackingButton()->click();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(panel.trackingButton()->text(), "START TRACKING") << "nothing started it";
    panel.trackingButton()->click();
    EXPECT_EQ(starts.count(), 2);
    EXPECT_EQ(stops.count(), 0);
    panel.setTrackingActive(true);
    EXPECT_EQ(panel.trackingButton()->text(), "STOP TRACKING");
    panel.trackingButton()->click();
    EXPECT_EQ(stops.count(), 1);
    // Stopping differs from starting: the click itself puts the label back, with no call to
    // setTrackingActive(false).
    EXPECT_EQ(panel.trackingButton()->text(), "START TRACKING");
}

TEST(ADSBInfoPanel, ListClickSelectsWithoutDestroyingTheClickedEntry) {
    PanelRig rig;
    rig.panel.refreshDisplay();
    EXPECT_EQ(rig.panel.aircraftCountLabel()->text(), "Aircraft: 2");
    const QList<QPushButton*> entries = rig.panel.aircraftListButtons();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0]->text().startsWith("AAAAAA  AAA111")) << entries[0]->text().toStdString();
    QSignalSpy selected(&rig.panel, &ADSBInfoPanel::aircraftSelected);
    // A QPointer turns null when its button is deleted, so it can be tested after the rebuild,
    // which a plain pointer could not.
    QPointer<QPushButton> clicked = entries[1];
    clicked->click();  // rebuilds the list from inside the click
    EXPECT_TRUE(clicked) << "deleted later, not during its own click";
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toUInt(), 0xBBBBBBu);
    EXPECT_EQ(rig.panel.selectedIcao(), 0xBBBBBBu);
    EXPECT_EQ(rig.panel.detailLabels()[1]->text(), "ICAO: BBBBBB");
    // Carries out the pending deleteLater() calls at once. From here on the pointers in entries
    // must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(clicked) << "the old entries go once the click is over";
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.server.requestsFor("/api/v1/aircraft/BBBBBB") == 1; }))
        << "a list click looks the aircraft up like a radar click";
}

TEST(ADSBInfoPanel, PrunedSelectionClearsTheDetails) {
    // The tracker reads this variable by reference, so adding to it moves the tracker's time
    // without waiting. It starts at the real time because hear() stamps with nowUs() and not with
    // this clock.
    int64_t clockUs = nowUs();
    ADSBTracker tracker(nullptr, [&] { return clockUs; });
    ADSBInfoPanel panel(&tracker, nullptr, QUrl(QStringLiteral("http://127.0.0.1:9")));
    hear(tracker, 0x123456, "GONE1");
    panel.setSelectedAircraft(0x123456);
    EXPECT_EQ(panel.detailLabels()[0]->text(), "Callsign: GONE1");
    clockUs += 60'000'000;
    // Order matters: pruning removes the aircraft, now 60 s old, from the tracker, and the refresh
    // after it is where the panel finds its selection gone and resets it to 0, meaning none.
    tracker.pruneStale();
    panel.refreshDisplay();
    EXPECT_EQ(panel.selectedIcao(), 0u);
    for (size_t k = 0; k < 10; ++k) EXPECT_EQ(panel.detailLabels()[k]->text(), emptyDetailTexts()[k]);
    EXPECT_EQ(panel.aircraftCountLabel()->text(), "Aircraft: 0");
}
