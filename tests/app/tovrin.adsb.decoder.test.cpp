// Mode S decoder: published frames, parity, CPR, slicing from synthetic
// 2 MS/s recordings, noise immunity and the replay tool.
#include "program.run.h"
#include "tovrin.adsb.decoder.h"

#include "adsb.signal.render.h"
#include "module.log.capture.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>

using namespace QELTQuorvel;
using Testing::hexBytes;
using Testing::cprEncode;
using Testing::identificationFrame;
using Testing::positionFrame;
using Testing::withParity;

namespace {

constexpr int64_t kSecond = 1'000'000;

std::optional<ADSBMessage> decodeHex(ADSBDecoder& d, const std::string& hex, int64_t ts = 0) {
    auto bytes = hexBytes(hex);
    bytes.resize(14, 0);
    return d.decode(bytes.data(), ts);
}

// A decoder whose clock the test moves.
struct ClockedDecoder {
    int64_t nowUs = 1'700'000'000 * kSecond;
    ADSBDecoder decoder{[this] { return nowUs; }};
};

// Decodes a whole recording file block by block, as the replay tool does.
std::vector<ADSBMessage> decodeFile(ADSBDecoder& d, const std::string& path, int64_t startUs,
                                    uint64_t* preambles = nullptr) {
    std::vector<ADSBMessage> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    std::vector<uint8_t> block(262144);
    uint64_t samples = 0, pre = 0;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), f)) >= 4) {
        ADSBDecoder::toMagnitudes(block.data(), got, table.data(), mags);
        pre += d.scan(mags.data(), mags.size(), startUs + int64_t(samples / 2),
                      [&](ADSBMessage&& m) { out.push_back(std::move(m)); });
        samples += got / 2;
    }
    std::fclose(f);
    if (preambles) *preambles = pre;
    return out;
}

const char* kIdentKLM = "8D4840D6202CC371C32CE0576098";
const char* kPosEven = "8D40621D58C382D690C8AC2863A7";
const char* kPosOdd = "8D40621D58C386435CC412692AD6";
const char* kVelocity = "8D485020994409940838175B284F";
const char* kAirspeed = "8DA05F219B06B6AF189400CBC33F";

}  // namespace

TEST(ADSBDecoder, ParityMatchesLongDivisionAndPublishedFrames) {
    std::mt19937 rng(7);
    for (int k = 0; k < 200; ++k) {
        std::vector<uint8_t> bytes(11);
        for (auto& b : bytes) b = uint8_t(rng());
        ASSERT_EQ(ADSBDecoder::crc24(bytes.data(), 11), Testing::parityByDivision(bytes, 11));
        ASSERT_EQ(ADSBDecoder::crc24(bytes.data(), 4), Testing::parityByDivision(bytes, 4));
    }
    for (const char* hex : {kIdentKLM, kPosEven, kPosOdd, kVelocity, kAirspeed}) {
        const auto b = hexBytes(hex);
        EXPECT_EQ(ADSBDecoder::crc24(b.data(), 11), uint32_t(b[11] << 16 | b[12] << 8 | b[13])) << hex;
    }
}

TEST(ADSBDecoder, PublishedFramesDecodeToTheirKnownFields) {
    ADSBDecoder d([] { return int64_t(0); });
    auto ident = decodeHex(d, kIdentKLM, 42);
    ASSERT_TRUE(ident);
    EXPECT_EQ(ident->icao, 0x4840D6u);
    EXPECT_EQ(ident->df, 17);
    EXPECT_EQ(ident->typeCode, 4);
    EXPECT_EQ(ident->kind, 0);
    EXPECT_EQ(ident->callsign, "KLM1023");
    EXPECT_EQ(ident->category, 0);
    EXPECT_EQ(ident->timestamp, 42);
    EXPECT_FALSE(ident->squawkValid);

    auto pos = decodeHex(d, kPosEven);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->icao, 0x40621Du);
    EXPECT_EQ(pos->typeCode, 11);
    EXPECT_EQ(pos->kind, 1);
    EXPECT_EQ(pos->altitude, 38000);
    EXPECT_FALSE(pos->cprOdd);
    EXPECT_EQ(pos->rawLat, 93000u);
    EXPECT_EQ(pos->rawLon, 51372u);
    EXPECT_FALSE(pos->positionValid) << "the first frame of an aircraft has no partner";

    auto vel = decodeHex(d, kVelocity);
    ASSERT_TRUE(vel);
    EXPECT_EQ(vel->icao, 0x485020u);
    EXPECT_EQ(vel->kind, 2);
    EXPECT_TRUE(vel->velocityValid);
    EXPECT_NEAR(vel->speed, 159.20, 0.01);
    EXPECT_NEAR(vel->heading, 182.88, 0.01);
    EXPECT_EQ(vel->verticalRate, -832);

    // Airspeed (subtype 3) is not ground velocity: the tracker must ignore it.
    auto air = decodeHex(d, kAirspeed);
    ASSERT_TRUE(air);
    EXPECT_EQ(air->kind, 2);
    EXPECT_FALSE(air->velocityValid);
    EXPECT_EQ(air->verticalRate, -2304);

    // An all-call reply with interrogator code 0.
    auto df11 = decodeHex(d, "5D4840D6" + std::string("000000"));
    EXPECT_FALSE(df11) << "wrong parity";
    auto reply = withParity(hexBytes("5D4840D6000000"));
    reply.resize(14, 0xFF);  // bytes after a short frame are not looked at
    auto m = d.decode(reply.data(), 7);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->df, 11);
    EXPECT_EQ(m->icao, 0x4840D6u);
    EXPECT_EQ(m->kind, 255);
    EXPECT_EQ(m->typeCode, 0);
}

