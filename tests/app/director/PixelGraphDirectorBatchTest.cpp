// Edits of many nodes at once against the same edits made node by node: two
// directors over two scenes build the same small graph, one makes the edit in
// one go, the other one node at a time, and once both have rendered the two
// graphs are compared node by node: the snapshot (ids, values, places,
// selection order, groups, connections), every anchor's connected flag, the
// line of every connection and every node's box in the scene, what each node
// shows and what the cache holds for it; the renders also against the same
// graph rendered from scratch, so that a render the edit failed to ask for
// shows as a stale picture. Whole-graph undo steps are held against their
// snapshots loaded afresh in the same way.
#include <QGraphicsScene>
#include <QPointer>
#include <QSignalSpy>
#include <QTextStream>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "app/graph/GroupNode.h"
#include "app/graph/Tether.h"
#include "app/undo/GraphNodeSelectedUndoCommand.h"
#include "app/undo/GraphStateUndoCommand.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "tests/app/director/DirectorFixture.h"
#include "tests/app/snapshot/StateText.h"
#include "tests/app/undo/UndoWindow.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Screenshots.h"

using namespace VelloraTest;
using Vellora::Node;
using Vellora::PreviewNode;

namespace {

// A picture whose every pixel differs, so that a render of the wrong input shows.
Vellora::Image gradient(unsigned int width, unsigned int height)
{
    Vellora::Image picture(width, height);
    for (unsigned int y = 0; y < picture.height; ++y)
        for (unsigned int x = 0; x < picture.width; ++x) {
            std::uint16_t* pixel = picture.data + picture.pixelOffset(x, y);
            pixel[0] = std::uint16_t(x * 1300);
            pixel[1] = std::uint16_t(y * 2000);
            pixel[2] = 30000;
            pixel[3] = 65535;
        }
    return picture;
}

const QString Gain = QStringLiteral("gain");

// One director with its scene, graph and undo stack.
struct Side {
    Side()
    {
        LoadRealPlugins();
        director = std::make_unique<PixelGraphDirector>(&scene, &graph);
        undo = std::make_unique<UndoWindow>(*director);
    }
    ~Side()
    {
        undo.reset();
        director.reset();
    }

    PreviewNode* add(const QString& type, QPointF position, int gain = 100)
    {
        auto* node = qobject_cast<PreviewNode*>(director->addNode(type, &position));
        if (node && gain != 100)
            node->setInputValue(static_cast<unsigned long>(node->inputIndexOfFieldByName(Gain)), gain);
        return node;
    }
    void link(Node* from, Node* to)
    {
        graph.connectNodes(from, from->outputAnchorOfFieldByName(QStringLiteral("image")), to,
                           to->inputAnchorOfFieldByName(QStringLiteral("image")));
    }
    Node* byName(const char* name) const { return graph.findNodeById(ids.at(name)); }
    std::vector<Node*> byNames(std::initializer_list<const char*> names) const
    {
        std::vector<Node*> nodes;
        for (const char* name : names)
            nodes.push_back(byName(name));
        return nodes;
    }
    std::vector<Node*> everyNode() const { return graph.nodes(); }

