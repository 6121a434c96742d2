// DVB-T signal panel: the box and bar geometry, the bar's colour bands and
// what a paint at the minimum size really shows.
#include "tovrin.dvbt.signal.view.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

QImage render(DVBTSignalView& view) {
    view.resize(300, 200);
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

TEST(DvbtSignalView, GeometryAtTheMinimumSize) {
    const DVBTSignalLayout layout = dvbtSignalLayout(300, 200);
    EXPECT_EQ(layout.box.left(), 10);
    EXPECT_EQ(layout.box.right(), 289);
    EXPECT_EQ(layout.box.top(), 120);
    EXPECT_EQ(layout.box.bottom(), 194);
    EXPECT_EQ(layout.track.left(), 50);
    EXPECT_EQ(layout.track.right(), 279);
    EXPECT_EQ(layout.track.height(), 15);
    EXPECT_EQ(layout.column1X, 103);
    EXPECT_EQ(layout.column2X, 196);
}

TEST(DvbtSignalView, SnrBarBandsAndWidths) {
    const struct {
        const char* name;
        double snr;
        QColor colour;
        int width;  // of a 230-pixel track
    } kCases[] = {
        {"half-scale-is-amber-half-width", 15.0, QColor(255, 193, 7), 115},
        {"above-scale-is-full-green", 40.0, QColor(76, 175, 80), 230},
        {"negative-fills-nothing-red", -3.0, QColor(244, 67, 54), 0},
        {"exactly-0.6-is-still-amber", 18.0, QColor(255, 193, 7), 138},
        {"exactly-0.3-is-still-red", 9.0, QColor(244, 67, 54), 69},
        {"width-truncates", 10.0, QColor(255, 193, 7), 76},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dvbtSnrBarColour(c.snr), c.colour);
        EXPECT_EQ(dvbtSnrBarWidth(c.snr, 230), c.width);
    }
}

TEST(DvbtSignalView, NoChannelShowsOnlyTheTitleAndAChannelShowsBoxAndBar) {
    DVBTSignalView view;
    EXPECT_EQ(view.minimumSize(), QSize(300, 200));
    EXPECT_EQ(view.shownChannel().channel, 0);
    const QImage empty = render(view);
    EXPECT_EQ(QColor(empty.pixel(10, 120)), QColor(26, 26, 46)) << "no box without a channel";

    DVBTChannel channel;
    channel.channel = 23;
    channel.frequencyHz = 490e6;
    channel.signalDbm = -55.0;
    channel.snrDb = 15.0;
    view.setChannel(channel);
    const QImage shown = render(view);
    EXPECT_EQ(QColor(shown.pixel(10, 150)), QColor(60, 60, 80)) << "left outline";
    EXPECT_EQ(QColor(shown.pixel(289, 150)), QColor(60, 60, 80)) << "right outline";
    EXPECT_EQ(QColor(shown.pixel(150, 194)), QColor(60, 60, 80)) << "bottom outline";
    EXPECT_EQ(QColor(shown.pixel(290, 150)), QColor(26, 26, 46)) << "nothing right of the box";
    EXPECT_EQ(QColor(shown.pixel(150, 195)), QColor(26, 26, 46)) << "nothing below the box";
    EXPECT_EQ(QColor(shown.pixel(160, 121)), QColor(255, 193, 7)) << "amber bar up to x 164";
    EXPECT_EQ(QColor(shown.pixel(200, 121)), QColor(30, 30, 50)) << "track after the bar";
    EXPECT_EQ(QColor(shown.pixel(279, 121)), QColor(30, 30, 50)) << "track ends at x 279";
    EXPECT_NE(QColor(shown.pixel(280, 121)), QColor(30, 30, 50)) << "box fill after the track";

    // A scan start resets the view to the default record.
    view.setChannel(DVBTChannel{});
    EXPECT_EQ(render(view), empty);
}
