// A BLE replay world is a file the user names (QELT_BLE_REPLAY), read by
// both programs: any bytes must parse into events and reasons without
// fault, the events in time order with every reason naming a line of the
// text, and a player stepping through the script must be handed every event
// once, in order.
#include "fuzz.support.h"
#include "quorvel.ble.replay.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const BleReplayScript script = parseBleReplayScript(text);

    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (script.events.size() + script.errors.size() > lines) std::abort();
    for (const std::string& error : script.errors) {
        if (error.rfind("line ", 0) != 0) std::abort();
        const size_t line = std::strtoull(error.c_str() + 5, nullptr, 10);
        if (line < 1 || line > lines) std::abort();
    }
    for (size_t i = 0; i < script.events.size(); ++i) {
        const BleReplayEvent& e = script.events[i];
        if (e.atMs < 0 || (i > 0 && e.atMs < script.events[i - 1].atMs)) std::abort();
        if (e.kind == BleReplayEventKind::Value && e.value.empty()) std::abort();
        if (e.kind != BleReplayEventKind::State && e.device.empty()) std::abort();
    }

    // Played as the programs play it, the clock stepping to each event's
    // time and asking for advertisements on the way.
    BleReplayTimeline timeline(script.events);
    size_t handedOut = 0;
    for (const BleReplayEvent& due : script.events) {
        for (const BleReplayEvent& e : timeline.takeDue(due.atMs)) {
            if (e.atMs > due.atMs || handedOut >= script.events.size()) std::abort();
            const BleReplayEvent& expected = script.events[handedOut++];
            if (e.atMs != expected.atMs || e.kind != expected.kind || e.device != expected.device) std::abort();
        }
        (void)timeline.advertisementDue(due.atMs);
    }
    if (handedOut != script.events.size()) std::abort();
    if (!timeline.takeDue(INT64_MAX).empty()) std::abort();
    return 0;
}
