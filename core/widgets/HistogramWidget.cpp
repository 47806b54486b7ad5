#include "core/widgets/HistogramWidget.h"

#include <QMetaType>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/image/BackgroundWorkQueue.h"
#include "core/widgets/Palettes.h"

namespace Vellora {
namespace HistogramDetail {

// One counting job's histogram. The job and the widget share it, so a widget
// destroyed mid-job leaves the job writing into memory it still owns. The
// flag publishes the finished counts to the GUI thread; a job that never
// finished (it threw) leaves it false and its histogram is not shown.
struct HistogramBuildJob {
    Image::Histogram histogram;
    std::atomic<bool> done{false};
};

} // namespace HistogramDetail
} // namespace Vellora

using HistogramBuildJobPtr = std::shared_ptr<Vellora::HistogramDetail::HistogramBuildJob>;
Q_DECLARE_METATYPE(HistogramBuildJobPtr)

namespace Vellora {

namespace {

unsigned int HighestCount(std::initializer_list<const std::vector<unsigned int>*> vectors)
{
    unsigned int highest = 0;
    for (const std::vector<unsigned int>* bins : vectors)
        if (!bins->empty())
            highest = std::max(highest, *std::max_element(bins->begin(), bins->end()));
    return highest;
}

} // namespace

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent), m_queue(new BackgroundWorkQueue(this))
{
    setFocusPolicy(Qt::NoFocus);
    connect(m_queue, qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished), this,
            qOverload<const QImage&, int, const QVariant&>(&HistogramWidget::histogramBuilt));
}

// A job still running keeps its own histogram and image alive; the queue lets
// go of it without waiting.
HistogramWidget::~HistogramWidget() { delete m_queue; }

void HistogramWidget::update(ImagePtr image)
{
    if (!image)
        return;
    // The drawing needs two points at least (one bin would divide by zero).
    const unsigned int bins = (unsigned int)std::clamp(width(), 2, 256);
    auto job = std::make_shared<HistogramDetail::HistogramBuildJob>();
    m_queue->queueWork(
        std::function<QImage()>([job, image, bins]() {
            image->BuildHistogram(job->histogram, true, false, true, true, true, bins);
            job->done.store(true, std::memory_order_release);
            return QImage();
        }),
        0, true, false, QVariant::fromValue(job));
}

void HistogramWidget::histogramBuilt(const QImage&, int, const QVariant& userData)
{
    const HistogramBuildJobPtr job = userData.value<HistogramBuildJobPtr>();
    if (!job || !job->done.load(std::memory_order_acquire))
        return;
    std::swap(m_histogram, job->histogram);
    calculateHighestValueCount();
    m_polygon.resize(m_histogram.red.size() + 2);
    QWidget::update();
    Q_EMIT histogramBuilt();
}

void HistogramWidget::setChannel(Channel channel)
{
    if (channel == m_channel)
        return;
    m_channel = channel;
    calculateHighestValueCount();
    QWidget::update();
}

void HistogramWidget::setScale(Scale scale)
{
    m_scale = scale;
    QWidget::update();
}

QSize HistogramWidget::sizeHint() const { return QSize(200, minimumHeight()); }

void HistogramWidget::calculateHighestValueCount()
{
    if (m_histogram.red.empty())
        return;
    switch (m_channel) {
    case RGB:
        m_highestValueCount = HighestCount({&m_histogram.red, &m_histogram.green, &m_histogram.blue});
        break;
    case Red:
        m_highestValueCount = HighestCount({&m_histogram.red});
        break;
    case Green:
        m_highestValueCount = HighestCount({&m_histogram.green});
        break;
    case Blue:
        m_highestValueCount = HighestCount({&m_histogram.blue});
        break;
    case Luminance:
        m_highestValueCount = HighestCount({&m_histogram.luminance});
        break;
    }
}

void HistogramWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.fillRect(contentsRect(), HistogramPalette::Background);
    if (m_histogram.red.empty())
        return;

    painter.translate(contentsRect().topLeft());
    switch (m_channel) {
    case RGB:
        // Overlaps add up: all three give white, red and green yellow.
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        drawHistogram(painter, QColor(0, 0, 255, 255), QColor(0, 0, 255, 128), m_histogram.blue);
        drawHistogram(painter, QColor(0, 255, 0, 255), QColor(0, 255, 0, 128), m_histogram.green);
        drawHistogram(painter, QColor(255, 0, 0, 255), QColor(255, 0, 0, 128), m_histogram.red);
        break;
    case Red:
        drawHistogram(painter, QColor(255, 0, 0, 255), QColor(255, 0, 0, 128), m_histogram.red);
        break;
    case Green:
        drawHistogram(painter, QColor(0, 255, 0, 255), QColor(0, 255, 0, 128), m_histogram.green);
        break;
    case Blue:
        drawHistogram(painter, QColor(0, 0, 255, 255), QColor(0, 0, 255, 128), m_histogram.blue);
        break;
    case Luminance:
        drawHistogram(painter, QColor(255, 255, 255, 255), QColor(255, 255, 255, 128), m_histogram.luminance);
        break;
    }
}

void HistogramWidget::drawHistogram(QPainter& painter, const QColor& outline, const QColor& fill,
                                    std::vector<unsigned int>& bins)
{
    const std::size_t n = bins.size();
    if (n < 2)
        return;
    const bool logarithmic = m_scale == Logarithmic;
    const double w = contentsRect().width();
    const double h = contentsRect().height();
    const double top = logarithmic ? std::log2(double(m_highestValueCount)) : double(m_highestValueCount);
    // A tallest bin of 0 (or of 1 on the log scale) has no height to scale by:
    // everything lies on the baseline.
    const double yScale = top > 0.0 ? h / top : 0.0;
    const double xStep = w / double(n - 1);

    m_polygon.resize(n + 2);
    for (std::size_t i = 0; i < n; ++i) {
        double value = 0.0;
        if (bins[i] != 0)
            value = logarithmic ? std::log2(double(bins[i])) : double(bins[i]);
        m_polygon[i] = QPointF(double(i) * xStep, h - value * yScale);
    }
    m_polygon[n] = QPointF(w, h);
    m_polygon[n + 1] = QPointF(0.0, h);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(m_polygon.data(), int(n + 2), Qt::OddEvenFill);

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(m_polygon.data(), int(n));
}

} // namespace Vellora
