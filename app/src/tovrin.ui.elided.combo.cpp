// The eliding combo box of narrow panels.
#include "tovrin.ui.elided.combo.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace QELTQuorvel {

namespace {
// Enough characters beside the arrow to tell the items apart.
constexpr int kLeastShownChars = 6;
// The style draws a combo's label 1 px in from either side of its field.
constexpr int kLabelInsetPx = 2;
}  // namespace

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentTextChanged, this, [this] { updateToolTip(); });
}

int ElidedComboBox::textRoomPx() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const int iconPx = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    return std::max(0, field.width() - iconPx - kLabelInsetPx);
}

QString ElidedComboBox::shownText() const {
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textRoomPx());
}

QSize ElidedComboBox::minimumSizeHint() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QFontMetrics fm = fontMetrics();
    const QSize text(kLeastShownChars * fm.averageCharWidth(), fm.height());
    const int least = style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this).width();
    const QSize full = QComboBox::minimumSizeHint();
    return {std::min(full.width(), least), full.height()};
}

void ElidedComboBox::showPopup() {
    // The list shows each item whole, however narrow the box.
    QAbstractItemView* list = view();
    const int scrollBarPx = list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + scrollBarPx);
    QComboBox::showPopup();
}

void ElidedComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (!isEditable()) option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidedComboBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    updateToolTip();
}

bool ElidedComboBox::event(QEvent* event) {
    // A width given while hidden reaches resizeEvent only when shown.
    if (event->type() == QEvent::ToolTip) updateToolTip();
    return QComboBox::event(event);
}

void ElidedComboBox::updateToolTip() {
    // Only the tooltip this box gave is taken back: one set by the owner
    // for other reasons stays.
    const QString wanted = shownText() != currentText() ? currentText() : QString();
    const QString given = property("elidedToolTip").toString();
    if (toolTip() == given && given != wanted) {
        setToolTip(wanted);
        setProperty("elidedToolTip", wanted);
    }
}

}  // namespace QELTQuorvel
