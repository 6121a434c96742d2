// RF Explorer frames: the stream scanner and assembler over a table of
// streams, random buffers, sweep building, configuration and model lines,
// and the command bytes.
#include "tovrin.device.rfexplorer.frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace QELTQuorvel;

namespace {

// Keeps its own copies of what arrives, because the pointer and the view handed in belong to the
// feeding side, and the byte-by-byte feed passes temporaries that are gone before the results are
// compared. The bounds on the count are checked on each delivery, so they hold in each test that
// uses this sink.
struct Collected : RfeStreamSink {
    std::vector<std::vector<uint8_t>> sweeps;
    std::vector<std::string> lines;
    void onSweepSamples(const uint8_t* samples, size_t count) override {
        EXPECT_GT(count, 0u);
        EXPECT_LE(count, kRfeMaxSweepSamples);
        sweeps.emplace_back(samples, samples + count);
    }
    void onTextLine(std::string_view line) override { lines.emplace_back(line); }
};

// Built from ints so that zero bytes and values above 127 can stand in a stream; a plain string
// literal converted to std::string would end at its first zero.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// The count travels in one byte, so at most 255 samples can be framed: 256 would wrap to a count
// of 0. The samples {0, 40, 240} become 24 53 03 00 28 F0 0D 0A.
std::string countFrame(const std::vector<uint8_t>& samples) {
    return "$S" + std::string(1, static_cast<char>(samples.size())) + std::string(samples.begin(), samples.end()) +
           "\r\n";
}

// The length comes from the string's size and not from a terminator, so zero samples inside a
// frame reach the assembler.
void feed(RfeStreamAssembler& assembler, const std::string& data, Collected& sink) {
    assembler.feed(reinterpret_cast<const uint8_t*>(data.data()), data.size(), sink);
}

}  // namespace

// Each row's stream must give the same sweeps and lines however it is cut up. The reads are fed
// once as listed and once one byte at a time, which puts a read boundary at each place inside a
// frame.
TEST(RfeStream, FramesOutOfTheStream) {
    const std::string config = "#C2-F:2400000,0535714,-010,-120,0112,0,000,0015000,2700000,0600000,00600";
    // One sample too many for the terminator form. It cannot pass as a count frame either: its
    // first 0x50 would be a count of 80, but the byte after 80 samples is another 0x50 and not a
    // line end.
    const std::string overlong = "$S" + std::string(kRfeMaxSweepSamples + 1, '\x50') + "\r";
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::vector<uint8_t>> wantSweeps;
        std::vector<std::string> wantLines;
        bool sameWhenFedByteByByte;
    } kCases[] = {
        {"count-byte-frame", {countFrame({0, 40, 240})}, {{0, 40, 240}}, {}, true},
        {"sample-0x0D-does-not-end-the-frame", {countFrame({10, 0x0D, 0x0A, 30})}, {{10, 0x0D, 0x0A, 30}}, {}, true},
        {"frame-split-across-reads",
         {"$S", bytes({4, 1, 2}), bytes({3, 4, '\r'}), "\n"},
         {{1, 2, 3, 4}},
         {},
         true},
        {"count-of-255-samples", {countFrame(std::vector<uint8_t>(255, 0x33))}, {std::vector<uint8_t>(255, 0x33)}, {},
         true},
        {"terminator-form-when-no-count-fits", {"$S" + bytes({0, 40, 240}) + "\r"}, {{0, 40, 240}}, {}, true},
        {"terminator-form-ended-by-lf", {"$S" + bytes({0, 40}) + "\n"}, {{0, 40}}, {}, true},
        {"too-many-samples-is-skipped", {overlong + countFrame({7})}, {{7}}, {}, true},
        {"empty-frame-is-skipped",
         {"$S\r" + countFrame({9}) + countFrame({10}) + countFrame({11})},
         {{9}, {10}, {11}},
         {},
         true},
        {"garbage-between-frames",
         {"xx\x01#junk" + countFrame({16, 32}) + "zz\xff$$#" + countFrame({48}) + "S$"},
         {{16, 32}, {48}},
         {},
         true},
        {"config-line-between-sweeps",
         {countFrame({1}) + config + "\r\n" + countFrame({2})},
         {{1}, {2}},
         {config},
         true},
        {"unknown-hash-line-is-garbage", {"#QA:0\r\n" + countFrame({5})}, {{5}}, {}, true},
        {"line-cut-short-by-a-sweep", {"#C2-F:2400000" + countFrame({3})}, {{3}}, {}, true},
        {"unfinished-frame-waits", {"$S" + bytes({3, 1, 2})}, {}, {}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const bool byteByByte : {false, true}) {
            if (byteByByte && !c.sameWhenFedByteByByte) continue;
            SCOPED_TRACE(byteByByte ? "byte by byte" : "as read");
            // A fresh assembler and sink for each pass, since a tail left waiting by one pass, as
            // in the unfinished-frame row, would otherwise run into the next.
            RfeStreamAssembler assembler;
            Collected sink;
            for (const auto& read : c.reads) {
                if (!byteByByte) {
                    feed(assembler, read, sink);
                } else {
                    for (char ch : read) feed(assembler, std::string(1, ch), sink);
                }
                EXPECT_LE(assembler.pendingBytes(), kRfeMaxPendingBytes);
            }
            EXPECT_EQ(sink.sweeps, c.wantSweeps);
            EXPECT_EQ(sink.lines, c.wantLines);
        }
    }
}

