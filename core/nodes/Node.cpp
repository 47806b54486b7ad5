#include "core/nodes/Node.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QKeyEvent>
#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionGraphicsItem>
#include <QTextOption>

#include <algorithm>
#include <utility>

#include "core/nodes/InputField.h"
#include "core/nodes/Layout.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/nodes/SceneControl.h"
#include "core/nodes/OutputField.h"
#include "core/nodes/VerticalLayout.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

namespace {

constexpr int HeaderFontPixelSize = 15;
constexpr qreal HeaderPadding = 12;
constexpr qreal HeaderGap = 5;
constexpr qreal MinimumNodeWidth = 200;
constexpr qreal CornerRadius = 8;
constexpr qreal SelectionOutlineWidth = 3;
// The outline is centred on the box edge; half of it and a pixel of
// antialiasing lie outside.
constexpr qreal BoundingMargin = 2;
constexpr float NoAnchorDistance = 10000;

QFont headerFont(const QString& family)
{
    QFont font(family);
    font.setPixelSize(HeaderFontPixelSize);
    return font;
}

// Measured once per font family: every node asks at every layout and paint.
qreal headerLineHeight()
{
    static QString family;
    static qreal height = 0;
    const QString current = QApplication::font().family();
    if (height == 0 || current != family) {
        family = current;
        height = QFontMetricsF(headerFont(family)).height();
    }
    return height;
}

// The row vectors of both kinds share every lookup.
template <typename Field>
int indexOfName(const std::vector<Field*>& fields, const QString& name)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i]->name() == name)
            return int(i);
    }
    return -1;
}

template <typename Field>
int indexOfAnchor(const std::vector<Field*>& fields, const Anchor* anchor)
{
    if (!anchor)
        return -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i]->anchor() == anchor)
            return int(i);
    }
    return -1;
}

template <typename Field>
Field* fieldAt(const std::vector<Field*>& fields, unsigned long index)
{
    return index < fields.size() ? fields[index] : nullptr;
}

template <typename Field>
Field* fieldAt(const std::vector<Field*>& fields, int index)
{
    return index >= 0 ? fieldAt(fields, static_cast<unsigned long>(index)) : nullptr;
}

template <typename Field>
QString nameOf(const Field* field)
{
    return field ? field->name() : QString();
}

template <typename Field>
QString displayNameOf(const Field* field)
{
    return field ? field->displayName() : QString();
}

template <typename Field>
Anchor* anchorOf(Field* field)
{
    return field ? field->anchor() : nullptr;
}

// Whether a control has parts of its own that take Tab focus. A plain widget
// has nothing to walk: sent a Tab it hands the key to its proxy, and the proxy
// to the scene's own traversal, which knows nothing of widgets inside rows
// (it settles on the proxy again, or fails on Backtab).
bool hasTabFocusParts(const QWidget* control)
{
    const QList<QWidget*> parts = control->findChildren<QWidget*>();
    return std::any_of(parts.begin(), parts.end(), [](const QWidget* part) {
        return !part->isWindow() && (part->focusPolicy() & Qt::TabFocus);
    });
}

// Whether the Tab stop `stop` is where the focus is now.
bool holdsFocus(const QGraphicsItem* stop, const FieldBase* row, const QGraphicsItem* focusItem)
{
    if (stop == row)
        return true;
    if (!focusItem)
        return false;
    if (stop == focusItem || stop->isAncestorOf(focusItem))
        return true;
    // A control's proxy is its sibling.
    const auto* control = qgraphicsitem_cast<const SceneControl*>(stop);
    return control && control->proxy() == focusItem;
}

// The widget item of a Tab stop that takes the focus, its control made now
// when it is not in use; null when the stop has none.
QGraphicsWidget* focusWidgetOf(QGraphicsItem* stop)
{
    if (auto* control = qgraphicsitem_cast<SceneControl*>(stop)) {
        if (!control->isVisible() || !control->takesFocus())
            return nullptr;
        control->engage();
        return control->proxy();
    }
    for (QGraphicsItem* child : stop->childItems()) {
        auto* control = qgraphicsitem_cast<SceneControl*>(child);
        if (control && control->isVisible() && control->takesFocus())
            control->engage();
    }
    for (QGraphicsItem* child : stop->childItems()) {
        if (!child->isWidget() || !child->isVisible())
            continue;
        auto* widget = static_cast<QGraphicsWidget*>(child);
        if (widget->focusPolicy() != Qt::NoFocus)
            return widget;
    }
    return nullptr;
}

