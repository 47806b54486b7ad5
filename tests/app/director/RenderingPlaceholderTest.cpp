// The "Rendering" placeholder painted into images: where the glow, the word,
// the bar, its frame and the loading icon land for rectangles of several
// shapes, and what the painter is left with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

#include "app/director/RenderingPlaceholder.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/Screenshots.h"

namespace {

const QColor windowColour(0x30, 0x38, 0x48);
const QColor textColour(0xe0, 0xd8, 0xc0);
const QString word = QStringLiteral("Rendering");

// Placeholders load their icon in the palette's colours: set it first.
void usePalette()
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, windowColour);
    palette.setColor(QPalette::Text, textColour);
    QApplication::setPalette(palette);
}

QImage transparentImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// What the placeholder draws over its glow: the painter starts in a mode that
// leaves the image alone, so the glow vanishes and only what is drawn after
// the switch to source-over remains, on a transparent image.
QImage inkOnly(RenderingPlaceholder& placeholder, QRectF const& rect, QSize size)
{
    QImage image = transparentImage(size);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Destination);
    placeholder.paint(&painter, rect);
    return image;
}

QImage inkOnly(bool animated, int progress, QRectF const& rect, QSize size)
{
    RenderingPlaceholder placeholder(animated);
    placeholder.setProgress(progress);
    return inkOnly(placeholder, rect, size);
}

bool inked(QImage const& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 0; }

int inkedPixels(QImage const& image, QRect area)
{
    area &= image.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += inked(image, x, y) ? 1 : 0;
    return count;
}

// Where the word and the bar belong in `rect`, worked out from the font a
// fresh painter on an image starts with: the bar lies two and a half 126ths
// of the height under the word, the icon a 126th of the width right of it.
struct Layout {
    QFont font;
    QRect text;
    int barTop = 0;
    int barHeight = 0;
    float gap = 0;
    float barWidth = 0;
};

Layout expectedLayout(QRectF const& rect, int pixelSize)
{
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    Layout layout;
    layout.font = QPainter(&scratch).font();
    layout.font.setPixelSize(pixelSize);
    const QRect bounds = QFontMetrics(layout.font).boundingRect(word);
    const int tw = bounds.width();
    const int th = bounds.height();
    layout.text = QRect(int(rect.x() + rect.width() / 2 - tw / 2), int(rect.y() + rect.height() / 2 - th / 2), tw, th);
    layout.barTop = layout.text.top() + int(rect.height() * 2.5 / 126 + th);
    layout.barHeight = layout.text.bottom() - layout.barTop + 1 + int(th * 0.75);
    layout.gap = float(rect.width() / 126);
    layout.barWidth = float(tw) - float(layout.barHeight) - layout.gap;
    return layout;
}

} // namespace

// The word's size is the smaller of a ninth of five ninths of the width and
// half the height, and it sits centred by integer halves of its box: it is
// drawn exactly as the word in that font at that place, and nothing else is
// drawn in the plain form whatever the progress.
TEST(RenderingPlaceholder, WordSizeAndPlacement)
{
    usePalette();
    const struct {
        QRectF rect;
        int pixelSize;
    } cases[] = {
        {{0, 0, 400, 300}, 24},       // the width decides
        {{0, 0, 1000, 40}, 20},       // low and wide: half the height
        {{25.5, 10, 170, 600}, 10},   // narrow and tall, off the origin
        {{0, 0, 300, 17}, 8},         // half of an odd height rounds down
        {{3, 7.75, 2000, 1000}, 123}, // large
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 x %2").arg(c.rect.width()).arg(c.rect.height()).toStdString());
        const QImage drawn = inkOnly(false, 100, c.rect, QSize(c.rect.right() + 2, c.rect.bottom() + 2));

        const Layout layout = expectedLayout(c.rect, c.pixelSize);
        QImage expected = transparentImage(drawn.size());
        QPainter painter(&expected);
        painter.setFont(layout.font);
        painter.setPen(windowColour);
        painter.drawText(layout.text, Qt::AlignCenter, word);
        painter.end();
        EXPECT_GT(inkedPixels(expected, expected.rect()), 0);
        EXPECT_TRUE(drawn == expected);
    }
}

// Below one pixel there is no font size to draw with: the word is left out
// instead of being drawn in the painter's own, far larger, font; the bar that
// hangs from it goes too.
TEST(RenderingPlaceholder, NoWordBelowOnePixel)
{
    usePalette();
    const QRectF rects[] = {{0, 0, 10, 100}, {0, 0, 16, 300}, {0, 0, 300, 1.5}, {0, 0, 0, 0}, {0, 0, -50, 40}};
    for (const QRectF& rect : rects) {
        SCOPED_TRACE(QString("%1 x %2").arg(rect.width()).arg(rect.height()).toStdString());
        for (bool animated : {false, true})
            EXPECT_EQ(inkedPixels(inkOnly(animated, 50, rect, QSize(320, 320)), QRect(0, 0, 320, 320)), 0);
    }
    // One pixel more and the word is there.
    EXPECT_GT(inkedPixels(inkOnly(false, 0, QRectF(0, 0, 17, 300), QSize(20, 300)), QRect(0, 0, 20, 300)), 0);
}

