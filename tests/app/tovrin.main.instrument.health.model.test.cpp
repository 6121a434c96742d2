// The command centre's texts for an instrument that went silent or sends
// unreadable data: one console line per change, the row, page and caption.
#include "tovrin.main.instrument.health.model.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// One fixed time of day for every report in these tests, so that texts carrying a time can be
// compared whole: QTime(11, 2, 3) has to appear in them as 11:02:03, zero-padded.
const QTime kAt(11, 2, 3);

}  // namespace

// The rows are a sequence, not independent cases: each one starts from the health the row before
// it left on the board. Reordering or removing a row can change which console line the next one
// expects.
TEST(InstrumentHealthBoard, EachChangeIsSaidOnceAndTheTextsFollowIt) {
    const struct {
        const char* name;
        LinkHealth health;
        // Reaches the console line only; the overview, page and caption texts expected below never
        // carry it.
        const char* detail;
        const char* console;  // "" when nothing is written
        const char* overview;
        const char* page;
        const char* caption;
    } kSteps[] = {
        {"live-at-start-says-nothing", LinkHealth::Live, "", "", "", "", ""},
        {"silent", LinkHealth::Silent, "no reply to the last 3 sweep polls",
         "[WARN] TinySA4 not responding on /dev/ttyACM0 since 11:02:03 (no reply to the last 3 sweep polls)",
         "Not responding since 11:02:03", "Not responding", " - not responding since 11:02:03, last sweep held"},
        {"still-silent-is-no-news", LinkHealth::Silent, "no reply to the last 3 sweep polls", "",
         "Not responding since 11:02:03", "Not responding", " - not responding since 11:02:03, last sweep held"},
        {"answering-again", LinkHealth::Live, "", "[INFO] TinySA4 answering again on /dev/ttyACM0", "", "", ""},
        {"unreadable", LinkHealth::Unreadable, "level 1e+308 dBm is outside -200 to 100 dBm",
         "[WARN] TinySA4 on /dev/ttyACM0 is sending unreadable sweeps: level 1e+308 dBm is outside -200 to 100 dBm",
         "Receiving unreadable sweeps", "Unreadable data", " - unreadable sweeps since 11:02:03, last good sweep held"},
        {"readable-again", LinkHealth::Live, "", "[INFO] TinySA4 on /dev/ttyACM0 is sending readable sweeps again", "",
         "", ""},
        {"unreadable-once-more", LinkHealth::Unreadable, "\"nan\" is not a level",
         "[WARN] TinySA4 on /dev/ttyACM0 is sending unreadable sweeps: \"nan\" is not a level",
         "Receiving unreadable sweeps", "Unreadable data", " - unreadable sweeps since 11:02:03, last good sweep held"},
        {"unreadable-to-silent-is-a-change", LinkHealth::Silent, "no reply",
         "[WARN] TinySA4 not responding on /dev/ttyACM0 since 11:02:03 (no reply)", "Not responding since 11:02:03",
         "Not responding", " - not responding since 11:02:03, last sweep held"},
    };
    // One board for the whole table, because the wording of a recovery depends on what came
    // before: Silent then Live gives "answering again", Unreadable then Live gives "sending
    // readable sweeps again".
    InstrumentHealthBoard board;
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        // The noun passed here, "sweeps", is the one in the unreadable-data texts; the next test
        // passes "readings" and gets "Receiving unreadable readings".
        EXPECT_EQ(board.change("TinySA4", "/dev/ttyACM0", step.health, step.detail, "sweeps", kAt), step.console);
        // Silent and Unreadable both count as not live.
        EXPECT_EQ(board.isLive("TinySA4"), step.health == LinkHealth::Live);
        EXPECT_EQ(board.overviewText("TinySA4"), step.overview);
        EXPECT_EQ(board.pageText("TinySA4"), step.page);
        EXPECT_EQ(board.displayNote("TinySA4"), step.caption);
        // Another instrument is untouched.
        EXPECT_TRUE(board.isLive("RF Explorer"));
        // No change was told for this name, so an unknown instrument has to read as live with an
        // empty note.
        EXPECT_EQ(board.displayNote("RF Explorer"), "");
    }
}

