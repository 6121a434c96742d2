// The ADS-B radar in the display test bed: tracks come from an IQ
// recording (--iq), decoded and tracked as adsb-replay does, on the
// recording's own clock. Zoom actions are the radar's keys (zoom-reset
// returns to 100 NM). Settings: center (lat,lon), zip, rangeNm,
// trailPoints, refreshMs and the layer switches showCoastlines,
// showAirports, showRangeRings, showCompass, showSweepBeam (true/false).
#pragma once

#include "testbed.display.h"
#include "tovrin.adsb.radar.widget.h"
#include "tovrin.adsb.recording.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.ui.shown.text.h"

#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>

#include <memory>

namespace QELTQuorvel::Testbed {

// Runs a recording through a tracker into a radar widget and reports what the widget then shows as
// JSON. feedRecording() fills the tracker that the widget was built on and asks for a repaint,
// while zoom() and applySettings() change the view through its setters or key events. state()
// forces a paint before it reads the counts, so it reflects the calls made before it. Selections
// arrive by signal and pile up in m_signals from construction on, and sweeps passed to feed() are
// ignored.
class RadarDisplay : public TestbedDisplay {
public:
    // The tracker takes its clock from m_replay and the view takes the raw tracker pointer, so
    // both initialisers rely on the member order below.
    RadarDisplay()
        : m_tracker(std::make_unique<ADSBTracker>(nullptr, m_replay.clock())),
          m_view(std::make_unique<ADSBRadarWidget>(m_tracker.get())) {
        // The connection has no context object, so it lasts as long as the view does, and the
        // lambda writes to m_signals through this.
        QObject::connect(m_view.get(), &ADSBRadarWidget::aircraftSelected, [this](uint32_t icao) {
            // The cast is needed because QJsonValue has no unsigned constructor; qint64 holds the
            // full uint32_t range.
            m_signals.append(QJsonObject{{"signal", "aircraftSelected"}, {"args", QJsonArray{qint64(icao)}}});
        });
    }
    // Members die in reverse order, which would take m_signals before m_view. Resetting the view
    // here ends the signal connection while the array its lambda appends to still exists.
    ~RadarDisplay() override { m_view.reset(); }

    QWidget* widget() override { return m_view.get(); }
    bool needsOpenGL() const override { return false; }
    bool feedsFromAnyThread() const override { return false; }
    void feed(const TestbedSweep&) override {}

    bool feedRecording(const QString& path, QString* error) override {
        if (!m_replay.run(path.toStdString(), m_tracker.get(), {})) {
            *error = QString::fromStdString(m_replay.lastError());
            return false;
        }
        // update() merely queues a repaint; state() does not depend on it, because it paints for
        // itself.
        m_view->update();
        return true;
    }

    // The arguments are ignored, and zoom-range ends in the error branch like an unknown action.
    bool zoom(const QString& op, const std::vector<double>&, QString* error) override {
        int key = 0;
        if (op == "zoom-in") key = Qt::Key_Plus;
        else if (op == "zoom-out") key = Qt::Key_Minus;
        else if (op == "zoom-reset") m_view->setRangeNm(ADSBRadarWidget::kDefaultRangeNm);
        else {
            *error = QStringLiteral("unknown zoom action %1 for the radar").arg(op);
            return false;
        }
        // Stays 0 after zoom-reset, which has already set the range directly. For the other two,
        // sendEvent() delivers the key before it returns, so the widget has handled it by then.
        if (key) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(m_view.get(), &press);
        }
        return true;
    }

    bool applySettings(const std::map<QString, QString>& values, QString* error) override {
        // The map iterates in key order, so center is applied before zip, and when both are given
        // the zip code has the last word. Settings applied before a failing one stay in force.
        for (const auto& [key, text] : values) {
            const SettingValue v(text);
            bool ok = true;
            // A value of the wrong shape fails its own branch and falls through to the last else:
            // "rangeNm=abc" has oneNumber false, matches nothing further and is refused.
            // "center=40.5,-74" gives a = 40.5 and b = -74. The zip code is passed on as text,
            // since a number would drop a leading zero. The int casts cut off fractions, so
            // "trailPoints=12.9" sets 12.
            if (key == "center" && v.twoNumbers) ok = m_view->setCenter(v.a, v.b);
            else if (key == "zip") ok = m_view->setCenterFromZipCode(text);
            else if (key == "rangeNm" && v.oneNumber) m_view->setRangeNm(v.a);
            else if (key == "trailPoints" && v.oneNumber) m_view->setTrailPoints(int(v.a));
            else if (key == "refreshMs" && v.oneNumber) m_view->setRefreshIntervalMs(int(v.a));
            else if (key == "showCoastlines" && v.isBool()) m_view->setShowCoastlines(v.flag());
            else if (key == "showAirports" && v.isBool()) m_view->setShowAirports(v.flag());
            else if (key == "showRangeRings" && v.isBool()) m_view->setShowRangeRings(v.flag());
            else if (key == "showCompass" && v.isBool()) m_view->setShowCompass(v.flag());
            else if (key == "showSweepBeam" && v.isBool()) m_view->setShowSweepBeam(v.flag());
            else ok = false;
            if (!ok) {
                *error = QStringLiteral("unknown, malformed or refused radar setting %1=%2").arg(key, text);
                return false;
            }
        }
        return true;
    }

    // The empty list and the constant false of exportTo() belong together: no format is offered
    // and none is accepted.
    QStringList exportFormats() const override { return {}; }
    bool exportTo(const QString&, const QString&) override { return false; }

    QJsonObject state() const override {
        m_view->grab();  // one paint now, so the counts below are this state's
        const RadarGeometry g = m_view->geometry();
        const ADSBRecordingStats& stats = m_replay.stats();
        // Every text as drawn: x, y, width, height each.
        QJsonArray texts;
        for (const QRect& box : paintedTexts(m_view.get())) texts.append(QJsonArray{box.x(), box.y(), box.width(), box.height()});
        // The side list as drawn, its last row "+N more" when not all fit.
        QJsonArray sideRows;
        for (const RadarSideListRow& row : m_view->lastSideList().rows) sideRows.append(row.text);
        return QJsonObject{{"paintedTexts", texts},
                           {"widthPx", m_view->width()},
                           {"center", QJsonArray{m_view->centerLat(), m_view->centerLon()}},
                           {"rangeNm", m_view->rangeNm()},
                           {"radiusPx", g.radius},
                           {"tracksDrawn", m_view->lastDrawnCount()},
                           {"tracksCounted", m_view->lastCountedCount()},
                           {"sideList", m_view->lastSideListCount()},
                           {"sideListRows", sideRows},
                           {"selectedIcao", qint64(m_view->selectedIcao())},
                           {"dragging", m_view->isDragging()},
                           {"trailPoints", m_view->trailPoints()},
                           {"paintCount", qint64(m_view->paintCount())},
                           {"recording", QJsonObject{{"samples", qint64(stats.samples)},
                                                     {"preambles", qint64(stats.preambles)},
                                                     {"messages", qint64(stats.messages)}}},
                           {"signals", m_signals}};
    }

private:
    // Declaration order matters: the replay must exist before the tracker that uses its clock, and
    // the tracker before the view that keeps a pointer to it.
    ADSBRecordingReplay m_replay;
    std::unique_ptr<ADSBTracker> m_tracker;
    std::unique_ptr<ADSBRadarWidget> m_view;
    // Never cleared, so state() repeats earlier selections along with new ones.
    QJsonArray m_signals;
};

}  // namespace QELTQuorvel::Testbed
