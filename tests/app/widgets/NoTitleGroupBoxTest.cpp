#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "app/widgets/NoTitleGroupBox.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/Screenshots.h"

namespace {

const QSize BoxSize(160, 90);

QLabel* Fill(QGroupBox& box)
{
    auto* layout = new QVBoxLayout(&box);
    auto* label = new QLabel("Output folder", &box);
    layout->addWidget(label);
    layout->addWidget(new QCheckBox("Overwrite", &box));
    box.resize(BoxSize);
    layout->activate();
    return label;
}

QImage Picture(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The rows inside the frame down the middle column: those in the colour the
// frame's interior has at half height.
std::pair<int, int> InteriorRows(const QImage& image)
{
    const int x = image.width() / 2;
    const QRgb interior = image.pixel(x, image.height() / 2);
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) == interior) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

} // namespace

// The frame sits 17 px higher than a titled group box's, with its top edge
// inside the widget, and ends 3 px higher; the contents move up with it.
TEST(NoTitleGroupBox, DrawsTheFrameWithoutTheTitleBand)
{
    VelloraTest::UseDarkTheme();
    QGroupBox titled("Title");
    NoTitleGroupBox box;
    titled.resize(BoxSize);
    box.resize(BoxSize);

    const auto usual = InteriorRows(Picture(titled));
    const auto lifted = InteriorRows(Picture(box));
    ASSERT_GT(usual.first, 17);
    EXPECT_EQ(lifted.first, usual.first - 17);
    EXPECT_EQ(lifted.second, usual.second - 3);

    QGroupBox titledWithContents("Title");
    NoTitleGroupBox boxWithContents;
    EXPECT_LT(Fill(boxWithContents)->y(), Fill(titledWithContents)->y());
    VelloraTest::saveScreenshot(boxWithContents);
}

// A title set on the box changes nothing that is drawn.
TEST(NoTitleGroupBox, DrawsNoTitleEvenWhenGivenOne)
{
    VelloraTest::UseDarkTheme();
    NoTitleGroupBox titled;
    titled.setTitle("Title");
    Fill(titled);
    NoTitleGroupBox untitled;
    Fill(untitled);
    EXPECT_EQ(Picture(titled), Picture(untitled));
}
