// Wi-Fi scanner against a scripted back end: channel table, security and
// rogue rules, ordering, failures and a scanner destroyed mid-scan; the
// NetworkManager back end's parsing and the program it runs as nmcli.
#include "tovrin.device.wifi.scanner.h"

#include "log.capture.h"
#include "nmcli.standin.h"
#include "recording.sink.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>

using namespace QELTQuorvel;

namespace {

// Stands in for the NetworkManager side so the tests decide what each call answers and when. A
// test fills the plain fields, hands the object to a scanner through a shared_ptr, then waits for
// signals with waitFor. Calls arriving from scan jobs meet the test thread under m_mutex: they
// raise a counter, may be held by a flag, and go on once the test lifts it. Long timer intervals
// keep the scanner's own timers out of the way, so tests call onScanTimer and onRetryTimer by
// hand. The NetworkManagerWiFiBackend tests at the end use no fake but run real shell scripts.
class FakeWiFiBackend : public WiFiBackend {
public:
    // Atomic because openClient reads it after letting go of m_mutex, while the test thread
    // changes it between tries.
    std::atomic<bool> clientOk{true};
    std::optional<std::string> iface = std::string("wlan0");
    bool power = true;
    std::deque<WiFiScanOutcome> outcomes;  // one per scan; the last repeats
    bool blockScans = false;

    bool openClient(std::string* whyNot) override {
        {
            // A held client stands for an nmcli that does not answer.
            std::unique_lock<std::mutex> lock(m_mutex);
            // Counted and announced before the hold, so waitClientAsked can return while this call
            // is still stuck. That is how a test observes the scanner in the middle of starting.
            ++clientsAsked;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return !holdClient; });
        }
        // Written only on failure, and only when the caller gave somewhere to put it.
        // interfaceName uses the same text, so one expected string covers both ways of being
        // unavailable.
        if (!clientOk && whyNot) *whyNot = ifaceError;
        return clientOk;
    }
    void answerClient() {
        std::lock_guard<std::mutex> lock(m_mutex);
        holdClient = false;
        m_cv.notify_all();
    }
    bool waitClientAsked(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The count runs from construction, not from this call, and a request that came earlier
        // satisfies it at once. After five seconds the predicate's value is returned, so a call
        // that never comes fails the test instead of hanging it.
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return clientsAsked >= n; });
    }
    int askedClients() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return clientsAsked;
    }
    bool holdClient = false;  // under m_mutex once a scanner runs
    int clientsAsked = 0;     // under m_mutex
    std::string ifaceError = "nmcli exited with status 1: Error: NetworkManager is not running.";
    // Two different answers matter here: nullopt means there is no interface and is a failure,
    // while an empty string is an interface without a name, which the scanner accepts.
    std::optional<std::string> interfaceName(std::string* whyNot) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!iface && whyNot) *whyNot = ifaceError;
        return iface;
    }
    // Takes the lock because a scan job may be asking for the name at the same moment.
    void setInterface(std::optional<std::string> name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        iface = std::move(name);
    }
    bool poweredOn() override { return power; }
    WiFiScanOutcome scan() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++scansStarted;
        m_cv.notify_all();
        // The outcome is picked after this wait, so a held scan returns what the queue has at its
        // front when it is let go, not when it began.
        m_cv.wait(lock, [this] { return !blockScans; });
        // An empty queue means a good scan that saw nothing. Otherwise the front is used and
        // dropped unless it is the last one: outcomes A, B, C answer successive scans with A, B,
        // C, C and so on.
        WiFiScanOutcome out = outcomes.empty() ? WiFiScanOutcome{true, "", {}} : outcomes.front();
        if (outcomes.size() > 1) outcomes.pop_front();
        return out;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        blockScans = false;
        m_cv.notify_all();
    }
    bool waitScanStarted(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return scansStarted >= n; });
    }
    int scansStarted = 0;

private:
    std::mutex m_mutex;
    // Shared by held calls and by tests waiting on the counters, each with its own predicate.
    // Hence notify_all throughout: notify_one could wake a waiter whose condition is still false
    // and leave the right one asleep.
    std::condition_variable m_cv;
};

// Builds a sighting with no BSSID set. The default channel and band suit cases that look only at
// name, strength or security; a nullopt ssid makes the network hidden.
WiFiSighting sighting(std::optional<std::string> ssid, int rssi, std::set<int> security, int channel = 6, int band = 1) {
    WiFiSighting s;
    s.ssid = std::move(ssid);
    s.rssiDbm = rssi;
    s.security = std::move(security);
    s.channel = channel;
    s.channelBand = band;
    return s;
}