TEST(ADSBDecoder, GlobalCprPairDecodesInBothOrders) {
    {  // Odd first, even 2 s later: the even frame decides.
        ClockedDecoder c;
        ASSERT_TRUE(decodeHex(c.decoder, kPosOdd));
        c.nowUs += 2 * kSecond;
        auto m = decodeHex(c.decoder, kPosEven);
        ASSERT_TRUE(m && m->positionValid);
        EXPECT_NEAR(m->lat, 52.25720214843750, 1e-9);
        EXPECT_NEAR(m->lon, 3.91937255859375, 1e-9);
    }
    {  // Even first: the odd frame decides.
        ClockedDecoder c;
        ASSERT_TRUE(decodeHex(c.decoder, kPosEven));
        c.nowUs += 2 * kSecond;
        auto m = decodeHex(c.decoder, kPosOdd);
        ASSERT_TRUE(m && m->positionValid);
        EXPECT_TRUE(m->cprOdd);
        EXPECT_NEAR(m->lat, 52.26578017412606, 1e-9);
        EXPECT_NEAR(m->lon, 3.93890, 1e-4);
    }
}

TEST(ADSBDecoder, CprPairsFurtherApartThanTenSecondsGiveNoPosition) {
    const struct {
        const char* name;
        int64_t gapUs;
        bool valid;
    } kCases[] = {
        {"exactly-ten-seconds-still-pairs", 10 * kSecond, true},
        {"one-microsecond-late-no-position", 10 * kSecond + 1, false},
        {"stale-minute-old-partner", 59 * kSecond, false},
    };
    for (const auto& c : kCases) {
        ClockedDecoder d;
        ASSERT_TRUE(decodeHex(d.decoder, kPosOdd, 0));
        d.nowUs += c.gapUs;
        auto m = decodeHex(d.decoder, kPosEven, c.gapUs);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->positionValid, c.valid) << c.name;
        EXPECT_EQ(m->altitude, 38000) << c.name;
    }
}

TEST(ADSBDecoder, CprRoundTripsAcrossHemispheresAndZoneEdges) {
    const struct {
        const char* name;
        double lat, lon;
    } kCases[] = {
        {"just-north-of-equator-negative-j", 0.0005, 10.0},
        {"just-north-of-6-degrees-negative-j", 6.0003, -3.0},
        {"just-north-of-48-degrees", 48.0002, 2.35},
        {"western-longitude-wraps-below-zero", 37.62, -122.38},
        {"southern-hemisphere", -33.94, 151.17},
        {"near-antimeridian-east", 12.5, 179.95},
        {"near-antimeridian-west", -12.5, -179.95},
        {"polar-single-zone", 88.0, 45.0},
    };
    for (const auto& c : kCases) {
        for (bool oddLast : {false, true}) {
            ClockedDecoder d;
            const auto first = cprEncode(c.lat, c.lon, !oddLast);
            const auto last = cprEncode(c.lat, c.lon, oddLast);
            auto f1 = positionFrame(0xABCDEF, 30000, !oddLast, first.first, first.second);
            auto f2 = positionFrame(0xABCDEF, 30000, oddLast, last.first, last.second);
            ASSERT_TRUE(d.decoder.decode(f1.data(), 0));
            d.nowUs += kSecond;
            auto m = d.decoder.decode(f2.data(), 0);
            ASSERT_TRUE(m) << c.name;
            ASSERT_TRUE(m->positionValid) << c.name << " oddLast=" << oddLast;
            EXPECT_NEAR(m->lat, c.lat, 1e-3) << c.name << " oddLast=" << oddLast;
            EXPECT_NEAR(m->lon, c.lon, 1e-3) << c.name << " oddLast=" << oddLast;
        }
    }
}

TEST(ADSBDecoder, DamagedFramesAndOtherFormatsGiveNothing) {
    ADSBDecoder d([] { return int64_t(0); });
    for (const char* hex : {kIdentKLM, kPosEven, kVelocity}) {
        const auto good = hexBytes(hex);
        for (size_t bit = 0; bit < 112; ++bit) {
            auto bad = good;
            bad[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            EXPECT_FALSE(d.decode(bad.data(), 0)) << hex << " bit " << bit << " flipped is not repaired";
        }
    }
    // Extended squitter from a non-transponder (DF 18) with correct parity.
    auto df18 = hexBytes(kIdentKLM);
    df18[0] = 0x90;
    df18 = withParity(df18);
    EXPECT_FALSE(d.decode(df18.data(), 0));
    // A short all-call reply with one flipped bit.
    auto reply = withParity(hexBytes("5D4840D6000000"));
    reply[2] ^= 0x10;
    reply.resize(14, 0);
    EXPECT_FALSE(d.decode(reply.data(), 0));
}

TEST(ADSBDecoder, IdentificationAlphabetAndBlanks) {
    const struct {
        const char* name;
        std::array<int, 8> idx;
        const char* want;
    } kCases[] = {
        {"letters-and-digits", {1, 26, 48, 57, 32, 32, 32, 32}, "AZ09"},
        {"leading-blank-and-hash-dropped", {32, 0, 32, 1, 2, 3, 32, 32}, "ABC"},
        {"inner-blank-kept", {1, 32, 2, 32, 32, 32, 32, 32}, "A B"},
        {"hash-after-first-letter-kept", {1, 0, 2, 32, 32, 32, 32, 32}, "A#B"},
        {"trailing-hash-kept-blank-cut", {4, 0, 32, 32, 32, 32, 32, 32}, "D#"},
        {"all-blank-empty", {32, 32, 32, 32, 32, 32, 32, 32}, ""},
    };
    ADSBDecoder d([] { return int64_t(0); });
    for (const auto& c : kCases) {
        auto f = identificationFrame(0x123456, c.idx, 5);
        auto m = d.decode(f.data(), 0);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->kind, 0) << c.name;
        EXPECT_EQ(m->category, 5) << c.name;
        EXPECT_EQ(m->callsign, c.want) << c.name;
    }
}

