#pragma once
// The smallest concrete node: rows added from outside, the protected layout
// operations opened up. Nodes of the system fill their row vectors the same way.
#include <QString>
#include <QVariant>

#include "core/nodes/Anchor.h"
#include "core/nodes/InputField.h"
#include "core/nodes/Node.h"
#include "core/nodes/OutputField.h"

namespace VelloraTest {

class TestNode : public Vellora::Node {
public:
    explicit TestNode(const QString& header = QString(), QGraphicsItem* parent = nullptr)
        : Node(parent)
    {
        setHeader(header);
    }

    using Node::backdrop;
    using Node::layout;
    using Node::setNodeLayout;

    QVariant inputValue(int) override { return QVariant(); }

    // A row made by the caller, already a child item of the node.
    template <typename Row>
    Row* addInputRow(Row* row)
    {
        m_inputFields.push_back(row);
        return row;
    }

    Vellora::InputField* addInput(const QString& name, const QString& displayName, bool withAnchor = true)
    {
        return addInputRow(new Vellora::InputField(
            name, this, withAnchor ? createAnchor(Vellora::Anchor::Input) : nullptr, displayName));
    }

    Vellora::OutputField* addOutput(const QString& name, const QString& displayName, bool withAnchor = true)
    {
        auto* row = new Vellora::OutputField(name, this, withAnchor ? createAnchor(Vellora::Anchor::Output) : nullptr,
                                             displayName);
        m_outputFields.push_back(row);
        return row;
    }
};

} // namespace VelloraTest
