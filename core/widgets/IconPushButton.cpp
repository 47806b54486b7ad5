#include "core/widgets/IconPushButton.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

#include "core/image/XmlHelpers.h"

namespace Vellora {

namespace {

using Icon = std::shared_ptr<QSvgRenderer>;

// The icon twice: tinted in the palette's button-text colour, and in its
// disabled button-text colour, so that a disabled icon dims as the text of a
// disabled button does and stays as legible (a fixed dark grey all but vanished
// on the dark theme). A missing file leaves both null. A graph makes thousands
// of buttons from a handful of files: each tinted icon is parsed once.
void LoadIconSvgPair(const QString& path, Icon& normal, Icon& disabled)
{
    if (path.isEmpty())
        return;
    const QString black = QStringLiteral("#000000");
    const QPalette palette = QApplication::palette();
    normal = SharedSvgWithReplace(path, black, palette.color(QPalette::Active, QPalette::ButtonText).name());
    disabled = SharedSvgWithReplace(path, black, palette.color(QPalette::Disabled, QPalette::ButtonText).name());
}

struct BevelColours {
    QColor fillStart, fillEnd, outlineStart, outlineEnd;
};

const BevelColours DisabledBevel{{65, 65, 65}, {56, 56, 56}, {87, 86, 86}, {78, 77, 77}};
const BevelColours PressedBevel{{48, 47, 47}, {48, 47, 47}, {71, 70, 70}, {71, 70, 70}};
const BevelColours HoveredBevel{{64, 63, 63}, {54, 54, 54}, {85, 85, 85}, {77, 76, 76}};
const BevelColours NormalBevel{{62, 61, 61}, {52, 51, 51}, {84, 83, 83}, {75, 74, 74}};

void DrawRoundedBevel(QPainter& painter, const QRectF& r, const BevelColours& colours, bool enabled)
{
    const QColor frame = enabled ? QColor(31, 30, 30) : QColor(42, 42, 42);
    painter.setBrush(frame);
    painter.setPen(QPen(frame, 0.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRoundedRect(r, 1.5, 1.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0), 0));
    painter.drawRoundedRect(r, 1.5, 1.5);

    const QRectF q(r.x() + 0.5, r.y() + 0.5, r.width() - 1, r.height() - 1);
    QLinearGradient fill(0, 0, 0, q.height());
    fill.setColorAt(0, colours.fillStart);
    fill.setColorAt(1, colours.fillEnd);
    QLinearGradient outline(0, 0, 0, q.height());
    outline.setColorAt(0, colours.outlineStart);
    outline.setColorAt(1, colours.outlineEnd);
    painter.setBrush(fill);
    painter.setPen(QPen(QBrush(outline), 0.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRoundedRect(q, 1.5, 1.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(outline), 0));
    painter.drawRoundedRect(q, 1.5, 1.5);
}

} // namespace

IconPushButton::IconPushButton(const QString& iconPath, QWidget* parent) : QPushButton(parent)
{
    setStyleSheet(QStringLiteral("QPushButton { background-color: rgba(0,0,0,0); width: 22px; height: 22px; }"));
    LoadIconSvgPair(iconPath, m_normalIcon, m_normalIconDisabled);
}

void IconPushButton::setBevel(Bevel bevel) { m_bevel = bevel; }

void IconPushButton::setCheckableIcons(const QString& checkedIconPath, const QString& uncheckedIconPath)
{
    LoadIconSvgPair(checkedIconPath, m_checkedIcon, m_checkedIconDisabled);
    LoadIconSvgPair(uncheckedIconPath, m_uncheckedIcon, m_uncheckedIconDisabled);
}

void IconPushButton::paintEvent(QPaintEvent* event)
{
    const int w = width();
    const int h = height();
    if (m_bevel == StyleBevel)
        QPushButton::paintEvent(event);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_bevel == RoundedBevel) {
        const BevelColours& colours = !isEnabled() ? DisabledBevel
            : isDown()                              ? PressedBevel
            : testAttribute(Qt::WA_UnderMouse)      ? HoveredBevel
                                                    : NormalBevel;
        DrawRoundedBevel(painter, QRectF(1, 1, w - 2, h - 2), colours, isEnabled());
    }

    QSvgRenderer* icon;
    if (!isCheckable())
        icon = (isEnabled() ? m_normalIcon : m_normalIconDisabled).get();
    else if (isChecked())
        icon = (isEnabled() ? m_checkedIcon : m_checkedIconDisabled).get();
    else
        icon = (isEnabled() ? m_uncheckedIcon : m_uncheckedIconDisabled).get();
    if (!icon || !icon->isValid())
        return;
    // Fitted into the button with at least 4 pixels to spare on every side.
    const QSize s = icon->defaultSize().scaled(w - 8, h - 8, Qt::KeepAspectRatio);
    icon->render(&painter, QRectF((w - 8) / 2 + 4 - s.width() / 2, (h - 8) / 2 + 4 - s.height() / 2, s.width(), s.height()));
}

} // namespace Vellora