TEST(ADSBDecoder, AltitudeAndVelocityEdges) {
    ADSBDecoder d([] { return int64_t(0); });
    auto low = positionFrame(0x1, -1000, false, 0, 0);  // Q = 1, N = 0
    EXPECT_EQ(d.decode(low.data(), 0)->altitude, -1000);
    auto gillham = positionFrame(0x2, 38000, false, 0, 0);
    gillham[5] &= ~0x01;  // Q = 0: 100 ft Gray code, not decoded
    gillham = withParity(gillham);
    auto g = d.decode(gillham.data(), 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->altitude, 0);

    // Ground velocity with no east-west component available.
    auto vel = hexBytes(kVelocity);
    vel[5] &= ~3;
    vel[6] = 0;
    vel = withParity(vel);
    auto v = d.decode(vel.data(), 0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, 2);
    EXPECT_FALSE(v->velocityValid);

    // Surface position and reserved type codes.
    auto surface = hexBytes(kIdentKLM);
    surface[4] = 6 << 3;
    EXPECT_EQ(d.decode(withParity(surface).data(), 0)->kind, 3);
    auto reserved = hexBytes(kIdentKLM);
    reserved[4] = 28 << 3;
    EXPECT_EQ(d.decode(withParity(reserved).data(), 0)->kind, 255);
}

namespace {

// One airborne velocity field (type code 19) as sent: a sign bit and a
// magnitude whose 0 means "not available" (for subtypes 3 and 4 the two
// components are heading and airspeed; only their bit positions matter).
struct VelocityField {
    bool negative = false;
    unsigned raw = 0;
};

// A DF 17 velocity frame with valid parity, its ME field laid out bit by
// bit from the standard's field widths rather than the decoder's masks.
std::vector<uint8_t> velocityFrame(unsigned subtype, VelocityField eastWest, VelocityField northSouth,
                                   VelocityField vertical) {
    std::vector<int> bits;
    const auto put = [&bits](unsigned value, int width) {
        for (int b = width - 1; b >= 0; --b) bits.push_back(int(value >> b) & 1);
    };
    put(19, 5);                   // type code
    put(subtype, 3);
    put(0, 1);                    // intent change
    put(0, 1);                    // IFR capability
    put(2, 3);                    // navigation uncertainty
    put(eastWest.negative, 1);
    put(eastWest.raw, 10);
    put(northSouth.negative, 1);
    put(northSouth.raw, 10);
    put(1, 1);                    // vertical rate source: barometric
    put(vertical.negative, 1);
    put(vertical.raw, 9);
    put(0, 2);                    // reserved
    put(0, 1);                    // GNSS minus baro sign
    put(0, 7);                    // GNSS minus baro
    std::vector<uint8_t> frame(14, 0);
    frame[0] = 0x8D;
    frame[1] = 0xA1;
    frame[2] = 0xB2;
    frame[3] = 0xC3;
    for (size_t k = 0; k < bits.size(); ++k) frame[4 + k / 8] |= uint8_t(bits[k] << (7 - k % 8));
    return withParity(frame);
}

}  // namespace

// A component reported "not available" takes away the ground velocity, not
// the vertical rate the same frame carries.
TEST(ADSBDecoder, VerticalRateIsDecodedForEverySubtypeThatCarriesIt) {
    auto publishedWithoutEastWest = hexBytes(kVelocity);
    publishedWithoutEastWest[5] &= ~3;
    publishedWithoutEastWest[6] = 0;
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        bool velocityValid;
        int32_t verticalRate;
        double speed;
    } kCases[] = {
        {"published-frame-with-east-west-unavailable", withParity(publishedWithoutEastWest), false, -832, 0},
        {"subsonic-east-west-unavailable", velocityFrame(1, {false, 0}, {false, 101}, {true, 14}), false, -832, 0},
        {"subsonic-north-south-unavailable", velocityFrame(1, {true, 51}, {false, 0}, {false, 26}), false, 1600, 0},
        {"subsonic-both-unavailable", velocityFrame(1, {false, 0}, {true, 0}, {true, 2}), false, -64, 0},
        {"supersonic-east-west-unavailable", velocityFrame(2, {false, 0}, {false, 301}, {false, 101}), false, 6400,
         0},
        {"supersonic-both-available", velocityFrame(2, {false, 151}, {false, 201}, {true, 40}), true, -2496, 1000},
        {"airspeed-and-heading", velocityFrame(3, {true, 512}, {true, 301}, {false, 7}), false, 384, 0},
        {"supersonic-airspeed", velocityFrame(4, {false, 0}, {false, 0}, {true, 511}), false, -32640, 0},
        {"subsonic-rate-unavailable", velocityFrame(1, {false, 301}, {false, 401}, {true, 0}), true, 0, 500},
        // Subtypes the standard leaves undefined carry no rate, whatever their bits say.
        {"undefined-subtype-0", velocityFrame(0, {false, 301}, {false, 401}, {true, 14}), false, 0, 0},
        {"undefined-subtype-5", velocityFrame(5, {false, 301}, {false, 401}, {false, 26}), false, 0, 0},
        {"undefined-subtype-7", velocityFrame(7, {false, 0}, {false, 0}, {true, 511}), false, 0, 0},
    };
    ADSBDecoder d([] { return int64_t(0); });
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto m = d.decode(c.frame.data(), 0);
        ASSERT_TRUE(m) << "parity";
        EXPECT_EQ(m->kind, 2);
        EXPECT_EQ(m->velocityValid, c.velocityValid);
        EXPECT_EQ(m->verticalRate, c.verticalRate);
        EXPECT_EQ(m->verticalRateValid, c.verticalRate != 0);  // no table row expects a level 0 ft/min
        EXPECT_NEAR(m->speed, c.speed, 1e-9);
    }
}

