#pragma once
// The widgets a graphics item shows through proxy widgets among its child
// items. Controls are made only while in use (core/nodes/SceneControl.h): the
// item's controls are put in use first, for good, as code that holds on to a
// control does.
#include <QGraphicsItem>
#include <QGraphicsProxyWidget>
#include <QWidget>

#include <vector>

#include "core/nodes/SceneControl.h"

namespace VelloraTest {

// Makes every control among the item's child items live and keeps it so.
inline void useControls(const QGraphicsItem& item)
{
    for (QGraphicsItem* child : item.childItems()) {
        if (auto* control = qgraphicsitem_cast<Vellora::SceneControl*>(child))
            control->keep();
    }
}

// The proxies that show an item's widgets, found among its child items once
// its controls are in use.
template <typename Widget>
std::vector<Widget*> embeddedWidgets(const QGraphicsItem& item)
{
    useControls(item);
    std::vector<Widget*> widgets;
    for (QGraphicsItem* child : item.childItems()) {
        if (auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(child)) {
            if (auto* widget = dynamic_cast<Widget*>(proxy->widget()))
                widgets.push_back(widget);
        }
    }
    return widgets;
}

inline QGraphicsProxyWidget* proxyOf(QWidget* widget)
{
    return widget->graphicsProxyWidget();
}

} // namespace VelloraTest
