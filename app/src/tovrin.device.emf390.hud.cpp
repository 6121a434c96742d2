// EMF-390 heads-up display tab.
#include "tovrin.device.emf390.hud.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.settings.store.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Shows an EMF390Reading as labels, bars and a status strip, and keeps the panel honest when the
// meter is lost or silent. The constructor builds the whole widget tree once; after that
// updateReading, showPeaks and showNoReading only rewrite widgets that setupUI stored. Peak values
// take a second path: a timer queues two questions on the device thread, and the replies are
// posted back to the widget's thread through a mutex-guarded gate that outlives the widget. The
// settings functions at the end describe the user's options and push them into the widget, its
// timer and the driver's poll. The code that touches widgets has to run on the GUI thread, while
// the driver calls back on its own.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {
const std::string kModule = "emf390-hud";

// The status strip's levels are fixed; the settings only move the gauge colours.
constexpr double kStatusExtremeMg = 100.0;
// updateReading tests these levels from the highest down and each is inclusive, so 20.0 mG is a
// spike and 19.9 mG is merely elevated.
constexpr double kStatusSpikeMg = 20.0;
constexpr double kStatusElevatedMg = 5.0;
// The peak query runs at this interval from construction until applyHUDSettings sets another one.
constexpr int kDefaultStatsMs = 30000;
// A stored interval below this is ignored by applyHUDSettings and the timer keeps the one it has;
// a value that is no integer converts to 0 and so falls out the same way.
constexpr int kMinStatsMs = 1000;

const QString kFont = QStringLiteral(QUORVEL_FIXED_FONT_CSS);
const QString kGroupStyle = QStringLiteral(
    "QGroupBox { color: #00bcd4; border: 1px solid #182038; border-radius: 6px; margin-top: 10px; padding-top: 18px; "
    "font-weight: bold; " QUORVEL_FIXED_FONT_CSS "background: #0d1220; } "
    "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 6px; }");

// Each chained arg() fills the lowest-numbered marker still left, so the calls must stay in the
// order colour, size, weight, font. The weight text brings its own leading space because %3
// follows the semicolon directly.
QString labelStyle(const QString& color, int px, bool bold) {
    return QString("QLabel { color: %1; font-size: %2px;%3 %4 border: none; }")
        .arg(color)
        .arg(px)
        .arg(bold ? " font-weight: bold;" : "")
        .arg(kFont);
}

QLabel* makeLabel(const QString& text, const QString& color, int px, bool bold, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(labelStyle(color, px, bold));
    return l;
}

// The header's mode: the meter's own words in amber, or "--" in the muted
// colour of a panel with no reading when it is not known.
constexpr int kModePx = 12;
void showMode(QLabel* label, const QString& mode) {
    if (!label) return;
    label->setText(mode.isEmpty() ? QStringLiteral("--") : mode);
    label->setStyleSheet(labelStyle(mode.isEmpty() ? "#5c6680" : "#ffc107", kModePx, true));
}

QFrame* separator(bool vertical, QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setStyleSheet(vertical ? "QFrame { color: #182038; border: none; border-left: 1px solid #182038; }"
                              : "QFrame { color: #182038; border: none; border-top: 1px solid #182038; }");
    if (vertical) f->setFixedWidth(1);
    else f->setFixedHeight(1);
    return f;
}

// The filled chunk gets a radius one pixel smaller than the frame, so that it fits inside the 1px
// border: radius 4 gives 3, and 0 stays 0. updateEMFGauges writes the same style again with the
// radii spelled out (4 and 3, 3 and 2), so a new look for the EMF bars has to be made in both
// places.
QProgressBar* makeBar(int max, int height, const QString& color, int radius, QWidget* parent) {
    auto* b = new QProgressBar(parent);
    b->setRange(0, max);
    b->setValue(0);
    b->setTextVisible(false);
    b->setFixedHeight(height);
    b->setStyleSheet(QString("QProgressBar { background: #0a0e1a; border: 1px solid #182038; border-radius: %2px; } "
                             "QProgressBar::chunk { background: %1; border-radius: %3px; }")
                         .arg(color)
                         .arg(radius)
                         .arg(std::max(0, radius - 1)));
    return b;
}

