// The order text of a variable-input node comes from project files: whatever
// it holds, restoring it gives one set per distinct id in the order's order,
// stored back as those ids, and the node stays consistent (rows named after
// unique ids, the empty row's id no set's) through later connections and
// disconnections. Restoring again leaves a node with sets as it was.
//
// Input: a byte choosing the insert position, the order text up to a line
// end, then one byte per later operation (even: connect the empty row, odd:
// delete a set).
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include "core/nodes/InputField.h"
#include "core/nodes/VariableInputNode.h"
#include "tests/fuzz/FuzzSupport.h"

using Vellora::VariableInputNode;

// Qt's offscreen platform plug-in and fontconfig keep their font and screen
// data until exit; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen\nleak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initializeWidgets();
    // A refused second order writes a warning line; keep libFuzzer's output readable.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

namespace {

const QString Prefix = QStringLiteral("p");

// The order text lists the sets from the top row down, every row name is
// unique, and the empty row's id is no set's.
void checkConsistent(VariableInputNode& node)
{
    const QStringList order = node.inputValue(1).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (std::size_t(order.size()) != node.variableFieldSets().size())
        std::abort();
    QSet<QString> names;
    QStringList idsByRow;
    for (unsigned long i = 0; i < node.inputFieldCount(); ++i) {
        const QString name = node.inputNameOfFieldByIndex(i);
        if (names.contains(name))
            std::abort();
        names.insert(name);
        unsigned long set = 0, sub = 0;
        if (node.fieldIndexToVariableFieldSetIndex(i, set, sub) && sub == 0)
            idsByRow.append(QString::number(node.variableFieldSets()[set].id));
    }
    if (idsByRow != order)
        std::abort();
    for (const auto& set : node.variableFieldSets())
        if (set.id == node.currentId())
            std::abort();
    // The empty row stands where new inputs go: first or last.
    if (node.inputNameOfFieldByIndex(node.newVariableInputFieldIndex()) != Prefix + QString::number(node.currentId()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const int lineEnd = rest.indexOf('\n');
    const QString text = QString::fromUtf8(lineEnd < 0 ? rest : rest.left(lineEnd));
    const QByteArray operations = lineEnd < 0 ? QByteArray() : rest.mid(lineEnd + 1);

    {
        VariableInputNode node(nullptr, true, Prefix, QStringLiteral("New"), QStringLiteral("Input"),
                               (data[0] & 1) ? VariableInputNode::InsertAtBottom : VariableInputNode::InsertAtTop);
        node.setInputValue(1, text);
        const QString stored = node.inputValue(1).toString();
        QStringList distinct;
        for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const qulonglong id = entry.toULongLong(&ok);
            if (ok && !distinct.contains(QString::number(id)))
                distinct.append(QString::number(id));
        }
        if (stored != distinct.join(QLatin1Char(',')))
            std::abort();
        checkConsistent(node);

        // Restoring once more changes nothing.
        const unsigned long rows = node.inputFieldCount();
        node.setInputValue(1, text);
        node.setInputValue(1, stored);
        if (node.inputFieldCount() != rows || node.inputValue(1).toString() != stored)
            std::abort();

        for (const char operation : operations) {
            if ((operation & 1) == 0 || node.variableFieldSetCount() == 0)
                node.addVariableFieldSet();
            else
                node.deleteVariableFieldSet(static_cast<unsigned char>(operation) / 2 % node.variableFieldSetCount());
            checkConsistent(node);
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
