/*
 * Turns pointer and key input into edits of four knot lists and paints them over a histogram. A
 * press finds or inserts a knot and hands it to moveKnot, which also serves moves and releases and
 * decides whether the knot stays in its list. m_draggedKnot and m_draggedKnotInList carry the drag
 * between events, so switching the channel or replacing a list ends it. Knots are held in levels
 * from 0 to 65535 and become pixels for painting. The stored histogram height has to follow the
 * channel and the histogram, because painting scales the bins by it.
 */
#include "core/widgets/CurvesWidget.h"

#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/ops/CurveUtilities.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

namespace {

// Both knot coordinates run from 0 to this level, whatever size the widget has.
constexpr int MaxLevel = 65535;
// A press closer than this (5 % of the range, by x alone) grabs a knot.
constexpr int GrabDistance = 3277;

// Truncates toward zero; pointer positions far outside the widget saturate.
int TruncateSaturated(double value)
{
    // NaN passes through std::clamp unchanged, and converting it to int is undefined, so it is
    // caught first.
    if (std::isnan(value))
        return 0;
    // Half the int range leaves room to subtract a knot's x from the result without overflow.
    return int(std::clamp(value, double(INT_MIN / 2), double(INT_MAX / 2)));
}

const QColor& ChannelColor(CurvesWidget::Channel channel)
{
    switch (channel) {
    case CurvesWidget::Red:
        return CurvesPalette::CurveRed;
    case CurvesWidget::Green:
        return CurvesPalette::CurveGreen;
    case CurvesWidget::Blue:
        return CurvesPalette::CurveBlue;
    case CurvesWidget::RGB:
        break;
    }
    return CurvesPalette::CurveRGB;
}

} // namespace

CurvesWidget::CurvesWidget(QWidget* parent) : QWidget(parent)
{
    // Each channel starts as the straight diagonal, which maps every level to itself.
    for (auto& knots : m_knots)
        knots = {{0, 0}, {MaxLevel, MaxLevel}};
    // Delete and Backspace arrive only with the focus, which a click on the area gives.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_MouseTracking);
}

QSize CurvesWidget::sizeHint() const { return QSize(320, 320); }

bool CurvesWidget::isValidChannel(int channel) { return channel >= RGB && channel <= Blue; }

std::vector<CubicBezierSpline::Point> CurvesWidget::cubicSplineKnots(Channel channel) const
{
    return isValidChannel(channel) ? m_knots[std::size_t(channel)] : std::vector<CubicBezierSpline::Point>();
}

void CurvesWidget::setChannel(Channel channel)
{
    if (!isValidChannel(channel))
        return;
    // The dragged index belongs to the old channel's list; kept, the next mouse move would shift a
    // knot of the new one.
    m_draggedKnot = -1;
    m_draggedKnotInList = false;
    m_channel = channel;
    calculateHistogramHeight();
    update();
}

void CurvesWidget::showAllChannelCurves(bool show)
{
    if (show == m_showAllChannelCurves)
        return;
    m_showAllChannelCurves = show;
    update();
}

void CurvesWidget::setImage(const Image& image)
{
    if (image.width != 0 && image.height != 0) {
        image.BuildHistogram(m_histogram, false, true, true, true, true, 256);
        calculateHistogramHeight();
    } else {
        m_histogram.lightness.clear();
        m_histogram.red.clear();
        m_histogram.green.clear();
        m_histogram.blue.clear();
        m_histogramHeight = 0;
    }
    update();
}

void CurvesWidget::setHistogram(const Image::Histogram& histogram)
{
    m_histogram = histogram;
    // calculateHistogramHeight returns early when the red bins are empty, so without this reset
    // the previous histogram's height would survive.
    m_histogramHeight = 0;
    calculateHistogramHeight();
    update();
}

void CurvesWidget::setCurves(const Curves& curves)
{
    m_knots = {curves.rgb, curves.red, curves.green, curves.blue};
    // Lists from files or plug-ins may be short, unsorted or repeat an x;
    // dragging and the spline need them sorted, unique and two knots long.
    for (auto& knots : m_knots)
        ValidateCurve(knots);
    // A drag in progress would point into the old list.
    m_draggedKnot = -1;
    m_draggedKnotInList = false;
    update();
}

