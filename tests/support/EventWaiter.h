#pragma once
// Waiting for an event to reach an object, without sleeping: create the waiter
// before doing what causes the event, then wait().
#include <QEvent>
#include <QObject>

class QEventLoop;

namespace VelloraTest {

class EventWaiter : public QObject {
public:
    EventWaiter(QObject* target, QEvent::Type type);

    // True once the event arrived (possibly before this call); runs the event
    // loop until then or until the timeout.
    bool wait(int timeoutMilliseconds = 5000);
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* m_target;
    QEvent::Type m_type;
    int m_count = 0;
    QEventLoop* m_loop = nullptr;
};

} // namespace VelloraTest
