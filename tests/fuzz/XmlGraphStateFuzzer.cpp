// Reading a project document: whatever the bytes, XmlGraphState::load either
// fails or gives a graph the editor can hold, and that graph written and
// read again is the same graph.
//
// Input: the bytes of "data.xml".
#include <QDomDocument>

#include <cstdlib>

#include "app/host/LoadPlugins.h"
#include "app/project/ProjectDocument.h"
#include "app/project/XmlGraphState.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ProjectGraph.h"

namespace {

XmlGraphState* registry()
{
    // The initialiser runs once, on the first call, and the object is never deleted, so every
    // input shares one registry and the plug-ins are loaded a single time.
    static XmlGraphState* serialiser = [] {
        auto* created = new XmlGraphState;
        Plugins plugins;
        LoadPlugins(created, plugins);
        return created;
    }();
    return serialiser;
}

bool read(const QByteArray& xml, NodeNetwork::State& state)
{
    QDomDocument document;
    if (!ParseProjectDocument(xml, document))
        return false;
    ResourceEngine::ResourceMap resources;
    std::vector<std::uint32_t> profiles;
    // Resources and profiles are read to exercise their reader, then dropped on return; only the
    // graph takes part in the comparison.
    ReadProjectResources(document, resources, profiles);
    std::vector<FileManagerMessage> messages;
    // A document without a "graph" element gives a null element here, which load has to cope with
    // like any other content.
    return registry()->load(state, document.elementsByTagName(QStringLiteral("graph")).item(0).toElement(),
                            ReadProjectPlugins(document), messages);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    // The readers' warnings would drown libFuzzer's own report.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    // Building the registry now keeps plug-in loading out of the first input's run. If the
    // redirect above fails, the first call to read builds it instead.
    registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    NodeNetwork::State state;
    if (!read(QByteArray(reinterpret_cast<const char*>(data), int(size)), state))
        return 0;
    VelloraFuzz::requireUsableGraph(state);

    NodeNetwork::State again;
    // Unlike the first read, this one may not fail: a state that loaded must be written as a
    // document the reader accepts.
    if (!read(WriteProjectDocument(*registry(), state).document, again))
        std::abort();
    // The node counts are compared first because the loop below uses one index for both lists.
    if (again.nodes.size() != state.nodes.size() || again.connections != state.connections
        || again.primaryNodeId != state.primaryNodeId || again.secondaryNodeId != state.secondaryNodeId
        || again.graphView != state.graphView || again.canvasView != state.canvasView)
        std::abort();
    // Nodes are paired by position, so a round trip that only reorders them fails too.
    for (std::size_t i = 0; i < state.nodes.size(); ++i) {
        const NodeNetwork::State::Node& a = state.nodes[i];
        const NodeNetwork::State::Node& b = again.nodes[i];
        if (a.id != b.id || a.type != b.type || a.position != b.position || a.children != b.children
            || a.outputGroupFields.size() != b.outputGroupFields.size())
            std::abort();
        // Only a group keeps its header and form.
        if (a.type == QLatin1String("group") && (a.header != b.header || a.expanded != b.expanded))
            std::abort();
        // This looks one way and at keys only: an input may gain keys or change its value in the
        // round trip, but may lose none except those starting with "cache_".
        for (auto it = a.inputs.constBegin(); it != a.inputs.constEnd(); ++it)
            if (!it.key().startsWith(QLatin1String("cache_")) && !b.inputs.contains(it.key()))
                std::abort();
    }
    return 0;
}
