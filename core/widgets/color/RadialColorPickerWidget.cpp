/*
 * Turns mouse positions into hue, saturation and lightness, and paints the disc, the bar and their
 * markers from those same three members. A press chooses disc or bar in m_dragMode; moves and the
 * release then go through dragTo until the mode returns to NoDrag. dragTo updates the members,
 * schedules a repaint and emits changed, while setColor only stores and repaints. Hit testing,
 * dragging and painting share the rectangle methods, and hueAndSaturationPoint has to stay the
 * inverse of HueOfOffset, or the marker would leave the pointer.
 */
#include "core/widgets/color/RadialColorPickerWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

#include "core/widgets/color/HslConversion_p.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

namespace {

constexpr float Pi = 3.14159265358979323846f;

// Straight below the centre is 360 (and 0), left 90, above 180, right 270.
float HueOfOffset(float dx, float dy)
{
    // With y growing downwards, an offset of (-10, 10) has the angle 135 degrees; adding 180 and
    // 90 gives 405, which wraps to 45, halfway between below and left. Exactly 360 is kept, so the
    // result is above 0 and at most 360.
    float hue = ((std::atan2(dy, dx) + Pi) / (2.0f * Pi)) * 360.0f + 90.0f;
    while (hue > 360.0f)
        hue -= 360.0f;
    return hue;
}

QPoint RoundedPosition(const QMouseEvent* event)
{
    // localPos can be fractional; 10.6 becomes 11, where a plain cast would give 10.
    return QPoint(int(std::lround(event->localPos().x())), int(std::lround(event->localPos().y())));
}

} // namespace

RadialColorPickerWidget::RadialColorPickerWidget(QWidget* parent) : QWidget(parent) { setMinimumSize(144, 132); }

void RadialColorPickerWidget::setColor(double hue, double saturation, double lightness)
{
    // Stored without clamping, so callers must keep the ranges: a saturation above 1 would place
    // the marker outside the disc.
    m_hue = hue;
    m_saturation = saturation;
    m_lightness = lightness;
    update();
}

void RadialColorPickerWidget::color(double& hue, double& saturation, double& lightness) const
{
    hue = m_hue;
    saturation = m_saturation;
    lightness = m_lightness;
}

QSize RadialColorPickerWidget::sizeHint() const { return QSize(204, 192); }

// The minimum size of 144 x 132 gives a disc of 120 pixels, the size hint of 204 x 192 one of 180.
// In both cases width and height allow the same size.
int RadialColorPickerWidget::hueAndSaturationCircleSize() const { return std::min(width() - 24, height() - 12); }

Rect RadialColorPickerWidget::hueAndSaturationCircleRect() const
{
    const int size = hueAndSaturationCircleSize();
    // The disc and the bar beside it (size + 12 wide) are centred together.
    return Rect((width() - size - 12) / 2, (height() - size) / 2, size, size);
}

Rect RadialColorPickerWidget::lightnessBarRect() const
{
    const Rect circle = hueAndSaturationCircleRect();
    return Rect(circle.right() + 8, circle.top(), 4, circle.height());
}

// Hue 90 at saturation 0.5 on a 180-pixel disc lies 45 pixels to the left of the centre.
QPoint RadialColorPickerWidget::hueAndSaturationPoint() const
{
    const Rect circle = hueAndSaturationCircleRect();
    const QPointF centre = circle.centerF();
    const double radius = (circle.width() * 0.5) * m_saturation;
    const float angle = float(m_hue / 360.0 * M_PI * 2.0);
    return QPoint(int(centre.x() - radius * std::sin(angle)), int(centre.y() + radius * std::cos(angle)));
}

void RadialColorPickerWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = RoundedPosition(event);
    // Tests the square around the disc, so a press in one of its corners also starts a drag;
    // dragTo then limits the saturation to 1.
    if (hueAndSaturationCircleRect().contains(position)) {
        m_dragMode = DragCircle;
    } else {
        // A hit area wider than the 4-pixel bar.
        Rect hitArea = lightnessBarRect();
        hitArea.setRight(hitArea.left() + 10);
        if (!hitArea.contains(position)) {
            event->ignore();
            return;
        }
        m_dragMode = DragLightness;
    }
    dragTo(position);
    event->accept();
}

void RadialColorPickerWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragMode == NoDrag)
        return;
    dragTo(RoundedPosition(event));
    event->accept();
}

void RadialColorPickerWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragMode == NoDrag)
        return;
    // Must come before the mode is reset, since dragTo does nothing under NoDrag and the final
    // position would be lost.
    dragTo(RoundedPosition(event));
    event->accept();
    m_dragMode = NoDrag;
}

