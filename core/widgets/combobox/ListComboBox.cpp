#include "core/widgets/combobox/ListComboBox.h"

#include <QListWidget>
#include <QScrollBar>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace Vellora {

ListComboBox::ListComboBox(QWidget* parent) : ComboBoxBase(parent)
{
    setMinimumContentsLength(12);
    // Sized by the minimum contents length alone, never by the items (which
    // the WithIcon variant would widen by an icon).
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLength);
    QT_WARNING_POP
    m_list = new QListWidget(this);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->hide();
    setModel(m_list->model());
    setView(m_list);
}

void ListComboBox::setItemEnabled(int index, bool enabled)
{
    QListWidgetItem* item = m_list->item(index);
    if (!item)
        return;
    const Qt::ItemFlags both = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    item->setFlags(enabled ? item->flags() | both : item->flags() & ~both);
}

void ListComboBox::addSeparator()
{
    auto* item = new QListWidgetItem;
    item->setFlags(Qt::NoItemFlags);
    // A new item has no width hint (-1), and Qt drops a size hint that is not
    // valid as a whole: keep the height with a width of at least 0.
    item->setSizeHint(QSize(std::max(item->sizeHint().width(), 0), 10));
    m_list->addItem(item);
    auto* separator = new QWidget;
    separator->setObjectName(QStringLiteral("node_combobox_dropdown_separator"));
    m_list->setItemWidget(item, separator);
}

int ListComboBox::popupVisibleItemHeightSum() const
{
    const int rows = std::min(count(), maxVisibleItems());
    const int first = m_list->indexAt(QPoint(0, 0)).row();
    if (first < 0 || rows == 0)
        return 0;
    int sum = 0;
    // A list scrolled near its end has fewer rows below the first shown.
    for (int row = first; row < first + rows && row < count(); ++row)
        sum += m_list->sizeHintForRow(row);
    return sum;
}

QSize ListComboBox::calculatePopupSize()
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect r = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxListBoxPopup, this);
    const QMargins margins = m_list->contentsMargins();
    const int height = popupVisibleItemHeightSum() + margins.top() + margins.bottom();
    // The scroll bar's own width: a list never shown yet has not laid it out.
    const int scrollBar = maxVisibleItems() < count() ? m_list->verticalScrollBar()->sizeHint().width() : 0;
    const int width = std::max(m_list->sizeHintForColumn(0) + scrollBar, r.width());
    return QSize(width, height);
}

void ListComboBox::showPopup()
{
    ComboBoxBase::showPopup();
    // Lays the scroll bar out for the new size.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

} // namespace Vellora
