// Aircraft registry lookups against a loopback server: request paths and
// header, reading and classifying answers, what is cached and what is
// asked again, time-outs, oversized answers, route callsigns, and a cache
// hit whose receiver looks up again.
#include "tovrin.adsb.lookup.h"

#include "loopback.http.server.h"
#include "module.log.capture.h"
#include "quorvel.config.manager.h"
#include "sdr.dongle.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::LoopbackHttpServer;
using QELTQuorvel::testing::pumpEventsUntil;

namespace {

// The body is copied up to its first NUL, so a text built at run time may be passed as well as a
// literal. The closing false means the server does answer; the stalled-server test sets that
// member to true.
LoopbackHttpServer::Response json(const char* body, int status = 200) { return {status, QByteArray(body), false}; }

// Declaration order matters here: the service needs the address of a server that already exists,
// and the spies connect to a finished service. Destruction runs backwards, so the server is still
// there while the service goes.
struct Rig {
    explicit Rig(LoopbackHttpServer::Handler handler, int timeoutMs = ADSBLookupService::kRequestTimeoutMs)
        : server(std::move(handler)), service(nullptr, server.baseUrl(), timeoutMs) {}
    LoopbackHttpServer server;
    ADSBLookupService service;
    QSignalSpy ready{&service, &ADSBLookupService::aircraftDataReady};
    QSignalSpy failed{&service, &ADSBLookupService::lookupFailed};
    QSignalSpy routes{&service, &ADSBLookupService::routeDataReady};

    // Counts successes and failures together since the rig was built, so a second lookup waits for
    // n = 2, not 1. It doesn't tell which kind came; callers check the spies for that. Route
    // signals are not counted.
    bool answered(int n = 1) { return pumpEventsUntil([&] { return ready.count() + failed.count() >= n; }); }
    // The record is the signal's second argument, after the address. Call it only once an
    // aircraftDataReady has arrived, since last() on an empty spy is invalid.
    AircraftIntel lastIntel() const { return ready.last().at(1).value<AircraftIntel>(); }
};

// Sets the five texts the classification cases vary and leaves every other field at its default.
AircraftIntel record(const char* owners, const char* type, const char* typeCode, const char* reg,
                     const char* flag) {
    AircraftIntel intel;
    intel.registeredOwners = QString::fromUtf8(owners);
    intel.type = QString::fromUtf8(type);
    intel.icaoTypeCode = QString::fromUtf8(typeCode);
    intel.registration = QString::fromUtf8(reg);
    intel.operatorFlagCode = QString::fromUtf8(flag);
    return intel;
}

}  // namespace

// Several cases satisfy two rules at once, which fixes the precedence: military, then helicopter,
// then cargo, then airline. "Delta Air Lines" with type code H25B is a helicopter because the code
// is tested before the airline words. Private comes last and needs a registration without an
// operator flag.
TEST(AircraftClassification, RulesApplyInOrder) {
    const struct {
        const char* name;
        AircraftIntel intel;
        int want;
    } kCases[] = {
        {"military-word-beats-airline-word", record("Royal Jordanian Airlines", "", "A320", "JY-AYA", "RJA"),
         kClassMilitary},
        {"air-force-beats-united", record("United States Air Force", "", "C17", "05-5140", ""), kClassMilitary},
        {"military-in-any-case", record("department of the navy", "", "", "", ""), kClassMilitary},
        {"military-beats-helicopter-code", record("US ARMY", "", "H60", "", ""), kClassMilitary},
        {"h-type-code-is-helicopter", record("Delta Air Lines", "", "H25B", "N1", "DAL"), kClassHelicopter},
        {"r-type-code-lower-case", record("", "", "r44", "N2", ""), kClassHelicopter},
        {"helicopter-in-type-text", record("Acme Airways", "Bell Helicopter 407", "B407", "N3", ""),
         kClassHelicopter},
        {"cargo-beats-airline", record("UPS Airlines", "", "B763", "N4", "UPS"), kClassCargo},
        {"airline-words", record("Alaska Airlines Inc", "", "B739", "N5", "ASA"), kClassCommercial},
        {"registration-without-flag-is-private", record("John Smith", "", "C172", "N12345", ""),
         kClassPrivateGA},
        {"registration-with-flag-is-unclassified", record("Smith Leasing", "", "C172", "N12345", "XYZ"),
         kClassUnclassified},
        {"no-registration-is-unclassified", record("John Smith", "", "C172", "", ""), kClassUnclassified},
    };
    // EXPECT rather than ASSERT, so one wrong case doesn't hide those after it.
    for (const auto& c : kCases) EXPECT_EQ(classifyAircraftIntel(c.intel), c.want) << c.name;
}

