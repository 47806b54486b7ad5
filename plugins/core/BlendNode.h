#pragma once
// The node item of Blend: one input per layer, growing as layers are
// connected, new layers on top; each layer has an opacity slider beside it.
// Rows: "layer_order" (the layer ids from top to bottom), then per layer
// "layer<id>" (the picture) and "layer<id>_opacity" (0 ... 100).
#include <QString>
#include <QVariant>

#include "core/nodes/VariableInputNode.h"

namespace QuorvaneCore {

class BlendNode : public Vellora::VariableInputNode {
    Q_OBJECT

public:
    static const QString Prefix;

    BlendNode();

    // The opacity rows hold their slider's text; every other row is the base's.
    void setInputValue(unsigned long index, QVariant value) override;
    QVariant inputValue(int index) override;

protected:
    void createVariableInputFieldChildFields(const QString& id,
                                             std::vector<Vellora::InputField*>& childFields) override;

private:
    bool m_writingOpacity = false;
};

} // namespace QuorvaneCore