// An empty background leaves the rule out altogether, so the strip's frame shows through; the
// spike and extreme levels pass a tint of their own.
QString statusStyle(const QString& color, const QString& background) {
    return QString("QLabel { color: %1; font-size: 14px; font-weight: bold; %2 border: none;%3 }")
        .arg(color, kFont, background.isEmpty() ? QString() : QString(" background: %1;").arg(background));
}
}  // namespace

// The device is borrowed: the destructor does not delete it, so it must stay alive as long as this
// widget can use it. It may be null, and the methods here test for that. The timer starts after
// setupUI, and its first peak query comes one full interval later, not at once.
EMF390HUDWidget::EMF390HUDWidget(EMF390Device* dev, QWidget* parent) : QWidget(parent), device(dev) {
    m_replyGate->widget = this;
    setupUI();
    statsTimer = new QTimer(this);
    connect(statsTimer, &QTimer::timeout, this, &EMF390HUDWidget::updateStats);
    statsTimer->start(kDefaultStatsMs);
    QUORVEL_LOG_INFO("GQ-EMF-390 Tactical HUD widget created");
}

EMF390HUDWidget::~EMF390HUDWidget() {
    {
        // The reply callback holds this mutex while it checks the pointer and posts to the widget.
        // Taking it here makes destruction wait for a callback in progress, and one that comes
        // later finds null and does nothing. This has to happen in the destructor's body, while
        // the widget is still a whole object.
        std::lock_guard<std::mutex> lock(m_replyGate->mutex);
        m_replyGate->widget = nullptr;
    }
    if (statsTimer) statsTimer->stop();
    QUORVEL_LOG_INFO("GQ-EMF-390 Tactical HUD widget destroyed");
}