// The glow runs from the text colour at a centre half a height above the top
// edge to the window colour 1.75 heights away, and covers exactly the rectangle.
TEST(RenderingPlaceholder, GlowFromAboveTheTopEdge)
{
    usePalette();
    const QColor outside(255, 0, 255);
    const struct {
        QRectF rect;
        std::vector<QPoint> samples; // away from the word
    } cases[] = {
        {{30, 20, 400, 200}, {{230, 20}, {31, 21}, {130, 60}, {330, 200}, {60, 219}, {429, 219}}},
        {{0, 0, 800, 100}, {{400, 0}, {0, 0}, {500, 10}, {700, 99}, {100, 80}}},
    };
    for (const auto& c : cases) {
        const QRect area = c.rect.toRect();
        QImage image(area.right() + 2, area.bottom() + 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(outside);
        RenderingPlaceholder placeholder(false);
        QPainter painter(&image);
        placeholder.paint(&painter, c.rect);
        painter.end();

        const QPointF centre(c.rect.center().x(), c.rect.top() - c.rect.height() / 2);
        const double radius = c.rect.height() * 1.75;
        for (const QPoint& p : c.samples) {
            SCOPED_TRACE(QString("at %1, %2").arg(p.x()).arg(p.y()).toStdString());
            const double t = std::min(1.0, std::hypot(p.x() + 0.5 - centre.x(), p.y() + 0.5 - centre.y()) / radius);
            const QColor got = image.pixelColor(p);
            EXPECT_NEAR(got.red(), textColour.red() + (windowColour.red() - textColour.red()) * t, 3);
            EXPECT_NEAR(got.green(), textColour.green() + (windowColour.green() - textColour.green()) * t, 3);
            EXPECT_NEAR(got.blue(), textColour.blue() + (windowColour.blue() - textColour.blue()) * t, 3);
        }
        // Just outside every edge nothing is painted.
        for (QPoint p : {QPoint(area.left() - 1, area.center().y()), QPoint(area.center().x(), area.top() - 1),
                         QPoint(area.right() + 1, area.center().y()), QPoint(area.center().x(), area.bottom() + 1)}) {
            if (image.rect().contains(p)) {
                EXPECT_EQ(image.pixelColor(p), outside) << p.x() << ", " << p.y();
            }
        }
    }
}

// The bar under the word: a frame as wide as the word less the icon and a gap,
// filled from the left by the progress, which is clamped to 0..100. The icon
// sits in the square right of it; nothing lies below the bar or beside the icon.
TEST(RenderingPlaceholder, BarFollowsTheProgress)
{
    usePalette();
    const QRectF rect(10, 5, 800, 300);
    const Layout layout = expectedLayout(rect, 49);
    const int left = layout.text.left();
    const int top = layout.barTop;
    const int bh = layout.barHeight;
    const float bw = layout.barWidth;
    ASSERT_GT(bh, 4);
    ASSERT_GT(bw, 40);
    const QSize size(830, 320);
    const int middle = top + bh / 2;

    const struct {
        int progress;
        double filled;
    } cases[] = {{-40, 0}, {0, 0}, {1, 0.01}, {35, 0.35}, {99, 0.99}, {100, 1}, {250, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        const QImage image = inkOnly(true, c.progress, rect, size);

        // The frame's four sides.
        EXPECT_TRUE(inked(image, left, middle));
        EXPECT_TRUE(inked(image, int(left + bw), middle));
        EXPECT_TRUE(inked(image, int(left + bw / 2), top));
        EXPECT_TRUE(inked(image, int(left + bw / 2), top + bh));
        EXPECT_FALSE(inked(image, left - 1, middle));
        EXPECT_FALSE(inked(image, int(left + bw / 2), top - 1));

        // Inside it, filled up to the progress' share of the width.
        const double edge = left + c.filled * bw;
        for (int x = left + 2; x < int(left + bw) - 1; ++x) {
            if (std::abs(x + 0.5 - edge) < 1.5)
                continue;
            ASSERT_EQ(inked(image, x, middle), x + 0.5 < edge) << "column " << x;
        }

        // The icon in the square right of the bar, and nothing beyond.
        const QRect icon(int(left + bw + layout.gap), top, bh, bh);
        EXPECT_GT(inkedPixels(image, icon), bh);
        EXPECT_EQ(inkedPixels(image, QRect(icon.right() + 2, 0, size.width(), size.height())), 0);
        EXPECT_EQ(inkedPixels(image, QRect(0, top + bh + 2, size.width(), size.height())), 0);

        // The plain form draws nothing under the word.
        const QImage plain = inkOnly(false, c.progress, rect, size);
        EXPECT_EQ(inkedPixels(plain, QRect(0, layout.text.bottom() + 1, size.width(), size.height())), 0);
    }
}

// The icon's greys and its dimmed track come out in the window colour at full
// strength: its ring is opaque all the way round, whatever its turn.
TEST(RenderingPlaceholder, IconInTheWindowColour)
{
    usePalette();
    const QRectF rect(0, 0, 1200, 400);
    const Layout layout = expectedLayout(rect, 74);
    const int bh = layout.barHeight;
    ASSERT_GE(bh, 40);
    const QImage image = inkOnly(true, 0, rect, QSize(1200, 400));
    const QPointF centre(layout.text.left() + layout.barWidth + layout.gap + bh / 2.0, layout.barTop + bh / 2.0);
    const double ring = bh * 12.0 / 32.0; // the track's radius in the icon's 32-unit box
    for (int step = 0; step < 36; ++step) {
        const double angle = step * M_PI / 18;
        const QPoint p(int(std::floor(centre.x() + ring * std::cos(angle))),
                       int(std::floor(centre.y() + ring * std::sin(angle))));
        SCOPED_TRACE(step);
        const QColor c = QColor::fromRgba(image.pixel(p));
        EXPECT_GE(c.alpha(), 250);
        EXPECT_NEAR(c.red(), windowColour.red(), 2);
        EXPECT_NEAR(c.green(), windowColour.green(), 2);
        EXPECT_NEAR(c.blue(), windowColour.blue(), 2);
    }
}

// Where the animated form has no bar it draws what the plain one does: without
// its icon file, and on a rectangle so tall and narrow that the bar's height
// would come out negative and be drawn upwards over the word.
TEST(RenderingPlaceholder, AnimatedFormFallsBackToThePlainOne)
{
    usePalette();
    const QRectF tall(0, 0, 60, 2000);
    ASSERT_LT(expectedLayout(tall, 3).barHeight, 0);
    EXPECT_TRUE(inkOnly(true, 100, tall, QSize(60, 2000)) == inkOnly(false, 100, tall, QSize(60, 2000)));

    // The icons are looked for beside the working directory from now on, where there are none.
    ASSERT_TRUE(QFile(QStringLiteral("vellora_debug.txt")).open(QIODevice::WriteOnly));
    const QRectF wide(0, 0, 800, 300);
    const QImage withoutIcon = inkOnly(true, 100, wide, QSize(800, 300));
    EXPECT_TRUE(withoutIcon == inkOnly(false, 100, wide, QSize(800, 300)));
    EXPECT_GT(inkedPixels(withoutIcon, withoutIcon.rect()), 0);
}

// The painter gets its composition mode and font back, and no pen or brush.
TEST(RenderingPlaceholder, LeavesThePainterAsAgreed)
{
    usePalette();
    for (bool animated : {false, true}) {
        for (const QRectF& rect : {QRectF(0, 0, 400, 300), QRectF(0, 0, 10, 10)}) {
            QImage image = transparentImage(QSize(400, 300));
            QPainter painter(&image);
            QFont font = painter.font();
            font.setPointSize(31);
            font.setItalic(true);
            painter.setFont(font);
            painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            painter.setPen(Qt::red);
            painter.setBrush(Qt::blue);
            RenderingPlaceholder placeholder(animated);
            placeholder.setProgress(60);
            placeholder.paint(&painter, rect);
            EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Multiply);
            EXPECT_EQ(painter.font(), font);
            EXPECT_EQ(painter.pen().style(), Qt::NoPen);
            EXPECT_EQ(painter.brush().style(), Qt::NoBrush);
        }
    }
}

// A sheet for a person: the plain form, the animated form at several
// progress values, a narrow, a low and a large rectangle, on the dark theme.
TEST(RenderingPlaceholder, Picture)
{
    VelloraTest::UseDarkTheme();
    const QSize panel(360, 220);
    QImage sheet(panel.width() * 3 + 40, panel.height() * 2 + 30 + 150 + 400, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(24, 24, 24));
    QPainter painter(&sheet);
    const int progress[] = {-1, 0, 35, 70, 100, 150};
    for (int i = 0; i < 6; ++i) {
        const QRectF rect(10 + (i % 3) * (panel.width() + 10), 10 + (i / 3) * (panel.height() + 10), panel.width(),
                          panel.height());
        RenderingPlaceholder placeholder(progress[i] >= 0);
        placeholder.setProgress(progress[i]);
        placeholder.paint(&painter, rect);
    }
    const double bottom = 2 * (panel.height() + 10) + 10;
    RenderingPlaceholder narrow(true);
    narrow.setProgress(50);
    narrow.paint(&painter, QRectF(10, bottom, 120, 130));
    RenderingPlaceholder low(true);
    low.setProgress(50);
    low.paint(&painter, QRectF(140, bottom, sheet.width() - 150, 60));
    RenderingPlaceholder large(true);
    large.setProgress(50);
    large.paint(&painter, QRectF(10, bottom + 150, sheet.width() - 20, 390));
    painter.end();
    EXPECT_FALSE(VelloraTest::saveScreenshot(sheet).isEmpty());
}
