// The scripted BLE world: what each event line reads as, the lines refused
// and why, file reading, and the timeline that hands events out as time
// passes and paces the advertisements.
#include "quorvel.ble.replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace QELTQuorvel;

// Feeds short event scripts to the parser as text and checks the events and error lines that come
// back, then gives such events to a timeline and asks it, at chosen millisecond times, what is due
// and whether to advertise. A parsed script is plain data: events sorted by time, and errors
// naming the lines left out. The timeline keeps state between calls, so their order inside a test
// matters: takeDue uses events up, and a true answer from advertisementDue starts the next half
// second.
TEST(BleReplayScript, ReadsEveryEventKind) {
    const BleReplayScript s = parseBleReplayScript(
        "# a standard thermometer\n"
        "\n"
        "0 state 5\n"
        "10 peripheral AA:01 -58 Thermo 1809,0x180a\n"
        "10 peripheral AA:02 -90 - -\n"
        "20 characteristic AA:01 1809 2a1c 20\n"
        "30 value AA:01 2A1C 00 7A0800 FE\n"
        "40 error AA:01 2A1C link lost  here\n"
        "50 disconnect AA:01\n"
        "60 connect-fail AA:01 out of range\n");
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    // Of the ten lines, the comment and the blank one give neither an event nor an error, which
    // leaves 8. ASSERT stops the test otherwise, since the checks below index up to 7.
    ASSERT_EQ(s.events.size(), 8u);
    EXPECT_EQ(s.events[0].kind, BleReplayEventKind::State);
    EXPECT_EQ(s.events[0].state, 5);
    const BleReplayEvent& thermo = s.events[1];
    EXPECT_EQ(thermo.kind, BleReplayEventKind::Peripheral);
    EXPECT_EQ(thermo.atMs, 10);
    EXPECT_EQ(thermo.device, "AA:01");
    EXPECT_EQ(thermo.rssi, -58);
    EXPECT_EQ(thermo.name, std::optional<std::string>("Thermo"));
    // The list is split at the comma and its parts are normalised: 0x180a loses its prefix and
    // becomes 180A.
    EXPECT_EQ(thermo.services, (std::vector<std::string>{"1809", "180A"}));
    EXPECT_EQ(s.events[2].name, std::nullopt) << "'-' is no name";
    EXPECT_TRUE(s.events[2].services.empty()) << "'-' is no service";
    EXPECT_EQ(s.events[3].service, "1809");
    EXPECT_EQ(s.events[3].characteristic, "2A1C");
    EXPECT_EQ(s.events[3].properties, 0x20u) << "properties are hex";
    EXPECT_EQ(s.events[4].value, (std::vector<uint8_t>{0x00, 0x7A, 0x08, 0x00, 0xFE})) << "hex words join";
    // The words are joined with one blank, so the double blank before "here" is not kept.
    EXPECT_EQ(s.events[5].text, "link lost here");
    EXPECT_EQ(s.events[6].kind, BleReplayEventKind::Disconnect);
    EXPECT_EQ(s.events[7].text, "out of range");
}

TEST(BleReplayScript, LinesItCannotReadAreListedByNumberAndLeftOut) {
    const struct {
        const char* name;
        const char* line;
        // The message must begin with this; text after it is not compared.
        const char* why;
    } kCases[] = {
        {"negative-time", "-5 state 5", "bad time '-5'"},
        {"time-with-unit", "5ms state 5", "bad time '5ms'"},
        {"unknown-event", "0 advertise AA:01", "unknown event 'advertise'"},
        {"time-alone", "100", "no event"},
        {"state-not-a-number", "0 state on", "bad state 'on'"},
        {"peripheral-without-services", "0 peripheral AA:01 -58 Thermo", "expected peripheral <id> <rssi>"},
        {"peripheral-name-with-space", "0 peripheral AA:01 -58 My Thermo 1809", "expected peripheral <id> <rssi>"},
        {"rssi-not-a-number", "0 peripheral AA:01 loud Thermo 1809", "bad rssi 'loud'"},
        {"properties-not-hex", "0 characteristic AA:01 1809 2A1C indicate", "bad properties 'indicate'"},
        {"value-odd-digits", "0 value AA:01 2A1C 007A0", "bad hex bytes"},
        {"value-not-hex", "0 value AA:01 2A1C zz", "bad hex bytes"},
        {"value-without-bytes", "0 value AA:01 2A1C", "expected value <id> <char> <hex bytes>"},
        {"disconnect-with-extra", "0 disconnect AA:01 now", "expected disconnect <id>"},
    };
    for (const auto& c : kCases) {
        // The bad line sits between two good ones, so its number is 2, and exactly one error and
        // two events must come out.
        const BleReplayScript s = parseBleReplayScript(std::string("0 state 5\n") + c.line + "\n10 disconnect AA:01\n");
        ASSERT_EQ(s.errors.size(), 1u) << c.name;
        EXPECT_EQ(s.errors[0].rfind(std::string("line 2: ") + c.why, 0), 0u) << c.name << ": " << s.errors[0];
        EXPECT_EQ(s.events.size(), 2u) << c.name << ": the good lines around it stay";
    }
}