TEST(ADSBDecoder, CacheForgetsAircraftSilentForAMinute) {
    ClockedDecoder c;
    ASSERT_TRUE(decodeHex(c.decoder, kPosEven));
    EXPECT_EQ(c.decoder.cachedAircraft(), 1u);
    c.nowUs += 61 * kSecond;
    auto other = positionFrame(0x777777, 10000, false, 1000, 1000);
    ASSERT_TRUE(c.decoder.decode(other.data(), 0));
    EXPECT_EQ(c.decoder.cachedAircraft(), 1u) << "the silent aircraft was swept";
    // Its old even frame is gone: a new odd frame has no partner.
    auto odd = decodeHex(c.decoder, kPosOdd);
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->positionValid);
}

TEST(ADSBDecoder, MagnitudeTableAndShortOrFlatBlocks) {
    std::vector<uint16_t> table(65536);
    ADSBDecoder::fillMagnitudeTable(table.data());
    EXPECT_EQ(*std::min_element(table.begin(), table.end()), 5);
    EXPECT_EQ(*std::max_element(table.begin(), table.end()), 1414);
    EXPECT_EQ(table[255 * 256 + 127], 1000);

    ADSBDecoder d([] { return int64_t(0); });
    int got = 0;
    auto sink = [&](ADSBMessage&&) { ++got; };
    std::vector<uint16_t> flat(5000, 900);
    EXPECT_EQ(d.scan(flat.data(), flat.size(), 0, sink), 0u) << "constant magnitude is no preamble";
    // A perfect frame in a block of exactly 240 samples is not searched.
    Testing::ModeSRenderer r(2e6, 0, 1);
    r.add({hexBytes(kIdentKLM), 0.0, 100});
    std::vector<uint8_t> iq;
    r.render(0, 240, iq);
    std::vector<uint16_t> mags;
    ADSBDecoder::toMagnitudes(iq.data(), iq.size(), table.data(), mags);
    EXPECT_EQ(d.scan(mags.data(), mags.size(), 0, sink), 0u);
    ADSBDecoder::toMagnitudes(iq.data(), 3, table.data(), mags);
    EXPECT_TRUE(mags.size() == 1);
    EXPECT_EQ(got, 0);
}

