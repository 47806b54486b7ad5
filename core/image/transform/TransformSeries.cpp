#include "core/image/transform/TransformSeries.h"

#include <Eigen/LU>

#include <cmath>
#include <limits>

namespace Vellora {

namespace {

using Vector = Eigen::Matrix<double, 3, 1>;

// Truncation toward zero that refuses what no int can hold (a point sent to
// infinity by a singular or degenerate matrix), instead of converting it blindly.
bool truncateToInt(double value, int& out)
{
    if (!std::isfinite(value))
        return false;
    value = std::trunc(value);
    if (value < double(std::numeric_limits<int>::min()) || value > double(std::numeric_limits<int>::max()))
        return false;
    out = int(value);
    return true;
}

bool projectToIntPoint(const Vector& v, QPoint& out)
{
    int x = 0;
    int y = 0;
    if (!truncateToInt(v.x() / v.z(), x) || !truncateToInt(v.y() / v.z(), y))
        return false;
    out = QPoint(x, y);
    return true;
}

// For outlines only: out-of-range coordinates are pinned to the int range.
int clampTruncate(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(std::trunc(value));
}

QPointF project(const TransformMatrix& matrix, const QPointF& in)
{
    const Vector v = matrix * Vector(in.x(), in.y(), 1.0);
    return QPointF(v.x() / v.z(), v.y() / v.z());
}

} // namespace

QSize TransformSeries::baseSize() const
{
    if (m_paths.empty() || m_paths.front().empty())
        return QSize(-1, -1);
    return m_paths.front().front().clip.size();
}

QSize TransformSeries::baseInputSizeHint() const
{
    if (m_paths.empty() || m_paths.front().empty())
        return QSize(-1, -1);
    const Node& node = m_paths.front().front();
    return QSize(node.widthHint, node.heightHint);
}

bool TransformSeries::mapFromBaseToChildNoClip(unsigned int path, const QPointF& in, QPointF& out) const
{
    if (path >= m_forward.size())
        return false;
    out = project(m_forward[path], in);
    return true;
}

bool TransformSeries::mapFromChildToBaseNoClip(unsigned int path, const QPointF& in, QPointF& out) const
{
    if (path >= m_inverse.size())
        return false;
    out = project(m_inverse[path], in);
    return true;
}

bool TransformSeries::transformFromBaseToChild(unsigned int path, QTransform& out) const
{
    if (path >= m_forward.size())
        return false;
    // Storage order m0 ... m8 is exactly Qt's m11 ... m33 under its row-vector convention.
    const double* m = m_forward[path].data();
    out.setMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    return true;
}

bool TransformSeries::mapFromBaseToChild(const QPoint& in, std::vector<QPoint>& out) const
{
    out.clear();
    for (const Path& path : m_paths) {
        Vector v(in.x(), in.y(), 1.0);
        QPoint point = in;
        bool accepted = true;
        for (const Node& node : path) {
            // The undivided vector travels on; only the check uses the divided point.
            v = node.matrix * v;
            if (!projectToIntPoint(v, point) || !node.clip.contains(point)) {
                accepted = false;
                break;
            }
        }
        if (accepted)
            out.push_back(point);
    }
    return !out.empty();
}

bool TransformSeries::mapFromChildToBase(const QPointF& in, QPointF& out, unsigned int* path) const
{
    for (std::size_t index = 0; index < m_paths.size(); ++index) {
        const Path& steps = m_paths[index];
        Vector v(in.x(), in.y(), 1.0);
        bool accepted = true;
        for (auto node = steps.rbegin(); node != steps.rend(); ++node) {
            QPoint point;
            if (!projectToIntPoint(v, point) || !node->clip.contains(point)) {
                accepted = false;
                break;
            }
            v = node->matrix.inverse() * v;
        }
        const QPointF point(v.x() / v.z(), v.y() / v.z());
        // A singular step sends the point nowhere; that is not a match.
        if (!accepted || !std::isfinite(point.x()) || !std::isfinite(point.y()))
            continue;
        out = point;
        if (path)
            *path = static_cast<unsigned int>(index);
        return true;
    }
    return false;
}

void TransformSeries::calculatePathPolygons(std::vector<QPolygon>& out) const
{
    for (const Path& path : m_paths) {
        if (path.empty()) {
            out.emplace_back();
            continue;
        }
        const Rect& baseClip = path.front().clip;
        QPolygon polygon;
        polygon << QPoint(0, 0) << QPoint(baseClip.right(), 0) << QPoint(baseClip.right(), baseClip.bottom())
                << QPoint(0, baseClip.bottom());
        // The base's own matrix is not applied: the outline starts in its output.
        for (std::size_t step = 1; step < path.size(); ++step) {
            const Node& node = path[step];
            for (QPoint& point : polygon) {
                const QPointF mapped = project(node.matrix, QPointF(point));
                point = QPoint(clampTruncate(mapped.x()), clampTruncate(mapped.y()));
            }
            QPolygon clip;
            clip << node.clip.topLeft() << node.clip.topRight() << node.clip.bottomRight() << node.clip.bottomLeft();
            polygon = polygon.intersected(clip);
        }
        out.push_back(polygon);
    }
}

void TransformSeries::setPaths(const std::vector<Path>& paths)
{
    m_paths = paths;
    // Rebuilt rather than appended, so product i always belongs to path i.
    m_forward.clear();
    m_inverse.clear();
    m_forward.reserve(paths.size());
    m_inverse.reserve(paths.size());
    for (const Path& path : paths) {
        TransformMatrix product = TransformMatrix::Identity();
        for (const Node& node : path)
            product = node.matrix * product;
        m_forward.push_back(product);
        // Adjugate over determinant; a singular path gives non-finite values, which
        // the mapping functions pass on or, when clipping, refuse.
        m_inverse.push_back(product.inverse());
    }
}

} // namespace Vellora
