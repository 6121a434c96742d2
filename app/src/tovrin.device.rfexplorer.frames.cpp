// RF Explorer frames: stream scanning, assembly, field parsing, commands.
#include "tovrin.device.rfexplorer.frames.h"

#include "tovrin.device.field.number.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace QELTQuorvel {

namespace {

// Both line-end values can also turn up inside a frame as sample or model bytes, so meeting one
// does not by itself prove that the frame is over.
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
// "$S" comes before the count byte (or the first sample).
constexpr size_t kSweepHeader = 2;
// Safety cap on the kept tail; the scanner never leaves this much pending,
// but should it, only the newest bytes are worth keeping.
constexpr size_t kMaxKeptBytes = 8192;
// Cutting well below the cap leaves room to grow, so a tail that has just been cut does not have
// to be cut again on the very next byte.
constexpr size_t kKeptAfterCut = 4096;

bool isLineEnd(uint8_t b) { return b == kCR || b == kLF; }

// Offsets count from the data pointer given to the scan. Bytes before begin belong to no frame,
// and end is where the next scan starts. An Incomplete result has begin equal to end, so nothing
// of the unfinished frame is consumed.
RfeScan make(RfeItem item, size_t begin, size_t end, size_t payloadAt = 0, size_t payloadSize = 0) {
    RfeScan scan;
    scan.item = item;
    scan.begin = begin;
    scan.end = end;
    scan.payloadAt = payloadAt;
    scan.payloadSize = payloadSize;
    return scan;
}

// One past a line end at t, taking the LF of a CR LF pair along.
size_t afterLineEnd(const uint8_t* data, size_t size, size_t t) {
    // If the CR is the last byte received so far, only the CR is taken. An LF that arrives later
    // starts no frame, so the next scan skips it.
    return (data[t] == kCR && t + 1 < size && data[t + 1] == kLF) ? t + 2 : t + 1;
}

// A "$S" frame starting at i.
RfeScan scanSweep(const uint8_t* data, size_t size, size_t i) {
    const size_t first = i + kSweepHeader;
    if (first >= size) return make(RfeItem::Incomplete, i, i);

    // The instrument's own form: a count byte, then exactly that many samples.
    const size_t count = data[first];
    // With "$S" at 0 and a count of 3, the samples are bytes 3 to 5 and byte 6 must be a line end.
    // Until byte 6 has arrived the frame stays Incomplete, because the two forms cannot be told
    // apart yet. A zero count goes straight to the search below.
    if (count > 0) {
        const size_t term = first + 1 + count;
        if (term >= size) return make(RfeItem::Incomplete, i, i);
        if (isLineEnd(data[term])) return make(RfeItem::Sweep, i, afterLineEnd(data, size, term), first + 1, count);
    }

    // No count fits: every byte up to the first CR (else LF) is a sample.
    const size_t last = std::min(size - 1, first + kRfeMaxSweepSamples);
    // The first LF is only remembered, since the value 10 may be a sample and a later CR is the
    // stronger sign of the end. It is used when the loop finds no CR.
    size_t lf = 0;
    bool haveLf = false;
    for (size_t j = first; j <= last; ++j) {
        if (data[j] == kCR) {
            if (j == first) return make(RfeItem::Rejected, i, afterLineEnd(data, size, j));
            return make(RfeItem::Sweep, i, afterLineEnd(data, size, j), first, j - first);
        }
        if (data[j] == kLF && !haveLf) {
            haveLf = true;
            lf = j;
        }
    }
    if (haveLf) {
        if (lf == first) return make(RfeItem::Rejected, i, lf + 1);
        return make(RfeItem::Sweep, i, lf + 1, first, lf - first);
    }
    // The window was cut short by the end of the data, not by the sample limit, so a terminator
    // may still arrive.
    if (last < first + kRfeMaxSweepSamples) return make(RfeItem::Incomplete, i, i);
    // Too long for a frame: drop the "$S" alone and look again right after it.
    return make(RfeItem::Rejected, i, first);
}

// A "#C" line starting at i.
RfeScan scanLine(const uint8_t* data, size_t size, size_t i) {
    static constexpr char kModelTag[] = "2-M:";
    // The length test comes before the end-of-data test, so an unterminated line is given up once
    // it passes the limit instead of staying pending for good. Rejecting it consumes just the '#',
    // and the search resumes at the 'C'.
    for (size_t j = i + 2;; ++j) {
        if (j - i > kRfeMaxTextLine) return make(RfeItem::Rejected, i, i + 1);
        if (j >= size) return make(RfeItem::Incomplete, i, i);
        const uint8_t c = data[j];
        if (isLineEnd(c)) {
            // The raw-byte model form may carry code 10 or 13 right after the colon.
            const bool modelByte = j == i + 6 && std::memcmp(data + i + 2, kModelTag, 4) == 0;
            if (!modelByte) return make(RfeItem::Line, i, afterLineEnd(data, size, j), i, j - i);
        } else if (c == '$') {
            // A '$' at the end of the data is undecided: the next byte shows whether it is text or
            // the start of a sweep.
            if (j + 1 >= size) return make(RfeItem::Incomplete, i, i);
            if (data[j + 1] == 'S') return make(RfeItem::Rejected, i, j);  // a sweep cut the line short
        }
    }
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The result has at least one element, even for empty text, so callers may read element 0
// unchecked. Empty fields are kept to hold positions: "a,,b" gives "a", "" and "b". The views
// point into the caller's text and must not outlive it.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return fields;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole units in `width` characters, sign first: "-050", "0000", "2400000".
std::optional<std::string> fixedWidth(double value, int width) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    const bool negative = whole < 0;
    // The sign uses up one place: -50 in width 4 leaves 3 digits, giving "050" and then "-050".
    // Width 4 therefore covers -999 to 9999.
    const int digits = negative ? width - 1 : width;
    const double limit = std::pow(10.0, digits);
    // This check also protects the padding below, where a number with more characters than digits
    // would make the unsigned subtraction wrap.
    if (std::fabs(whole) >= limit) return std::nullopt;
    std::string text = std::to_string(static_cast<long long>(std::fabs(whole)));
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    if (negative) text.insert(0, 1, '-');
    return text;
}

}  // namespace

