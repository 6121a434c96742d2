// What the window tests read off the command-centre dock: a device page's
// value labels, its groups, and an overview row's dot and status.
#pragma once

#include "tovrin.main.commandcenter.model.h"
#include "tovrin.main.window.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QString>
#include <QTimer>

namespace QELTQuorvel::test {

// The command-centre pages, in the selector's order: those the window keeps
// by index, and the others.
using QELTQuorvel::kRfExplorerPage;
using QELTQuorvel::kRtlSdrPage;
using QELTQuorvel::kWiFiPage;
inline constexpr int kTinySAPage = 1;
inline constexpr int kEmf390Page = 2;
inline constexpr int kBluetoothPage = 6;

// An overview row's dot, lit and unlit.
inline constexpr char kDotOn[] = "color: #4caf50; font-size: 16px; font-weight: bold;";
inline constexpr char kDotOff[] = "color: #555555; font-size: 16px; font-weight: bold;";

// Waits for the window's next 2 s device-status tick; its slot has run when
// this returns (the window connected first).
inline bool nextTick(TovrinMainWindow& window) {
    QSignalSpy spy(window.deviceStatusTimer(), &QTimer::timeout);
    return spy.wait(3 * TovrinMainWindow::kDeviceStatusIntervalMs);
}

// The value label beside `caption` in the group whose title starts with
// `group`, on command-centre page `page`; for plain pages `group` is "".
inline QLabel* value(const TovrinMainWindow& window, int page, const QString& group, const QString& caption) {
    QWidget* w = window.deviceStack()->widget(page);
    QList<QGridLayout*> grids;
    if (group.isEmpty()) {
        grids = w->findChildren<QGridLayout*>();
    } else {
        for (QGroupBox* box : w->findChildren<QGroupBox*>())
            if (box->title().startsWith(group)) grids << qobject_cast<QGridLayout*>(box->layout());
    }
    for (QGridLayout* grid : grids) {
        if (!grid) continue;
        for (int r = 0; r < grid->rowCount(); ++r) {
            QLayoutItem* c = grid->itemAtPosition(r, 0);
            QLayoutItem* v = grid->itemAtPosition(r, 1);
            auto* captionLabel = c ? qobject_cast<QLabel*>(c->widget()) : nullptr;
            if (captionLabel && v && c != v && captionLabel->text() == caption) return qobject_cast<QLabel*>(v->widget());
        }
    }
    ADD_FAILURE() << "no " << caption.toStdString() << " in " << group.toStdString();
    return nullptr;
}

inline QGroupBox* groupOf(const TovrinMainWindow& window, int page, const QString& prefix) {
    for (QGroupBox* box : window.deviceStack()->widget(page)->findChildren<QGroupBox*>())
        if (box->title().startsWith(prefix)) return box;
    return nullptr;
}

// The overview row of `name`: its dot and its status label.
struct OverviewRow {
    QLabel* dot = nullptr;
    QLabel* status = nullptr;
};
inline OverviewRow overviewRow(const TovrinMainWindow& window, const QString& name) {
    auto* grid = window.overviewPanel()->findChild<QGridLayout*>();
    for (int r = 0; grid && r < grid->rowCount(); ++r) {
        QLayoutItem* n = grid->itemAtPosition(r, 1);
        auto* nameLabel = n ? qobject_cast<QLabel*>(n->widget()) : nullptr;
        if (!nameLabel || nameLabel->text() != name || n == grid->itemAtPosition(r, 0)) continue;
        return {qobject_cast<QLabel*>(grid->itemAtPosition(r, 0)->widget()),
                qobject_cast<QLabel*>(grid->itemAtPosition(r, 2)->widget())};
    }
    ADD_FAILURE() << "no overview row " << name.toStdString();
    return {};
}

}  // namespace QELTQuorvel::test