// Two bad frames back to back in a single feed: an empty one, then one with a sample too many.
// Each adds one to the count, and neither reaches the sink.
TEST(RfeStream, RejectedFramesAreCounted) {
    RfeStreamAssembler assembler;
    Collected sink;
    feed(assembler, "$S\r$S" + std::string(kRfeMaxSweepSamples + 1, '\x50') + "\r", sink);
    EXPECT_TRUE(sink.sweeps.empty());
    EXPECT_EQ(assembler.rejectedCount(), 2u);
}

// Random buffers, heavy in the bytes that start and end frames, fed in random
// pieces: nothing may crash, every item stays inside its buffer, and the kept
// tail stays bounded.
TEST(RfeStream, RandomBuffersNeverBreakTheScanner) {
    // The fixed seed repeats the same buffers on each run with a given standard library, so a
    // failing round can be reproduced.
    std::mt19937 rng(20261214);
    const uint8_t kSpecial[] = {'$', 'S', '#', 'C', '\r', '\n', 0, 1, 2, 255, '2', '-', 'M', ':'};
    std::uniform_int_distribution<int> anyByte(0, 255);
    // The bounds of the distribution are inclusive, hence the minus one; sizeof equals the number
    // of entries only because they are single bytes.
    std::uniform_int_distribution<int> pickSpecial(0, sizeof kSpecial - 1);
    std::uniform_int_distribution<int> coin(0, 2);
    std::uniform_int_distribution<size_t> length(0, 3000);
    RfeStreamAssembler assembler;  // one assembler across all buffers, as on a live line
    Collected sink;
    size_t maxPending = 0;
    for (int round = 0; round < 10000; ++round) {
        std::vector<uint8_t> buffer(length(rng));
        // The coin shows 0 one time in three, so about a third of the bytes come from the special
        // list and the rest from the full range.
        for (auto& b : buffer) b = coin(rng) == 0 ? kSpecial[pickSpecial(rng)] : static_cast<uint8_t>(anyByte(rng));
        // The planted frame is 10 bytes long and goes in at offset 5, so it ends at 15; the check
        // for more than 20 bytes keeps the copy inside the buffer. Its samples include 13 and 10,
        // which must not end it early.
        if (round % 7 == 0 && buffer.size() > 20) {  // plant a real frame now and then
            const std::string frame = countFrame({1, 2, 3, 13, 10});
            std::copy(frame.begin(), frame.end(), buffer.begin() + 5);
        }

        // The pure scanner on the whole buffer.
        size_t pos = 0;
        while (pos < buffer.size()) {
            // The scanner sees only the rest of the buffer, so the offsets it returns count from
            // pos and are compared with what is left, not with the whole size.
            const RfeScan scan = scanRfeStream(buffer.data() + pos, buffer.size() - pos);
            const size_t left = buffer.size() - pos;
            ASSERT_LE(scan.begin, left);
            ASSERT_LE(scan.end, left);
            if (scan.item == RfeItem::Sweep || scan.item == RfeItem::Line) {
                ASSERT_LE(scan.payloadAt + scan.payloadSize, scan.end);
                ASSERT_GT(scan.payloadSize, 0u);
            }
            // Both results mean that the remaining bytes yield no further item without more input,
            // and this buffer gets none.
            if (scan.item == RfeItem::Incomplete || scan.item == RfeItem::Nothing) break;
            // An item that consumed nothing would be scanned again at the same place for ever, so
            // the test stops here instead of looping.
            ASSERT_GT(scan.end, 0u) << "no progress";
            pos += scan.end;
        }

        // The assembler, in random pieces.
        size_t at = 0;
        while (at < buffer.size()) {
            // Pieces of 1 to 700 bytes cut buffers of up to 3000, so frames and lines are often
            // split between feeds. The lower bound of 1 keeps the loop moving, and the minimum
            // stops the last piece at the buffer's end.
            const size_t piece = std::min(buffer.size() - at, std::uniform_int_distribution<size_t>(1, 700)(rng));
            assembler.feed(buffer.data() + at, piece, sink);
            at += piece;
            maxPending = std::max(maxPending, assembler.pendingBytes());
            ASSERT_LE(assembler.pendingBytes(), kRfeMaxTextLine + 1);
        }
    }
    // 1429 rounds are picked for planting, less the few with a buffer too short. The bound lies
    // far below that because random bytes ahead of a planted frame can look like the start of
    // another frame and swallow it.
    EXPECT_GT(assembler.sweepCount(), 500u);  // the planted frames came through
    EXPECT_LE(maxPending, kRfeMaxTextLine + 1);
}

