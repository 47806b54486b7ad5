#pragma once
// Shows the histogram of an image: red, green and blue added together, one of
// them alone, or the luminance, on a linear or a base-2 logarithmic scale.
// Counting runs on the widget's own background queue; the previous histogram
// stays on screen until the new one is ready.
#include <QImage>
#include <QPointF>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"

class BackgroundWorkQueue;

namespace Vellora {

class VELLORA_EXPORT HistogramWidget : public QWidget {
    Q_OBJECT
public:
    enum Channel : int { RGB = 0, Red = 1, Green = 2, Blue = 3, Luminance = 4 };
    enum Scale : int { Linear = 0, Logarithmic = 1 };

    explicit HistogramWidget(QWidget* parent = nullptr);
    ~HistogramWidget() override;

    // Counts the image's histogram in the background with one bin per pixel
    // of the current width (2 to 256). Jobs still waiting are dropped; a null
    // image (a render that failed) changes nothing. Hides QWidget::update(),
    // which the widget keeps using to repaint itself.
    void update(Vellora::ImagePtr image);

    Channel channel() const { return m_channel; }
    void setChannel(Channel channel);
    Scale scale() const { return m_scale; }
    void setScale(Scale scale);

    // The shown histogram: luminance, red, green and blue (no lightness).
    const Image::Histogram& histogram() const { return m_histogram; }
    // The highest bin count of the shown channel.
    unsigned int highestValueCount() const { return m_highestValueCount; }

    QSize sizeHint() const override;

public Q_SLOTS:
    // The queue's result. Connect to the signal below with qOverload<>.
    void histogramBuilt(const QImage& image, int priority, const QVariant& userData);

Q_SIGNALS:
    // A new histogram is shown.
    void histogramBuilt();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void calculateHighestValueCount();
    void drawHistogram(QPainter& painter, const QColor& outline, const QColor& fill, std::vector<unsigned int>& bins);

    Channel m_channel = RGB;
    Scale m_scale = Logarithmic;
    Image::Histogram m_histogram;
    unsigned int m_highestValueCount = 0;
    std::vector<QPointF> m_polygon;
    BackgroundWorkQueue* m_queue = nullptr;
};

} // namespace Vellora
