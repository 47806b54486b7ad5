#include "app/director/RenderingPlaceholder.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>
#include <QTime>

#include "core/image/Platform.h"

RenderingPlaceholder::RenderingPlaceholder(bool animated)
{
    if (!animated)
        return;
    // The icon's two greys and its dimmed track are drawn in the window colour
    // at full strength, so that it reads like the word above it.
    QFile file(Vellora::Platform::IconsDirectory() + QStringLiteral("loading.svg"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray window = QApplication::palette().color(QPalette::Window).name().toUtf8();
    QByteArray svg = file.readAll();
    svg.replace("#c9c6c6", window);
    svg.replace("#4c4b4b", window);
    svg.replace("opacity:0.6", "opacity:1.0");
    m_loadingRenderer.load(svg);
}

void RenderingPlaceholder::setProgress(int progress) { m_progress = progress; }

void RenderingPlaceholder::paint(QPainter* painter, QRectF const& rect)
{
    const QPalette palette = QApplication::palette();
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::Text);
    const qreal x = rect.x();
    const qreal y = rect.y();
    const qreal w = rect.width();
    const qreal h = rect.height();

    // The glow's centre lies half a height above the top edge: brightest at the top.
    const QPointF centre(x + w * 0.5, y - h * 0.5);
    QRadialGradient glow(centre, h * 1.75, centre);
    glow.setColorAt(0.0, text);
    glow.setColorAt(1.0, window);
    painter->setPen(Qt::NoPen);
    painter->fillRect(rect, glow);

    const QPainter::CompositionMode previousMode = painter->compositionMode();
    const QFont previousFont = painter->font();
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setPen(window);

    // A ninth of five ninths of the width, at most half the height. Below one
    // pixel there is no font to draw with, and the bar hangs from the word.
    const int pixelSize = static_cast<int>(std::min(w * 0.5555555555555556 * 0.1111111111111111, h * 0.5));
    if (pixelSize >= 1) {
        QFont font = previousFont;
        font.setPixelSize(pixelSize);
        painter->setFont(font);
        const QString word = QStringLiteral("Rendering");
        const QRect bounds = QFontMetrics(font).boundingRect(word);
        const int tw = bounds.width();
        const int th = bounds.height();
        const QRect textRect(static_cast<int>(x + w * 0.5 - tw / 2), static_cast<int>(y + h * 0.5 - th / 2), tw, th);
        painter->drawText(textRect, Qt::AlignCenter, word);

        if (m_loadingRenderer.isValid()) {
            const int left = textRect.left();
            const int bottom = textRect.top() + th - 1;
            const int barTop = textRect.top() + static_cast<int>(h * 0.01984126984126984 + th);
            const int bh = bottom - barTop + 1 + static_cast<int>(th * 0.75);
            const float gap = static_cast<float>(w * 0.007936507936507936);
            const float bw = static_cast<float>(tw) - static_cast<float>(bh) - gap;
            // A word too small for its gap leaves no room: nothing is drawn
            // upwards over it.
            if (bh > 0 && bw > 0.0f) {
                const float done = static_cast<float>(std::clamp(m_progress, 0, 100)) / 100.0f;
                const QRectF fill(left, barTop, bw - (1.0f - done) * bw, bh);
                if (fill.width() > 0.0) {
                    painter->setBrush(painter->pen().color());
                    painter->setPen(Qt::NoPen);
                    painter->drawRect(fill);
                }
                painter->setBrush(Qt::NoBrush);
                painter->setPen(QPen(window, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                painter->drawRect(QRectF(left, barTop, bw, bh));

                // One turn a second of wall-clock time, whatever the repaint rate.
                const QTime now = QTime::currentTime();
                const qreal half = bh * 0.5;
                painter->save();
                painter->translate(left + bw + gap, barTop);
                painter->translate(half, half);
                painter->rotate(now.msec() / 1000.0 * 360.0);
                painter->translate(-half, -half);
                m_loadingRenderer.render(painter, QRectF(0, 0, bh, bh));
                painter->restore();
            }
        }
    }

    painter->setCompositionMode(previousMode);
    painter->setFont(previousFont);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::NoBrush);
}
