// A combo box for a narrow panel: it draws its current text elided at the
// right when the panel has no room for it, with the whole text as its
// tooltip, and opens a list wide enough to show every item whole.
#pragma once

#include <QComboBox>

namespace QELTQuorvel {

// Asks its layout for its whole current text when there is room, and gives
// way down to its arrow and a few characters when there is not. The items,
// currentText() and the signals are QComboBox's own, so summaries and tests
// read what was set. GUI thread only. Owned by its Qt parent.
class ElidedComboBox : public QComboBox {
public:
    explicit ElidedComboBox(QWidget* parent = nullptr);

    // The current text as painted at the current width ("…"-elided when it
    // does not fit).
    QString shownText() const;

    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    int textRoomPx() const;
    void updateToolTip();
};

}  // namespace QELTQuorvel
