#include "app/graph/GroupNode.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/graph/NameEditor.h"
#include "app/graph/PassThroughField.h"
#include "core/image/Platform.h"
#include "core/image/Rect.h"
#include "core/image/XmlHelpers.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/nodes/OutputField.h"
#include "core/nodes/SceneControl.h"
#include "core/widgets/LineEdit.h"
#include "core/widgets/Palettes.h"

namespace NodeNetwork {

namespace {

// The side columns, the margin the content area keeps to them, and the
// smallest content area.
constexpr float ColumnWidth = 225;
constexpr float ContentMargin = 35;
constexpr float MinimumContent = 300;
constexpr float RowHeight = 22;
constexpr float AnchorSize = 15;
constexpr float HeaderEditWidth = 210;
// The arrow square at the header's right end.
constexpr qreal ArrowSize = 16;
constexpr qreal ArrowInset = 6;
constexpr qreal ContentBottomGap = 8;

// Item types of what a collapsed group hides: connection lines and nodes.
constexpr int TetherType = QGraphicsItem::UserType + 1;

template <typename T>
bool listHolds(const std::vector<T*>& items, const T* item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The corner of a child's box furthest right and down, in the group's coordinates.
QPointF farCornerOf(const Vellora::Node* child)
{
    return child->pos() + QPointF(child->rect().width(), child->rect().height());
}

std::optional<QPointF> furthest(const std::optional<QPointF>& corner, const QPointF& other)
{
    if (!corner)
        return other;
    return QPointF(std::max(corner->x(), other.x()), std::max(corner->y(), other.y()));
}

} // namespace

GroupNode::GroupNode(QGraphicsItem* parent)
    : PreviewNode(parent, false)
    , m_headerText(QStringLiteral("Group"))
    , m_settledHeaderText(m_headerText)
{
    const QString arrow = Vellora::Platform::IconsDirectory() + QStringLiteral("arrow_down.svg");
    const QString black = QStringLiteral("#000000");
    m_arrowRenderer =
        Vellora::SharedSvgWithReplace(arrow, black, QApplication::palette().color(QPalette::Text).name());
    m_arrowHighlightRenderer = Vellora::SharedSvgWithReplace(arrow, black, StylePalette::HighlightText.name());

    Vellora::SceneControl::Kind editor =
        NameEditorKind(this, &m_headerText, &m_settledHeaderText, [this] { Q_EMIT edited(this); });
    m_headerControl = new Vellora::SceneControl(this, this, std::move(editor), QStringLiteral("group title editor"));

    m_leftExpansionAnchor = createAnchor(Vellora::Anchor::Output);
    m_rightExpansionAnchor = createAnchor(Vellora::Anchor::Input);

    // No thumbnail: the preview row goes, and with it every input row. At
    // once: deleted later, it would leave a scene that the group has joined
    // by then, and every item leaving a scene costs a search of all of them.
    delete previewField();
    m_inputFields.clear();
}

// Children, rows and anchors are child items and go with the group. Nothing
// they do on their way out may reach this half-destroyed group.
GroupNode::~GroupNode()
{
    for (Vellora::Node* child : m_childNodes)
        disconnect(child, nullptr, this, nullptr);
    for (const auto* rows : {&m_inputPassThroughFields, &m_outputPassThroughFields}) {
        for (PassThroughField* row : *rows)
            disconnect(row, nullptr, this, nullptr);
    }
    m_headerControl->detach();
}

void GroupNode::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // The base paints the node's header text: none while the editor shows
    // the title, the display title when collapsed. Swapped quietly, since a
    // repaint requested from painting would paint forever.
    const QString kept = header();
    setHeaderWithoutRepaint(m_expanded ? QString() : shownTitle());
    Vellora::Node::paint(painter, option, widget);
    setHeaderWithoutRepaint(kept);

