/*
 * Exercises the node type registry through the one object that PixelNodeEngine::Get() returns:
 * what registration refuses, how flags and categories are looked up, how the geometry callbacks
 * are run and how nodes are made. The small helpers at the top supply callbacks and short
 * registrations, and the tests read warnings back by capturing standard output. Registrations stay
 * in the shared object, and a second registration of an id is refused. Since the blend type and
 * "p.node.throws" are each registered by two tests that demand success, those tests need a fresh
 * registry, that is, a process of their own.
 */
#include <gtest/gtest.h>

#include <QGraphicsScene>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "core/plugin/RunInterface.h"
#include "core/image/store/ImageInfo.h"
#include "tests/core/nodes/TestNode.h"
#include "tests/support/StandardOutputCapture.h"

using Vellora::NodeData;
using Vellora::TransformMap;
using VelloraTest::StandardOutputCapture;

namespace {

PixelNodeEngine* engine() { return PixelNodeEngine::Get(); }

// Each call gives a new node without a parent, so whoever receives it has to delete it or hand it
// on.
Vellora::Node* makeNode() { return new VelloraTest::TestNode(); }
// Registration is given a run function, but no test here runs a node, so the body stays empty.
void runNothing(const Vellora::RunParameters&, const Vellora::RunSettings&, const Vellora::RunStatus&) {}

// Halves the "image" description.
void halveSize(NodeData* node)
{
    // If the input is absent or of another type, value() yields a default ImageInfo instead of
    // failing.
    Vellora::ImageInfo info = node->inputs.value("image").value<Vellora::ImageInfo>();
    info.width /= 2;
    info.height /= 2;
    node->outputs.insert("image", QVariant::fromValue(info));
}

// Appends to the maps and keeps what is there, which lets the caller's test tell appending from
// replacing.
void halveTransform(NodeData*, std::vector<TransformMap>& maps)
{
    TransformMap map;
    map.inputField = "image";
    map.outputField = "image";
    maps.push_back(map);
}

// A plain type: a factory, a run function and the flags.
bool registerPlain(const QString& id, const QString& category, const QString& name, unsigned int flags = 0)
{
    // Both geometry functions are empty, so flags must not contain NODE_MODIFY_GEOMETRY;
    // registration would refuse the type.
    return engine()->RegisterNode(id, category, name, flags, makeNode, runNothing, {}, {});
}

// Keeps the order of the infos, as the category test compares the order and not just the contents.
std::vector<QString> names(const std::vector<PixelNodeEngine::NodeInfo>& infos)
{
    std::vector<QString> result;
    for (const auto& info : infos)
        result.push_back(info.name);
    return result;
}

} // namespace

