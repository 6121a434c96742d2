// The IPC envelope decoder takes any bytes a peer sends; whatever it decodes
// must survive a round trip through the encoder unchanged.
#include "fuzz.support.h"
#include "quorvel.ipc.bridge.h"

#include <cstdlib>

using namespace QELTQuorvel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IPCMessage decoded = IPCBridge::deserialiseMessage(text);
    const IPCMessage again = IPCBridge::deserialiseMessage(IPCBridge::serialiseMessage(decoded));
    if (again.type != decoded.type || again.source != decoded.source || again.payload != decoded.payload ||
        again.timestamp_us != decoded.timestamp_us)
        std::abort();
    return 0;
}