    const QRectF box = rect();
    const qreal hh = headerHeight();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(box.width() - ArrowSize - ArrowInset, hh * 0.5 - ArrowSize * 0.5);
    if (!m_expanded) {
        painter->translate(ArrowSize * 0.5, ArrowSize * 0.5);
        painter->rotate(90);
        painter->translate(-ArrowSize * 0.5, -ArrowSize * 0.5);
    }
    if (QSvgRenderer* arrow = (isFirstSelected() ? m_arrowHighlightRenderer : m_arrowRenderer).get())
        arrow->render(painter, QRectF(0, 0, ArrowSize, ArrowSize));
    painter->restore();

    if (!m_expanded)
        return;
    const QRectF content(ColumnWidth, hh, box.width() - 2 * ColumnWidth, box.height() - hh - ContentBottomGap);
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(StylePalette::CanvasBackground);
    painter->drawRect(content);
    if (m_addIndicatorShown) {
        QColor wash = StylePalette::Highlight;
        wash.setAlphaF(0.25);
        painter->setPen(QPen(StylePalette::Highlight, 1.0));
        painter->setBrush(wash);
        painter->drawRect(content);
    }
    painter->setPen(QPen(StylePalette::Transparent, 0));
    painter->setBrush(Qt::NoBrush);
    painter->drawLine(content.topLeft(), content.bottomLeft());
    painter->drawLine(content.topRight(), content.bottomRight());
    painter->restore();
}

QVariant GroupNode::inputValue(int)
{
    return QVariant();
}

bool GroupNode::isGroupNode() const
{
    return true;
}

void GroupNode::displayingContextMenu(QMenu* menu, QAction*, QAction*)
{
    menu->clear();
}

QString GroupNode::displayHeaderText() const
{
    return m_headerText;
}

void GroupNode::setDisplayHeaderText(const QString& text)
{
    m_headerText = text;
    m_settledHeaderText = text;
    if (auto* live = static_cast<Vellora::LineEdit*>(m_headerControl->liveControl()))
        live->setText(text);
    m_headerControl->update();
    // The collapsed header shows it: its width follows.
    if (!m_expanded)
        layout();
    update();
}

void GroupNode::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;

    for (QGraphicsItem* child : childItems()) {
        if (child->type() == TetherType || child->type() == Vellora::Node::Type)
            child->setVisible(expanded);
    }

    m_headerControl->setVisible(expanded);
    m_leftExpansionAnchor->setVisible(expanded);
    m_rightExpansionAnchor->setVisible(expanded);
    for (PassThroughField* row : m_inputPassThroughFields)
        row->setVisible(expanded);
    for (PassThroughField* row : m_outputPassThroughFields)
        row->setVisible(expanded);
    for (Vellora::InputField* row : m_inputFields)
        row->setVisible(!expanded);
    for (Vellora::OutputField* row : m_outputFields)
        row->setVisible(!expanded);

    // The outer anchors travel between the pass-through rows and the plain rows.
    if (!expanded) {
        for (Vellora::InputField* row : m_inputFields) {
            row->anchor()->setParentItem(row);
            row->layout();
        }
        for (Vellora::OutputField* row : m_outputFields) {
            row->anchor()->setParentItem(row);
            row->layout();
        }
        for (std::size_t i = 0; i < m_inputFields.size(); ++i)
            m_inputFields[i]->setDisplayName(m_inputPassThroughFields[i]->displayName());
        for (std::size_t i = 0; i < m_outputFields.size(); ++i)
            m_outputFields[i]->setDisplayName(m_outputPassThroughFields[i]->displayName());
    } else {
        for (PassThroughField* row : m_inputPassThroughFields) {
            row->leftAnchor()->setParentItem(row);
            row->layout();
        }
        for (PassThroughField* row : m_outputPassThroughFields) {
            row->rightAnchor()->setParentItem(row);
            row->layout();
        }
    }
    layout();
}

QPointF GroupNode::contentOffset()
{
    return QPointF(ColumnWidth + ContentMargin, Vellora::Node::headerHeight() + ContentMargin);
}

QRectF GroupNode::expandedContentRect() const
{
    return contentRectAround(furthestChildCorner(nullptr));
}

std::optional<QPointF> GroupNode::measureChildren()
{
    m_childrenCorner = furthestChildCorner(&m_childCorners);
    return m_childrenCorner;
}

