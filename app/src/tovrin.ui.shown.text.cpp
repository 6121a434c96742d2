// Texts shown whole: the ampersand escapes and the eliding label.
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QHeaderView>
#include <QEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTabBar>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionComboBox>
#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

// Escape a text once only: a second pass would double the doubled signs again, so "A & B" becomes
// "A && B" and then "A &&&& B". shownMnemonicText turns the escaped form back into the original.
QString withLiteralAmpersands(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

namespace {
// -1 until the environment was read.
int g_recordPaints = -1;
}  // namespace

bool paintedTextsRecorded() {
    // The variable is read once, while the flag is still -1, and only the integer 1 turns
    // recording on; an unset or non-numeric value reads as 0. A setPaintedTextsRecorded call made
    // earlier leaves no -1 behind, so the environment is then not consulted at all.
    if (g_recordPaints < 0) g_recordPaints = qEnvironmentVariableIntValue("QELT_RECORD_PAINTED_TEXTS") == 1 ? 1 : 0;
    return g_recordPaints == 1;
}

void setPaintedTextsRecorded(bool on) { g_recordPaints = on ? 1 : 0; }

// Each call replaces the whole list of the paint before. While recording is off, it returns before
// touching the property, so boxes noted earlier stay readable through paintedTexts.
void notePaintedTexts(QWidget* widget, const QList<QRect>& boxes) {
    if (!paintedTextsRecorded()) return;
    QVariantList list;
    for (const QRect& box : boxes) list << box;
    widget->setProperty(kPaintedTextsProperty, list);
}

QList<QRect> paintedTexts(const QWidget* widget) {
    QList<QRect> boxes;
    for (const QVariant& box : widget->property(kPaintedTextsProperty).toList()) boxes << box.toRect();
    return boxes;
}

void PaintedTextLog::draw(QPainter& painter, QPoint baselineStart, const QString& text) {
    painter.drawText(baselineStart, text);
    // The text is drawn either way; m_recording was taken when the log was made or last cleared,
    // so switching recording on in the middle of a paint does not yield half a list.
    if (m_recording) m_boxes << paintedTextBox(painter.fontMetrics(), baselineStart, text);
}

void PaintedTextLog::draw(QPainter& painter, QPointF baselineStart, const QString& text) {
    painter.drawText(baselineStart, text);
    if (!m_recording) return;
    // Fractional positions need fractional metrics, taken for the painter's own device.
    // toAlignedRect then rounds outwards so that the box covers the whole text: a left edge of
    // 10.4 and a width of 20.3 end at 30.7 and give the pixels from 10 to 31.
    const QFontMetricsF metrics(painter.font(), painter.device());
    m_boxes << QRectF(baselineStart.x(), baselineStart.y() - metrics.ascent(), metrics.horizontalAdvance(text),
                      metrics.height())
                   .toAlignedRect();
}

void PaintedTextLog::draw(QPainter& painter, const QRect& area, int flags, const QString& text) {
    painter.drawText(area, flags, text);
    // The same area and flags as in the draw call give the box where the alignment puts the text,
    // not the whole area. The two calls must keep the same arguments, or the box would no longer
    // match the painting.
    if (m_recording) m_boxes << painter.fontMetrics().boundingRect(area, flags, text);
}

void PaintedTextLog::noteOn(QWidget* widget) const {
    if (m_recording) notePaintedTexts(widget, m_boxes);
}

void notePaintedTraces(QWidget* widget, const QList<PaintedTrace>& traces) {
    if (!paintedTextsRecorded()) return;
    QVariantList list;
    // The outer QVariant keeps each plot and drawn pair as one entry. Streaming a bare
    // QVariantList would append its two rectangles singly, and paintedTraces would find no pairs.
    for (const PaintedTrace& trace : traces) list << QVariant(QVariantList{trace.plot, trace.drawn});
    widget->setProperty(kPaintedTracesProperty, list);
}

QList<PaintedTrace> paintedTraces(const QWidget* widget) {
    QList<PaintedTrace> traces;
    for (const QVariant& entry : widget->property(kPaintedTracesProperty).toList()) {
        const QVariantList pair = entry.toList();
        // An entry without exactly two parts is passed over, so indexing the pair stays in range
        // whatever the property holds.
        if (pair.size() == 2) traces.append({pair[0].toRectF(), pair[1].toRectF()});
    }
    return traces;
}

namespace {

void noteBoxes(QWidget* widget, const char* property, const QList<QRect>& boxes) {
    if (!paintedTextsRecorded()) return;
    QVariantList list;
    for (const QRect& box : boxes) list << box;
    widget->setProperty(property, list);
}

QList<QRect> notedBoxes(const QWidget* widget, const char* property) {
    QList<QRect> boxes;
    for (const QVariant& box : widget->property(property).toList()) boxes << box.toRect();
    return boxes;
}

}  // namespace

void notePaintedMarks(QWidget* widget, const QList<QRect>& boxes) { noteBoxes(widget, kPaintedMarksProperty, boxes); }
QList<QRect> paintedMarks(const QWidget* widget) { return notedBoxes(widget, kPaintedMarksProperty); }
void notePaintedPlates(QWidget* widget, const QList<QRect>& boxes) { noteBoxes(widget, kPaintedPlatesProperty, boxes); }
QList<QRect> paintedPlates(const QWidget* widget) { return notedBoxes(widget, kPaintedPlatesProperty); }

void notePaintedLines(QWidget* widget, const QList<QPolygonF>& lines) {
    if (!paintedTextsRecorded()) return;
    QVariantList list;
    for (const QPolygonF& line : lines) list << QVariant::fromValue(line);
    widget->setProperty(kPaintedLinesProperty, list);
}

QList<QPolygonF> paintedLines(const QWidget* widget) {
    QList<QPolygonF> lines;
    for (const QVariant& line : widget->property(kPaintedLinesProperty).toList()) lines << line.value<QPolygonF>();
    return lines;
}

// A segment touches the box if an end lies in it or if it crosses an edge. From (-5,5) to (15,5)
// over a 10 by 10 box at the origin, both ends are outside and the top edge is parallel, but the
// right edge is hit and the answer is true.
bool lineCrossesBox(const QLineF& line, const QRectF& box) {
    if (box.contains(line.p1()) || box.contains(line.p2())) return true;
    const QPointF corners[] = {box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
    for (int k = 0; k < 4; ++k)
        if (line.intersects(QLineF(corners[k], corners[(k + 1) % 4]), nullptr) == QLineF::BoundedIntersection)
            return true;
    return false;
}

// The baseline lies inside the box, not at its top: with a baseline at y 50, an ascent of 12 and a
// height of 15, the box runs from 38 to 53. Its width is the text's advance, not the extent of its
// ink.
QRect paintedTextBox(const QFontMetrics& metrics, QPoint baselineStart, const QString& text) {
    return {baselineStart.x(), baselineStart.y() - metrics.ascent(), metrics.horizontalAdvance(text), metrics.height()};
}

namespace {

// Every text these tab bars draw is a tab's title: drawn without the
// shortcut-marker reading, it shows each "&" as written.
class LiteralTabTextStyle : public QProxyStyle {
public:
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole) const override {
        // With both mnemonic flags cleared, the base style draws "&" as an ordinary character; the
        // alignment and other flags pass through unchanged.
        QProxyStyle::drawItemText(painter, rect, flags & ~(Qt::TextShowMnemonic | Qt::TextHideMnemonic), palette,
                                  enabled, text, textRole);
    }
};

// Gives each tab bar the window gets the literal style, as Qt makes them
// only when docks are first tabbed together.
class TabBarStyler : public QObject {
public:
    explicit TabBarStyler(QWidget* window) : QObject(window), m_style(new LiteralTabTextStyle) {
        // QWidget::setStyle takes no ownership, so the one style shared by the bars is parented to
        // this object, which the window in turn owns.
        m_style->setParent(this);
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // ChildPolished comes once the child is fully constructed, so the cast to QTabBar can
        // succeed; at ChildAdded it could still be a plain widget. The property marks a bar
        // already served, so a later polish does not set the style again.
        if (event->type() == QEvent::ChildPolished)
            if (auto* bar = qobject_cast<QTabBar*>(static_cast<QChildEvent*>(event)->child());
                bar && bar->parent() == watched && !bar->property(kLiteralTabTextsProperty).toBool()) {
                bar->setStyle(m_style);
                bar->setProperty(kLiteralTabTextsProperty, true);
            }
        // The event is only watched, never consumed, so the window still handles it.
        return false;
    }

private:
    QStyle* m_style;
};

}  // namespace

// The constructor installs the filter and the window owns the object, so no pointer is kept. Call
// this before the tab bars are polished, since the styler acts on that event alone.
void drawTabTextsLiterally(QWidget* window) { new TabBarStyler(window); }

void letComboGiveWay(QComboBox* combo) {
    // Room for the arrow and a few characters: enough to tell the items apart.
    constexpr int kShownChars = 6;
    // Polishing first applies the style and font that the measurements below depend on.
    combo->ensurePolished();
    QStyleOptionComboBox option;
    option.initFrom(combo);
    // An empty content size leaves just what the style adds around the text. If that is 30 pixels
    // and an average character is 7, the minimum becomes 30 + 6 * 7 = 72.
    const QSize arrowAndFrame = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(0, 0), combo);
    combo->setMinimumWidth(arrowAndFrame.width() + kShownChars * combo->fontMetrics().averageCharWidth());
}

