#pragma once
// The box that stands for one processing step in the node graph: a rounded
// body with a title header, output rows above input rows, a soft shadow, and
// the graph editor's selection and drag rules. A node knows nothing of
// rendering; it holds its identity and rows and reports what the user does to
// it through signals. Every node class derives from it. GUI thread only.
#include <QGraphicsRectItem>
#include <QObject>
#include <QPoint>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <vector>

#include "core/VelloraExport.h"
#include "core/nodes/Anchor.h"

class QGraphicsSceneMouseEvent;
class QGraphicsTextItem;

namespace Vellora {

class FieldBase;
class InputField;
class Layout;
class NodeBackdrop;
class OutputField;

class VELLORA_EXPORT Node : public QObject, public QGraphicsRectItem {
    Q_OBJECT

public:
    // Every node class answers this type; rows and shadows answer others.
    enum { Type = QGraphicsItem::UserType + 2 };

    explicit Node(QGraphicsItem* parent = nullptr);
    ~Node() override;

    // Swallows the focus-in that giving the keyboard focus to a row's widget
    // would send, while the Tab traversal hands the focus on itself.
    bool eventFilter(QObject* watched, QEvent* event) override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

public:
    // The box grown by 2 on every side, room for the selection outline.
    QRectF boundingRect() const override;

    // Subclasses set and read the value of the input row at `index`.
    virtual void setInputValue(unsigned long index, QVariant value);
    virtual QVariant inputValue(int index) = 0;

    // Empty when the index or anchor belongs to no row.
    virtual QString inputDisplayNameOfFieldByIndex(unsigned long index) const;
    virtual QString outputDisplayNameOfFieldByIndex(unsigned long index) const;
    virtual QString inputDisplayNameOfFieldByAnchor(Anchor* anchor) const;
    virtual QString outputDisplayNameOfFieldByAnchor(Anchor* anchor) const;

    // The anchor of `direction` whose scene centre lies nearest to `point`,
    // and its distance; null and 10000 when no row has such an anchor.
    // `fixedAnchor` (where the dragged connection starts) is for subclasses.
    virtual void findClosestAnchor(const QPoint& point, Anchor::IODirection direction, const Anchor* fixedAnchor,
                                   Anchor** closestAnchor, float& closestDistance) const;
    virtual bool isGroupNode() const;
    int type() const override;

    void setId(unsigned long id);
    unsigned long id() const { return m_id; }
    // Repaints; the width follows only at the next layout.
    void setHeader(const QString& header);
    QString header() const { return m_header; }
    // The node type id.
    void setName(const QString& name);
    QString name() const { return m_name; }

    void setGroupNode(Node* groupNode);
    Node* groupNode() const { return m_groupNode; }
    bool isInGroupNode() const { return m_groupNode != nullptr; }

    // The first node of the selection is drawn with a highlighted header.
    void setFirstSelected(bool firstSelected);
    bool isFirstSelected() const { return m_firstSelected; }
    // Takes effect at the next repaint.
    void setDrawSelection(bool drawSelection);
    bool drawSelection() const { return m_drawSelection; }
    // HTML shown on a dark band directly above the node; empty removes it.
    void setDebugText(const QString& text);

    // Row lookups: the first row that matches; hidden rows count.
    unsigned long inputFieldCount() const;
    unsigned long outputFieldCount() const;
    int inputIndexOfFieldByName(const QString& name) const;
    int outputIndexOfFieldByName(const QString& name) const;
    QString inputNameOfFieldByIndex(unsigned long index) const;
    QString outputNameOfFieldByIndex(unsigned long index) const;
    QString inputNameOfFieldByAnchor(Anchor* anchor) const;
    QString outputNameOfFieldByAnchor(Anchor* anchor) const;
    int inputIndexOfFieldByAnchor(Anchor* anchor) const;
    int outputIndexOfFieldByAnchor(Anchor* anchor) const;
    Anchor* inputAnchorOfFieldByIndex(unsigned long index) const;
    Anchor* outputAnchorOfFieldByIndex(unsigned long index) const;
    Anchor* inputAnchorOfFieldByName(const QString& name) const;
    Anchor* outputAnchorOfFieldByName(const QString& name) const;

