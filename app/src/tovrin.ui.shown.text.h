// Texts shown whole, whatever the fonts: a label that elides what its row
// has no room for (the whole text in its tooltip), and the escapes for
// widgets that read "&" as a shortcut marker (tab bars, group boxes, docks).
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QLineF>
#include <QList>
#include <QPolygonF>
#include <QRect>
#include <QRectF>

class QComboBox;
class QTextDocument;
class QTreeView;
class QPainter;

namespace QELTQuorvel {

// Any thread; pure. The text for a widget that takes "&" as a shortcut
// marker, so that it shows every "&" as written ("Theme & Colors" ->
// "Theme && Colors").
QString withLiteralAmpersands(const QString& text);
// Any thread; pure. What such a widget shows of its text: a lone "&" goes,
// "&&" shows as one "&".
QString shownMnemonicText(const QString& text);

// Whether paints record what they drew (the texts and traces below). Off in
// the shipped program, so that a paint builds and stores nothing; on where
// QELT_RECORD_PAINTED_TEXTS=1 (the test mains and the test beds set it, the
// variable being read at the first call) or after setPaintedTextsRecorded.
// GUI thread.
bool paintedTextsRecorded();
void setPaintedTextsRecorded(bool on);

// The painted texts of a widget, as the boxes its last paint drew them in
// (widget coordinates), kept in its "paintedTexts" property so that checks
// from outside (tests, test beds) can see that no two overlap and no child
// widget covers one. GUI thread; call from the paint. Does nothing while
// paints are not recorded.
inline constexpr char kPaintedTextsProperty[] = "paintedTexts";
void notePaintedTexts(QWidget* widget, const QList<QRect>& boxes);
QList<QRect> paintedTexts(const QWidget* widget);

// Draws a paint's texts and, while paints are recorded, keeps their boxes
// for notePaintedTexts, which it calls on `noteOnEnd` (when given) as it
// goes out of scope. Make one per paint. GUI thread.
class PaintedTextLog {
public:
    explicit PaintedTextLog(QWidget* noteOnEnd = nullptr) : m_noteOnEnd(noteOnEnd) {}
    ~PaintedTextLog() {
        if (m_noteOnEnd) noteOn(m_noteOnEnd);
    }
    PaintedTextLog(const PaintedTextLog&) = delete;
    PaintedTextLog& operator=(const PaintedTextLog&) = delete;
    // Forgets the boxes kept so far, for a new paint.
    void clear() { m_boxes.clear(); m_recording = paintedTextsRecorded(); }
    // A text with its baseline starting at `baselineStart`.
    void draw(QPainter& painter, QPoint baselineStart, const QString& text);
    void draw(QPainter& painter, QPointF baselineStart, const QString& text);
    // A text placed in `area` by the alignment `flags`.
    void draw(QPainter& painter, const QRect& area, int flags, const QString& text);
    // notePaintedTexts with the boxes drawn so far.
    void noteOn(QWidget* widget) const;

private:
    QWidget* m_noteOnEnd;
    bool m_recording = paintedTextsRecorded();
    QList<QRect> m_boxes;
};

// A plotted line as painted: the plot it belongs in and the box its points
// span (widget coordinates), kept in the "paintedTraces" property, so that
// checks from outside can see no trace leaves its plot. GUI thread; call from
// the paint. Does nothing while paints are not recorded.
struct PaintedTrace {
    QRectF plot;
    QRectF drawn;  // empty when nothing was drawn
};
inline constexpr char kPaintedTracesProperty[] = "paintedTraces";
void notePaintedTraces(QWidget* widget, const QList<PaintedTrace>& traces);
QList<PaintedTrace> paintedTraces(const QWidget* widget);
// What a painted text must keep clear of besides the other texts, kept
// beside "paintedTexts" for the same checks: the boxes of the symbols the
// paint drew (markers, crosses, diamonds) in "paintedMarks", which no text
// may cover; the lines it drew (traces, grid lines), each as a polyline, in
// "paintedLines", which may cross no text but where a plate hides it; and
// the plates drawn under texts in "paintedPlates", each hiding what lies
// under it (widget coordinates). GUI thread; call from the paint. Does nothing while paints
// are not recorded.
inline constexpr char kPaintedMarksProperty[] = "paintedMarks";
inline constexpr char kPaintedLinesProperty[] = "paintedLines";
inline constexpr char kPaintedPlatesProperty[] = "paintedPlates";
void notePaintedMarks(QWidget* widget, const QList<QRect>& boxes);
QList<QRect> paintedMarks(const QWidget* widget);
void notePaintedLines(QWidget* widget, const QList<QPolygonF>& lines);
QList<QPolygonF> paintedLines(const QWidget* widget);
void notePaintedPlates(QWidget* widget, const QList<QRect>& boxes);
QList<QRect> paintedPlates(const QWidget* widget);
// Any thread; pure. Whether the segment `line` passes over any part of
// `box` (its edges included).
bool lineCrossesBox(const QLineF& line, const QRectF& box);
// The box of `text` drawn with its baseline starting at `baselineStart`.
QRect paintedTextBox(const QFontMetrics& metrics, QPoint baselineStart, const QString& text);

// GUI thread. The tab bars the window makes for docks sharing a place show
// each dock's title as written: they take the title as tab text, and a tab
// bar reads its "&" as a shortcut marker (the dock's own title bar does
// not). Such a bar gets the property kLiteralTabTextsProperty. The style
// object is owned by `window`.
inline constexpr char kLiteralTabTextsProperty[] = "literalTabTexts";
void drawTabTextsLiterally(QWidget* window);

// GUI thread. Lets a combo box in a crowded row shrink to a few characters
// (its text is then cut) before the row's fixed texts are squeezed; it
// still asks for its full width when there is room.
void letComboGiveWay(QComboBox* combo);

// GUI thread. Lets a combo box give way down to the width that still shows
// its current item whole (arrow and frame included), and follows the
// current item as it changes; it still asks for its full width when there
// is room.
void letComboKeepCurrentWhole(QComboBox* combo);

// GUI thread. Sizes every column of `view` to its widest cell or header
// and raises the view's minimum width to what shows them all: the columns,
// its frame and borders as drawn now, and room for its vertical scroll bar,
// which shows once the rows outgrow the view. Call again as rows come.
void keepColumnsWhole(QTreeView* view);

// A one-line label that gives way when its row is short of room: it draws
// its text elided at the right and shows the whole text as its tooltip, and
// asks its layout for no more width than an ellipsis. text() keeps the whole
// text, so summaries and tests read what was set.
// GUI thread only. Owned by its Qt parent.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The text as painted at the current width ("…"-elided when it does not fit).
    QString shownText() const;
    // True while the painted text is shorter than text().
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateToolTip();
};

// Any thread; pure. The text as laid out for wrapping: a value and its unit
// ("12.50 mG", "-- V/m", "290 pts") held together, a word joiner after
// each "/" of the unit and a no-break space between the two, so that a line
// never ends inside the pair. Works on plain text and on mark-up alike.
QString withUnitsKeptToValues(const QString& text);

// A label whose text (plain or rich) wraps between words and, where a word
// is wider than the label (a long port path), inside that word, so that it
// never asks for more width than a few characters and shows its whole text
// on as many lines as its width needs; a value keeps its unit on its line
// where the line has room for the pair (withUnitsKeptToValues). text()
// keeps the text as set. GUI thread only. Owned by its Qt parent.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The lines the label shows its text in when its text is `widthPx`
    // wide, as plain text, each with the characters of text() it holds.
    QStringList linesAt(int widthPx) const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text (plain or rich, as textFormat() says) out at `textWidthPx`.
    void layOut(QTextDocument& document, int textWidthPx) const;
    int chromeWidth() const;
    int chromeHeight() const;
};

}  // namespace QELTQuorvel
