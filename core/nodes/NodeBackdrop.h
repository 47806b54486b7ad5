#pragma once
// The soft shadow under a node box (or a group's frame). It is painted from
// nine-slice pieces of one small blurred image built once per process, so a
// shadow of any size costs a few image blits. GUI thread only.
#include <QGraphicsRectItem>
#include <QObject>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT NodeBackdrop : public QObject, public QGraphicsRectItem {
    Q_OBJECT

public:
    enum { Type = QGraphicsItem::UserType + 3 };

    // Builds the shared pieces if this is the first shadow of the process.
    // The owner stacks it behind itself (ItemStacksBehindParent).
    explicit NodeBackdrop(QGraphicsItem* parent);

    // Surrounds `target`, 17 beyond each side; an unchanged rectangle causes no repaint.
    void setTargetRect(const QRectF& target);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    int type() const override;
};

} // namespace Vellora
