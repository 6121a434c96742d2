// Every text a shown window puts in a label, button, entry hint, tab or
// item-view cell fits its widget with the fonts this machine has, and what
// widgets paint themselves stays whole, apart and clear of their controls
// (painted.text.check.h). A text counts as cut when its widget is narrower
// than it, when a label elides it, when a wrapping label is shorter than
// its lines or narrower than a piece it cannot break, when an item view's
// cell is narrower than what the cell's delegate asks for (a tab may
// elide its title only with the whole title as its tooltip), or when the
// widget is itself cut off at the side by the scroll area or panel it sits
// in. Labels side by side whose texts touch or overlap count as a fault, as
// do controls laid over each other and a combo box that cuts its current
// item (one that elides it must show it whole in its tooltip).
// GUI thread.
#pragma once

#include "painted.text.check.h"
#include "tovrin.help.button.h"
#include "tovrin.ui.elided.combo.h"
#include "tovrin.ui.shown.text.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGlyphRun>
#include <QRawFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace QELTQuorvel::test {

// A lone "&" is taken as a shortcut marker: the character is lost and the
// next one is underlined.
inline bool hasShortcutMarker(const QString& text) {
    return shownMnemonicText(text).size() != text.size() - text.count(QStringLiteral("&&"));
}

inline int widestTextLine(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// True when a character of `text` has no glyph in `font` nor in any font
// the system would fall back to (it would show as an empty box).
inline bool hasMissingGlyph(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {}
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        if (run.glyphIndexes().contains(0)) return true;
    return false;
}

inline QString describeCutText(const QWidget* widget, const QString& text, int need, int have) {
    return QStringLiteral("%1 \"%2\" needs %3 px, has %4")
        .arg(QLatin1String(widget->metaObject()->className()), text)
        .arg(need)
        .arg(have);
}

// The width of `widget` left to see once the panels and scroll areas it
// sits in have cut it at the sides; its whole width when nothing of it
// shows (scrolled away) or nothing cuts it.
inline int unclippedWidth(const QWidget* widget) {
    const QRect shown = widget->visibleRegion().boundingRect();
    if (shown.isEmpty()) return widget->width();
    return shown.width();
}

// A text `need` px wide starting `left` px into `widget` that the widget's
// surroundings cut off at the side.
inline void checkClippedAtSide(const QWidget* widget, const QString& text, int left, int need, QStringList& faults) {
    const QRect shown = widget->visibleRegion().boundingRect();
    if (shown.isEmpty() || shown.width() == widget->width()) return;
    const int textLeft = left;
    const int textRight = std::min(left + need, widget->width());
    if (textLeft < shown.left() || textRight > shown.right() + 1)
        faults << describeCutText(widget, text, need, unclippedWidth(widget)) +
                      QStringLiteral(" (its widget is cut at the side by %1)")
                          .arg(QLatin1String(widget->parentWidget() ? widget->parentWidget()->metaObject()->className()
                                                                    : "its window"));
}

// Where a plain wrapped label's glyphs are drawn, in its own coordinates,
// laid out as the label draws them: its lines one line box apart, placed in
// its contents as its alignment says. A face may draw to the last row of
// its line box and a little past it (Cantarell's descenders reach below its
// declared descent), so a label exactly as tall as its lines puts them
// against whatever follows. Empty for rich text, which a text document lays
// out.
inline QRectF wrappedLabelInk(const QLabel* label) {
    const QString text = label->text();
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return {};
    const QRect area = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                      -label->margin());
    const int flags = int(label->alignment()) | Qt::TextWordWrap;
    const QRect block = label->fontMetrics().boundingRect(area, flags, text);
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // A run's own bounding box is its line boxes; the glyphs' outlines are
    // what is drawn.
    QRectF ink;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < places.size(); ++i)
            if (const QRectF glyph = font.boundingRect(glyphs[i]); !glyph.isEmpty()) ink |= glyph.translated(places[i]);
    }
    return ink.translated(block.left(), block.top());
}