// Runs once, from the constructor. Qt parents own what is created here, so the stored pointers
// need no delete. The figures start at zero and the statistics at "--", and stay so until the
// first reading, peak or fault arrives.
void EMF390HUDWidget::setupUI() {
    setStyleSheet("background: #0a0e1a;");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("QScrollArea { background: #0a0e1a; border: none; }");
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(12, 8, 12, 8);
    v->setSpacing(8);
    // QScrollArea wants the content's layout installed before setWidget, or the content may not be
    // shown; adding further items to that layout afterwards, as the rest of this method does, is
    // fine.
    scroll->setWidget(content);

    // Header.
    auto* header = new QFrame(content);
    header->setStyleSheet("QFrame { background: #12182a; border: 1px solid #182038; border-radius: 6px; }");
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(12, 8, 12, 8);
    h->addWidget(makeLabel("GQ-EMF-390 TACTICAL MONITOR", "#00bcd4", 16, true, header));
    h->addStretch();
    h->addWidget(makeLabel("MODE:", "#8c96aa", 12, false, header));
    modeLabel = makeLabel("--", "#ffc107", kModePx, true, header);
    h->addWidget(modeLabel);
    h->addSpacing(16);
    connectionLabel = makeLabel("CONNECTED", "#4caf50", 11, true, header);
    h->addWidget(connectionLabel);
    v->addWidget(header);

    // EMF and electric field side by side.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* emfBox = new QGroupBox("EMF (milliGauss)", content);
    emfBox->setStyleSheet(kGroupStyle);
    auto* ev = new QVBoxLayout(emfBox);
    ev->setSpacing(6);
    emfValueLabel = makeLabel("0.00", "#4caf50", 48, true, emfBox);
    emfValueLabel->setAlignment(Qt::AlignCenter);
    ev->addWidget(emfValueLabel);
    auto* mg = makeLabel("mG", "#8c96aa", 14, false, emfBox);
    mg->setAlignment(Qt::AlignCenter);
    ev->addWidget(mg);
    emfBar = makeBar(kEmfFullScale, 16, "#4caf50", 4, emfBox);
    ev->addWidget(emfBar);
    ev->addWidget(separator(false, emfBox));
    // The EMF, electric field and gyroscope loops share these names. Index 0 is X, 1 is Y and 2 is
    // Z, the order in which updateReading and updateEMFGauges fill their arrays, so a change of
    // order here would put values under the wrong letter.
    const char* axes[] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        auto* axisRow = new QHBoxLayout;
        axisRow->setSpacing(8);
        auto* name = makeLabel(QString(axes[i]) + ":", "#8c96aa", 12, true, emfBox);
        name->setFixedWidth(24);
        axisRow->addWidget(name);
        emfAxisLabels[i] = makeLabel("0.00", "#dce1eb", 14, false, emfBox);
        emfAxisLabels[i]->setFixedWidth(80);
        emfAxisLabels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        axisRow->addWidget(emfAxisLabels[i]);
        emfAxisBars[i] = makeBar(kEmfFullScale, 8, "#4caf50", 3, emfBox);
        axisRow->addWidget(emfAxisBars[i], 1);
        ev->addLayout(axisRow);
    }
    row->addWidget(emfBox, 1);

    auto* efBox = new QGroupBox("Electric Field (V/m)", content);
    efBox->setStyleSheet(kGroupStyle);
    auto* fv = new QVBoxLayout(efBox);
    fv->setSpacing(6);
    efValueLabel = makeLabel("0.00", "#29b6f6", 36, true, efBox);
    efValueLabel->setAlignment(Qt::AlignCenter);
    fv->addWidget(efValueLabel);
    auto* vm = makeLabel("V/m", "#8c96aa", 14, false, efBox);
    vm->setAlignment(Qt::AlignCenter);
    fv->addWidget(vm);
    efBar = makeBar(kEfFullScale, 16, "#29b6f6", 4, efBox);
    fv->addWidget(efBar);
    fv->addWidget(separator(false, efBox));
    for (int i = 0; i < 3; ++i) {
        auto* axisRow = new QHBoxLayout;
        auto* name = makeLabel(QString(axes[i]) + ":", "#8c96aa", 12, true, efBox);
        name->setFixedWidth(24);
        axisRow->addWidget(name);
        efAxisLabels[i] = makeLabel("0.00", "#dce1eb", 14, false, efBox);
        efAxisLabels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        axisRow->addWidget(efAxisLabels[i], 1);
        axisRow->addWidget(makeLabel("V/m", "#5c6680", 11, false, efBox));
        fv->addLayout(axisRow);
    }
    fv->addStretch();
    row->addWidget(efBox, 1);
    v->addLayout(row);

    // Gyroscope.
    auto* gyroBox = new QGroupBox("Gyroscope (3-Axis)", content);
    gyroBox->setStyleSheet(kGroupStyle);
    auto* gh = new QHBoxLayout(gyroBox);
    gh->setSpacing(24);
    gh->addStretch();
    for (int i = 0; i < 3; ++i) {
        auto* col = new QVBoxLayout;
        col->setSpacing(2);
        auto* name = makeLabel(axes[i], "#8c96aa", 11, false, gyroBox);
        name->setAlignment(Qt::AlignCenter);
        col->addWidget(name);
        gyroLabels[i] = makeLabel("0", "#ce93d8", 20, true, gyroBox);
        gyroLabels[i]->setAlignment(Qt::AlignCenter);
        col->addWidget(gyroLabels[i]);
        gh->addLayout(col);
    }
    gh->addStretch();
    v->addWidget(gyroBox);

    // Statistics.
    auto* statsBox = new QGroupBox("Statistics", content);
    statsBox->setStyleSheet(kGroupStyle);
    auto* grid = new QGridLayout(statsBox);
    grid->setSpacing(4);
    const char* captions[] = {"Peak", "Max", "Min", "Avg"};
    // One block takes two grid columns: captions in col, values in col + 1, with the title
    // spanning both in row 0. Blocks at 0 and 3 therefore leave column 2 free for the separator,
    // whose five rows cover the title and four values. Cell 0 is the Peak row, and showPeaks and
    // showNoReading address it by that index, so "Peak" must remain the first caption.
    auto column = [&](int col, const QString& title, std::array<QLabel*, 4>& cells) {
        auto* head = makeLabel(title, "#00bcd4", 12, true, statsBox);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, col, 1, 2);
        for (int r = 0; r < 4; ++r) {
            grid->addWidget(makeLabel(QString(captions[r]) + ":", "#8c96aa", 11, false, statsBox), r + 1, col);
            cells[r] = makeLabel("--", "#dce1eb", 13, false, statsBox);
            cells[r]->setTextFormat(Qt::PlainText);  // the meter's words, never mark-up
            cells[r]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(cells[r], r + 1, col + 1);
        }
    };
    column(0, "EMF (mG)", emfStatLabels);
    grid->addWidget(separator(true, statsBox), 0, 2, 5, 1);
    column(3, "EF (V/m)", efStatLabels);
    v->addWidget(statsBox);

    // Status strip.
    auto* statusFrame = new QFrame(content);
    statusFrame->setStyleSheet("QFrame { background: #0d1220; border: 1px solid #182038; border-radius: 6px; }");
    auto* sh = new QHBoxLayout(statusFrame);
    sh->setContentsMargins(12, 8, 12, 8);
    sh->addWidget(makeLabel("STATUS:", "#8c96aa", 12, true, statusFrame));
    statusLabel = makeLabel("NORMAL", "#4caf50", 14, true, statusFrame);
    statusLabel->setAlignment(Qt::AlignCenter);
    sh->addWidget(statusLabel, 1);
    v->addWidget(statusFrame);
    v->addStretch();
}