std::optional<QPointF> GroupNode::furthestChildCorner(
    std::unordered_map<const Vellora::Node*, QPointF>* corners) const
{
    std::optional<QPointF> corner;
    const std::unordered_set<const Vellora::Node*> staged(m_stagedNodes.begin(), m_stagedNodes.end());
    for (const Vellora::Node* child : m_childNodes) {
        if (staged.count(child))
            continue;
        const QPointF far = farCornerOf(child);
        if (corners)
            (*corners)[child] = far;
        corner = furthest(corner, far);
    }
    return corner;
}

QRectF GroupNode::contentRectAround(const std::optional<QPointF>& childrenCorner) const
{
    const QPointF corner = childrenCorner.value_or(QPointF());
    const qreal hh = headerHeight();
    const qreal height = std::max(corner.y() - hh, qreal(MinimumContent));
    const qreal width = std::max(corner.x() - ColumnWidth, qreal(MinimumContent));
    return QRectF(ColumnWidth, hh, width + ContentMargin, height + ContentMargin);
}

bool GroupNode::keepsChildrenCorner(const Vellora::Node* child)
{
    const auto kept = m_childCorners.find(child);
    if (!m_childrenCorner || kept == m_childCorners.end())
        return false;
    const QPointF was = kept->second;
    const QPointF far = farCornerOf(child);
    const QPointF& corner = *m_childrenCorner;
    // Where the child stayed short of the corner, other children hold it;
    // where it reached it, it holds it still if it reaches it now. Either
    // way the new corner follows from the old one and this child alone.
    const bool heldElsewhere = (was.x() < corner.x() || far.x() >= corner.x())
        && (was.y() < corner.y() || far.y() >= corner.y());
    if (!heldElsewhere)
        return false;
    kept->second = far;
    m_childrenCorner = furthest(corner, far);
    return true;
}

bool GroupNode::isPointOverExpandedContent(QPointF scenePoint) const
{
    return QRectF(mapFromScene(scenePoint), QSizeF(1, 1)).intersects(expandedContentRect());
}

void GroupNode::showAddIndicator(bool shown)
{
    m_addIndicatorShown = shown;
    update();
}

void GroupNode::addNodes(std::vector<Vellora::Node*>& nodes,
                         const std::function<std::size_t(const Vellora::Node*)>& drawingRank)
{
    // Looked up, not searched for: a group of N children is made in linear time.
    std::unordered_set<const Vellora::Node*> held(m_childNodes.begin(), m_childNodes.end());
    const auto accepted = [this, &held](const Vellora::Node* node) {
        return node && !node->isGroupNode() && node != this && held.insert(node).second;
    };
    nodes.erase(std::partition(nodes.begin(), nodes.end(), accepted), nodes.end());

    // One shift for all, so the nodes keep their places among themselves.
    Vellora::Rect corner;
    corner.initializeBoundingBox();
    for (const Vellora::Node* node : nodes)
        corner.addPoint(mapFromScene(node->scenePos()).toPoint());
    const QPointF offset = contentOffset();
    const qreal dx = corner.left() < offset.x() ? offset.x() - corner.left() : 0.0;
    const qreal dy = corner.top() < offset.y() ? offset.y() - corner.top() : 0.0;

    std::vector<Vellora::Node*> joining = nodes;
    if (drawingRank)
        std::stable_sort(joining.begin(), joining.end(), [&drawingRank](const Vellora::Node* a, const Vellora::Node* b) {
            return drawingRank(a) < drawingRank(b);
        });
    for (Vellora::Node* node : joining) {
        const QPointF position = mapFromScene(node->scenePos());
        node->setParentItem(this);
        node->setPos(position + QPointF(dx, dy));
        node->setGroupNode(this);
        node->setZValue(1.0);
        // A collapsed group shows no children.
        if (!m_expanded)
            node->setVisible(false);
        connect(node, &Vellora::Node::moved, this, &GroupNode::childNodeMoved);
        connect(node, &Vellora::Node::moveComplete, this, &GroupNode::childNodeMoveComplete);
    }
    m_childNodes.insert(m_childNodes.end(), nodes.begin(), nodes.end());
    layout();
}

