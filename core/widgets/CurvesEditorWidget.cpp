/*
 * Combines a curve editor with two gradient bars, one to its left and one below, that show the
 * colours of the channel being edited. The curves and the current channel live in the inner curves
 * widget, to which most calls are forwarded; this class itself keeps one gradient per channel.
 * Selecting a channel switches the curves and both bars together, and knot edits come back out
 * through the changed signal.
 */
#include "core/widgets/CurvesEditorWidget.h"

#include <QGridLayout>

#include "core/widgets/GradientWidget.h"

namespace Vellora {

namespace {

std::vector<GradientStop> FromBlackTo(unsigned short r, unsigned short g, unsigned short b)
{
    // Colour components and alpha are 16-bit, so 65535 is full intensity and both stops are
    // opaque.
    return {GradientStop{0.0f, 0, 0, 0, 65535}, GradientStop{1.0f, r, g, b, 65535}};
}

} // namespace

CurvesEditorWidget::CurvesEditorWidget(QWidget* parent) : QWidget(parent)
{
    // Channel values are used as indexes into this list, so its order has to follow
    // CurvesWidget::Channel, with RGB (black to white) first.
    m_channelGradients = {FromBlackTo(65535, 65535, 65535), FromBlackTo(65535, 0, 0), FromBlackTo(0, 65535, 0),
                          FromBlackTo(0, 0, 65535)};
    m_verticalBar = new GradientWidget(this);
    m_verticalBar->setDirection(GradientWidget::BottomToTop);
    m_horizontalBar = new GradientWidget(this);
    m_horizontalBar->setDirection(GradientWidget::LeftToRight);
    m_curves = new CurvesWidget(this);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_verticalBar, 0, 0, 1, 1);
    layout->addWidget(m_curves, 0, 1, 1, 1);
    layout->addWidget(m_horizontalBar, 1, 1, 1, 1);
    // Only the cell of the curves stretches; the bars keep their thickness and the bottom-left
    // cell stays empty, which lines each bar up with one side of the curves.
    layout->setRowStretch(0, 1);
    layout->setColumnStretch(1, 1);
    setStyleSheet(QStringLiteral("QWidget { background-color: rgba(0,0,0,0); }"));

    connect(m_curves, &CurvesWidget::knotsChanged, this, &CurvesEditorWidget::changed);
}

Curves CurvesEditorWidget::curves() const
{
    return Curves{m_curves->cubicSplineKnots(CurvesWidget::RGB), m_curves->cubicSplineKnots(CurvesWidget::Red),
                  m_curves->cubicSplineKnots(CurvesWidget::Green), m_curves->cubicSplineKnots(CurvesWidget::Blue)};
}

void CurvesEditorWidget::setCurves(const Curves& curves) { m_curves->setCurves(curves); }

void CurvesEditorWidget::setChannel(CurvesWidget::Channel channel)
{
    // A value outside the enum's range would index past the gradients, so it is ignored and the
    // current channel stays.
    if (channel < CurvesWidget::RGB || channel > CurvesWidget::Blue)
        return;
    m_curves->setChannel(channel);
    m_verticalBar->setStops(m_channelGradients[channel]);
    m_horizontalBar->setStops(m_channelGradients[channel]);
}

CurvesWidget::Channel CurvesEditorWidget::channel() const { return m_curves->channel(); }

std::vector<GradientStop> CurvesEditorWidget::channelGradient(CurvesWidget::Channel channel) const
{
    if (channel < CurvesWidget::RGB || channel > CurvesWidget::Blue)
        return {};
    return m_channelGradients[channel];
}

GradientColorInterpolation CurvesEditorWidget::gradientColorInterpolation() const
{
    // The setter writes both bars alike, so reading one is enough.
    return m_verticalBar->colorInterpolation();
}

void CurvesEditorWidget::setChannelGradient(CurvesWidget::Channel channel, const std::vector<GradientStop>& stops)
{
    // A gradient needs at least two stops; a shorter list leaves the stored one in place.
    if (stops.size() < 2 || channel < CurvesWidget::RGB || channel > CurvesWidget::Blue)
        return;
    m_channelGradients[channel] = stops;
    // A gradient for another channel is only stored, and reaches the bars when setChannel selects
    // that channel.
    if (channel == m_curves->channel()) {
        m_verticalBar->setStops(stops);
        m_horizontalBar->setStops(stops);
    }
}

void CurvesEditorWidget::setGradientColorInterpolation(GradientColorInterpolation interpolation)
{
    m_verticalBar->setColorInterpolation(interpolation);
    m_horizontalBar->setColorInterpolation(interpolation);
}

void CurvesEditorWidget::showAllChannelCurves(bool show) { m_curves->showAllChannelCurves(show); }

void CurvesEditorWidget::resetCurrentChannel() { m_curves->resetCurrentChannel(); }

void CurvesEditorWidget::setImage(const Image& image) { m_curves->setImage(image); }

} // namespace Vellora
