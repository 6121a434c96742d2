// The platform side of the Wi-Fi scanner: what one scan of the air reports,
// behind a small interface. On Linux NetworkManager answers (through nmcli
// in terse mode, or a stand-in program that QELT_NMCLI names); tests script
// a fake.
#pragma once

#include "tovrin.child.environment.h"

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace QELTQuorvel {

// One access point as the platform reports it, before the scanner turns it
// into a WiFiNetwork.
struct WiFiSighting {
    std::optional<std::string> ssid;   // none when the network hides its name
    std::optional<std::string> bssid;  // none when not available
    int rssiDbm = -100;
    std::optional<int> channel;  // none when the platform gives no channel
    int channelBand = 0;         // 1 = 2.4 GHz, 2 = 5 GHz, 3 = 6 GHz, other = unknown
    // Security suites the network supports, by the platform's numbering:
    // 0 none, 1 WEP, 2 WPA Personal, 4 WPA2 Personal, 7 WPA Enterprise,
    // 9 WPA2 Enterprise, 11 WPA3 Personal, 12 WPA3 Enterprise; anything
    // else (mixed modes, OWE) is a code of its own.
    std::set<int> security;
};

struct WiFiScanOutcome {
    bool ok = false;
    std::string error;  // when !ok
    std::vector<WiFiSighting> networks;
};

// Called from the scanner's jobs on worker threads (openClient,
// interfaceName, poweredOn, scan) and, through WiFiScanner::initialize, from
// whichever thread calls that; never from a window's GUI thread, since each
// call may block on the platform's tool. Implementations are thread-safe.
class WiFiBackend {
public:
    virtual ~WiFiBackend() = default;
    // Any thread; never blocks. Its scanner is going: a call waiting on the
    // platform's tool gives up within moments with a failure, and later calls
    // fail at once. Without a tool to wait on, nothing to do.
    virtual void abandon() {}
    // False when the Wi-Fi service cannot be reached at all; then *whyNot,
    // when given, says why (the tool's exit status and first error line).
    virtual bool openClient(std::string* whyNot) = 0;
    // The Wi-Fi interface's name; none when the machine has no Wi-Fi
    // interface or the service did not answer (then *whyNot, when given,
    // says why: the tool's exit status and first error line), "" when it
    // has one without a name.
    virtual std::optional<std::string> interfaceName(std::string* whyNot) = 0;
    virtual bool poweredOn() = 0;
    // Blocks for the length of one scan (seconds with a real radio).
    virtual WiFiScanOutcome scan() = 0;
};

// NetworkManager through `nmcli -t`. Its SIGNAL field is a 0-100 quality
// that NetworkManager derives from dBm as clamp(2 * (dBm + 100), 0, 100), so
// the scanner reads it back as dBm = SIGNAL / 2 - 100.
//
// Asks the program four things: `-t -f RUNNING general` ("running"),
// `-t -f DEVICE,TYPE device` (a "<name>:wifi" line), `radio wifi`
// ("enabled") and `-t -f SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY device wifi
// list --rescan yes`; any program that answers these as nmcli does (a
// script printing a fixed list, say) is an access-point list.
class NetworkManagerWiFiBackend : public WiFiBackend {
public:
    // `program` is run as nmcli: a path, or a name searched on the system path.
    // The thread that makes it (the GUI thread) takes the copy of the
    // environment every run of the program gets (ChildEnvironment): the runs
    // are on scan threads.
    explicit NetworkManagerWiFiBackend(std::string program = "nmcli");

    bool openClient(std::string* whyNot) override;
    std::optional<std::string> interfaceName(std::string* whyNot) override;
    bool poweredOn() override;
    WiFiScanOutcome scan() override;
    // Kills a run of the program in flight and starts no more.
    void abandon() override;

    // Parses `nmcli -t -f SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY device wifi list`
    // output. Lines that do not have six fields are skipped.
    static std::vector<WiFiSighting> parseScanOutput(const std::string& text);
    // Splits one terse line at unescaped ':' and removes nmcli's escapes.
    static std::vector<std::string> splitTerseLine(const std::string& line);

private:
    const std::string m_program;
    const ChildEnvironment m_environment;
    std::atomic<bool> m_abandoned{false};
};

// Names the program the Wi-Fi scanner runs as nmcli (tests point it at a
// script); unset or empty, "nmcli" on the system path.
inline constexpr char kNmcliProgramEnv[] = "QELT_NMCLI";

// NetworkManager through the program kNmcliProgramEnv names, else nmcli.
std::shared_ptr<WiFiBackend> createDefaultWiFiBackend();

}  // namespace QELTQuorvel