void GroupNode::removeNodes(const std::vector<Vellora::Node*>& nodes, const std::vector<QGraphicsItem*>& lines)
{
    const std::unordered_set<const Vellora::Node*> children(m_childNodes.begin(), m_childNodes.end());
    std::unordered_set<const Vellora::Node*> leaving;
    for (const Vellora::Node* node : nodes)
        if (children.count(node))
            leaving.insert(node);
    // Off the lists first, in one pass each: leaving the item tree is
    // reported to itemChange.
    const auto gone = [&leaving](const Vellora::Node* node) { return leaving.count(node) != 0; };
    m_childNodes.erase(std::remove_if(m_childNodes.begin(), m_childNodes.end(), gone), m_childNodes.end());
    for (const Vellora::Node* node : leaving)
        m_childCorners.erase(node);
    m_stagedNodes.erase(std::remove_if(m_stagedNodes.begin(), m_stagedNodes.end(), gone), m_stagedNodes.end());
    // Qt finds each item that leaves by a walk of the child list from its
    // front: the lines go first, from the front of that list (where their
    // lower Z sorts them), and no child is looked up behind every line.
    if (!lines.empty()) {
        const std::unordered_set<const QGraphicsItem*> leavingLines(lines.begin(), lines.end());
        for (QGraphicsItem* item : childItems())
            if (leavingLines.count(item))
                item->setParentItem(nullptr);
    }
    std::unordered_set<const Vellora::Node*> moved;
    for (Vellora::Node* node : nodes) {
        if (!leaving.count(node) || !moved.insert(node).second)
            continue;
        const QPointF scenePosition = mapToScene(node->pos());
        node->setParentItem(nullptr);
        node->setPos(scenePosition);
        node->setGroupNode(nullptr);
        node->setZValue(0);
        if (!m_expanded)
            node->setVisible(true);
        disconnect(node, nullptr, this, nullptr);
    }
    layout();
}

void GroupNode::stageNodes(const std::vector<Vellora::Node*>& nodes)
{
    m_stagedNodes = nodes;
    layout();
}

void GroupNode::childNodeMoved(Vellora::Node* node, bool movedByUser)
{
    if (listHolds(m_stagedNodes, node))
        return;

    QList<QGraphicsItem*> items;
    if (movedByUser && scene())
        items = scene()->selectedItems();
    else
        items.append(node);

    QRectF corner;
    for (const QGraphicsItem* item : items)
        corner = corner.united(QRectF(item->pos(), QSizeF(1, 1)));
    const QPointF offset = contentOffset();
    const qreal dx = offset.x() > corner.left() ? offset.x() - corner.left() : 0.0;
    const qreal dy = offset.y() > corner.top() ? offset.y() - corner.top() : 0.0;
    for (QGraphicsItem* item : items)
        item->moveBy(dx, dy);
    if (!movedByUser && m_expanded) {
        const std::optional<QPointF> before = m_childrenCorner;
        if (keepsChildrenCorner(node)) {
            if (m_childrenCorner != before)
                layoutExpanded(contentRectAround(m_childrenCorner));
            return;
        }
    }
    layout();
}

void GroupNode::childNodeMoveComplete(Vellora::Node* node)
{
    childNodeMoved(node, true);
}

void GroupNode::layout()
{
    if (m_expanded) {
        layoutExpanded();
        return;
    }
    // Hidden children are not followed: they are measured again on expanding.
    m_childrenCorner.reset();
    // Collapsed, the header shows the display title: the node is made wide enough for it.
    const QString kept = header();
    setHeaderWithoutRepaint(shownTitle());
    Vellora::PreviewNode::layout();
    setHeaderWithoutRepaint(kept);
}

QString GroupNode::shownTitle() const
{
    const QString title = displayHeaderText();
    return title.isEmpty() ? header() : title;
}

qreal GroupNode::headerIconRoom() const
{
    // The arrow's square ends 6 before the header's right edge, as the title's
    // box does; 3 more keep them apart.
    return ArrowSize + 3;
}

