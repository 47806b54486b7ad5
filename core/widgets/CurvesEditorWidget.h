#pragma once
// The curves editor: the editing area with gradient bars along its left and
// bottom edges showing the current channel's colour ramp, read and written as
// Vellora::Curves.
#include <QWidget>

#include <array>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/GradientStops.h"
#include "core/image/Image.h"
#include "core/ops/Gradients.h"
#include "core/widgets/CurvesWidget.h"

namespace Vellora {

class GradientWidget;

class VELLORA_EXPORT CurvesEditorWidget : public QWidget {
    Q_OBJECT
public:
    explicit CurvesEditorWidget(QWidget* parent = nullptr);

    Curves curves() const;
    void setCurves(const Curves& curves);
    void setChannel(CurvesWidget::Channel channel);
    CurvesWidget::Channel channel() const;
    // Fewer than two stops are ignored.
    void setChannelGradient(CurvesWidget::Channel channel, const std::vector<GradientStop>& stops);
    std::vector<GradientStop> channelGradient(CurvesWidget::Channel channel) const;
    void setGradientColorInterpolation(GradientColorInterpolation interpolation);
    GradientColorInterpolation gradientColorInterpolation() const;
    void showAllChannelCurves(bool show);
    void resetCurrentChannel();
    void setImage(const Image& image);

    CurvesWidget* curvesWidget() const { return m_curves; }
    GradientWidget* verticalGradientBar() const { return m_verticalBar; }
    GradientWidget* horizontalGradientBar() const { return m_horizontalBar; }

Q_SIGNALS:
    // The user changed the knots.
    void changed();

private:
    GradientWidget* m_verticalBar = nullptr;
    GradientWidget* m_horizontalBar = nullptr;
    CurvesWidget* m_curves = nullptr;
    std::array<std::vector<GradientStop>, 4> m_channelGradients;
};

} // namespace Vellora
