// Every control of the toolkit in the dark theme, captured from a real screen:
// the picture a person checks after changing any painter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "core/image/color/ColorManager.h"
#include "core/widgets/color/ColorPushButton.h"
#include "core/widgets/combobox/ComboBoxPopup.h"
#include "core/widgets/CurvesEditorWidget.h"
#include "core/widgets/CurvesWidget.h"
#include "core/widgets/GradientWidget.h"
#include "core/widgets/HistogramWidget.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"
#include "core/widgets/combobox/ListComboBox.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "core/widgets/PrecisionSlider.h"
#include "core/widgets/PushButton.h"
#include "core/widgets/combobox/ThumbnailComboBox.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using namespace Vellora;

namespace {

// Puts the shape into a 16 x 16 SVG frame, so its coordinates run from 0 to 16, and writes it to
// the current directory. An existing file of that name is overwritten. A failed open is only
// recorded by EXPECT_TRUE: the path comes back all the same.
QString WriteIcon(const QString& name, const QString& shape)
{
    const QString path = QDir::current().filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">" + shape
                + "</svg>")
                   .toUtf8());
    return path;
}

// The parent owns the label. The font is copied, changed and set again, because font() gives read
// access only. A pixel size keeps the captions equally tall at every logical DPI.
QLabel* Caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(10);
    label->setFont(font);
    return label;
}

// Grabs from the screen, window id 0, instead of rendering a widget, so popups and other windows
// lying over the area are in the picture. The rectangle is in global coordinates, which match the
// screen's own while the primary screen starts at (0, 0).
QImage Capture(const QRect& globalRect)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, globalRect.x(), globalRect.y(), globalRect.width(), globalRect.height()).toImage();
}

// A small landscape: a sky fading to haze, a warm sun, green hills with
// darker valleys, and some grain. Its histogram has a shape worth looking at.
Vellora::ImagePtr Landscape(unsigned int width, unsigned int height)
{
    Vellora::Image image(width, height);
    // A fixed start value makes the grain, and with it each histogram, the same in every run.
    std::uint32_t grain = 12345;
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            // Both run from 0 up to, but not including, 1, because x and y stop one short of the
            // size.
            const double u = double(x) / width, v = double(y) / height;
            // The horizon stays between 0.42 and 0.68 (0.55 minus or plus 0.13), so neither v /
            // hill nor the division by 1 - hill below can meet a zero.
            const double hill = 0.55 + 0.08 * std::sin(u * 9.0) + 0.05 * std::sin(u * 23.0 + 1.0);
            double r, g, b;
            if (v < hill) {
                // 0 at the top edge and nearly 1 at the horizon: red climbs from 0.25 to 0.85 on
                // the way down.
                const double haze = v / hill;
                r = 0.25 + 0.6 * haze, g = 0.45 + 0.45 * haze, b = 0.85 + 0.1 * haze;
                // Measured in fractions of width and height, so the sun is round only in a square
                // image: at 480 x 320 its radii are 38.4 and 25.6 pixels.
                const double sun = std::hypot(u - 0.7, v - 0.25);
                if (sun < 0.08)
                    r = 1.0, g = 0.85, b = 0.55;
            } else {
                // 0 at the horizon and nearly 1 at the bottom edge.
                const double depth = (v - hill) / (1.0 - hill);
                // Stripes between 0 and 1; the depth term shifts their phase downwards, so the
                // valleys lean instead of standing upright.
                const double shade = 0.5 + 0.5 * std::sin(u * 40.0 + depth * 12.0);
                r = 0.12 + 0.25 * shade * (1.0 - depth), g = 0.3 + 0.35 * shade * (1.0 - 0.5 * depth),
                b = 0.08 + 0.1 * shade;
            }
            // The offset is counted in 16-bit samples, not bytes, since it is added to the sample
            // pointer.
            unsigned short* p = image.data + image.pixelOffset(x, y);
            const double channels[3] = {r, g, b};
            for (int c = 0; c < 3; ++c) {
                // A linear congruential step that relies on unsigned overflow wrapping at 2^32.
                // One sequence runs through all channels and pixels, so changing the loop order
                // changes the picture.
                grain = grain * 1664525u + 1013904223u;
                // Takes the upper 24 bits, as the low bits of such a generator repeat quickly.
                // Divided by 2^24 they give 0 up to 1, and after the shift and scale a noise from
                // -0.04 to just under 0.04.
                const double noise = (double(grain >> 8) / double(1u << 24) - 0.5) * 0.08;
                // The clamp is needed where the noise leaves the range: the sun's red of 1.0 plus
                // 0.03 would otherwise give 67501, which does not fit 16 bits.
                p[c] = (unsigned short)std::lround(std::clamp(channels[c] + noise, 0.0, 1.0) * 65535.0);
            }
            p[3] = 65535;
        }
    // Has to be set before the next line, which moves the image behind a pointer to const.
    image.colorProfileHash = DefaultDisplayProfileHash;
    return std::make_shared<const Vellora::Image>(std::move(image));
}

