// The text of a large project document (20 000 paint canvases and a group of
// each hundred, as a crafted project may hold): the writer with attributes in
// name order against QDomDocument::toByteArray(4), whose order a hash gives.
#include <benchmark/benchmark.h>

#include <QDomDocument>

#include "app/project/ProjectDocumentText.h"

namespace {

// The document acts as the factory for both the element and its text node, so the text becomes a
// child node and not an attribute; the caller still has to append the returned element to the
// tree.
QDomElement textElement(QDomDocument& document, const QString& tag, const QString& text)
{
    QDomElement element = document.createElement(tag);
    element.appendChild(document.createTextNode(text));
    return element;
}

// Each node gets five input elements with two attributes each, so 20000 canvases give 100000
// inputs, which makes attribute ordering a real share of the work.
QDomDocument largeDocument(int canvases)
{
    QDomDocument document;
    QDomElement root = document.createElement("data");
    root.setAttribute("version", "1.0");
    QDomElement nodes = document.createElement("nodes");
    for (int i = 0; i < canvases; ++i) {
        QDomElement node = document.createElement("node");
        // Only the first node of each hundred carries the group attributes: 20000 canvases give
        // 200 of them, at 0, 100, up to 19900.
        if (i % 100 == 0) {
            node.setAttribute("display_header", "Group " + QString::number(i));
            node.setAttribute("expanded", "true");
        }
        node.appendChild(textElement(document, "name", "quorvane.core.node.paintcanvas"));
        node.appendChild(textElement(document, "id", QString::number(i + 2)));
        // Nodes lie on a grid 50 wide, with the row taken by integer division: i = 123 gives x =
        // 23 * 250 = 5750 and y = 2 * 300 = 600.
        node.appendChild(textElement(document, "x", QString::number(i % 50 * 250)));
        node.appendChild(textElement(document, "y", QString::number(i / 50 * 300)));
        QDomElement inputs = document.createElement("inputs");
        const char* const names[] = {"color_profile", "height", "resource", "size", "width"};
        for (const char* name : names) {
            QDomElement input = textElement(document, "input", "2048");
            input.setAttribute("type", "integer");
            input.setAttribute("name", name);
            inputs.appendChild(input);
        }
        node.appendChild(inputs);
        nodes.appendChild(node);
    }
    root.appendChild(nodes);
    document.appendChild(root);
    return document;
}

} // namespace

static void BM_ProjectDocumentBytes(benchmark::State& state)
{
    // Built before the loop, so that only the serialising is timed.
    const QDomDocument document = largeDocument(int(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = std::size_t(ProjectDocumentBytes(document).size());
    // The rate counts bytes of text produced, taking the last pass's size for every iteration.
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}
BENCHMARK(BM_ProjectDocumentBytes)->Arg(20000)->Unit(benchmark::kMillisecond);

// The baseline: QDom's own text, attributes in hash order.
static void BM_QDomDocumentToByteArray(benchmark::State& state)
{
    const QDomDocument document = largeDocument(int(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = std::size_t(document.toByteArray(4).size());
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}
// The argument has to match the one above, or the two timings cover different documents.
BENCHMARK(BM_QDomDocumentToByteArray)->Arg(20000)->Unit(benchmark::kMillisecond);
