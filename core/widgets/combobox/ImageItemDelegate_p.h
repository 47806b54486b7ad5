#pragma once
// Paints a list item as the style does, but never as selected: in a grid of
// thumbnails the highlight would only cover the picture.
#include <QStyledItemDelegate>

class ImageItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
