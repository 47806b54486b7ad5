/*
 * Turns mouse positions over a scaled picture into node ids and paints the node outlines on top of
 * it. Rectangles are stored unscaled and converted at each use with the current scale, so hit
 * tests and painting agree after a resize. A press remembers its node and the release compares
 * with it, while moves keep track of the hovered node. A click only emits a signal; the selection
 * changes when the owner calls the setters. An id of 0 means no node throughout.
 */
#include "app/batch/BatchProcessImagesGraphLabel.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/widgets/Palettes.h"

namespace {

// Position and size both scale from the top left corner: (100, 50, 40, 20) at 0.5 becomes (50, 25,
// 20, 10).
QRectF scaled(const QRectF& rect, qreal scale)
{
    return QRectF(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale);
}

QColor highlight(qreal alpha)
{
    QColor colour = StylePalette::Highlight;
    colour.setAlphaF(alpha);
    return colour;
}

QPen outline(Qt::PenStyle style, qreal alpha)
{
    return QPen(QBrush(highlight(alpha)), 1.0, style, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

BatchProcessImagesGraphLabel::BatchProcessImagesGraphLabel(QWidget* parent)
    : QLabel(parent)
{
    // Without tracking, move events arrive only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
}

void BatchProcessImagesGraphLabel::setup(const QHash<unsigned long, QRectF>& rects)
{
    m_nodeRects = rects;
    update();
}

void BatchProcessImagesGraphLabel::setSelectedImageOpenNode(unsigned long id)
{
    // Emits nothing, so a slot of nodeClicked can call it without starting a loop.
    m_selectedImageOpenNode = id;
    update();
}

void BatchProcessImagesGraphLabel::setSelectedRawImageOpenNode(unsigned long id)
{
    m_selectedRawImageOpenNode = id;
    update();
}

float BatchProcessImagesGraphLabel::pixmapScale() const
{
    const int pixmapWidth = pixmap(Qt::ReturnByValue).width();
    if (pixmapWidth <= 0)
        return 0.0f;
    // Taken from the width but applied to both axes, so the picture must keep its proportions.
    return float(width()) / float(pixmapWidth);
}

std::uint64_t BatchProcessImagesGraphLabel::nodeAtPoint(const QPoint& point) const
{
    const float scale = pixmapScale();
    if (scale <= 0.0f)
        return 0;
    // A QHash has no fixed order, so the answer is definite only where rectangles do not overlap.
    for (auto entry = m_nodeRects.cbegin(); entry != m_nodeRects.cend(); ++entry) {
        if (scaled(entry.value(), scale).contains(point))
            return entry.key();
    }
    return 0;
}

// Any button; QLabel's own handling (text selection, links) has no place here.
void BatchProcessImagesGraphLabel::mousePressEvent(QMouseEvent* event)
{
    m_pressedNode = nodeAtPoint(event->localPos().toPoint());
}

void BatchProcessImagesGraphLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressedNode == 0)
        return;
    const std::uint64_t id = nodeAtPoint(event->localPos().toPoint());
    const std::uint64_t pressed = m_pressedNode;
    // Cleared before the signal, so its slots find no press pending.
    m_pressedNode = 0;
    // A press on node 7 released over node 9 emits nothing.
    if (id == pressed && id != m_selectedImageOpenNode && id != m_selectedRawImageOpenNode)
        Q_EMIT nodeClicked(id);
}

void BatchProcessImagesGraphLabel::mouseMoveEvent(QMouseEvent* event)
{
    const std::uint64_t id = nodeAtPoint(event->localPos().toPoint());
    if (id == m_hoveredNode)
        return;
    m_hoveredNode = id;
    setCursor(id != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void BatchProcessImagesGraphLabel::paintEvent(QPaintEvent* event)
{
    // The picture goes first, and its painter must have finished before another one opens on this
    // widget.
    QLabel::paintEvent(event);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const float scale = pixmapScale();
    for (auto entry = m_nodeRects.cbegin(); entry != m_nodeRects.cend(); ++entry) {
        const std::uint64_t id = entry.key();
        // Tested before hovering, so a selected node keeps its solid outline under the mouse.
        if (id == m_selectedImageOpenNode || id == m_selectedRawImageOpenNode) {
            painter.setPen(outline(Qt::SolidLine, 1.0));
            painter.setBrush(highlight(0.25));
        } else if (id == m_hoveredNode) {
            painter.setPen(outline(Qt::DashLine, 0.9));
            painter.setBrush(highlight(0.1));
        } else {
            painter.setPen(outline(Qt::DashLine, 0.8));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawRect(scaled(entry.value(), scale));
    }
}