// An executable shell script `name` in dir, run as nmcli; its path.
std::string writeNmcliScript(const QTemporaryDir& dir, const char* name, const QByteArray& body) {
    QFile file(dir.filePath(name));
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. A failure here is recorded but the path is still returned.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    // Closing writes out what QFile buffered and ends the write handle before the script is made
    // executable and run.
    file.close();
    EXPECT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    return dir.filePath(name).toStdString();
}

// Waits for a total number of emissions since the spy was made, so callers pass a running count
// and not an increment. Each spy.wait runs the event loop, which lets results queued from a worker
// reach this thread. The limit counts rounds of up to 10 ms, 500 by default, and a round cut short
// by a signal still counts as 10.
bool waitFor(QSignalSpy& spy, int count, int timeoutMs = 5000) {
    for (int waited = 0; spy.count() < count && waited < timeoutMs; waited += 10) spy.wait(10);
    return spy.count() >= count;
}

}  // namespace

// The rows sit on both edges of each band. At 2.4 GHz the steps are 5 MHz from 2407, so channel 13
// gives 2407 + 65 = 2472, but channel 14 is the exception at 2484. 5 GHz counts from 5000 (36
// gives 5180) and 6 GHz from 5950 (233 gives 7115). A channel outside its band, or an unknown
// band, gives 0.
TEST(WiFiScanner, ChannelToFrequencyTable) {
    const struct {
        const char* name;
        int channel;
        const char* band;
        double wantMHz;
    } kCases[] = {
        {"24-first", 1, "2.4GHz", 2412},     {"24-thirteen", 13, "2.4GHz", 2472}, {"24-japan-14", 14, "2.4GHz", 2484},
        {"5-first", 36, "5GHz", 5180},       {"5-last", 177, "5GHz", 5885},       {"6-first", 1, "6GHz", 5955},
        {"6-last", 233, "6GHz", 7115},       {"5-below-range", 35, "5GHz", 0},    {"24-zero", 0, "2.4GHz", 0},
        {"unknown-band", 6, "Unknown", 0},   {"24-past-14", 15, "2.4GHz", 0},     {"6-past-233", 234, "6GHz", 0},
    };
    // The table is in MHz for reading while the function answers in Hz, hence the factor.
    for (const auto& c : kCases)
        EXPECT_DOUBLE_EQ(WiFiScanner::channelToFrequency(c.channel, c.band), c.wantMHz * 1e6) << c.name;
}

