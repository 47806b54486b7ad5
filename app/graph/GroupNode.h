#pragma once
// The node that folds part of the graph into one box. Expanded, it is a large
// frame: an editable title in the header, a dark content area where its child
// nodes live and are wired, and side columns with its pass-through fields,
// each an input or output of the group seen from outside (outer anchor) and
// from inside (inner anchor) at once. Collapsed, it looks like an ordinary
// node with one plain row per field, its children and inner lines hidden.
//
// The group keeps its own bookkeeping: children and their places inside the
// frame, its two forms, layout and painting, and its fields (made, named,
// ordered and deleted in GroupNodeFields.cpp). Which nodes enter or leave it,
// and how connections are rerouted, is decided by the graph. GUI thread only.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QSvgRenderer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/nodes/PreviewNode.h"

namespace Vellora {
class FieldBase;
class SceneControl;
} // namespace Vellora

namespace NodeNetwork {

class PassThroughField;

class GroupNode : public Vellora::PreviewNode {
    Q_OBJECT

public:
    using ChildIterator = std::vector<Vellora::Node*>::const_iterator;

    // Expanded, without children or fields, titled "Group".
    explicit GroupNode(QGraphicsItem* parent = nullptr);
    ~GroupNode() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // A group has no values of its own: invalid for every index.
    QVariant inputValue(int index) override;
    // The pass-through rows' display names, by index or by either of a field's anchors.
    QString inputDisplayNameOfFieldByIndex(unsigned long index) const override;
    QString outputDisplayNameOfFieldByIndex(unsigned long index) const override;
    QString inputDisplayNameOfFieldByAnchor(Vellora::Anchor* anchor) const override;
    QString outputDisplayNameOfFieldByAnchor(Vellora::Anchor* anchor) const override;
    // Seen from outside (`fixedAnchor` not inside the group) the outer
    // anchors; seen from inside only the inner anchors of the sought side and
    // that side's expansion anchor.
    void findClosestAnchor(const QPoint& point, Vellora::Anchor::IODirection direction,
                           const Vellora::Anchor* fixedAnchor, Vellora::Anchor** closestAnchor,
                           float& closestDistance) const override;
    bool isGroupNode() const override;
    // A connection made at an expansion anchor turns it into a new field's
    // inner anchor; a fresh expansion anchor takes its place below.
    void anchorHasBeenConnected(const Vellora::Anchor* anchor, const QString& displayName) override;

    // The title in the header editor, as typed. A finished edit that changed
    // it is announced (`edited`), not every keystroke.
    QString displayHeaderText() const;
    void setDisplayHeaderText(const QString& text);

    bool isExpanded() const { return m_expanded; }
    // Switches the form (shows or hides children, inner lines and the side
    // columns); announces nothing: only the arrow does.
    void setExpanded(bool expanded);

    // The top-left corner that children may not pass.
    static QPointF contentOffset();
    // The dark area the children live in, in the group's coordinates: at
    // least 335 x 335, growing right and down after the unstaged children.
    QRectF expandedContentRect() const;
    // Whether the scene point lies over the content area (either form).
    bool isPointOverExpandedContent(QPointF scenePoint) const;
    // Highlights the content area as a drop target.
    void showAddIndicator(bool shown);
    bool isAddIndicatorShown() const { return m_addIndicatorShown; }

    ChildIterator childNodesBegin() const { return m_childNodes.cbegin(); }
    ChildIterator childNodesEnd() const { return m_childNodes.cend(); }
    std::size_t childNodesSize() const { return m_childNodes.size(); }
    const std::vector<Vellora::Node*>& stagedNodes() const { return m_stagedNodes; }

    // Drops from `nodes` what may not become a child (groups, this group,
    // children already), then takes the rest in, all shifted by one amount so
    // that none lies left of or above the content offset. Connections are the caller's.
    // The group lists the nodes in the order given. They join the item tree,
    // which draws siblings in the order they joined, by `drawingRank` when one
    // is given: restacking them there afterwards would move each one across
    // all the others.
    void addNodes(std::vector<Vellora::Node*>& nodes,
                  const std::function<std::size_t(const Vellora::Node*)>& drawingRank = {});
    // Children listed become top-level items at their scene positions; others
    // are ignored. `lines`, other items of the group (the lines among the
    // leaving children), become top-level items first, as they are.
    void removeNodes(const std::vector<Vellora::Node*>& nodes, const std::vector<QGraphicsItem*>& lines = {});
    // Children being dragged out: not kept inside, not counted by the content area.
    void stageNodes(const std::vector<Vellora::Node*>& nodes);

    // The title's editor; shown while the group is expanded.
    Vellora::SceneControl* headerControl() const { return m_headerControl; }

    // Field management (GroupNodeFields.cpp). Names are decimal numbers
    // unique across both sides; the lowest free one is taken.
    QString generateUniqueFieldName() const;
    QString addInputPassThroughField(const QString& displayName);
    QString addOutputPassThroughField(const QString& displayName);
    void addInputPassThroughField(const QString& name, const QString& displayName);
    void addOutputPassThroughField(const QString& name, const QString& displayName);
    // Fields added between the two are laid out once, at the release:
    // grouping may add a field for each link across the group's border.
    void holdLayout();
    void releaseLayout();

    // The inner side. An input field's inner anchor is an output inside the
    // group and is named there after the field; an output field's likewise.
    QString internalInputNameOfFieldByAnchor(Vellora::Anchor* anchor) const;
    QString internalOutputNameOfFieldByAnchor(Vellora::Anchor* anchor) const;
    int internalInputIndexOfFieldByAnchor(Vellora::Anchor* anchor) const;
    int internalOutputIndexOfFieldByAnchor(Vellora::Anchor* anchor) const;
    Vellora::Anchor* internalInputAnchorOfFieldByName(const QString& name) const;
    Vellora::Anchor* internalOutputAnchorOfFieldByName(const QString& name) const;

