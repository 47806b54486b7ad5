#include "core/widgets/DialogHelpers.h"

#include <QComboBox>
#include <QDialog>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <cmath>

QGraphicsProxyWidget* WidgetParentGraphicsProxyWidget(QWidget* widget)
{
    for (QObject* object = widget; object; object = object->parent()) {
        if (auto* w = qobject_cast<QWidget*>(object))
            if (QGraphicsProxyWidget* proxy = w->graphicsProxyWidget())
                return proxy;
    }
    return nullptr;
}

void SetComboBoxIndexByData(QComboBox* comboBox, const QVariant& value)
{
    if (!comboBox)
        return;
    const int index = comboBox->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index != -1)
        comboBox->setCurrentIndex(index);
}

void CenterDialogToParent(QDialog* dialog)
{
    if (!dialog)
        return;
    QRect geometry;
    if (dialog->isVisible()) {
        geometry = dialog->geometry();
    } else {
        // Showing lays the dialog out; off screen nothing flashes.
        dialog->setAttribute(Qt::WA_DontShowOnScreen, true);
        dialog->show();
        geometry = dialog->geometry();
        dialog->hide();
        dialog->setAttribute(Qt::WA_DontShowOnScreen, false);
    }
    if (QWidget* parent = dialog->parentWidget()) {
        const QRect p = parent->geometry();
        dialog->move((p.left() + p.right()) / 2 - geometry.width() / 2, (p.top() + p.bottom()) / 2 - geometry.height() / 2);
    }
}

namespace {

int RoundHalfAway(double value) { return int(std::lround(value)); }

// The view that shows the control's scene, or null for an ordinary control
// (also one embedded in a scene that no view shows).
QGraphicsView* SceneViewOf(QGraphicsProxyWidget* proxy)
{
    if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
        return nullptr;
    return proxy->scene()->views().first();
}

QRect ScreenPopupGeometry(QWidget* control, QPoint p, const QRect& r, const QSize& size)
{
    p.rx() += r.left();
    p.ry() += r.height();

    // A point on no screen (a control dragged past the desktop's edge) is
    // placed on the control's own screen.
    QScreen* screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = control->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect s = screen->geometry();
        if (p.x() + size.width() > s.right())
            p.setX(s.right() - size.width());
        if (p.y() + size.height() > s.bottom())
            p.setY(s.bottom() - size.height());
    }
    return QRect(p, size);
}

QRect ScenePopupGeometry(QWidget* control, QGraphicsProxyWidget* proxy, QGraphicsView* view, QWidget* popup,
                         const QRect& r, const QSize& size)
{
    // The control's own origin in the scene: it may sit inside the embedded
    // widget rather than be embedded itself.
    const QPointF controlInScene = proxy->mapToScene(QPointF(control->mapTo(proxy->widget(), QPoint(0, 0))));
    QWidget* viewport = view->viewport();
    QPoint g = viewport->mapToGlobal(view->mapFromScene(controlInScene));

    // Drop by the control's height as the view shows it at its current zoom.
    const int y2s = RoundHalfAway(view->mapToScene(QPoint(r.right(), r.bottom())).y());
    const int y1s = RoundHalfAway(view->mapToScene(QPoint(r.left(), r.top())).y());
    const float hf = float(r.height());
    const int sceneRows = y2s - y1s + 1;
    g.rx() += r.left();
    // A mirrored view can give no rows at all; then the plain height is used.
    g.ry() += sceneRows > 0 ? int(hf * (hf / float(sceneRows))) : r.height();

    QGraphicsProxyWidget* popupProxy = popup->graphicsProxyWidget();
    if (!popupProxy)
        popupProxy = view->scene()->addWidget(popup, Qt::Popup);

    const QPointF scenePoint = view->mapToScene(viewport->mapFromGlobal(g));
    QPoint p(RoundHalfAway(scenePoint.x()), RoundHalfAway(scenePoint.y()));

    // Above every node, whatever item the control belongs to.
    popupProxy->setParentItem(nullptr);
    popupProxy->setZValue(999.0);

    const QRectF visible = view->mapToScene(viewport->rect()).boundingRect();
    if (p.x() + size.width() > visible.x() + visible.width())
        p.setX(int(visible.x() + visible.width() - size.width()));
    if (p.y() + size.height() > visible.y() + visible.height())
        p.setY(int(visible.y() + visible.height() - size.height()));
    return QRect(p, size);
}

} // namespace

QRect CalculateComboBoxPopupGeometry(QWidget* control, QWidget* popup, const QSize& popupSize)
{
    if (!control || !popup)
        return QRect();

    QStyleOptionComboBox option;
    option.initFrom(control);
    option.frame = false;
    const QRect r = control->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxListBoxPopup, control);
    const QPoint origin = control->mapToGlobal(QPoint(0, 0));

    QGraphicsProxyWidget* proxy = WidgetParentGraphicsProxyWidget(control);
    if (QGraphicsView* view = SceneViewOf(proxy))
        return ScenePopupGeometry(control, proxy, view, popup, r, popupSize);
    return ScreenPopupGeometry(control, origin, r, popupSize);
}
