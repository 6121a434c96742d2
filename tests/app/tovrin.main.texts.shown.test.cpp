// Every text the shown main window puts in a label, button, entry hint or
// tab fits its widget with the fonts this machine has: each display and
// feature tab is visited with every device present (an emulated meter, a
// replayed dongle, a file-fed camera running), at the default size and at
// the window's minimum size. A text wider than its widget passes only when
// the widget elides it with the whole text as tooltip, or wraps it. Texts a
// widget paints itself stay whole, apart and clear of its controls, and its
// traces inside their plots, with the instruments running on a signal.
#include "tovrin.main.window.h"

#include "all.devices.window.h"
#include "painted.text.check.h"
#include "qt.event.wait.h"
#include "tovrin.audio.monitor.h"
#include "tovrin.audio.wav.h"
#include "tovrin.help.button.h"
#include "tovrin.paranormal.geophone.h"
#include "tovrin.paranormal.skeleton.camera.h"
#include "tovrin.ui.shown.text.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QGlyphRun>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace QELTQuorvel;

namespace {

// A microphone hearing a 60 Hz hum loud enough to drive the Geophone's
// trace past the top of its plot, and a 1 kHz tone for the Audio Monitor's
// bands: two seconds, looped by the file input.
QString writeToneWav(const QString& path) {
    constexpr int kRateHz = 48000;
    std::vector<float> samples(2 * kRateHz);
    for (size_t k = 0; k < samples.size(); ++k) {
        const double t = static_cast<double>(k) / kRateHz;
        samples[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * 60.0 * t) + 0.3 * std::sin(2 * M_PI * 1000.0 * t));
    }
    std::vector<uint8_t> pcm(samples.size() * 2);
    convertToPcm(samples.data(), samples.size(), 1, 16, pcm.data());
    const auto header = makeWavHeader(kRateHz, 1, 16, static_cast<uint32_t>(pcm.size()));
    QFile wav(path);
    if (!wav.open(QIODevice::WriteOnly)) return {};
    wav.write(reinterpret_cast<const char*>(header.data()), static_cast<qint64>(header.size()));
    wav.write(reinterpret_cast<const char*>(pcm.data()), static_cast<qint64>(pcm.size()));
    return path;
}

// A lone "&" is taken as a shortcut marker: the character is lost and the
// next one is underlined.
bool hasShortcutMarker(const QString& text) { return shownMnemonicText(text).size() != text.size() - text.count(QStringLiteral("&&")); }

int widestLine(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// True when a character of `text` has no glyph in `font` nor in any font
// the system would fall back to (it would show as an empty box).
bool hasMissingGlyph(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {}
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        if (run.glyphIndexes().contains(0)) return true;
    return false;
}

QString describe(const QWidget* widget, const QString& text, int need, int have) {
    return QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(QLatin1String(widget->metaObject()->className()), text).arg(need).arg(have);
}

void checkLabel(const QLabel* label, QStringList& faults) {
    if (label->text().isEmpty() || label->wordWrap()) return;
    if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) {
        if (elided->isElided() && elided->toolTip() != elided->text())
            faults << QStringLiteral("ElidedLabel \"%1\" is elided without its text as tooltip").arg(elided->text());
        return;
    }
    QString text = label->text();
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    const int indent = label->indent() > 0 ? label->indent() : 0;
    const int have = label->contentsRect().width() - 2 * label->margin() - indent;
    const int need = widestLine(label->fontMetrics(), text);
    if (need > have) faults << describe(label, text, need, have);
}

void checkButton(const QAbstractButton* button, QStringList& faults) {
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
    const int have = button->style()->subElementRect(contents, &option, button).width();
    const int iconPx = option.icon.isNull() ? 0 : option.iconSize.width() + 4;
    const int need = widestLine(button->fontMetrics(), shownMnemonicText(text)) + iconPx;
    if (need > have) faults << describe(button, text, need, have);
}

void checkHint(const QLineEdit* edit, QStringList& faults) {
    if (!edit->text().isEmpty() || edit->placeholderText().isEmpty()) return;
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps 2 px of its own on either side of the text.
    const int have =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - margins.left() - margins.right() - 4;
    const int need = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
    if (need > have) faults << describe(edit, edit->placeholderText(), need, have);
}

void checkTabs(const QTabBar* bar, QStringList& faults) {
    const int padding = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i)) continue;
        const QString text = bar->tabText(i);
        const bool literal = bar->property(kLiteralTabTextsProperty).toBool();
        if (!literal && hasShortcutMarker(text)) faults << QStringLiteral("tab \"%1\" shows a shortcut marker").arg(text);
        const int iconPx = bar->tabIcon(i).isNull() ? 0 : bar->iconSize().width() + 4;
        const int need = bar->fontMetrics().size(literal ? 0 : int(Qt::TextShowMnemonic), text).width() + padding + iconPx;
        const int have = bar->tabRect(i).width();
        const bool elidedWithTip = bar->elideMode() != Qt::ElideNone && bar->tabToolTip(i) == (literal ? text : shownMnemonicText(text));
        if (need > have && !elidedWithTip) faults << describe(bar, text, need, have);
    }
}