    // Until no order runs (waiting on the scheduler's end of each order) and
    // every preview row has converted its thumbnail, which it does in the
    // background.
    void settle()
    {
        const PixelControllerScheduler& scheduler = director->renderScheduler();
        do {
            while (!scheduler.IsIdle()) {
                QEventLoop loop;
                QObject::connect(&scheduler, &PixelControllerScheduler::WorkOrderEnded, &loop, &QEventLoop::quit);
                loop.exec();
            }
            for (Node* node : graph.nodes())
                for (QGraphicsItem* child : node->childItems())
                    if (auto* row = dynamic_cast<Vellora::ImagePreviewField*>(child)) {
                        QSignalSpy converted(row, &Vellora::ImagePreviewField::imageChanged);
                        if (row->isRendering()) {
                            ASSERT_TRUE(converted.wait(VelloraTest::HangTimeoutMs));
                        }
                    }
        } while (!scheduler.IsIdle());
    }

    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::unique_ptr<PixelGraphDirector> director;
    std::unique_ptr<UndoWindow> undo;
    std::map<std::string, std::uint64_t> ids;
};

// A picture through a chain of probes into the render node, a branch off the
// chain, and two groups fed from the chain:
//   picture -> a (gain 50) -> b -> c -> render;  a -> d (gain 80)
//   b -> [group G1: e -> f];  d -> [group G2: g (gain 30)]
void build(Side& side, const Vellora::Image& picture)
{
    Vellora::ResourceId resource;
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(picture, resource));
    PreviewNode* open = side.add(DirectorTypes::ImageOpen, QPointF(0, 300));
    ASSERT_NE(open, nullptr);
    open->setInputValue(static_cast<unsigned long>(open->inputIndexOfFieldByName(QStringLiteral("resource"))),
                        QVariant::fromValue(resource));
    PreviewNode* a = side.add(DirectorTypes::Probe, QPointF(300, 0), 50);
    PreviewNode* b = side.add(DirectorTypes::Probe, QPointF(600, 0));
    PreviewNode* c = side.add(DirectorTypes::Information, QPointF(900, 0));
    PreviewNode* d = side.add(DirectorTypes::Probe, QPointF(600, 300), 80);
    PreviewNode* e = side.add(DirectorTypes::Probe, QPointF(900, 600));
    PreviewNode* f = side.add(DirectorTypes::Probe, QPointF(1200, 600));
    PreviewNode* g = side.add(DirectorTypes::Probe, QPointF(900, 900), 30);
    Node* render = side.graph.findNodeById(side.director->renderNodeId());
    side.link(open, a);
    side.link(a, b);
    side.link(b, c);
    side.link(c, render);
    side.link(a, d);
    side.link(b, e);
    side.link(e, f);
    side.link(d, g);
    side.graph.restoreSelectedNodes({e, f});
    side.graph.groupSelectedNodes();
    side.graph.restoreSelectedNodes({g});
    side.graph.groupSelectedNodes();
    side.graph.deselectNodes(false);
    side.ids = {{"open", open->id()}, {"a", a->id()}, {"b", b->id()}, {"c", c->id()}, {"d", d->id()},
                {"e", e->id()},       {"f", f->id()}, {"g", g->id()}, {"G1", e->groupNode()->id()},
                {"G2", g->groupNode()->id()}};
    side.director->runFullRender();
    side.settle();
}

// What a node's anchors, lines and box are, as text.
QString describeScene(const Side& side)
{
    QString text;
    QTextStream out(&text);
    std::vector<Node*> nodes = side.graph.nodes();
    std::sort(nodes.begin(), nodes.end(), [](const Node* x, const Node* y) { return x->id() < y->id(); });
    for (const Node* node : nodes) {
        const QRectF box = node->sceneBoundingRect();
        out << node->id() << " box " << box.x() << ',' << box.y() << ' ' << box.width() << 'x' << box.height()
            << " visible " << node->isVisible() << " in";
        for (unsigned long i = 0; i < node->inputFieldCount(); ++i)
            if (const Vellora::Anchor* anchor = node->inputAnchorOfFieldByIndex(i))
                out << ' ' << anchor->connected();
        out << " out";
        for (unsigned long i = 0; i < node->outputFieldCount(); ++i)
            if (const Vellora::Anchor* anchor = node->outputAnchorOfFieldByIndex(i))
                out << ' ' << anchor->connected();
        out << '\n';
    }
    QStringList lines;
    for (const NodeNetwork::Graph::Connection& connection : side.graph.connections()) {
        QString line;
        QTextStream lineOut(&line);
        lineOut << connection.outputNode->id() << " -> " << connection.inputNode->id() << " along";
        for (const QPointF& point : connection.tether->mapToScene(connection.tether->polygon()))
            lineOut << ' ' << point.x() << ',' << point.y();
        lineOut << " visible " << connection.tether->isVisible();
        lines << line;
    }
    lines.sort();
    out << lines.join('\n');
    return text;
}

bool sameImage(const Vellora::ImagePtr& x, const Vellora::ImagePtr& y)
{
    if (!x || !y)
        return !x && !y;
    return x->width == y->width && x->height == y->height && x->byteSize == y->byteSize
        && (x->byteSize == 0 || std::memcmp(x->data, y->data, x->byteSize) == 0);
}

