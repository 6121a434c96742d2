// Splash artwork and boot-line list.
#include "tovrin.splash.screen.h"

#include "tovrin.app.identity.h"
#include "tovrin.app.resources.h"
#include "tovrin.ui.shown.text.h"

#include "quorvel.fixed.font.qt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QSplashScreen>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

constexpr const char* kTitle = AppIdentity::kApplicationName;
constexpr const char* kTagline = AppIdentity::kTagline;
constexpr const char* kMakerName = AppIdentity::kMakerName;
constexpr const char* kMakerDomain = AppIdentity::kOrganisationDomain;
constexpr const char* kVersion = AppIdentity::kVersion;
constexpr char kTitleFamily[] = "Helvetica Neue";

// The title must leave at least 90 units of margin on each side of the canvas.
constexpr int kTitleMaxAdvance = 821;
constexpr int kTitleStartPx = 64;
constexpr int kTitleMinPx = 22;
constexpr int kTitleStepPx = 2;
constexpr qreal kTitleTop = 96;

const QColor kGlowColour(0, 229, 255, 45);
const QColor kFaceTop(174, 246, 255);
const QColor kFaceMiddle(39, 215, 239);
const QColor kFaceBottom(0, 166, 200);
const QColor kTaglineColour(127, 223, 255);
const QColor kFooterColour(106, 122, 146);
const QColor kBootLineColour(150, 235, 255);

// Backdrop (SVG, view box 1000 x 620): night gradient, perspective grid
// floor, spectrum ridge on the horizon, radar rings top right, darkened strip
// for the boot lines.
constexpr char kBackdropResource[] = ":/quorveltovrin/splash-backdrop.svg";

QFont titleFont(const QString& family, int pixelSize) {
    QFont font(family);
    font.setWeight(QFont::Black);
    font.setItalic(false);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setPixelSize(pixelSize);
    return font;
}

// Extrusion layer k (9 = farthest, darkest; 1 = nearest, lightest).
QColor extrusionColour(int layer) {
    const double step = (9.0 - layer) / 9.0;
    return QColor::fromRgbF(0.0f, static_cast<float>(0.05 + 0.16 * step), static_cast<float>(0.10 + 0.20 * step));
}

}  // namespace

int fitSplashTitlePixelSize(const QString& family) {
    int pixelSize = kTitleStartPx;
    const QString title = QString::fromLatin1(kTitle);
    while (true) {
        const QFontMetrics metrics(titleFont(family, pixelSize));
        if (metrics.horizontalAdvance(title) < kTitleMaxAdvance) break;
        if (pixelSize <= kTitleMinPx) break;
        pixelSize -= kTitleStepPx;
        if (pixelSize == kTitleMinPx) break;  // the last size is taken unmeasured
    }
    return pixelSize;
}

namespace {

// Where the artwork's texts go on the canvas, and in which fonts.
struct SplashTextPlaces {
    QString title;
    QFont titleFont;
    qreal titleX = 0;
    qreal titleBaseline = 0;
    qreal titleHeight = 0;
    qreal titleAdvance = 0;
    QFont taglineFont;
    QRectF taglineArea;
    QString footer;
    QFont footerFont;
    QRectF footerArea;
};

// The glow reaches this far around the title's face, the nearest-to-farthest
// extrusion this far below and right of it.
constexpr qreal kGlowReach = 5;
constexpr qreal kExtrusionReach = 0.9 * 9;

// How far `area` must move down for `text`, centred in it, to start at
// least 2 px below `bottom` (0 where it does already).
qreal clearanceBelow(qreal bottom, const QFont& font, const QRectF& area, const QString& text) {
    constexpr qreal kGapPx = 2;
    const qreal top = QFontMetricsF(font).boundingRect(area, Qt::AlignCenter, text).top();
    return std::max<qreal>(0, std::ceil(bottom + kGapPx - top));
}

SplashTextPlaces splashTextPlaces() {
    SplashTextPlaces places;
    places.title = QString::fromLatin1(kTitle);
    places.titleFont = titleFont(QString::fromLatin1(kTitleFamily), fitSplashTitlePixelSize(kTitleFamily));
    const QFontMetricsF metrics(places.titleFont);
    places.titleAdvance = metrics.horizontalAdvance(places.title);
    places.titleHeight = metrics.height();
    places.titleX = (kSplashWidth - places.titleAdvance) / 2.0;
    places.titleBaseline = metrics.ascent() + kTitleTop;

    places.taglineFont = QFont(QString::fromLatin1(kTitleFamily));
    places.taglineFont.setWeight(QFont::DemiBold);
    places.taglineFont.setPixelSize(20);
    places.taglineFont.setLetterSpacing(QFont::AbsoluteSpacing, 7);
    places.taglineArea = QRectF(0, kTitleTop + places.titleHeight + 8, kSplashWidth, 28);
    // The tagline and the footer keep their places unless a taller font
    // would reach the title's glow and extrusion or the tagline above.
    const qreal titleBottom = kTitleTop + places.titleHeight + std::max(kGlowReach, kExtrusionReach);
    places.taglineArea.translate(0, clearanceBelow(titleBottom, places.taglineFont, places.taglineArea,
                                                   QString::fromLatin1(kTagline)));

    places.footerFont = QFont(QString::fromLatin1(kTitleFamily));
    places.footerFont.setWeight(QFont::Normal);
    places.footerFont.setPixelSize(13);
    places.footer = QString::fromLatin1(kMakerName) + QStringLiteral("   \u00B7   ") +
                    QString::fromLatin1(kMakerDomain) + QStringLiteral("   \u00B7   v") + QString::fromLatin1(kVersion);
    places.footerArea = QRectF(0, kTitleTop + places.titleHeight + 40, kSplashWidth, 20);
    const qreal taglineBottom = QFontMetricsF(places.taglineFont)
                                    .boundingRect(places.taglineArea, Qt::AlignCenter, QString::fromLatin1(kTagline))
                                    .bottom();
    places.footerArea.translate(0, clearanceBelow(taglineBottom, places.footerFont, places.footerArea, places.footer));
    return places;
}

}  // namespace

