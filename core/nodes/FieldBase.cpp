/*
 * Gives rows their default measures, taken from the label text in the field font, and applies the
 * geometry a layout chooses. Sizing sets the rectangle first and then calls the size hook, so an
 * override can already read the new rect().
 */
#include "core/nodes/FieldBase.h"

#include <QFontMetricsF>

#include <algorithm>
#include <utility>

#include "core/nodes/Anchor.h"
#include "core/nodes/FieldMetrics_p.h"

namespace Vellora {

FieldBase::FieldBase(QString name, QGraphicsItem* parent, Anchor* anchor, QString displayName)
    : QGraphicsRectItem(parent)
    , m_name(std::move(name))
    , m_anchor(anchor)
    , m_displayName(std::move(displayName))
{
    if (m_anchor) {
        m_anchor->setParentItem(this);
        // While the constructor runs, minHeight() resolves to the version in this class, so an
        // override plays no part in this placement.
        layout();
    }
}

void FieldBase::setDisplayName(const QString& displayName)
{
    m_displayName = displayName;
    // This only repaints; the new text's width counts from the next time a layout measures the
    // row.
    update();
}

void FieldBase::layout()
{
    if (!m_anchor)
        return;
    // A line height of 17 puts the 15-high anchor at y = 1.
    m_anchor->setPos(0, (minHeight() - AnchorSize) * 0.5);
    m_anchor->setRect(0, 0, AnchorSize, AnchorSize);
}

void FieldBase::setRect(double x, double y, double width, double height)
{
    QGraphicsRectItem::setRect(x, y, width, height);
}

void FieldBase::setRect(const QRectF& rect)
{
    QGraphicsRectItem::setRect(rect);
}

void FieldBase::setSize(float width, float height, float labelWidth)
{
    QGraphicsRectItem::setRect(0, 0, width, height);
    sizeChanged(width, height, labelWidth);
}

float FieldBase::minWidth() const
{
    return labelWidth() + (m_anchor ? float(AnchorLabelOffset) : 0.0f);
}

float FieldBase::minHeight() const
{
    return float(std::max(QFontMetricsF(FieldFont()).height(), FieldMinimumLineHeight));
}

float FieldBase::labelWidth() const
{
    return float(QFontMetricsF(FieldFont()).horizontalAdvance(m_displayName));
}

int FieldBase::type() const
{
    return Type;
}

// A row made inside an item that is already in a scene hears nothing while its
// own constructor runs, so it is told on its first visibility change instead.
QVariant FieldBase::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // Leaving a scene also reports ItemSceneHasChanged, hence the scene() test.
    if ((change == ItemVisibleHasChanged || change == ItemSceneHasChanged) && scene() && !m_addedToScene) {
        // Set before the call, so a change the hook itself causes cannot run it again.
        m_addedToScene = true;
        addedToScene();
    }
    return QGraphicsRectItem::itemChange(change, value);
}

void FieldBase::addedToScene() {}

void FieldBase::sizeChanged(float, float, float) {}

} // namespace Vellora
