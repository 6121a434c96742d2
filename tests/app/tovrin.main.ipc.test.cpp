// IPC glue of the main window: payload texts, the sensor-alert reading, the
// receive handler's answers and the forwarder that outlives its bridge.
#include "tovrin.main.ipc.h"

#include "log.capture.h"
#include "qt.event.wait.h"
#include "quorvel.text.visible.h"
#include "sanitizer.slowdown.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace QELTQuorvel;

TEST(MainIpcPayloads, FixedKeyOrderSixDecimalsAndEscapedTexts) {
    AlertEvent e;
    e.alert_type = "rogue \"ap\"";
    e.severity = 2;
    e.frequency_hz = 2.4e9;
    e.amplitude_dbm = -85;
    e.description = "line\nbreak\\";
    e.correlation_id = "03fa-91c2-e00b";
    e.timestamp_us = 1700000000000001;
    EXPECT_EQ(spectrumAlertPayload(e),
              R"({"alert_type":"rogue \"ap\"","severity":2,"frequency_hz":2400000000.000000,"amplitude_dbm":-85.000000,)"
              R"("description":"line\nbreak\\","correlation_id":"03fa-91c2-e00b","timestamp_us":1700000000000001})");
    EXPECT_EQ(emfSpikePayload(10.01, 12.5, 42),
              R"({"alert_type":"emf_spike","emf_mg":10.010000,"ef_vm":12.500000,"source":"emf390","timestamp_us":42})");
    EXPECT_EQ(correlationResponsePayload({}), "[]");
    AlertEvent a;
    a.alert_type = "x";
    a.frequency_hz = 1;
    a.amplitude_dbm = -2;
    a.timestamp_us = 3;
    EXPECT_EQ(correlationResponsePayload({a, a}),
              R"([{"type":"x","freq":1.000000,"amp":-2.000000,"ts":3},{"type":"x","freq":1.000000,"amp":-2.000000,"ts":3}])");
    EXPECT_EQ(jsonQuoted(std::string("\x01", 1)), "\"\\u0001\"");
}

TEST(MainIpcPayloads, TemperatureOfASensorAlert) {
    using K = SensorAlertKind;
    const struct {
        const char* name;
        const char* payload;
        K kind;
        std::optional<double> want;
    } kCases[] = {
        {"temperature", R"({"sensor_type":0,"sensor_value":17.8})", K::Temperature, 17.8},
        {"space-before-value", R"({"sensor_type":0,"sensor_value": 0})", K::Temperature, 0.0},
        {"space-after-colon", R"({"sensor_type": 0,"sensor_value": -3.25})", K::Temperature, -3.25},
        {"value-before-type", R"({"sensor_value":1e1,"sensor_type":0})", K::Temperature, 10.0},
        {"other-sensor-type", R"({"sensor_type":1,"sensor_value":21.5})", K::OtherSensor, std::nullopt},
        {"two-digit-type-is-read-to-its-end", R"({"sensor_type":12,"sensor_value":21.5})", K::OtherSensor, std::nullopt},
        {"zeros-then-digit-is-not-zero", R"({"sensor_type":007,"sensor_value":21.5})", K::OtherSensor, std::nullopt},
        {"many-zeros-are-zero", R"({"sensor_type":000,"sensor_value":21.5})", K::Temperature, 21.5},
        {"type-text-is-not-zero", R"({"sensor_type":"x","sensor_value":4})", K::Malformed, std::nullopt},
        {"value-text-is-not-cold", R"({"sensor_type":0,"sensor_value":"warm"})", K::Malformed, std::nullopt},
        {"value-null-is-not-cold", R"({"sensor_type":0,"sensor_value":null})", K::Malformed, std::nullopt},
        {"value-nan", R"({"sensor_type":0,"sensor_value":nan})", K::Malformed, std::nullopt},
        {"value-quoted-nan", R"({"sensor_type":0,"sensor_value":"nan"})", K::Malformed, std::nullopt},
        {"value-overflows-to-infinity", R"({"sensor_type":0,"sensor_value":1e999})", K::Malformed, std::nullopt},
        {"value-cut-off-after-key", R"("sensor_type":0,"sensor_value":)", K::Malformed, std::nullopt},
        {"value-cut-off-mid-number", R"({"sensor_type":0,"sensor_value":17)", K::Malformed, std::nullopt},
        {"value-half-exponent", R"({"sensor_type":0,"sensor_value":1e})", K::Malformed, std::nullopt},
        {"missing-value-key", R"({"sensor_type":0})", K::MissingKey, std::nullopt},
        {"missing-type-key", R"({"sensor_value":3})", K::MissingKey, std::nullopt},
        {"spaced-key-is-not-the-key", R"({"sensor_type" :0,"sensor_value":3})", K::MissingKey, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const SensorAlertReading got = readSensorAlert(c.payload);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.kind == K::Malformed, !got.problem.empty());
        EXPECT_EQ(temperatureFromSensorAlert(c.payload), c.want);
    }
}