RFExplorerModel rfeModelFromCode(uint32_t code) {
    // Only the low byte is looked at, and codes outside the list become None, so the cast never
    // produces a value that is not listed here.
    switch (code & 0xFFu) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        case 10: case 11: case 12: case 13: case 60:
            return static_cast<RFExplorerModel>(code & 0xFFu);
        default:
            return RFExplorerModel::None;
    }
}

const char* rfeModelText(RFExplorerModel model) {
    switch (model) {
        case RFExplorerModel::M433: return "433M";
        case RFExplorerModel::M868: return "868M";
        case RFExplorerModel::M915: return "915M";
        case RFExplorerModel::WSUB1G: return "WSUB1G";
        case RFExplorerModel::M2400: return "2400M";
        case RFExplorerModel::WSUB3G: return "WSUB3G";
        case RFExplorerModel::M6G: return "6G";
        case RFExplorerModel::WSUB1GPlus: return "WSUB1G+";
        case RFExplorerModel::ProAudio: return "Pro Audio";
        case RFExplorerModel::M24GPlus: return "2.4G+";
        case RFExplorerModel::M4GPlusCombo: return "4G+ Combo";
        case RFExplorerModel::M6GCombo: return "6G Combo";
        case RFExplorerModel::None: break;
    }
    return "Unknown";
}

// Returns the first item found, not all of them, so the caller repeats the call from the returned
// end. A lone '$' or '#' as the last byte is Incomplete, because its second marker byte may come
// with the next chunk.
RfeScan scanRfeStream(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b != '$' && b != '#') continue;
        if (i + 1 >= size) return make(RfeItem::Incomplete, i, i);
        if (b == '$' && data[i + 1] == 'S') return scanSweep(data, size, i);
        if (b == '#' && data[i + 1] == 'C') return scanLine(data, size, i);
    }
    return make(RfeItem::Nothing, size, size);
}

