#pragma once
// The context menu of an output anchor: "Render to" > "Paint Canvas Node".
// An invisible child item of the anchor, installed on it as a scene event
// filter; it goes with its anchor. What the entry does is the director's and
// the main window's concern: the filter only announces the choice.
#include <QGraphicsItem>
#include <QObject>

namespace Vellora {
class Anchor;
}

class AnchorContextMenuEventFilter : public QObject, public QGraphicsItem {
    Q_OBJECT

public:
    explicit AnchorContextMenuEventFilter(Vellora::Anchor* anchor);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void renderToPaintCanvasNode();

protected:
    // A context-menu event on the anchor runs the menu at the pointer and is
    // consumed; every other event passes.
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;
};