// The first threshold reached from the top wins, which is right only while yellow < red < magenta;
// applyHUDSettings enforces that order. With 5, 20 and 100, a value of 20.0 is red and 19.99 is
// amber.
QString EMF390HUDWidget::severityColor(double v) const {
    if (v >= magentaThreshold) return "#e040fb";
    if (v >= redThreshold) return "#f44336";
    if (v >= yellowThreshold) return "#ffc107";
    return "#4caf50";
}

// Bars count in tenths of a unit, and fullScale is in tenths too: 12.34 becomes 123.4 and then
// 123. The cap is applied before the cast, so a huge value fills the bar instead of overflowing
// the int. NaN and infinity give 0, since converting them to int is undefined.
int EMF390HUDWidget::barValue(double v, int fullScale) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::trunc(std::min(v * 10.0, static_cast<double>(fullScale))));
}

// The total colours its own number and bar, and each axis bar is coloured by its own value. With
// thresholds 5, 20 and 100, a total of 25 with axes 3, 24 and 6 gives a red total and green, red
// and amber axis bars. The axes arrive as plain numbers, so this method cannot tell a missing one
// from zero; updateReading corrects those afterwards.
void EMF390HUDWidget::updateEMFGauges(double total, double x, double y, double z) {
    const QString c = severityColor(total);
    if (emfValueLabel) {
        emfValueLabel->setText(QString::number(total, 'f', 2));
        emfValueLabel->setStyleSheet(QString("QLabel { color: %1; font-size: 48px; font-weight: bold; "
                                             QUORVEL_FIXED_FONT_CSS "background: transparent; border: none; }")
                                         .arg(c));
    }
    if (emfBar) {
        emfBar->setValue(barValue(total, kEmfFullScale));
        emfBar->setStyleSheet(QString("QProgressBar { background: #0a0e1a; border: 1px solid #182038; border-radius: 4px; } "
                                      "QProgressBar::chunk { background: %1; border-radius: 3px; }")
                                  .arg(c));
    }
    const double values[] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        if (emfAxisLabels[i]) emfAxisLabels[i]->setText(QString::number(values[i], 'f', 2));
        if (!emfAxisBars[i]) continue;
        emfAxisBars[i]->setValue(barValue(values[i], kEmfFullScale));
        emfAxisBars[i]->setStyleSheet(
            QString("QProgressBar { background: #0a0e1a; border: 1px solid #182038; border-radius: 3px; } "
                    "QProgressBar::chunk { background: %1; border-radius: 2px; }")
                .arg(severityColor(values[i])));
    }
}

