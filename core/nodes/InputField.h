#pragma once
// An input row. With an anchor it is a connectable input; without one it is
// the base of the rows that carry a control. Its label stands in the top line,
// after the anchor when there is one.
#include "core/VelloraExport.h"
#include "core/nodes/FieldBase.h"

namespace Vellora {

class VELLORA_EXPORT InputField : public FieldBase {
    Q_OBJECT

public:
    InputField(QString name, QGraphicsItem* parent, Anchor* anchor, QString displayName);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};

} // namespace Vellora