TEST(AircraftAnswer, ReadsKeysFoundAndOddBodies) {
    const AircraftIntel full = parseAircraftAnswer(
        0xA1B2C3, R"({"Registration":"N123AB","ICAOTypeCode":"B738","Type":"737-800","RegisteredOwners":"Acme",
                      "OperatorFlagCode":"ACM","ModeSCountry":"United States","Manufacturer":"Boeing"})");
    // The body holds no address: this text is formatted from the number passed in, in upper case
    // and without a prefix.
    EXPECT_EQ(full.icaoHex, "A1B2C3");
    EXPECT_EQ(full.registration, "N123AB");
    EXPECT_EQ(full.icaoTypeCode, "B738");
    EXPECT_EQ(full.type, "737-800");
    EXPECT_EQ(full.registeredOwners, "Acme");
    EXPECT_EQ(full.operatorFlagCode, "ACM");
    EXPECT_EQ(full.modeSCountry, "United States");
    EXPECT_EQ(full.manufacturer, "Boeing");
    EXPECT_TRUE(full.found);

    const struct {
        const char* name;
        QByteArray body;
        bool found;
    } kCases[] = {
        {"only-type-is-found", R"({"Type":"Cessna 172"})", true},
        {"empty-object-is-not-found", "{}", false},
        {"not-json-reads-as-empty", "<html>oops</html>", false},
        {"array-reads-as-empty", R"([{"Registration":"N1"}])", false},
        {"non-string-member-reads-empty", R"({"Registration":12345,"Type":null})", false},
    };
    for (const auto& c : kCases) {
        const AircraftIntel intel = parseAircraftAnswer(0x00ABCD, c.body);
        EXPECT_EQ(intel.found, c.found) << c.name;
        // A body that can't be used is still an answer: the aircraft counts as not found, not as a
        // failed lookup. The service test below relies on this, as it expects such an answer to be
        // cached.
        EXPECT_FALSE(intel.lookupFailed) << c.name;
        // The address is padded to six digits, so 0x00ABCD keeps its two leading zeros.
        EXPECT_EQ(intel.icaoHex, "00ABCD") << c.name;
    }
}

// Blanks at the ends are removed before the text is judged: "KLM1023 " has eight characters and
// passes as seven. Anything else unsuitable refuses the whole callsign instead of being stripped,
// since "ABC" made from "ABC#" would ask for another flight's route.
TEST(RouteCallsign, OnlyTrimmedLettersAndDigitsReachThePath) {
    const struct {
        const char* name;
        const char* decoded;
        const char* want;  // null: no request
    } kCases[] = {
        {"decoder-padding-trimmed", "KLM1023 ", "KLM1023"},
        {"leading-blanks-trimmed", "  UAL1", "UAL1"},
        {"hash-would-cut-the-url", "ABC#", nullptr},
        {"slash-would-change-the-path", "AB/../x", nullptr},
        {"query-mark", "AB?x=1", nullptr},
        {"blank-inside", "AB C", nullptr},
        {"one-character", "A", nullptr},
        {"nine-characters", "ABCDEFGHI", nullptr},
        {"lower-case-not-decoded", "klm1023", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : kCases) {
        const std::optional<QString> got = routeCallsign(QString::fromUtf8(c.decoded));
        if (!c.want) EXPECT_FALSE(got) << c.name;
        else EXPECT_EQ(got.value_or(QStringLiteral("<none>")), QString::fromUtf8(c.want)) << c.name;
    }
    EXPECT_EQ(routeRequestPath(QStringLiteral("KLM1023")), "/api/v1/route/icao/KLM1023");
}

// Both lookups start before either is answered, so two requests are under way together. They are
// then counted by path, which leaves their order of arrival open.
TEST(ADSBLookupService, RequestsPathsWithTheUserAgent) {
    Rig rig([](const auto&) { return json(R"({"Registration":"N1"})"); });
    ASSERT_TRUE(rig.server.isListening());
    rig.service.lookupAircraft(0xA1B2C3);
    rig.service.lookupAircraft(0x00ABCD);
    ASSERT_TRUE(rig.answered(2));
    ASSERT_EQ(rig.server.requests().size(), 2u);
    EXPECT_EQ(rig.server.requestsFor("/api/v1/aircraft/A1B2C3"), 1);
    EXPECT_EQ(rig.server.requestsFor("/api/v1/aircraft/00ABCD"), 1);
    for (const auto& request : rig.server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.headers.value("user-agent"), "QELT-QuorvelTovrin/1.2.0 (Tactical Trovner)");
    }
    // The service is named after the host of its base URL; the log lines in the last test carry
    // the same name.
    EXPECT_EQ(rig.service.serviceName(), "127.0.0.1");
}