void RadialColorPickerWidget::dragTo(const QPoint& position)
{
    if (m_dragMode == DragCircle) {
        const Rect circle = hueAndSaturationCircleRect();
        const QPointF centre = circle.centerF();
        const float dx = float(position.x() - centre.x());
        const float dy = float(position.y() - centre.y());
        m_hue = HueOfOffset(dx, dy);
        m_saturation = std::min(double(std::sqrt(dx * dx + dy * dy)) / (circle.width() * 0.5), 1.0);
    } else if (m_dragMode == DragLightness) {
        // The top of the bar is white: on a 180-pixel bar, 45 pixels below the top gives 1 - 0.25
        // = 0.75. Positions beyond either end stay at 1 or 0, so a drag may leave the bar.
        const Rect bar = lightnessBarRect();
        if (position.y() <= bar.top())
            m_lightness = 1.0;
        else if (position.y() < bar.bottom())
            m_lightness = 1.0 - double(float(position.y() - bar.top()) / float(bar.height()));
        else
            m_lightness = 0.0;
    } else {
        return;
    }
    update();
    Q_EMIT changed();
}

QImage RadialColorPickerWidget::hueAndSaturationCircleImage(int size, double lightness)
{
    QImage image(std::max(size, 0), std::max(size, 0), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    const float w = float(image.width()), h = float(image.height());
    const float cx = w * 0.5f, cy = h * 0.5f;
    const float radius = std::min(w * 0.5f, h * 0.5f);
    const float l = float(lightness);
    for (int y = 0; y < image.height(); ++y) {
        uchar* bytes = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, bytes += 4) {
            const float dx = float(x) - cx, dy = float(y) - cy;
            const float d = std::sqrt(dx * dx + dy * dy) / radius;
            if (d > 1.0f) {
                bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
                continue;
            }
            // At the very centre the saturation is 0: the plain grey of the lightness.
            const HslDetail::Rgb16 rgb = HslDetail::HslToRgb16(d == 0.0f ? 0.0f : HueOfOffset(dx, dy), d, l);
            // The rim fades out over its outer two hundredths.
            const float coverage = d <= 0.98f ? 1.0f : (1.0f - d) / 0.02f;
            const uchar alpha = d <= 0.98f ? 255 : uchar(coverage * 255.0f);
            // The format is premultiplied, so the colour is scaled by the same coverage as alpha.
            // At d = 0.99 the coverage is about 0.5, alpha becomes 127 and a full channel 127 too.
            // The bytes are written blue, green, red, alpha, which is this format's layout on a
            // little-endian machine.
            bytes[0] = uchar(float(rgb[2]) / 65535.0f * 255.0f * coverage);
            bytes[1] = uchar(float(rgb[1]) / 65535.0f * 255.0f * coverage);
            bytes[2] = uchar(float(rgb[0]) / 65535.0f * 255.0f * coverage);
            bytes[3] = alpha;
        }
    }
    return image;
}

void RadialColorPickerWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Rect circle = hueAndSaturationCircleRect();
    const Rect bar = lightnessBarRect();

    painter.drawImage(circle.topLeft(), hueAndSaturationCircleImage(circle.width(), m_lightness));

    QImage barImage(std::max(bar.width(), 0), std::max(bar.height(), 0), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < barImage.height(); ++y) {
        // Runs from 255 in the first row to just above black: the last of 180 rows gets 1.
        const int grey = int(255.0f * (1.0f - float(y) / float(barImage.height())));
        auto* row = reinterpret_cast<QRgb*>(barImage.scanLine(y));
        std::fill(row, row + barImage.width(), qRgba(grey, grey, grey, 255));
    }
    painter.drawImage(bar.topLeft(), barImage);

    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPoint p = hueAndSaturationPoint();
    painter.setPen(QPen(RadialPickerPalette::MarkerDark, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawEllipse(QRect(QPoint(p.x() - 5, p.y() - 5), QPoint(p.x() + 4, p.y() + 4)));
    painter.setPen(QPen(RadialPickerPalette::MarkerLight, 1));
    const QRect inner(QPoint(p.x() - 4, p.y() - 4), QPoint(p.x() + 3, p.y() + 3));
    painter.drawEllipse(inner);
    // The second pass blends over the first and makes the antialiased ring stronger.
    painter.drawEllipse(inner);

    painter.setRenderHint(QPainter::Antialiasing, false);
    // Reverses the mapping in dragTo: lightness 0.75 on a 180-pixel bar puts the handle's tip 45
    // pixels below the top.
    const int y0 = int(barImage.height() * (1.0 - m_lightness) + bar.top());
    const QPolygon handle({QPoint(bar.left() + 10, y0 - 5), QPoint(bar.left(), y0), QPoint(bar.left() + 10, y0 + 5)});
    painter.setPen(QPen(RadialPickerPalette::Outline, 1));
    painter.setBrush(RadialPickerPalette::Handle);
    painter.drawPolygon(handle, Qt::OddEvenFill);
}

} // namespace Vellora
