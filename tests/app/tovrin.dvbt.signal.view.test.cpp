// DVB-T signal panel: the box and bar geometry, the bar's colour bands,
// what a paint at the minimum size really shows, and the summary's texts
// placed whole, apart and clear of the bar at every width.
#include "tovrin.dvbt.signal.view.h"

#include "painted.texts.clear.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// grab() paints the widget into a pixmap without a window on screen. Converting to RGB32 gives all
// renders one pixel format, so two of them can be compared as whole images.
QImage render(DVBTSignalView& view) {
    view.resize(300, 200);
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// QRect's right and bottom are inclusive: a box 280 wide that starts at 10 ends at 289, and a
// track from 50 to 279 is 230 wide. The columns stand at truncated thirds of the box: 10 + 280 / 3
// gives 103 and 10 + 2 * 280 / 3 gives 196.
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
    // The expected widths follow a full scale of 30 dB: 15 dB fills half of 230, and 10 dB gives
    // 76.67, cut to 76. A value on a band limit stays in the lower band (18 / 30 = 0.6 is amber, 9
    // / 30 = 0.3 is red), and values off the scale are held to 0 or the full track.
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
    // This pixel is the box's top left corner in the 300 x 200 layout, so background colour here
    // means that no outline was drawn.
    EXPECT_EQ(QColor(empty.pixel(10, 120)), QColor(26, 26, 46)) << "no box without a channel";

    DVBTChannel channel;
    channel.channel = 23;
    channel.frequencyHz = 490e6;
    channel.signalDbm = -55.0;
    // Half scale gives a bar of 115 pixels from x 50, so it ends at x 164; the samples at 160 and
    // 200 below lie on either side of that end.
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
    // One pixel past the track is still inside the box. The check asks for a colour other than the
    // track's and leaves the fill's exact value open.
    EXPECT_NE(QColor(shown.pixel(280, 121)), QColor(30, 30, 50)) << "box fill after the track";

    // A scan start resets the view to the default record.
    view.setChannel(DVBTChannel{});
    // Comparing whole images catches a leftover of the previous channel anywhere in the panel, not
    // just at the sampled points.
    EXPECT_EQ(render(view), empty);
}

TEST(DvbtSignalView, SummaryKeepsThePartsColumnsWhereTheyFitAndFlowsBelowTheBarWhereNot) {
    // Widths of "Ch: 21", "Freq: 474.000 MHz", "BW: 8 MHz", "Signal: -43.8 dBm",
    // "SNR: 20.4 dB", "LOCKED" in a 9 pt monospace font, 7.2 px a character.
    const int widths[6] = {43, 123, 65, 123, 87, 43};
    // With the text widths and font metrics passed in as plain numbers, the expected places do not
    // depend on the fonts installed where the test runs.
    const int kAscent = 11, kLineHeight = 14;
    // A text takes its column unless its left neighbour reaches too near; then it starts 16 pixels
    // after that neighbour. At 400 the second text ends before 136 + 123 = 259, so the third
    // starts at 275 instead of column 263. At 300 the third would start at 242 and end past the
    // box, so it opens a new line at x 20.
    const struct {
        const char* name;
        int width;
        int lines;
        int x[6];
    } kCases[] = {
        {"wide-panel-keeps-the-three-columns", 900, 2, {20, 303, 596, 20, 303, 596}},
        {"just-wide-enough-keeps-them", 480, 2, {20, 163, 316, 20, 163, 316}},
        // Column 1 starts at 136: "Signal: -43.8 dBm" ends at 142, so SNR moves
        // right of it, two characters clear, instead of running into it.
        {"narrower-panel-moves-a-text-right-of-its-neighbour", 400, 2, {20, 136, 275, 20, 159, 263}},
        {"minimum-panel-flows-onto-a-third-line", 300, 3, {20, 103, 20, 103, 20, 123}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const DVBTSignalLayout layout = dvbtSignalLayout(c.width, 200);
        const DVBTSummaryPlaces places = dvbtSummaryPlaces(layout, widths, kAscent, kLineHeight);
        EXPECT_TRUE(places.fits);
        EXPECT_EQ(places.lines, c.lines);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(places.at[k].x(), c.x[k]) << "text " << k;
        // The y of a place is the text's baseline; subtracting the ascent gives its top edge.
        EXPECT_GT(places.at[0].y() - kAscent, layout.track.bottom()) << "the first line starts below the bar";
        QList<QRect> boxes;
        for (int k = 0; k < 6; ++k)
            boxes << QRect(places.at[k].x(), places.at[k].y() - kAscent, widths[k], kLineHeight);
        // Comparing each text with the later ones covers every pair once, across lines as well as
        // within one.
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(layout.box.contains(boxes[i])) << "text " << i << " leaves the box";
            for (int j = i + 1; j < 6; ++j) EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " and " << j;
        }
    }
    // At 300 the box is 280 wide, so a 400 pixel text fits on no line, and the layout must report
    // that through fits.
    const int tooWide[6] = {43, 400, 65, 123, 87, 43};
    EXPECT_FALSE(dvbtSummaryPlaces(dvbtSignalLayout(300, 200), tooWide, kAscent, kLineHeight).fits)
        << "a text wider than the box is told";
}

// Every width from the minimum up, the widest texts the summary shows.
TEST(DvbtSignalView, PaintedTextsStayWholeApartAndOffTheBarAtEveryWidth) {
    DVBTChannel locked;
    locked.channel = 21;
    locked.frequencyHz = 474e6;
    locked.signalDbm = -43.8;
    locked.snrDb = 20.4;
    locked.locked = true;
    // Three-digit negative power and two-digit negative SNR make each of these texts one character
    // longer than the locked channel's.
    DVBTChannel widest;
    widest.channel = 69;
    widest.frequencyHz = 858e6;
    widest.signalDbm = -120.0;
    widest.snrDb = -10.5;
    const struct {
        const char* name;
        DVBTChannel channel;
    } kChannels[] = {{"locked-multiplex", locked}, {"longest-texts-no-lock", widest}, {"none-selected", DVBTChannel{}}};
    for (const auto& c : kChannels) {
        for (const int width : {300, 340, 380, 400, 420, 460, 600, 900}) {
            for (const int height : {200, 420}) {
                SCOPED_TRACE(QStringLiteral("%1 at %2 x %3").arg(QLatin1String(c.name)).arg(width).arg(height).toStdString());
                DVBTSignalView view;
                view.setChannel(c.channel);
                view.resize(width, height);
                view.grab();  // one paint, which notes its texts
                // The faults are joined into one string, so a failure prints them all and an empty
                // string means there were none.
                EXPECT_EQ(QELTQuorvel::test::paintedTextFaults(&view).join(QLatin1Char('\n')).toStdString(), "");
                // Without a channel there is no bar, so the checks against the track do not apply.
                if (c.channel.channel == 0) continue;
                // The bar's own label lies wholly on the bar; every other text clear of it.
                const QRect track = dvbtSignalLayout(width, height).track;
                int onTheBar = 0;
                for (const QRect& box : paintedTexts(&view)) {
                    if (!box.intersects(track)) continue;
                    ++onTheBar;
                    EXPECT_TRUE(track.contains(box)) << QELTQuorvel::test::paintedTextPlace(&view, box).toStdString()
                                                     << " is half under the SNR bar";
                }
                // Exactly one also fails when the label is missing, which the containment check in
                // the loop would let through.
                EXPECT_EQ(onTheBar, 1) << "only the bar's label is on the bar";
            }
        }
    }
}
