#pragma once
// A processing node as the graph editor meets one, a preview node built from
// the framework's own rows: inputs "preview" (the thumbnail row, no anchor),
// "mask" (an image input whose row is hidden, as a field that is not
// available), "image" and "amount" (a value without control); outputs "image"
// and "mask". Header only, so benchmarks can use it too.
#include <QString>
#include <QVariant>

#include "core/nodes/Anchor.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"
#include "core/nodes/PreviewNode.h"

namespace VelloraTest {

class SampleNode : public Vellora::PreviewNode {
public:
    explicit SampleNode(const QString& header = QStringLiteral("Sample"), QGraphicsItem* parent = nullptr)
        : PreviewNode(parent, true)
    {
        setHeader(header);
        setName(QStringLiteral("vellora.test.node.sample"));
        m_outputFields.push_back(new Vellora::OutputField("mask", this, createAnchor(Vellora::Anchor::Output), "Mask"));
        auto* mask = new Vellora::InputField("mask", this, createAnchor(Vellora::Anchor::Input), "Mask");
        mask->setVisible(false);
        m_inputFields.push_back(mask);
        m_inputFields.push_back(new Vellora::InputField("image", this, createAnchor(Vellora::Anchor::Input), "Image"));
        m_amount = new Vellora::HiddenField("amount", this);
        m_amount->setValue(50);
        m_inputFields.push_back(m_amount);
        layout();
    }

    // Row indexes.
    enum Input { PreviewInput = 0, MaskInput = 1, ImageInput = 2, AmountInput = 3 };
    enum Output { ImageOutput = 0, MaskOutput = 1 };

    QVariant inputValue(int index) override
    {
        if (index >= 0 && static_cast<unsigned long>(index) < m_inputFields.size()) {
            if (auto* hidden = dynamic_cast<Vellora::HiddenField*>(m_inputFields[static_cast<std::size_t>(index)]))
                return hidden->value();
        }
        return QVariant();
    }

    void setInputValue(unsigned long index, QVariant value) override
    {
        if (index < m_inputFields.size()) {
            if (auto* hidden = dynamic_cast<Vellora::HiddenField*>(m_inputFields[index]))
                hidden->setValue(value);
        }
    }

    Vellora::Anchor* input(Input row) const { return inputAnchorOfFieldByIndex(row); }
    Vellora::Anchor* output(Output row) const { return outputAnchorOfFieldByIndex(row); }

    // An extra row for lookups by name (two rows may share a name).
    Vellora::HiddenField* addValue(const QString& name, const QVariant& value)
    {
        auto* row = new Vellora::HiddenField(name, this);
        row->setValue(value);
        m_inputFields.push_back(row);
        return row;
    }

private:
    Vellora::HiddenField* m_amount = nullptr;
};

} // namespace VelloraTest