// A sample is a level in half-dB steps below zero: 40 reads as -20 dBm and 240 as -120 dBm. The
// expected floor of -20 is the middle of the three levels; their mean would be near -46.7.
TEST(RfeSweep, LevelsPeakFloorAndStop) {
    const uint8_t samples[] = {0, 40, 240};
    const SweepData s = buildRfeSweep(samples, 3, 2400e6, 1e6, 123);
    EXPECT_EQ(s.deviceName, "rfexplorer");
    EXPECT_EQ(s.timestamp, 123);
    EXPECT_EQ(s.numPoints, 3u);
    EXPECT_EQ(s.powersDbm, (std::vector<double>{0.0, -20.0, -120.0}));
    EXPECT_DOUBLE_EQ(s.peakPowerDbm, 0.0);
    EXPECT_DOUBLE_EQ(s.peakFreqHz, 2400e6);
    EXPECT_DOUBLE_EQ(s.noiseFloorDbm, -20.0);
    EXPECT_DOUBLE_EQ(s.stopFreqHz, 2400e6 + 2 * 1e6) << "the last sample lies at the stop frequency";
    EXPECT_DOUBLE_EQ(s.rbwHz, 0.0);

    // The levels are -40, -10, -10 and -45 dBm. The peak is taken at index 1, giving 0 + 1 * 10 =
    // 10 Hz, where the later maximum would give 20.
    const uint8_t tie[] = {80, 20, 20, 90};  // the first of two equal maxima
    EXPECT_DOUBLE_EQ(buildRfeSweep(tie, 4, 0, 10, 0).peakFreqHz, 10.0);
}