TEST(ADSBLookupService, AnswersAndNotFoundAreCachedErrorsAskAgain) {
    const struct {
        const char* name;
        LoopbackHttpServer::Response response;
        bool cached;
        bool failed;
    } kCases[] = {
        {"answer-cached", json(R"({"Registration":"N1","RegisteredOwners":"Acme Freight"})"), true, false},
        {"empty-object-is-not-found", json("{}"), true, false},
        {"non-json-is-not-found", json("not json at all"), true, false},
        {"404-is-not-found", json(R"({"error":"nope"})", 404), true, false},
        {"500-is-not-cached", json("boom", 500), false, true},
        {"503-is-not-cached", json("", 503), false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts with an empty cache and spies at zero, so no case is
        // answered from the one before.
        Rig rig([&](const auto&) { return c.response; });
        rig.service.lookupAircraft(0x4840D6);
        ASSERT_TRUE(rig.answered());
        EXPECT_EQ(rig.failed.count(), c.failed ? 1 : 0);
        if (!c.failed) {
            const AircraftIntel intel = rig.lastIntel();
            EXPECT_FALSE(intel.lookupFailed);
            // Found needs both a good status and a usable record: the 404 fails on its status,
            // "{}" and the plain text on their bodies, and only the first case passes.
            EXPECT_EQ(intel.found, c.response.status == 200 && c.response.body.contains("Registration"));
        }
        // Selecting the aircraft again.
        rig.service.lookupAircraft(0x4840D6);
        // No events are pumped between the second lookup and this count, so a cached record must
        // be signalled from inside lookupAircraft itself.
        if (c.cached) {
            ASSERT_EQ(rig.ready.count(), 2) << "a cached record answers at once";
            EXPECT_EQ(rig.server.requests().size(), 1u);
        } else {
            // Here the second lookup goes over the network again, so events must be pumped until
            // the total reaches two. Both must be failures, as the ready count below stays at
            // zero.
            ASSERT_TRUE(rig.answered(2));
            EXPECT_EQ(rig.server.requests().size(), 2u) << "a server error is asked again";
            EXPECT_EQ(rig.ready.count(), 0);
        }
    }
}

TEST(ADSBLookupService, StalledServerFailsWithinTheTimeOutAndIsNotCached) {
    Rig rig([](const auto&) { return LoopbackHttpServer::Response{200, "{}", true}; }, 300);
    rig.service.lookupAircraft(0xABCDEF);
    // The 10000 ms only bound the test's own wait. The failure has to come from the service's 300
    // ms limit, which the reason text gives as 0.3 s.
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.failed.count() == 1; }, 10000));
    EXPECT_EQ(rig.failed.at(0).at(0).toUInt(), 0xABCDEFu);
    EXPECT_EQ(rig.failed.at(0).at(1).toString(), "no answer within 0.3 s");
    EXPECT_EQ(rig.service.cacheSize(), 0u);
}

TEST(ADSBLookupService, OversizedAnswerIsRefused) {
    // The body is well-formed JSON with a registration, so only its size can have it refused:
    // 102,400 letters and 19 characters around them, against a limit of 65,536 bytes.
    const QByteArray huge = "{\"Registration\":\"" + QByteArray(100 * 1024, 'A') + "\"}";
    Rig rig([&](const auto&) { return json(huge.constData()); });
    rig.service.lookupAircraft(0x123456);
    ASSERT_TRUE(rig.answered());
    // Stops here when no failure came, because at(0) below needs an entry.
    ASSERT_EQ(rig.failed.count(), 1);
    EXPECT_EQ(rig.failed.at(0).at(1).toString(), "answer larger than 64 KiB");
    EXPECT_EQ(rig.service.cacheSize(), 0u);
}