// Asks the driver afresh on each call instead of keeping a state here. A widget without a device
// says DISCONNECTED but keeps its values, because only a real device that is not connected clears
// the panel.
void EMF390HUDWidget::showConnectionState() {
    const bool on = device && device->isConnected();
    if (connectionLabel) {
        connectionLabel->setText(on ? "CONNECTED" : "DISCONNECTED");
        connectionLabel->setStyleSheet(QString("QLabel { color: %1; font-size: 11px; font-weight: bold; "
                                               QUORVEL_FIXED_FONT_CSS "border: none; }")
                                           .arg(on ? "#4caf50" : "#f44336"));
    }
    if (device && !on) showNoReading(QStringLiteral("NO READING - METER DISCONNECTED"));
}

// For a fault other than a lost connection, so the label turns amber where showConnectionState
// would use red. Nothing has to undo it: the next updateReading writes the label, the values and
// the status strip again.
void EMF390HUDWidget::showDataProblem(const QString& problem) {
    if (connectionLabel) {
        connectionLabel->setText(problem);
        connectionLabel->setStyleSheet(QStringLiteral("QLabel { color: #ffc107; font-size: 11px; font-weight: bold; "
                                                      QUORVEL_FIXED_FONT_CSS "border: none; }"));
    }
    showNoReading(QStringLiteral("NO READING - ") + problem);
}

void EMF390HUDWidget::showNoReading(const QString& why) {
    // The last values are no current ones: none stays on the panel, the
    // peaks included (the meter that gave them is not heard now).
    const QString none = QStringLiteral("--");
    for (QLabel* label : {emfValueLabel, efValueLabel})
        if (label) label->setText(none);
    // The large EMF number carries the severity colour of the last reading, which would make "--"
    // look like an alarm. updateEMFGauges sets the colour again with the next reading.
    if (emfValueLabel)
        emfValueLabel->setStyleSheet(QStringLiteral("QLabel { color: #5c6680; font-size: 48px; font-weight: bold; "
                                                    QUORVEL_FIXED_FONT_CSS "background: transparent; border: none; }"));
    // reset() moves a bar below its minimum, so it is empty as having no value, where setValue(0)
    // would state a measured zero.
    for (QProgressBar* bar : {emfBar, efBar})
        if (bar) bar->reset();
    for (int i = 0; i < 3; ++i) {
        for (QLabel* label : {emfAxisLabels[i], efAxisLabels[i], gyroLabels[i]})
            if (label) label->setText(none);
        if (emfAxisBars[i]) emfAxisBars[i]->reset();
    }
    for (QLabel* cell : {emfStatLabels[0], efStatLabels[0]})
        if (cell) cell->setText(none);
    // Nor is the mode of a meter that is not heard known.
    showMode(modeLabel, {});
    if (!statusLabel) return;
    statusLabel->setText(why);
    statusLabel->setStyleSheet(statusStyle("#8c96aa", {}));
}

