#pragma once
// An invisible row holding the id of an image resource in the resource store.
// Every new row registers a fresh, empty resource of its own. The row never
// removes its store entry: undo steps, pasted nodes and saved projects may
// still name the id after the row is gone. GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/image/store/ImageInfo.h"
#include "core/nodes/InputField.h"

namespace Vellora {

class VELLORA_EXPORT ResourceField : public InputField {
    Q_OBJECT

public:
    ResourceField(QString name, QGraphicsItem* parent);

    Vellora::ResourceId resource() const { return m_resource; }

    float minWidth() const override;
    float minHeight() const override;

public Q_SLOTS:
    // Replaces the id; the store is not touched.
    void setResource(const Vellora::ResourceId& newResourceId);

private:
    Vellora::ResourceId m_resource;
};

} // namespace Vellora