// A label that wraps its text is whole when it is as tall as its lines at
// its width, its glyphs clear of the widgets beside it, and as wide as the
// widest piece its lines cannot break (a word, a path between its breaks):
// a layout that gives it less squeezes its last lines out, runs their
// descenders into the next widget or cuts that piece.
inline void checkWrappedLabelText(const QLabel* label, QStringList& faults) {
    const int needHeight = label->heightForWidth(label->width());
    if (needHeight > label->height())
        faults << QStringLiteral("%1 \"%2\" wraps to %3 px high, has %4")
                      .arg(QLatin1String(label->metaObject()->className()), label->text())
                      .arg(needHeight)
                      .arg(label->height());
    else if (const QRectF ink = wrappedLabelInk(label); !ink.isEmpty()) {
        // Glyphs that reach the widget beside them, with no pixel between
        // (a separator line under the last row's descenders), run into it.
        const QRect drawn = ink.toAlignedRect().translated(label->pos()).adjusted(-1, -1, 1, 1);
        const QWidget* parent = label->parentWidget();
        for (const QWidget* other : parent ? parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly) : QList<QWidget*>())
            if (other != label && other->isVisibleTo(parent) && other->geometry().intersects(drawn))
                faults << QStringLiteral("%1 \"%2\": its glyphs touch the %3 at %4,%5")
                              .arg(QLatin1String(label->metaObject()->className()), label->text(),
                                   QLatin1String(other->metaObject()->className()))
                              .arg(other->x())
                              .arg(other->y());
    }
    const int needWidth = label->minimumSizeHint().width();
    if (needWidth > label->width())
        faults << describeCutText(label, label->text(), needWidth, label->width()) +
                      QStringLiteral(" (its widest unbreakable piece)");
}

inline QString plainLabelText(const QLabel* label) {
    QString text = label->text();
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    return text;
}

inline void checkLabelText(const QLabel* label, QStringList& faults) {
    if (label->text().isEmpty()) return;
    if (label->wordWrap()) {
        checkWrappedLabelText(label, faults);
        return;
    }
    if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) {
        if (elided->isElided())
            faults << QStringLiteral("ElidedLabel \"%1\" is elided to \"%2\"").arg(elided->text(), elided->shownText());
        return;
    }
    const QString text = plainLabelText(label);
    const int indent = label->indent() > 0 ? label->indent() : 0;
    const int have = label->contentsRect().width() - 2 * label->margin() - indent;
    const int need = widestTextLine(label->fontMetrics(), text);
    if (need > have) faults << describeCutText(label, text, need, have);
    else {
        int left = label->contentsRect().left() + label->margin() + indent;
        if (label->alignment() & Qt::AlignRight) left += have - need;
        else if (label->alignment() & Qt::AlignHCenter) left += (have - need) / 2;
        checkClippedAtSide(label, text, left, need, faults);
    }
}

inline void checkButtonText(const QAbstractButton* button, QStringList& faults) {
    const QString text = button->text();
    if (text.isEmpty()) return;
    if (hasShortcutMarker(text)) faults << QStringLiteral("button \"%1\" shows a shortcut marker").arg(text);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button)) contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(button)) contents = QStyle::SE_RadioButtonContents;
    else if (!qobject_cast<const QPushButton*>(button)) return;  // tool buttons show icons here
    // The help button's style sheet has no box of its own: it draws its "?"
    // on its whole round face, which the style's content rectangle ignores.
    if (qobject_cast<const HelpButton*>(button)) return;
    const QRect area = button->style()->subElementRect(contents, &option, button);
    const int have = area.width();
    const int iconPx = option.icon.isNull() ? 0 : option.iconSize.width() + 4;
    const int need = widestTextLine(button->fontMetrics(), shownMnemonicText(text)) + iconPx;
    if (need > have) faults << describeCutText(button, text, need, have);
    else checkClippedAtSide(button, shownMnemonicText(text), area.left(), need, faults);
}

// The relative luminance of a colour as the eye weighs its channels.
inline double relativeLuminance(const QColor& colour) {
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The least contrast between a text and its ground that reads: the
// accessibility guidelines' 3 to 1 for large text and controls.
inline constexpr double kLeastTextContrast = 3.0;

inline void checkHintText(const QLineEdit* edit, QStringList& faults) {
    if (!edit->text().isEmpty() || edit->placeholderText().isEmpty()) return;
    const QColor ground = edit->palette().color(QPalette::Base);
    // A translucent hint is seen over its ground.
    const QColor given = edit->palette().color(QPalette::PlaceholderText);
    const double a = given.alphaF();
    const QColor hint = QColor::fromRgbF(float(a * given.redF() + (1 - a) * ground.redF()),
                                         float(a * given.greenF() + (1 - a) * ground.greenF()),
                                         float(a * given.blueF() + (1 - a) * ground.blueF()));
    const double brighter = std::max(relativeLuminance(hint), relativeLuminance(ground));
    const double darker = std::min(relativeLuminance(hint), relativeLuminance(ground));
    const double contrast = (brighter + 0.05) / (darker + 0.05);
    if (contrast < kLeastTextContrast)
        faults << QStringLiteral("hint \"%1\" in %2 on %3 cannot be read (contrast %4 to 1)")
                      .arg(edit->placeholderText(), hint.name(), ground.name())
                      .arg(contrast, 0, 'f', 1);
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps 2 px of its own on either side of the text.
    const int have = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() -
                     margins.left() - margins.right() - 4;
    const int need = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
    if (need > have) faults << describeCutText(edit, edit->placeholderText(), need, have);
}

inline void checkTabTexts(const QTabBar* bar, QStringList& faults) {
    const int padding = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i)) continue;
        const QString text = bar->tabText(i);
        const bool literal = bar->property(kLiteralTabTextsProperty).toBool();
        if (!literal && hasShortcutMarker(text)) faults << QStringLiteral("tab \"%1\" shows a shortcut marker").arg(text);
        const int iconPx = bar->tabIcon(i).isNull() ? 0 : bar->iconSize().width() + 4;
        const int need =
            bar->fontMetrics().size(literal ? 0 : int(Qt::TextShowMnemonic), text).width() + padding + iconPx;
        const int have = bar->tabRect(i).width();
        const bool elidedWithTip =
            bar->elideMode() != Qt::ElideNone && bar->tabToolTip(i) == (literal ? text : shownMnemonicText(text));
        if (need > have && !elidedWithTip) faults << describeCutText(bar, text, need, have);
    }
}

