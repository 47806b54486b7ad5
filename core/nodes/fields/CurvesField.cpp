#include "core/nodes/fields/CurvesField.h"

#include <QGraphicsProxyWidget>

#include <utility>

#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/CurvesEditorWidget.h"

namespace Vellora {

namespace {

constexpr int EditorSide = 250;

} // namespace

CurvesField::CurvesField(QString name, QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
    , m_editor(new CurvesEditorWidget)
{
    m_editor->setFixedSize(EditorSide, EditorSide);
    RowControlDetail::PrepareControl(m_editor);
    connect(m_editor, &CurvesEditorWidget::changed, this, &CurvesField::valueChanged);
}

CurvesField::~CurvesField()
{
    RowControlDetail::ReleaseControl(this, m_editor, m_proxy);
}

Curves CurvesField::curves() const
{
    return m_editor->curves();
}

void CurvesField::setCurves(const Curves& curves)
{
    m_editor->setCurves(curves);
}

void CurvesField::setChannel(CurvesWidget::Channel channel)
{
    m_editor->setChannel(channel);
}

void CurvesField::setChannelGradient(CurvesWidget::Channel channel, const std::vector<GradientStop>& stops)
{
    m_editor->setChannelGradient(channel, stops);
}

void CurvesField::setGradientColorInterpolation(GradientColorInterpolation interpolation)
{
    m_editor->setGradientColorInterpolation(interpolation);
}

void CurvesField::showAllChannelCurves(bool show)
{
    m_editor->showAllChannelCurves(show);
}

void CurvesField::setImage(const Image& image)
{
    m_editor->setImage(image);
}

void CurvesField::resetCurrentChannel()
{
    m_editor->resetCurrentChannel();
}

float CurvesField::minWidth() const
{
    return EditorSide;
}

float CurvesField::minHeight() const
{
    return EditorSide;
}

void CurvesField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_editor, QPointF(0, 0));
}

void CurvesField::sizeChanged(float width, float, float)
{
    RowControlDetail::FixWidth(m_editor, width);
}

} // namespace Vellora
