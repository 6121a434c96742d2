// The RF Explorer's serial stream: any bytes, cut into reads of any size,
// must give only well-formed sweeps and lines, keep the assembler's buffer
// bounded, and never throw off the configuration and model parsers.
#include "fuzz.support.h"
#include "tovrin.device.rfexplorer.frames.h"

#include <cmath>
#include <cstdlib>

using namespace QELTQuorvel;

namespace {
class CheckingSink : public RfeStreamSink {
public:
    void onSweepSamples(const uint8_t* samples, size_t count) override {
        if (count == 0 || count > kRfeMaxSweepSamples + 255) std::abort();
        const SweepData s = buildRfeSweep(samples, count, 240e6, 100e3, 1);
        if (s.numPoints != count || !std::isfinite(s.peakPowerDbm) || !std::isfinite(s.stopFreqHz)) std::abort();
    }
    void onTextLine(std::string_view line) override {
        if (line.size() > kRfeMaxTextLine) std::abort();
        RfeConfigFields fields;
        (void)parseRfeConfigFields(line, fields);
        (void)parseRfeModelFields(line);
    }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the read size, so frames split across reads too.
    const size_t chunk = 1 + data[0] % 64;
    ++data, --size;
    RfeStreamAssembler assembler;
    CheckingSink sink;
    for (size_t at = 0; at < size; at += chunk) {
        assembler.feed(data + at, std::min(chunk, size - at), sink);
        if (assembler.pendingBytes() > kRfeMaxPendingBytes + kRfeMaxTextLine + 2) std::abort();
    }
    size_t at = 0;
    while (at < size) {
        const RfeScan scan = scanRfeStream(data + at, size - at);
        if (scan.end > size - at) std::abort();
        if (scan.item == RfeItem::Incomplete || scan.end == 0) break;
        at += scan.end;
    }
    return 0;
}
