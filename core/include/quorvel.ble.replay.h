// A BLE world written as text, standing in for real sensors and devices:
// the reader both programs' replay back ends play (QELT_BLE_REPLAY). One
// event per line, "<milliseconds since start> <event> <arguments>", blank
// lines and lines starting with '#' ignored:
//   0    state 5                                   adapter state (5 = powered on)
//   100  peripheral <id> <rssi> <name|-> <service,...|->  starts advertising
//        ("\xHH" in the name is the byte HH: blanks, control characters)
//   100  characteristic <id> <service> <char> <properties-hex>
//        properties are the Bluetooth bits: 02 Read, 10 Notify, 20 Indicate;
//        a characteristic without Notify or Indicate takes no subscription
//        and one without Read answers reads with an error
//   500  value <id> <char> <hex bytes>             a new value (sent to a
//                                                  subscriber, notified or
//                                                  indicated; returned by reads)
//   600  error <id> <char> <text...>               the next update fails
//   700  disconnect <id>                           the link drops
//   700  connect-fail <id> <text...>               the next connect attempt fails
// Advertisements repeat every 500 ms while a scan runs. The companion plays
// the whole world; the main program's Bluetooth scanner sees the adapter
// state and the advertising peripherals. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace QELTQuorvel {

enum class BleReplayEventKind { State, Peripheral, Characteristic, Value, Error, Disconnect, ConnectFail };

// One line of a script. UUID texts are normalised (normalizeBleUuid).
struct BleReplayEvent {
    int64_t atMs = 0;
    BleReplayEventKind kind = BleReplayEventKind::State;
    std::string device;                 // every kind but State
    int state = 0;                      // State: the adapter state number
    int rssi = 0;                       // Peripheral, dBm
    std::optional<std::string> name;    // Peripheral; none for "-"
    std::vector<std::string> services;  // Peripheral; none for "-"
    std::string service;                // Characteristic
    std::string characteristic;         // Characteristic, Value, Error
    uint32_t properties = 0;            // Characteristic
    std::vector<uint8_t> value;         // Value
    std::string text;                   // Error, ConnectFail
};

struct BleReplayScript {
    std::vector<BleReplayEvent> events;  // by time; lines of one time keep their order
    std::vector<std::string> errors;     // "line N: why", one per line left out
};

// Never fails as a whole: a line it cannot read is left out and listed.
BleReplayScript parseBleReplayScript(const std::string& text);

// Blocks for the file read. False, with *error "cannot open PATH", when the
// file cannot be read; otherwise the parsed file (its errors included).
bool readBleReplayFile(const std::string& path, BleReplayScript* script, std::string* error);

// Hands a script's events out as time passes and says when the advertisers
// are due to be seen again. One thread at a time; the players drive it
// from a timer with the milliseconds since they started.
class BleReplayTimeline {
public:
    static constexpr int64_t kAdvertiseEveryMs = 500;

    explicit BleReplayTimeline(std::vector<BleReplayEvent> events);

    // The events due by nowMs that were not handed out before, in order;
    // valid until the next call. A peripheral among them makes the next
    // advertisementDue true.
    std::span<const BleReplayEvent> takeDue(int64_t nowMs);
    // True when kAdvertiseEveryMs passed since it last was, or a peripheral
    // arrived meanwhile. Asked while a scan runs.
    bool advertisementDue(int64_t nowMs);

private:
    std::vector<BleReplayEvent> m_events;
    size_t m_next = 0;
    int64_t m_lastAdvertMs = -kAdvertiseEveryMs;
};

}  // namespace QELTQuorvel
