/*
 * Gives a canvas mode its default behaviour: it remembers the view, the scene, the canvas item and
 * the geometry it is told of, and converts points between the coordinate spaces. The conversions
 * form a chain: real to display by the size ratios, display to scene by the view's zoom and the
 * item's position, scene to view by the view's own transform. They read the stored state at each
 * call, so initialize and canvasGeometryChanged have to run first; until then ratio 1, zoom 1 and
 * origin 0 stand in.
 */
#include "core/plugin/ModeInterface.h"

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QIcon>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "core/image/Platform.h"

namespace Vellora {

namespace {

// A display-to-real ratio (or its inverse) in double, rounded to single
// precision. Sizes not known yet (-1) or empty give 1: the mappings then
// leave points alone instead of producing infinities.
float sizeRatio(int numerator, int denominator)
{
    if (numerator <= 0 || denominator <= 0)
        return 1.0f;
    return float(double(numerator) / double(denominator));
}

// Rounded to single precision like the ratios; a value beyond the float
// range stays as it is rather than overflowing.
qreal toSinglePrecision(qreal value)
{
    // NaN fails this comparison too and comes back unchanged.
    return std::abs(value) <= FLT_MAX ? qreal(float(value)) : value;
}

// A zoom of 0 (or a broken transform) counts as 1.
qreal usableScale(qreal scale)
{
    return scale != 0 && std::isfinite(scale) ? scale : 1.0;
}

// Whole view pixels, held inside the int range.
int toPixel(qreal value)
{
    // NaN would pass through rounding and clamping, and converting it to int is undefined; here it
    // fails both comparisons and gives 0.
    if (!std::isfinite(value))
        return value > 0 ? INT_MAX : value < 0 ? INT_MIN : 0;
    // The clamp has to precede the cast, because converting an out-of-range double to int is
    // undefined. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return int(std::clamp(std::round(value), qreal(INT_MIN), qreal(INT_MAX)));
}

QPoint toPixel(const QPointF& point)
{
    return QPoint(toPixel(point.x()), toPixel(point.y()));
}

} // namespace

// Pure in the class, yet a body is required because derived destructors call it. The view, scene
// and canvas item are plain pointers and are not deleted here.
ModeInterface::~ModeInterface() = default;

void ModeInterface::initialize(QGraphicsView* view, QGraphicsScene* scene, QGraphicsItem* canvasItem)
{
    m_view = view;
    m_scene = scene;
    m_canvasItem = canvasItem;
}

void ModeInterface::createToolButtons(std::vector<QToolButton*>&) {}

void ModeInterface::createDockWidgets(std::vector<QDockWidget*>&) {}

QWidget* ModeInterface::createStatusBarWidget()
{
    return nullptr;
}

void ModeInterface::show(unsigned long nodeId)
{
    m_nodeId = nodeId;
}

// The id from the last show is kept, so nodeId() still names that node after this default has run.
void ModeInterface::hide(bool) {}

void ModeInterface::canvasGeometryChanged(const QSize& displaySize, const QSize& realSize,
                                          const TransformSeries& transformSeries)
{
    // The mappings work out their ratios from these two sizes on each call, so no derived value
    // needs refreshing here.
    m_displaySize = displaySize;
    m_realSize = realSize;
    m_transformSeries = transformSeries;
}

void ModeInterface::canvasChanged(const ImagePtr& canvas)
{
    m_canvas = canvas;
}

void ModeInterface::currentToolAboutToChange() {}

void ModeInterface::currentToolChanged(const QString&) {}

void ModeInterface::nodeInputChanged(unsigned long, const QVariant&) {}

void ModeInterface::viewMouseMoveEvent(QMouseEvent*) {}

void ModeInterface::viewMousePressEvent(QMouseEvent*) {}

void ModeInterface::viewMouseReleaseEvent(QMouseEvent*) {}

void ModeInterface::viewMouseLeaveEvent(QEvent*) {}

void ModeInterface::viewKeyPressEvent(QKeyEvent*) {}

void ModeInterface::viewDrawOverCanvas(QPainter*, const QRectF&) {}

int ModeInterface::previewMode() const
{
    return 0;
}

bool ModeInterface::isPaintingMode() const
{
    return false;
}

void ModeInterface::emitInputValueChanged(unsigned long nodeId, unsigned long fieldIndex, RectT<int> updatedRect)
{
    // The integer second argument selects the overload that names a node, not the one that takes a
    // QVariant value.
    Q_EMIT inputValueChanged(std::uint64_t(nodeId), size_t(fieldIndex), updatedRect);
}

QToolButton* ModeInterface::createToolButton(const QString& toolTip, const QString& iconFile,
                                             const QKeySequence& shortcut)
{
    auto* button = new QToolButton;
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    // The two strings are joined as they are, so one of them has to supply the path separator.
    button->setIcon(QIcon(Platform::IconsDirectory() + iconFile));
    button->setShortcut(shortcut);
    return button;
}

QPointF ModeInterface::mapFromRealToDisplay(const QPointF& point) const
{
    // The final rounding can absorb the error of the ratio. With 3000 real and 1000 display
    // pixels, x = 300 times the single-precision third is about 100.000003, which rounds to
    // exactly 100.
    return QPointF(toSinglePrecision(point.x() * sizeRatio(m_displaySize.width(), m_realSize.width())),
                   toSinglePrecision(point.y() * sizeRatio(m_displaySize.height(), m_realSize.height())));
}

QPointF ModeInterface::mapFromDisplayToReal(const QPointF& point) const
{
    return QPointF(toSinglePrecision(point.x() * sizeRatio(m_realSize.width(), m_displaySize.width())),
                   toSinglePrecision(point.y() * sizeRatio(m_realSize.height(), m_displaySize.height())));
}

qreal ModeInterface::viewScaleX() const
{
    // m11 and m22 equal the zoom only while the view is neither rotated nor sheared.
    return m_view ? usableScale(m_view->transform().m11()) : 1.0;
}

qreal ModeInterface::viewScaleY() const
{
    return m_view ? usableScale(m_view->transform().m22()) : 1.0;
}

QPointF ModeInterface::scaleFromSceneToDisplay(const QPointF& point) const
{
    return QPointF(point.x() * viewScaleX(), point.y() * viewScaleY());
}

QPointF ModeInterface::scaleFromDisplayToScene(const QPointF& point) const
{
    return QPointF(point.x() / viewScaleX(), point.y() / viewScaleY());
}

QPointF ModeInterface::mapFromSceneToDisplay(const QPointF& point) const
{
    const QPointF origin = m_canvasItem ? m_canvasItem->scenePos() : QPointF();
    // The origin is in scene units, so it is subtracted before scaling: with the item at x = 10
    // and zoom 2, scene x 12 gives (12 - 10) * 2 = 4.
    return scaleFromSceneToDisplay(point - origin);
}

QPointF ModeInterface::mapFromDisplayToScene(const QPointF& point) const
{
    const QPointF origin = m_canvasItem ? m_canvasItem->scenePos() : QPointF();
    // Undoes mapFromSceneToDisplay in reverse order: 4 / 2 + 10 = 12.
    return scaleFromDisplayToScene(point) + origin;
}

// Without a view, view and scene coordinates coincide.
QPointF ModeInterface::mapFromViewToDisplay(const QPointF& point) const
{
    const QPoint pixel = toPixel(point);
    return mapFromSceneToDisplay(m_view ? m_view->mapToScene(pixel) : QPointF(pixel));
}

QPointF ModeInterface::mapFromDisplayToView(const QPointF& point) const
{
    const QPointF scene = mapFromDisplayToScene(point);
    // Mapping through viewportTransform() keeps the fractions, so rounding happens once, at the
    // very end.
    return QPointF(toPixel(m_view ? m_view->viewportTransform().map(scene) : scene));
}

QPointF ModeInterface::mapFromSceneToReal(const QPointF& point) const
{
    return mapFromDisplayToReal(mapFromSceneToDisplay(point));
}

QPointF ModeInterface::mapFromRealToScene(const QPointF& point) const
{
    return mapFromDisplayToScene(mapFromRealToDisplay(point));
}

QPointF ModeInterface::mapFromViewToReal(const QPointF& point) const
{
    const QPoint pixel = toPixel(point);
    return mapFromSceneToReal(m_view ? m_view->mapToScene(pixel) : QPointF(pixel));
}

QPointF ModeInterface::mapFromRealToView(const QPointF& point) const
{
    // Goes by way of the scene and not through mapFromDisplayToView, with the same single rounding
    // at the end.
    const QPointF scene = mapFromRealToScene(point);
    return QPointF(toPixel(m_view ? m_view->viewportTransform().map(scene) : scene));
}

QTransform ModeInterface::transformFromRealToDisplay() const
{
    // Uses the ratios of mapFromRealToDisplay, but points mapped through the matrix are not
    // rounded to single precision afterwards.
    return QTransform::fromScale(sizeRatio(m_displaySize.width(), m_realSize.width()),
                                 sizeRatio(m_displaySize.height(), m_realSize.height()));
}

QTransform ModeInterface::transformFromDisplayToReal() const
{
    return QTransform::fromScale(sizeRatio(m_realSize.width(), m_displaySize.width()),
                                 sizeRatio(m_realSize.height(), m_displaySize.height()));
}

QTransform ModeInterface::transformFromDisplayToView() const
{
    const QPointF origin = m_canvasItem ? m_canvasItem->scenePos() : QPointF();
    // In a QTransform product the left factor applies first, so the zoom is divided out before the
    // item's position is added. With zoom 2, item x 10 and scroll value 5, display x 4 becomes 12
    // in the scene, 24 after the view's transform and 19 after scrolling.
    QTransform transform = QTransform::fromScale(1.0 / viewScaleX(), 1.0 / viewScaleY())
        * QTransform::fromTranslate(origin.x(), origin.y());
    if (m_view) {
        transform *= m_view->transform();
        // Scrolling is in viewport pixels, so it has to follow the view's transform; a larger
        // scroll value moves the content left or up.
        transform *= QTransform::fromTranslate(-m_view->horizontalScrollBar()->value(),
                                               -m_view->verticalScrollBar()->value());
    }
    return transform;
}

QTransform ModeInterface::transformFromRealToView() const
{
    return transformFromRealToDisplay() * transformFromDisplayToView();
}

void ModeInterface::scaleFromRealToCanvas(float& scaleX, float& scaleY) const
{
    // 500 display pixels for 1000 real ones give 0.5; a display size larger than the real one, or
    // an unknown size, gives 1.
    scaleX = std::min(1.0f, sizeRatio(m_displaySize.width(), m_realSize.width()));
    scaleY = std::min(1.0f, sizeRatio(m_displaySize.height(), m_realSize.height()));
}

} // namespace Vellora
