#pragma once
// Checks on graphics scenes: what a view would show of a scene rectangle,
// where something was drawn in such a picture, and whether a change made the
// scene repaint an area.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>

#include <functional>

class QGraphicsScene;

namespace VelloraTest {

// `source` of the scene drawn over `background`, `scale` image pixels per
// scene unit (premultiplied ARGB32).
QImage renderScene(QGraphicsScene& scene, const QRectF& source, const QColor& background, int scale = 1);

// The bounding box of the pixels inside `area` that differ from `background`;
// an empty rectangle when there are none.
QRect inkBounds(const QImage& image, const QRect& area, const QColor& background);

// Runs `change` and tells whether the scene then reported a repaint touching
// `area` (scene coordinates). Reports are read up to one of a marker item
// updated after the change, so nothing is left pending either way.
bool repaintsArea(QGraphicsScene& scene, const QRectF& area, const std::function<void()>& change);

} // namespace VelloraTest