// After an unplug the port-loss lines speak; a later silence of the same
// instrument (reconnected) is news again.
TEST(InstrumentHealthBoard, ForgettingALostInstrumentStartsItAfresh) {
    InstrumentHealthBoard board;
    board.change("GQ-EMF-390", "/dev/ttyUSB0", LinkHealth::Unreadable, "EMF \"??\" is no number", "readings", kAt);
    EXPECT_EQ(board.overviewText("GQ-EMF-390"), "Receiving unreadable readings");
    // Drops the unreadable episode without a recovery line; the name then reads like one the board
    // has not met.
    board.forget("GQ-EMF-390");
    EXPECT_TRUE(board.isLive("GQ-EMF-390"));
    EXPECT_EQ(board.overviewText("GQ-EMF-390"), "");
    // A Live report straight after an unreadable episode would write a "readable again" line, as
    // the first test shows. Here it must write nothing, which proves that the episode was
    // forgotten.
    EXPECT_EQ(board.change("GQ-EMF-390", "/dev/ttyUSB0", LinkHealth::Live, "", "readings", kAt), "");
    EXPECT_NE(board.change("GQ-EMF-390", "/dev/ttyUSB0", LinkHealth::Silent, "no reply", "readings", kAt), "");
}

// The end of an unreadable episode says how many sweeps it refused; a
// caption over displays that never showed the analyser does not claim a
// sweep is held.
TEST(InstrumentHealthBoard, ReadableAgainCountsTheRefusedAndNoHeldSweepIsClaimedWithoutOne) {
    InstrumentHealthBoard board;
    board.change("RF Explorer", "/dev/ttyUSB0", LinkHealth::Unreadable, "frames of 100 points", "sweeps", kAt);
    // The flag says whether a sweep is on display. The same board state gives "no good sweep yet"
    // for false and "last good sweep held" for true.
    EXPECT_EQ(board.displayNote("RF Explorer", false), " - unreadable sweeps since 11:02:03, no good sweep yet");
    EXPECT_EQ(board.displayNote("RF Explorer", true), " - unreadable sweeps since 11:02:03, last good sweep held");
    // The last argument is the number refused, added in brackets as "(28 sweeps refused)". The
    // first test leaves it out and expects the line without brackets.
    EXPECT_EQ(board.change("RF Explorer", "/dev/ttyUSB0", LinkHealth::Live, "", "sweeps", kAt, 28),
              "[INFO] RF Explorer on /dev/ttyUSB0 is sending readable sweeps again (28 sweeps refused)");
    // The silent wording differs as well: without a held sweep it ends in "no sweep yet", not "no
    // good sweep yet".
    board.change("RF Explorer", "/dev/ttyUSB0", LinkHealth::Silent, "no frame", "sweeps", kAt);
    EXPECT_EQ(board.displayNote("RF Explorer", false), " - not responding since 11:02:03, no sweep yet");
}

// "TinySA4 Ultra (Active)" stood over "Status: Unreadable data".
TEST(InstrumentHealthBoard, TheGroupTitleSaysActiveOnlyWhileConnectedAndLive) {
    const struct {
        const char* name;
        LinkHealth health;  // Live: no change told
        bool connected;
        const char* title;
    } kCases[] = {
        {"connected-and-live", LinkHealth::Live, true, "TinySA4 Ultra (Active)"},
        {"not-responding", LinkHealth::Silent, true, "TinySA4 Ultra"},
        {"unreadable-data", LinkHealth::Unreadable, true, "TinySA4 Ultra"},
        {"disconnected", LinkHealth::Live, false, "TinySA4 Ultra"},
    };
    for (const auto& c : kCases) {
        // A new board for each case, so that no health carries over from the row before.
        InstrumentHealthBoard board;
        board.change("TinySA4", "/dev/ttyACM0", c.health, "why", "sweeps", kAt);
        // Health is looked up by the first name, while the title is built from the second:
        // "TinySA4 Ultra" gains " (Active)" only in the row that is both connected and live.
        EXPECT_EQ(board.groupTitle("TinySA4", "TinySA4 Ultra", c.connected), c.title) << c.name;
    }
}