void CurvesWidget::resetCurrentChannel()
{
    // Replaces only the shown channel's list. Unlike setCurves this emits knotsChanged, even if
    // the curve was the diagonal already.
    m_knots[m_channel] = {{0, 0}, {MaxLevel, MaxLevel}};
    m_draggedKnot = -1;
    m_draggedKnotInList = false;
    Q_EMIT knotsChanged();
    update();
}

void CurvesWidget::deleteSelectedKnot()
{
    auto& knots = m_knots[m_channel];
    if (m_selectedKnot < 0)
        return;
    // A knot dragged past a neighbour is no longer in the list, so m_selectedKnot now indexes a
    // different knot there, and erasing by it would remove the wrong one.
    if (m_selectedKnot == m_draggedKnot && !m_draggedKnotInList) {
        // Dragged out of the list already: letting go of it is all that is left.
        m_draggedKnot = -1;
        m_selectedKnot = -1;
        Q_EMIT knotsChanged();
        update();
        return;
    }
    // With three knots one may go; with two the deletion is refused, as moveKnot reads a neighbour
    // for the first knot.
    if (m_selectedKnot >= int(knots.size()) || knots.size() < 3)
        return;
    knots.erase(knots.begin() + m_selectedKnot);
    if (m_selectedKnot == m_draggedKnot) {
        m_draggedKnot = -1;
        m_draggedKnotInList = false;
    }
    m_selectedKnot = -1;
    Q_EMIT knotsChanged();
    update();
}

// Scales levels to whole pixels, truncating: in a widget 320 wide, x = 32768 gives 160. The y is
// not flipped here, since paintEvent flips the painter.
QPoint CurvesWidget::knotPointToPaintPoint(const CubicBezierSpline::Point& knot) const
{
    return QPoint(int(float(knot.x) / 65535.0f * float(width())), int(float(knot.y) / 65535.0f * float(height())));
}

// With no knots or no width it returns index 0 and a distance of INT_MAX, which a caller must
// check before using the index.
int CurvesWidget::closestKnotIndexToPaintPoint(const QPointF& point, int* distance) const
{
    const auto& knots = m_knots[m_channel];
    int bestIndex = 0;
    int bestDistance = INT_MAX;
    if (!knots.empty() && width() > 0) {
        const int x = TruncateSaturated(65535.0 * (point.x() / width()));
        for (std::size_t i = 0; i < knots.size(); ++i) {
            const int d = std::abs(x - knots[i].x);
            if (d < bestDistance) {
                bestDistance = d;
                bestIndex = int(i);
            }
        }
    }
    if (distance)
        *distance = bestDistance;
    return bestIndex;
}

// Either grabs the nearest knot or inserts one before the first knot with a larger x, which keeps
// the list sorted. With knots at 0 and 65535 in a widget 320 wide, a press at pixel 160 gives x =
// 32767; the nearest knot is 32767 away, beyond GrabDistance, so a knot goes in at index 1.
void CurvesWidget::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (width() <= 0 || height() <= 0)
        return;
    auto& knots = m_knots[m_channel];
    int distance = INT_MAX;
    const int closest = closestKnotIndexToPaintPoint(event->localPos(), &distance);
    if (distance < GrabDistance) {
        m_draggedKnot = closest;
    } else {
        const int x = TruncateSaturated(65535.0 * (event->localPos().x() / width()));
        const auto after = std::find_if(knots.begin(), knots.end(),
                                        [x](const CubicBezierSpline::Point& knot) { return knot.x > x; });
        m_draggedKnot = int(after - knots.begin());
        // The y of 0 is a placeholder; the moveKnot call below sets the height from the pointer.
        knots.insert(after, CubicBezierSpline::Point{x, 0});
    }
    m_draggedKnotInList = true;
    m_selectedKnot = m_draggedKnot;
    moveKnot(event->localPos());
}

void CurvesWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    moveKnot(event->localPos());
}

// The last moveKnot runs before the drag is cleared, so the release position decides: an inner
// knot let go outside its neighbours stays out of the list for good.
void CurvesWidget::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    moveKnot(event->localPos());
    m_draggedKnot = -1;
    m_draggedKnotInList = false;
}