template <typename Field>
void findClosest(const std::vector<Field*>& fields, const QPointF& point, Anchor** closest, float& distance)
{
    for (Field* field : fields) {
        Anchor* anchor = field->anchor();
        if (!anchor)
            continue;
        const float d = float(QLineF(point, anchor->sceneBoundingRect().center()).length());
        if (d < distance) {
            distance = d;
            *closest = anchor;
        }
    }
}

} // namespace

Node::Node(QGraphicsItem* parent)
    : QGraphicsRectItem(parent)
{
    // A click on a node gives the keyboard to none of the items beneath it,
    // an editor of a node it covers among them.
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges | ItemStopsClickFocusPropagation);
    setCursor(Qt::ArrowCursor);
    m_backdrop = new NodeBackdrop(this);
    m_backdrop->setFlag(ItemStacksBehindParent);
}

// The rows, anchors, shadow and debug text are child items and go with the
// rectangle item; the scene's index hears of the change first.
Node::~Node()
{
    prepareGeometryChange();
}

bool Node::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn)
        return true;
    return QObject::eventFilter(watched, event);
}

void Node::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QRectF box = rect();
    const qreal x = box.x();
    const qreal y = box.y();
    const qreal w = box.width();
    const qreal hh = headerHeight();

    painter->save();
    painter->setClipRect(option->exposedRect);

    painter->setPen(Qt::NoPen);
    painter->setBrush(StylePalette::NodeBody);
    painter->drawRoundedRect(box, CornerRadius, CornerRadius);

    painter->setFont(headerFont(painter->font().family()));

    const bool highlighted = m_firstSelected && m_drawSelection;
    if (highlighted) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(StylePalette::Highlight);
    } else {
        // Gradients of one colour, or of none at all, are drawn as what they
        // look like: a plain fill is much cheaper, and an invisible pen is skipped.
        if (StylePalette::HeaderGradientStart == StylePalette::HeaderGradientEnd) {
            painter->setBrush(StylePalette::HeaderGradientStart);
        } else {
            QLinearGradient body(x, y, x, y + hh);
            body.setColorAt(0, StylePalette::HeaderGradientStart);
            body.setColorAt(1, StylePalette::HeaderGradientEnd);
            painter->setBrush(body);
        }
        if (StylePalette::HeaderSheen.alpha() == 0) {
            painter->setPen(Qt::NoPen);
        } else {
            // A sheen along the header's top edge, fading out within its upper third.
            QColor clear = StylePalette::HeaderSheen;
            clear.setAlphaF(0.0);
            QLinearGradient sheen(x, y, x, y + hh);
            sheen.setColorAt(0, StylePalette::HeaderSheen);
            sheen.setColorAt(0.36, clear);
            sheen.setColorAt(1.0, clear);
            painter->setPen(QPen(QBrush(sheen), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        }
    }
    // The rectangle over the lower half squares off the header's lower corners.
    painter->drawRoundedRect(QRect(int(x), int(y), int(w), int(hh - 1)), CornerRadius, CornerRadius);
    painter->drawRect(QRect(int(x), int(y + hh / 2), int(w), int(hh / 2)));

    painter->setPen(highlighted ? StylePalette::HighlightText : StylePalette::NodeTitleText);
    QTextOption title(Qt::AlignVCenter);
    title.setWrapMode(QTextOption::NoWrap);
    painter->drawText(QRectF(x + 6, y, w - 12, hh), m_header, title);

    // The separator under the header, invisible in this palette.
    if (StylePalette::Transparent.alpha() != 0) {
        painter->setPen(StylePalette::Transparent);
        painter->drawLine(QPoint(int(x), int(y + hh)), QPoint(int(x + w), int(y + hh)));
    }

    if ((option->state & QStyle::State_Selected) && m_drawSelection) {
        painter->setPen(QPen(StylePalette::Highlight, SelectionOutlineWidth, Qt::SolidLine, Qt::SquareCap,
                             Qt::BevelJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box, CornerRadius, CornerRadius);
    }
    painter->restore();
}

// The node keeps the selection rules itself. The base class sees every left
// gesture with Control held, so it only prepares and performs the drag and
// never changes the selection.
void Node::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QGraphicsRectItem::mousePressEvent(event);
        return;
    }
    const bool wasSelected = isSelected();
    m_shiftSelecting = event->modifiers().testFlag(Qt::ShiftModifier);
    if (m_shiftSelecting && selectionSpansGroupLevels()) {
        event->accept();
        return;
    }

    event->setModifiers(event->modifiers() | Qt::ControlModifier);
    QGraphicsRectItem::mousePressEvent(event);

    m_deselectOnRelease = false;
    if (m_shiftSelecting) {
        setSelected(!wasSelected);
        m_deselectOnRelease = wasSelected;
    } else if (!wasSelected) {
        // The scene's own clear tells of the whole deselection once, where
        // one item at a time would tell of each.
        if (QGraphicsScene* s = scene())
            s->clearSelection();
        setSelected(true);
    }
    // An already selected node keeps the others, so a drag moves them all.

    if (isSelected())
        Q_EMIT selected(this);
    else
        Q_EMIT deselected(this);
}