void letComboKeepCurrentWhole(QComboBox* combo) {
    const auto fit = [combo] {
        combo->ensurePolished();
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QFontMetrics fm = combo->fontMetrics();
        const QSize text(fm.horizontalAdvance(combo->currentText()), fm.height());
        combo->setMinimumWidth(combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo).width());
    };
    // The first fit is made by hand, as no index change announces the item already current. Later
    // fits may also lower the minimum when a shorter item is chosen. The combo is the connection's
    // context, so the captured pointer is not used after its destruction.
    fit();
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, fit);
}

void keepColumnsWhole(QTreeView* view) {
    QHeaderView* header = view->header();
    // The columns must be resized before header->length() is read below, as that sum goes into the
    // minimum width.
    header->resizeSections(QHeaderView::ResizeToContents);
    const QScrollBar* bar = view->verticalScrollBar();
    const int chrome = view->width() - view->viewport()->width();
    // The chrome already includes the scroll bar when it is visible, so its width is added only
    // when it is not. Columns of 300, a frame of 2 and a bar of 14 give 316 either way. The
    // minimum is only ever raised, so repeated calls do not make the view narrower.
    const int least = header->length() + chrome + (bar->isVisible() ? 0 : bar->sizeHint().width());
    if (least > view->minimumWidth()) view->setMinimumWidth(least);
}

