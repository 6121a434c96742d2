// DVB-T signal panel: title, channel summary box and SNR bar.
#include "tovrin.dvbt.signal.view.h"

#include "tovrin.ui.shown.text.h"

#include <QPainter>

#include <algorithm>

namespace QELTQuorvel {

namespace {

// A full bar stands for 30 dB of SNR, comfortably above any DVB-T mode's need.
constexpr double kFullBarSnrDb = 30.0;
constexpr double kGreenAbove = 0.6;
constexpr double kAmberAbove = 0.3;
// The summary texts keep 10 px from the box's sides (the first column's
// place), 3 px from the bar, 4 px between lines and 16 px (two characters)
// between the texts of a line.
constexpr int kBoxPaddingPx = 10;
constexpr int kBelowBarPx = 3;
constexpr int kLineGapPx = 4;
constexpr int kTextGapPx = 16;
// How far the plate under the bar's own text reaches beyond it on either side.
constexpr int kBarTextPlatePx = 3;
// The summary's second three texts (level, SNR, lock) start here.
constexpr int kSecondRowFirst = 3;

QFont monospace(int points, bool bold = false) {
    QFont font(QStringLiteral("Monospace"), points);
    if (bold) font.setWeight(QFont::Bold);
    return font;
}

}  // namespace

DVBTSignalLayout dvbtSignalLayout(int w, int h) {
    DVBTSignalLayout layout;
    layout.box = QRect(QPoint(10, h - 80), QPoint(w - 11, h - 6));
    layout.track = QRect(QPoint(50, h - 80), QPoint(w - 21, h - 66));
    layout.column1X = (w - 20) / 3 + 10;
    layout.column2X = 2 * (w - 20) / 3 + 10;
    return layout;
}

DVBTSummaryPlaces dvbtSummaryPlaces(const DVBTSignalLayout& layout, const int (&widths)[6], int ascent, int lineHeight) {
    DVBTSummaryPlaces places{};
    const int left = layout.box.left() + kBoxPaddingPx;
    const int right = layout.box.right() - kBoxPaddingPx;  // the last pixel a text may cover
    const int stops[] = {left, layout.column1X, layout.column2X};
    int line = 0;
    int onLine = 0;  // texts already on the line
    int end = -1;    // the last pixel of the line's texts so far
    places.fits = true;
    for (int k = 0; k < 6; ++k) {
        if (k == kSecondRowFirst && line == 0) {
            ++line;
            onLine = 0;
        }
        int x = left;
        if (onLine > 0) {
            x = std::max(stops[std::min(onLine, 2)], end + 1 + kTextGapPx);
            if (x + widths[k] - 1 > right) {
                ++line;
                onLine = 0;
                x = left;
            }
        }
        const int top = layout.track.bottom() + 1 + kBelowBarPx + line * (lineHeight + kLineGapPx);
        places.at[k] = QPoint(x, top + ascent);
        end = x + widths[k] - 1;
        ++onLine;
        if (end > right || top + lineHeight - 1 > layout.box.bottom() - 1) places.fits = false;
    }
    places.lines = line + 1;
    return places;
}

double dvbtSnrFraction(double snrDb) { return std::clamp(snrDb / kFullBarSnrDb, 0.0, 1.0); }

QColor dvbtSnrBarColour(double snrDb) {
    const double f = dvbtSnrFraction(snrDb);
    if (f > kGreenAbove) return QColor(76, 175, 80);
    if (f > kAmberAbove) return QColor(255, 193, 7);
    return QColor(244, 67, 54);
}

int dvbtSnrBarWidth(double snrDb, int trackWidth) { return static_cast<int>(dvbtSnrFraction(snrDb) * trackWidth); }

DVBTSignalView::DVBTSignalView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(300, 200);
    setStyleSheet(QStringLiteral("background-color: #1a1a2e;"));
}

DVBTSignalView::~DVBTSignalView() = default;