// A sighting may carry several security values at once, and the strongest one known names the
// record: {4, 11} is WPA3 although 4 alone is WPA2. Values that are present but not mapped give
// "Unknown" and must not fall through to "Open", which would set off the rogue rule for open
// networks.
TEST(WiFiScanner, RecordFromSighting) {
    const struct {
        const char* name;
        std::set<int> security;
        const char* want;
    } kCases[] = {
        {"wpa2-and-wpa3-is-wpa3", {4, 11}, "WPA3"}, {"wpa3-enterprise", {12}, "WPA3"},
        {"wpa2-enterprise", {9}, "WPA2"},           {"wpa-personal", {2}, "WPA"},
        {"wep", {1}, "WEP"},                        {"none-is-open", {0}, "Open"},
        {"only-mixed-mode-unknown", {3}, "Unknown"}, {"only-owe-unknown", {13}, "Unknown"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(WiFiScanner::fromSighting(sighting("n", -60, c.security), 1).security, c.want) << c.name;

    // Channel 149 in band 2 gives "5GHz" and 5000 + 5 * 149 = 5745 MHz. The missing name becomes
    // an empty string plus the hidden flag, so code reading the record should test the flag.
    WiFiSighting hidden = sighting(std::nullopt, -70, {4}, 149, 2);
    const WiFiNetwork h = WiFiScanner::fromSighting(hidden, 42);
    EXPECT_TRUE(h.hidden);
    EXPECT_EQ(h.ssid, "");
    EXPECT_EQ(h.band, "5GHz");
    EXPECT_DOUBLE_EQ(h.frequency, 5745e6);
    EXPECT_EQ(h.timestamp, 42);

    WiFiSighting noChannel = sighting("x", -70, {0});
    // Only the channel is removed; channelBand keeps its default of 1. The empty band below
    // therefore shows that a band without a channel is not reported.
    noChannel.channel.reset();
    const WiFiNetwork nc = WiFiScanner::fromSighting(noChannel, 1);
    EXPECT_EQ(nc.channel, 0);
    EXPECT_EQ(nc.band, "");
    EXPECT_EQ(nc.frequency, 0);
}

TEST(WiFiScanner, RogueRulesAtTheirEdges) {
    // The channel is fixed at 11 because the message for hidden networks quotes it; the message
    // for open ones does not.
    auto net = [](std::string ssid, bool hidden, int rssi, std::string security) {
        WiFiNetwork n;
        n.ssid = ssid;
        n.hidden = hidden;
        n.rssi = rssi;
        n.security = security;
        n.channel = 11;
        return n;
    };
    // The strength limit is exclusive: -49 dBm is a hit and -50 is not. Hidden networks are judged
    // by strength alone, so an open hidden one gets the hidden message when strong and nothing
    // when weak, never the open-network message.
    const struct {
        const char* name;
        WiFiNetwork n;
        const char* want;
    } kCases[] = {
        {"open-named", net("CafeFree", false, -80, "Open"), "Open network detected -- possible evil twin or rogue AP: CafeFree"},
        {"hidden-at-minus-49", net("", true, -49, "WPA2"),
         "Strong hidden network at -49 dBm on channel 11 -- possible covert surveillance device"},
        {"hidden-at-minus-50", net("", true, -50, "WPA2"), ""},
        {"open-hidden-strong-is-hidden-hit", net("", true, -40, "Open"),
         "Strong hidden network at -40 dBm on channel 11 -- possible covert surveillance device"},
        {"open-hidden-weak-no-hit", net("", true, -60, "Open"), ""},
        {"secured-named", net("Home", false, -30, "WPA2"), ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(WiFiScanner::rogueReason(c.n), c.want) << c.name;
}

TEST(WiFiScanner, DeliversSortedListAfterItsRogueSignals) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    // Given out of order on purpose, with two entries tied at -55 dBm. Two of the six break a
    // rogue rule: "open", and the nameless one at -45, which is stronger than the -50 limit.
    backend->outcomes.push_back({true, "",
                                 {sighting("a", -40, {4}), sighting("b", -70, {4}), sighting("c", -55, {4}),
                                  sighting("d", -90, {4}), sighting("open", -55, {0}), sighting(std::nullopt, -45, {4})}});
    WiFiScanner scanner(nullptr, backend);
    ASSERT_TRUE(scanner.initialize());
    EXPECT_EQ(scanner.getInterfaceName(), "wlan0");

    std::vector<std::string> order;
    QObject::connect(&scanner, &WiFiScanner::rogueNetworkDetected, [&](const WiFiNetwork& n, const std::string&) {
        order.push_back("rogue:" + n.ssid);
    });
    QObject::connect(&scanner, &WiFiScanner::networksUpdated, [&](const std::vector<WiFiNetwork>&) { order.push_back("list"); });
    QSignalSpy updated(&scanner, &WiFiScanner::networksUpdated);
    // The first scan starts without waiting for the interval, as the five-second wait below relies
    // on. A minute's interval keeps a second scan from adding to the recorded order.
    scanner.startScanning(60000);
    ASSERT_TRUE(waitFor(updated, 1));

    const auto list = updated.at(0).at(0).value<std::vector<WiFiNetwork>>();
    std::vector<int> rssis;
    for (const auto& n : list) rssis.push_back(n.rssi);
    // Only strengths are compared, so the test does not settle which of the two networks at -55
    // comes first.
    EXPECT_EQ(rssis, (std::vector<int>{-40, -45, -55, -55, -70, -90}));
    // Rogue signals follow the sorted list and not the order of sighting: the hidden network at
    // -45 was seen last but is reported before "open" at -55. The list comes after both, so a
    // receiver already knows the warnings when it gets the list.
    EXPECT_EQ(order, (std::vector<std::string>{"rogue:", "rogue:open", "list"}));
    EXPECT_EQ(scanner.lastNetworks().size(), 6u);
}

// A scan that fails (the service stops answering, or its scan errs) used
// to leave the scanner "active" with the previous list: it now says why,
// drops the list, and is active again at the next good scan.
TEST(WiFiScanner, FailedScanSaysWhyDropsTheListAndRecovers) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    backend->outcomes = {{true, "", {sighting("home", -50, {4})}}};
    WiFiScanner scanner(nullptr, backend);
    ASSERT_TRUE(scanner.initialize());
    QSignalSpy updated(&scanner, &WiFiScanner::networksUpdated);
    QSignalSpy failed(&scanner, &WiFiScanner::scanFailed);
    scanner.startScanning(60000);
    ASSERT_TRUE(waitFor(updated, 1));
    EXPECT_TRUE(scanner.isActive());
    ASSERT_EQ(scanner.lastNetworks().size(), 1u);

    // The first row fails at interfaceName although its scan outcome is good; the second has an
    // interface but a scan that errs. Both must end in the same state with their own reason.
    const struct {
        const char* name;
        std::optional<std::string> iface;
        WiFiScanOutcome outcome;
        const char* why;
    } kFailures[] = {
        {"service-stops-answering", std::nullopt, {true, "", {}},
         "nmcli exited with status 1: Error: NetworkManager is not running."},
        {"scan-itself-fails", std::string("wlan0"), {false, "nmcli exited with status 10: Error: radio busy", {}},
         "nmcli exited with status 10: Error: radio busy"},
    };
    for (const auto& c : kFailures) {
        SCOPED_TRACE(c.name);
        backend->setInterface(c.iface);
        backend->outcomes = {c.outcome};
        // The spies live through both rounds, so each round measures from its starting counts. The
        // first begins with 0 failures and 1 list, the second with 1 and 2.
        const int failedBefore = failed.count();
        const int listsBefore = updated.count();
        // Calls the slot by name to stand for the timer firing, so no real interval has to pass.
        QMetaObject::invokeMethod(&scanner, "onScanTimer");
        ASSERT_TRUE(waitFor(failed, failedBefore + 1));
        EXPECT_EQ(failed.last().at(0).toString(), c.why);
        EXPECT_EQ(scanner.unavailableReason(), c.why);
        EXPECT_FALSE(scanner.isActive());
        EXPECT_TRUE(scanner.lastNetworks().empty()) << "the old list is not what is in the air";
        EXPECT_EQ(updated.count(), listsBefore) << "a failed scan delivers no list";

        backend->setInterface(std::string("wlan0"));
        // Two networks where the first list had one, so a size of 2 below can only come from this
        // scan and not from a list that was kept.
        backend->outcomes = {{true, "", {sighting("home", -50, {4}), sighting("barn", -70, {4})}}};
        QMetaObject::invokeMethod(&scanner, "onScanTimer");
        ASSERT_TRUE(waitFor(updated, listsBefore + 1));
        EXPECT_TRUE(scanner.isActive());
        EXPECT_TRUE(scanner.unavailableReason().isEmpty());
        EXPECT_EQ(scanner.lastNetworks().size(), 2u);
    }
    scanner.stopScanning();
}

// NetworkManager down when the program starts, then up: the scanner used to
// be asked once and never again. Each failure episode is logged once, when it
// starts, and its length when it ends, however often the tool is asked.
TEST(WiFiScanner, RetriedStartRecoversAndEachFailureEpisodeIsLoggedOnce) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    backend->clientOk = false;
    const std::string why = "nmcli exited with status 1: Error: NetworkManager is not running.";
    // Set up before the scanner so that the warning from the failing initialize is captured as
    // well.
    test::LogCapture log;
    WiFiScanner scanner(nullptr, backend);
    ASSERT_FALSE(scanner.initialize());
    QSignalSpy failed(&scanner, &WiFiScanner::scanFailed);
    QSignalSpy ready(&scanner, &WiFiScanner::ready);
    QSignalSpy updated(&scanner, &WiFiScanner::networksUpdated);
    constexpr unsigned kNeverMs = 3600 * 1000;  // the test asks for each try itself
    scanner.retryUntilAvailable(kNeverMs);
    // Waiting for each failure before asking again keeps the tries from overlapping, so every one
    // is counted.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QMetaObject::invokeMethod(&scanner, "onRetryTimer");
        ASSERT_TRUE(waitFor(failed, attempt));
        EXPECT_EQ(failed.last().at(0).toString().toStdString(), why);
        EXPECT_FALSE(scanner.isActive());
    }
    backend->clientOk = true;
    backend->outcomes = {{true, "", {sighting("home", -50, {4})}}};
    // One successful try is enough to go from unavailable to scanning: ready is emitted once and
    // the first list follows, with no call to startScanning from the test.
    QMetaObject::invokeMethod(&scanner, "onRetryTimer");
    ASSERT_TRUE(waitFor(updated, 1));
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(scanner.isActive());
    EXPECT_EQ(failed.count(), 2);

    // Scans failing twice after that: one ERROR, and the count at recovery.
    backend->setInterface(std::nullopt);
    for (int scan = 1; scan <= 2; ++scan) {
        QMetaObject::invokeMethod(&scanner, "onScanTimer");
        // Two failures were already recorded by the retries, so these scans bring the total to 3
        // and then 4.
        ASSERT_TRUE(waitFor(failed, 2 + scan));
    }
    backend->setInterface(std::string("wlan0"));
    QMetaObject::invokeMethod(&scanner, "onScanTimer");
    ASSERT_TRUE(waitFor(updated, 2));
    // The capture is drained before counting so that lines still on their way are included.
    log.drain();
    EXPECT_EQ(log.count(LogLevel::WARN, "wifi", "NetworkManager unavailable: " + why), 1u);
    // Three, not two: the failed initialize opened the episode and the two retries added to it.
    EXPECT_EQ(log.count(LogLevel::INFO, "wifi", "NetworkManager answers again after 3 failed attempts"), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "wifi", ""), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "wifi", "WiFi interface unavailable during scan: " + why), 1u);
    // The count starts afresh at each recovery. Were it carried over, this line would say 5.
    EXPECT_EQ(log.count(LogLevel::INFO, "wifi", "NetworkManager answers again after 2 failed attempts"), 1u);
    scanner.shutdown();
}

