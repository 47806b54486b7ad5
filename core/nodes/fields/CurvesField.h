#pragma once
// A row holding a 250 x 250 curves editor, for plug-ins that build nodes in
// code. The value is the four knot lists; the editor's gradients, channel and
// histogram backdrop are set through the row.
// GUI thread only.
#include <QString>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/GradientStops.h"
#include "core/image/Image.h"
#include "core/nodes/InputField.h"
#include "core/ops/Gradients.h"
#include "core/widgets/CurvesWidget.h"

class QGraphicsProxyWidget;

namespace Vellora {

class CurvesEditorWidget;

class VELLORA_EXPORT CurvesField : public InputField {
    Q_OBJECT

public:
    CurvesField(QString name, QGraphicsItem* parent);
    ~CurvesField() override;

    Curves curves() const;
    void setCurves(const Curves& curves);
    void setChannel(CurvesWidget::Channel channel);
    void setChannelGradient(CurvesWidget::Channel channel, const std::vector<GradientStop>& stops);
    void setGradientColorInterpolation(GradientColorInterpolation interpolation);
    void showAllChannelCurves(bool show);
    // The histogram drawn behind the curves.
    void setImage(const Image& image);

    CurvesEditorWidget* editor() const { return m_editor; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }

    float minWidth() const override;
    float minHeight() const override;

public Q_SLOTS:
    void resetCurrentChannel();

Q_SIGNALS:
    // The user changed the knots.
    void valueChanged();

protected:
    void addedToScene() override;
    // The width follows the layout, with or without the proxy; the height stays.
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    CurvesEditorWidget* m_editor = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace Vellora