// The thumbnail and canvas renders each node holds in the cache, and the
// size of the preview it shows.
void expectSameRenders(const Side& batched, const Side& single)
{
    for (const Node* node : batched.graph.nodes()) {
        SCOPED_TRACE("node " + std::to_string(node->id()) + " " + node->name().toStdString());
        const Node* twin = single.graph.findNodeById(node->id());
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(node->property("previewImageSize"), twin->property("previewImageSize"));
        for (const unsigned int level : {PixelGraphDirector::ThumbnailLevel, PixelGraphDirector::CanvasLevel}) {
            Vellora::NodeData mine, theirs;
            const bool cached = batched.director->renderScheduler().QueryNode(level, node->id(), mine);
            ASSERT_EQ(cached, single.director->renderScheduler().QueryNode(level, twin->id(), theirs));
            if (!cached)
                continue;
            EXPECT_TRUE(sameImage(mine.outputs.value("image").value<Vellora::ImagePtr>(),
                                  theirs.outputs.value("image").value<Vellora::ImagePtr>()))
                << "level " << level;
        }
    }
}

struct Edit {
    const char* name;
    std::function<void(Side&)> atOnce;
    std::function<void(Side&)> oneByOne;
};

void deleteAtOnce(Side& side, const std::vector<Node*>& nodes)
{
    side.graph.restoreSelectedNodes(nodes);
    side.director->deleteSelectedNodes();
}

// Each node selected alone and deleted; then what is left of the list is
// selected again, as the edit of all of them leaves it.
void deleteOneByOne(Side& side, const std::vector<Node*>& nodes)
{
    std::vector<std::uint64_t> ids;
    for (const Node* node : nodes)
        ids.push_back(node->id());
    // A group deleted earlier took its children with it.
    for (const std::uint64_t id : ids)
        if (Node* node = side.graph.findNodeById(id))
            deleteAtOnce(side, {node});
    side.graph.restoreSelectedNodes(side.graph.findNodesById(ids));
}

// The nodes' snapshot, placed below the graph, as a paste inserts it.
NodeNetwork::State copyOf(Side& side, std::initializer_list<const char*> names)
{
    side.graph.restoreSelectedNodes(side.byNames(names));
    NodeNetwork::State copy = side.graph.saveSelectedNodes();
    for (NodeNetwork::State::Node& node : copy.nodes)
        node.position += QPoint(0, 1200);
    return copy;
}

// a and b each put in a group of their own, so that groups feed groups:
// a's feeds b's, which feeds G1. b's comes first: dissolved at once, a's
// must then be joined to the link that dissolving b's made.
std::vector<Node*> chainedGroups(Side& side)
{
    for (const char* name : {"a", "b"}) {
        side.graph.restoreSelectedNodes({side.byName(name)});
        side.graph.groupSelectedNodes();
    }
    return {side.byName("b")->groupNode(), side.byName("a")->groupNode(), side.byName("G1"), side.byName("G2")};
}

