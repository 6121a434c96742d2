// Splash artwork and boot-line list.
#include "tovrin.splash.screen.h"

#include "tovrin.app.identity.h"
#include "tovrin.app.resources.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QSplashScreen>
#include <QSvgRenderer>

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

    const QString title = QString::fromLatin1(kTitle);
    const QFont font = titleFont(QString::fromLatin1(kTitleFamily), fitSplashTitlePixelSize(kTitleFamily));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(title);
    const qreal height = metrics.height();
    const qreal x = (kSplashWidth - advance) / 2.0;
    const qreal baseline = metrics.ascent() + kTitleTop;

    // Soft glow: the title smeared around its face in faint cyan.
    static constexpr QPointF kGlowOffsets[] = {{5, 0},  {-5, 0}, {0, 5},  {0, -5}, {4, 4},  {-4, 4},
                                               {4, -4}, {-4, -4}, {3, 0}, {-3, 0}, {0, 3}, {0, -3}};
    painter.setPen(kGlowColour);
    for (const QPointF& offset : kGlowOffsets) painter.drawText(QPointF(x, baseline) + offset, title);

    for (int layer = 9; layer >= 1; --layer) {
        painter.setPen(extrusionColour(layer));
        painter.drawText(QPointF(x + 0.9 * layer, baseline + 0.9 * layer), title);
    }

    QLinearGradient face(QPointF(0, kTitleTop), QPointF(0, kTitleTop + height));
    face.setColorAt(0.0, kFaceTop);
    face.setColorAt(0.5, kFaceMiddle);
    face.setColorAt(1.0, kFaceBottom);
    QPen facePen(QBrush(face), 0);
    facePen.setCosmetic(true);
    painter.setPen(facePen);
    painter.drawText(QPointF(x, baseline), title);

    QFont taglineFont(QString::fromLatin1(kTitleFamily));
    taglineFont.setWeight(QFont::DemiBold);
    taglineFont.setPixelSize(20);
    taglineFont.setLetterSpacing(QFont::AbsoluteSpacing, 7);
    painter.setFont(taglineFont);
    painter.setPen(kTaglineColour);
    painter.drawText(QRectF(0, kTitleTop + height + 8, kSplashWidth, 28), Qt::AlignCenter,
                     QString::fromLatin1(kTagline));

    QFont footerFont(QString::fromLatin1(kTitleFamily));
    footerFont.setWeight(QFont::Normal);
    footerFont.setPixelSize(13);
    painter.setFont(footerFont);
    painter.setPen(kFooterColour);
    const QString footer = QString::fromLatin1(kMakerName) + QStringLiteral("   \u00B7   ") +
                           QString::fromLatin1(kMakerDomain) + QStringLiteral("   \u00B7   v") +
                           QString::fromLatin1(kVersion);
    painter.drawText(QRectF(0, kTitleTop + height + 40, kSplashWidth, 20), Qt::AlignCenter, footer);

    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

void BootLineList::add(const QString& line) {
    m_lines.append(line);
    while (m_lines.size() > kMaxLines) m_lines.removeFirst();
}

BootMessageCallback makeBootMessageCallback(QSplashScreen* splash, std::shared_ptr<BootLineList> lines) {
    return [splash, lines](const QString& line) {
        lines->add(line);
        if (splash) splash->showMessage(lines->text(), Qt::AlignLeft | Qt::AlignBottom, kBootLineColour);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
}

}  // namespace QELTQuorvel