TEST(ADSBLookupService, CacheHitReceiverMayLookUpAgain) {
    Rig rig([](const auto&) { return json(R"({"Registration":"N1"})"); });
    rig.service.lookupAircraft(0x111111);
    ASSERT_TRUE(rig.answered());
    int nested = 0;
    // Connected only after the first answer, so the network reply isn't counted. The next lookup
    // hits the cache and raises nested to 1, the receiver looks up again, and that second hit
    // raises it to 2 and stops. One request in all shows that both came from the cache.
    QObject::connect(&rig.service, &ADSBLookupService::aircraftDataReady, &rig.service, [&](uint32_t icao) {
        if (nested++ == 0) rig.service.lookupAircraft(icao);  // would deadlock under the cache lock
    });
    rig.service.lookupAircraft(0x111111);
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(rig.server.requests().size(), 1u);
}

TEST(ADSBLookupService, RoutesOfAcceptedCallsignsOnly) {
    Rig rig([](const LoopbackHttpServer::Request& r) {
        if (r.path.endsWith("/KLM1023")) return json(R"({"airport":{"origin":{"icao_code":"EHAM"}}})");
        if (r.path.endsWith("/NONE1")) return json(R"({"airport":{}})");
        return json("", 500);
    });
    // The return value says whether the callsign was accepted, and is known at once, before any
    // answer.
    EXPECT_FALSE(rig.service.lookupRoute(QStringLiteral("ABC#")));
    EXPECT_TRUE(rig.service.lookupRoute(QStringLiteral("NONE1")));
    EXPECT_TRUE(rig.service.lookupRoute(QStringLiteral("KLM1023 ")));
    // Waits for both accepted callsigns to reach the server but for one route only, since the
    // empty airport object of NONE1 names neither end.
    ASSERT_TRUE(pumpEventsUntil([&] { return rig.routes.count() == 1 && rig.server.requests().size() == 2; }));
    // A "#" starts a URL fragment, so an unchecked "ABC#" would have arrived as this path.
    EXPECT_EQ(rig.server.requestsFor("/api/v1/route/icao/ABC"), 0);
    EXPECT_EQ(rig.server.requestsFor("/api/v1/route/icao/KLM1023"), 1);
    // The signal carries the trimmed callsign, not the padded text that was passed in.
    EXPECT_EQ(rig.routes.at(0).at(0).toString(), "KLM1023");
    EXPECT_EQ(rig.routes.at(0).at(1).toString(), "EHAM");
    EXPECT_EQ(rig.routes.at(0).at(2).toString(), "") << "an origin alone still gives a route";
}

TEST(ADSBLookupService, BaseUrlComesFromTheConfigurationKey) {
    // Attached before the service is built, because the first line looked for below is logged
    // during construction.
    auto capture = Testing::ModuleLogCapture::attach("adsb-intel");
    LoopbackHttpServer server([](const auto&) { return json(R"({"Registration":"N9"})"); });
    // The key has no underscore, so the environment names it.
    qputenv("QELTLOOKUPTEST_SPEC_ADSB_LOOKUP_URL", server.baseUrl().toString().toUtf8());
    // Changing the environment has no effect until this call reads it, so it's repeated after the
    // second qputenv. The test's own prefix keeps it apart from settings meant for the
    // application.
    ConfigurationManager::instance().processEnvironmentOverrides("QELTLOOKUPTEST");
    EXPECT_EQ(ADSBLookupService::configuredBaseUrl(), server.baseUrl());
    // Built without a base URL, unlike in the rig, so the address has to come from the
    // configuration.
    ADSBLookupService service;
    QSignalSpy ready(&service, &ADSBLookupService::aircraftDataReady);
    service.lookupAircraft(0xA1B2C3);
    ASSERT_TRUE(pumpEventsUntil([&] { return ready.count() == 1; }));
    EXPECT_EQ(server.requestsFor("/api/v1/aircraft/A1B2C3"), 1);
    EXPECT_TRUE(capture->has("INFO Aircraft intelligence lookup service initialized (127.0.0.1)"));
    EXPECT_TRUE(capture->has("INFO Querying 127.0.0.1 for ICAO A1B2C3"));
    // The answer gave a registration and nothing else, so the remaining places in the line stay
    // empty, brackets included.
    EXPECT_TRUE(capture->has("INFO A1B2C3 → N9  () []"));

    // Not an http(s) URL: the default, said in a WARN.
    qputenv("QELTLOOKUPTEST_SPEC_ADSB_LOOKUP_URL", "file:///etc/passwd");
    ConfigurationManager::instance().processEnvironmentOverrides("QELTLOOKUPTEST");
    EXPECT_EQ(ADSBLookupService::configuredBaseUrl(), QUrl(QString::fromLatin1(ADSBLookupService::kDefaultBaseUrl)));
    qunsetenv("QELTLOOKUPTEST_SPEC_ADSB_LOOKUP_URL");
    capture->detach();
}