// Moves the real pointer to the widget's centre and waits until Qt reports it there. The waiter is
// made first, so an Enter event sent during the move counts too. The pointer must start outside
// the widget, or there is no crossing to report. A failing ASSERT leaves this helper only; the
// calling test goes on with the failure recorded.
void PointAt(QWidget* widget)
{
    VelloraTest::EventWaiter entered(widget, QEvent::Enter);
    QCursor::setPos(widget->mapToGlobal(widget->rect().center()));
    ASSERT_TRUE(entered.wait());
}

} // namespace

// Builds one window with all the controls, then captures it three times, because hover and an open
// popup depend on the one real pointer and cannot all be shown at once. The three captures end up
// in a single picture.
TEST(WidgetGallery, AllControlsInTheirStates)
{
    VelloraTest::UseDarkTheme();
    const QString plus = WriteIcon("plus.svg", "<path d=\"M7 2h2v5h5v2H9v5H7V9H2V7h5z\" fill=\"#000000\"/>");
    const QString eye = WriteIcon("eye.svg", "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"none\" stroke=\"#000000\" "
                                             "stroke-width=\"2\"/><circle cx=\"8\" cy=\"8\" r=\"2.5\" fill=\"#FFCC00\"/>");
    // The same ring as the other eye, with a diagonal bar in place of the yellow pupil, so the
    // checked and unchecked buttons can be told apart at 16 pixels.
    const QString eyeOff = WriteIcon("eye-off.svg", "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"none\" stroke=\"#000000\" "
                                                    "stroke-width=\"2\"/><path d=\"M3 13L13 3\" stroke=\"#000000\" "
                                                    "stroke-width=\"2\"/>");

    QWidget window;
    window.setGeometry(60, 60, 640, 300);
    auto* rows = new QVBoxLayout(&window);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setSpacing(8);
    // The new row belongs to the outer layout once it is added; callers only fill it.
    const auto addRow = [&] {
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        rows->addLayout(row);
        return row;
    };

    // Sliders: range bar (decimal), hovered, gradient groove; steppers.
    auto* bar = new PrecisionSlider("Opacity", "0", "1", "0.35", PrecisionSlider::Decimal, PrecisionSlider::RangeBar, &window);
    auto* hovered = new PrecisionSlider("Radius", "0", "100", "72", PrecisionSlider::Integer, PrecisionSlider::RangeBar, &window);
    hovered->setPostfix(" px");
    auto* hue = new PrecisionSlider("Hue", "-180", "180", "30", PrecisionSlider::Integer, PrecisionSlider::RangeBar, &window);
    // Stop positions are fractions of the groove, not hue values: 0.0 stands at -180 and 1.0 at
    // 180. Both ends are red, as the two angles are the same hue.
    hue->setGradient({{0.0, Qt::red}, {0.33, Qt::green}, {0.66, Qt::blue}, {1.0, Qt::red}});
    auto* stepper = new PrecisionSlider("Size", "1", "500", "24", PrecisionSlider::Integer, PrecisionSlider::Stepper, &window);
    stepper->setPostfix(" px");
    // Limits and value are passed as text, so 2.2 reaches the slider as written and not as a
    // rounded double.
    auto* decimalStepper = new PrecisionSlider("Gamma", "0.1", "4", "2.2", PrecisionSlider::Decimal, PrecisionSlider::Stepper, &window);
    QHBoxLayout* row = addRow();
    row->addWidget(bar);
    row->addWidget(hovered);
    row = addRow();
    row->addWidget(hue);
    row->addWidget(stepper);
    row->addWidget(decimalStepper);

    // Range sliders: one with a gradient groove, one holding the keyboard.
    auto* levels = new PrecisionRangeSlider("Levels", "0", "255", "40", "200", &window);
    levels->setGrooveGradient({{0.0, Qt::black}, {1.0, Qt::white}});
    auto* keyboard = new PrecisionRangeSlider("Band", "0", "100", "25", "60", &window);
    row = addRow();
    row->addWidget(levels);
    row->addWidget(keyboard);

    // Icon buttons: every bevel state, the style's own bevel, checkable icons.
    row = addRow();
    // Captures row by reference, so a button lands in whatever row the variable names at the time
    // of the call. All calls must come before row is assigned again. The button is returned so
    // that the caller can put it into its state.
    const auto addButton = [&](const char* caption, IconPushButton::Bevel bevel) {
        auto* cell = new QWidget(&window);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        auto* button = new IconPushButton(plus, cell);
        button->setBevel(bevel);
        button->setFixedSize(22, 22);
        column->addWidget(button, 0, Qt::AlignHCenter);
        column->addWidget(Caption(caption, cell));
        row->addWidget(cell);
        return button;
    };
    addButton("normal", IconPushButton::RoundedBevel);
    // Gets no state here: it looks hovered only once PointAt moves the pointer over it for the
    // second capture.
    IconPushButton* hoveredButton = addButton("hovered", IconPushButton::RoundedBevel);
    // setDown paints the pressed look without a click, so the button stays down through all three
    // captures.
    addButton("pressed", IconPushButton::RoundedBevel)->setDown(true);
    addButton("disabled", IconPushButton::RoundedBevel)->setEnabled(false);
    addButton("style bevel", IconPushButton::StyleBevel);
    IconPushButton* checked = addButton("checked", IconPushButton::RoundedBevel);
    IconPushButton* unchecked = addButton("unchecked", IconPushButton::RoundedBevel);
    for (IconPushButton* button : {checked, unchecked}) {
        // Must come before setChecked below, which Qt ignores on a button that is not checkable.
        button->setCheckable(true);
        button->setCheckableIcons(eye, eyeOff);
    }
    checked->setChecked(true);

    auto* push = new PushButton("Apply", &window);
    push->setStyleSheet("QPushButton { background: transparent; border: 1px solid rgb(50, 47, 47); border-radius: 3px;"
                        " padding: 3px 12px; color: rgb(201, 198, 198); }");
    auto* edit = new LineEdit(&window);
    edit->setText("render_%n.png");
    auto* combo = new ListComboBox(&window);
    combo->addItems({"Nearest Neighbor", "Bilinear", "Bicubic"});
    combo->addSeparator();
    combo->addItems({"Lanczos (unavailable)", "Keep original"});
    // The separator takes an index of its own: the three filters are 0 to 2, the separator 3, so 4
    // is the Lanczos entry.
    combo->setItemEnabled(4, false);
    combo->setCurrentIndex(1);
    // Selects by object name, so the rule reaches the separator widget in the popup and leaves the
    // combo box itself alone.
    combo->setStyleSheet("#node_combobox_dropdown_separator { background: rgb(120, 118, 118); margin: 4px 8px; }");
    row = addRow();
    row->addWidget(push);
    row->addWidget(edit, 1);
    row->addWidget(combo);
    // Takes up the spare height at the bottom. The rows keep their natural height, and the open
    // list has room to fall inside the window, which the third capture needs.
    rows->addStretch(1);

    window.show();
    window.activateWindow();
    // Keyboard focus exists only in an active window; before that focusWidget() could be null in
    // the key clicks below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, VelloraTest::HangTimeoutMs));

    // 1: a slider under the pointer, a range slider's handle on the keyboard.
    keyboard->setFocus(Qt::TabFocusReason);
    // The slider uses Tab to step between its own parts, so after two of them the focus must still
    // be inside it. The focus widget is asked for anew each time, as the first Tab could have
    // moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(keyboard->hasFocus());
    PointAt(hovered);
    const QImage sliders = Capture(window.geometry());

    // 2: a bevel button under the pointer.
    PointAt(hoveredButton);
    const QImage bevels = Capture(window.geometry());

    // 3: the list open, with its separator and disabled item.
    combo->showPopup();
    ComboBoxPopup* popup = combo->findChild<ComboBoxPopup*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, VelloraTest::HangTimeoutMs));
    // Both rectangles are global, as the popup is a window of its own although it is found as a
    // child of the combo box.
    EXPECT_TRUE(window.geometry().contains(popup->geometry())) << "the capture shows the whole list";
    const QImage list = Capture(window.geometry());
    combo->hidePopup();

    // Stacked into one picture, each part captioned.
    const QStringList titles = {"slider hover, keyboard handle", "button hover", "open list"};
    const QList<QImage> parts = {sliders, bevels, list};
    // Each part takes the window's height plus an 18 pixel title: with 300 pixel captures the
    // parts start at 0, 318 and 636, and the gallery is 954 pixels high.
    QImage gallery(window.width(), (window.height() + 18) * parts.size(), QImage::Format_RGB32);
    gallery.fill(StylePalette::CanvasBackground);
    QPainter painter(&gallery);
    painter.setPen(StylePalette::FieldLabelText);
    for (int i = 0; i < parts.size(); ++i) {
        const int top = i * (window.height() + 18);
        painter.drawText(QRect(6, top, window.width(), 18), Qt::AlignVCenter, titles[i]);
        painter.drawImage(0, top + 18, parts[i]);
    }
    // Ends the painting before the image is handed on, so saving reads a finished picture with no
    // painter active on it.
    painter.end();
    EXPECT_FALSE(VelloraTest::saveScreenshot(gallery).isEmpty());

    // The captures differ where the states differ: the pointer moved and the list opened.
    EXPECT_NE(sliders, bevels);
    EXPECT_NE(bevels, list);
}

