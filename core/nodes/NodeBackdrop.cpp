/*
 * Draws a soft shadow around a rectangle by nine-slicing. The first backdrop constructed paints a
 * small rounded square, blurs it and cuts the result into corner and edge pieces held in one
 * process-wide global, which later backdrops reuse. setTargetRect grows the item's rectangle by
 * the spread, and paint fits the pieces into it, corners at fixed size and edges stretched.
 */
#include "core/nodes/NodeBackdrop.h"

#include <QPainter>

#include "core/image/Image.h"
#include "core/image/RunStatus.h"
#include "core/image/color/ColorTransformer.h"
#include "core/nodes/NodeBackdrop_p.h"
#include "core/ops/GaussianBlur.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

namespace {

// Equals Spread plus ShadowCornerRadius, 17 + 8 = 25, so a corner piece holds the margin and the
// whole rounded corner of the shape. Two pieces take 50 of the image's 52 pixels, which leaves a
// middle strip for the edge slices.
constexpr int PieceSize = 25;
// How far the shadow reaches beyond the rectangle it surrounds.
constexpr int Spread = 17;
// The blurred image: a rounded square inset by the spread on every side.
constexpr int ShadowImageSize = 52;
constexpr qreal ShadowCornerRadius = 8;

Q_GLOBAL_STATIC(NodeBackdropPieces, sharedPieces)

void buildShadow(NodeBackdropPieces& pieces)
{
    QImage shape(ShadowImageSize, ShadowImageSize, QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    {
        // The inner block ends the painter before the blur reads the image. The square drawn is 52
        // - 2 * 17 = 18 pixels wide, from 17 to 35.
        QPainter painter(&shape);
        painter.setPen(Qt::NoPen);
        painter.setBrush(StylePalette::Shadow);
        painter.drawRoundedRect(QRectF(Spread, Spread, ShadowImageSize - 2 * Spread, ShadowImageSize - 2 * Spread),
                                ShadowCornerRadius, ShadowCornerRadius);
    }
    const Image blurred = GaussianBlur_CPU(Image(shape), Spread, Spread, GaussianEdge::Clamp, RunStatus{});
    const QImage shadow = ColorTransformer::toQImage(blurred, true);
    if (shadow.size() != QSize(ShadowImageSize, ShadowImageSize))
        return; // left empty: no shadow is drawn, the next backdrop tries again

    // With 52 and 25 this is 27, and middle is 26: the edge slices come from the strip between the
    // corner pieces.
    const int far = ShadowImageSize - PieceSize;
    const int middle = ShadowImageSize / 2;
    pieces.topRight = shadow.copy(far, 0, PieceSize, PieceSize);
    pieces.bottomLeft = shadow.copy(0, far, PieceSize, PieceSize);
    pieces.bottomRight = shadow.copy(far, far, PieceSize, PieceSize);
    pieces.left = shadow.copy(0, middle, PieceSize, 1);
    pieces.top = shadow.copy(middle, 0, 1, PieceSize);
    pieces.right = shadow.copy(far, middle, PieceSize, 1);
    pieces.bottom = shadow.copy(middle, far, 1, PieceSize);
    // Last: painting starts once the top-left piece exists.
    pieces.topLeft = shadow.copy(0, 0, PieceSize, PieceSize);
}

} // namespace

const NodeBackdropPieces& NodeBackdropSharedPieces()
{
    return *sharedPieces;
}

NodeBackdrop::NodeBackdrop(QGraphicsItem* parent)
    : QGraphicsRectItem(parent)
{
    if (sharedPieces->topLeft.isNull())
        buildShadow(*sharedPieces);
}

void NodeBackdrop::setTargetRect(const QRectF& target)
{
    const QRectF shadow = target.adjusted(-Spread, -Spread, Spread, Spread);
    if (shadow != rect())
        setRect(shadow);
}

void NodeBackdrop::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const NodeBackdropPieces& pieces = *sharedPieces;
    if (pieces.topLeft.isNull())
        return;

    const QRectF area = rect();
    // A target 200 wide gives an area 234 wide: right is 209 and edgeWidth 184, so the top edge
    // runs from 25 to 209 and meets the corner. Both are truncated alike, so they also meet at
    // fractional widths.
    const int right = int(area.width() - PieceSize);
    const int bottom = int(area.height() - PieceSize);
    const int edgeWidth = int(area.width() - 2 * PieceSize);
    const int edgeHeight = int(area.height() - 2 * PieceSize);

    painter->save();
    painter->translate(area.topLeft());
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(QPoint(0, 0), pieces.topLeft);
    painter->drawImage(QPoint(right, 0), pieces.topRight);
    painter->drawImage(QPoint(0, bottom), pieces.bottomLeft);
    painter->drawImage(QPoint(right, bottom), pieces.bottomRight);
    // Edges are stretched along the side; a shadow too small for them has none.
    if (edgeHeight > 0) {
        painter->drawImage(QRect(0, PieceSize, PieceSize, edgeHeight), pieces.left);
        painter->drawImage(QRect(right, PieceSize, PieceSize, edgeHeight), pieces.right);
    }
    if (edgeWidth > 0) {
        painter->drawImage(QRect(PieceSize, 0, edgeWidth, PieceSize), pieces.top);
        painter->drawImage(QRect(PieceSize, bottom, edgeWidth, PieceSize), pieces.bottom);
    }
    painter->restore();
}

int NodeBackdrop::type() const
{
    return Type;
}

} // namespace Vellora