// Frames may be split across calls in any way: the unfinished tail is kept in m_pending and
// scanned again with the new bytes in front of it joined up. What the sink receives points into
// the caller's data or into m_pending, so it is valid only during the callback, and the sink must
// not call feed on the same object.
void RfeStreamAssembler::feed(const uint8_t* data, size_t size, RfeStreamSink& sink) {
    const uint8_t* buf = data;
    size_t n = size;
    const bool usePending = !m_pending.empty();
    if (usePending) {
        m_pending.append(reinterpret_cast<const char*>(data), size);
        buf = reinterpret_cast<const uint8_t*>(m_pending.data());
        n = m_pending.size();
    }

    size_t pos = 0;
    bool done = false;
    while (!done && pos < n) {
        const RfeScan scan = scanRfeStream(buf + pos, n - pos);
        switch (scan.item) {
            case RfeItem::Sweep:
                m_garbage += scan.begin;
                ++m_sweeps;
                sink.onSweepSamples(buf + pos + scan.payloadAt, scan.payloadSize);
                break;
            case RfeItem::Line:
                m_garbage += scan.begin;
                sink.onTextLine(std::string_view(reinterpret_cast<const char*>(buf + pos + scan.payloadAt),
                                                 scan.payloadSize));
                break;
            case RfeItem::Rejected:
                m_garbage += scan.begin;
                ++m_rejected;
                break;
            case RfeItem::Incomplete:
                // The skipped bytes are counted now and also dropped through pos, so the next call
                // does not count them a second time. The bytes of a Rejected item are not added to
                // m_garbage, only those before it.
                m_garbage += scan.begin;
                done = true;
                break;
            case RfeItem::Nothing:
                m_garbage += scan.end;
                break;
        }
        // Scan offsets are relative to buf + pos. Every result except Incomplete has an end above
        // zero, which guarantees that the loop moves forward.
        pos += (scan.item == RfeItem::Incomplete) ? scan.begin : scan.end;
    }

    if (usePending) {
        m_pending.erase(0, pos);
    } else {
        m_pending.assign(reinterpret_cast<const char*>(buf + pos), n - pos);
    }
    if (m_pending.size() > kMaxKeptBytes) {
        m_garbage += m_pending.size() - kKeptAfterCut;
        m_pending.erase(0, m_pending.size() - kKeptAfterCut);
    }
}

SweepData buildRfeSweep(const uint8_t* samples, size_t count, double startHz, double stepHz, int64_t timestampUs) {
    SweepData sweep;
    sweep.deviceName = "rfexplorer";
    sweep.timestamp = timestampUs;
    sweep.startFreqHz = startHz;
    // The stop frequency is that of the last sample, so 5 samples at 1 MHz steps from 430 MHz end
    // at 434 MHz. An empty sweep stops where it starts.
    sweep.stopFreqHz = startHz + stepHz * static_cast<double>(count > 0 ? count - 1 : 0);
    sweep.rbwHz = 0.0;
    sweep.numPoints = static_cast<uint32_t>(count);
    sweep.powersDbm.resize(count);
    size_t peakIndex = 0;
    for (size_t k = 0; k < count; ++k) {
        // Each sample is a count of half decibels below zero: a byte of 100 means -50 dBm. On
        // equal levels the strict comparison below keeps the lowest frequency as the peak.
        sweep.powersDbm[k] = -0.5 * samples[k];
        if (samples[k] < samples[peakIndex]) peakIndex = k;  // a smaller byte is a higher level
    }
    if (count == 0) return sweep;
    sweep.peakPowerDbm = sweep.powersDbm[peakIndex];
    sweep.peakFreqHz = startHz + stepHz * static_cast<double>(peakIndex);
    // The noise floor is the median, taken from a copy because nth_element reorders its input and
    // powersDbm must stay in frequency order. For an even count it is the upper of the two middle
    // values.
    std::vector<double> sorted = sweep.powersDbm;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count / 2), sorted.end());
    sweep.noiseFloorDbm = sorted[count / 2];
    return sweep;
}