// Writes to widgets, so it belongs on the GUI thread; the driver delivers readings on the device
// thread and whoever connects the two has to hand them over.
void EMF390HUDWidget::updateReading(const EMF390Reading& r) {
    // A reading queued before the meter was lost is no current one.
    if (device && !device->isConnected()) {
        showConnectionState();
        return;
    }
    // A value the meter did not give in this reading shows "--" over an
    // empty bar: it is not a zero.
    auto text = [](const std::optional<double>& v, int decimals) {
        return v ? QString::number(*v, 'f', decimals) : QStringLiteral("--");
    };
    auto fill = [](QProgressBar* bar, const std::optional<double>& v, int fullScale) {
        if (!bar) return;
        if (v)
            bar->setValue(barValue(*v, fullScale));
        else
            bar->reset();
    };
    const std::optional<double> emfAxes[] = {r.emfX, r.emfY, r.emfZ};
    // Missing axes go in as 0.0 and are drawn as "0.00" for a moment; the loop below then replaces
    // them with "--" and an empty bar. The loop must come second, or this call would overwrite its
    // work with zeros.
    updateEMFGauges(r.emf, r.emfX.value_or(0.0), r.emfY.value_or(0.0), r.emfZ.value_or(0.0));
    for (int i = 0; i < 3; ++i) {
        if (emfAxes[i]) continue;
        if (emfAxisLabels[i]) emfAxisLabels[i]->setText(text(emfAxes[i], 2));
        fill(emfAxisBars[i], emfAxes[i], kEmfFullScale);
    }
    if (efValueLabel) efValueLabel->setText(text(r.ef, 2));
    fill(efBar, r.ef, kEfFullScale);
    const std::optional<double> ef[] = {r.efX, r.efY, r.efZ};
    const std::optional<double> gyro[] = {r.gyroX, r.gyroY, r.gyroZ};
    for (int i = 0; i < 3; ++i) {
        if (efAxisLabels[i]) efAxisLabels[i]->setText(text(ef[i], 2));
        if (gyroLabels[i]) gyroLabels[i]->setText(text(gyro[i], 0));
    }
    // A reading without a mode keeps the last one shown, since one missed reply does not mean the
    // mode changed. It is cleared in showNoReading, when the meter is no longer heard.
    if (!r.mode.empty()) showMode(modeLabel, QString::fromStdString(r.mode));
    // Also takes back the amber text that showDataProblem may have left in the header.
    showConnectionState();
    if (!statusLabel) return;
    const double e = r.emf;
    // The text is rounded but the level is chosen from the unrounded value, so 99.96 mG reads
    // "100.0 mG" and still counts as a spike, not as extreme.
    const QString n = QString::number(e, 'f', 1);
    if (e >= kStatusExtremeMg) {
        statusLabel->setText("EXTREME EMF DETECTED  " + n + " mG");
        statusLabel->setStyleSheet(statusStyle("#e040fb", "#1a0020"));
    } else if (e >= kStatusSpikeMg) {
        statusLabel->setText("EMF SPIKE DETECTED  " + n + " mG");
        statusLabel->setStyleSheet(statusStyle("#f44336", "#1a0808"));
    } else if (e >= kStatusElevatedMg) {
        statusLabel->setText("ELEVATED  " + n + " mG");
        statusLabel->setStyleSheet(statusStyle("#ffc107", {}));
    } else {
        statusLabel->setText("NORMAL");
        statusLabel->setStyleSheet(statusStyle("#4caf50", {}));
    }
}

// Does not wait for the meter: askInTurn only queues the questions behind the poll cycle. When it
// refuses, or the meter disconnects first, the callback never runs and the peaks stay as they are
// until the next tick.
void EMF390HUDWidget::updateStats() {
    if (!device || !device->isConnected()) return;
    // The callback captures this copy and not the widget, so the gate and its mutex still exist if
    // the reply comes after the widget is gone.
    std::shared_ptr<ReplyGate> gate = m_replyGate;
    device->askInTurn({"GETEMFPEAK", "GETEFPEAK"}, [gate](const std::vector<std::string>& replies) {
        std::lock_guard<std::mutex> lock(gate->mutex);
        EMF390HUDWidget* widget = gate->widget;
        if (!widget || replies.size() != 2) return;
        // Posted while the lock is held, so the widget cannot be destroyed between the null test
        // and the post. The replies are copied into the lambda because the vector belongs to the
        // caller and may be gone when the GUI thread gets to it.
        postToThread(widget, [widget, emf = replies[0], ef = replies[1]] { widget->showPeaks(emf, ef); });
    });
}