// The doubled backslashes reach the parser as single ones. A \x with two hex digits becomes that
// byte, even a line feed, which does not end the script line; with too few digits or other letters
// the text stays as typed and is no error.
TEST(BleReplayScript, NameEscapesGiveAnyByte) {
    const auto script = parseBleReplayScript(
        "0 peripheral a -50 \\x1b]0;T\\x07x\\x0a\\x09<b>\\xff -\n"
        "0 peripheral b -50 half\\x4 -\n"
        "0 peripheral c -50 not\\xzz -\n");
    ASSERT_TRUE(script.errors.empty());
    ASSERT_EQ(script.events.size(), 3u);
    EXPECT_EQ(script.events[0].name, std::string("\x1b]0;T\x07x\n\t<b>\xff"));
    EXPECT_EQ(script.events[1].name, std::string("half\\x4"));
    EXPECT_EQ(script.events[2].name, std::string("not\\xzz"));
}

TEST(BleReplayScript, EventsRunInTimeOrderAndLinesOfOneTimeKeepTheirOrder) {
    const BleReplayScript s = parseBleReplayScript("500 disconnect B\n"
                                                   "100 disconnect C\n"
                                                   "500 disconnect A\n"
                                                   "0 state 5\n");
    std::vector<std::string> order;
    // Reduces an event to one word, so B before A at 500 shows that equal times keep the order of
    // the lines and are not sorted by device.
    for (const auto& e : s.events) order.push_back(e.kind == BleReplayEventKind::State ? "state" : e.device);
    EXPECT_EQ(order, (std::vector<std::string>{"state", "C", "B", "A"}));
}

TEST(BleReplayScript, FileThatCannotBeOpenedIsNamed) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quorvel-ble-replay-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "world.txt").string();
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before it is read.
    std::ofstream(good) << "0 state 5\nbroken\n";
    BleReplayScript script;
    std::string error;
    // A line that cannot be read does not fail the call: it lands in script.errors, here because
    // "broken" stands where a time belongs.
    ASSERT_TRUE(readBleReplayFile(good, &script, &error));
    EXPECT_EQ(script.events.size(), 1u);
    EXPECT_EQ(script.errors, (std::vector<std::string>{"line 2: bad time 'broken'"}));
    const std::string missing = (dir / "missing.txt").string();
    EXPECT_FALSE(readBleReplayFile(missing, &script, &error));
    EXPECT_EQ(error, "cannot open " + missing);
    std::filesystem::remove_all(dir);
}

TEST(BleReplayTimeline, HandsEachEventOutOnceWhenItsTimeHasCome) {
    BleReplayTimeline timeline(parseBleReplayScript("0 state 5\n100 disconnect A\n100 disconnect B\n300 disconnect C\n").events);
    EXPECT_EQ(timeline.takeDue(0).size(), 1u);
    EXPECT_EQ(timeline.takeDue(99).size(), 0u);
    // 250 is past 100 but not 300: A and B come out together in script order, and C stays for a
    // later call.
    const auto due = timeline.takeDue(250);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].device, "A");
    EXPECT_EQ(due[1].device, "B");
    EXPECT_EQ(timeline.takeDue(250).size(), 0u) << "handed out once";
    EXPECT_EQ(timeline.takeDue(10000).size(), 1u);
}

TEST(BleReplayTimeline, AdvertisementsComeEveryHalfSecondAndAtOnceForANewPeripheral) {
    BleReplayTimeline timeline(parseBleReplayScript("800 peripheral A -50 - 1809\n").events);
    EXPECT_TRUE(timeline.advertisementDue(0)) << "the first scan tick advertises";
    EXPECT_FALSE(timeline.advertisementDue(499));
    EXPECT_TRUE(timeline.advertisementDue(500));
    // The last advertisement was at 500, so at 820 just 320 ms have passed.
    EXPECT_FALSE(timeline.advertisementDue(820));
    // Hands out the peripheral of 800, which makes an advertisement due before the half second is
    // over; the next span then counts from 820 and ends at 1320.
    timeline.takeDue(820);
    EXPECT_TRUE(timeline.advertisementDue(820)) << "a peripheral that just started is seen at once";
    EXPECT_FALSE(timeline.advertisementDue(1000));
    EXPECT_TRUE(timeline.advertisementDue(1320));
}

// A line may hold a time up to the largest 64-bit number; the timeline
// plays it without an overflow (the span since the last advertisement
// wrapped to a negative one, and the peripheral was never advertised).
TEST(BleReplayTimeline, TheLatestTimeALineCanHoldIsPlayed) {
    const BleReplayScript s = parseBleReplayScript("9223372036854775807 peripheral AA:01 -58 - -\n");
    ASSERT_EQ(s.events.size(), 1u);
    BleReplayTimeline timeline(s.events);
    EXPECT_EQ(timeline.takeDue(INT64_MAX).size(), 1u);
    EXPECT_TRUE(timeline.advertisementDue(INT64_MAX));
    EXPECT_FALSE(timeline.advertisementDue(INT64_MAX));
}