std::vector<QGraphicsItem*> GroupNode::tabStops() const
{
    if (!m_expanded)
        return PreviewNode::tabStops();
    std::vector<QGraphicsItem*> stops{m_headerControl};
    for (const auto* rows : {&m_outputPassThroughFields, &m_inputPassThroughFields}) {
        for (PassThroughField* row : *rows) {
            if (row->editorControl())
                stops.push_back(row->editorControl());
        }
    }
    return stops;
}

void GroupNode::layoutExpanded()
{
    layoutExpanded(contentRectAround(measureChildren()));
}

void GroupNode::layoutExpanded(const QRectF& content)
{
    const QSizeF header = headerSize();
    const float hw = float(header.width());
    const float hh = float(header.height());

    const int editorHeight = m_headerControl->ownSize().height();
    m_headerControl->setControlGeometry(QPointF(6, (hh - float(editorHeight)) * 0.5f - 1), int(HeaderEditWidth),
                                        editorHeight);

    const float width = std::max(hw, float(content.width()) + 2 * ColumnWidth);

    float y = hh + 5;
    for (PassThroughField* row : m_outputPassThroughFields) {
        row->setPos(width - ColumnWidth, y);
        row->setSize(ColumnWidth, RowHeight);
        y += float(row->rect().height());
    }
    m_rightExpansionAnchor->setVisible(true);
    m_rightExpansionAnchor->setPos(float(content.width()) + ColumnWidth + 2, y + 4);
    m_rightExpansionAnchor->setRect(0, 0, AnchorSize, AnchorSize);
    y += 20;

    for (PassThroughField* row : m_inputPassThroughFields) {
        row->setPos(0, y);
        row->setSize(ColumnWidth, RowHeight);
        y += float(row->rect().height());
    }
    m_leftExpansionAnchor->setVisible(true);
    m_leftExpansionAnchor->setPos(ColumnWidth - AnchorSize - 2, y + 4);
    m_leftExpansionAnchor->setRect(0, 0, AnchorSize, AnchorSize);

    const float height = std::max(y + 20 + 5, hh + float(content.height()));

    prepareGeometryChange();
    const QRectF box(rect().x(), rect().y(), width, height);
    setRect(box);
    backdrop()->setTargetRect(QRectF(box.x(), box.y() + 1, width, height - 1));

    Q_EMIT moved(this, false);
}

void GroupNode::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    const QRectF arrow(rect().width() - ArrowSize - ArrowInset, headerHeight() * 0.5 - ArrowSize * 0.5, ArrowSize,
                       ArrowSize);
    m_arrowPressed = arrow.contains(event->pos());
    if (m_arrowPressed) {
        setExpanded(!m_expanded);
        update();
        Q_EMIT groupExpanded(this, m_expanded);
        return;
    }
    Vellora::Node::mousePressEvent(event);
}

// Dragged on, the group would move with whatever else is selected, and join
// that selection even from another level.
void GroupNode::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!m_arrowPressed)
        Vellora::Node::mouseMoveEvent(event);
}

void GroupNode::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (!std::exchange(m_arrowPressed, false))
        Vellora::Node::mouseReleaseEvent(event);
}

QVariant GroupNode::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemChildRemovedChange) {
        // A child deleted outright is reported from inside its destruction,
        // when it is no longer a node: only its address can be matched.
        const auto* removed = value.value<QGraphicsItem*>();
        const auto found = std::find_if(m_childNodes.begin(), m_childNodes.end(), [removed](Vellora::Node* child) {
            return static_cast<QGraphicsItem*>(child) == removed;
        });
        if (found != m_childNodes.end()) {
            Vellora::Node* child = *found;
            m_childNodes.erase(found);
            m_childCorners.erase(child);
            m_stagedNodes.erase(std::remove(m_stagedNodes.begin(), m_stagedNodes.end(), child), m_stagedNodes.end());
            layout();
        }
        return Vellora::PreviewNode::itemChange(change, value);
    }
    // Entering a scene lays the group out (the node's own handling); being
    // shown again does not.
    if (change == ItemVisibleHasChanged && scene())
        return value;
    return Vellora::PreviewNode::itemChange(change, value);
}

} // namespace NodeNetwork