// A reply of "EMF = 12.5 mG" shows as "12.5 mG", while "12abc" or 2500 mG, beyond the 2000 limit,
// shows "--". If the first question gets no answer the second is not asked, so both replies are
// empty and both cells keep their text.
void EMF390HUDWidget::showPeaks(const std::string& emfPeak, const std::string& efPeak) {
    // A peak that came after the meter was lost is no current one.
    if (device && !device->isConnected()) return;
    // A cell shows a value only as the meter's one number rule reads it (a
    // number, then at most the column's unit); any other reply is no peak.
    // No reply leaves the cell as it was.
    auto show = [](QLabel* cell, const std::string& reply, std::string_view unit, double maxValue) {
        if (!cell || reply.empty()) return;
        double value = 0.0;
        const EMF390Device::ValueStatus status = EMF390Device::readValue(reply, unit, maxValue, &value);
        if (status != EMF390Device::ValueStatus::Measured) {
            QUORVEL_LOG_DEBUG("Peak reply not shown: " + EMF390Device::valueFault(status, reply, value, maxValue));
            cell->setText(QStringLiteral("--"));
            return;
        }
        // A string_view promises no terminating zero, so its length is passed along.
        cell->setText(QStringLiteral("%1 %2").arg(QString::number(value), QString::fromUtf8(unit.data(), int(unit.size()))));
    };
    show(emfStatLabels[0], emfPeak, EMF390Device::kEmfUnit, EMF390Device::kMaxEmfMg);
    show(efStatLabels[0], efPeak, EMF390Device::kEfUnit, EMF390Device::kMaxEfVm);
}

// The keys are the link to applyHUDSettings, which reads the values back by the same strings; a
// key has to be renamed in both places. The defaults and ranges serve the settings form, and
// applyHUDSettings applies limits of its own to what it reads.
QList<SettingSpec> emf390HudSettingSpecs() {
    auto section = [](const char* key, const char* label) {
        SettingSpec s;
        s.key = key;
        s.label = label;
        s.type = SettingSpec::Section;
        return s;
    };
    // Fixes the suffix to mG and two decimals, so it suits magnetic thresholds alone; the integer
    // helper below is tied to ms in the same way.
    auto real = [](const char* key, const char* label, double def, double min, double max, double step, const QString& tip) {
        SettingSpec s;
        s.key = key, s.label = label, s.type = SettingSpec::Double, s.defaultValue = def, s.tooltip = tip;
        s.minValue = min, s.maxValue = max, s.step = step, s.decimals = 2, s.suffix = "mG";
        return s;
    };
    auto integer = [](const char* key, const char* label, int def, double min, double max, double step, const QString& tip) {
        SettingSpec s;
        s.key = key, s.label = label, s.type = SettingSpec::Int, s.defaultValue = def, s.tooltip = tip;
        s.minValue = min, s.maxValue = max, s.step = step, s.suffix = "ms";
        return s;
    };
    auto check = [](const char* key, const char* label, const QString& tip) {
        SettingSpec s;
        s.key = key, s.label = label, s.type = SettingSpec::Bool, s.defaultValue = true, s.tooltip = tip;
        return s;
    };
    return {
        section("section_thresholds", "Severity Thresholds (mG)"),
        real("yellowMg", "Elevated (yellow)", 5.0, 0.1, 200.0, 0.1, "EMF reading (mG) at or above which the gauge turns yellow."),
        real("redMg", "Spike (red)", 20.0, 0.1, 500.0, 0.5, "EMF reading (mG) at or above which the gauge turns red."),
        real("magentaMg", "Extreme (magenta)", 100.0, 0.1, 2000.0, 1.0,
             "EMF reading (mG) at or above which the gauge flashes magenta\nand the anomaly alert strip fires."),
        section("section_polling", "Polling"),
        integer("devicePollMs", "Device poll interval", 4000, 500, 30000, 250,
                "How often (ms) we poll the EMF-390 for a full multi-sensor\nreading. 10 commands per cycle, so 4000ms "
                "\u2248 2.5 readings/sec."),
        integer("statsPollMs", "Statistics refresh interval", 30000, 5000, 300000, 1000,
                "How often (ms) we query the device for peak/min/avg statistics."),
        section("section_display", "Display"),
        check("showPerAxis", "Show per-axis EMF bars (X/Y/Z)", QString()),
        check("anomalyAlerts", "Enable anomaly alert strip", "When enabled, the top strip flashes when EMF/EF spikes are detected."),
    };
}

