#pragma once
// The round part of the colour picker: a disc whose angle is the hue and whose
// radius is the saturation, painted for the current lightness, and a narrow
// lightness bar beside it. Holds the colour as hue, saturation and lightness;
// converting to RGB is the caller's business.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include "core/VelloraExport.h"
#include "core/image/Rect.h"

namespace Vellora {

class VELLORA_EXPORT RadialColorPickerWidget : public QWidget {
    Q_OBJECT
public:
    explicit RadialColorPickerWidget(QWidget* parent = nullptr);

    // Hue in degrees (0 to 360), saturation and lightness 0 to 1. Emits nothing.
    void setColor(double hue, double saturation, double lightness);
    void color(double& hue, double& saturation, double& lightness) const;

    // Geometry of the current size.
    int hueAndSaturationCircleSize() const;
    Rect hueAndSaturationCircleRect() const;
    Rect lightnessBarRect() const;
    // Where the marker of the current hue and saturation sits.
    QPoint hueAndSaturationPoint() const;

    // The disc of `size` x `size` pixels at `lightness`, as painted.
    static QImage hueAndSaturationCircleImage(int size, double lightness);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user dragged a new hue and saturation or lightness.
    void changed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum DragMode { DragCircle = 0, DragLightness = 1, NoDrag = 2 };

    void dragTo(const QPoint& position);

    double m_hue = 0.0;
    double m_saturation = 0.0;
    double m_lightness = 0.5;
    int m_dragMode = NoDrag;
};

} // namespace Vellora