// A closed choice shows its current item whole or, when it is one that
// elides (a long camera name in a narrow row), elided with the whole item
// as its tooltip; a plain combo box cuts it with nothing to show the rest.
inline void checkComboText(const QComboBox* combo, QStringList& faults) {
    const QString text = combo->currentText();
    if (combo->isEditable() || text.isEmpty()) return;
    if (const auto* elided = dynamic_cast<const ElidedComboBox*>(combo)) {
        if (elided->shownText() != text && combo->toolTip() != text)
            faults << QStringLiteral("ElidedComboBox \"%1\" shows \"%2\" without the whole name in its tooltip")
                          .arg(text, elided->shownText());
        return;
    }
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.currentText = text;
    option.currentIcon = combo->itemIcon(combo->currentIndex());
    option.iconSize = combo->iconSize();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int iconPx = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    // The style draws the label 1 px in from either side of its field.
    const int have = field.width() - iconPx - 2;
    const int need = combo->fontMetrics().horizontalAdvance(text);
    if (need > have) faults << describeCutText(combo, text, need, have);
}

inline QString shownControlText(const QWidget* widget);

// Controls of one panel laid over each other: a row too narrow for its
// minimum widths puts a choice under the buttons beside it.
inline void checkControlsApart(const QList<const QWidget*>& controls, QStringList& faults) {
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QWidget* a = controls[i];
            const QWidget* b = controls[j];
            if (a->parentWidget() != b->parentWidget() || !a->geometry().intersects(b->geometry())) continue;
            faults << QStringLiteral("%1 \"%2\" and %3 \"%4\" overlap")
                          .arg(QLatin1String(a->metaObject()->className()), shownControlText(a),
                               QLatin1String(b->metaObject()->className()), shownControlText(b));
        }
}

inline void checkGroupTitle(const QGroupBox* group, QStringList& faults) {
    if (hasShortcutMarker(group->title()))
        faults << QStringLiteral("group \"%1\" shows a shortcut marker").arg(group->title());
}

// Every cell of `view` that shows: its delegate's wanted width (text,
// icon, check box and the style's margins) against the cell's width, which
// the view elides or clips the text to.
inline void checkItemViewCells(const QAbstractItemView* view, QStringList& faults) {
    const QAbstractItemModel* model = view->model();
    if (!model) return;
    const QRect viewport = view->viewport()->rect();
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
    option.showDecorationSelected = true;
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        const int rows = model->rowCount(parent);
        const int columns = model->columnCount(parent);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const QModelIndex index = model->index(row, column, parent);
                const QRect cell = view->visualRect(index);
                if (cell.isEmpty() || !cell.intersects(viewport)) continue;
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty()) continue;
                const QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
                const int need = delegate ? delegate->sizeHint(option, index).width() : 0;
                if (need > cell.width())
                    faults << QStringLiteral("%1 cell \"%2\" (row %3, column %4) needs %5 px, has %6")
                                  .arg(QLatin1String(view->metaObject()->className()), text)
                                  .arg(row)
                                  .arg(column)
                                  .arg(need)
                                  .arg(cell.width());
            }
            const QModelIndex first = model->index(row, 0, parent);
            if (model->hasChildren(first) && !view->visualRect(first).isEmpty()) visit(first);
        }
    };
    visit(view->rootIndex());
}