// Shows the controls that work with colour and image data. Several of them compute in the
// background, so the test waits for their signals before each capture.
TEST(WidgetGallery, ColourAndToneControls)
{
    VelloraTest::UseDarkTheme();
    // Declared before the window, so it is destroyed after it and outlives every widget that was
    // given the image.
    const Vellora::ImagePtr landscape = Landscape(480, 320);

    QWidget window;
    window.setGeometry(40, 40, 900, 560);
    auto* columns = new QHBoxLayout(&window);
    columns->setContentsMargins(16, 12, 16, 12);
    columns->setSpacing(16);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // Histogram: the three channels added up, on the log scale.
    auto* histogram = new Vellora::HistogramWidget(&window);
    histogram->setMinimumHeight(110);
    left->addWidget(Caption("histogram (RGB, logarithmic)", &window));
    left->addWidget(histogram);
    auto* luminance = new Vellora::HistogramWidget(&window);
    luminance->setMinimumHeight(70);
    luminance->setChannel(Vellora::HistogramWidget::Luminance);
    luminance->setScale(Vellora::HistogramWidget::Linear);
    left->addWidget(Caption("histogram (luminance, linear)", &window));
    left->addWidget(luminance);

    // Gradient bars: RGB and Lab blends, one over a checkerboard.
    const std::vector<Vellora::GradientStop> rainbow = {
        {0.0f, 65535, 0, 0, 65535}, {0.5f, 0, 65535, 0, 65535}, {1.0f, 0, 0, 65535, 65535}};
    // Both bars get the same stops, so any difference between them comes from the blending alone.
    for (auto interpolation : {Vellora::GradientColorInterpolation::RGB, Vellora::GradientColorInterpolation::Lab}) {
        auto* bar = new Vellora::GradientWidget(&window);
        bar->setStops(rainbow);
        bar->setColorInterpolation(interpolation);
        bar->setFixedHeight(15);
        left->addWidget(Caption(interpolation == Vellora::GradientColorInterpolation::RGB ? "gradient, RGB"
                                                                                          : "gradient, Lab",
                                &window));
        left->addWidget(bar);
    }
    auto* fading = new Vellora::GradientWidget(&window);
    // The colour is the same at both ends and only the alpha falls from 65535 to 0, so the
    // checkerboard shows through more and more without a change of hue.
    fading->setStops({{0.0f, 65535, 52428, 0, 65535}, {1.0f, 65535, 52428, 0, 0}});
    fading->setFixedHeight(15);
    left->addWidget(Caption("gradient to transparent", &window));
    left->addWidget(fading);

    // Colour buttons and a thumbnail combo box.
    auto* buttons = new QHBoxLayout;
    auto* opaque = new Vellora::ColorPushButton(true, &window);
    opaque->setColor(Vellora::Color(52000, 20000, 9000, 65535));
    auto* translucent = new Vellora::ColorPushButton(true, &window);
    translucent->setColor(Vellora::Color(9000, 30000, 60000, 30000));
    auto* thumbnails = new Vellora::ThumbnailComboBox(&window);
    // Items 0 to 3 get a result further down; item 4 never does and so stays in its loading state.
    thumbnails->addItems({"Landscape", "Portrait", "Square", "Unavailable", "Waiting"});
    thumbnails->setMinimumWidth(140);
    for (QWidget* w : {static_cast<QWidget*>(opaque), static_cast<QWidget*>(translucent)})
        w->setFixedSize(60, 24);
    buttons->addWidget(opaque);
    buttons->addWidget(translucent);
    buttons->addWidget(thumbnails);
    buttons->addStretch(1);
    left->addLayout(buttons);
    left->addStretch(1);

    // Curves editor over the landscape's histogram, red channel bent.
    auto* curves = new Vellora::CurvesEditorWidget(&window);
    curves->setImage(*landscape);
    // Knots are input first, output second, in 16 bits and with rising inputs. The first curve is
    // the master, lifting 20000 to 26000; the click further down relies on that knot. The third is
    // the straight line that changes nothing.
    curves->setCurves(Vellora::Curves{{{0, 0}, {20000, 26000}, {65535, 65535}},
                                      {{0, 0}, {32000, 40000}, {52000, 60000}, {65535, 65535}},
                                      {{0, 0}, {65535, 65535}},
                                      {{0, 6000}, {40000, 36000}, {65535, 60000}}});
    right->addWidget(Caption("curves (RGB channel over the lightness histogram)", &window));
    right->addWidget(curves, 1);

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, VelloraTest::HangTimeoutMs));

    // The spies exist before the updates start, so no signal can be missed. qOverload picks the
    // signal without arguments.
    QSignalSpy built(histogram, qOverload<>(&Vellora::HistogramWidget::histogramBuilt));
    QSignalSpy builtLuminance(luminance, qOverload<>(&Vellora::HistogramWidget::histogramBuilt));
    // The overload that takes an image and starts a new histogram, not the repaint of QWidget.
    histogram->update(landscape);
    luminance->update(landscape);
    // wait() only notices signals that arrive after it is called, so the count is looked at first.
    // This matters most for the second spy, whose signal may come while the first is still being
    // waited for.
    ASSERT_TRUE(built.count() > 0 || built.wait(VelloraTest::HangTimeoutMs));
    ASSERT_TRUE(builtLuminance.count() > 0 || builtLuminance.wait(VelloraTest::HangTimeoutMs));
    // Selects the master curve's middle knot (it shows filled while focused).
    Vellora::CurvesWidget* area = curves->curvesWidget();
    // Turns the knot into widget pixels; y is reversed, as widgets count downwards. In an area of
    // 400 x 300 the knot (20000, 26000) is clicked at (122, 180).
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(20000 / 65535.0 * area->width()), int(area->height() * (1.0 - 26000 / 65535.0))));
    // Lets the repaint caused by the click happen before the screen is grabbed.
    QCoreApplication::processEvents();

    const QImage whole = Capture(window.geometry());
    EXPECT_FALSE(VelloraTest::saveScreenshot(whole).isEmpty());
    // A child's geometry is relative to its parent, so its corner is mapped to global coordinates
    // for the capture.
    EXPECT_FALSE(VelloraTest::saveScreenshot(Capture(QRect(histogram->mapToGlobal(QPoint(0, 0)), histogram->size())),
                                             "histogram")
                     .isEmpty());
    EXPECT_FALSE(VelloraTest::saveScreenshot(Capture(QRect(curves->mapToGlobal(QPoint(0, 0)), curves->size())),
                                             "curves")
                     .isEmpty());

    // The colour button's popup.
    VelloraTest::mouseClick(opaque, QPoint(30, 12));
    QMenu* menu = opaque->popupMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, VelloraTest::HangTimeoutMs));
    // The smallest rectangle around both button and menu, with 10 pixels added on each side, so
    // the picture shows how the two are placed.
    const QRect popupArea =
        menu->geometry().united(QRect(opaque->mapToGlobal(QPoint(0, 0)), opaque->size())).adjusted(-10, -10, 10, 10);
    EXPECT_FALSE(VelloraTest::saveScreenshot(Capture(popupArea), "picker-popup").isEmpty());
    menu->hide();
    // Destroys whatever was handed to deleteLater by now; processEvents alone does not deliver
    // these events.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The thumbnail popup: three results in, one unavailable, one still loading.
    auto* queue = thumbnails->findChild<BackgroundWorkQueue*>();
    ASSERT_NE(queue, nullptr);
    thumbnails->showPopup();
    // Hands in one result and waits until the queue reports it done. The spy is new for each call
    // and made before the request, so a signal from an earlier item is not taken for this one. The
    // ASSERT leaves only the lambda.
    const auto deliver = [&](unsigned int index, Vellora::ImagePtr image) {
        QSignalSpy finished(queue, qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished));
        thumbnails->setRequestedThumbnail(index, image);
        ASSERT_TRUE(finished.wait(VelloraTest::HangTimeoutMs));
    };
    deliver(0, landscape);
    // A tall and a square image beside the wide landscape, to show how each shape fits the
    // thumbnail cell.
    deliver(1, Landscape(120, 200));
    deliver(2, Landscape(150, 150));
    // A null image is a result too: the queue still reports it finished, which sets this item
    // apart from the last one, still waiting.
    deliver(3, nullptr);
    auto* thumbnailPopup = thumbnails->findChild<ComboBoxPopup*>();
    ASSERT_NE(thumbnailPopup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(thumbnailPopup, VelloraTest::HangTimeoutMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(VelloraTest::saveScreenshot(Capture(thumbnailPopup->geometry()), "thumbnails").isEmpty());
    thumbnails->hidePopup();
}
