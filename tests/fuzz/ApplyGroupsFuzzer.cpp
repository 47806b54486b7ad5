// Group records and links come from project files, so flattening must cope with
// snapshots the editor never writes: groups listing themselves or other groups,
// children and links naming records that do not exist, ids used twice. It must
// end, drop every "group" record and every link touching one, and keep the
// other records in their order.
//
// Input, byte by byte: records (type, id, child count, children...), then links
// (input id, input field, output id, output field), all ids and field names
// taken from small ranges so that they meet often.
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "app/snapshot/State.h"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool more() const { return at < size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

QString fieldName(std::uint8_t byte)
{
    static const char* const names[] = {"0", "1", "2", "image", "mask", "amount"};
    return QString::fromLatin1(names[byte % 6]);
}

QString typeName(std::uint8_t byte)
{
    static const char* const types[] = {"group", "Group", "test.node", "render"};
    return QString::fromLatin1(types[byte % 4]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    NodeNetwork::State state;
    const std::size_t recordCount = in.next() % 24;
    for (std::size_t r = 0; r < recordCount && in.more(); ++r) {
        NodeNetwork::State::Node node;
        node.type = typeName(in.next());
        node.id = in.next() % 16;
        const std::size_t children = in.next() % 8;
        for (std::size_t c = 0; c < children; ++c)
            node.children.push_back(in.next() % 18);
        state.nodes.push_back(node);
    }
    while (in.more())
        state.connections.push_back({std::uint64_t(in.next() % 18), fieldName(in.next()),
                                     std::uint64_t(in.next() % 18), fieldName(in.next())});

    std::set<std::uint64_t> groups;
    std::vector<std::uint64_t> others;
    for (const NodeNetwork::State::Node& node : state.nodes) {
        if (node.type == QLatin1String("group"))
            groups.insert(node.id);
        else
            others.push_back(node.id);
    }

    state.applyGroups();

    if (state.getNodeIds() != others)
        std::abort();
    for (const NodeNetwork::State::Connection& link : state.connections) {
        if (groups.count(link.inputNodeId) || groups.count(link.outputNodeId))
            std::abort();
    }
    return 0;
}
