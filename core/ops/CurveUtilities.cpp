#include "core/ops/CurveUtilities.h"

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>

#include "core/image/ParallelRows_p.h"

namespace Vellora {

namespace {

constexpr int MaxCoordinate = 65535;
constexpr int TableSize = 65536;
// Rows per task of the table look-up.
constexpr unsigned int RowGrain = 64;

using Point = CubicBezierSpline::Point;
using Table = std::vector<unsigned short>;

Table BuildTable(std::vector<Point> const& points)
{
    // Callers may hand over lists that never went through validation; the
    // spline needs sorted, distinct knots and an empty list gives no table at all.
    std::vector<Point> knots = points;
    ValidateCurve(knots);
    CubicBezierSpline spline;
    spline.setPoints(knots);
    Table table;
    spline.roundedSpline(table, TableSize, MaxCoordinate);
    return table;
}

} // namespace

bool IsCurveLinear(std::vector<Point> const& points)
{
    return points.size() == 2 && points[0].x == 0 && points[0].y == 0 && points[1].x == MaxCoordinate &&
           points[1].y == MaxCoordinate;
}

void SetCurveLinear(std::vector<Point>& points)
{
    points.clear();
    points.push_back({0, 0});
    points.push_back({MaxCoordinate, MaxCoordinate});
}

void SetCurvesLinear(Curves& curves)
{
    SetCurveLinear(curves.rgb);
    SetCurveLinear(curves.red);
    SetCurveLinear(curves.green);
    SetCurveLinear(curves.blue);
}

void ValidateCurve(std::vector<Point>& points)
{
    if (points.size() < 2) {
        SetCurveLinear(points);
        return;
    }

    // Clamp before removing duplicates, so knots pushed onto the same edge
    // collapse into one instead of leaving two knots on one x.
    for (Point& point : points) {
        point.x = std::clamp(point.x, 0, MaxCoordinate);
        point.y = std::clamp(point.y, 0, MaxCoordinate);
    }
    // Stable, so the knot that survives a tie on x is always the earlier one.
    std::stable_sort(points.begin(), points.end(), [](Point const& a, Point const& b) { return a.x < b.x; });
    points.erase(std::unique(points.begin(), points.end(), [](Point const& a, Point const& b) { return a.x == b.x; }),
                 points.end());

    // A single knot is no curve: the spline would draw nothing before it.
    if (points.size() < 2)
        SetCurveLinear(points);
}

void ValidateCurves(Curves& curves)
{
    ValidateCurve(curves.rgb);
    ValidateCurve(curves.red);
    ValidateCurve(curves.green);
    ValidateCurve(curves.blue);
}

Image CurvesRGB(Image const& image, std::vector<Point> const& red, std::vector<Point> const& green,
                std::vector<Point> const& blue)
{
    if (IsCurveLinear(red) && IsCurveLinear(green) && IsCurveLinear(blue))
        return image;

    Image result(image.width, image.height);
    if (!result.data || !image.data || result.byteSize != image.byteSize)
        return result;

    Table redTable, greenTable, blueTable;
    // Isolated: the caller may hold a lock that an outer task stolen here would want.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_invoke([&] { redTable = BuildTable(red); }, [&] { greenTable = BuildTable(green); },
                             [&] { blueTable = BuildTable(blue); });
    });

    const unsigned short* rt = redTable.data();
    const unsigned short* gt = greenTable.data();
    const unsigned short* bt = blueTable.data();
    const unsigned int width = image.width;
    ParallelRuns(0u, image.height, RowGrain, [&](unsigned int first, unsigned int last) {
        const unsigned short* source = image.data + image.pixelOffset(0, first);
        unsigned short* target = result.data + result.pixelOffset(0, first);
        const std::uint64_t pixels = std::uint64_t(last - first) * width;
        for (std::uint64_t i = 0; i < pixels; ++i, source += 4, target += 4) {
            target[0] = rt[source[0]];
            target[1] = gt[source[1]];
            target[2] = bt[source[2]];
            target[3] = source[3];
        }
    });
    return result;
}

} // namespace Vellora