QString shownMnemonicText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A marker is skipped and the character after it is copied unread, which makes "&&" one
        // "&". A sign at the very end has nothing to mark and is kept: "A && &B&" shows as "A &
        // B&".
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // paintEvent draws the characters as they are, so the format is fixed to plain; otherwise
    // QLabel could measure a text with tags as mark-up and its size hints would not match the
    // painting.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Wide enough for its whole text when there is room, down to an
    // ellipsis when there is not.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

QString ElidedLabel::shownText() const {
    // This width must equal that of the area in paintEvent, or the text would be cut off or elided
    // too early. Contents of 100 with a margin of 4 leave 92; a negative room counts as 0.
    const int room = contentsRect().width() - 2 * std::max(margin(), 0);
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin();
    // A text narrower than the ellipsis, or an empty one, asks only for its own width. The height
    // stays that of a full line.
    return {std::min(full.width(), ellipsis), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    // This cannot set off endless repaints: the tooltip is written only when it differs from the
    // one wanted.
    updateToolTip();
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // No mnemonic flag is passed, so "&" is drawn as written. visualAlignment swaps left and right
    // for right-to-left layouts.
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), option.palette,
                          isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

bool ElidedLabel::event(QEvent* event) {
    // The tooltip must be current before QLabel::event shows it, whereas font and style changes
    // are measured after the base class has handled them.
    if (event->type() == QEvent::ToolTip) updateToolTip();
    const bool handled = QLabel::event(event);
    // setText is not virtual: a new text is caught at the repaint it
    // causes, and checked again when a tooltip is asked for.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateToolTip();
    return handled;
}

void ElidedLabel::updateToolTip() {
    // Only the tooltip this label gave is taken back: a tooltip set by
    // the owner for other reasons stays.
    const QString wanted = isElided() ? text() : QString();
    const QString given = property("elidedToolTip").toString();
    // An unset property reads as empty, which matches a label without a tooltip, so the first
    // elision may set one. If the owner has set "Port" instead, it differs from the remembered
    // text and is left alone.
    if (toolTip() == given && given != wanted) {
        setToolTip(wanted);
        setProperty("elidedToolTip", wanted);
    }
}

namespace {

// The least width a wrapping label asks for, in average characters: enough
// for a short word on each line.
constexpr int kWrappingLeastChars = 10;
// The width it asks for when there is room, in average characters.
constexpr int kWrappingWantedChars = 40;

}  // namespace

namespace {
// Neither side of it may a line break.
constexpr QChar kWordJoiner(0x2060);
constexpr QChar kNoBreakSpace(0x00A0);
}  // namespace

QString withUnitsKeptToValues(const QString& text) {
    // A number or the "--" placeholder, not inside a word, then blanks, then
    // a unit the program writes, ending the word.
    static const QRegularExpression kValueAndUnit(QStringLiteral(
        "(?<![\\w.])(-?\\d+(?:\\.\\d+)?|--)[ \\t]+"
        "(mG|V/m|[µu]T|[kMG]?Hz|dBm|dBFS|dB|°[CF]|%|ms|s|min|fpm|kts?|ft|NM|[kMG]?B|pts|deg|baud|mW)(?![\\w/])"));
    QString out;
    qsizetype from = 0;
    // For "B 5 mG now" the match covers positions 2 to 6: "B " is copied, the pair is rebuilt, and
    // " now" follows after the loop. Several blanks or tabs in a pair become one no-break space.
    // "5 minutes" does not match, as "min" must end its word, and a text without pairs comes back
    // unchanged.
    for (auto it = kValueAndUnit.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(from, m.capturedStart() - from);
        QString unit = m.captured(2);
        unit.replace(QLatin1Char('/'), QString(QLatin1Char('/')) + kWordJoiner);
        // The joiner keeps "--", after which a line may break, to the space.
        out += m.captured(1) + kWordJoiner + kNoBreakSpace + unit;
        from = m.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // This flag makes layouts ask heightForWidth; without it a narrowed label would keep the
    // height of its wider hint and lose lines. It comes after setWordWrap because setSizePolicy
    // replaces the whole policy.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::chromeWidth() const {
    const QMargins m = contentsMargins();
    // These deductions must match the area in paintEvent, or the measured line breaks would differ
    // from the painted ones. A negative indent, QLabel's default, counts as 0.
    return m.left() + m.right() + 2 * std::max(margin(), 0) + std::max(indent(), 0);
}

int WrappingLabel::chromeHeight() const {
    const QMargins m = contentsMargins();
    return m.top() + m.bottom() + 2 * std::max(margin(), 0);
}

// Measuring, listing the lines and painting all go through here, so that they break the text at
// the same places.
void WrappingLabel::layOut(QTextDocument& document, int textWidthPx) const {
    // QTextDocument has a margin of its own by default; it is removed because the chrome methods
    // already account for all space around the text.
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    const QString laid = withUnitsKeptToValues(text());
    if (rich) document.setHtml(laid);
    else document.setPlainText(laid);
    // A negative text width would mean no wrapping at all, so a label narrower than its chrome is
    // laid out at 1 pixel instead.
    document.setTextWidth(std::max(textWidthPx, 1));
}

QStringList WrappingLabel::linesAt(int widthPx) const {
    ensurePolished();
    QTextDocument document;
    layOut(document, widthPx);
    (void)document.size();  // lays the document out
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QString shown = block.text().mid(line.textStart(), line.textLength());
            // The joiners added for the layout are taken out and no-break spaces become plain
            // blanks, so callers can compare the lines with ordinary text.
            shown.remove(kWordJoiner);
            lines << shown.replace(kNoBreakSpace, QLatin1Char(' '));
        }
    }
    return lines;
}

