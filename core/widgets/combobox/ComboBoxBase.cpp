#include "core/widgets/combobox/ComboBoxBase.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionComboBox>

#include "core/widgets/combobox/ComboBoxPopup.h"
#include "core/widgets/DialogHelpers.h"

namespace Vellora {

ComboBoxBase::ComboBoxBase(QWidget* parent) : QComboBox(parent) { setAttribute(Qt::WA_NoSystemBackground); }

ComboBoxBase::~ComboBoxBase()
{
    if (m_popup)
        m_popup->deleteLater();
}

void ComboBoxBase::showPopup()
{
    if (!m_popup) {
        m_popup = new ComboBoxPopup(this, view());
        connect(m_popup, &ComboBoxPopup::itemSelected, this, &ComboBoxBase::selectIndex);
    }
    QAbstractItemView* itemView = view();
    itemView->setCurrentIndex(model()->index(currentIndex(), 0, QModelIndex()));
    const QRect geometry = CalculateComboBoxPopupGeometry(this, m_popup, calculatePopupSize());
    m_popup->setGeometry(geometry);
    itemView->show();
    m_popup->raise();
    m_popup->show();
    itemView->setFocus(Qt::OtherFocusReason);
}

void ComboBoxBase::hidePopup()
{
    if (m_popup)
        m_popup->hide();
    view()->hide();
    setFocus(Qt::OtherFocusReason);
    if (m_popup) {
        // Deleted through the event loop: this may run inside the popup's own signal.
        view()->setParent(this);
        m_popup->deleteLater();
        m_popup = nullptr;
    }
    QComboBox::hidePopup();
}

void ComboBoxBase::hideEvent(QHideEvent* event)
{
    // Hidden with its window, which may be in the middle of being destroyed:
    // handing the view back then would link it into the dying window's focus
    // chain. The popup window only disappears; it keeps the view until the
    // next opening reuses it or the combo box goes.
    if (m_popup)
        m_popup->hide();
    QWidget::hideEvent(event);
}

void ComboBoxBase::selectIndex(const QModelIndex& modelIndex)
{
    setCurrentIndex(modelIndex.row());
    hidePopup();
}

void ComboBoxBase::keyPressEvent(QKeyEvent* event)
{
    // Tab would otherwise feed the keyboard search.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

bool ComboBoxBase::focusNextPrevChild(bool) { return false; }

void ComboBoxBase::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (m_popup && m_popup->isVisible())
        option.state |= QStyle::State_On;
    if (hasFocus())
        option.state |= QStyle::State_KeyboardFocusChange;
    style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);
    style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, this);
}

} // namespace Vellora
