/*
 * Turns Return and Enter key presses into a signal, sent before the watched object handles the
 * key.
 */
#include "app/widgets/ReturnKeyEventFilter.h"

#include <QKeyEvent>

ReturnKeyEventFilter::ReturnKeyEventFilter(QObject* parent) : QObject(parent) {}

bool ReturnKeyEventFilter::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt reports the keypad's key as Key_Enter.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            Q_EMIT returnKeyPressed();
    }
    return QObject::eventFilter(object, event);
}
