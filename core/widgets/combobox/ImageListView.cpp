/*
 * Shows thumbnails in a wrapping, vertically scrolled grid without a selection highlight. The
 * delegate installed for column 0 clears the selected state only in its copy of the paint option,
 * so the selection itself is untouched. setItemIcon stores a picture in the model and lays the
 * items out again.
 */
#include "core/widgets/combobox/ImageListView.h"

#include <QWheelEvent>

#include "core/widgets/combobox/ImageItemDelegate_p.h"

void ImageItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem unselected(option);
    unselected.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, unselected, index);
}

namespace Vellora {

ImageListView::ImageListView(QWidget* parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setSpacing(10);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setItemDelegateForColumn(0, new ImageItemDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    doItemsLayout();
}

void ImageListView::setItemIcon(int row, const QImage& image)
{
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return;
    model()->setData(model()->index(row, 0, rootIndex()), image, Qt::DecorationRole);
    doItemsLayout();
}

void ImageListView::wheelEvent(QWheelEvent* event)
{
    // The base class may leave the event ignored at the end of the scroll range; accepting it
    // keeps an enclosing widget from scrolling instead.
    QListView::wheelEvent(event);
    event->accept();
}

} // namespace Vellora