void checkGroupTitle(const QGroupBox* group, QStringList& faults) {
    if (hasShortcutMarker(group->title()))
        faults << QStringLiteral("group \"%1\" shows a shortcut marker").arg(group->title());
}

QString widgetText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return shownMnemonicText(button->text());
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().isEmpty() ? edit->placeholderText() : QString();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return shownMnemonicText(group->title());
    return {};
}

// The faults of every text shown in the window now.
QStringList shownTextFaults(const QWidget& window) {
    QStringList faults;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != &window) continue;
        // What a widget paints is judged on a paint at its present size and state.
        if (widget->property(kPaintedTextsProperty).isValid() || widget->property(kPaintedTracesProperty).isValid())
            const_cast<QWidget*>(widget)->repaint();
        faults << test::paintedTextFaults(widget) << test::paintedTraceFaults(widget);
        const QString text = widgetText(widget);
        if (!text.isEmpty() && !Qt::mightBeRichText(text) && hasMissingGlyph(widget->font(), text))
            faults << QStringLiteral("\"%1\" has a character no installed font draws").arg(text);
        if (const auto* label = qobject_cast<const QLabel*>(widget)) checkLabel(label, faults);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) checkButton(button, faults);
        else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) checkHint(edit, faults);
        else if (const auto* bar = qobject_cast<const QTabBar*>(widget)) checkTabs(bar, faults);
        else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) checkGroupTitle(group, faults);
    }
    faults.removeDuplicates();
    return faults;
}

// Lets the layouts settle after a page switch or a resize.
void settleLayouts() {
    QTest::qWait(60);
    QCoreApplication::processEvents();
}

// Puts the tab now in front into the state in which it paints the most:
// the Geophone monitoring the hum until a level beyond its plot's top has
// been drawn, the Audio Monitor's meter and bands lit by the tones.
void driveShownTab(TovrinMainWindow& window) {
    QWidget* page = window.tabWidget()->currentWidget();
    if (auto* geophone = page->findChild<GeophoneWidget*>(); geophone && geophone->isVisible()) {
        if (!geophone->isRunning()) geophone->onStartClicked();
        ASSERT_TRUE(geophone->isRunning()) << geophone->statusText().toStdString();
        const bool loud = test::waitFor([&] {
            const auto history = geophone->model().history();
            return std::count_if(history.begin(), history.end(), [](const VibrationSample& s) { return s.magnitude > 0.1; }) >= 2;
        });
        ASSERT_TRUE(loud) << "the hum never reached the Geophone";
    }
    if (AudioMonitorWidget* monitor = window.audioMonitorWidget(); monitor && monitor->isVisible()) {
        const bool lit = test::waitFor([&] {
            const AudioMonitorWidget::Snapshot s = monitor->snapshot();
            return s.running && s.rms > 0.1 && !s.ring.empty() && !s.bands.empty();
        });
        ASSERT_TRUE(lit) << "the tones never reached the Audio Monitor";
    }
}

}  // namespace

TEST(MainWindowTextsShown, EveryTabsTextsFitAtTheDefaultAndTheMinimumSize) {
    test::AllDevicesWindow bench([](const QString& folder) { return writeToneWav(folder + QStringLiteral("/tones.wav")); });
    TovrinMainWindow& window = *bench.window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) GTEST_SKIP() << "the window needs an X server (make test runs one)";

    // The camera tab is judged running, as its header then says most.
    auto* skeleton = qobject_cast<SkeletonCameraWidget*>(window.featurePage(QStringLiteral("SkeletonCamera")));
    ASSERT_NE(skeleton, nullptr) << "no camera tab: is QELT_CAMERA_DEVICES read?";

    QTabWidget* tabs = window.tabWidget();
    const QSize sizes[] = {window.size(), window.minimumSize()};
    for (const QSize& size : sizes) {
        window.resize(size);
        settleLayouts();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i)) continue;
            tabs->setCurrentIndex(i);
            if (tabs->currentWidget()->isAncestorOf(skeleton) && skeleton->startButtonWidget()->isEnabled()) {
                skeleton->startButtonWidget()->click();
                test::waitFor([&] { return !skeleton->startButtonWidget()->isEnabled(); });
            }
            settleLayouts();
            SCOPED_TRACE(QStringLiteral("%1 at %2 x %3").arg(tabs->tabText(i)).arg(window.width()).arg(window.height()).toStdString());
            driveShownTab(window);
            EXPECT_EQ(shownTextFaults(window).join(QLatin1Char('\n')).toStdString(), "");
        }
    }
}
