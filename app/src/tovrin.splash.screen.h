// Start-up splash: the 1000 x 620 artwork (backdrop, glowing title, tagline,
// footer) and the running list of boot lines drawn over its lower strip.
#pragma once

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSplashScreen;

namespace QELTQuorvel {

// One finished boot line; called on the GUI thread only.
using BootMessageCallback = std::function<void(const QString&)>;

inline constexpr int kSplashWidth = 1000;
inline constexpr int kSplashHeight = 620;
// The top of the darkened strip at the artwork's bottom that the boot lines
// are drawn on.
inline constexpr int kSplashBootStripTop = 484;

// The splash artwork at the given device pixel ratio: floor(1000 r) x
// floor(620 r) physical pixels carrying ratio r. Pure; GUI thread (fonts and
// pixmaps need the GUI application). Never fails; a ratio <= 0 is taken as 1.
QPixmap buildSplashPixmap(double devicePixelRatio);

// Where the artwork's texts lie on its 1000 x 620 canvas: the title with
// its glow and extrusion, the tagline, the footer. GUI thread; pure.
QList<QRect> splashArtworkTextBoxes();

// While paints are recorded (tovrin.ui.shown.text.h), notes on `splash` the
// artwork's texts and the boot lines it shows, as they lie on it. GUI
// thread; the boot-line callback calls it with each line.
void noteSplashTexts(QSplashScreen* splash);

// The pixel size the title ends up at for a font family: 64 px, shrinking by
// 2 px while the title is 821 units or wider, down to 22 px.
int fitSplashTitlePixelSize(const QString& family);

// The font the boot lines are drawn in: the fixed face at 9 points, or smaller, in half points down to 6, where
// eight lines of the face the machine resolves would reach above the
// strip. GUI thread; pure.
QFont splashBootLineFont();

// The last eight boot lines, oldest first. Any thread that owns it.
class BootLineList {
public:
    static constexpr int kMaxLines = 8;
    void add(const QString& line);
    const QStringList& lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    QStringList m_lines;
};

// The callback the entry point hands around: each call adds the line to
// `lines`, shows the list on `splash` (left, bottom, boot-line colour) and
// processes pending events once so the line is painted before start-up goes
// on. Copies share `lines` and `splash`, which must outlive every copy.
BootMessageCallback makeBootMessageCallback(QSplashScreen* splash, std::shared_ptr<BootLineList> lines);

}  // namespace QELTQuorvel
