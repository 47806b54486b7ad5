/*
 * Measures and places a node's rows in one column. The member forms pass the rows gathered by
 * addInputField and addOutputField to the static forms, which do the work. calculateSize comes
 * first and yields the label column widths that the caller hands back to layout, where placeRow
 * applies them.
 */
#include "core/nodes/VerticalLayout.h"

#include <algorithm>

#include "core/nodes/FieldMetrics_p.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"

namespace Vellora {

namespace {

struct Measure {
    float width = 0;
    float height = 0;
};

// Rows without an anchor line their labels up in one column per kind.
void measureRow(const FieldBase* field, Measure& measure, float& labelColumn)
{
    const float padding = Layout::fieldHorizontalPadding(field);
    measure.width = std::max(measure.width, field->minWidth() + 2 * padding);
    // Only rows without an anchor widen the column, though placeRow hands the resulting width to
    // each row.
    if (!field->anchor())
        labelColumn = std::max(labelColumn, field->labelWidth());
    // Must match the step in placeRow, or the rows would end above or below the measured height.
    // Each row with a height brings its gap, the last one too: heights 20, 0 and 30 measure 50
    // plus two gaps.
    if (field->minHeight() > 0)
        measure.height += field->minHeight() + RowGap;
}

// A nested layout may be handed a width below the padding: rows never get a
// negative width.
void placeRow(FieldBase* field, float width, float labelColumn, float& y)
{
    const float padding = Layout::fieldHorizontalPadding(field);
    field->setPos(padding, y);
    // With width 10 and padding 8 the difference is -6, so the row gets width 0.
    field->setSize(std::max(0.0f, width - 2 * padding), field->minHeight(), labelColumn);
    if (field->minHeight() > 0)
        y += field->minHeight() + RowGap;
}

} // namespace

void VerticalLayout::addInputField(InputField* field)
{
    m_inputFields.push_back(field);
}

void VerticalLayout::addOutputField(OutputField* field)
{
    m_outputFields.push_back(field);
}

QSizeF VerticalLayout::calculateSize(float* outputLabelWidth, float* inputLabelWidth)
{
    return calculateSize(m_inputFields, m_outputFields, outputLabelWidth, inputLabelWidth);
}

void VerticalLayout::layout(float width, float outputLabelWidth, float inputLabelWidth, float top)
{
    layout(width, outputLabelWidth, inputLabelWidth, top, m_inputFields, m_outputFields);
}

QSizeF VerticalLayout::calculateSize(const std::vector<InputField*>& inputs, const std::vector<OutputField*>& outputs,
                                     float* outputLabelWidth, float* inputLabelWidth)
{
    Measure measure;
    float inputColumn = 0;
    float outputColumn = 0;
    for (const InputField* field : inputs) {
        if (field->isVisible())
            measureRow(field, measure, inputColumn);
    }
    for (const OutputField* field : outputs)
        measureRow(field, measure, outputColumn);

    // Either pointer may be null when the caller needs no column width.
    if (outputLabelWidth)
        *outputLabelWidth = outputColumn;
    if (inputLabelWidth)
        *inputLabelWidth = inputColumn;
    return QSizeF(measure.width, measure.height);
}

void VerticalLayout::layout(float width, float outputLabelWidth, float inputLabelWidth, float top,
                            std::vector<InputField*>& inputs, std::vector<OutputField*>& outputs)
{
    float y = top;
    for (OutputField* field : outputs)
        placeRow(field, width, outputLabelWidth, y);
    for (InputField* field : inputs) {
        if (field->isVisible())
            placeRow(field, width, inputLabelWidth, y);
    }
}

} // namespace Vellora
