#pragma once
// Swallows mouse presses and releases (double clicks and moves pass): while a
// tool is pushed by a held key, real clicks on the canvas must not start or
// end anything.
#include <QObject>

class MousePressAndReleaseEater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override;
};
