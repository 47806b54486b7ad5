/*
 * Writes a snapshot as one line per node in list order, one per link from output to input and a
 * last one with the two marked ids, so that graphs alike but for their stacking order still give
 * different texts.
 */
#pragma once
// A snapshot as text, for tests that compare two graphs whole.
#include <QString>
#include <QStringList>
#include <QTextStream>

#include "app/snapshot/State.h"

namespace VelloraTest {

// Everything a snapshot holds, as comparable text.
inline QString DescribeState(const NodeNetwork::State& state)
{
    QString text;
    QTextStream out(&text);
    for (const NodeNetwork::State::Node& node : state.nodes) {
        out << node.id << ' ' << node.type << " at " << node.position.x() << ',' << node.position.y() << " sel "
            << node.selectionOrder << " header '" << node.header << "' expanded " << node.expanded << " children";
        for (const auto child : node.children)
            out << ' ' << child;
        QStringList fields = node.inputs.keys();
        // The keys of a hash come in no fixed order, so without the sort two equal snapshots could
        // give different texts.
        fields.sort();
        for (const QString& field : fields)
            out << " | " << field << '=' << node.inputs.value(field).toString();
        for (const auto& field : node.inputGroupFields)
            out << " in:" << field.name << '/' << field.displayName << '/' << field.index;
        for (const auto& field : node.outputGroupFields)
            out << " out:" << field.name << '/' << field.displayName << '/' << field.index;
        out << '\n';
    }
    for (const NodeNetwork::State::Connection& c : state.connections)
        out << c.outputNodeId << '.' << c.outputFieldName << " -> " << c.inputNodeId << '.' << c.inputFieldName
            << '\n';
    out << "marks " << state.primaryNodeId << ' ' << state.secondaryNodeId << '\n';
    return text;
}

} // namespace VelloraTest