// Puts the dragged knot at the pointer, then checks its x against its neighbours. Moves without a
// drag arrive too, as mouse tracking is on, and end at the first test.
void CurvesWidget::moveKnot(const QPointF& position)
{
    if (m_draggedKnot < 0 || width() <= 0 || height() <= 0)
        return;
    auto& knots = m_knots[m_channel];
    const bool reinserted = !m_draggedKnotInList;
    if (reinserted) {
        // Back from outside its neighbours: it takes its old place again.
        m_draggedKnot = std::min(m_draggedKnot, int(knots.size()));
        knots.insert(knots.begin() + m_draggedKnot, CubicBezierSpline::Point{});
        m_draggedKnotInList = true;
    }

    const double w = width(), h = height();
    // x stays unclamped so that the neighbour tests below can see a pointer outside the widget.
    const int x = TruncateSaturated(position.x() / w * 65535.0);
    // Widget y grows downwards and levels grow upwards: at a height of 320, pointer y = 80 gives
    // 65535 * 240 / 320, truncated to 49151.
    const int y = std::clamp(TruncateSaturated(65535.0 * (h - position.y()) / h), 0, MaxLevel);
    // Taken after the insertion above, which may reallocate the list and would invalidate an
    // earlier reference.
    CubicBezierSpline::Point& knot = knots[std::size_t(m_draggedKnot)];
    // A knot just put back holds placeholder coordinates, so matching them does not mean that
    // nothing moved.
    if (!reinserted && knot.x == x && knot.y == y)
        return;
    knot = {x, y};

    const int index = m_draggedKnot;
    const int last = int(knots.size()) - 1;
    const int previous = index > 0 ? knots[std::size_t(index - 1)].x : -1;
    if (index == 0) {
        // End knots always stay. They stop one short of their neighbour, so the
        // list stays sorted without repeated x, as the spline expects.
        const int next = knots[1].x;
        // With the neighbour at 20000, a pointer at 25000 leaves the knot at 19999 and one at -500
        // leaves it at 0. The inner max keeps the upper bound from falling below 0, as std::clamp
        // requires.
        if (!(-1 < x && x < next))
            knot.x = std::clamp(x, 0, std::max(next - 1, 0));
    } else if (index == last) {
        // Mirrors the first knot: with the previous knot at 40000, a pointer at 30000 gives 40001
        // and one at 70000 gives 65535.
        if (!(previous < x && x <= MaxLevel - 1))
            knot.x = std::clamp(x, std::min(previous + 1, MaxLevel), MaxLevel);
    } else {
        const int next = knots[std::size_t(index + 1)].x;
        if (!(previous < x && x < next)) {
            // Outside its neighbours the knot leaves the list for as long as it stays there.
            knots.erase(knots.begin() + index);
            m_draggedKnotInList = false;
        }
    }
    Q_EMIT knotsChanged();
    update();
}

void CurvesWidget::keyPressEvent(QKeyEvent* event)
{
    // No key reaches the parent (in the graph it would act on the node).
    event->accept();
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        deleteSelectedKnot();
}

// Finds the tallest bin of the current channel's histogram, lightness for RGB. Without red bins
// the stored height is left as it was.
void CurvesWidget::calculateHistogramHeight()
{
    if (m_histogram.red.empty())
        return;
    const std::vector<unsigned int>* bins = &m_histogram.lightness;
    if (m_channel == Red)
        bins = &m_histogram.red;
    else if (m_channel == Green)
        bins = &m_histogram.green;
    else if (m_channel == Blue)
        bins = &m_histogram.blue;
    m_histogramHeight = bins->empty() ? 0 : *std::max_element(bins->begin(), bins->end());
}

void CurvesWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width(), h = height();
    painter.setPen(Qt::NoPen);
    painter.fillRect(rect(), CurvesPalette::Background);

    // Also keeps drawHistogram from dividing by zero.
    if (m_histogramHeight != 0) {
        // The master curve shows the lightness histogram.
        static const std::vector<unsigned int> Image::Histogram::*const Vectors[4] = {
            &Image::Histogram::lightness, &Image::Histogram::red, &Image::Histogram::green, &Image::Histogram::blue};
        drawHistogram(painter, m_histogram.*Vectors[m_channel]);
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen gridPen(CurvesPalette::Grid);
    gridPen.setCosmetic(true);
    painter.setPen(gridPen);
    for (int i = 1; i <= 7; ++i) {
        const int y = int(float(h) * 0.125f * float(i) + 0.5f);
        const int x = int(float(i) * float(w) * 0.125f + 0.5f);
        painter.drawLine(0, y, w, y);
        painter.drawLine(x, 0, x, h);
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.save();
    // From here to restore() y points up from the bottom edge, as knotPointToPaintPoint and
    // drawCurve need. The histogram and the grid are drawn before the flip.
    painter.translate(0, h);
    painter.scale(1, -1);

    if (m_showAllChannelCurves) {
        // The current channel is skipped and drawn after this loop, so its curve lies on top.
        for (Channel other : {Blue, Green, Red, RGB}) {
            if (other == m_channel)
                continue;
            painter.setPen(QPen(ChannelColor(other), 1));
            drawCurve(painter, m_knots[other]);
        }
    }
    const QColor& color = ChannelColor(m_channel);
    painter.setPen(QPen(color, 1));
    drawCurve(painter, m_knots[m_channel]);

    if (isEnabled()) {
        for (std::size_t i = 0; i < m_knots[m_channel].size(); ++i) {
            const QPoint p = knotPointToPaintPoint(m_knots[m_channel][i]);
            // QRect includes both corners, so -3 to +2 makes a circle 6 pixels across.
            const QRect ellipse(QPoint(p.x() - 3, p.y() - 3), QPoint(p.x() + 2, p.y() + 2));
            if (int(i) == m_selectedKnot && hasFocus()) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(color);
            } else {
                painter.setPen(QPen(color, 1));
                painter.setBrush(Qt::NoBrush);
            }
            painter.drawEllipse(ellipse);
        }
    }
    painter.restore();
}

// Spreads the bins over the full width, the tallest touching the top: at a height of 320, a bin
// with half the highest count lies at y = 160. Two extra points close the shape along the bottom;
// the outline leaves them out, so no line runs along the baseline.
void CurvesWidget::drawHistogram(QPainter& painter, const std::vector<unsigned int>& bins)
{
    const std::size_t n = bins.size();
    if (n < 2)
        return;
    const double w = contentsRect().width(), h = contentsRect().height();
    m_polygon.resize(n + 2);
    for (std::size_t i = 0; i < n; ++i)
        m_polygon[i] = QPointF(double(i) * w / double(n - 1), h - double(bins[i]) * h / double(m_histogramHeight));
    m_polygon[n] = QPointF(w, h);
    m_polygon[n + 1] = QPointF(0, h);

    painter.setPen(Qt::NoPen);
    painter.setBrush(CurvesPalette::HistogramFill);
    painter.drawPolygon(m_polygon.data(), int(n + 2), Qt::OddEvenFill);
    painter.setPen(QPen(CurvesPalette::HistogramOutline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(m_polygon.data(), int(n));
}

// Converts the knots to pixels first, then fits the spline and joins one sample per pixel column.
// The loop reads samples 0 to w - 1, so smoothSpline has to deliver at least w of them.
void CurvesWidget::drawCurve(QPainter& painter, const std::vector<CubicBezierSpline::Point>& knots)
{
    const int w = width(), h = height();
    if (w < 2 || knots.empty())
        return;
    std::vector<CubicBezierSpline::Point> points;
    points.reserve(knots.size());
    for (const CubicBezierSpline::Point& knot : knots) {
        const QPoint p = knotPointToPaintPoint(knot);
        points.push_back({p.x(), p.y()});
    }
    CubicBezierSpline spline;
    spline.setPoints(points);
    std::vector<float> samples;
    spline.smoothSpline(samples, w, h);
    std::vector<QLineF> segments;
    segments.reserve(std::size_t(w - 1));
    for (int i = 0; i + 1 < w; ++i)
        segments.emplace_back(i, samples[std::size_t(i)], i + 1, samples[std::size_t(i + 1)]);
    painter.drawLines(segments.data(), int(segments.size()));
}

} // namespace Vellora