TEST(ADSBDecoder, SyntheticRecordingAt2MspsDecodesEveryFrame) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("frames.iq").toStdString();
    Testing::ModeSRenderer r(2e6, 3.0, 99);
    // Frames at whole-sample starts and a quarter sample (0.125 us) either
    // side, on an offset carrier, and one frame cut by the 262,144-byte block edge.
    const struct {
        const char* hex;
        double startUs;
        double amplitude;
    } kBursts[] = {
        {kIdentKLM, 1000.0, 60},   {kPosOdd, 2000.125, 40},    {kPosEven, 3000.0, 25},
        {kVelocity, 4000.375, 80}, {kAirspeed, 5000.0, 60}, {"5D4840D6000000", 6000.0, 60},
        {kIdentKLM, 65530.0, 60},  {kIdentKLM, 70000.0, 60},
    };
    for (const auto& b : kBursts) {
        auto frame = hexBytes(b.hex);
        if (frame.size() == 7) frame = withParity(frame);
        r.add({frame, b.startUs, b.amplitude, 0.7, 12'000});
    }
    ASSERT_TRUE(r.writeFile(path, 2 * 80'000));

    int64_t nowUs = 100 * kSecond;
    ADSBDecoder d([&] { return nowUs; });
    const int64_t startUs = 100 * kSecond;
    const auto msgs = decodeFile(d, path, startUs);
    // The frame starting 6 us before the block edge (65,530 us = sample
    // 131,060 of 131,072) is cut by the block and lost.
    ASSERT_EQ(msgs.size(), 7u);
    EXPECT_EQ(msgs[0].callsign, "KLM1023");
    EXPECT_EQ(msgs[0].timestamp, startUs + 1000);
    EXPECT_EQ(msgs[1].icao, 0x40621Du);
    EXPECT_TRUE(msgs[1].cprOdd);
    EXPECT_EQ(msgs[1].timestamp, startUs + 2000);
    EXPECT_TRUE(msgs[2].positionValid);
    EXPECT_NEAR(msgs[2].lat, 52.2572, 1e-4);
    EXPECT_NEAR(msgs[2].lon, 3.91937, 1e-4);
    EXPECT_EQ(msgs[2].altitude, 38000);
    EXPECT_NEAR(msgs[3].speed, 159.20, 0.01);
    EXPECT_EQ(msgs[4].verticalRate, -2304);
    EXPECT_EQ(msgs[5].df, 11);
    EXPECT_EQ(msgs[5].icao, 0x4840D6u);
    EXPECT_EQ(msgs[6].timestamp, startUs + 70000);
}

TEST(ADSBDecoder, ThirtySecondsOfNoiseGiveNoMessages) {
    // Strong noise (sigma 12 counts) passes the pulse-energy test often, so
    // the parity check is what keeps false messages out.
    Testing::ModeSRenderer r(2e6, 12.0, 2024);
    ADSBDecoder d([] { return int64_t(0); });
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    std::vector<uint8_t> iq;
    uint64_t preambles = 0, messages = 0;
    const size_t block = 131072;
    for (uint64_t at = 0; at < 60'000'000; at += block) {
        iq.clear();
        r.render(at, block, iq);
        ADSBDecoder::toMagnitudes(iq.data(), iq.size(), table.data(), mags);
        preambles += d.scan(mags.data(), mags.size(), 0, [&](ADSBMessage&&) { ++messages; });
    }
    EXPECT_EQ(messages, 0u);
    EXPECT_GT(preambles, 1000u) << "the noise should have reached the parity check";
}

TEST(ADSBDecoder, LogsItsStartLine) {
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    ADSBDecoder d;
    EXPECT_TRUE(capture->has("INFO ADS-B Mode S decoder initialized"));
    const auto files = capture->files();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back(), "src/tovrin.adsb.decoder");
    capture->detach();
}

TEST(ADSBReplayTool, PrintsMessagesAndTracksAsJsonLines) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/adsb-replay");
    ASSERT_TRUE(QFile::exists(tool)) << "build the tools first";
    QTemporaryDir dir;
    const std::string path = dir.filePath("traffic.iq").toStdString();
    Testing::ModeSRenderer r(2e6, 3.0, 5);
    r.add({hexBytes(kIdentKLM), 500.0, 60});
    r.add({hexBytes(kPosOdd), 10'000.0, 60});
    r.add({hexBytes(kPosEven), 20'000.0, 60});
    ASSERT_TRUE(r.writeFile(path, 100'000));

    QStringList runs[2];
    for (auto& lines : runs) {
        QELTQuorvel::test::ProgramRun p;
        p.start(tool, {"--start-us", "5000000", QString::fromStdString(path)});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    EXPECT_EQ(runs[0], runs[1]) << "a replay is deterministic";
    const QStringList& lines = runs[0];
    ASSERT_EQ(lines.size(), 3 + 2 + 1);
    EXPECT_TRUE(lines[0].contains("\"callsign\":\"KLM1023\""));
    EXPECT_TRUE(lines[0].contains("\"timestamp\":5000500"));
    EXPECT_TRUE(lines[2].contains("\"positionValid\":true"));
    EXPECT_TRUE(lines[3].startsWith("{\"type\":\"track\",\"icao\":\"40621D\""));
    EXPECT_TRUE(lines[3].contains("\"altitude\":38000"));
    EXPECT_TRUE(lines[4].contains("\"icao\":\"4840D6\",\"callsign\":\"KLM1023\""));
    EXPECT_TRUE(lines[5].contains("\"messages\":3"));

    QELTQuorvel::test::ProgramRun missing;
    missing.start(tool, {dir.filePath("absent.iq")});
    ASSERT_TRUE(missing.waitForFinished(10000));
    EXPECT_NE(missing.exitCode(), 0);
    EXPECT_TRUE(missing.readAllStandardError().contains("cannot open"));
}

TEST(ADSBDecoder, FramesStartingBetweenSamplesGetASecondSlicing) {
    // 0.4 sample late, each chip leaks 40 % into the next sample; 0.6 late,
    // the scan meets the frame one sample on and each chip leaks 40 % into
    // the sample before. The plain two-sample comparison cannot tell that
    // leak from noise on many bits. The aircraft was heard before: a frame
    // the plain slicing read with errors and a second slicing reads whole
    // is a repair, given out for an address heard.
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    for (const double lateSamples : {0.4, 0.6}) {
        int decoded[2] = {0, 0};
        for (int recovery = 0; recovery < 2; ++recovery) {
            for (int seed = 1; seed <= 40; ++seed) {
                Testing::ModeSRenderer r(2e6, 4.0, uint64_t(seed));
                r.add({hexBytes(kIdentKLM), 100.0 + lateSamples / 2, 40, 0.3, 0});
                std::vector<uint8_t> iq;
                r.render(0, 1000, iq);
                ADSBDecoder::toMagnitudes(iq.data(), iq.size(), table.data(), mags);
                ADSBDecoder d([] { return int64_t(0); });
                d.setPhaseRecovery(recovery != 0);
                ASSERT_TRUE(d.decode(hexBytes(kIdentKLM).data(), 0));
                d.scan(mags.data(), mags.size(), 0, [&](ADSBMessage&& m) {
                    EXPECT_EQ(m.callsign, "KLM1023");
                    // Met one sample early under a leak into the sample
                    // before, it is stamped half a microsecond early.
                    EXPECT_NEAR(double(m.timestamp), 100.0, 1.0);
                    ++decoded[recovery];
                });
            }
        }
        EXPECT_GE(decoded[1], decoded[0] + 8)
            << lateSamples << " late: plain " << decoded[0] << ", with recovery " << decoded[1];
    }
}

TEST(ADSBDecoder, StreamScanDecodesAFrameAcrossABlockBoundaryOnceWithItsTrueTime) {
    Testing::ModeSRenderer r(2e6, 3.0, 31);
    // Block boundaries of 262,144 bytes fall every 65,536 us. One frame
    // starts 6 us before the first boundary, one 2.5 us before the second
    // (a half-microsecond start), one right on the third; the others lie
    // inside blocks.
    const struct {
        const char* hex;
        double startUs;
    } kBursts[] = {
        {kIdentKLM, 1000.0},    {kPosOdd, 65530.0}, {kVelocity, 100000.0}, {kPosEven, 131069.5},
        {kAirspeed, 196608.0}, {kIdentKLM, 230000.0},
    };
    for (const auto& b : kBursts) r.add({hexBytes(b.hex), b.startUs, 60, 0.4, 9'000});
    std::vector<uint8_t> iq;
    r.render(0, 2 * 250'000, iq);
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    const int64_t startUs = 7 * kSecond;

    const struct {
        const char* name;
        size_t blockBytes;
    } kBlocks[] = {
        {"dongle-blocks", 262144},
        {"odd-sample-count-blocks", 262142 + 4},  // 65,537 samples: blocks end between microseconds
        {"blocks-shorter-than-a-frame", 300},
    };
    for (const auto& c : kBlocks) {
        ADSBDecoder d([] { return int64_t(0); });
        std::vector<ADSBMessage> got;
        uint64_t samples = 0;
        for (size_t at = 0; at < iq.size(); at += c.blockBytes) {
            const size_t bytes = std::min(c.blockBytes, iq.size() - at);
            ADSBDecoder::toMagnitudes(iq.data() + at, bytes, table.data(), mags);
            // Blocks stamped as a device stamps them: whole microseconds.
            d.scanStream(mags.data(), mags.size(), startUs + int64_t(samples / 2),
                         [&](ADSBMessage&& m) { got.push_back(std::move(m)); });
            samples += bytes / 2;
        }
        ASSERT_EQ(got.size(), std::size(kBursts)) << c.name;
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k].timestamp, startUs + int64_t(kBursts[k].startUs)) << c.name << " frame " << k;
    }

    // A block that does not continue the previous one (samples were lost)
    // is not joined to it: the cut frame is lost, nothing is made up.
    ADSBDecoder d([] { return int64_t(0); });
    int decoded = 0;
    const size_t half = 131072;
    ADSBDecoder::toMagnitudes(iq.data(), 2 * half, table.data(), mags);
    d.scanStream(mags.data(), mags.size(), startUs, [&](ADSBMessage&&) { ++decoded; });
    ADSBDecoder::toMagnitudes(iq.data() + 2 * half, 2 * half, table.data(), mags);
    d.scanStream(mags.data(), mags.size(), startUs + 65536 + 20'000, [&](ADSBMessage&&) { ++decoded; });
    EXPECT_EQ(decoded, 2) << "frames at 1000 and 100000 us; those at 65530 and 131069.5 us are cut";
}

TEST(ADSBDecoder, CprPairInOneBlockIsOrderedByEachFramesOwnTime) {
    // An aircraft flying east at 250 m/s: the odd frame 0.5 s after the even
    // one lies some 125 m further on. With the decoder's clock at the block
    // start both frames tie; their own times say the odd one is newer.
    const double lat = 51.5, lonEven = -0.3, lonOdd = lonEven + 0.0018;
    const auto even = cprEncode(lat, lonEven, false);
    const auto odd = cprEncode(lat, lonOdd, true);
    const auto fEven = positionFrame(0x400100, 30000, false, even.first, even.second);
    const auto fOdd = positionFrame(0x400100, 30000, true, odd.first, odd.second);
    const struct {
        const char* name;
        int64_t evenUs, oddUs;
        bool evenFirst;
        double wantLon;
    } kCases[] = {
        {"odd-newer-in-one-block", 1000, 501'000, true, lonOdd},
        {"even-newer-in-one-block", 501'000, 1000, false, lonEven},
        {"equal-times-take-arrival-order", 5000, 5000, true, lonOdd},
    };
    for (const auto& c : kCases) {
        ADSBDecoder d([] { return int64_t(42); });
        const auto& firstFrame = c.evenFirst ? fEven : fOdd;
        const auto& secondFrame = c.evenFirst ? fOdd : fEven;
        ASSERT_TRUE(d.decode(firstFrame.data(), c.evenFirst ? c.evenUs : c.oddUs)) << c.name;
        const auto m = d.decode(secondFrame.data(), c.evenFirst ? c.oddUs : c.evenUs);
        ASSERT_TRUE(m && m->positionValid) << c.name;
        EXPECT_NEAR(m->lat, lat, 1e-4) << c.name;
        EXPECT_NEAR(m->lon, c.wantLon, 1e-4) << c.name;
    }
}

// A stream reset (a retune, a restart of the receiver) forgot only the
// bursts it held: the addresses heard and the position halves of the old
// stream still vouched for repairs and paired in the new one.
TEST(ADSBDecoder, AStreamResetForgetsWhatVouchesAndPairs) {
    // kIdentKLM with one bit flipped, that bit the only one the slicer doubted.
    struct Damaged {
        std::vector<uint8_t> frame;
        std::array<float, 112> margins;
    };
    auto damaged = [](int bit) {
        Damaged d{hexBytes(kIdentKLM), {}};
        d.frame[size_t(bit) / 8] ^= uint8_t(0x80 >> (bit % 8));
        d.margins.fill(100.f);
        d.margins[size_t(bit)] = 1.f;
        return d;
    };
    using Step = std::function<bool(ADSBDecoder&, int64_t)>;
    auto repairs = [&](int bit) -> Step {
        return [=](ADSBDecoder& d, int64_t us) {
            Damaged f = damaged(bit);
            return d.decodeRepairing(f.frame.data(), f.margins.data(), us).has_value();
        };
    };
    auto decodes = [](const char* hex) -> Step {
        return [hex](ADSBDecoder& d, int64_t us) {
            const auto m = decodeHex(d, hex, us);
            return m.has_value() && (m->kind != 1 || m->positionValid);
        };
    };
    const struct {
        const char* name;
        Step first;   // in the old stream
        Step second;  // a second later: whether it comes out (a position: whether it pairs)
    } kCases[] = {
        {"position-half-pairs", decodes(kPosOdd), decodes(kPosEven)},
        {"address-heard-undamaged-vouches", decodes(kIdentKLM), repairs(70)},
        {"address-named-by-a-repair-vouches", repairs(70), repairs(40)},
    };
    for (const auto& c : kCases) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reset ? " across a reset" : " in one stream"));
            ClockedDecoder d;
            c.first(d.decoder, d.nowUs);
            if (reset) d.decoder.resetStream();
            d.nowUs += kSecond;
            EXPECT_EQ(c.second(d.decoder, d.nowUs), !reset);
        }
    }
}

namespace {

// Decodes rendered samples in dongle-sized blocks as one stream, as the
// receiver does (magnitudes with the I/Q bytes), or from the magnitudes alone.
std::vector<ADSBMessage> decodeRendered(ADSBDecoder& d, const std::vector<uint8_t>& iq, bool withIq = true) {
    return Testing::decodeStream(d, iq, 0, withIq);
}

// The mean magnitude of an empty sample: Rayleigh noise of sigma counts per
// component averages sigma * sqrt(pi / 2), in the table's units.
double expectedFloor(double sigmaCounts) { return sigmaCounts * std::sqrt(M_PI / 2) * 1000.0 / 127.5; }

}  // namespace

TEST(ADSBDecoder, NoiseFloorFollowsTheNoiseNotTheTraffic) {
    for (const double sigma : {4.0, 8.0, 12.0}) {
        for (const bool traffic : {false, true}) {
            Testing::ModeSRenderer r(2e6, sigma, 77);
            // Busy air: a strong frame every 1200 us fills 10 % of it.
            for (int k = 0; traffic && k < 80; ++k) r.add({hexBytes(kIdentKLM), 50.5 + 1200.0 * k, 100, 0.3, 0});
            std::vector<uint8_t> iq;
            r.render(0, 200'000, iq);
            ADSBDecoder d([] { return int64_t(0); });
            decodeRendered(d, iq);
            EXPECT_NEAR(d.noiseFloor(), expectedFloor(sigma), 0.08 * expectedFloor(sigma))
                << "sigma " << sigma << (traffic ? " with traffic" : " alone");
        }
    }
}

TEST(ADSBDecoder, NoiseAloneDecodesNothingEvenForAircraftAlreadyHeard) {
    // Repairs are allowed only for heard addresses: hear many, then give
    // the decoder nothing but noise at levels where frames are damaged.
    for (const double sigma : {8.0, 14.0}) {
        ADSBDecoder d([] { return int64_t(0); });
        for (uint32_t a = 0; a < 200; ++a) {
            const auto f = positionFrame(0x400000 + a * 0x111, 30000, false, a * 97, a * 89);
            ASSERT_TRUE(d.decode(f.data(), 0));
        }
        Testing::ModeSRenderer r(2e6, sigma, 4242);
        std::vector<uint8_t> iq;
        r.render(0, 20'000'000, iq);
        const auto msgs = decodeRendered(d, iq);
        EXPECT_TRUE(msgs.empty()) << "sigma " << sigma << ": " << msgs.size() << " messages from noise";
        EXPECT_EQ(d.repairedFrames(), 0u) << "sigma " << sigma;
    }
}

TEST(ADSBDecoder, WeakFramesAreRepairedIntoTheFramesSentAndNeverIntoOthers) {
    // One aircraft heard once clearly, then 150 position frames under noise
    // that damages one or two bits of many of them. Every message must be
    // one of the frames sent, at its own time, with its own fields.
    constexpr uint32_t kIcao = 0x3C6DD4;
    for (const double lateSamples : {0.0, 0.25}) {
        Testing::ModeSRenderer r(2e6, 12.0, 1200 + uint64_t(lateSamples * 4));
        r.add({positionFrame(kIcao, 30000, false, 1, 1), 100.0, 120, 0.5, 0});
        std::map<int64_t, std::vector<uint8_t>> sent;
        for (int k = 0; k < 150; ++k) {
            const auto f = positionFrame(kIcao, 20000 + 25 * k, k % 2, uint32_t(1000 + 331 * k), uint32_t(5000 + 173 * k));
            const int64_t atUs = 1000 + 600 * k;
            sent[atUs] = f;
            r.add({f, double(atUs) + lateSamples / 2, 64, 0.9 * k, 0});
        }
        std::vector<uint8_t> iq;
        r.render(0, 2 * 92'000, iq);
        ADSBDecoder d([] { return int64_t(0); });
        const auto msgs = decodeRendered(d, iq);
        size_t right = 0;
        for (const auto& m : msgs) {
            if (m.timestamp == 100) continue;  // the clear frame
            // A frame met one sample early, under a model of a chip leaking
            // into the sample before, is stamped half a microsecond early.
            auto it = sent.find(m.timestamp);
            if (it == sent.end()) it = sent.find(m.timestamp + 1);
            ASSERT_NE(it, sent.end()) << "a message at " << m.timestamp << " us, where nothing was sent";
            const auto want = d.decode(it->second.data(), m.timestamp);
            ASSERT_TRUE(want);
            EXPECT_EQ(m.icao, kIcao);
            EXPECT_EQ(m.altitude, want->altitude) << m.timestamp;
            EXPECT_EQ(m.rawLat, want->rawLat) << m.timestamp;
            EXPECT_EQ(m.rawLon, want->rawLon) << m.timestamp;
            EXPECT_EQ(m.cprOdd, want->cprOdd) << m.timestamp;
            ++right;
        }
        EXPECT_GT(d.repairedFrames(), 4u) << lateSamples << " late";
        EXPECT_GE(right, 100u) << lateSamples << " late: " << right << " of 150";
    }
}

TEST(ADSBDecoder, WeakAircraftAreHeardAtEverySamplingPhase) {
    // Fifty-two aircraft squittering their identification, position and
    // velocity, pulses at half of full scale, every frame starting the same
    // fraction of a sample after the grid. Off the grid the slicings leave
    // a few doubtful bits in many frames of an aircraft and none undamaged
    // to vouch for its address, so the repairs of its frames vouch for each
    // other; half a sample off, noise flips whole runs of equal bits, which
    // are repaired as runs, and in heavier noise, where too many runs are
    // wrong for that, the whole frame is decoded on soft decisions over
    // its parity; a burst that cannot be decoded alone waits for another
    // of its aircraft, and the address the two share decodes both (the
    // earlier one comes out late, with its own time). Sliced on the carrier (with the I/Q bytes) an
    // empty sample's noise is centred on zero instead of lifted above the
    // floor, and weaker frames come out at every phase; from magnitudes
    // alone the decoder still hears what it heard before. On the grid
    // nothing may get worse, but for the first frame of an aircraft that a
    // second slicing reads whole after the plain one read it with errors:
    // a repair by another name, it is only noted when its address was never
    // heard (each aircraft sends three frames here). Nothing may come out
    // that was not sent: half a
    // sample off in noise, where no aircraft is ever heard clearly, a soft
    // frame must lead every other frame its searches compared by the margin
    // the false-frame rate asks, and few do; so must a repair, which tried
    // hundreds of patterns on its burst, and in heavy noise off the grid
    // half of those that came out before do not.
    constexpr double kFirstUs = 1000, kSpacingUs = 5000;
    const auto frames = Testing::airTraffic(52, 1090);
    const struct {
        const char* name;
        double phase;
        int sigma;
        bool withIq;
        int atLeast;  // right frames of 156
    } kCases[] = {
        {"on-the-grid-in-heavy-noise", 0.0, 14, true, 140},
        {"a-quarter-late", 0.25, 12, true, 100},
        {"a-quarter-late-in-heavy-noise", 0.25, 14, true, 30},
        {"half-a-sample-late", 0.5, 8, true, 150},
        {"half-a-sample-late-magnitudes-alone", 0.5, 8, false, 66},
        {"half-a-sample-late-in-noise", 0.5, 12, true, 1},
        {"half-a-sample-late-in-heavy-noise", 0.5, 14, true, 0},
        {"three-quarters-late", 0.75, 12, true, 100},
        {"three-quarters-late-in-heavy-noise", 0.75, 14, true, 25},
    };
    for (const auto& c : kCases) {
        Testing::ModeSRenderer r(2e6, double(c.sigma), 700 + uint64_t(c.sigma * 4 + int(c.phase * 4)));
        Testing::addSpacedFrames(r, frames, kFirstUs, kSpacingUs, c.phase, 64, uint64_t(85 + c.sigma * 4 + int(c.phase * 4)));
        std::vector<uint8_t> iq;
        r.render(0, size_t((2 * kFirstUs + double(frames.size()) * kSpacingUs) * 2), iq);
        ADSBDecoder d([] { return int64_t(0); });
        Testing::SpacedFrameTally tally(frames, kFirstUs, kSpacingUs, c.phase);
        // Each aircraft's frames come out in their order, a frame held back
        // for a later burst of its aircraft just before that burst's.
        std::map<uint32_t, int64_t> lastOf;
        for (const auto& m : decodeRendered(d, iq, c.withIq)) {
            tally.add(m);
            auto [it, first] = lastOf.try_emplace(m.icao, m.timestamp);
            EXPECT_TRUE(first || it->second < m.timestamp)
                << c.name << " " << std::hex << m.icao << std::dec << " at " << m.timestamp << " after " << it->second;
            it->second = m.timestamp;
        }
        EXPECT_GE(tally.right(), c.atLeast) << c.name;
        EXPECT_EQ(tally.wrong(), 0) << c.name;
    }
}

TEST(ADSBDecoder, AFrameOnAPartnersSupportNeverTakesANeighbourOfAnAircraftHeard) {
    // Half a sample late in heavy noise, the next two bursts of an aircraft
    // fit best together an address one bit from its own; the later one
    // would decode under that address were its partner's bits bearing it
    // out enough (they are not: both bursts must give their frames, each
    // leading every frame its searches compared). Nothing may come out
    // that was not sent.
    constexpr double kFirstUs = 1000, kSpacingUs = 5000;
    const auto frames = Testing::airTraffic(52, 1090);
    Testing::ModeSRenderer r(2e6, 14.0, 5000 + 116 * 7 + 2);
    Testing::addSpacedFrames(r, frames, kFirstUs, kSpacingUs, 0.5, 64, 9000 + 116 * 13 + 2);
    std::vector<uint8_t> iq;
    r.render(0, size_t((2 * kFirstUs + double(frames.size()) * kSpacingUs) * 2), iq);
    ADSBDecoder d([] { return int64_t(0); });
    Testing::SpacedFrameTally tally(frames, kFirstUs, kSpacingUs, 0.5);
    for (const auto& m : decodeRendered(d, iq)) tally.add(m);
    EXPECT_EQ(tally.wrong(), 0);
}