// Started by a window: NetworkManager used to be asked on the calling
// thread, so an nmcli that never answered held the window up to a minute.
// Now the call returns at once and the scanner says it is starting until
// NetworkManager answers, on a worker.
TEST(WiFiScanner, StartNeverWaitsForTheToolAndSaysItIsStarting) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    // Set before a scanner exists, so no lock is needed yet.
    backend->holdClient = true;
    backend->outcomes = {{true, "", {sighting("home", -50, {4})}}};
    WiFiScanner scanner(nullptr, backend);
    QSignalSpy ready(&scanner, &WiFiScanner::ready);
    QSignalSpy startFailed(&scanner, &WiFiScanner::startFailed);
    QSignalSpy updated(&scanner, &WiFiScanner::networksUpdated);
    scanner.start(60000);  // returns while the tool is held
    // Makes sure the request is inside openClient and held there. The state checked next is then
    // that of a start under way and not of one that has yet to begin.
    ASSERT_TRUE(backend->waitClientAsked(1));
    EXPECT_TRUE(scanner.isStarting());
    EXPECT_FALSE(scanner.isActive());
    // Starting is not a failure, so no reason is given while the answer is outstanding.
    EXPECT_TRUE(scanner.unavailableReason().isEmpty());
    scanner.start(60000);
    backend->answerClient();
    ASSERT_TRUE(waitFor(updated, 1));
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(startFailed.count(), 0);
    EXPECT_FALSE(scanner.isStarting());
    EXPECT_TRUE(scanner.isActive());
    EXPECT_EQ(backend->askedClients(), 1) << "a second start while starting asks nothing more";
    scanner.shutdown();
}

