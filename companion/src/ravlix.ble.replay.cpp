// Replay back end of the BLE sensor manager.
#include "ravlix.ble.replay.h"

#include "ravlix.ble.characteristics.h"

#include <fstream>
#include <sstream>

namespace QELTQuorvel {

namespace {
constexpr int kTickMs = 20;
constexpr int64_t kAdvertiseEveryMs = 500;

std::vector<uint8_t> parseHex(const std::vector<std::string>& words, size_t from, bool* ok) {
    std::string hex;
    for (size_t i = from; i < words.size(); ++i) hex += words[i];
    std::vector<uint8_t> out;
    *ok = hex.size() % 2 == 0;
    for (size_t i = 0; *ok && i + 1 < hex.size(); i += 2) {
        try {
            size_t used = 0;
            out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), &used, 16)));
            *ok = used == 2;
        } catch (const std::exception&) {
            *ok = false;
        }
    }
    return out;
}

std::string joinFrom(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
    return out;
}

std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(normalizeBleUuid(item));
    return out;
}
}  // namespace

RavlixBleReplay::RavlixBleReplay(const std::string& script, QObject* parent) : QObject(parent) {
    std::istringstream in(script);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream words(line);
        Event e;
        std::string w;
        while (words >> w) e.words.push_back(w);
        if (e.words.empty() || e.words[0][0] == '#') continue;
        static const std::map<std::string, size_t> kMinWords = {
            {"state", 3},      {"peripheral", 5}, {"characteristic", 6}, {"value", 5},
            {"error", 5},      {"disconnect", 3}, {"connect-fail", 4},
        };
        try {
            size_t used = 0;
            e.atMs = std::stoll(e.words[0], &used);
            if (used != e.words[0].size() || e.atMs < 0) throw std::invalid_argument("time");
        } catch (const std::exception&) {
            m_errors.push_back("line " + std::to_string(lineNo) + ": bad time");
            continue;
        }
        const auto rule = e.words.size() > 1 ? kMinWords.find(e.words[1]) : kMinWords.end();
        if (rule == kMinWords.end() || e.words.size() < rule->second) {
            m_errors.push_back("line " + std::to_string(lineNo) + ": unknown or short event");
            continue;
        }
        e.words.erase(e.words.begin());
        m_events.push_back(std::move(e));
    }
    std::stable_sort(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) { return a.atMs < b.atMs; });
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { onTick(); });
}

std::unique_ptr<RavlixBleReplay> RavlixBleReplay::fromFile(const std::string& path, QObject* parent, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    return std::make_unique<RavlixBleReplay>(text.str(), parent);
}

void RavlixBleReplay::setListener(RavlixBleBackendListener* listener) {
    m_listener = listener;
    if (listener && !m_clock.isValid()) {
        m_clock.start();
        m_timer.start();
    }
}

void RavlixBleReplay::later(std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); }

void RavlixBleReplay::onTick() {
    const int64_t now = m_clock.elapsed();
    while (m_next < m_events.size() && m_events[m_next].atMs <= now) apply(m_events[m_next++]);
    if (m_scanning && now - m_lastAdvertMs >= kAdvertiseEveryMs) {
        m_lastAdvertMs = now;
        advertise();
    }
}

void RavlixBleReplay::apply(const Event& e) {
    const auto& w = e.words;
    const std::string& kind = w[0];
    if (kind == "state") {
        if (m_listener) m_listener->didUpdateState(static_cast<BlePowerState>(std::atoi(w[1].c_str())));
        return;
    }
    Device& d = m_devices[w[1]];
    d.peripheral.identifier = w[1];
    if (kind == "peripheral") {
        d.rssi = std::atoi(w[2].c_str());
        if (w[3] != "-") d.peripheral.name = w[3];
        d.services = splitComma(w[4]);
        d.advertising = true;
        m_lastAdvertMs = -kAdvertiseEveryMs;  // show it at the next tick
    } else if (kind == "characteristic") {
        BleCharacteristic c{normalizeBleUuid(w[3]), static_cast<uint32_t>(std::strtoul(w[4].c_str(), nullptr, 16))};
        d.characteristics[normalizeBleUuid(w[2])].push_back(c);
    } else if (kind == "value") {
        bool ok = false;
        const auto bytes = parseHex(w, 3, &ok);
        if (!ok) return;
        const std::string c = normalizeBleUuid(w[2]);
        d.values[c] = bytes;
        if (m_listener && d.connected && d.notifying.count(c)) m_listener->didUpdateValue(d.peripheral, c, bytes, std::nullopt);
    } else if (kind == "error") {
        const std::string c = normalizeBleUuid(w[2]);
        if (m_listener && d.connected) m_listener->didUpdateValue(d.peripheral, c, {}, joinFrom(w, 3));
        else d.pendingErrors[c] = joinFrom(w, 3);
    } else if (kind == "disconnect") {
        if (!d.connected) return;
        d.connected = false;
        d.notifying.clear();
        if (m_listener) m_listener->didDisconnectPeripheral(d.peripheral);
    } else if (kind == "connect-fail") {
        d.connectFailure = joinFrom(w, 2);
    }
}

