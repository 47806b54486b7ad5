#pragma once
// An input row for tests that shows one control (any widget) through a proxy
// widget, made when the row first enters a scene and stretched over the row.
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QWidget>

#include "core/nodes/InputField.h"

namespace VelloraTest {

class ControlRow : public Vellora::InputField {
public:
    ControlRow(const QString& name, QGraphicsItem* parent, QWidget* control)
        : InputField(name, parent, nullptr, QString())
        , m_control(control)
    {
        // The node body shows around the control's own painting.
        m_control->setAttribute(Qt::WA_TranslucentBackground);
    }
    ~ControlRow() override
    {
        if (!m_proxy)
            delete m_control;
    }

    QGraphicsProxyWidget* proxy() const { return m_proxy; }

    float minWidth() const override { return float(m_control->minimumSizeHint().width()); }
    float minHeight() const override { return float(m_control->minimumSizeHint().height()); }
    float labelWidth() const override { return 0; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

protected:
    void addedToScene() override
    {
        m_proxy = scene()->addWidget(m_control);
        m_proxy->setParentItem(this);
    }
    void sizeChanged(float width, float height, float) override
    {
        if (m_proxy)
            m_proxy->setGeometry(QRectF(0, 0, width, height));
    }

private:
    QWidget* m_control;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace VelloraTest
