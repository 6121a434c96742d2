// DVB-T signal panel: title, channel summary box and SNR bar.
#include "tovrin.dvbt.signal.view.h"

#include <QPainter>

#include <algorithm>

namespace QELTQuorvel {

namespace {

// A full bar stands for 30 dB of SNR, comfortably above any DVB-T mode's need.
constexpr double kFullBarSnrDb = 30.0;
constexpr double kGreenAbove = 0.6;
constexpr double kAmberAbove = 0.3;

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

    if (channel.channel == 0) {
        p.setPen(QColor(100, 100, 120));
        p.setFont(monospace(10));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Select a channel to view signal analysis"));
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
    p.setRenderHint(QPainter::Antialiasing);

    p.setFont(monospace(9));
    p.setPen(QColor(180, 180, 200));
    p.drawText(QPoint(20, h - 64), QStringLiteral("Ch: %1").arg(channel.channel));
    p.drawText(QPoint(layout.column1X, h - 64),
               QStringLiteral("Freq: %1 MHz").arg(channel.frequencyHz / 1000000.0, 0, 'f', 3));
    p.drawText(QPoint(layout.column2X, h - 64), QStringLiteral("BW: %1 MHz").arg(int(channel.bandwidthMHz)));
    p.drawText(QPoint(20, h - 46), QStringLiteral("Signal: %1 dBm").arg(channel.signalDbm, 0, 'f', 1));
    p.drawText(QPoint(layout.column1X, h - 46), QStringLiteral("SNR: %1 dB").arg(channel.snrDb, 0, 'f', 1));
    if (channel.locked) {
        p.setPen(QColor(76, 175, 80));
        p.drawText(QPoint(layout.column2X, h - 46), QStringLiteral("LOCKED"));
    } else {
        p.setPen(QColor(200, 80, 80));
        p.drawText(QPoint(layout.column2X, h - 46), QStringLiteral("NO LOCK"));
    }

    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(layout.track, QColor(30, 30, 50));
    const int barWidth = dvbtSnrBarWidth(channel.snrDb, layout.track.width());
    if (barWidth > 0)
        p.fillRect(QRect(layout.track.left(), layout.track.top(), barWidth, layout.track.height()),
                   dvbtSnrBarColour(channel.snrDb));
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(QColor(220, 220, 240));
    p.setFont(monospace(8));
    p.drawText(QPoint(54, h - 68), QStringLiteral("SNR: %1 dB").arg(channel.snrDb, 0, 'f', 1));
}

}  // namespace QELTQuorvel
