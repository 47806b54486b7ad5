#pragma once
// The square editing area of a curves adjustment: the knots of one channel
// with the spline through them, the other channels' curves behind, the
// histogram of the image being adjusted and an 8 x 8 grid. Knots are added
// by pressing, moved by dragging (dragged past a neighbour they leave the list
// until they come back), and deleted with Backspace or Delete.
#include <QPointF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/Image.h"

namespace Vellora {

class VELLORA_EXPORT CurvesWidget : public QWidget {
    Q_OBJECT
public:
    // The order of the curves in Vellora::Curves.
    enum Channel : int { RGB = 0, Red = 1, Green = 2, Blue = 3 };

    explicit CurvesWidget(QWidget* parent = nullptr);

    std::vector<CubicBezierSpline::Point> cubicSplineKnots(Channel channel) const;
    Channel channel() const { return m_channel; }
    // Ends a drag; the selected index stays. Values other than the four are ignored.
    void setChannel(Channel channel);
    void showAllChannelCurves(bool show);
    bool allChannelCurvesShown() const { return m_showAllChannelCurves; }
    // Lightness, red, green and blue histograms of 256 bins; an empty image removes them.
    void setImage(const Image& image);
    // The histograms setImage counted, to show them again.
    const Image::Histogram& histogram() const { return m_histogram; }
    void setHistogram(const Image::Histogram& histogram);
    // Each list is made sorted and free of duplicates (ValidateCurve). Emits nothing.
    void setCurves(const Curves& curves);
    void resetCurrentChannel();
    // Removes the selected knot of the current channel, keeping two at least.
    void deleteSelectedKnot();

    int selectedKnotIndex() const { return m_selectedKnot; }
    int draggedKnotIndex() const { return m_draggedKnot; }
    // The highest count of the histogram the current channel shows.
    unsigned int histogramHeight() const { return m_histogramHeight; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void knotsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static bool isValidChannel(int channel);
    // In a painter whose y axis points up from the bottom-left corner.
    QPoint knotPointToPaintPoint(const CubicBezierSpline::Point& knot) const;
    // By x alone; the lowest index wins a tie.
    int closestKnotIndexToPaintPoint(const QPointF& point, int* distance = nullptr) const;
    void calculateHistogramHeight();
    void moveKnot(const QPointF& position);
    void drawHistogram(QPainter& painter, const std::vector<unsigned int>& bins);
    void drawCurve(QPainter& painter, const std::vector<CubicBezierSpline::Point>& knots);

    Channel m_channel = RGB;
    std::array<std::vector<CubicBezierSpline::Point>, 4> m_knots;
    bool m_showAllChannelCurves = true;
    int m_draggedKnot = -1;
    bool m_draggedKnotInList = false;
    int m_selectedKnot = -1;
    Image::Histogram m_histogram;
    unsigned int m_histogramHeight = 0;
    std::vector<QPointF> m_polygon;
};

} // namespace Vellora