// A NetworkManager that cannot be had at start: startFailed once with the
// reason, then the retries report through scanFailed, and the first try that
// works starts the scans.
TEST(WiFiScanner, StartThatFailsSaysWhyOnceThenRetries) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    backend->clientOk = false;
    const std::string why = "nmcli exited with status 1: Error: NetworkManager is not running.";
    WiFiScanner scanner(nullptr, backend);
    QSignalSpy ready(&scanner, &WiFiScanner::ready);
    QSignalSpy startFailed(&scanner, &WiFiScanner::startFailed);
    QSignalSpy failed(&scanner, &WiFiScanner::scanFailed);
    QSignalSpy updated(&scanner, &WiFiScanner::networksUpdated);
    constexpr unsigned kNeverMs = 3600 * 1000;  // the test asks for each retry itself
    scanner.start(kNeverMs);
    ASSERT_TRUE(waitFor(startFailed, 1));
    EXPECT_EQ(startFailed.at(0).at(0).toString().toStdString(), why);
    // Starting ends with the first answer, even a bad one. The later retries do not set
    // startFailed off again, which the count after the first retry checks.
    EXPECT_FALSE(scanner.isStarting());
    EXPECT_EQ(scanner.unavailableReason().toStdString(), why);
    QMetaObject::invokeMethod(&scanner, "onRetryTimer");
    ASSERT_TRUE(waitFor(failed, 1));
    EXPECT_EQ(startFailed.count(), 1);
    backend->clientOk = true;
    QMetaObject::invokeMethod(&scanner, "onRetryTimer");
    ASSERT_TRUE(waitFor(updated, 1));
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(scanner.isActive());
    scanner.shutdown();
}

