#pragma once
// Reports presses of Return or Enter in the object it is installed on, without
// taking the key away from it: a control can apply what was typed while the
// key still does its usual work. GUI thread only.
#include <QObject>

class ReturnKeyEventFilter : public QObject {
    Q_OBJECT
public:
    explicit ReturnKeyEventFilter(QObject* parent = nullptr);

Q_SIGNALS:
    void returnKeyPressed();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};
