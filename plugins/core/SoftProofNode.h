#pragma once
// The node item of Soft Proof: a node built from its description whose proof
// profile row offers CMYK profiles beside the RGB ones, since proofs are
// mostly made for printers.
#include "core/nodes/XmlNode.h"

namespace QuorvaneCore {

class SoftProofNode : public Vellora::XmlNode {
    Q_OBJECT

public:
    explicit SoftProofNode(QGraphicsItem* parent);

    void availableColorProfilesChanged() override;
};

} // namespace QuorvaneCore
