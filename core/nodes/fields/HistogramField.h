#pragma once
// A row showing the histogram of an image, 182 wide and 150 high (75 when
// compressed), counted in the background. It holds no value and never takes
// the keyboard. GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/nodes/InputField.h"
#include "core/widgets/HistogramWidget.h"

class QGraphicsProxyWidget;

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

    HistogramWidget* histogram() const { return m_histogram; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }

    float minWidth() const override;
    float minHeight() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void histogramBuilt();

protected:
    void addedToScene() override;
    // The width follows the layout, with or without the proxy; the height stays.
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    HistogramWidget* m_histogram = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace Vellora
