#include "app/graph/GraphicsScene.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QWidget>

#include "app/graph/Graph.h"
#include "app/graph/GraphDirector.h"
#include "core/nodes/FieldBase.h"
#include "core/nodes/Node.h"

namespace NodeNetwork {

namespace {

Qt::KeyboardModifiers currentModifiers()
{
    // The window system's own state: a key event's modifiers lag behind the
    // key it reports.
    return QGuiApplication::queryKeyboardModifiers();
}

bool isUngroupKey(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Alt;
}

// Raises a counter for the length of a scope.
class Raised {
public:
    explicit Raised(int& counter)
        : m_counter(counter)
    {
        ++m_counter;
    }
    ~Raised() { --m_counter; }
    Raised(const Raised&) = delete;
    Raised& operator=(const Raised&) = delete;

private:
    int& m_counter;
};

// A popup window shown inside some graphics scene, such as a field's drop-down list.
bool embeddedPopupVisible()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* window : windows) {
        if (window->isVisible() && window->windowType() == Qt::Popup && window->graphicsProxyWidget())
            return true;
    }
    return false;
}

// Past the node's last (first) field the walk comes round to its first
// (last): the focus stays with the node being edited rather than leaving for
// a widget of the window that no one sees it go to.
bool walkNode(Vellora::Node* node, bool next, const Vellora::FieldBase* field, QGraphicsItem* focus)
{
    return node->focusNextPrevChild(next, field, focus) || node->focusNextPrevChild(next, nullptr, nullptr);
}

} // namespace

bool UngroupKeyboardModifiersPressed()
{
    const Qt::KeyboardModifiers modifiers = currentModifiers();
    return modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::AltModifier);
}

bool UngroupKeyboardModifiersNotPressed()
{
    return !(currentModifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

GraphicsScene::GraphicsScene(QObject* parent)
    : QGraphicsScene(parent)
{
    setItemIndexMethod(QGraphicsScene::NoIndex);
    // Without a rectangle of its own the scene unites the bounds of all its
    // items after every change, a walk of every item of a large graph.
    setSceneRect(area());
}

GraphicsScene::~GraphicsScene() = default;

bool GraphicsScene::event(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QGraphicsScene::event(event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const bool forward = key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier);
        if (!focusNextPrevChild(forward))
            key->ignore();
        return true;
    }
    keyPressEvent(key);
    return true;
}

bool GraphicsScene::focusNextPrevChild(bool next)
{
    Raised guard(m_focusGuard);
    if (embeddedPopupVisible() && qgraphicsitem_cast<QGraphicsProxyWidget*>(focusItem()))
        return focusInsideEmbeddedPopup(next);

    if (QGraphicsItem* focus = focusItem()) {
        const Vellora::FieldBase* field = nullptr;
        for (QGraphicsItem* item = focus->parentItem(); item; item = item->parentItem()) {
            if (item->type() == Vellora::FieldBase::Type)
                field = static_cast<Vellora::FieldBase*>(item);
            else if (item->type() == Vellora::Node::Type)
                return walkNode(static_cast<Vellora::Node*>(item), next, field, focus);
        }
        return false;
    }

    Vellora::Node* first = m_graph ? m_graph->firstSelectedNode() : nullptr;
    return first && first->focusNextPrevChild(next, nullptr, nullptr);
}

bool GraphicsScene::focusInsideEmbeddedPopup(bool next)
{
    auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(focusItem());
    QWidget* const from = proxy->widget() ? proxy->widget()->focusWidget() : nullptr;
    if (from) {
        // The next widget along the focus chain that takes Tab focus and is
        // neither the control's focus proxy nor one of its ancestors.
        for (QWidget* widget = next ? from->nextInFocusChain() : from->previousInFocusChain();
             widget && widget != from; widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
            if ((widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !widget->isVisible()
                || widget == from->focusProxy() || widget->focusProxy() == from || widget->isAncestorOf(from))
                continue;
            widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            return true;
        }
    }
    if (!QGraphicsScene::focusNextPrevChild(next))
        return false;
    if (auto* moved = qgraphicsitem_cast<QGraphicsProxyWidget*>(focusItem())) {
        if (moved->widget() && moved->widget()->focusWidget())
            moved->widget()->focusWidget()->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    }
    return true;
}

void GraphicsScene::focusInEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::ActiveWindowFocusReason) {
        QGraphicsScene::focusInEvent(event);
        return;
    }
    if (m_focusGuard)
        return;
    Raised guard(m_focusGuard);
    if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason)
        return;
    const bool forward = event->reason() != Qt::BacktabFocusReason;
    Vellora::Node* first = m_graph ? m_graph->firstSelectedNode() : nullptr;
    if (first && first->focusNextPrevChild(forward, nullptr, nullptr))
        return;
    event->ignore();
    if (QGraphicsScene::focusNextPrevChild(forward))
        event->accept();
}

void GraphicsScene::keyPressEvent(QKeyEvent* event)
{
    if (isUngroupKey(event->key()) && UngroupKeyboardModifiersPressed()) {
        Q_EMIT shouldUpdateMovingNode();
        QGraphicsScene::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // A focused control inside a node (a text field) takes the key first.
        event->ignore();
        QGraphicsScene::keyPressEvent(event);
        if (!event->isAccepted())
            Q_EMIT shouldDeleteSelectedNodes();
        return;
    }
    QGraphicsScene::keyPressEvent(event);
}

void GraphicsScene::keyReleaseEvent(QKeyEvent* event)
{
    QGraphicsScene::keyReleaseEvent(event);
    if (isUngroupKey(event->key()) && UngroupKeyboardModifiersNotPressed())
        Q_EMIT shouldUpdateMovingNode();
}

void GraphicsScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF position = event->scenePos();
    const bool overNode = m_director ? !m_director->nodesUnderPoint(position).empty()
        : m_graph                    ? !m_graph->nodesUnderPoint(position).empty()
                                     : false;
    if (!overNode)
        Q_EMIT shouldDeselectNodes();
}

} // namespace NodeNetwork
