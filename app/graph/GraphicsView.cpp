/*
 * Zooms, pans and fits the view of the node graph and paints its two-level grid. Every zoom, from
 * a slot, the wheel or a fit, ends in applyZoomStep, which changes the step count, the scale
 * factor, the view transform and the scroll ranges together; the caller then re-centres. A pan
 * lives from press to release: the press records the mouse position and scroll values, and each
 * move computes the new scroll values from them. Since centring and panning both work through the
 * scroll bars, ranges are widened before a position outside them is set.
 */
#include "app/graph/GraphicsView.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsSceneWheelEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVarLengthArray>
#include <QWheelEvent>

#include <cmath>

#include "app/graph/Graph.h"
#include "app/graph/GraphicsScene.h"
#include "app/snapshot/State.h"
#include "app/graph/Tether.h"
#include "core/nodes/Node.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/widgets/Palettes.h"

namespace NodeNetwork {

namespace {

// At 1.5 per step these limits give scales from about 0.13 to 3.375.
constexpr int MinimumStep = -5;
constexpr int MaximumStep = 3;
// How far the scroll bars reach before the view widens them: as far as nodes may lie.
constexpr int ScrollReach = NodeNetwork::StateNode::PositionReach;
// Both levels count from the scene origin, so every fifth minor line, at multiples of 205,
// coincides with a major one.
constexpr int MinorSpacing = 41;
constexpr int MajorSpacing = 5 * MinorSpacing;

// Presses on these items count as presses on the background.
bool isBackground(const QGraphicsItem* item)
{
    switch (item->type()) {
    case Tether::Type:
    case QGraphicsPathItem::Type:
    case QGraphicsPolygonItem::Type:
    case Vellora::NodeBackdrop::Type:
        return true;
    default:
        return false;
    }
}

bool isFinite(const QRectF& rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
        && std::isfinite(rect.height());
}

// Lines every `spacing` units from the first multiple at or before the edge
// (the remainder keeps the edge's sign), positions held in floats as the grid
// always was. A float too large to grow by the spacing ends the walk.
void addGridLines(QVarLengthArray<QLineF, 256>& lines, const QRectF& r, int spacing)
{
    // With spacing 41, an edge at 100.5 has remainder 18 and starts at 82.5, which the floor in
    // the walk turns into 82. An edge at -50 has remainder -9 and starts at -41, the first
    // multiple inside the rectangle.
    const auto start = [spacing](double edge) { return float(edge - std::fmod(std::trunc(edge), spacing)); };
    const auto walk = [spacing](float from, double end, const auto& add) {
        for (float at = from; at < end;) {
            add(std::floor(at));
            const float next = at + float(spacing);
            // Near 2^30 neighbouring floats lie 128 apart, so adding 41 rounds back to the same
            // value and the loop would never end.
            if (!(next > at))
                break;
            at = next;
        }
    };
    // The extra unit keeps a line that falls exactly on the far edge, since the walk stops short
    // of its end.
    walk(start(r.left()), r.left() + r.width() + 1, [&](double x) {
        lines.append(QLineF(x, std::floor(r.top()), x, std::floor(r.top() + r.height())));
    });
    walk(start(r.top()), r.top() + r.height() + 1, [&](double y) {
        lines.append(QLineF(std::floor(r.left()), y, std::floor(r.left() + r.width()), y));
    });
}

} // namespace

void DrawGrid(QPainter* painter, const QRectF& rect, QColor color, int spacing)
{
    // An infinite far edge would have the walk append lines until floats stop growing.
    if (spacing < 1 || !isFinite(rect))
        return;
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Width 0 makes the pen cosmetic, so the view's scale does not thicken the lines.
    painter->setPen(QPen(QBrush(color), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    QVarLengthArray<QLineF, 256> lines;
    addGridLines(lines, rect, spacing);
    painter->drawLines(lines.constData(), lines.size());
}

GraphicsView::GraphicsView(GraphicsScene* scene, Graph* graph)
    : QGraphicsView(scene)
    , m_graph(graph)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
    // The zoom code re-centres by itself; an anchor of Qt's would also move the scroll bars during
    // scale().
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setSceneRect(GraphicsScene::area());
    // Moves must arrive with no button down too, for mouseMoveEvent to restore the cursor over
    // empty space.
    viewport()->setMouseTracking(true);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setBackgroundBrush(StylePalette::CanvasBackground);
}

GraphicsView::~GraphicsView() = default;

// --- Zoom ------------------------------------------------------------------

bool GraphicsView::applyZoomStep(int steps)
{
    // The factor below depends only on the sign of `steps`, so callers pass +1 or -1; 2 would
    // count two steps but scale once.
    const int step = m_zoomStep + steps;
    if (step < MinimumStep || step > MaximumStep)
        return false;
    QScrollBar* const bars[2] = {horizontalScrollBar(), verticalScrollBar()};
    // Read before scale(), because Qt recomputes the ranges from the scene rectangle there and the
    // widened ones would be lost. Zooming in turns a minimum of -1000 into -1500.
    const int minimum[2] = {bars[0]->minimum(), bars[1]->minimum()};
    const int maximum[2] = {bars[0]->maximum(), bars[1]->maximum()};
    const double factor = steps > 0 ? 1.5 : 2.0 / 3.0;
    m_zoomStep = step;
    m_zoomScale *= float(factor);
    scale(factor, factor);
    // The scrolled distance grows with the scale.
    for (int i = 0; i < 2; ++i)
        bars[i]->setRange(int(minimum[i] * factor), int(maximum[i] * factor));
    return true;
}

void GraphicsView::zoomCenter(int steps)
{
    // centerOn is clamped to the scroll ranges; the lower minimum lets it reach points left of and
    // above the scene area.
    horizontalScrollBar()->setMinimum(-ScrollReach);
    verticalScrollBar()->setMinimum(-ScrollReach);
    const QRect contents = contentsRect();
    const QPointF centre = mapToScene(QPoint(qRound(contents.width() * 0.5), qRound(contents.height() * 0.5)));
    if (applyZoomStep(steps))
        centerOn(centre);
}

void GraphicsView::zoomIn()
{
    zoomCenter(1);
}

void GraphicsView::zoomOut()
{
    zoomCenter(-1);
}

void GraphicsView::resetZoom()
{
    // At most one of the two loops runs, and each stops at exactly 0, where the scale is back to 1
    // apart from rounding.
    while (m_zoomStep > 0)
        zoomCenter(-1);
    while (m_zoomStep < 0)
        zoomCenter(1);
}

void GraphicsView::fitRect(const QRectF& rect)
{
    // A stored rectangle comes from project files.
    if (!isFinite(rect))
        return;
    horizontalScrollBar()->setRange(-ScrollReach, ScrollReach);
    verticalScrollBar()->setRange(-ScrollReach, ScrollReach);
    // The tighter side decides: a 1000 by 500 rectangle in an 800 by 600 viewport gives min(0.8,
    // 1.2) = 0.8, hence step -1. A side of zero length gives infinity and leaves the choice to the
    // other.
    const float s =
        float(std::min(viewport()->width() / rect.width(), viewport()->height() / rect.height()));
    // The loop at the end takes its direction from the sign of the target alone, so it has to
    // start from step 0.
    resetZoom();
    centerOn(rect.center());

    // The largest step whose scale (1.5 to its power) does not exceed s.
    int target = 0;
    if (s > 1.5f) {
        target = s < 2.25f ? 1 : s < 3.375f ? 2 : 3;
    } else if (s < 1.0f) {
        if (s >= 2.0f / 3.0f) {
            target = -1;
        } else {
            target = -2;
            float threshold = 4.0f / 9.0f;
            // For s = 0.25 the thresholds 0.444 and 0.296 are both too large and 0.198 is not, so
            // the target goes from -2 to -4.
            while (s < threshold && target != -6) {
                --target;
                threshold *= 2.0f / 3.0f;
            }
        }
    }
    while (m_zoomStep != target) {
        const int before = m_zoomStep;
        zoomCenter(target > 0 ? 1 : -1);
        // A target of -6 lies beyond the lowest step: applyZoomStep refuses it, the step stays at
        // -5 and the loop has to end here.
        if (m_zoomStep == before)
            break;
    }
}

void GraphicsView::fitAllNodes()
{
    if (m_graph)
        fitRect(m_graph->nodesBoundingRect());
}

void GraphicsView::fitSelectedNode()
{
    if (!m_graph)
        return;
    // Uniting a null rectangle with another yields the other, so the scene origin does not stretch
    // the bounds.
    QRectF bounds;
    const std::vector<Vellora::Node*> selection = m_graph->selectedNodes();
    for (const Vellora::Node* node : selection)
        bounds = bounds.united(node->sceneBoundingRect());
    if (!selection.empty())
        fitRect(bounds);
}

void GraphicsView::save(State& state)
{
    const QRectF shown = mapToScene(viewport()->rect()).boundingRect();
    state.graphView = shown == m_shownForLoadedView ? m_loadedView : shown;
}

void GraphicsView::load(const State& state)
{
    const QRectF& stored = state.graphView;
    if (isFinite(stored) && stored.width() > 0 && stored.height() > 0)
        fitRect(stored);
    else
        fitAllNodes();
    // Kept even when all nodes were fitted instead, so saving an untouched view writes the stored
    // rectangle back as it was. What is shown can only be measured after the fit.
    m_loadedView = stored;
    m_shownForLoadedView = mapToScene(viewport()->rect()).boundingRect();
}

// --- Mouse -----------------------------------------------------------------

void GraphicsView::mousePressEvent(QMouseEvent* event)
{
    const QList<QGraphicsItem*> under = items(event->pos());
    // Looks at the whole stack under the mouse, so a node counts even with a connection line on
    // top of it.
    const bool overItem =
        std::any_of(under.begin(), under.end(), [](const QGraphicsItem* item) { return !isBackground(item); });
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Control without Alt falls through even over an item, so Control and the left button pan
    // there too. A plain middle press over an item belongs to the item.
    if (overItem && (!modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::AltModifier))) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::MiddleButton
        || (event->button() == Qt::LeftButton && modifiers.testFlag(Qt::ControlModifier))) {
        event->accept();
        m_panning = true;
        m_panStart = event->pos();
        m_panScrollStart[0] = horizontalScrollBar()->value();
        m_panScrollStart[1] = verticalScrollBar()->value();
        // Qt keeps override cursors on a stack; mouseReleaseEvent pops the one pushed here.
        QApplication::setOverrideCursor(QCursor(Qt::ClosedHandCursor));
        // Qt's own press handling is skipped for a pan, so the focus is taken from the focused
        // item here.
        if (scene())
            scene()->setFocusItem(nullptr, Qt::OtherFocusReason);
        return;
    }
    // An open popup must hear of a press outside it, to close.
    if (QApplication::activePopupWidget())
        QGraphicsView::mousePressEvent(event);
}

void GraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_panning) {
        QGraphicsView::mouseMoveEvent(event);
        if (items(event->pos()).isEmpty())
            viewport()->setCursor(cursor());
        return;
    }
    event->accept();
    // Both points are mapped through the same current scroll position, so it cancels out and only
    // the mouse's travel remains. Moving 30 pixels right at scale 1.5 gives -20 scene units, and
    // times the scale a scroll value 30 below the starting one.
    const QPointF start = mapToScene(m_panStart);
    const QPointF current = mapToScene(event->pos());
    const double delta[2] = {start.x() - current.x(), start.y() - current.y()};
    QScrollBar* const bars[2] = {horizontalScrollBar(), verticalScrollBar()};
    for (int i = 0; i < 2; ++i) {
        const int value = int(m_panScrollStart[i] + delta[i] * m_zoomScale);
        // setValue clamps to the range, so the range is stretched to hold the value first; this is
        // what lets a pan go on without bounds.
        bars[i]->setRange(std::min(bars[i]->minimum(), value), std::max(bars[i]->maximum(), value));
        bars[i]->setValue(value);
    }
}

void GraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_panning) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_panning = false;
    QApplication::restoreOverrideCursor();
}

void GraphicsView::wheelEvent(QWheelEvent* event)
{
    const QPoint position = event->position().toPoint();
    const QPoint angle = event->angleDelta();
    const bool horizontal = std::abs(angle.x()) > std::abs(angle.y());
    const int delta = horizontal ? angle.x() : angle.y();

    if (!event->modifiers().testFlag(Qt::ControlModifier)) {
        // Stays ignored unless an embedded control accepts the translated event below.
        event->ignore();
        if (!scene())
            return;
        for (QGraphicsItem* item : items(position)) {
            if (!item->isWidget())
                continue;
            QGraphicsSceneWheelEvent wheel(QEvent::GraphicsSceneWheel);
            wheel.setWidget(viewport());
            wheel.setScenePos(mapToScene(position));
            wheel.setScreenPos(event->globalPosition().toPoint());
            wheel.setButtons(event->buttons());
            wheel.setModifiers(event->modifiers());
            wheel.setDelta(delta);
            wheel.setOrientation(horizontal ? Qt::Horizontal : Qt::Vertical);
            // Qt creates events accepted; cleared, the flag tells afterwards whether something in
            // the scene took the wheel.
            wheel.setAccepted(false);
            QApplication::sendEvent(scene(), &wheel);
            if (wheel.isAccepted()) {
                event->accept();
                return;
            }
        }
        return;
    }

    // About the mouse: the scene point under it stays under it.
    event->accept();
    horizontalScrollBar()->setMinimum(-ScrollReach);
    verticalScrollBar()->setMinimum(-ScrollReach);
    const QPointF before = mapToScene(position);
    if (!applyZoomStep(delta > 0 ? 1 : -1))
        return;
    const QPointF after = mapToScene(position);
    const QPoint middle((viewport()->width() - 1) / 2, (viewport()->height() - 1) / 2);
    // If scene x 300 was under the mouse and 280 is after scaling, the centre moves by 20, which
    // brings 300 back under it.
    centerOn(mapToScene(middle) + (before - after));
}

// The base handlers of this and showEvent are left out on purpose: they recompute the scroll
// ranges from the scene rectangle and centre the view anew.
void GraphicsView::resizeEvent(QResizeEvent*) {}

void GraphicsView::showEvent(QShowEvent*) {}

bool GraphicsView::focusNextPrevChild(bool next)
{
    // The scene's function hides a non-virtual one of Qt's, so it is reached only through the
    // derived type.
    if (auto* graphScene = qobject_cast<GraphicsScene*>(scene()))
        return graphScene->focusNextPrevChild(next);
    return QGraphicsView::focusNextPrevChild(next);
}

void GraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawBackground(painter, rect);
    // Spans the whole view, whichever part is being repainted.
    const QRectF grid(mapToScene(QPoint(0, 0)), mapToScene(QPoint(width(), height())));
    DrawGrid(painter, grid, StylePalette::GridMinor, MinorSpacing);
    // Drawn second, to cover the minor lines it shares positions with.
    DrawGrid(painter, grid, StylePalette::GridMajor, MajorSpacing);
}

} // namespace NodeNetwork
