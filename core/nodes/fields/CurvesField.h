#pragma once
// A row holding a 250 x 250 curves editor, for plug-ins that build nodes in
// code. The value is the four knot lists; the editor's gradients, channel and
// histogram backdrop are set through the row. The row holds all of it; the
// editor is made only while it is in use (core/nodes/SceneControl.h).
// GUI thread only.
#include <QString>

#include <array>
#include <functional>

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
class SceneControl;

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

    // The editor, made now when it is not and kept from then on.
    CurvesEditorWidget* editor() const;
    // Null while the editor is not in use.
    QGraphicsProxyWidget* proxy() const;

    float minWidth() const override;
    float minHeight() const override;

public Q_SLOTS:
    void resetCurrentChannel();

Q_SIGNALS:
    // The user changed the knots.
    void valueChanged();

protected:
    // The width follows the layout; the height stays.
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    // What the editor shows.
    struct EditorState {
        Curves curves;
        CurvesWidget::Channel channel = CurvesWidget::RGB;
        std::array<std::vector<GradientStop>, 4> gradients;
        GradientColorInterpolation interpolation{};
        bool allChannelsShown = true;
        Image::Histogram histogram;
    };
    static EditorState read(const CurvesEditorWidget& editor);
    static void apply(const EditorState& state, CurvesEditorWidget& editor);
    // Does `change` on the editor (or its stand-in) and reads what it shows back.
    void edit(const std::function<void(CurvesEditorWidget&)>& change);

    EditorState m_state;
    SceneControl* m_control = nullptr;
};

} // namespace Vellora