void Node::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_shiftSelecting && selectionSpansGroupLevels()) {
        event->accept();
        return;
    }
    QGraphicsRectItem::mouseMoveEvent(event);
    Q_EMIT moved(this, true);
}

void Node::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QGraphicsRectItem::mouseReleaseEvent(event);
        return;
    }
    if (m_shiftSelecting && selectionSpansGroupLevels()) {
        event->accept();
        return;
    }
    // Shifted off the press position, the release never counts as a click,
    // which would make the base class change the selection.
    event->setModifiers(event->modifiers() | Qt::ControlModifier);
    event->setScenePos(event->scenePos() + QPointF(1, 1));
    QGraphicsRectItem::mouseReleaseEvent(event);

    // The drag reselects what it moves: a Shift press that deselected wins.
    // The flag ends with its gesture: a later press that skips this node's
    // press handling (a group's arrow) must not deselect on its release.
    if (std::exchange(m_deselectOnRelease, false)) {
        setSelected(false);
        return;
    }
    Q_EMIT moveComplete(this);
}

bool Node::selectionSpansGroupLevels() const
{
    const QGraphicsScene* s = scene();
    if (!s)
        return false;
    for (QGraphicsItem* item : s->selectedItems()) {
        const Node* node = qgraphicsitem_cast<Node*>(item);
        if (node && node->groupNode() != m_groupNode)
            return true;
    }
    return false;
}

QVariant Node::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemSceneChange)
        m_enteringScene = value.value<QGraphicsScene*>() != nullptr;
    else if (change == ItemSceneHasChanged)
        m_enteringScene = false;
    if (scene() && (change == ItemSceneHasChanged || (change == ItemVisibleHasChanged && value.toBool())))
        layout();
    return QGraphicsRectItem::itemChange(change, value);
}

QRectF Node::boundingRect() const
{
    return rect().adjusted(-BoundingMargin, -BoundingMargin, BoundingMargin, BoundingMargin);
}

void Node::setInputValue(unsigned long, QVariant) {}

QString Node::inputDisplayNameOfFieldByIndex(unsigned long index) const
{
    return displayNameOf(fieldAt(m_inputFields, index));
}

QString Node::outputDisplayNameOfFieldByIndex(unsigned long index) const
{
    return displayNameOf(fieldAt(m_outputFields, index));
}

QString Node::inputDisplayNameOfFieldByAnchor(Anchor* anchor) const
{
    return displayNameOf(fieldAt(m_inputFields, indexOfAnchor(m_inputFields, anchor)));
}

QString Node::outputDisplayNameOfFieldByAnchor(Anchor* anchor) const
{
    return displayNameOf(fieldAt(m_outputFields, indexOfAnchor(m_outputFields, anchor)));
}

void Node::findClosestAnchor(const QPoint& point, Anchor::IODirection direction, const Anchor*,
                             Anchor** closestAnchor, float& closestDistance) const
{
    *closestAnchor = nullptr;
    closestDistance = NoAnchorDistance;
    if (direction == Anchor::Output)
        findClosest(m_outputFields, point, closestAnchor, closestDistance);
    else
        findClosest(m_inputFields, point, closestAnchor, closestDistance);
}

bool Node::isGroupNode() const
{
    return false;
}

int Node::type() const
{
    return Type;
}

void Node::setId(unsigned long id)
{
    m_id = id;
}

void Node::setHeader(const QString& header)
{
    m_header = header;
    update();
}

void Node::setName(const QString& name)
{
    m_name = name;
}

void Node::setGroupNode(Node* groupNode)
{
    m_groupNode = groupNode;
}

void Node::setFirstSelected(bool firstSelected)
{
    if (m_firstSelected == firstSelected)
        return;
    m_firstSelected = firstSelected;
    update();
}