    // A new anchor, child of the node, whose gestures the node re-emits as
    // fieldAnchor...Event; the caller hands it to a row.
    Anchor* createAnchor(Anchor::IODirection direction);

    // The header's line height: a 15-pixel font of the application's family, plus 12.
    static float headerHeight();
    // The title's width plus 12 plus the icon room, and headerHeight() plus
    // 5: the rows start below.
    QSizeF headerSize() const;

    // Tab (`next`) or Backtab pressed while `focusItem`, in `row` of this
    // node, has the keyboard focus: moves the focus inside the row's widget
    // or on to the next stop of tabStops(). False past the last (first) stop.
    bool focusNextPrevChild(bool next, const FieldBase* row, QGraphicsItem* focusItem);

Q_SIGNALS:
    void selected(Vellora::Node* node);
    void deselected(Vellora::Node* node);
    // movedByUser is false after every layout.
    void moved(Vellora::Node* node, bool movedByUser);
    void moveComplete(Vellora::Node* node);
    // Sent by subclasses when a row's value changed.
    void updated(Vellora::Node* node);
    // Sent by subclasses whose rows stop carrying connections: begin, one
    // fieldMadeUnavailable per anchor, end.
    void beginFieldsMadeUnavailable();
    void fieldMadeUnavailable(Vellora::Node* node, Vellora::Anchor* anchor);
    void endFieldsMadeUnavailable();
    void fieldAnchorPressEvent(Vellora::Node* node, Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void fieldAnchorReleaseEvent(Vellora::Node* node, Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void fieldAnchorMoveEvent(Vellora::Node* node, Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);

protected Q_SLOTS:
    void anchorMousePressEvent(Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void anchorMouseReleaseEvent(Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void anchorMouseMoveEvent(Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    // The layout is not owned; null returns to the default stacking. Lays out at once.
    void setNodeLayout(Vellora::Layout* newNodeLayout);
    // Sizes the box (at least 200 wide) around the header and the rows,
    // keeping its top-left corner, places the rows and the shadow, and emits
    // moved(this, false).
    virtual void layout();

protected:
    // Room that a subclass keeps for icons at the header's right end: the
    // node is made wide enough that its title never runs under them.
    virtual qreal headerIconRoom() const;

    // The title alone, without the repaint setHeader schedules: for a
    // subclass that shows another title while it paints.
    void setHeaderWithoutRepaint(const QString& header) { m_header = header; }

    NodeBackdrop* backdrop() const { return m_backdrop; }
    Layout* nodeLayout() const { return m_nodeLayout; }

    // Where Tab stops in this node, in order: controls of the node
    // (SceneControl items), made when the focus comes, or rows, whose first
    // visible widget that takes the focus gets it. The input rows by default.
    virtual std::vector<QGraphicsItem*> tabStops() const;

    // Rows in row order, filled by subclasses; the rows are child items.
    std::vector<InputField*> m_inputFields;
    std::vector<OutputField*> m_outputFields;

private:
    // True when a selected node of the scene lies on another group level:
    // a Shift selection never spans two levels.
    bool selectionSpansGroupLevels() const;
    // Gives the focus to the stop after (before) the one holding `row` or
    // `focusItem`; from none, to the first (last) one.
    bool focusTabStop(bool next, const FieldBase* row, const QGraphicsItem* focusItem);

    NodeBackdrop* m_backdrop = nullptr;
    unsigned long m_id = 0;
    QString m_header;
    QString m_name;
    QGraphicsTextItem* m_debugText = nullptr;
    Node* m_groupNode = nullptr;
    Layout* m_nodeLayout = nullptr;
    bool m_shiftSelecting = false;
    bool m_deselectOnRelease = false;
    bool m_firstSelected = false;
    bool m_drawSelection = true;
    // Set while a synthetic Tab travels to a row's widget: when the widget
    // hands the key back to the scene, the node must not be asked again.
    bool m_sendingTab = false;
    // Set while the scene adds the node and its rows. A row making its
    // control's proxy may have events processed (a view painting on the
    // offscreen platform), and a layout then would reorder the rows the scene
    // is still walking, so that some never enter it.
    bool m_enteringScene = false;
};

} // namespace Vellora