    // Row i belongs to input (output) field i.
    const std::vector<PassThroughField*>& inputPassThroughFields() const { return m_inputPassThroughFields; }
    const std::vector<PassThroughField*>& outputPassThroughFields() const { return m_outputPassThroughFields; }
    Vellora::Anchor* leftExpansionAnchor() const { return m_leftExpansionAnchor; }
    Vellora::Anchor* rightExpansionAnchor() const { return m_rightExpansionAnchor; }

Q_SIGNALS:
    // The user toggled the form with the arrow.
    void groupExpanded(Vellora::Node* node, bool newExpanded);
    // The user changed the title or a field's name (the edit finished) or
    // moved a field up or down: an edit of the group alone.
    void edited(Vellora::Node* node);
    // A new output field, by its outer anchor: fields are made long after
    // the group joined the graph (grouping, connecting, loading).
    void outputFieldAdded(NodeNetwork::GroupNode* group, Vellora::Anchor* anchor);

public Q_SLOTS:
    // Keep the moved children (the whole selection when the user drags)
    // right of and below the content offset.
    void childNodeMoved(Vellora::Node* node, bool movedByUser);
    void childNodeMoveComplete(Vellora::Node* node);

    void moveInputPassThroughFieldUp(NodeNetwork::PassThroughField* passThroughField);
    void moveInputPassThroughFieldDown(NodeNetwork::PassThroughField* passThroughField);
    void moveOutputPassThroughFieldUp(NodeNetwork::PassThroughField* passThroughField);
    void moveOutputPassThroughFieldDown(NodeNetwork::PassThroughField* passThroughField);
    // Announces both anchors as unavailable, then removes the field.
    void deleteInputPassThroughField(NodeNetwork::PassThroughField* passThroughField);
    void deleteOutputPassThroughField(NodeNetwork::PassThroughField* passThroughField);

protected:
    // The arrow is a button: the gesture a press on it starts toggles the
    // form and nothing else (no move, no selection).
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    // Leaves the menu empty, so a group shows none.
    void displayingContextMenu(QMenu* menu, QAction* primary, QAction* secondary) override;
    // Room for the arrow only: a group shows no emblems and no spinner.
    qreal headerIconRoom() const override;
    // Expanded, the title and then the fields' names from the top down (the
    // outputs' column starts higher); collapsed, the plain rows.
    std::vector<QGraphicsItem*> tabStops() const override;

protected Q_SLOTS:
    // Collapsed like any node; expanded: outputs stacked in the right
    // column, inputs below them in the left one, the content area between.
    void layout() override;

private:
    // Measures every unstaged child again and lays the group out around them.
    void layoutExpanded();
    void layoutExpanded(const QRectF& content);
    // The corner furthest right and down of the unstaged children's boxes
    // (none without children); each child's is kept for `keepsChildrenCorner`.
    std::optional<QPointF> measureChildren();
    // The same, keeping each child's corner in `corners` when given.
    std::optional<QPointF> furthestChildCorner(std::unordered_map<const Vellora::Node*, QPointF>* corners) const;
    QRectF contentRectAround(const std::optional<QPointF>& childrenCorner) const;
    // Takes a child's new box into the kept corner when that needs no walk
    // of the other children. False when all must be measured again.
    bool keepsChildrenCorner(const Vellora::Node* child);
    // The collapsed header's title: the display title, else the node's header.
    QString shownTitle() const;
    // A field made while collapsed shows as a plain row at once.
    void fitNewFieldToForm(Vellora::FieldBase* fieldRow, PassThroughField* row, Vellora::Anchor* outerAnchor,
                           Vellora::Anchor* newExpansionAnchor);
    void showNewRowWidgets(PassThroughField* row);
    // Lays the group out for a new field, or leaves it to the release of a hold.
    void layoutForNewField();
    void moveField(std::vector<PassThroughField*>& rows, bool inputs, PassThroughField* row, int step);
    void deleteField(std::vector<PassThroughField*>& rows, bool inputs, PassThroughField* row);

    // What the title's editor shows; the editor is made only while it is in
    // use (core/nodes/SceneControl.h).
    QString m_headerText;
    // The title as last set or announced: a finished edit that leaves it
    // as it was is none.
    QString m_settledHeaderText;
    Vellora::SceneControl* m_headerControl = nullptr;
    std::vector<Vellora::Node*> m_childNodes;
    std::vector<Vellora::Node*> m_stagedNodes;
    // The children's far corners and the furthest of them as last measured:
    // a child laid out anew inside it leaves the group as it is, so N
    // children laid out one by one do not make N walks of N children.
    std::unordered_map<const Vellora::Node*, QPointF> m_childCorners;
    std::optional<QPointF> m_childrenCorner;
    bool m_expanded = true;
    bool m_arrowPressed = false;
    int m_layoutHolds = 0;
    bool m_layoutHeld = false;
    std::shared_ptr<QSvgRenderer> m_arrowRenderer;
    std::shared_ptr<QSvgRenderer> m_arrowHighlightRenderer;
    Vellora::Anchor* m_leftExpansionAnchor = nullptr;
    Vellora::Anchor* m_rightExpansionAnchor = nullptr;
    std::vector<PassThroughField*> m_inputPassThroughFields;
    std::vector<PassThroughField*> m_outputPassThroughFields;
    bool m_addIndicatorShown = false;
};

} // namespace NodeNetwork