void Node::setDrawSelection(bool drawSelection)
{
    m_drawSelection = drawSelection;
}

void Node::setDebugText(const QString& text)
{
    if (text.isEmpty()) {
        delete m_debugText;
        m_debugText = nullptr;
        return;
    }
    if (!m_debugText) {
        m_debugText = new QGraphicsTextItem(this);
        // Readable on the dark band over the dark graph.
        m_debugText->setDefaultTextColor(StylePalette::NodeTitleText);
    }
    m_debugText->setHtml(QStringLiteral("<div style=\"background-color: rgba(0,0,0,0.5);\">") + text
                         + QStringLiteral("</div>"));
    m_debugText->setPos(0, -m_debugText->boundingRect().height());
}

unsigned long Node::inputFieldCount() const
{
    return m_inputFields.size();
}

unsigned long Node::outputFieldCount() const
{
    return m_outputFields.size();
}

int Node::inputIndexOfFieldByName(const QString& name) const
{
    return indexOfName(m_inputFields, name);
}

int Node::outputIndexOfFieldByName(const QString& name) const
{
    return indexOfName(m_outputFields, name);
}

QString Node::inputNameOfFieldByIndex(unsigned long index) const
{
    return nameOf(fieldAt(m_inputFields, index));
}

QString Node::outputNameOfFieldByIndex(unsigned long index) const
{
    return nameOf(fieldAt(m_outputFields, index));
}

QString Node::inputNameOfFieldByAnchor(Anchor* anchor) const
{
    return nameOf(fieldAt(m_inputFields, indexOfAnchor(m_inputFields, anchor)));
}

QString Node::outputNameOfFieldByAnchor(Anchor* anchor) const
{
    return nameOf(fieldAt(m_outputFields, indexOfAnchor(m_outputFields, anchor)));
}

int Node::inputIndexOfFieldByAnchor(Anchor* anchor) const
{
    return indexOfAnchor(m_inputFields, anchor);
}

int Node::outputIndexOfFieldByAnchor(Anchor* anchor) const
{
    return indexOfAnchor(m_outputFields, anchor);
}

Anchor* Node::inputAnchorOfFieldByIndex(unsigned long index) const
{
    return anchorOf(fieldAt(m_inputFields, index));
}

Anchor* Node::outputAnchorOfFieldByIndex(unsigned long index) const
{
    return anchorOf(fieldAt(m_outputFields, index));
}

Anchor* Node::inputAnchorOfFieldByName(const QString& name) const
{
    return anchorOf(fieldAt(m_inputFields, indexOfName(m_inputFields, name)));
}

Anchor* Node::outputAnchorOfFieldByName(const QString& name) const
{
    return anchorOf(fieldAt(m_outputFields, indexOfName(m_outputFields, name)));
}

Anchor* Node::createAnchor(Anchor::IODirection direction)
{
    auto* anchor = new Anchor(this, direction);
    connect(anchor, qOverload<Anchor*, QGraphicsSceneMouseEvent*>(&Anchor::mousePressEvent), this,
            &Node::anchorMousePressEvent);
    connect(anchor, qOverload<Anchor*, QGraphicsSceneMouseEvent*>(&Anchor::mouseReleaseEvent), this,
            &Node::anchorMouseReleaseEvent);
    connect(anchor, qOverload<Anchor*, QGraphicsSceneMouseEvent*>(&Anchor::mouseMoveEvent), this,
            &Node::anchorMouseMoveEvent);
    return anchor;
}

void Node::anchorMousePressEvent(Anchor* anchor, QGraphicsSceneMouseEvent* event)
{
    Q_EMIT fieldAnchorPressEvent(this, anchor, event);
}

void Node::anchorMouseReleaseEvent(Anchor* anchor, QGraphicsSceneMouseEvent* event)
{
    Q_EMIT fieldAnchorReleaseEvent(this, anchor, event);
}

void Node::anchorMouseMoveEvent(Anchor* anchor, QGraphicsSceneMouseEvent* event)
{
    Q_EMIT fieldAnchorMoveEvent(this, anchor, event);
}

float Node::headerHeight()
{
    return float(headerLineHeight() + HeaderPadding);
}

QSizeF Node::headerSize() const
{
    const QFontMetricsF metrics(headerFont(QApplication::font().family()));
    return QSizeF(metrics.horizontalAdvance(m_header) + HeaderPadding + headerIconRoom(),
                  headerHeight() + HeaderGap);
}

qreal Node::headerIconRoom() const
{
    return 0;
}

