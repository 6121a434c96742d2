// The DVB-T tab's signal panel: a title and, for the selected channel, a
// summary box with number, frequency, bandwidth, level, SNR, lock state and
// an SNR bar. The scanner tab sets its channel; it has no source of its own.
#pragma once

#include "tovrin.dvbt.scanner.h"

#include <QColor>
#include <QRect>
#include <QWidget>

namespace QELTQuorvel {

// Where the summary box draws at a widget size. Rectangles hold both corner
// pixels (QRect's own convention). Pure.
struct DVBTSignalLayout {
    QRect box;     // (10, h - 80) .. (w - 11, h - 6)
    QRect track;   // SNR bar track (50, h - 80) .. (w - 21, h - 66)
    int column1X;  // (w - 20) / 3 + 10
    int column2X;  // 2 x (w - 20) / 3 + 10
};
DVBTSignalLayout dvbtSignalLayout(int width, int height);

// Where the six summary texts (channel, frequency, bandwidth / level, SNR,
// lock) go, as their base line starts, given their widths and the font's
// ascent and line height. Below the SNR bar, line under line; the first,
// second and third text of a line start at x 20, column1X and column2X, or
// further right where the text before reaches there, and a text moves to the
// next line when it would cross the box's right margin. The second three
// begin a line of their own when the first three shared one. Pure.
struct DVBTSummaryPlaces {
    QPoint at[6];
    int lines;  // lines used
    bool fits;  // every text lies inside the box, below the bar
};
DVBTSummaryPlaces dvbtSummaryPlaces(const DVBTSignalLayout& layout, const int (&widths)[6], int ascent, int lineHeight);

// The SNR bar: fraction snr / 30 clamped to 0..1, its colour (green above
// 0.6, amber above 0.3, else red) and its filled width in a track. Pure.
double dvbtSnrFraction(double snrDb);
QColor dvbtSnrBarColour(double snrDb);
int dvbtSnrBarWidth(double snrDb, int trackWidth);

// GUI thread only.
class DVBTSignalView : public QWidget {
    Q_OBJECT
public:
    explicit DVBTSignalView(QWidget* parent = nullptr);
    ~DVBTSignalView() override;

    // Shows channel (number 0: none selected) at the next paint.
    void setChannel(const DVBTChannel& channel);
    const DVBTChannel& shownChannel() const { return channel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DVBTChannel channel;
};

}  // namespace QELTQuorvel
