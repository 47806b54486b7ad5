#pragma once
// The widgets a graphics item shows through proxy widgets among its child items.
#include <QGraphicsItem>
#include <QGraphicsProxyWidget>
#include <QWidget>

#include <vector>

namespace VelloraTest {

// The proxies that show an item's widgets, found among its child items.
template <typename Widget>
std::vector<Widget*> embeddedWidgets(const QGraphicsItem& item)
{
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