RfeConfigStatus parseRfeConfigFields(std::string_view frame, RfeConfigFields& out) {
    // Clearing first means that a failed parse leaves no values from an earlier frame. Ok says
    // that the length and marker were accepted, not that each field held a number.
    out = RfeConfigFields{};
    if (frame.size() <= 9) return RfeConfigStatus::TooShort;
    std::string_view text;
    bool carriesModel = false;
    if (const size_t at = frame.find("C2-F:"); at != std::string_view::npos) {
        text = frame.substr(at + 5);
    } else if (const size_t c0 = frame.find("C0"); c0 != std::string_view::npos) {
        text = frame.substr(c0 + 2);
        if (!text.empty() && text.front() == ',') text.remove_prefix(1);
        carriesModel = true;
    } else {
        return RfeConfigStatus::MissingMarker;
    }
    const auto fields = splitFields(text);
    const auto field = [&](size_t k) { return k < fields.size() ? fields[k] : std::string_view(); };
    out.startKHz = fieldNumber(field(0));
    out.stepHz = fieldNumber(field(1));
    out.topDbm = fieldNumber(field(2));
    out.bottomDbm = fieldNumber(field(3));
    out.points = fieldUnsigned(field(4));
    // Position 5 is read as a model code only in the "C0" form. The positions after it are the
    // same in both forms.
    if (carriesModel) out.modelCode = fieldUnsigned(field(5));
    out.minKHz = fieldNumber(field(7));
    out.maxKHz = fieldNumber(field(8));
    out.maxSpanKHz = fieldNumber(field(9));
    return RfeConfigStatus::Ok;
}

std::optional<RfeModelFields> parseRfeModelFields(std::string_view frame) {
    const size_t at = frame.find("C2-M:");
    if (at == std::string_view::npos || at + 5 >= frame.size()) return std::nullopt;
    const std::string_view rest = frame.substr(at + 5);
    RfeModelFields fields;
    // Three digits alone are not enough: they must end the text or be followed by a separator.
    // Anything else is the raw form, whose first byte is itself the code. The size check above
    // ensures that this byte exists.
    const bool ascii = rest.size() >= 3 && isDigit(rest[0]) && isDigit(rest[1]) && isDigit(rest[2]) &&
                       (rest.size() == 3 || rest[3] == ',' || isLineEnd(static_cast<uint8_t>(rest[3])) ||
                        rest[3] == ' ');
    if (!ascii) {
        fields.model = rfeModelFromCode(static_cast<uint8_t>(rest[0]));
        return fields;
    }
    const auto parts = splitFields(rest);
    if (const auto code = fieldUnsigned(parts[0])) fields.model = rfeModelFromCode(*code);
    if (parts.size() > 1)
        if (const auto code = fieldUnsigned(parts[1])) fields.expansion = rfeModelFromCode(*code);
    if (parts.size() > 2) {
        const std::string_view firmware = trimmed(parts[2]);
        const bool printable = std::all_of(firmware.begin(), firmware.end(),
                                           [](char c) { return c >= 0x20 && c < 0x7F; });
        if (printable && firmware.size() <= 32) fields.firmware = std::string(firmware);
    }
    return fields;
}

// The second byte is the length of the whole frame, including '#' and itself. A range command has
// 30 characters, so its length byte is 32. It is a single byte, so a command may have at most 253
// characters.
std::string rfeCommandFrame(std::string_view command) {
    std::string frame;
    frame.reserve(command.size() + 2);
    frame.push_back('#');
    frame.push_back(static_cast<char>(static_cast<uint8_t>(command.size() + 2)));
    frame.append(command);
    return frame;
}

std::optional<std::string> rfeRangeCommand(double startHz, double stopHz, double topDbm, double bottomDbm) {
    // Negative frequencies are refused here because fixedWidth would accept them and write a minus
    // sign into the field.
    if (!std::isfinite(startHz) || !std::isfinite(stopHz) || startHz < 0 || stopHz < 0) return std::nullopt;
    // Frequencies are sent in whole kHz with the fraction dropped: 433920000 Hz becomes "0433920".
    // One value that does not fit its width cancels the whole command.
    const auto start = fixedWidth(startHz / 1000.0, 7);
    const auto stop = fixedWidth(stopHz / 1000.0, 7);
    const auto top = fixedWidth(topDbm, 4);
    const auto bottom = fixedWidth(bottomDbm, 4);
    if (!start || !stop || !top || !bottom) return std::nullopt;
    return rfeCommandFrame("C2-F:" + *start + "," + *stop + "," + *top + "," + *bottom);
}

}  // namespace QELTQuorvel