void RavlixBleReplay::advertise() {
    if (!m_listener) return;
    for (auto& [id, d] : m_devices) {
        if (!d.advertising) continue;
        bool match = m_scanFilter.empty();
        for (const auto& s : d.services)
            for (const auto& f : m_scanFilter) match = match || s == f;
        if (match) m_listener->didDiscoverPeripheral(d.peripheral, d.rssi);
    }
}

void RavlixBleReplay::scanForPeripherals(const std::vector<std::string>& serviceUuids) {
    m_scanFilter.clear();
    for (const auto& s : serviceUuids) m_scanFilter.push_back(normalizeBleUuid(s));
    m_scanning = true;
}

void RavlixBleReplay::stopScan() { m_scanning = false; }

void RavlixBleReplay::connectPeripheral(const std::string& identifier) {
    later([this, identifier] {
        auto it = m_devices.find(identifier);
        if (!m_listener || it == m_devices.end()) return;
        Device& d = it->second;
        if (d.connectFailure) {
            const std::optional<std::string> why = d.connectFailure;
            d.connectFailure.reset();
            m_listener->didFailToConnectPeripheral(d.peripheral, why);
            return;
        }
        if (d.connected) return;
        d.connected = true;
        m_listener->didConnectPeripheral(d.peripheral);
    });
}

void RavlixBleReplay::discoverServices(const std::string& identifier, const std::vector<std::string>& serviceUuids) {
    later([this, identifier, serviceUuids] {
        auto it = m_devices.find(identifier);
        if (!m_listener || it == m_devices.end() || !it->second.connected) return;
        std::vector<std::string> found;
        for (const auto& s : it->second.services)
            for (const auto& want : serviceUuids)
                if (normalizeBleUuid(want) == s) found.push_back(s);
        m_listener->didDiscoverServices(it->second.peripheral, found, std::nullopt);
    });
}

void RavlixBleReplay::discoverCharacteristics(const std::string& identifier, const std::string& serviceUuid) {
    later([this, identifier, serviceUuid] {
        auto it = m_devices.find(identifier);
        if (!m_listener || it == m_devices.end() || !it->second.connected) return;
        m_listener->didDiscoverCharacteristics(it->second.peripheral, serviceUuid,
                                               it->second.characteristics[normalizeBleUuid(serviceUuid)], std::nullopt);
    });
}

void RavlixBleReplay::setNotifyValue(const std::string& identifier, const std::string& characteristicUuid, bool enabled) {
    auto it = m_devices.find(identifier);
    if (it == m_devices.end()) return;
    if (enabled) it->second.notifying.insert(normalizeBleUuid(characteristicUuid));
    else it->second.notifying.erase(normalizeBleUuid(characteristicUuid));
}

void RavlixBleReplay::readValue(const std::string& identifier, const std::string& characteristicUuid) {
    later([this, identifier, c = normalizeBleUuid(characteristicUuid)] {
        auto it = m_devices.find(identifier);
        if (!m_listener || it == m_devices.end() || !it->second.connected) return;
        Device& d = it->second;
        if (auto e = d.pendingErrors.find(c); e != d.pendingErrors.end()) {
            const std::string why = e->second;
            d.pendingErrors.erase(e);
            m_listener->didUpdateValue(d.peripheral, c, {}, why);
            return;
        }
        if (auto v = d.values.find(c); v != d.values.end()) m_listener->didUpdateValue(d.peripheral, c, v->second, std::nullopt);
    });
}

}  // namespace QELTQuorvel
