#pragma once
// Every chain of transforms from one node (the base) to a node downstream (the
// child), with the product of each chain and its inverse, so that a canvas tool
// editing the base can map between its image and the image the canvas shows.
#include <QPoint>
#include <QPointF>
#include <QPolygon>
#include <QSize>
#include <QTransform>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Rect.h"
#include "core/image/transform/TransformMatrix.h"

namespace Vellora {

class VELLORA_EXPORT TransformSeries {
public:
    // One step of a path: a node's transform from the field the chain enters
    // through to the field it leaves through.
    struct Node {
        TransformMatrix matrix = TransformMatrix::Identity();
        Rect clip;
        int widthHint = -1;
        int heightHint = -1;
    };
    using Path = std::vector<Node>;

    TransformSeries() = default;

    bool empty() const { return m_paths.empty(); }
    unsigned int pathCount() const { return static_cast<unsigned int>(m_paths.size()); }

    // The clip size and size hint of the base's own step; (-1, -1) without paths.
    QSize baseSize() const;
    QSize baseInputSizeHint() const;

    bool mapFromBaseToChildNoClip(unsigned int path, const QPointF& in, QPointF& out) const;
    bool mapFromChildToBaseNoClip(unsigned int path, const QPointF& in, QPointF& out) const;
    bool transformFromBaseToChild(unsigned int path, QTransform& out) const;

    // The point on every path whose clips all accept it; false when none does.
    bool mapFromBaseToChild(const QPoint& in, std::vector<QPoint>& out) const;
    // The point on the first path whose clips accept it; `out` and `path` stay
    // untouched when none does. `path` may be null.
    bool mapFromChildToBase(const QPointF& in, QPointF& out, unsigned int* path) const;

    // Appends, per path, the outline of the base's output region in the child's image.
    void calculatePathPolygons(std::vector<QPolygon>& out) const;

    // Replaces the paths and computes their products and inverses.
    void setPaths(const std::vector<Path>& paths);

private:
    std::vector<Path> m_paths;
    // Per path: last x ... x first, base input to child output; and its inverse.
    std::vector<TransformMatrix> m_forward;
    std::vector<TransformMatrix> m_inverse;
};

} // namespace Vellora
