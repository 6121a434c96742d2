// Counts the events of one type that an object receives (paints, layout
// requests), seen from outside through an event filter. GUI thread.
//
//   EventCounter paints(widget, QEvent::Paint);
//   ... paints.count() ...
#pragma once

#include <QEvent>
#include <QObject>

namespace QELTQuorvel::test {

class EventCounter : public QObject {
public:
    EventCounter(QObject* target, QEvent::Type type) : m_type(type) { target->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == m_type) ++m_count;
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
    int m_count = 0;
};

}  // namespace QELTQuorvel::test