void DVBTSignalView::setChannel(const DVBTChannel& shown) {
    channel = shown;
    update();
}

void DVBTSignalView::paintEvent(QPaintEvent*) {
    const int w = width(), h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(26, 26, 46));

    p.setPen(QColor(200, 200, 220));
    p.setFont(monospace(11, true));
    p.drawText(QPoint(10, 20), QStringLiteral("DVB-T Signal Analysis"));

    QList<QRect> texts{paintedTextBox(p.fontMetrics(), QPoint(10, 20), QStringLiteral("DVB-T Signal Analysis"))};

    if (channel.channel == 0) {
        p.setPen(QColor(100, 100, 120));
        p.setFont(monospace(10));
        // Wrapped where the panel is narrower than the line.
        const QString hint = QStringLiteral("Select a channel to view signal analysis");
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, hint);
        texts << p.fontMetrics().boundingRect(rect(), Qt::AlignCenter | Qt::TextWordWrap, hint);
        notePaintedTexts(this, texts);
        return;
    }

    const DVBTSignalLayout layout = dvbtSignalLayout(w, h);
    // Filled and outlined without antialiasing, so the box covers exactly
    // its pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(layout.box, QColor(20, 20, 40, 200));
    p.setPen(QPen(QColor(60, 60, 80), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(layout.box.adjusted(0, 0, -1, -1));

    p.fillRect(layout.track, QColor(30, 30, 50));
    const int barWidth = dvbtSnrBarWidth(channel.snrDb, layout.track.width());
    if (barWidth > 0)
        p.fillRect(QRect(layout.track.left(), layout.track.top(), barWidth, layout.track.height()),
                   dvbtSnrBarColour(channel.snrDb));
    p.setRenderHint(QPainter::Antialiasing);

    p.setFont(monospace(8));
    const QString barText = QStringLiteral("SNR: %1 dB").arg(channel.snrDb, 0, 'f', 1);
    // The light text would vanish on the bar's bright green or yellow: it
    // sits on a plate of the empty track's colour, kept inside the track.
    const QRect barTextBox = paintedTextBox(p.fontMetrics(), QPoint(54, h - 68), barText);
    p.fillRect(barTextBox.adjusted(-kBarTextPlatePx, 0, kBarTextPlatePx, 0).intersected(layout.track),
               QColor(30, 30, 50));
    p.setPen(QColor(220, 220, 240));
    p.drawText(QPoint(54, h - 68), barText);
    texts << barTextBox;

    // The summary goes under the bar, in its three columns where the panel
    // is wide enough and flowing onto more lines where it is not.
    p.setFont(monospace(9));
    const QString summary[6] = {
        QStringLiteral("Ch: %1").arg(channel.channel),
        QStringLiteral("Freq: %1 MHz").arg(channel.frequencyHz / 1000000.0, 0, 'f', 3),
        QStringLiteral("BW: %1 MHz").arg(int(channel.bandwidthMHz)),
        QStringLiteral("Signal: %1 dBm").arg(channel.signalDbm, 0, 'f', 1),
        QStringLiteral("SNR: %1 dB").arg(channel.snrDb, 0, 'f', 1),
        channel.locked ? QStringLiteral("LOCKED") : QStringLiteral("NO LOCK"),
    };
    const QFontMetrics fm = p.fontMetrics();
    int widths[6];
    for (int k = 0; k < 6; ++k) widths[k] = fm.horizontalAdvance(summary[k]);
    const DVBTSummaryPlaces places = dvbtSummaryPlaces(layout, widths, fm.ascent(), fm.height());
    for (int k = 0; k < 6; ++k) {
        if (k < 5) p.setPen(QColor(180, 180, 200));
        else p.setPen(channel.locked ? QColor(76, 175, 80) : QColor(200, 80, 80));
        p.drawText(places.at[k], summary[k]);
        texts << paintedTextBox(fm, places.at[k], summary[k]);
    }
    notePaintedTexts(this, texts);
}

}  // namespace QELTQuorvel
