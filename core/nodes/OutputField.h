#pragma once
// An output row: its anchor stands at the right edge and its label ends just
// before it. Nodes always give output rows an anchor; a row built without one
// (plug-ins can) simply has no connection point.
#include "core/VelloraExport.h"
#include "core/nodes/FieldBase.h"

namespace Vellora {

class VELLORA_EXPORT OutputField : public FieldBase {
    Q_OBJECT

public:
    OutputField(QString name, QGraphicsItem* parent, Anchor* anchor, QString displayName);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    // Moves the anchor to the right edge. layout() is not overridden: after
    // it the anchor stands at the left edge until the next setSize.
    void sizeChanged(float width, float height, float labelWidth) override;
};

} // namespace Vellora
