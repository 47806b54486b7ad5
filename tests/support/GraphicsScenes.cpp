/*
 * Draws part of a scene into an image, finds the box around drawn pixels, and detects repaints
 * from the scene's changed signal. The repaint check works between two updates of a small marker
 * item: reports up to the first are thrown away, then the change runs, and reports up to the
 * second are tested against the area.
 */
#include "tests/support/GraphicsScenes.h"
#include "tests/support/HangTimeout.h"

#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QSignalSpy>

namespace VelloraTest {

QImage renderScene(QGraphicsScene& scene, const QRectF& source, const QColor& background, int scale)
{
    QImage image((source.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    // toSize() rounds, so a source 10.4 units wide at scale 1 gives 10 pixels. Ignoring the aspect
    // ratio stretches the source over the whole image, with no strip left at an edge.
    scene.render(&painter, QRectF(image.rect()), source, Qt::IgnoreAspectRatio);
    return image;
}

QRect inkBounds(const QImage& image, const QRect& area, const QColor& background)
{
    const QRgb plain = background.rgba();
    // Not premultiplied, like QColor::rgba(), so that translucent colours compare directly.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    QRect bounds;
    const QRect inside = area & pixels.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Uniting with a null rectangle gives the other one, so the first differing pixel
            // starts the box. Pixels (2, 3) and (5, 4) give QRect(2, 3, 4, 2).
            if (pixels.pixel(x, y) != plain)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

namespace {

bool touches(const QList<QRectF>& regions, const QRectF& area)
{
    for (const QRectF& region : regions) {
        if (region.intersects(area))
            return true;
    }
    return false;
}

// Updates the marker and collects every report up to the one that names it.
QList<QRectF> reportsUpToMarker(QGraphicsScene& scene, QGraphicsItem& marker)
{
    QSignalSpy changed(&scene, &QGraphicsScene::changed);
    marker.update();
    QList<QRectF> regions;
    // The scene emits changed from the event loop, which wait() runs; reports already collected
    // are taken without waiting.
    while (!changed.isEmpty() || changed.wait(VelloraTest::HangTimeoutMs)) {
        const QList<QRectF> report = changed.takeFirst().at(0).value<QList<QRectF>>();
        regions += report;
        if (touches(report, marker.sceneBoundingRect()))
            return regions;
    }
    ADD_FAILURE() << "the scene never reported the marker's repaint";
    return regions;
}

} // namespace

bool repaintsArea(QGraphicsScene& scene, const QRectF& area, const std::function<void()>& change)
{
    QGraphicsRectItem marker(0, 0, 1, 1);
    // Beside the area: a scene with a fixed rectangle reports nothing far outside it.
    marker.setPos(area.right() + 5, area.top());
    scene.addItem(&marker);
    // Flushes what was pending before the change, including the report for adding the marker, so
    // that it is not counted as the change's.
    reportsUpToMarker(scene, marker);
    change();
    const bool touched = touches(reportsUpToMarker(scene, marker), area);
    scene.removeItem(&marker);
    return touched;
}

} // namespace VelloraTest
