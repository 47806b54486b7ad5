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
#include <QTest>
#include <QVBoxLayout>

#include "core/widgets/ComboBoxPopup.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"
#include "core/widgets/ListComboBox.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "core/widgets/PrecisionSlider.h"
#include "core/widgets/PushButton.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"

using namespace Vellora;

namespace {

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

QLabel* Caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(10);
    label->setFont(font);
    return label;
}

QImage Capture(const QRect& globalRect)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, globalRect.x(), globalRect.y(), globalRect.width(), globalRect.height()).toImage();
}

void PointAt(QWidget* widget)
{
    VelloraTest::EventWaiter entered(widget, QEvent::Enter);
    QCursor::setPos(widget->mapToGlobal(widget->rect().center()));
    ASSERT_TRUE(entered.wait());
}

} // namespace

TEST(WidgetGallery, AllControlsInTheirStates)
{
    VelloraTest::UseDarkTheme();
    const QString plus = WriteIcon("plus.svg", "<path d=\"M7 2h2v5h5v2H9v5H7V9H2V7h5z\" fill=\"#000000\"/>");
    const QString eye = WriteIcon("eye.svg", "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"none\" stroke=\"#000000\" "
                                             "stroke-width=\"2\"/><circle cx=\"8\" cy=\"8\" r=\"2.5\" fill=\"#FFCC00\"/>");
    const QString eyeOff = WriteIcon("eye-off.svg", "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"none\" stroke=\"#000000\" "
                                                    "stroke-width=\"2\"/><path d=\"M3 13L13 3\" stroke=\"#000000\" "
                                                    "stroke-width=\"2\"/>");

    QWidget window;
    window.setGeometry(60, 60, 640, 300);
    auto* rows = new QVBoxLayout(&window);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setSpacing(8);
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
    hue->setGradient({{0.0, Qt::red}, {0.33, Qt::green}, {0.66, Qt::blue}, {1.0, Qt::red}});
    auto* stepper = new PrecisionSlider("Size", "1", "500", "24", PrecisionSlider::Integer, PrecisionSlider::Stepper, &window);
    stepper->setPostfix(" px");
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
    IconPushButton* hoveredButton = addButton("hovered", IconPushButton::RoundedBevel);
    addButton("pressed", IconPushButton::RoundedBevel)->setDown(true);
    addButton("disabled", IconPushButton::RoundedBevel)->setEnabled(false);
    addButton("style bevel", IconPushButton::StyleBevel);
    IconPushButton* checked = addButton("checked", IconPushButton::RoundedBevel);
    IconPushButton* unchecked = addButton("unchecked", IconPushButton::RoundedBevel);
    for (IconPushButton* button : {checked, unchecked}) {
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
    combo->setItemEnabled(4, false);
    combo->setCurrentIndex(1);
    combo->setStyleSheet("#node_combobox_dropdown_separator { background: rgb(120, 118, 118); margin: 4px 8px; }");
    row = addRow();
    row->addWidget(push);
    row->addWidget(edit, 1);
    row->addWidget(combo);
    rows->addStretch(1);

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // 1: a slider under the pointer, a range slider's handle on the keyboard.
    keyboard->setFocus(Qt::TabFocusReason);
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_TRUE(window.geometry().contains(popup->geometry())) << "the capture shows the whole list";
    const QImage list = Capture(window.geometry());
    combo->hidePopup();

    // Stacked into one picture, each part captioned.
    const QStringList titles = {"slider hover, keyboard handle", "button hover", "open list"};
    const QList<QImage> parts = {sliders, bevels, list};
    QImage gallery(window.width(), (window.height() + 18) * parts.size(), QImage::Format_RGB32);
    gallery.fill(StylePalette::CanvasBackground);
    QPainter painter(&gallery);
    painter.setPen(StylePalette::FieldLabelText);
    for (int i = 0; i < parts.size(); ++i) {
        const int top = i * (window.height() + 18);
        painter.drawText(QRect(6, top, window.width(), 18), Qt::AlignVCenter, titles[i]);
        painter.drawImage(0, top + 18, parts[i]);
    }
    painter.end();
    EXPECT_FALSE(VelloraTest::saveScreenshot(gallery).isEmpty());

    // The captures differ where the states differ: the pointer moved and the list opened.
    EXPECT_NE(sliders, bevels);
    EXPECT_NE(bevels, list);
}
