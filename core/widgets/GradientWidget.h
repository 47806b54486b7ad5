#pragma once
// A passive bar showing a colour gradient along one of four directions,
// blended in RGB or in CIELAB, over a checkerboard where any stop is
// translucent. No signals, no focus, no mouse.
#include <QImage>
#include <QRect>
#include <QWidget>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/GradientStops.h"
#include "core/ops/Gradients.h"

class QPainter;

namespace Vellora {

class VELLORA_EXPORT GradientWidget : public QWidget {
    Q_OBJECT
public:
    // The way from the stops' position 0 to position 1.
    enum Direction : int { LeftToRight = 0, RightToLeft = 1, TopToBottom = 2, BottomToTop = 3 };

    explicit GradientWidget(QWidget* parent = nullptr);

    std::vector<GradientStop> stops() const { return m_stops; }
    // Brought into shape with SanitizeGradientStops; repaints even when unchanged.
    void setStops(const std::vector<GradientStop>& stops);
    Direction direction() const { return m_direction; }
    void setDirection(Direction direction);
    GradientColorInterpolation colorInterpolation() const { return m_interpolation; }
    void setColorInterpolation(GradientColorInterpolation interpolation);

    // Paints the bar into `rect` of any painter.
    void paintGradientBar(QPainter& painter, const QRect& rect);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Direction m_direction = LeftToRight;
    GradientColorInterpolation m_interpolation = GradientColorInterpolation::RGB;
    std::vector<GradientStop> m_stops;
    // The CIELAB bar as last painted, at its size.
    QImage m_labBar;
};

} // namespace Vellora