TEST(RfeConfig, FieldsByPosition) {
    // Absent fields are written as -1, or 0 for the points. The sixth field is a model code only
    // in the legacy form; the instrument rows carry a 0 or 1 there and must report no code. The
    // limits start at the eighth field in both forms.
    const struct {
        const char* name;
        std::string frame;
        RfeConfigStatus status;
        double startKHz, stepHz, topDbm, bottomDbm;
        uint32_t points;
        int modelCode;  // -1: not carried
        double minKHz, maxKHz, spanKHz;
    } kCases[] = {
        {"instrument-form-13-fields",
         "#C2-F:2400000,0535714,-010,-120,0112,0,000,0015000,2700000,0600000,00600,0000,000", RfeConfigStatus::Ok,
         2400000, 535714, -10, -120, 112, -1, 15000, 2700000, 600000},
        {"instrument-form-with-fields-of-a-later-firmware",
         "#C2-F:0433000,0001000,-030,-110,0512,1,002,0240000,0960000,0100000,00003,0000,000,09,0025,1",
         RfeConfigStatus::Ok, 433000, 1000, -30, -110, 512, -1, 240000, 960000, 100000},
        {"legacy-form-with-model", "#C0,2400000,535714,0,-120,112,5,0,15000,2700000,600000", RfeConfigStatus::Ok,
         2400000, 535714, 0, -120, 112, 5, 15000, 2700000, 600000},
        {"legacy-form-without-comma", "#C02400000,535714,0,-120,112,5", RfeConfigStatus::Ok, 2400000, 535714, 0, -120,
         112, 5, -1, -1, -1},
        {"too-short", "#C0,1,2", RfeConfigStatus::TooShort, -1, -1, -1, -1, 0, -1, -1, -1, -1},
        {"missing-marker", "#C3-X:1,2,3,4,5", RfeConfigStatus::MissingMarker, -1, -1, -1, -1, 0, -1, -1, -1, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RfeConfigFields f;
        ASSERT_EQ(parseRfeConfigFields(c.frame, f), c.status);
        // A refused frame is checked for its status alone; the numbers in those rows are not
        // compared.
        if (c.status != RfeConfigStatus::Ok) continue;
        EXPECT_EQ(f.startKHz.value_or(-1), c.startKHz);
        EXPECT_EQ(f.stepHz.value_or(-1), c.stepHz);
        EXPECT_EQ(f.topDbm.value_or(-1), c.topDbm);
        EXPECT_EQ(f.bottomDbm.value_or(-1), c.bottomDbm);
        EXPECT_EQ(f.points.value_or(0), c.points);
        // Turned into an int by hand, with -1 for absence, so that a missing code cannot be
        // confused with a carried code of 0.
        EXPECT_EQ(f.modelCode ? static_cast<int>(*f.modelCode) : -1, c.modelCode);
        EXPECT_EQ(f.minKHz.value_or(-1), c.minKHz);
        EXPECT_EQ(f.maxKHz.value_or(-1), c.maxKHz);
        EXPECT_EQ(f.maxSpanKHz.value_or(-1), c.spanKHz);
    }
}

TEST(RfeConfig, FieldsThatDoNotConvertAreLeftOut) {
    RfeConfigFields f;
    // Bad values do not fail the frame; each one only leaves its own field empty. A C number
    // parser such as strtod would accept nan, inf and -0x1, so these have to be refused
    // explicitly. The empty sixth field still holds its place: if it were skipped, 15000 would
    // move to seventh and no longer be the minimum.
    ASSERT_EQ(parseRfeConfigFields("#C2-F:nan,inf,-0x1,1e999,-5,,x,15000", f), RfeConfigStatus::Ok);
    EXPECT_FALSE(f.startKHz) << "not-a-number must not become a frequency";
    EXPECT_FALSE(f.stepHz);
    EXPECT_FALSE(f.topDbm);
    EXPECT_FALSE(f.bottomDbm) << "overflow";
    EXPECT_FALSE(f.points) << "a negative count";
    EXPECT_EQ(f.minKHz.value_or(-1), 15000);
}

// The code comes either as three ASCII digits or as one raw byte. A lone character 5 is therefore
// the raw code 53, which is not listed, while the byte 5 is WSUB3G. An unlisted code still parses,
// with the model None; parsing fails only without the marker or without a byte after it.
TEST(RfeModel, CodesAndForms) {
    const struct {
        const char* name;
        std::string frame;
        bool parsed;
        RFExplorerModel model;
        std::string firmware;
    } kCases[] = {
        {"instrument-ascii-codes", "#C2-M:005,255,01.12B13", true, RFExplorerModel::WSUB3G, "01.12B13"},
        {"instrument-ascii-combo", "#C2-M:003,004,01.33", true, RFExplorerModel::WSUB1G, "01.33"},
        {"raw-code-byte", "#C2-M:" + bytes({5}), true, RFExplorerModel::WSUB3G, ""},
        {"raw-code-13-is-a-line-end-byte", "#C2-M:" + bytes({13}), true, RFExplorerModel::M4GPlusCombo, ""},
        {"raw-character-5-is-code-53", "#C2-M:5", true, RFExplorerModel::None, ""},
        {"ascii-unlisted-code", "#C2-M:007,255,01.12", true, RFExplorerModel::None, "01.12"},
        {"no-byte-after-marker", "#C2-M:", false, RFExplorerModel::None, ""},
        {"no-marker", "#C2-F:1,2,3", false, RFExplorerModel::None, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto f = parseRfeModelFields(c.frame);
        // Stops the test on a mismatch, so the fields below are read only from a result that
        // exists.
        ASSERT_EQ(f.has_value(), c.parsed);
        if (!f) continue;
        EXPECT_EQ(f->model, c.model);
        EXPECT_EQ(f->firmware, c.firmware);
    }
    for (uint32_t code : {7u, 14u, 61u, 254u}) EXPECT_EQ(rfeModelFromCode(code), RFExplorerModel::None) << code;
    EXPECT_STREQ(rfeModelText(RFExplorerModel::M6GCombo), "6G Combo");
    EXPECT_STREQ(rfeModelText(RFExplorerModel::None), "Unknown");
}

TEST(RfeModel, RawModelByteThatLooksLikeALineEndStaysInItsLine) {
    // The first 13 is the model code and the second begins the line end. If the first were taken
    // as the end, the line would be a bare marker, which the model parser refuses. The sweep
    // behind it shows that scanning resumes at the right byte.
    const std::string stream = "#C2-M:" + bytes({13}) + "\r\n" + countFrame({4});
    RfeStreamAssembler assembler;
    Collected sink;
    feed(assembler, stream, sink);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "#C2-M:" + bytes({13}));
    EXPECT_EQ(sink.sweeps.size(), 1u);
}

TEST(RfeCommands, FramesAndRangeBytes) {
    // The second byte is the length of the whole frame, counting the # and itself: two characters
    // of command make 4.
    EXPECT_EQ(rfeCommandFrame("C0"), bytes({0x23, 0x04, 0x43, 0x30}));
    EXPECT_EQ(rfeCommandFrame("CS"), bytes({0x23, 0x04, 0x43, 0x53}));

    // Frequencies are whole kHz in exactly seven digits and amplitudes take exactly four
    // characters, sign included. What does not fit is refused rather than cut: 10000 MHz would
    // need eight digits and -1000 five characters. Fractions are dropped towards zero, so
    // 15000999.9 Hz gives 0015000 and -119.9 dBm gives -119.
    const struct {
        const char* name;
        double startHz, stopHz, topDbm, bottomDbm;
        const char* want;  // nullptr: refused
    } kCases[] = {
        {"wifi-band", 2400e6, 2500e6, 0, -120, "C2-F:2400000,2500000,0000,-120"},
        {"negative-top-sign-first", 433.92e6, 434.5e6, -50, -110, "C2-F:0433920,0434500,-050,-110"},
        {"khz-truncated", 15000999.9, 15999999.0, 5.9, -119.9, "C2-F:0015000,0015999,0005,-119"},
        {"not-a-number", std::nan(""), 2500e6, 0, -120, nullptr},
        {"eight-digit-khz", 2400e6, 10000e6, 0, -120, nullptr},
        {"amplitude-too-wide", 2400e6, 2500e6, 0, -1000, nullptr},
        {"negative-frequency", -1e6, 2500e6, 0, -120, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto command = rfeRangeCommand(c.startHz, c.stopHz, c.topDbm, c.bottomDbm);
        if (!c.want) {
            EXPECT_FALSE(command);
            continue;
        }
        ASSERT_TRUE(command);
        EXPECT_EQ(*command, "#" + std::string(1, static_cast<char>(std::string(c.want).size() + 2)) + c.want);
        // The fixed widths make each accepted command 30 characters long, so with the two leading
        // bytes the length is always 32, or 0x20, whatever the values.
        EXPECT_EQ(static_cast<uint8_t>((*command)[1]), 0x20);
    }
}