TEST(PixelNodeEngine, RegisterNodeRefusesWithOneLineAndNoTrace)
{
    // Registered before any output is captured; the first two cases below rely on this id being
    // taken.
    ASSERT_TRUE(registerPlain("quorvane.core.node.blend", "Composite", "Blend", Vellora::NODE_INCREMENTAL_UPDATE));

    // The two booleans say which geometry functions are offered; line is the complete expected
    // output, newline included.
    struct Case {
        const char* id;
        unsigned int flags;
        bool sizeFunction;
        bool transformFunction;
        const char* line;
    };
    // Bit 2 decides the geometry cases: flags 1 and 4 lack it and may bring no geometry function,
    // while 2 and 2 | 8 have it and need both. p.node.b offers both functions and p.node.e
    // neither, yet each gets a single line, about the size function. The last id is split after
    // \x9f because the e that follows would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"quorvane.core.node.blend", 0, false, false,
         "Warning: Tried to register node that has already been registered named \"quorvane.core.node.blend\".\n"},
        // Geometry checks come after the id check, and the size function is named first.
        {"quorvane.core.node.blend", Vellora::NODE_MODIFY_GEOMETRY, false, false,
         "Warning: Tried to register node that has already been registered named \"quorvane.core.node.blend\".\n"},
        {"p.node.a", 0, true, false,
         "Warning: Node named \"p.node.a\" does not have NODE_MODIFY_GEOMETRY flag but provides a "
         "CalculateNodeOutputSizeFunc callback. Skipping.\n"},
        {"p.node.b", 1, true, true,
         "Warning: Node named \"p.node.b\" does not have NODE_MODIFY_GEOMETRY flag but provides a "
         "CalculateNodeOutputSizeFunc callback. Skipping.\n"},
        {"p.node.c", 4, false, true,
         "Warning: Node named \"p.node.c\" does not have NODE_MODIFY_GEOMETRY flag but provides a "
         "TransformNodeInputFunc callback. Skipping.\n"},
        {"p.node.d", 2, false, true,
         "Warning: Node named \"p.node.d\" has NODE_MODIFY_GEOMETRY flag but does not provide a "
         "CalculateNodeOutputSizeFunc callback. Skipping.\n"},
        {"p.node.e", 2 | 8, false, false,
         "Warning: Node named \"p.node.e\" has NODE_MODIFY_GEOMETRY flag but does not provide a "
         "CalculateNodeOutputSizeFunc callback. Skipping.\n"},
        {"p.node.f", 2, true, false,
         "Warning: Node named \"p.node.f\" has NODE_MODIFY_GEOMETRY flag but does not provide a "
         "TransformNodeInputFunc callback. Skipping.\n"},
        // Written in UTF-8.
        {"p.node.gr\xc3\xb6\xc3\x9f" "e", 0, true, false,
         "Warning: Node named \"p.node.gr\xc3\xb6\xc3\x9f" "e\" does not have NODE_MODIFY_GEOMETRY flag but provides a "
         "CalculateNodeOutputSizeFunc callback. Skipping.\n"},
    };
    for (const Case& c : cases) {
        const QString id = QString::fromUtf8(c.id);
        // A new capture for each case, so that output of one case cannot satisfy the next.
        StandardOutputCapture output;
        EXPECT_FALSE(engine()->RegisterNode(id, "Refused", "Refused", c.flags, makeNode, runNothing,
                                            c.sizeFunction ? Vellora::CalculateNodeOutputSizeFunc(halveSize) : nullptr,
                                            c.transformFunction ? Vellora::TransformNodeInputFunc(halveTransform)
                                                                : nullptr))
            << c.id;
        // Compares everything that was written, so a second warning for the same refusal fails as
        // well.
        EXPECT_EQ(output.finish(), QByteArray(c.line)) << c.id;
    }

    // Nothing of the refused ones was kept; the first blend stays as it was.
    EXPECT_TRUE(engine()->NodesByCategory("Refused").empty());
    // Mask 0 serves as a test for existence: it holds for any registered type, so false means that
    // the id is unknown.
    for (const char* id : {"p.node.a", "p.node.b", "p.node.c", "p.node.d", "p.node.e", "p.node.f"})
        EXPECT_FALSE(engine()->IsNodeFlagSet(id, 0)) << id;
    // The second case offered this id with NODE_MODIFY_GEOMETRY; the flags must be those of the
    // first registration, neither replaced nor combined.
    EXPECT_TRUE(engine()->IsNodeFlagSet("quorvane.core.node.blend", Vellora::NODE_INCREMENTAL_UPDATE));
    EXPECT_FALSE(engine()->IsNodeFlagSet("quorvane.core.node.blend", Vellora::NODE_MODIFY_GEOMETRY));
    const auto composite = engine()->NodesByCategory("Composite");
    ASSERT_EQ(composite.size(), 1u);
    EXPECT_EQ(composite[0].id, "quorvane.core.node.blend");
    EXPECT_EQ(composite[0].name, "Blend");
}