TEST(WiFiScanner, PoweredOffRadioDeliversAnEmptyList) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    backend->outcomes = {{true, "", {sighting("home", -50, {4})}}};
    // The scripted outcome still holds a network, so an empty list can only mean that the scanner
    // heeded the radio state. A radio that is off is reported as a normal update with nothing in
    // it and not as a failed scan.
    backend->power = false;
    WiFiScanner scanner(nullptr, backend);
    ASSERT_TRUE(scanner.initialize());
    QSignalSpy updated(&scanner, &WiFiScanner::networksUpdated);
    scanner.startScanning(60000);
    ASSERT_TRUE(waitFor(updated, 1));
    EXPECT_TRUE(updated.at(0).at(0).value<std::vector<WiFiNetwork>>().empty());
}

TEST(WiFiScanner, InitializeFailsWithoutServiceOrInterface) {
    auto noService = std::make_shared<FakeWiFiBackend>();
    noService->clientOk = false;
    WiFiScanner withoutService(nullptr, noService);
    EXPECT_FALSE(withoutService.initialize());
    EXPECT_EQ(withoutService.unavailableReason(), "nmcli exited with status 1: Error: NetworkManager is not running.")
        << "the page shows why";
    auto noInterface = std::make_shared<FakeWiFiBackend>();
    // No interface at all makes initialize fail, whereas the empty name set further down is
    // accepted and shown as "unknown".
    noInterface->iface.reset();
    EXPECT_FALSE(WiFiScanner(nullptr, noInterface).initialize());
    auto unnamed = std::make_shared<FakeWiFiBackend>();
    unnamed->iface = std::string();
    WiFiScanner s(nullptr, unnamed);
    EXPECT_TRUE(s.initialize());
    EXPECT_EQ(s.getInterfaceName(), "unknown");
}

TEST(WiFiScanner, StartBeforeInitializeOrTwiceStartsNothingNew) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    WiFiScanner scanner(nullptr, backend);
    // Without a successful initialize this call is ignored, and it is not remembered either:
    // scanning has to be asked for again afterwards.
    scanner.startScanning(60000);
    EXPECT_EQ(backend->scansStarted, 0);
    ASSERT_TRUE(scanner.initialize());
    scanner.startScanning(60000);
    // Ignored because scanning is already on. Were the 10 ms interval taken over, scans would
    // follow one another quickly instead of staying at one.
    scanner.startScanning(10);
    ASSERT_TRUE(backend->waitScanStarted(1));
    QSignalSpy updated(&scanner, &WiFiScanner::networksUpdated);
    waitFor(updated, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(backend->scansStarted, 1) << "the first interval stays in force";
}

