// Texts in a face the program chose for them (a read-out's style sheet, a
// console's font) are drawn in a monospace face that this machine has: a
// number that changes in place keeps its place only when every digit is as
// wide as every other, and a console's columns line up only when every
// character is. A face named but missing falls back to the proportional
// default, which passes unseen where its digits happen to be tabular (Noto
// Sans, DejaVu Sans) and moves a number sideways where they are not
// (Cantarell). GUI thread.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <cmath>

namespace QELTQuorvel::test {

// Whether the characters a read-out or a console line is made of (digits,
// sign, point, blank, narrow and wide letters) all share one advance in
// `font` as it resolves here.
inline bool isMonospacedAsResolved(const QFont& font) {
    constexpr double kTolerancePx = 0.01;
    const QFontMetricsF metrics(font);
    const QString sample = QStringLiteral("0123456789-.: ilmMW");
    const double advance = metrics.horizontalAdvance(sample.front());
    for (const QChar c : sample)
        if (std::abs(metrics.horizontalAdvance(c) - advance) > kTolerancePx) return false;
    return true;
}

// One line per text widget of `window` (itself included) that shows when
// the window does, whose face was chosen for it (its font, style sheets
// applied, names another family than the application gives its kind of
// widget) and does not resolve to a monospace face.
inline QStringList unsteadyFaceFaults(QWidget& window) {
    QStringList faults;
    QList<QWidget*> widgets{&window};
    for (QWidget* child : window.findChildren<QWidget*>()) widgets << child;
    for (QWidget* widget : widgets) {
        if (widget != &window && !widget->isVisibleTo(&window)) continue;
        widget->ensurePolished();
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
        else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) text = edit->text();
        else if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) text = rich->toPlainText().left(40);
        else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) text = plain->toPlainText().left(40);
        else continue;
        const QFont font = widget->font();
        if (font.family() == QApplication::font(widget).family()) continue;
        if (isMonospacedAsResolved(font)) continue;
        faults << QStringLiteral("%1 \"%2\" asks for \"%3\" and is drawn in %4, whose characters differ in width")
                      .arg(QLatin1String(widget->metaObject()->className()), text, font.families().join(QLatin1String(", ")),
                           QFontInfo(font).family());
    }
    return faults;
}

}  // namespace QELTQuorvel::test
