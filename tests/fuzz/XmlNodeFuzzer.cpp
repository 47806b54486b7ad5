// Node descriptions come with plug-ins: whatever a description holds, the
// reader either refuses it (the rows it made go with the deleted node) or
// hands out a complete node, whose row types run parallel to its rows, whose
// field sets name rows it has, and whose values read and write by index
// (indices past the rows included) without harm.
//
// Input: the description's text.
#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <cstdlib>

#include "core/nodes/InputField.h"
#include "core/nodes/XmlNode.h"
#include "tests/fuzz/FuzzSupport.h"

using Vellora::XmlNode;

// Qt's offscreen platform plug-in and fontconfig keep their font and screen
// data until exit; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen\nleak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initializeWidgets();
    // Warnings about indices past the rows go to standard output; libFuzzer
    // reports on standard error, where the reader's own reports stay.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

namespace {

void checkComplete(XmlNode& node)
{
    const unsigned long rows = node.inputFieldCount();
    if (node.inputTypes().size() != rows)
        std::abort();
    for (unsigned long i = 0; i < rows; ++i)
        if (!node.inputRow(i) || node.inputRow(i)->parentItem() != &node)
            std::abort();
    for (const auto& [comboRow, choices] : node.fieldSets()) {
        if (comboRow >= rows || node.inputTypes()[comboRow] != QLatin1String("combobox"))
            std::abort();
        for (const auto& set : choices)
            for (unsigned long row : set)
                if (row <= comboRow || row >= rows)
                    std::abort();
    }
    // Every row written with its own value, a text and nothing, then one past the end.
    for (unsigned long i = 0; i <= rows; ++i) {
        const QVariant value = node.inputValue(int(i));
        if (i == rows && value.isValid())
            std::abort();
        node.setInputValue(i, value);
        node.setInputValue(i, QStringLiteral("1"));
        node.setInputValue(i, QVariant());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    if (XmlNode* node = Vellora::CreateXmlNode<XmlNode>(xml)) {
        checkComplete(*node);
        delete node;
    }
    // Refused nodes are deleted through the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