// What the window's feed counts for an alert is what its views lay out: a
// payload of breaks, controls or format characters shows each as an escape
// of up to ten bytes, and its cut holds as many shown bytes as any other.
// Counted as the payload's own bytes, a cut of 512 bytes of U+2029 (about
// 170 paragraphs before they were escaped) counted as 512.
TEST(MainIpcPayloads, AnAlertCountsTheBytesItsViewsShow) {
    const struct {
        const char* name;
        std::string unit;
    } kFloods[] = {
        {"paragraph-separators", "\u2029"}, {"controls", "\x01"}, {"tag-characters", "\U000E0041"}, {"plain", "x"},
    };
    for (const auto& flood : kFloods) {
        SCOPED_TRACE(flood.name);
        IPCMessage message;
        message.type = 2;
        message.payload = R"({"sensor_type":0,"sensor_value":21.5,"note":")";
        while (message.payload.size() < 64 * 1024) message.payload += flood.unit;
        const ShownSensorAlert alert = sensorAlertForWindow(message);
        EXPECT_EQ(shownSize(alert), visibleText(alert.payload).size());
        EXPECT_LE(shownSize(alert), kShownPayloadBytes + std::string("\u2026").size());
        EXPECT_GT(shownSize(alert), kShownPayloadBytes - 10);
        EXPECT_EQ(alert.reading.kind, SensorAlertKind::Temperature) << "read from the whole payload";
    }
}

TEST(MainIpcHandler, AnswersRequestsHandsOnSensorAlertsAndLogsTheRest) {
    test::LogCapture log;
    std::vector<ShownSensorAlert> alerts;
    std::vector<int64_t> asked;
    // Without a peer the reply cannot be sent; the handler carries on.
    IPCBridge bridge(IPCMode::Server);
    auto handler = makeIpcMessageHandler(
        &bridge, [&](ShownSensorAlert a) { alerts.push_back(std::move(a)); },
        [&](int64_t sinceUs) {
            asked.push_back(sinceUs);
            return std::vector<AlertEvent>{};
        });
    IPCMessage m;
    m.type = 3;
    handler(m);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(static_cast<double>(ipcNowUs() - asked[0]), 60e6, 5e6);
    m.type = 2;
    m.payload = "{\"sensor_type\":0}";
    handler(m);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].payload, m.payload);
    EXPECT_EQ(alerts[0].reading.kind, SensorAlertKind::MissingKey);
    m.type = 7;
    handler(m);
    m.type = 0;
    handler(m);
    EXPECT_TRUE(log.waitFor(LogLevel::WARN, "ipc", "Unhandled IPC message type: 7"));
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "ipc", "SensorAlert from Ravlix: {\"sensor_type\":0}"));
    EXPECT_TRUE(log.waitFor(LogLevel::INFO, "ipc", "CorrelationRequest from Ravlix"));
}

