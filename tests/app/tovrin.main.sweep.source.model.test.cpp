// The spectrum displays' analyser: the first connected holds the displays,
// the next takes over when it is lost, and a lost one's late sweeps stay off.
#include "tovrin.main.sweep.source.model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace QELTQuorvel;

// Runs scripted connect, loss, readability and sweep events through a SweepDisplaySource and
// checks which analyser holds the displays after each one. The table-driven test replays its cases
// step by step, each against a new source, while the two later tests check the return values, the
// caption and whether the holder's picture is shown. The expectations build on earlier calls to
// the same source, so the order of steps matters. A holder keeps its place until it is lost, or
// until it is unreadable while a readable analyser is connected.
TEST(SweepDisplaySource, OneAnalyserHoldsTheDisplaysUntilItIsLost) {
    // Each step: "+name" connects, "-name" is lost, "!name" sends unreadable
    // sweeps, "=name" readable ones again, "name" is a sweep whose
    // acceptance is checked; the holder is checked after every step.
    struct Step {
        std::string event;
        // Compared only for unmarked events; the false in "+", "-", "!" and "=" rows is filler.
        bool accepted;  // sweeps only
        // An empty string means that no analyser holds the displays.
        const char* holder;
    };
    // In the last case RF Explorer is marked unreadable, lost and connected again while an
    // unreadable TinySA4 holds. It takes over at once, which it could not do if the mark outlived
    // the loss.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } kCases[] = {
        {"both-connected-fed-both-into-one-display",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"RF Explorer", false, "TinySA4"},
          {"TinySA4", true, "TinySA4"}, {"RF Explorer", false, "TinySA4"}}},
        {"the-next-takes-over-when-the-holder-is-lost",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"-TinySA4", false, "RF Explorer"},
          {"RF Explorer", true, "RF Explorer"}}},
        {"a-sweep-queued-before-the-loss-stays-off",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"-TinySA4", false, "RF Explorer"},
          {"TinySA4", false, "RF Explorer"}}},
        {"losing-the-one-on-standby-changes-nothing",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"-RF Explorer", false, "TinySA4"},
          {"TinySA4", true, "TinySA4"}, {"RF Explorer", false, "TinySA4"}}},
        {"the-last-one-lost-leaves-none", {{"+RF Explorer", false, "RF Explorer"}, {"-RF Explorer", false, ""}}},
        {"an-unannounced-analyser-joins-the-line",
         {{"RF Explorer", true, "RF Explorer"}, {"TinySA4", false, "RF Explorer"}, {"-RF Explorer", false, "TinySA4"}}},
        {"reconnected-goes-to-the-back",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"-TinySA4", false, "RF Explorer"},
          {"+TinySA4", false, "RF Explorer"}, {"TinySA4", false, "RF Explorer"}, {"-RF Explorer", false, "TinySA4"},
          {"TinySA4", true, "TinySA4"}}},
        {"an-unreadable-holder-kept-the-displays-from-a-readable-analyser",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"!TinySA4", false, "RF Explorer"},
          {"RF Explorer", true, "RF Explorer"}, {"=TinySA4", false, "RF Explorer"}, {"TinySA4", false, "RF Explorer"}}},
        {"unreadable-before-the-other-connects",
         {{"+TinySA4", false, "TinySA4"}, {"!TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "RF Explorer"}}},
        {"both-unreadable-the-first-readable-again-holds",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"!TinySA4", false, "RF Explorer"},
          {"!RF Explorer", false, "RF Explorer"}, {"=TinySA4", false, "TinySA4"}}},
        {"reconnected-starts-readable",
         {{"+TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "TinySA4"}, {"!RF Explorer", false, "TinySA4"},
          {"-RF Explorer", false, "TinySA4"}, {"!TinySA4", false, "TinySA4"}, {"+RF Explorer", false, "RF Explorer"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SweepDisplaySource source;
        EXPECT_EQ(source.caption(), "Analyser: none");
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.event);
            const char kind = step.event[0];
            // A plain sweep has no prefix, so its name starts at index 0: "+TinySA4" and "TinySA4"
            // both give TinySA4. An analyser name must not itself begin with one of these four
            // characters.
            const bool marked = kind == '+' || kind == '-' || kind == '!' || kind == '=';
            const QString name = QString::fromStdString(step.event.substr(marked ? 1 : 0));
            // The accepts call in the last branch can change state as well as answer: a sweep from
            // an unannounced analyser adds it to the line, so each step makes the call just once.
            if (kind == '+') source.connected(name);
            else if (kind == '-') source.lost(name);
            else if (kind == '!' || kind == '=') source.setReadable(name, kind == '=');
            else EXPECT_EQ(source.accepts(name), step.accepted);
            EXPECT_EQ(source.holder(), step.holder);
        }
    }
}

TEST(SweepDisplaySource, LossSaysWhetherTheHolderWentAndTheCaptionNamesTheHolder) {
    SweepDisplaySource source;
    source.connected(kTinySAAnalyser);
    // A second entry would leave TinySA4 holding after its single loss below, and the caption
    // check there would fail.
    source.connected(kTinySAAnalyser);  // twice is once
    source.connected(kRfExplorerAnalyser);
    EXPECT_EQ(source.caption(), "Analyser: TinySA4");
    EXPECT_FALSE(source.lost(kRfExplorerAnalyser)) << "on standby";
    // The loss above took RF Explorer out of the line, so it must connect again to be there when
    // TinySA4 goes.
    source.connected(kRfExplorerAnalyser);
    EXPECT_TRUE(source.lost(kTinySAAnalyser));
    EXPECT_EQ(source.caption(), "Analyser: RF Explorer");
    EXPECT_FALSE(source.lost(kTinySAAnalyser)) << "already gone";
}

// Whether the displays hold a picture of their analyser: the caption's
// note says "last sweep held" only then.
TEST(SweepDisplaySource, ItKnowsWhetherTheHoldersPictureIsOnTheDisplays) {
    SweepDisplaySource source;
    source.connected("TinySA4");
    source.connected("RF Explorer");
    // Connecting makes TinySA4 the holder but draws nothing; an accepted sweep is needed first.
    EXPECT_FALSE(source.holderShown());
    EXPECT_FALSE(source.accepts("RF Explorer"));
    EXPECT_FALSE(source.holderShown()) << "another analyser's sweep is no picture of the holder";
    EXPECT_TRUE(source.accepts("TinySA4"));
    EXPECT_TRUE(source.holderShown());
    // True reports that the holder changed, here from TinySA4 to RF Explorer.
    EXPECT_TRUE(source.setReadable("TinySA4", false));
    EXPECT_FALSE(source.holderShown()) << "the displays were cleared for the new holder";
    // TinySA4 no longer holds, so repeating its mark changes nothing and returns false.
    EXPECT_FALSE(source.setReadable("TinySA4", false));
    EXPECT_TRUE(source.accepts("RF Explorer"));
    EXPECT_TRUE(source.holderShown());
    EXPECT_TRUE(source.lost("RF Explorer"));
    EXPECT_FALSE(source.holderShown());
}
