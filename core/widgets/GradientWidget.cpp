/*
 * Paints a gradient bar from a list of colour stops, in the widget itself or through any painter.
 * RGB blending is left to a Qt gradient on each paint, while other interpolations are rendered
 * into m_labBar and reused. That cached image is checked only for its size when painting, so each
 * setter that changes the look discards it and requests a repaint.
 */
#include "core/widgets/GradientWidget.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include "core/image/Color.h"
#include "core/image/Image.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"

namespace Vellora {

GradientWidget::GradientWidget(QWidget* parent) : QWidget(parent)
{
    // Opaque black to opaque white; positions run from 0 to 1 and colour parts from 0 to 65535.
    m_stops = {GradientStop{0.0f, 0, 0, 0, 65535}, GradientStop{1.0f, 65535, 65535, 65535, 65535}};
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QWidget { background: rgba(0,0,0,0); }"));
}

void GradientWidget::setStops(const std::vector<GradientStop>& stops)
{
    m_stops = stops;
    SanitizeGradientStops(m_stops);
    // A bar of unchanged size would otherwise be drawn again with the old stops.
    m_labBar = QImage();
    update();
}

void GradientWidget::setDirection(Direction direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    m_labBar = QImage();
    update();
}

void GradientWidget::setColorInterpolation(GradientColorInterpolation interpolation)
{
    if (interpolation == m_interpolation)
        return;
    m_interpolation = interpolation;
    m_labBar = QImage();
    update();
}

QSize GradientWidget::minimumSizeHint() const
{
    // Relies on the enum order: the two horizontal directions come before TopToBottom.
    return m_direction < TopToBottom ? QSize(200, 15) : QSize(15, 200);
}

void GradientWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    paintGradientBar(painter, QRect(0, 0, width(), height()));
}

void GradientWidget::paintGradientBar(QPainter& painter, const QRect& rect)
{
    const int w = rect.width(), h = rect.height();
    if (w <= 0 || h <= 0)
        return;

    // One stop with alpha below 65535 is enough; the checkerboard is drawn first so that it shows
    // through the gradient.
    const bool translucent =
        std::any_of(m_stops.begin(), m_stops.end(), [](const GradientStop& stop) { return stop.a != 65535; });
    if (translucent) {
        QImage checkerboard(w, h, QImage::Format_ARGB32_Premultiplied);
        Checkerboard(checkerboard, 8, 8, QColor(208, 208, 208), QColor(129, 129, 129));
        painter.drawImage(rect.topLeft(), checkerboard);
    }

    // In fractions of the bar: where position 0 and position 1 lie.
    QPointF start, end;
    switch (m_direction) {
    case LeftToRight:
        start = QPointF(0, 0), end = QPointF(1, 0);
        break;
    case RightToLeft:
        start = QPointF(1, 0), end = QPointF(0, 0);
        break;
    case TopToBottom:
        start = QPointF(0, 0), end = QPointF(0, 1);
        break;
    case BottomToTop:
        start = QPointF(0, 1), end = QPointF(0, 0);
        break;
    }

    if (m_interpolation == GradientColorInterpolation::RGB) {
        QLinearGradient gradient(start, end);
        // Makes start and end fractions of the filled rectangle, so (1, 0) is the right edge at
        // any width.
        gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
        for (const GradientStop& stop : m_stops)
            gradient.setColorAt(stop.position, ColorToQColor(Color(stop.r, stop.g, stop.b, stop.a)));
        painter.setPen(Qt::NoPen);
        painter.fillRect(rect, gradient);
        return;
    }

    // A discarded bar is a null image of size 0 x 0, which never matches here because w and h are
    // positive. A resize rebuilds the bar the same way.
    if (m_labBar.size() != QSize(w, h)) {
        Image bar{unsigned(w), unsigned(h)};
        bar.colorProfileHash = ColorManager::displayProfileAsHash();
        // Colour management off leaves no display profile; the blend still
        // needs an RGB profile to run in, and the screen then shows sRGB.
        if (bar.colorProfileHash == ColorProfileHash{})
            bar.colorProfileHash = DefaultDisplayProfileHash;
        GradientLinearGeometry geometry;
        // The same fractions of the bar as in the RGB branch, so both follow the direction alike.
        geometry.startX = float(start.x()), geometry.startY = float(start.y());
        geometry.endX = float(end.x()), geometry.endY = float(end.y());
        GradientLinear(bar, Rect(0, 0, w, h), geometry, m_stops, m_interpolation, {});
        m_labBar = ColorTransformer::toQImage(bar, true);
    }
    painter.drawImage(rect.topLeft(), m_labBar);
}

} // namespace Vellora