TEST(WiFiScanner, DestroyedWhileAScanRunsDeliversNothing) {
    auto backend = std::make_shared<FakeWiFiBackend>();
    backend->blockScans = true;
    backend->outcomes = {{true, "", {sighting("late", -50, {4})}}};
    int delivered = 0;
    {
        WiFiScanner scanner(nullptr, backend);
        ASSERT_TRUE(scanner.initialize());
        QObject::connect(&scanner, &WiFiScanner::networksUpdated, [&] { ++delivered; });
        scanner.startScanning(60000);
        ASSERT_TRUE(backend->waitScanStarted(1));
    }
    backend->release();
    // Static, so it can be called with no scanner left. The job outlives its scanner, and the back
    // end it uses is kept alive by shared ownership.
    ASSERT_TRUE(WiFiScanner::waitForScans(5000));
    // Runs whatever the finished job may have queued for this thread; without it a late delivery
    // would go unnoticed and the zero below would prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// Fields are split at bare colons, while "\:" stands for a colon inside a field, as in the name
// "Home:Net". Seven lines go in and five come out: the one without fields and the one whose
// channel, frequency and signal are not numbers are dropped without spoiling the rest.
TEST(NetworkManagerWiFiBackend, ParsesTerseScanOutput) {
    const std::string text =
        "Home\\:Net:AA\\:BB\\:CC\\:DD\\:EE\\:01:6:2437 MHz:70:WPA2\n"
        ":AA\\:BB\\:CC\\:DD\\:EE\\:02:149:5745 MHz:100:WPA3\n"
        "Cafe:AA\\:BB\\:CC\\:DD\\:EE\\:03:37:6135 MHz:0:\n"
        "Corp:AA\\:BB\\:CC\\:DD\\:EE\\:04:1:2412 MHz:40:WPA2 802.1X\n"
        "Mixed:AA\\:BB\\:CC\\:DD\\:EE\\:05:11:2462 MHz:55:WPA1 WPA2\n"
        "broken line without fields\n"
        "Bad:AA:x:y:zz:WPA2\n";
    const auto nets = NetworkManagerWiFiBackend::parseScanOutput(text);
    ASSERT_EQ(nets.size(), 5u);
    EXPECT_EQ(*nets[0].ssid, "Home:Net");
    EXPECT_EQ(*nets[0].bssid, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(*nets[0].channel, 6);
    EXPECT_EQ(nets[0].channelBand, 1);
    // Signal comes as a percentage and becomes dBm as half of it minus 100: 70 gives -65, 100
    // gives -50 and 0 gives -100.
    EXPECT_EQ(nets[0].rssiDbm, -65);
    EXPECT_EQ(WiFiScanner::fromSighting(nets[0], 0).security, "WPA2");
    EXPECT_FALSE(nets[1].ssid.has_value()) << "an empty SSID is a hidden network";
    EXPECT_EQ(nets[1].channelBand, 2);
    EXPECT_EQ(nets[1].rssiDbm, -50);
    EXPECT_EQ(WiFiScanner::fromSighting(nets[1], 0).security, "WPA3");
    // The band follows the frequency, 6135 MHz here. A channel number alone would not do, as
    // channel 1 exists both at 2.4 GHz and at 6 GHz.
    EXPECT_EQ(nets[2].channelBand, 3);
    EXPECT_EQ(nets[2].rssiDbm, -100);
    EXPECT_EQ(WiFiScanner::fromSighting(nets[2], 0).security, "Open");
    // "WPA2 802.1X" is read as one enterprise entry and not as plain WPA2 next to something
    // unknown.
    EXPECT_EQ(nets[3].security, (std::set<int>{9}));
    EXPECT_EQ(WiFiScanner::fromSighting(nets[4], 0).security, "WPA2");
}

// An nmcli that never answers, asked when the scanner goes: the job waited
// out nmcli's 20 s limit (three times over while starting), and the
// program's exit waits for the jobs. Now the run is stopped within moments.
TEST(NetworkManagerWiFiBackend, ScannerGoneStopsAnNmcliThatNeverAnswers) {
    QTemporaryDir dir;
    const QString asked = dir.filePath("asked");
    // The touched file tells the test that the program is really running. exec then replaces the
    // shell with sleep, so the process that gets stopped is the sleeping one and no child is left
    // behind.
    const std::string nmcli = writeNmcliScript(dir, "nmcli-hung", "touch '" + asked.toLocal8Bit() + "'\nexec sleep 60\n");
    {
        WiFiScanner scanner(nullptr, std::make_shared<NetworkManagerWiFiBackend>(nmcli));
        scanner.start(60000);
        // Sleeps without running the event loop, which is enough because the program is started
        // from a worker and the file shows up without any signal reaching this thread.
        for (int waited = 0; !QFile::exists(asked) && waited < 5000; waited += 10) QThread::msleep(10);
        ASSERT_TRUE(QFile::exists(asked));
        EXPECT_TRUE(scanner.isStarting());
    }
    // Far below nmcli's 20 s limit: the scanner's going ended the run.
    EXPECT_TRUE(WiFiScanner::waitForScans(5000));
}

// QELT_NMCLI names a stand-in for nmcli: a script answering the four
// questions is an access-point list, and a program that fails or is missing
// leaves the back end without a client, with the reason in the log.
TEST(NetworkManagerWiFiBackend, RunsTheProgramQeltNmcliNames) {
    QTemporaryDir dir;
    auto script = [&](const char* name, const QByteArray& body) { return writeNmcliScript(dir, name, body); };
    const std::string standIn = dir.filePath("nmcli-two-networks").toStdString();
    ASSERT_TRUE(test::writeNmcliStandIn(QString::fromStdString(standIn),
                                        "Home:AA\\:BB\\:CC\\:DD\\:EE\\:01:6:2437 MHz:70:WPA2\n"
                                        ":AA\\:BB\\:CC\\:DD\\:EE\\:02:36:5180 MHz:90:WPA3\n"));
    const std::string failing = script("nmcli-failing", "echo 'Error: NetworkManager is not running.' >&2\nexit 8\n");
    const std::string missing = dir.filePath("no-such-nmcli").toStdString();
    // Reasons begin with the program exactly as it was named, so a failing script reads as its
    // full path, then "exited with status 8:" and the text it wrote to stderr. A program that
    // cannot be started gives the system's error instead.
    const struct {
        const char* name;
        std::string program;
        bool works;
        std::string why;  // the reason and the scan error when it does not
    } kCases[] = {
        {"stand-in-answers-as-nmcli", standIn, true, ""},
        {"bare-name-found-on-the-path", "nmcli-two-networks", true, ""},
        {"program-that-fails", failing, false, failing + " exited with status 8: Error: NetworkManager is not running."},
        {"program-that-is-missing", missing, false, missing + " could not be started: No such file or directory"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        qputenv(kNmcliProgramEnv, QByteArray::fromStdString(c.program));
        const QByteArray path = qgetenv("PATH");
        // Only the bare name needs the temporary directory on the PATH; the other rows carry a
        // full path and are used as they are.
        if (c.program.find('/') == std::string::npos) qputenv("PATH", dir.path().toLocal8Bit() + ":" + path);
        const auto backend = createDefaultWiFiBackend();  // takes the environment as it is now
        // Put back before the back end is first used. The bare-name row still works, so the
        // program is looked up when the back end is created and not at each run.
        qputenv("PATH", path);
        qunsetenv(kNmcliProgramEnv);
        std::string whyNoClient;
        EXPECT_EQ(backend->openClient(&whyNoClient), c.works);
        EXPECT_EQ(whyNoClient, c.why);
        // Also called after openClient has failed: the scan must then report the same reason by
        // itself and not crash or return a good empty list.
        const WiFiScanOutcome outcome = backend->scan();
        EXPECT_EQ(outcome.ok, c.works);
        if (c.works) {
            EXPECT_EQ(backend->interfaceName(nullptr), std::optional<std::string>("wlp2s0"));
            EXPECT_TRUE(backend->poweredOn());
            // ASSERT, because the lines below index into the list.
            ASSERT_EQ(outcome.networks.size(), 2u);
            EXPECT_EQ(outcome.networks[0].ssid, std::optional<std::string>("Home"));
            EXPECT_EQ(outcome.networks[1].ssid, std::nullopt) << "the hidden network is listed";
            EXPECT_EQ(outcome.networks[1].bssid, std::optional<std::string>("AA:BB:CC:DD:EE:02"));
        } else {
            EXPECT_EQ(outcome.error, c.why);
            std::string whyNoInterface;
            EXPECT_EQ(backend->interfaceName(&whyNoInterface), std::nullopt);
            EXPECT_EQ(whyNoInterface, c.why) << "the reason reaches the scanner";
        }
    }
}

// A crowded band lists far more than a pipe holds: the run reads while it
// waits, so the tool never blocks on a full pipe and every network arrives.
TEST(NetworkManagerWiFiBackend, ReadsAListLongerThanAPipeHolds) {
    QTemporaryDir dir;
    const QString standIn = dir.filePath("nmcli-crowded");
    QByteArray list;
    constexpr int kNetworks = 3000;  // about 150 KiB of terse lines
    // The index is spread over two hex bytes so that each network has its own BSSID: 2999 is 11 *
    // 256 + 183 and gives 0b and b7.
    for (int i = 0; i < kNetworks; ++i)
        list += QStringLiteral("Net-%1-padding-padding-padding:AA\\:BB\\:CC\\:%2\\:%3\\:01:6:2437 MHz:70:WPA2\n")
                    .arg(i)
                    .arg(i / 256, 2, 16, QChar('0'))
                    .arg(i % 256, 2, 16, QChar('0'))
                    .toUtf8();
    ASSERT_TRUE(test::writeNmcliStandIn(standIn, list));
    qputenv(kNmcliProgramEnv, standIn.toUtf8());
    const auto backend = createDefaultWiFiBackend();
    qunsetenv(kNmcliProgramEnv);
    const WiFiScanOutcome outcome = backend->scan();
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(outcome.networks.size(), static_cast<size_t>(kNetworks));
    // The last entry is the one a cut-off read would lose; finding it there with its full name
    // also shows that the order of the output is kept.
    EXPECT_EQ(outcome.networks.back().ssid, std::optional<std::string>("Net-2999-padding-padding-padding"));
}