const std::vector<Edit>& edits()
{
    static const std::vector<Edit> table = {
        {"delete part of the chain",
         [](Side& s) { deleteAtOnce(s, s.byNames({"a", "c", "d"})); },
         [](Side& s) { deleteOneByOne(s, s.byNames({"a", "c", "d"})); }},
        {"delete every node",
         [](Side& s) { deleteAtOnce(s, s.everyNode()); },
         [](Side& s) { deleteOneByOne(s, s.everyNode()); }},
        {"delete both groups",
         [](Side& s) { deleteAtOnce(s, s.byNames({"G1", "G2"})); },
         [](Side& s) { deleteOneByOne(s, s.byNames({"G1", "G2"})); }},
        {"delete, then undo and redo",
         [](Side& s) {
             deleteAtOnce(s, s.everyNode());
             s.undo->undo();
             s.undo->redo();
             s.undo->undo();
         },
         [](Side& s) {
             const auto count = s.undo->stack.count();
             deleteOneByOne(s, s.everyNode());
             const auto steps = s.undo->stack.count() - count;
             for (int i = 0; i < steps; ++i)
                 s.undo->undo();
         }},
        {"disconnect",
         [](Side& s) {
             s.graph.restoreSelectedNodes(s.byNames({"a", "b", "d"}));
             s.director->disconnectSelectedNodes();
         },
         [](Side& s) {
             for (Node* node : s.byNames({"a", "b", "d"})) {
                 s.graph.restoreSelectedNodes({node});
                 s.director->disconnectSelectedNodes();
             }
             s.graph.restoreSelectedNodes(s.byNames({"a", "b", "d"}));
         }},
        {"ungroup both groups",
         [](Side& s) {
             s.graph.restoreSelectedNodes(s.byNames({"G1", "G2"}));
             s.director->ungroupSelectedNodes();
         },
         [](Side& s) {
             for (Node* node : s.byNames({"G1", "G2"})) {
                 s.graph.restoreSelectedNodes({node});
                 s.director->ungroupSelectedNodes();
             }
         }},
        {"ungroup groups that feed one another",
         [](Side& s) {
             s.graph.restoreSelectedNodes(chainedGroups(s));
             s.director->ungroupSelectedNodes();
         },
         [](Side& s) {
             for (Node* group : chainedGroups(s)) {
                 s.graph.restoreSelectedNodes({group});
                 s.director->ungroupSelectedNodes();
             }
         }},
        {"delete groups that feed one another",
         [](Side& s) { deleteAtOnce(s, chainedGroups(s)); },
         [](Side& s) { deleteOneByOne(s, chainedGroups(s)); }},
        {"select all",
         [](Side& s) { s.graph.selectNodes(s.everyNode(), true); },
         [](Side& s) {
             for (Node* node : s.everyNode())
                 s.graph.selectNodes({node}, true);
         }},
        {"select all, then deselect",
         [](Side& s) {
             s.graph.selectNodes(s.everyNode(), true);
             s.graph.deselectNodes(true);
         },
         [](Side& s) {
             s.graph.selectNodes(s.everyNode(), true);
             for (Node* node : s.graph.selectedNodes())
                 node->setSelected(false);
         }},
        {"paste",
         [](Side& s) { s.director->runNodeUpdateRender(s.director->insert(copyOf(s, {"a", "b", "d"}), true)); },
         [](Side& s) {
             for (Node* node : s.director->insert(copyOf(s, {"a", "b", "d"}), true))
                 s.director->runNodeUpdateRender(node);
         }},
    };
    return table;
}

class BatchedEdits : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BatchedEdits, LeaveTheGraphAndItsRendersAsNodeByNodeEdits)
{
    const Edit& edit = edits()[GetParam()];
    SCOPED_TRACE(edit.name);
    const Vellora::Image picture = gradient(48, 32);
    Side batched, single;
    build(batched, picture);
    build(single, picture);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(DescribeState(batched.director->save()), DescribeState(single.director->save()));