// Whatever the companion sends and however fast, the log takes a few lines
// of each kind a second, a sensor alert's payload cut as the window shows
// it, and one line a second that counts the rest: a flood cannot rotate the
// start-up lines and the program's own warnings out of the log.
TEST(MainIpcHandler, AFloodOfAnyKindIsLoggedAFewCutLinesASecondAndSummedUp) {
    // Read as a sensor alert without a temperature (its type has no digits).
    const std::string huge = R"({"sensor_type":"x","sensor_value":1,"note":")" + std::string(64 * 1024, 'n') + R"("})";
    const struct {
        const char* name;
        uint8_t type;
        std::string payload;
        LogLevel level;
        std::string line;     // the start of each line logged one by one
        std::string summary;  // after the count
    } kCases[] = {
        {"sensor-alerts-of-64-KiB", 2, huge, LogLevel::INFO, "SensorAlert from Ravlix: {",
         " sensor alerts from QuorvelTovrinRavlix not logged one by one"},
        {"sensor-alerts-without-a-temperature", 2, huge, LogLevel::WARN, "Sensor alert ignored, no temperature: ",
         " ignored sensor alerts from QuorvelTovrinRavlix not logged one by one"},
        {"correlation-requests", 3, "{}", LogLevel::INFO, "CorrelationRequest from Ravlix",
         " correlation requests from QuorvelTovrinRavlix not logged one by one"},
        {"unhandled-types", 9, "{}", LogLevel::WARN, "Unhandled IPC message type: 9",
         " messages of unhandled types from QuorvelTovrinRavlix not logged one by one"},
    };
    constexpr size_t kFlood = 3000;  // a fifth of a second of 64 KiB alerts at the socket's speed
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        auto peerLog = makeCompanionMessageLog([&] { return now; });
        IPCBridge bridge(IPCMode::Server);  // no peer: replies go nowhere
        size_t handedOn = 0;
        auto handler = makeIpcMessageHandler(
            &bridge, [&](ShownSensorAlert) { ++handedOn; }, [](int64_t) { return std::vector<AlertEvent>{}; },
            peerLog);
        IPCMessage m;
        m.type = c.type;
        m.payload = c.payload;
        // Two seconds of flood, then the window's tick once the last is over.
        for (int second = 0; second < 2; ++second) {
            for (size_t i = 0; i < kFlood / 2; ++i) handler(m);
            now += std::chrono::seconds(1);
        }
        peerLog->sumUp();
        log.drain();
        size_t oneByOne = 0, whole = 0, summedUp = 0, summaries = 0;
        for (const LogEntry& e : log.entries()) {
            if (e.module != "ipc" || e.level != c.level) continue;
            if (e.message.rfind(c.line, 0) == 0) {
                ++oneByOne;
                if (e.message.size() > c.line.size() + kShownPayloadBytes + 3) ++whole;
            } else if (const size_t at = e.message.find(c.summary); at != std::string::npos) {
                ++summaries;
                summedUp += std::stoull(e.message.substr(0, at));
            }
        }
        EXPECT_EQ(whole, 0u) << "lines not cut as the window shows them";
        EXPECT_EQ(oneByOne, 2 * PeerMessageLog::kLinesPerSecond);
        EXPECT_EQ(summaries, 2u) << "one a second";
        EXPECT_EQ(oneByOne + summedUp, kFlood) << "every message logged or counted";
        if (c.type == 2) EXPECT_EQ(handedOn, kFlood) << "the window still gets every alert";
    }
}

TEST(MainIpcForwarder, SendsNothingOnceDetached) {
    auto bridge = std::make_unique<IPCBridge>(IPCMode::Server);
    auto link = std::make_shared<IpcPeerLink>(bridge.get());
    AlertCallback forward = makeAlertForwarder(link);
    AlertEvent e;
    forward(e);  // not connected: nothing sent, nothing fails
    EXPECT_FALSE(link->sendIfConnected(1, "{}"));
    link->detach();
    bridge.reset();
    forward(e);  // the bridge is gone: the forwarder must not touch it
    EXPECT_FALSE(link->sendIfConnected(1, "{}"));
}

// The EMF fan-out sends through the peer link on the GUI thread. A companion
// that stops reading (paused in a debugger, stopped, hung) must not stop the
// window answering: fed far past the socket buffer, every send returns at
// once until the bridge gives the peer up. A send that waited for the stuck
// peer would hold the GUI thread until the peer is dropped, kStuckPeerLimit
// after it read its last byte; a loaded machine's scheduler holds a thread
// back for tens of milliseconds, a sanitizer build for a few hundred at
// most. So the longest send is bounded at half the limit in every build:
// far above what load does, below what a wait does.
constexpr qint64 kLongestSendMs = IPCBridge::kStuckPeerLimit.count() / 2;

TEST(MainIpcPeerLink, PeerThatStopsReadingLeavesTheGuiThreadAnswering) {
    const std::string path = "/tmp/qelt-main-ipc-test-" + std::to_string(::getpid()) + ".sock";
    IPCBridge bridge(IPCMode::Server);
    ASSERT_TRUE(bridge.start(path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);  // and never reads
    ASSERT_TRUE(test::waitFor([&] { return bridge.isConnected(); }));
    auto link = std::make_shared<IpcPeerLink>(&bridge);

    const std::string payload(64 * 1024, 'e');
    QTimer feed;  // as often as the event loop turns
    feed.setInterval(0);
    qint64 longestSend = 0;
    int sends = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        QElapsedTimer clock;
        clock.start();
        link->sendIfConnected(kIpcSpectrumAlertType, payload);
        longestSend = std::max(longestSend, clock.elapsed());
        ++sends;
    });
    feed.start();
    const auto limitMs = (IPCBridge::kStuckPeerLimit.count() + 5000) * test::kSanitizerSlowdown;
    EXPECT_TRUE(test::waitFor([&] { return !bridge.isConnected(); }, static_cast<int>(limitMs)))
        << "a peer that read nothing was kept";
    feed.stop();
    EXPECT_LT(longestSend, kLongestSendMs) << "over " << sends << " sends";
    EXPECT_GT(bridge.droppedMessageCount(), 0u);
    link->detach();
    ::close(fd);
}