TEST(PixelNodeEngine, RegistersGeometryTypesWithBothFunctionsAndCallsThem)
{
    StandardOutputCapture output;
    ASSERT_TRUE(engine()->RegisterNode("p.node.halve", "Geometry", "Halve", Vellora::NODE_MODIFY_GEOMETRY, makeNode,
                                       runNothing, halveSize, halveTransform));
    ASSERT_TRUE(registerPlain("p.node.plain", "Geometry", "Plain"));
    EXPECT_EQ(output.finish(), QByteArray());

    // The engine finds the callbacks by the node's type, so type and inputs are all that has to be
    // filled in.
    NodeData node;
    node.type = "p.node.halve";
    Vellora::ImageInfo input;
    input.width = 100;
    input.height = 50;
    node.inputs.insert("image", QVariant::fromValue(input));
    engine()->CalculateNodeGeometry(&node);
    const auto result = node.outputs.value("image").value<Vellora::ImageInfo>();
    EXPECT_EQ(result.width, 50u);
    EXPECT_EQ(result.height, 25u);

    // Starts with one entry: after the callback appends its own there are two, and the new one is
    // at index 1. A cleared vector would give one.
    std::vector<TransformMap> maps(1);
    engine()->CalculateNodeTransforms(&node, maps);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[1].inputField, "image");

    // Types without geometry functions, and unknown types, are left alone.
    for (const char* type : {"p.node.plain", "p.node.unknown"}) {
        // A new node for each type, so outputs are empty to begin with and anything found there
        // came from the engine.
        NodeData other;
        other.type = type;
        other.inputs.insert("image", QVariant::fromValue(input));
        engine()->CalculateNodeGeometry(&other);
        EXPECT_TRUE(other.outputs.isEmpty()) << type;
        std::vector<TransformMap> none;
        engine()->CalculateNodeTransforms(&other, none);
        EXPECT_TRUE(none.empty()) << type;
    }
}

TEST(PixelNodeEngine, GeometryFunctionsThatThrowAreReportedAndUndone)
{
    // The size function both adds an output and removes one before it throws, so dropping new
    // entries would not be enough to undo it. The transform function throws an int, which has no
    // what() text to report.
    ASSERT_TRUE(engine()->RegisterNode(
        "p.node.throws", "", "Throws", Vellora::NODE_MODIFY_GEOMETRY, makeNode, runNothing,
        [](NodeData* node) {
            node->outputs.insert("image", QVariant(1));
            node->outputs.remove("kept");
            throw std::runtime_error("size refused");
        },
        [](NodeData*, std::vector<TransformMap>& maps) {
            maps.push_back(TransformMap());
            throw 42;
        }));

    NodeData node;
    node.type = "p.node.throws";
    // The state to be restored: one output with the value 7, and two maps.
    node.outputs.insert("kept", QVariant(7));
    std::vector<TransformMap> maps(2);

    StandardOutputCapture output;
    // Neither exception may leave the engine; one that did would end the test here.
    engine()->CalculateNodeGeometry(&node);
    engine()->CalculateNodeTransforms(&node, maps);
    // The first line ends with the what() text after a colon, the second stops at "callback"
    // because an int carries no message.
    EXPECT_EQ(output.finish(), "Warning: Node named \"p.node.throws\" threw an exception in its "
                               "CalculateNodeOutputSizeFunc callback: size refused.\n"
                               "Warning: Node named \"p.node.throws\" threw an exception in its "
                               "TransformNodeInputFunc callback.\n");
    // A size of one shows that "image" is gone again; the value shows that "kept" came back.
    EXPECT_EQ(node.outputs.size(), 1);
    EXPECT_EQ(node.outputs.value("kept"), QVariant(7));
    EXPECT_EQ(maps.size(), 2u);
}

TEST(PixelNodeEngine, FlagTestsNeedEveryBitOfTheMask)
{
    ASSERT_TRUE(registerPlain("p.node.info", "", "Info", Vellora::NODE_INFORMATION | Vellora::NODE_NO_OUTPUT));
    ASSERT_TRUE(registerPlain("p.node.none", "", "None", 0));
    struct Case {
        const char* id;
        unsigned int mask;
        bool set;
    };
    // The info type has bits 1 and 4. Mask 5 asks for both and holds; mask 3 asks for 1 and 2 and
    // fails on the 2. Mask 0 asks for nothing, so it holds for a registered type but not for an
    // unknown id. The last id merely begins like a registered one and must not match.
    const Case cases[] = {
        {"p.node.info", 1, true}, {"p.node.info", 4, true},  {"p.node.info", 5, true},   {"p.node.info", 3, false},
        {"p.node.info", 0, true}, {"p.node.info", 32, false}, {"p.node.none", 0, true},  {"p.node.none", 1, false},
        {"p.node.unknown", 0, false},                        {"p.node.info__no-op", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine()->IsNodeFlagSet(c.id, c.mask), c.set) << c.id << " & " << c.mask;
}

TEST(PixelNodeEngine, CategoriesListTheirTypesByDisplayName)
{
    // Registered in an order that differs from the expected one; sorting by id would differ too,
    // putting blur first.
    ASSERT_TRUE(registerPlain("p.node.levels", "Adjust", "Levels"));
    ASSERT_TRUE(registerPlain("p.node.curves", "Adjust", "Curves"));
    ASSERT_TRUE(registerPlain("p.node.blur", "Adjust", "blur"));
    ASSERT_TRUE(registerPlain("p.node.zebra", "Adjust", "Zebra"));
    // An empty display name is accepted, and sorts before all others.
    ASSERT_TRUE(registerPlain("p.node.unnamed", "Adjust", ""));
    ASSERT_TRUE(registerPlain("render", "", "Render"));

    // By UTF-16 code units: capitals before small letters.
    EXPECT_EQ(names(engine()->NodesByCategory("Adjust")),
              (std::vector<QString>{"", "Curves", "Levels", "Zebra", "blur"}));
    const auto adjust = engine()->NodesByCategory("Adjust");
    EXPECT_EQ(adjust[1].id, "p.node.curves");
    // The registry's own list is not reordered by asking.
    EXPECT_EQ(names(engine()->NodesByCategory("Adjust")), names(adjust));

    // The empty string is a category like any other, not a request for all types.
    const auto empty = engine()->NodesByCategory("");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].id, "render");
    // Categories match exactly, including case; one that nobody used gives an empty list, not an
    // error.
    EXPECT_TRUE(engine()->NodesByCategory("adjust").empty());
    EXPECT_TRUE(engine()->NodesByCategory("Nobody").empty());
}