    edit.atOnce(batched);
    edit.oneByOne(single);
    batched.settle();
    single.settle();

    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(DescribeState(batched.director->save()), DescribeState(single.director->save()));
    EXPECT_EQ(describeScene(batched), describeScene(single));
    expectSameRenders(batched, single);
    // Nothing stale either: the same graph built and rendered from scratch
    // has the same anchors, lines and renders.
    Side fresh;
    fresh.director->load(batched.director->save(), true);
    fresh.settle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(describeScene(batched), describeScene(fresh));
    expectSameRenders(batched, fresh);
    EXPECT_FALSE(saveSceneScreenshot(batched.scene, "at-once").isEmpty());
    EXPECT_FALSE(saveSceneScreenshot(single.scene, "one-by-one").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, BatchedEdits, ::testing::Range(std::size_t(0), edits().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = edits()[info.param].name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// Whole-graph steps undone and redone. Each side of the step must leave the
// graph as loading that side's snapshot from scratch does: snapshot, anchors,
// lines, boxes, renders and canvas sizes. A step that only moves nodes, or
// adds or removes plain nodes outside groups and their links, changes only
// that: the nodes it leaves alone stay the same nodes, not rebuilt ones.
struct Step {
    const char* name;
    // Before the step, its own undo steps aside.
    std::function<void(Side&)> prepare;
    std::function<void(Side&)> edit;
    bool keepsNodes;
};

void moveBy(Side& side, const std::vector<Node*>& nodes, QPointF shift)
{
    side.graph.restoreSelectedNodes(nodes);
    for (Node* node : nodes)
        node->setPos(node->pos() + shift);
    side.director->nodeMovedEvent(nodes.front());
}

void select(Side& side, std::initializer_list<const char*> names)
{
    side.graph.restoreSelectedNodes(side.byNames(names));
}

// As the window pastes: the inserted nodes and then their selection, one
// step of two that undo takes back together.
void pasteAndSelect(Side& side)
{
    const NodeNetwork::State copy = copyOf(side, {"a", "b", "d"});
    NodeNetwork::State before = side.director->save();
    const std::vector<Node*> pasted = side.director->insert(copy, true);
    NodeNetwork::State inserted = side.director->save();
    side.graph.restoreSelectedNodes(pasted);
    NodeNetwork::State selected = side.director->save();
    side.undo->stack.beginMacro(QStringLiteral("paste"));
    auto* selecting = new GraphNodeSelectedUndoCommand(side.director.get(), &side.graph, inserted, selected);
    side.undo->stack.push(new GraphStateUndoCommand(side.director.get(), &side.graph, std::move(before),
                                                    std::move(inserted)));
    side.undo->stack.push(selecting);
    side.undo->stack.endMacro();
    side.director->storeState(std::move(selected));
    side.director->runNodeUpdateRender(pasted, &side.director->storedSnapshot());
}

const std::vector<Step>& steps()
{
    static const std::vector<Step> table = {
        {"move three nodes", nullptr, [](Side& s) { moveBy(s, s.byNames({"a", "b", "d"}), QPointF(40, 25)); },
         true},
        {"move a group", nullptr, [](Side& s) { moveBy(s, s.byNames({"G1"}), QPointF(-30, 50)); }, true},
        // Dragged out past the group's edge, which follows it out and back.
        {"move a group's child", nullptr,
         [](Side& s) {
             Node* child = s.byName("f");
             s.graph.restoreSelectedNodes({child});
             child->setPos(child->pos() + QPointF(400, 250));
             Q_EMIT child->moveComplete(child);
         },
         false},
        {"delete two nodes of the chain", nullptr,
         [](Side& s) {
             select(s, {"a", "c"});
             s.director->deleteSelectedNodes();
         },
         true},
        {"paste",
         nullptr,
         [](Side& s) {
             s.director->runNodeUpdateRender(s.director->insert(copyOf(s, {"a", "b", "d"}), true));
             s.director->emitGraphStateUndoCommand();
         },
         true},
        // The canvas follows the mark to the render node when the undo takes
        // the marked node away, though no link of a node it keeps changes.
        {"paste, then mark a pasted node for the canvas", nullptr,
         [](Side& s) {
             const std::vector<Node*> pasted = s.director->insert(copyOf(s, {"a", "b", "d"}), true);
             s.director->runNodeUpdateRender(pasted);
             s.director->emitGraphStateUndoCommand();
             s.director->nodeEmblemChanged(qobject_cast<PreviewNode*>(pasted.back()), PreviewNode::EmblemPrimary);
         },
         true},
        {"paste, then select what it pasted", [](Side& s) { select(s, {"a", "b", "d"}); }, pasteAndSelect, true},
        {"disconnect", nullptr,
         [](Side& s) {
             select(s, {"a", "c"});
             s.director->disconnectSelectedNodes();
         },
         true},
        {"connect",
         [](Side& s) {
             select(s, {"a", "b", "d"});
             s.director->disconnectSelectedNodes();
         },
         [](Side& s) {
             select(s, {"a", "b", "d"});
             s.director->connectSelectedNodes();
         },
         true},
        {"group", nullptr,
         [](Side& s) {
             select(s, {"a", "b"});
             s.director->groupSelectedNodes();
         },
         false},
        {"delete every node", nullptr,
         [](Side& s) {
             s.graph.restoreSelectedNodes(s.everyNode());
             s.director->deleteSelectedNodes();
         },
         false},
        // So many plain nodes that undo builds the one it keeps anew rather
        // than remove them all.
        {"delete many plain nodes, keeping one",
         [](Side& s) {
             NodeNetwork::State copy = copyOf(s, {"a", "b", "d"});
             s.graph.restoreSelectedNodes(s.everyNode());
             s.director->deleteSelectedNodes();
             for (int i = 0; i < 12; ++i) {
                 for (NodeNetwork::State::Node& node : copy.nodes)
                     node.position += QPoint(40, 20);
                 s.director->runNodeUpdateRender(s.director->insert(copy, true));
             }
         },
         [](Side& s) {
             s.graph.restoreSelectedNodes(s.everyNode());
             s.director->deleteSelectedNodes();
         },
         false},
    };
    return table;
}

class UndoneSteps : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UndoneSteps, LeaveTheGraphAsItsSnapshotLoadedAfresh)
{
    const Step& step = steps()[GetParam()];
    SCOPED_TRACE(step.name);
    const Vellora::Image picture = gradient(40, 24);
    Side side;
    QSignalSpy sizes(side.director.get(), &PixelGraphDirector::renderSizeUpdated);
    QSignalSpy canvases(side.director.get(), &PixelGraphDirector::firstRenderUpdated);
    build(side, picture);
    ASSERT_FALSE(HasFatalFailure());
    if (step.prepare)
        step.prepare(side);
    side.settle();
    side.director->storeState();
    const NodeNetwork::State before = side.director->storedSnapshot();
    const int depth = side.undo->stack.count();
    step.edit(side);
    side.settle();
    ASSERT_GT(side.undo->stack.count(), depth);
    const NodeNetwork::State after = side.director->storedSnapshot();
    ASSERT_NE(DescribeState(before), DescribeState(after));
    const QPointer<Node> untouched = side.byName("b");

    const auto firstSelectedId = [&side] {
        const Node* first = side.graph.firstSelectedNode();
        return first ? first->id() : std::uint64_t(0);
    };
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undone" : "redone");
        const NodeNetwork::State& expected = undo ? before : after;
        const std::uint64_t firstBefore = firstSelectedId();
        QSignalSpy firstSelected(side.director.get(), &PixelGraphDirector::selectedFirstNodeChanged);
        if (undo)
            side.undo->undo();
        else
            side.undo->redo();
        side.settle();
        ASSERT_FALSE(HasFatalFailure());
        // The selection is answered once for the whole step, with the node
        // first once it is over; a rebuild's empty graph may be told first.
        std::vector<std::uint64_t> named;
        for (const QList<QVariant>& signal : firstSelected)
            named.push_back(signal.at(0).value<std::uint64_t>());
        EXPECT_LE(std::count_if(named.begin(), named.end(), [](std::uint64_t id) { return id != 0; }), 1);
        if (firstSelectedId() != firstBefore) {
            ASSERT_FALSE(named.empty());
            EXPECT_EQ(named.back(), firstSelectedId());
        }
        EXPECT_EQ(DescribeState(side.director->save()), DescribeState(expected));
        EXPECT_EQ(DescribeState(side.director->storedSnapshot()), DescribeState(expected));
        if (step.keepsNodes) {
            EXPECT_EQ(untouched.data(), side.byName("b"));
        }

        Side fresh;
        QSignalSpy freshSizes(fresh.director.get(), &PixelGraphDirector::renderSizeUpdated);
        QSignalSpy freshCanvases(fresh.director.get(), &PixelGraphDirector::firstRenderUpdated);
        fresh.director->load(expected, true);
        fresh.settle();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(describeScene(side), describeScene(fresh));
        expectSameRenders(side, fresh);
        // The canvas sizes last sent (none yet: a graph built without its handler).
        ASSERT_FALSE(freshSizes.isEmpty());
        if (!sizes.isEmpty()) {
            EXPECT_EQ(sizes.last(), freshSizes.last());
        }
        // And the size of the canvas picture last sent.
        ASSERT_FALSE(canvases.isEmpty());
        ASSERT_FALSE(freshCanvases.isEmpty());
        EXPECT_EQ(canvases.last().at(2), freshCanvases.last().at(2));
        EXPECT_FALSE(saveSceneScreenshot(side.scene, undo ? "undone" : "redone").isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UndoneSteps, ::testing::Range(std::size_t(0), steps().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = steps()[info.param].name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

} // namespace
