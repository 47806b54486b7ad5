/*
 * Edits a colour through a picker in a temporary popup menu. A click builds menu and picker, and
 * an edit passes through setColor before the button emits its own valueChanged signals. Closing
 * the menu normally saves the picker's page in m_page and discards both objects, so the next click
 * starts again from m_color and m_page. While the eye dropper runs, the picker alone survives as a
 * child of the button; its completion discards it and opens the popup again.
 */
#include "core/widgets/color/ColorPushButton.h"

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "core/ops/Gradients.h"
#include "core/widgets/DialogHelpers.h"

namespace Vellora {

ColorPushButton::ColorPushButton(bool alphaSliderShown, QWidget* parent)
    : QPushButton(parent), m_alphaSliderShown(alphaSliderShown)
{
    setText(QStringLiteral(" "));
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumHeight(22);
    connect(this, &QPushButton::clicked, this, &ColorPushButton::displayColorPicker);
}

ColorPushButton::~ColorPushButton()
{
    // The members are cleared before anything is deleted, so code reached during the deletion
    // finds no menu or picker. The picker goes first: it may be a child of the menu, and deleting
    // it takes it off its parent's list, so the menu does not delete it again.
    QPointer<QMenu> menu = m_menu;
    QPointer<ColorPickerWidget> picker = m_picker;
    m_menu = nullptr;
    m_picker = nullptr;
    // Closing the menu below must not call back into a button being destroyed.
    if (menu)
        disconnect(menu, nullptr, this, nullptr);
    if (picker) {
        disconnect(picker, nullptr, this, nullptr);
        delete picker;
    }
    delete menu;
}

QColor ColorPushButton::qColor() const
{
    QColor color;
    color.setRgbF(m_color.r / 65535.0, m_color.g / 65535.0, m_color.b / 65535.0, m_color.a / 65535.0);
    return color;
}

void ColorPushButton::setColor(Color color)
{
    m_color = color;
    if (m_picker)
        m_picker->setColor(color);
    update();
}

void ColorPushButton::setColor(QColor color)
{
    // The cast truncates: 0.5 gives 32767.5 and is stored as 32767. The clamp keeps fractions
    // outside 0 to 1 from wrapping in the 16-bit type.
    auto to16 = [](double fraction) { return (unsigned short)std::clamp(int(fraction * 65535.0), 0, 65535); };
    setColor(Color(to16(color.redF()), to16(color.greenF()), to16(color.blueF()), to16(color.alphaF())));
}

void ColorPushButton::displayColorPicker()
{
    if (!m_menu) {
        m_menu = new QMenu;
        if (!m_picker) {
            m_picker = new ColorPickerWidget(m_menu, 0, 0, 0, 65535, m_alphaSliderShown);
            // Filled in before the connections exist, so that the starting colour and page cannot
            // come back as an edit.
            m_picker->setColor(m_color);
            m_picker->setColorSpacePage(m_page);
            // Every edit comes back through setColor, which shows it in the picker again.
            connect(m_picker, &ColorPickerWidget::valueChanged, this, qOverload<Color>(&ColorPushButton::setColor));
            // Connected after setColor because Qt calls slots in connection order:
            // colorPickerColorChanged reads m_color and would otherwise send out the previous
            // colour.
            connect(m_picker, &ColorPickerWidget::valueChanged, this, &ColorPushButton::colorPickerColorChanged);
        }
        auto* layout = new QHBoxLayout(m_menu);
        layout->addWidget(m_picker);
        // Inside the graph scene the view has to hold the grabs: the button
        // itself has no window of its own there.
        QWidget* grabWidget = this;
        if (QGraphicsProxyWidget* proxy = graphicsProxyWidget())
            if (proxy->scene() && !proxy->scene()->views().isEmpty())
                grabWidget = proxy->scene()->views().first();
        m_picker->setGrabMouseAndKeyboardWidget(grabWidget);
    }

    // Lays the menu out to learn its size without showing it.
    m_menu->setAttribute(Qt::WA_DontShowOnScreen, true);
    m_menu->show();
    m_menu->hide();
    m_menu->setAttribute(Qt::WA_DontShowOnScreen, false);

    // Connected after the measuring hide() above, which also emits aboutToHide and would discard a
    // menu just built.
    connect(m_menu, &QMenu::aboutToHide, this, &ColorPushButton::cleanUpMenuPopUpFrame, Qt::UniqueConnection);
    connect(m_picker, &ColorPickerWidget::eyeDropperStarted, m_menu, &QWidget::hide, Qt::UniqueConnection);
    // The order of these two connections matters: the finished picker is dropped first, then
    // displayColorPicker builds a new one. Reversed, the old picker would move into the new menu
    // and be deleted there.
    connect(m_picker, &ColorPickerWidget::eyeDropperCompleted, this, &ColorPushButton::cleanUpColorPickerWidget,
            Qt::UniqueConnection);
    connect(m_picker, &ColorPickerWidget::eyeDropperCompleted, this, &ColorPushButton::displayColorPicker,
            Qt::UniqueConnection);

    const QRect geometry = CalculateComboBoxPopupGeometry(this, m_menu, m_menu->size());
    m_menu->setGeometry(geometry);
    m_menu->popup(geometry.topLeft());
}

// Runs inside the menu's aboutToHide signal, hence deleteLater instead of delete. With the eye
// dropper active the picker is first moved to the button, since deleting the menu would otherwise
// take its child along.
void ColorPushButton::cleanUpMenuPopUpFrame()
{
    if (m_picker) {
        m_picker->hide();
        if (!m_picker->isEyeDropperActive()) {
            m_page = m_picker->colorSpacePage();
            m_picker->deleteLater();
            m_picker = nullptr;
        } else {
            // The eye dropper outlives the popup.
            m_picker->setParent(this);
        }
    }
    if (m_menu) {
        m_menu->deleteLater();
        m_menu = nullptr;
    }
}

void ColorPushButton::cleanUpColorPickerWidget()
{
    if (!m_picker)
        return;
    m_picker->hide();
    m_page = m_picker->colorSpacePage();
    m_picker->deleteLater();
    m_picker = nullptr;
}

void ColorPushButton::colorPickerColorChanged()
{
    Q_EMIT valueChanged(color());
    Q_EMIT valueChanged(qColor());
}

void ColorPushButton::paintEvent(QPaintEvent*)
{
    // The button face is not drawn: only the swatch.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = width(), h = height();

    QPainterPath inside;
    inside.addRoundedRect(QRectF(1, 3, w - 3, h - 6), 3, 3);
    painter.setClipPath(inside);
    // Keeps the image from having an empty or negative size; a 60 x 22 button gets a 59 x 18
    // checkerboard.
    if (w > 1 && h > 4) {
        QImage checkerboard(w - 1, h - 4, QImage::Format_ARGB32_Premultiplied);
        Checkerboard(checkerboard, 8, 8, QColor(208, 208, 208), QColor(129, 129, 129));
        painter.drawImage(0, 2, checkerboard);
    }
    const QRectF swatch(0.5, 2.5, w - 2, h - 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qColor());
    painter.drawRoundedRect(swatch, 3, 3);

    // The upper-left half shows the colour without its transparency.
    QPainterPath upperLeft;
    upperLeft.addPolygon(QPolygonF({QPointF(0, 2), QPointF(w, 2), QPointF(0, h - 3)}));
    upperLeft.closeSubpath();
    painter.setClipPath(upperLeft);
    QColor opaque = qColor();
    opaque.setAlphaF(1.0);
    painter.setBrush(opaque);
    painter.drawRoundedRect(swatch, 4, 4);

    const QColor frame =
        hasFocus() ? QApplication::palette().color(QPalette::Highlight) : QColor(50, 47, 47);
    // The pen is centred on the outline, so clipping to that same outline leaves only the inner
    // half of its width.
    painter.setPen(QPen(frame, 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF border(0, 2, w - 1, h - 4);
    painter.setClipRect(border);
    QPainterPath rounded;
    rounded.addRoundedRect(border, 4, 4);
    painter.setClipPath(rounded, Qt::IntersectClip);
    painter.drawRoundedRect(border, 4, 4);
}

} // namespace Vellora
