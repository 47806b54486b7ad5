/*
 * Stops press and release events by returning true, which ends their delivery to the watched
 * object.
 */
#include "app/shell/MousePressAndReleaseEater.h"

#include <QEvent>

bool MousePressAndReleaseEater::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
        return true;
    return QObject::eventFilter(watched, event);
}