QPixmap buildSplashPixmap(double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QPixmap pixmap(static_cast<int>(std::floor(ratio * kSplashWidth)),
                   static_cast<int>(std::floor(ratio * kSplashHeight)));
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.scale(ratio, ratio);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    ensureAppResources();
    QSvgRenderer backdrop(QString::fromLatin1(kBackdropResource));
    backdrop.render(&painter, QRectF(0, 0, kSplashWidth, kSplashHeight));

    const SplashTextPlaces places = splashTextPlaces();
    const QString& title = places.title;
    painter.setFont(places.titleFont);
    const qreal x = places.titleX;
    const qreal baseline = places.titleBaseline;

    // Soft glow: the title smeared around its face in faint cyan.
    static constexpr QPointF kGlowOffsets[] = {{5, 0},  {-5, 0}, {0, 5},  {0, -5}, {4, 4},  {-4, 4},
                                               {4, -4}, {-4, -4}, {3, 0}, {-3, 0}, {0, 3}, {0, -3}};
    painter.setPen(kGlowColour);
    for (const QPointF& offset : kGlowOffsets) painter.drawText(QPointF(x, baseline) + offset, title);

    for (int layer = 9; layer >= 1; --layer) {
        painter.setPen(extrusionColour(layer));
        painter.drawText(QPointF(x + 0.9 * layer, baseline + 0.9 * layer), title);
    }

    QLinearGradient face(QPointF(0, kTitleTop), QPointF(0, kTitleTop + places.titleHeight));
    face.setColorAt(0.0, kFaceTop);
    face.setColorAt(0.5, kFaceMiddle);
    face.setColorAt(1.0, kFaceBottom);
    QPen facePen(QBrush(face), 0);
    facePen.setCosmetic(true);
    painter.setPen(facePen);
    painter.drawText(QPointF(x, baseline), title);

    painter.setFont(places.taglineFont);
    painter.setPen(kTaglineColour);
    painter.drawText(places.taglineArea, Qt::AlignCenter, QString::fromLatin1(kTagline));

    painter.setFont(places.footerFont);
    painter.setPen(kFooterColour);
    painter.drawText(places.footerArea, Qt::AlignCenter, places.footer);

    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QList<QRect> splashArtworkTextBoxes() {
    const SplashTextPlaces places = splashTextPlaces();
    const QRectF title(places.titleX - kGlowReach, kTitleTop - kGlowReach,
                       places.titleAdvance + kGlowReach + std::max(kGlowReach, kExtrusionReach),
                       places.titleHeight + kGlowReach + std::max(kGlowReach, kExtrusionReach));
    const QRectF tagline = QFontMetricsF(places.taglineFont)
                               .boundingRect(places.taglineArea, Qt::AlignCenter, QString::fromLatin1(kTagline));
    const QRectF footer =
        QFontMetricsF(places.footerFont).boundingRect(places.footerArea, Qt::AlignCenter, places.footer);
    return {title.toAlignedRect(), tagline.toAlignedRect(), footer.toAlignedRect()};
}

void noteSplashTexts(QSplashScreen* splash) {
    if (!splash || !paintedTextsRecorded()) return;
    QList<QRect> boxes = splashArtworkTextBoxes();
    const QString message = splash->message();
    // QSplashScreen draws its message in its font, 5 px inside its edges.
    if (!message.isEmpty()) {
        const QRect area = splash->rect().adjusted(5, 5, -5, -5);
        boxes << QFontMetrics(splash->font()).boundingRect(area, int(Qt::AlignLeft | Qt::AlignBottom), message);
    }
    notePaintedTexts(splash, boxes);
}

QFont splashBootLineFont() {
    // QSplashScreen draws its message 5 px inside its edges.
    constexpr int kMessageInsetPx = 5;
    constexpr qreal kStartPt = 9;
    constexpr qreal kLeastPt = 6;
    constexpr qreal kStepPt = 0.5;
    const int roomPx = kSplashHeight - kMessageInsetPx - kSplashBootStripTop;
    const QString eightLines = QStringList(BootLineList::kMaxLines, QStringLiteral("[BOOT] Ag\u2026")).join('\n');
    QFont font = fixedFont();
    for (qreal points = kStartPt; points >= kLeastPt; points -= kStepPt) {
        font.setPointSizeF(points);
        const QRect box = QFontMetrics(font).boundingRect(QRect(0, 0, kSplashWidth, 4 * kSplashHeight),
                                                          int(Qt::AlignLeft | Qt::AlignTop), eightLines);
        if (box.height() <= roomPx) break;
    }
    return font;
}

void BootLineList::add(const QString& line) {
    m_lines.append(line);
    while (m_lines.size() > kMaxLines) m_lines.removeFirst();
}

BootMessageCallback makeBootMessageCallback(QSplashScreen* splash, std::shared_ptr<BootLineList> lines) {
    return [splash, lines](const QString& line) {
        lines->add(line);
        if (splash) {
            splash->showMessage(lines->text(), Qt::AlignLeft | Qt::AlignBottom, kBootLineColour);
            noteSplashTexts(splash);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
}

}  // namespace QELTQuorvel
