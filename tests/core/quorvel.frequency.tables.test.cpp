// Shape, order and independence of the named frequency-range tables.
#include "quorvel.frequency.tables.h"

#include <gtest/gtest.h>

#include <set>

using namespace QELTQuorvel;
using Frequencies::FrequencyRange;

namespace {
const FrequencyRange* findRange(const std::vector<FrequencyRange>& rows, const std::string& name) {
    for (const auto& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}
}  // namespace

TEST(FrequencyTables, EachTableHasItsRowsAndCategory) {
    const struct {
        const char* category;
        std::vector<FrequencyRange> rows;
        size_t count;
    } kTables[] = {
        {"skinwalker", Frequencies::getSkinwalkerRanges(), 3},
        {"spy_camera", Frequencies::getSpyCameraRanges(), 4},
        {"spy_microphone", Frequencies::getSpyMicrophoneRanges(), 4},
        {"ism", Frequencies::getISMBandRanges(), 5},
        {"infrasound", Frequencies::getInfrasoundRanges(), 5},
        {"gpr", Frequencies::getGPRRanges(), 3},
    };
    for (const auto& t : kTables) {
        SCOPED_TRACE(t.category);
        EXPECT_EQ(t.rows.size(), t.count);
        for (const auto& r : t.rows) {
            EXPECT_EQ(r.category, t.category) << r.name;
            EXPECT_LT(r.start, r.end) << r.name;
            EXPECT_FALSE(r.description.empty()) << r.name;
        }
    }
}

TEST(FrequencyTables, AllKnownRangesJoinTheTablesInBlockOrder) {
    const auto all = Frequencies::getAllKnownRanges();
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all.front().name, "Skinwalker 1.6GHz Anomaly");
    EXPECT_EQ(all.back().name, "GPR High Resolution");
    std::vector<FrequencyRange> joined;
    for (auto table : {Frequencies::getSkinwalkerRanges, Frequencies::getSpyCameraRanges,
                       Frequencies::getSpyMicrophoneRanges, Frequencies::getISMBandRanges,
                       Frequencies::getInfrasoundRanges, Frequencies::getGPRRanges})
        for (auto& r : table()) joined.push_back(r);
    ASSERT_EQ(joined.size(), all.size());
    std::set<std::string> names;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].name, joined[i].name);
        EXPECT_EQ(all[i].category, joined[i].category);
        names.insert(all[i].name);
    }
    EXPECT_EQ(names.size(), 24u) << "names must be unique";
}

TEST(FrequencyTables, OverlappingAndAdjacentRangesStaySeparate) {
    const auto all = Frequencies::getAllKnownRanges();
    const auto* camera = findRange(all, "Spy Camera 2.4GHz Digital");
    const auto* mic = findRange(all, "Spy Mic 2.4GHz");
    ASSERT_TRUE(camera && mic);
    EXPECT_EQ(camera->start, 2.36e9);
    EXPECT_EQ(mic->start, camera->start);
    EXPECT_EQ(mic->end, camera->end);

    const auto* deep = findRange(all, "Deep Infrasound");
    const auto* low = findRange(all, "Low Infrasound");
    ASSERT_TRUE(deep && low);
    EXPECT_EQ(deep->start, 0.1);  // Hz, like every other row
    EXPECT_EQ(deep->end, low->start);

    const auto* gprDeep = findRange(all, "GPR Deep Penetration");
    const auto* gprStd = findRange(all, "GPR Standard");
    ASSERT_TRUE(gprDeep && gprStd);
    EXPECT_EQ(gprDeep->end, 1e8);
    EXPECT_EQ(gprDeep->end, gprStd->start);

    const auto* ism = findRange(all, "ISM 433 MHz");
    ASSERT_TRUE(ism);
    EXPECT_EQ(ism->start, 433.05e6);
    EXPECT_EQ(ism->end, 434.79e6);
    EXPECT_EQ(ism->description, "433 MHz ISM band (EU IoT devices)");
}

TEST(FrequencyTables, EveryCallReturnsAnIndependentList) {
    auto first = Frequencies::getAllKnownRanges();
    first[0].name = "changed";
    first.pop_back();
    const auto second = Frequencies::getAllKnownRanges();
    ASSERT_EQ(second.size(), 24u);
    EXPECT_EQ(second[0].name, "Skinwalker 1.6GHz Anomaly");
}