TEST(PixelNodeEngine, CreateNodeNamesTheNewNodeAfterItsType)
{
    ASSERT_TRUE(registerPlain("quorvane.core.node.blend", "Composite", "Blend"));
    // Three factories that yield no node: none given, one returning null and one throwing.
    // Registration accepts them all, so the failure first shows in CreateNode. The throwing lambda
    // spells out its return type because it would otherwise be deduced as void.
    ASSERT_TRUE(engine()->RegisterNode("p.node.nofactory", "", "No factory", 0, nullptr, runNothing, {}, {}));
    ASSERT_TRUE(engine()->RegisterNode("p.node.refused", "", "Refused", 0, [] { return nullptr; }, runNothing, {}, {}));
    ASSERT_TRUE(engine()->RegisterNode(
        "p.node.throws", "", "Throws", 0, []() -> Vellora::Node* { throw std::bad_alloc(); }, runNothing, {}, {}));

    // With no parent item and no scene, nothing else would delete the node, so the test holds it
    // itself.
    std::unique_ptr<Vellora::Node> node(engine()->CreateNode("quorvane.core.node.blend"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->header(), "Blend");
    EXPECT_EQ(node->name(), "quorvane.core.node.blend");
    EXPECT_EQ(node->parentItem(), nullptr);
    EXPECT_EQ(node->scene(), nullptr);
    // Each call makes a node of its own, and it can be placed in a scene.
    std::unique_ptr<Vellora::Node> second(engine()->CreateNode("quorvane.core.node.blend"));
    EXPECT_NE(second.get(), node.get());
    QGraphicsScene scene;
    // The scene takes ownership of an added item and deletes it; release() prevents a second
    // deletion.
    scene.addItem(second.release());

    StandardOutputCapture output;
    EXPECT_EQ(engine()->CreateNode("p.node.unknown"), nullptr);
    EXPECT_EQ(engine()->CreateNode("p.node.nofactory"), nullptr);
    EXPECT_EQ(engine()->CreateNode("p.node.refused"), nullptr);
    EXPECT_EQ(engine()->CreateNode("p.node.throws"), nullptr);
    // Four failed calls but one line: only the exception is reported, the others return null
    // silently.
    EXPECT_EQ(output.finish(), "Warning: Node named \"p.node.throws\" threw an exception in its CreateNodeFunc "
                               "callback: std::bad_alloc.\n");
}

TEST(PixelNodeEngine, OneRegistryForEveryThread)
{
    // Sized before the threads start, so each writes its own element, without a lock and without
    // the vector moving.
    std::vector<PixelNodeEngine*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads may still be
    // starting. In a fresh process these threads also make the first call to Get() between them.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = PixelNodeEngine::Get(); });
    // Joining makes the writes visible here; seen must not be read earlier.
    for (auto& thread : threads)
        thread.join();
    for (PixelNodeEngine* registry : seen)
        EXPECT_EQ(registry, PixelNodeEngine::Get());
}
