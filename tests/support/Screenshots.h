#pragma once
// Pictures of what a test shows, kept for a person to look at: every file lands
// in the build tree's "screenshots" folder (build/screenshots/), named after the
// running test case as ctest names it: "<executable>.<Suite>.<Case>.png", or
// "<executable>.<Suite>.<Case>-<suffix>.png" for several pictures of one case.
#include <QImage>
#include <QRect>
#include <QString>

class QGraphicsScene;
class QWidget;

namespace VelloraTest {

// The kept folder (created by the build).
QString screenshotDirectory();

// The widget as it paints itself (its children included). Returns the file's
// path, or an empty string when nothing could be written.
QString saveScreenshot(QWidget& widget, const QString& suffix = QString());

// Every item of a graphics scene with a 20-pixel margin, through a view shown
// at the scene's own scale, the way a person sees the nodes.
QString saveSceneScreenshot(QGraphicsScene& scene, const QString& suffix = QString());

// An image the test made itself.
QString saveScreenshot(const QImage& image, const QString& suffix = QString());

// A rectangle of the screen in global coordinates: everything the window
// system shows there, popup windows included. Meaningful under Xvfb.
QString saveScreenScreenshot(const QRect& globalRect, const QString& suffix = QString());

} // namespace VelloraTest
