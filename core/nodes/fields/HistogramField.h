#pragma once
// A row showing the histogram of an image, 182 wide and 150 high (75 when
// compressed), counted in the background. It holds no value and never takes
// the keyboard. Nothing about it is interactive, so its histogram widget is
// never shown in the scene: the row paints it, and makes it only once there
// is an image to count (until then it paints the empty histogram itself).
// GUI thread only.
#include <QString>

#include <memory>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/nodes/InputField.h"
#include "core/widgets/HistogramWidget.h"

namespace Vellora {

class VELLORA_EXPORT HistogramField : public InputField {
    Q_OBJECT

public:
    HistogramField(QString name, HistogramWidget::Channel channel, HistogramWidget::Scale scale,
                   QGraphicsItem* parent);
    ~HistogramField() override;

    // Counts the image in the background; histogramBuilt follows.
    void setImage(Vellora::ImagePtr image);
    void setChannel(HistogramWidget::Channel channel);
    void setScaleMode(HistogramWidget::Scale scale);
    void setCompressedHeight(bool compressed);

    // The histogram widget, made now when it is not.
    HistogramWidget* histogram() const;

    float minWidth() const override;
    float minHeight() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void histogramBuilt();

protected:
    // The width follows the layout; the height stays.
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    int height() const;

    HistogramWidget::Channel m_channel;
    HistogramWidget::Scale m_scale;
    bool m_compressed = false;
    int m_width;
    mutable std::unique_ptr<HistogramWidget> m_histogram;
};

} // namespace Vellora