// Either pointer may be null, and the widget's half and the device's half work independently. With
// a device it does more than store numbers: it also starts polling when none is running.
void applyHUDSettings(EMF390HUDWidget* hud, EMF390Device* device, FeatureSettings& settings) {
    if (hud) {
        // A value that is no finite number becomes 0, which the clamping below turns into a usable
        // threshold.
        auto number = [&](const char* key) {
            bool ok = false;
            const double v = settings.value(key).toDouble(&ok);
            return ok && std::isfinite(v) ? v : 0.0;
        };
        // Each level is pushed at least 0.1 mG above the one before, which keeps the order
        // severityColor depends on. Stored values of 30, 20 and 25 become 30, 30.1 and 30.2; the
        // lower level wins and the higher ones move up.
        const double y = std::max(number("yellowMg"), 0.0);
        const double r = std::max(number("redMg"), y + 0.1);
        const double m = std::max(number("magentaMg"), r + 0.1);
        hud->yellowThreshold = y;
        hud->redThreshold = r;
        hud->magentaThreshold = m;
        hud->update();
        const int statsMs = settings.value("statsPollMs").toInt();
        // Setting the interval of a running QTimer restarts its countdown, so the next peak query
        // comes a full interval after the settings were applied.
        if (statsMs >= kMinStatsMs && hud->statsTimerObject()) hud->statsTimerObject()->setInterval(statsMs);
        const bool perAxis = settings.value("showPerAxis").toBool();
        for (QProgressBar* bar : hud->emfAxisBarWidgets())
            if (bar) bar->setVisible(perAxis);
        hud->anomalyAlertsEnabled = settings.value("anomalyAlerts").toBool();
        if (hud->status()) hud->status()->setVisible(hud->anomalyAlertsEnabled);
    }
    if (!device) return;
    // A new interval restarts the polling that runs; the meter only takes an
    // interval when polling starts.
    const auto pollMs = static_cast<uint32_t>(std::max(1, settings.value("devicePollMs").toInt()));
    // pollMs was raised to at least 1 before the cast, as a negative number would turn into a huge
    // unsigned interval. When the interval is unchanged neither call is made, so applying other
    // settings does not disturb a running poll.
    if (device->isPolling() && device->pollIntervalMs() != pollMs) device->stopPolling();
    if (!device->isPolling()) device->startPolling(pollMs);
    // The meter's own settings dialog offers the same interval: it says
    // what is in force, and the next launch starts with it.
    FeatureSettings meter(QStringLiteral("EMF390Device"), QStringLiteral("EMF-390 Device"));
    // Goes to the settings of another feature, under its own key, and not to the `settings` passed
    // in. The value written is the clamped one handed to the driver.
    meter.setValue(QStringLiteral("pollIntervalMs"), static_cast<int>(pollMs));
}

}  // namespace QELTQuorvel