// Two texts side by side read as one when less than this lies between
// them: about two blanks of an 11 px font.
inline constexpr int kLeastTextGapPx = 6;

// Where a label's text lies across it, in its parent's coordinates: from
// the start its alignment gives to the end of its widest line (of the
// label's width, for a wrapping one).
inline std::pair<int, int> labelTextSpan(const QLabel* label) {
    const int indent = label->indent() > 0 ? label->indent() : 0;
    const int have = label->contentsRect().width() - 2 * label->margin() - indent;
    const QString text = plainLabelText(label);
    const int need = std::min(label->wordWrap() ? have : widestTextLine(label->fontMetrics(), text), have);
    int left = label->contentsRect().left() + label->margin() + indent;
    if (!label->wordWrap()) {
        if (label->alignment() & Qt::AlignRight) left += have - need;
        else if (label->alignment() & Qt::AlignHCenter) left += (have - need) / 2;
    }
    left += label->x();
    return {left, left + need};
}

// Labels of one parent on one line whose texts touch or overlap: "Firmware:"
// and "v1.4" with 3 px between them read as one word.
inline void checkLabelsApart(const QList<const QLabel*>& labels, QStringList& faults) {
    struct Placed {
        const QWidget* parent;
        int top, bottom, left, right;
        QString text;
    };
    std::vector<Placed> placed;
    placed.reserve(labels.size());
    for (const QLabel* label : labels) {
        const auto [left, right] = labelTextSpan(label);
        placed.push_back({label->parentWidget(), label->y(), label->y() + label->height(), left, right,
                          plainLabelText(label)});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.parent != b.parent ? a.parent < b.parent : a.left < b.left;
    });
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size() && placed[j].parent == placed[i].parent; ++j) {
            const Placed& a = placed[i];
            const Placed& b = placed[j];
            if (std::min(a.bottom, b.bottom) <= std::max(a.top, b.top)) continue;  // not on one line
            const int gap = b.left - a.right;
            if (gap < kLeastTextGapPx)
                faults << QStringLiteral("\"%1\" and \"%2\" are %3 px apart (at least %4 wanted)")
                              .arg(a.text, b.text)
                              .arg(gap)
                              .arg(kLeastTextGapPx);
        }
}

inline QString shownControlText(const QWidget* widget) {
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return shownMnemonicText(button->text());
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    return {};
}

inline QString shownWidgetText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return shownMnemonicText(button->text());
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text().isEmpty() ? edit->placeholderText() : QString();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return shownMnemonicText(group->title());
    return {};
}

// The faults of every text shown in `window` now, one line each; with
// `within`, only those of that part of the window (itself included).
inline QStringList shownTextFaults(const QWidget& window, const QWidget* within = nullptr) {
    // Layouts follow a text set a moment ago (a status tick) at their next
    // event round: the check judges the texts as laid out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QStringList faults;
    QList<QWidget*> widgets = (within ? within : &window)->findChildren<QWidget*>();
    if (within) widgets.prepend(const_cast<QWidget*>(within));
    QList<const QLabel*> textLabels;
    QList<const QWidget*> controls;
    for (const QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->window() != &window) continue;
        // Controls that show a text (a bare tool button's icon sits where its
        // bar puts it, as a dock's close and float buttons do).
        if ((qobject_cast<const QPushButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
             qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QCheckBox*>(widget)) &&
            !shownControlText(widget).isEmpty())
            controls << widget;
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !plainLabelText(label).trimmed().isEmpty())
            textLabels << label;
        // What a widget paints is judged on a paint at its present size and state.
        if (widget->property(kPaintedTextsProperty).isValid() || widget->property(kPaintedTracesProperty).isValid())
            const_cast<QWidget*>(widget)->repaint();
        faults << paintedTextFaults(widget) << paintedTraceFaults(widget);
        const QString text = shownWidgetText(widget);
        if (!text.isEmpty() && !Qt::mightBeRichText(text) && hasMissingGlyph(widget->font(), text))
            faults << QStringLiteral("\"%1\" has a character no installed font draws").arg(text);
        if (const auto* label = qobject_cast<const QLabel*>(widget)) checkLabelText(label, faults);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) checkButtonText(button, faults);
        else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) checkHintText(edit, faults);
        else if (const auto* bar = qobject_cast<const QTabBar*>(widget)) checkTabTexts(bar, faults);
        else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) checkGroupTitle(group, faults);
        else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) checkItemViewCells(view, faults);
        else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) checkComboText(combo, faults);
    }
    checkLabelsApart(textLabels, faults);
    checkControlsApart(controls, faults);
    faults.removeDuplicates();
    return faults;
}

}  // namespace QELTQuorvel::test
