// Frames of the RF Explorer serial protocol, as pure functions: the stream
// scanner that cuts "$S" sweeps and "#C" text lines out of raw bytes, the
// assembler that keeps the unfinished tail between reads, configuration and
// model field parsing, and the command frames the driver writes. Nothing
// here touches a port, a clock or the log, so tests, the benchmark and a
// fuzz target drive it directly. Every call may be made from any thread.
#pragma once

#include "tovrin.device.types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace QELTQuorvel {

// Model codes the instrument reports; every other code is stored as None.
enum class RFExplorerModel : uint8_t {
    M433 = 0,
    M868 = 1,
    M915 = 2,
    WSUB1G = 3,
    M2400 = 4,
    WSUB3G = 5,
    M6G = 6,
    WSUB1GPlus = 10,
    ProAudio = 11,
    M24GPlus = 12,
    M4GPlusCombo = 13,
    M6GCombo = 60,
    None = 255,
};

// The model for a code read from the device: one of the twelve known codes
// (after cutting to 8 bits), else None.
RFExplorerModel rfeModelFromCode(uint32_t code);
// "433M", "WSUB3G", ...; "Unknown" for None and anything unlisted.
const char* rfeModelText(RFExplorerModel model);

// Most samples a sweep frame without a count byte may carry.
constexpr size_t kRfeMaxSweepSamples = 500;
// Longest "#C..." text line (without its line end) the scanner accepts.
constexpr size_t kRfeMaxTextLine = 1023;
// Largest tail the assembler ever keeps: one unfinished frame at most.
constexpr size_t kRfeMaxPendingBytes = 2 + 1 + kRfeMaxSweepSamples + 2;

enum class RfeItem : uint8_t {
    Sweep,       // samples at [payloadAt, payloadAt + payloadSize)
    Line,        // a "#C" line, '#' included, line end excluded
    Rejected,    // a frame that cannot be valid (empty, too long); drop [0, end)
    Incomplete,  // an item starts at begin and needs more bytes
    Nothing,     // no item start; [0, end) may be dropped
};

struct RfeScan {
    RfeItem item = RfeItem::Nothing;
    size_t begin = 0;  // first byte of the item; bytes before it are garbage
    size_t end = 0;    // the next scan starts here (== begin for Incomplete)
    size_t payloadAt = 0;
    size_t payloadSize = 0;
};

// Finds the first item in data[0, size) and says how far it reaches.
//
// A sweep frame is "$S", a count byte n, n samples and a line end (CR, LF or
// CR LF): exactly n samples are read, so a sample 0x0D never ends a frame.
// Only when no count fits (n is 0, or the byte after n samples is no line
// end) is the frame read as "$S", samples, CR (or LF when no CR follows),
// with at most kRfeMaxSweepSamples samples. A text line starts with "#C" and
// runs to its line end; one that meets "$S" first or grows past
// kRfeMaxTextLine is rejected. Work is linear in the bytes looked at, and no
// item looks further than kRfeMaxPendingBytes (sweeps) or kRfeMaxTextLine
// (lines) past its start.
RfeScan scanRfeStream(const uint8_t* data, size_t size);

// Receives what the assembler cuts out of the stream.
class RfeStreamSink {
public:
    virtual ~RfeStreamSink() = default;
    virtual void onSweepSamples(const uint8_t* samples, size_t count) = 0;
    virtual void onTextLine(std::string_view line) = 0;
};

// Keeps the unfinished tail of a stream between reads and hands every
// complete item to a sink. Not thread-safe; the reader thread owns one.
class RfeStreamAssembler {
public:
    // Scans what is pending plus data once from start to end; afterwards at
    // most kRfeMaxPendingBytes (or one unfinished text line) stay pending.
    void feed(const uint8_t* data, size_t size, RfeStreamSink& sink);
    void reset() { m_pending.clear(); }

    size_t pendingBytes() const { return m_pending.size(); }
    uint64_t sweepCount() const { return m_sweeps; }
    uint64_t rejectedCount() const { return m_rejected; }
    uint64_t garbageBytes() const { return m_garbage; }

private:
    std::string m_pending;
    uint64_t m_sweeps = 0;
    uint64_t m_rejected = 0;
    uint64_t m_garbage = 0;
};

// One sweep from its sample bytes: a byte b is -b/2 dBm; the first sample
// lies at startHz, sample k at startHz + k * stepHz, so the stop frequency
// is startHz + stepHz * (count - 1). Peak: the first maximum; noise floor:
// the level at count / 2 of the levels sorted ascending. count must be > 0.
SweepData buildRfeSweep(const uint8_t* samples, size_t count, double startHz, double stepHz, int64_t timestampUs);

// The fields of a configuration line, each present only when it converted
// to a finite number. Both forms are read by position:
//   "#C2-F:start kHz,step Hz,top dBm,bottom dBm,points,expansion,mode,
//          min kHz,max kHz,max span kHz[,rbw kHz,offset,...]"
//   "#C0[,]start kHz,step Hz,top dBm,bottom dBm,points,model,-,
//          min kHz,max kHz,max span kHz"
// Extra fields are ignored. Only the "#C0" form carries a model code.
struct RfeConfigFields {
    std::optional<double> startKHz;
    std::optional<double> stepHz;
    std::optional<double> topDbm;
    std::optional<double> bottomDbm;
    std::optional<uint32_t> points;
    std::optional<uint32_t> modelCode;
    std::optional<double> minKHz;
    std::optional<double> maxKHz;
    std::optional<double> maxSpanKHz;
};
enum class RfeConfigStatus : uint8_t { Ok, TooShort, MissingMarker };
RfeConfigStatus parseRfeConfigFields(std::string_view frame, RfeConfigFields& out);

// The model of a "#C2-M:" line. The instrument writes its codes as ASCII
// decimals ("#C2-M:005,255,01.12B13": main model, expansion model, firmware);
// a single raw byte holding the code is read as well. nullopt when the line
// holds no "C2-M:" with a byte after it.
struct RfeModelFields {
    RFExplorerModel model = RFExplorerModel::None;
    RFExplorerModel expansion = RFExplorerModel::None;
    std::string firmware;  // empty in the raw-byte form
};
std::optional<RfeModelFields> parseRfeModelFields(std::string_view frame);

// '#', a size byte (the whole frame's length) and the command: "#\x04C0".
std::string rfeCommandFrame(std::string_view command);

// The range command "#", size, "C2-F:SSSSSSS,EEEEEEE,TTTT,BBBB": start and
// stop in kHz (truncated, 7 digits), amplitudes in whole dBm truncated toward
// zero, 4 characters with the sign first ("-050", "0000"). nullopt when a
// value is not finite or does not fit its width.
std::optional<std::string> rfeRangeCommand(double startHz, double stopHz, double topDbm, double bottomDbm);

}  // namespace QELTQuorvel
