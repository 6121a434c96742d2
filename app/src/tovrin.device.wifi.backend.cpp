// NetworkManager back end of the Wi-Fi scanner.
#include "tovrin.device.wifi.backend.h"


#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <sstream>

namespace QELTQuorvel {

namespace {

// nmcli answers within a few seconds even while rescanning; past this we
// give up on it rather than leave a scan job hanging.
constexpr int kNmcliTimeoutMs = 20000;
// How often a run waiting on nmcli looks whether its scanner has gone, so a
// program ending meanwhile waits this long for it, not kNmcliTimeoutMs.
constexpr int kAbandonCheckMs = 50;

struct NmcliResult {
    bool started = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program and waits for it, up to kNmcliTimeoutMs, or until
// `abandoned` is set.
NmcliResult runNmcli(const std::string& program, const QStringList& args, const std::atomic<bool>& abandoned) {
    NmcliResult r;
    if (abandoned.load(std::memory_order_acquire)) {
        r.err = program + " was not asked: the Wi-Fi scanner is closing";
        return r;
    }
    QProcess p;
    p.start(QString::fromStdString(program), args);
    if (!p.waitForStarted(3000)) {
        r.err = program + " could not be started";
        return r;
    }
    r.started = true;
    QElapsedTimer waited;
    waited.start();
    bool finished = false;
    while (!finished && waited.elapsed() < kNmcliTimeoutMs && !abandoned.load(std::memory_order_acquire))
        finished = p.waitForFinished(static_cast<int>(std::min<qint64>(kAbandonCheckMs, kNmcliTimeoutMs - waited.elapsed())));
    if (!finished) {
        p.kill();
        p.waitForFinished(1000);
        r.err = abandoned.load(std::memory_order_acquire) ? program + " was stopped: the Wi-Fi scanner is closing"
                                                          : program + " did not answer";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    // One line for the log and the window: the first one that says something.
    const QStringList errLines = QString::fromLocal8Bit(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : errLines) {
        if (line.trimmed().isEmpty()) continue;
        r.err = line.trimmed().toStdString();
        break;
    }
    return r;
}

// Why a run that did not give the answer wanted failed, for the log.
std::string failureText(const NmcliResult& r, const std::string& program) {
    if (!r.started || r.exitCode < 0) return r.err.empty() ? program + " crashed" : r.err;
    if (r.exitCode != 0)
        return program + " exited with status " + std::to_string(r.exitCode) + (r.err.empty() ? "" : ": " + r.err);
    return program + " answered: " + QString::fromStdString(r.out).trimmed().left(80).toStdString();
}

int bandFromMHz(int mhz) {
    if (mhz >= 2400 && mhz < 2500) return 1;
    if (mhz >= 4900 && mhz < 5925) return 2;
    if (mhz >= 5925 && mhz <= 7125) return 3;
    return 0;
}

std::set<int> securityFromNm(const std::string& field) {
    std::set<int> out;
    std::istringstream in(field);
    std::string token;
    bool enterprise = field.find("802.1X") != std::string::npos;
    bool any = false;
    while (in >> token) {
        if (token == "WPA3") out.insert(enterprise ? 12 : 11), any = true;
        else if (token == "WPA2") out.insert(enterprise ? 9 : 4), any = true;
        else if (token == "WPA1") out.insert(enterprise ? 7 : 2), any = true;
        else if (token == "WEP") out.insert(1), any = true;
        else if (token == "OWE") out.insert(13), any = true;  // enhanced open: none of the named suites
        else if (token != "802.1X" && token != "--") out.insert(99), any = true;
    }
    if (!any && (field.empty() || field == "--")) out.insert(0);
    return out;
}

}  // namespace

std::vector<std::string> NetworkManagerWiFiBackend::splitTerseLine(const std::string& line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<WiFiSighting> NetworkManagerWiFiBackend::parseScanOutput(const std::string& text) {
    std::vector<WiFiSighting> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto f = splitTerseLine(line);
        if (f.size() != 6) continue;
        WiFiSighting s;
        if (!f[0].empty()) s.ssid = f[0];
        if (!f[1].empty()) s.bssid = f[1];
        try {
            if (!f[2].empty()) s.channel = std::stoi(f[2]);
            const int mhz = f[3].empty() ? 0 : std::stoi(f[3]);  // "2412 MHz"
            s.channelBand = bandFromMHz(mhz);
            const int quality = std::stoi(f[4]);
            s.rssiDbm = std::clamp(quality, 0, 100) / 2 - 100;
        } catch (const std::exception&) {
            continue;
        }
        s.security = securityFromNm(f[5]);
        out.push_back(std::move(s));
    }
    return out;
}

NetworkManagerWiFiBackend::NetworkManagerWiFiBackend(std::string program) : m_program(std::move(program)) {}

bool NetworkManagerWiFiBackend::openClient(std::string* whyNot) {
    const auto r = runNmcli(m_program, {"-t", "-f", "RUNNING", "general"}, m_abandoned);
    if (r.started && r.exitCode == 0 && r.out.find("running") != std::string::npos) return true;
    if (whyNot) *whyNot = failureText(r, m_program);
    return false;
}

std::optional<std::string> NetworkManagerWiFiBackend::interfaceName(std::string* whyNot) {
    const auto r = runNmcli(m_program, {"-t", "-f", "DEVICE,TYPE", "device"}, m_abandoned);
    if (!r.started || r.exitCode != 0) {
        if (whyNot) *whyNot = failureText(r, m_program);
        return std::nullopt;
    }
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = splitTerseLine(line);
        if (f.size() == 2 && f[1] == "wifi") return f[0];
    }
    if (whyNot) *whyNot = m_program + " lists no Wi-Fi device";
    return std::nullopt;
}

bool NetworkManagerWiFiBackend::poweredOn() {
    const auto r = runNmcli(m_program, {"radio", "wifi"}, m_abandoned);
    return r.started && r.exitCode == 0 && r.out.find("enabled") != std::string::npos;
}

WiFiScanOutcome NetworkManagerWiFiBackend::scan() {
    WiFiScanOutcome outcome;
    const auto r = runNmcli(m_program, {"-t", "-f", "SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY", "device", "wifi", "list", "--rescan", "yes"}, m_abandoned);
    if (!r.started || r.exitCode != 0) {
        outcome.error = failureText(r, m_program);
        return outcome;
    }
    outcome.ok = true;
    outcome.networks = parseScanOutput(r.out);
    return outcome;
}

void NetworkManagerWiFiBackend::abandon() { m_abandoned.store(true, std::memory_order_release); }

std::shared_ptr<WiFiBackend> createDefaultWiFiBackend() {
    const QString program = qEnvironmentVariable(kNmcliProgramEnv);
    return std::make_shared<NetworkManagerWiFiBackend>(program.isEmpty() ? "nmcli" : program.toStdString());
}

}  // namespace QELTQuorvel
