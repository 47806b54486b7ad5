#pragma once
// What stands in a picture's place until it is rendered: a soft glow, the word
// "Rendering" and, in the animated form, a progress bar with a turning loading
// icon under it. A plain painting object: the caller decides where and when it
// is painted, and repaints it to move the icon. GUI thread only.
#include <QRectF>
#include <QSvgRenderer>

class QPainter;

class RenderingPlaceholder {
public:
    explicit RenderingPlaceholder(bool animated);

    RenderingPlaceholder(RenderingPlaceholder const&) = delete;
    RenderingPlaceholder& operator=(RenderingPlaceholder const&) = delete;

    // Percent of the render done; drawn clamped to 0..100. Nothing is repainted.
    void setProgress(int progress);

    // Leaves the painter's composition mode and font as they were, its pen and
    // brush set to none.
    void paint(QPainter* painter, QRectF const& rect);

private:
    int m_progress = 0;
    // Loaded only in the animated form; while it is invalid neither the bar
    // nor the icon is drawn.
    QSvgRenderer m_loadingRenderer;
};
