// The RF Explorer's range confirmation when the analyser's report comes
// after the wait: told once, with what the report showed, and never for a
// report that came in time or for a range no longer awaited.
#include "tovrin.device.rfexplorer.confirm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

using namespace QELTQuorvel;

namespace {

using LateOutcome = RfeRangeConfirmation::Outcome;


// 400 to 410 MHz over 112 points, as the analyser places them.
constexpr double kLateStepHz = 90090.0;
constexpr double kLateAskedStartHz = 400e6;
constexpr double kLateAskedStopHz = 410e6;
constexpr double kLateShownStopHz = kLateAskedStartHz + 111 * kLateStepHz;

struct LateReport {
    double startHz, stopHz, stepHz;
};
constexpr LateReport kLateShowsIt{kLateAskedStartHz, kLateShownStopHz, kLateStepHz};
// A clamped range: the analyser took 400 to 405 MHz.
constexpr LateReport kLateClamped{kLateAskedStartHz, kLateAskedStartHz + 111 * 45045.0, 45045.0};

}  // namespace

// A report after the wait gave up (the apply said "not confirmed") used to
// confirm nothing that anyone was told of.
TEST(RfeRangeConfirmationLate, AReportAfterTheWaitIsToldOnceWithWhatItShows) {
    const struct {
        const char* name;
        std::vector<LateReport> inTime;  // reports before the wait ends
        std::vector<LateReport> late;    // reports after it
        LateOutcome waited;              // what the wait said
        std::optional<LateOutcome> told; // what the first late report tells, if anything
        double toldStartHz, toldStopHz;
    } kCases[] = {
        {"late-report-showing-the-range", {}, {kLateShowsIt}, LateOutcome::None, LateOutcome::Shown, kLateAskedStartHz, kLateAskedStopHz},
        {"late-report-of-a-clamped-range", {}, {kLateClamped}, LateOutcome::None, LateOutcome::Other, kLateClamped.startHz,
         kLateClamped.stopHz},
        {"late-report-repeated-is-told-once", {}, {kLateShowsIt, kLateShowsIt, kLateClamped}, LateOutcome::None, LateOutcome::Shown,
         kLateAskedStartHz, kLateAskedStopHz},
        {"report-in-time-is-not-told-again", {kLateShowsIt}, {kLateShowsIt}, LateOutcome::Shown, std::nullopt, 0, 0},
        {"clamp-in-time-is-not-told-again", {kLateClamped}, {kLateClamped, kLateShowsIt}, LateOutcome::Other, std::nullopt, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RfeRangeConfirmation confirmation;
        confirmation.asked(kLateAskedStartHz, kLateAskedStopHz);
        for (const LateReport& r : c.inTime) EXPECT_FALSE(confirmation.reported(r.startHz, r.stopHz, r.stepHz));
        EXPECT_EQ(confirmation.await(std::chrono::milliseconds(0)).outcome, c.waited);
        int toldCount = 0;
        for (const LateReport& r : c.late) {
            const auto told = confirmation.reported(r.startHz, r.stopHz, r.stepHz);
            if (!told) continue;
            ++toldCount;
            ASSERT_TRUE(c.told.has_value()) << "told a report that came in time";
            EXPECT_EQ(told->outcome, *c.told);
            EXPECT_NEAR(told->startHz, c.toldStartHz, 1.0);
            EXPECT_NEAR(told->stopHz, c.toldStopHz, 1.0);
            EXPECT_DOUBLE_EQ(told->askedStartHz, kLateAskedStartHz);
            EXPECT_DOUBLE_EQ(told->askedStopHz, kLateAskedStopHz);
        }
        EXPECT_EQ(toldCount, c.told ? 1 : 0);
    }
}

// A new range asked, or a new connection, ends the wait for the old one: a
// report of the old range coming after that is no late confirmation.
TEST(RfeRangeConfirmationLate, ARangeNoLongerAwaitedIsNeverToldLate) {
    RfeRangeConfirmation confirmation;
    confirmation.asked(kLateAskedStartHz, kLateAskedStopHz);
    EXPECT_EQ(confirmation.await(std::chrono::milliseconds(0)).outcome, LateOutcome::None);
    confirmation.asked(500e6, 510e6);
    const auto told = confirmation.reported(kLateShowsIt.startHz, kLateShowsIt.stopHz, kLateShowsIt.stepHz);
    EXPECT_FALSE(told) << "the report came before the wait for 500-510 MHz ended";
    EXPECT_EQ(confirmation.await(std::chrono::milliseconds(0)).outcome, LateOutcome::Other);

    confirmation.asked(kLateAskedStartHz, kLateAskedStopHz);
    EXPECT_EQ(confirmation.await(std::chrono::milliseconds(0)).outcome, LateOutcome::None);
    confirmation.reset();
    EXPECT_FALSE(confirmation.reported(kLateShowsIt.startHz, kLateShowsIt.stopHz, kLateShowsIt.stepHz));
    EXPECT_EQ(confirmation.await(std::chrono::milliseconds(0)).outcome, LateOutcome::None);
}