int WrappingLabel::heightForWidth(int width) const {
    QTextDocument document;
    layOut(document, width - chromeWidth());
    // The height is rounded up so that a fraction of a pixel does not cut the last line.
    return static_cast<int>(std::ceil(document.size().height())) + chromeHeight();
}

QSize WrappingLabel::sizeHint() const {
    ensurePolished();
    QTextDocument document;
    layOut(document, kWrappingWantedChars * fontMetrics().averageCharWidth());
    // The ideal width is what the lines really use, so a short text asks for less than the 40
    // characters it was laid out in.
    return {static_cast<int>(std::ceil(document.idealWidth())) + chromeWidth(),
            static_cast<int>(std::ceil(document.size().height())) + chromeHeight()};
}

QSize WrappingLabel::minimumSizeHint() const {
    ensurePolished();
    // With 7-pixel characters and a chrome of 8, the least width is 78, unless the whole text
    // needs less. The height is then the one needed at that width, where the text takes the most
    // lines.
    const int least = std::min(sizeHint().width(), kWrappingLeastChars * fontMetrics().averageCharWidth() + chromeWidth());
    return {least, heightForWidth(least)};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin() + std::max(indent(), 0), margin(), -margin(), -margin());
    QTextDocument document;
    layOut(document, area.width());
    const qreal textHeight = document.size().height();
    // The text's block sits where the vertical alignment puts it.
    qreal top = area.top();
    // In an area 50 high, a text of 30 moves down by 10 when centred and 20 at the bottom. A text
    // taller than the area starts at its top, so the first lines stay visible.
    if (alignment() & Qt::AlignVCenter) top += std::max<qreal>(0, (area.height() - textHeight) / 2);
    else if (alignment() & Qt::AlignBottom) top += std::max<qreal>(0, area.height() - textHeight);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document layout paints with the palette's Text colour, so the label's own foreground
    // colour, active or disabled, is put in that place.
    context.palette.setColor(QPalette::Text,
                             palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    // The layout draws from the origin, so the painter is moved to where the text block begins.
    painter.translate(area.left(), top);
    document.documentLayout()->draw(&painter, context);
}

}  // namespace QELTQuorvel
