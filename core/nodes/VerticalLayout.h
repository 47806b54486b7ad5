#pragma once
// The default stacking of a node's rows: outputs under the header, inputs
// below them, one row above the other. Nodes without a layout of their own
// call the static forms with their row vectors.
#include <vector>

#include "core/VelloraExport.h"
#include "core/nodes/Layout.h"

namespace Vellora {

class InputField;
class OutputField;

class VELLORA_EXPORT VerticalLayout : public Layout {
public:
    void addInputField(InputField* field);
    void addOutputField(OutputField* field);

    QSizeF calculateSize(float* outputLabelWidth, float* inputLabelWidth) override;
    void layout(float width, float outputLabelWidth, float inputLabelWidth, float top) override;

    // Invisible input rows take no part; output rows count whether visible or not.
    static QSizeF calculateSize(const std::vector<InputField*>& inputs, const std::vector<OutputField*>& outputs,
                                float* outputLabelWidth, float* inputLabelWidth);
    // Output rows first, visible or not, then the visible input rows; an
    // invisible input keeps its old place.
    static void layout(float width, float outputLabelWidth, float inputLabelWidth, float top,
                       std::vector<InputField*>& inputs, std::vector<OutputField*>& outputs);

private:
    std::vector<InputField*> m_inputFields;
    std::vector<OutputField*> m_outputFields;
};

} // namespace Vellora