void Node::setNodeLayout(Layout* newNodeLayout)
{
    m_nodeLayout = newNodeLayout;
    layout();
}

void Node::layout()
{
    // The node lays out once the scene has taken all of it.
    if (m_enteringScene)
        return;
    const QSizeF header = headerSize();
    float outputLabelWidth = 0;
    float inputLabelWidth = 0;
    const QSizeF rows = m_nodeLayout
        ? m_nodeLayout->calculateSize(&outputLabelWidth, &inputLabelWidth)
        : VerticalLayout::calculateSize(m_inputFields, m_outputFields, &outputLabelWidth, &inputLabelWidth);

    qreal width = std::max(rows.width(), header.width());
    if (width <= MinimumNodeWidth)
        width = MinimumNodeWidth;

    prepareGeometryChange();
    const QRectF box(rect().topLeft(), QSizeF(width, rows.height() + header.height()));
    setRect(box);
    m_backdrop->setTargetRect(QRectF(box.x(), box.y() + 1, box.width(), box.height() - 1));

    if (m_nodeLayout)
        m_nodeLayout->layout(float(width), outputLabelWidth, inputLabelWidth, float(header.height()));
    else
        VerticalLayout::layout(float(width), outputLabelWidth, inputLabelWidth, float(header.height()), m_inputFields,
                               m_outputFields);

    // An upper row's pop-ups and overlapping widgets lie above the rows below.
    const std::size_t count = m_inputFields.size();
    for (std::size_t i = 0; i < count; ++i)
        m_inputFields[i]->setZValue(qreal(count - i));

    Q_EMIT moved(this, false);
}

bool Node::focusNextPrevChild(bool next, const FieldBase* row, QGraphicsItem* focusItem)
{
    // Asked again while our own Tab travels (the widget handed the key back
    // to the scene): the widget did not move its focus internally.
    if (m_sendingTab)
        return false;

    QGraphicsScene* s = scene();
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(focusItem);
    QWidget* embedded = proxy ? proxy->widget() : nullptr;
    if (embedded && s) {
        QWidget* focusBefore = embedded->focusWidget();
        // A compound control moves its focus among its own parts first.
        if (focusBefore && hasTabFocusParts(embedded)) {
            QKeyEvent key(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier, QString(), false,
                          1);
            key.setAccepted(true);
            m_sendingTab = true;
            const bool handled = s->sendEvent(focusItem, &key);
            m_sendingTab = false;
            if (handled && key.isAccepted())
                return true;
        }
        // A control that cleared its own focus on the key wants it to leave;
        // giving it the focus again would start its walk anew.
        if (!focusBefore || embedded->focusWidget()) {
            // A control that takes the focus with the reason may pick a part of its own.
            embedded->setFocus(reason);
            QWidget* focusAfter = embedded->focusWidget();
            if (focusAfter && focusAfter != focusBefore && embedded->isAncestorOf(focusAfter))
                return true;
        }
    }
    return focusTabStop(next, row, focusItem);
}

std::vector<QGraphicsItem*> Node::tabStops() const
{
    return std::vector<QGraphicsItem*>(m_inputFields.begin(), m_inputFields.end());
}

bool Node::focusTabStop(bool next, const FieldBase* row, const QGraphicsItem* focusItem)
{
    QGraphicsScene* s = scene();
    if (!s)
        return false;
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    const std::vector<QGraphicsItem*> stops = tabStops();
    const int count = int(stops.size());
    const auto found = std::find_if(stops.begin(), stops.end(), [row, focusItem](const QGraphicsItem* stop) {
        return holdsFocus(stop, row, focusItem);
    });
    int index = found != stops.end() ? int(found - stops.begin()) : (next ? -1 : count);
    const int step = next ? 1 : -1;

    for (index += step; index >= 0 && index < count; index += step) {
        QGraphicsWidget* widget = focusWidgetOf(stops[std::size_t(index)]);
        if (!widget)
            continue;
        // The focus-in is sent once the widget is the scene's active window.
        widget->installEventFilter(this);
        widget->setFocus(reason);
        widget->removeEventFilter(this);
        s->setActiveWindow(widget);
        QFocusEvent focusIn(QEvent::FocusIn, reason);
        s->sendEvent(widget, &focusIn);
        if (auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(widget)) {
            if (QWidget* embedded = proxy->widget())
                embedded->setAttribute(Qt::WA_KeyboardFocusChange);
        }
        return true;
    }
    return false;
}

} // namespace Vellora
