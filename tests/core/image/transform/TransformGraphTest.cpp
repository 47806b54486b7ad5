/*
 * Checks how a graph of nodes holding 3 x 3 image maps is flattened into numbered paths, and how
 * those paths carry points between a base image and a child image. Where a graph is involved,
 * nodes and edges go in first and buildTransformSeries then collects the chains; the order of
 * connections and maps fixes the path numbers that the checks index. The series tests skip the
 * graph and hand steps straight to setPaths. Output arguments often start with marker values, so
 * that a check can tell an untouched output from a written one.
 */
#include "core/image/transform/TransformGraph.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

#include <cmath>
#include <limits>

using Vellora::Rect;
using Vellora::TransformMap;
using Vellora::TransformMatrix;
using Vellora::TransformSeries;

namespace {

// The offsets sit in the last column, so points are treated as column vectors (x, y, 1):
// translation(10, 0) takes (5, 5) to (15, 5).
TransformMatrix translation(double dx, double dy)
{
    TransformMatrix m = TransformMatrix::Identity();
    m(0, 2) = dx;
    m(1, 2) = dy;
    return m;
}

// Element (2, 2) stays 1, so w remains 1 and the scale is not divided away again: scaling(2) takes
// (5, 5) to (10, 10).
TransformMatrix scaling(double s)
{
    TransformMatrix m = TransformMatrix::Identity();
    m(0, 0) = s;
    m(1, 1) = s;
    return m;
}

// The size hints keep the defaults of TransformMap; a test that checks them has to set widthHint
// and heightHint on the result.
TransformMap map(const char* input, const char* output, const TransformMatrix& matrix, const Rect& clip,
                 bool active = true)
{
    TransformMap result;
    result.active = active;
    result.inputField = QString::fromLatin1(input);
    result.outputField = QString::fromLatin1(output);
    result.matrix = matrix;
    result.clip = clip;
    return result;
}

const QString Image = QStringLiteral("image");

// Node ids are plain numbers to the graph. The fixed underlying type matches the unsigned long ids
// used in the tests, and the enum is unscoped so that its values convert without a cast.
enum : unsigned long { Base = 1, NodeA = 2, NodeB = 3, Child = 4, Dead = 5, DeadEnd = 6 };

// Base (100 x 80) feeds A (moves right by 10) and B (doubles), in that order;
// A enters the child through "first" (identity), B through "second" (moves down by 5).
void addTwoPathGraph(TransformGraph& graph)
{
    TransformMap base = map("image", "image", TransformMatrix::Identity(), Rect(0, 0, 100, 80));
    base.widthHint = 100;
    base.heightHint = 80;
    graph.addNode({Base, {base}});
    graph.addNode({NodeA, {map("image", "image", translation(10, 0), Rect(0, 0, 110, 80))}});
    graph.addNode({NodeB, {map("image", "image", scaling(2), Rect(0, 0, 200, 160))}});
    graph.addNode({Child,
                   {map("first", "image", TransformMatrix::Identity(), Rect(0, 0, 200, 160)),
                    map("second", "image", translation(0, 5), Rect(0, 0, 200, 165))}});
    // The edge to A comes before the edge to B, which makes the chain through A path 0 and the one
    // through B path 1. Swapping these lines would renumber the paths.
    graph.addEdge(Base, Image, NodeA, Image);
    graph.addEdge(Base, Image, NodeB, Image);
    // The input field named by the edge selects the child's map, so the same child contributes a
    // different step to each chain.
    graph.addEdge(NodeA, Image, Child, QStringLiteral("first"));
    graph.addEdge(NodeB, Image, Child, QStringLiteral("second"));
}

// Maps through the product of all steps of one path and ignores the clips. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value; after a failure the caller
// usually sees the marker (-1000, -1000).
QPointF mapNoClip(const TransformSeries& series, unsigned int path, QPointF point)
{
    QPointF out(-1000, -1000);
    EXPECT_TRUE(series.mapFromBaseToChildNoClip(path, point, out));
    return out;
}

// Builds one path step by hand for tests that call setPaths or simplifyPaths without building
// chains from a graph.
TransformSeries::Node step(const TransformMatrix& matrix, const Rect& clip)
{
    TransformSeries::Node node;
    node.matrix = matrix;
    node.clip = clip;
    return node;
}

} // namespace

TEST(TransformGraphTest, TwoPathsInConnectionOrder)
{
    TransformGraph graph;
    addTwoPathGraph(graph);
    TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(Base, Child, series));
    // This has to be an ASSERT, since the checks below index paths 0 and 1.
    ASSERT_EQ(series.pathCount(), 2u);
    EXPECT_FALSE(series.empty());
    EXPECT_EQ(series.baseSize(), QSize(100, 80));
    EXPECT_EQ(series.baseInputSizeHint(), QSize(100, 80));

    // Path 0 runs through A, path 1 through B and the child's "second" map.
    EXPECT_EQ(mapNoClip(series, 0, QPointF(5, 5)), QPointF(15, 5));
    // The steps apply from base to child: (5, 5) is doubled to (10, 10), then moved down to (10,
    // 15). The reverse order would give (10, 20).
    EXPECT_EQ(mapNoClip(series, 1, QPointF(5, 5)), QPointF(10, 15));
    QPointF back;
    // The way back undoes the steps in reverse: (10, 15) moves up to (10, 10) and is halved to (5,
    // 5).
    ASSERT_TRUE(series.mapFromChildToBaseNoClip(1, QPointF(10, 15), back));
    EXPECT_EQ(back, QPointF(5, 5));

    // The point already in the vector must vanish: mapFromBaseToChild replaces the contents with
    // one point per path that accepts the input, in path order.
    std::vector<QPoint> points{QPoint(99, 99)};
    ASSERT_TRUE(series.mapFromBaseToChild(QPoint(5, 5), points));
    EXPECT_EQ(points, (std::vector<QPoint>{QPoint(15, 5), QPoint(10, 15)}));

    // A point of the child only B's path covers (A's clip ends at x 110).
    unsigned int path = 99;
    // Through path 0 the point meets A's clip at y 150, beyond 80 as well as beyond x 110. Through
    // path 1 it becomes (150, 145), inside B's clip, and then (75, 72.5), inside the base.
    ASSERT_TRUE(series.mapFromChildToBase(QPointF(150, 150), back, &path));
    EXPECT_EQ(path, 1u);
    EXPECT_EQ(back, QPointF(75, 72.5));
    // Both paths could answer here: path 1 would lead to (15, 0) and then (7.5, 0), also inside
    // the base. The lower path number wins, so the result is (5, 5).
    ASSERT_TRUE(series.mapFromChildToBase(QPointF(15, 5), back, &path));
    EXPECT_EQ(path, 0u);
    EXPECT_EQ(back, QPointF(5, 5));
    // The path argument is optional; a null pointer only means that the caller does not want the
    // number.
    EXPECT_TRUE(series.mapFromChildToBase(QPointF(15, 5), back, nullptr));

    std::vector<QPolygon> polygons{QPolygon()};
    series.calculatePathPolygons(polygons);
    ASSERT_EQ(polygons.size(), 3u); // appended, not replaced
    // The outline is the base rectangle carried through the path without trimming: x 0..100 moves
    // to 10..110. The expected value is built from two corner points because QRect counts its
    // right and bottom corners as part of the rectangle.
    EXPECT_EQ(polygons[1].boundingRect(), QRect(QPoint(10, 0), QPoint(110, 80)));
    // Doubling gives 200 x 160, and the child's move shifts the y range from 0..160 to 5..165.
    EXPECT_EQ(polygons[2].boundingRect(), QRect(QPoint(0, 5), QPoint(200, 165)));
}

// Here the fork lies inside one node: a single edge enters A, but its two maps write different
// output fields, and each field leads to its own child input.
TEST(TransformGraphTest, PathsFollowOutputFieldsInMapOrder)
{
    TransformGraph graph;
    graph.addNode({Base, {map("image", "image", TransformMatrix::Identity(), Rect(0, 0, 100, 100))}});
    graph.addNode({NodeA,
                   {map("image", "left", translation(-1, 0), Rect(0, 0, 100, 100)),
                    map("image", "right", translation(1, 0), Rect(0, 0, 100, 100))}});
    graph.addNode({Child,
                   {map("l", "image", TransformMatrix::Identity(), Rect(0, 0, 100, 100)),
                    map("r", "image", TransformMatrix::Identity(), Rect(0, 0, 100, 100))}});
    graph.addEdge(Base, Image, NodeA, Image);
    graph.addEdge(NodeA, QStringLiteral("left"), Child, QStringLiteral("l"));
    graph.addEdge(NodeA, QStringLiteral("right"), Child, QStringLiteral("r"));

    TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(Base, Child, series));
    ASSERT_EQ(series.pathCount(), 2u);
    // "left" is the first map of A, so it becomes path 0 and takes x from 10 to 9; "right" follows
    // as path 1 and gives 11.
    EXPECT_EQ(mapNoClip(series, 0, QPointF(10, 10)), QPointF(9, 10));
    EXPECT_EQ(mapNoClip(series, 1, QPointF(10, 10)), QPointF(11, 10));
}

TEST(TransformGraphTest, DeadBranchAddsNoStep)
{
    // The dead branch is connected first and scales, so any step of it would show.
    TransformGraph withDead;
    withDead.addNode({Base, {map("image", "image", TransformMatrix::Identity(), Rect(0, 0, 100, 80))}});
    withDead.addNode({Dead, {map("image", "image", scaling(3), Rect(0, 0, 300, 240))}});
    withDead.addNode({DeadEnd, {map("image", "image", scaling(5), Rect(0, 0, 1500, 1200))}});
    withDead.addNode({NodeA, {map("image", "image", translation(10, 0), Rect(0, 0, 110, 80))}});
    withDead.addNode({Child, {map("first", "image", TransformMatrix::Identity(), Rect(0, 0, 200, 160))}});
    withDead.addEdge(Base, Image, Dead, Image);
    // The dead branch is two nodes deep, so the search has to back out of both levels before it
    // reaches A, and must drop what it collected at each.
    withDead.addEdge(Dead, Image, DeadEnd, Image);
    withDead.addEdge(Base, Image, NodeA, Image);
    withDead.addEdge(NodeA, Image, Child, QStringLiteral("first"));

    TransformSeries series;
    ASSERT_TRUE(withDead.buildTransformSeries(Base, Child, series));
    ASSERT_EQ(series.pathCount(), 1u);
    // A leftover step from Dead would triple (5, 5) to (15, 15) before A moves it, giving (25, 15)
    // instead of (15, 5).
    EXPECT_EQ(mapNoClip(series, 0, QPointF(5, 5)), QPointF(15, 5));
    std::vector<QPoint> points;
    ASSERT_TRUE(series.mapFromBaseToChild(QPoint(5, 5), points));
    EXPECT_EQ(points, std::vector<QPoint>{QPoint(15, 5)});
}

TEST(TransformGraphTest, ChildInputWithoutImageMapBlocksClippedMapping)
{
    TransformGraph graph;
    graph.addNode({Base, {map("image", "image", TransformMatrix::Identity(), Rect(0, 0, 100, 80))}});
    graph.addNode({NodeA, {map("image", "image", translation(10, 0), Rect(0, 0, 110, 80))}});
    // The child's only map reads "other", while the edge below enters "first". Its scale must
    // therefore not be used: applying it would turn (15, 5) into (60, 20).
    graph.addNode({Child, {map("other", "image", scaling(4), Rect(0, 0, 400, 400))}});
    graph.addEdge(Base, Image, NodeA, Image);
    graph.addEdge(NodeA, Image, Child, QStringLiteral("first"));

    TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(Base, Child, series));
    ASSERT_EQ(series.pathCount(), 1u);
    // The child's step is the identity with clip (0, 0, 0, 0).
    EXPECT_EQ(mapNoClip(series, 0, QPointF(5, 5)), QPointF(15, 5));
    std::vector<QPoint> points;
    // The point arrives at (15, 5), outside the zero-sized clip, so the call reports failure and
    // leaves no points. Unclipped mapping still works because the chain itself exists.
    EXPECT_FALSE(series.mapFromBaseToChild(QPoint(5, 5), points));
    EXPECT_TRUE(points.empty());
    // On failure the output point keeps its old value, which the marker makes visible.
    QPointF back(-7, -7);
    EXPECT_FALSE(series.mapFromChildToBase(QPointF(15, 5), back, nullptr));
    EXPECT_EQ(back, QPointF(-7, -7));
}

TEST(TransformGraphTest, FailuresLeaveTheSeriesAlone)
{
    TransformGraph graph;
    addTwoPathGraph(graph);
    // A's only map is inactive: nothing leads from A to the child any more.
    graph.addNode({NodeA, {map("image", "image", translation(10, 0), Rect(0, 0, 110, 80), false)}});
    // With no maps at all, B cannot pass the image on either, so both ways to the child are
    // closed.
    graph.addNode({NodeB, {}});

    TransformSeries series;
    // A recognisable starting series: the 7 x 9 clip and the move by (3, 3) occur nowhere in the
    // graph, so any change made by a failed build would show.
    series.setPaths({{step(translation(3, 3), Rect(0, 0, 7, 9))}});
    struct Case {
        unsigned long base;
        unsigned long child;
    };
    const Case cases[] = {
        {Base, Child},    // no active chain
        {Base, 77},       // unknown child
        {77, Child},      // unknown base
        {Child, Base},    // connections are followed downstream only
    };
    for (const Case& c : cases) {
        // The same series object goes through all cases, and its contents are checked after each
        // refusal, so a failed build must neither clear nor partly fill it.
        EXPECT_FALSE(graph.buildTransformSeries(c.base, c.child, series)) << c.base << " -> " << c.child;
        ASSERT_EQ(series.pathCount(), 1u);
        EXPECT_EQ(series.baseSize(), QSize(7, 9));
        EXPECT_EQ(mapNoClip(series, 0, QPointF(0, 0)), QPointF(3, 3));
    }
}

// When base and child are the same node there is no chain to follow, so the one step comes from a
// map of that node, chosen by its fields alone.
TEST(TransformGraphTest, BaseEqualToChildIsOneStep)
{
    TransformGraph graph;
    // This map is inactive yet expected to be chosen. That differs from a chain between two nodes,
    // where an inactive map stops the image.
    TransformMap hidden = map("image", "image", scaling(2), Rect(0, 0, 30, 20), false);
    hidden.widthHint = 15;
    hidden.heightHint = 10;
    // The first map into "image" counts, active or not.
    graph.addNode({Base, {map("image", "mask", translation(1, 1), Rect(0, 0, 5, 5)), hidden,
                          map("image", "image", scaling(9), Rect(0, 0, 90, 90))}});
    graph.addNode({NodeA, {}});

    TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(Base, Base, series));
    ASSERT_EQ(series.pathCount(), 1u);
    // The clip gives the base size and the hints give the input size. They differ here, 30 x 20
    // against 15 x 10, so mixing them up would be noticed.
    EXPECT_EQ(series.baseSize(), QSize(30, 20));
    EXPECT_EQ(series.baseInputSizeHint(), QSize(15, 10));
    // The scale of 2 identifies the chosen map: the "mask" map would give (4, 5) and the last one
    // (27, 36).
    EXPECT_EQ(mapNoClip(series, 0, QPointF(3, 4)), QPointF(6, 8));

    TransformSeries bare;
    // A node without maps still yields one step rather than a failure. Its size is 0 x 0, while
    // the hint stays at (-1, -1) because no map supplied one.
    ASSERT_TRUE(graph.buildTransformSeries(NodeA, NodeA, bare));
    ASSERT_EQ(bare.pathCount(), 1u);
    EXPECT_EQ(bare.baseSize(), QSize(0, 0));
    EXPECT_EQ(bare.baseInputSizeHint(), QSize(-1, -1));
    std::vector<QPoint> points;
    // Clip edges count as inside, so even a clip of size zero accepts its corner (0, 0); (1, 0) is
    // already outside.
    EXPECT_TRUE(bare.mapFromBaseToChild(QPoint(0, 0), points));
    EXPECT_FALSE(bare.mapFromBaseToChild(QPoint(1, 0), points));
}

TEST(TransformGraphTest, AddNodeReplacesMaps)
{
    TransformGraph graph;
    graph.addNode({Base, {map("image", "image", scaling(2), Rect(0, 0, 10, 10))}});
    graph.addNode({Base, {map("image", "image", scaling(3), Rect(0, 0, 10, 10))}});
    TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(Base, Base, series));
    // The result (3, 3) shows that the second call took effect. Had its map merely been appended,
    // the first one would still be chosen and give (2, 2).
    EXPECT_EQ(mapNoClip(series, 0, QPointF(1, 1)), QPointF(3, 3));
}

// Two neighbouring steps merge only if both are identities and their clips are equal. Merging goes
// pair by pair and not down to one step per run: two become one, but three and four both become
// two.
TEST(TransformGraphTest, SimplifyThinsRunsOfEqualIdentitySteps)
{
    const TransformMatrix I = TransformMatrix::Identity();
    TransformMatrix nearlyI = I;
    // An offset of 1e-13 is below the tolerance of 1e-12, so this matrix still counts as the
    // identity.
    nearlyI(0, 2) = 1e-13;
    const Rect a(0, 0, 10, 10);
    const Rect b(0, 0, 20, 10);
    struct Case {
        const char* name;
        std::vector<TransformSeries::Node> path;
        std::size_t steps;
    };
    // In the mixed case the leading pair leaves 1 step, the move stays as 1, and the trailing
    // three leave 2, which makes 4.
    const Case cases[] = {
        {"two equal identities", {step(I, a), step(I, a)}, 1},
        {"four equal identities", {step(I, a), step(I, a), step(I, a), step(I, a)}, 2},
        {"three equal identities", {step(I, a), step(I, a), step(I, a)}, 2},
        {"within 1e-12", {step(I, a), step(nearlyI, a)}, 1},
        {"different clips", {step(I, a), step(I, b)}, 2},
        {"not identity", {step(I, a), step(translation(1, 0), a), step(I, a)}, 3},
        {"runs on both sides of a move",
         {step(I, a), step(I, a), step(translation(1, 0), a), step(I, a), step(I, a), step(I, a)},
         4},
        {"one step", {step(I, a)}, 1},
        {"no step", {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<TransformSeries::Node>> paths{c.path};
        TransformGraph::simplifyPaths(paths);
        // simplifyPaths works in place on the steps inside a path. The number of paths stays the
        // same, even for a path with no steps.
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(paths[0].size(), c.steps) << c.name;
    }
}

TEST(TransformGraphTest, FindsOutputFieldsOfActiveMaps)
{
    TransformGraph graph;
    graph.addNode({NodeA,
                   {map("image", "b", scaling(1), Rect()), map("image", "a", scaling(1), Rect()),
                    map("image", "b", scaling(2), Rect()), map("mask", "c", scaling(1), Rect()),
                    map("image", "d", scaling(1), Rect(), false)}});
    // Names come in order of first appearance, unsorted and without repeats: the second "b" adds
    // nothing, "c" reads another input and "d" is inactive.
    EXPECT_EQ(graph.findNodeOutputFieldNames(NodeA, Image), (std::vector<QString>{"b", "a"}));
    // NodeB was never added; an unknown node gives an empty list.
    EXPECT_TRUE(graph.findNodeOutputFieldNames(NodeB, Image).empty());
}

TEST(TransformGraphTest, CycleDoesNotHangTheSearch)
{
    TransformGraph graph;
    addTwoPathGraph(graph);
    // Two loops are added, one back to the base and one from A to itself. The search must neither
    // follow them forever nor count a detour through them as a further path.
    graph.addEdge(NodeA, Image, Base, Image);
    graph.addEdge(NodeA, Image, NodeA, Image);
    TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(Base, Child, series));
    EXPECT_EQ(series.pathCount(), 2u);
}

TEST(TransformGraphTest, ChainsWithEqualStepsAreKeptOnce)
{
    // A and C pass the image on alike, B doubles it; A, B and C are connected in
    // that order, so the chain through C repeats the one through A.
    TransformGraph graph;
    // Only the number is reused; nothing in this test depends on the name Dead.
    const unsigned long NodeC = Dead;
    graph.addNode({Base, {map("image", "image", TransformMatrix::Identity(), Rect(0, 0, 100, 80))}});
    graph.addNode({NodeA, {map("image", "image", translation(10, 0), Rect(0, 0, 110, 80))}});
    graph.addNode({NodeB, {map("image", "image", scaling(2), Rect(0, 0, 200, 160))}});
    graph.addNode({NodeC, {map("image", "image", translation(10, 0), Rect(0, 0, 110, 80))}});
    graph.addNode({Child, {map("image", "image", TransformMatrix::Identity(), Rect(0, 0, 200, 160))}});
    const unsigned long middles[] = {NodeA, NodeB, NodeC};
    for (unsigned long middle : middles) {
        graph.addEdge(Base, Image, middle, Image);
        graph.addEdge(middle, Image, Child, Image);
    }

    TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(Base, Child, series));
    // The repeated chain is not next to its twin, as the one through B lies between them.
    // Comparing neighbours alone would leave three paths.
    ASSERT_EQ(series.pathCount(), 2u);
    EXPECT_EQ(mapNoClip(series, 0, QPointF(5, 5)), QPointF(15, 5));
    EXPECT_EQ(mapNoClip(series, 1, QPointF(5, 5)), QPointF(10, 10));
    std::vector<QPoint> points;
    // Without the removal of repeats, (15, 5) would be reported twice for a single base point.
    ASSERT_TRUE(series.mapFromBaseToChild(QPoint(5, 5), points));
    EXPECT_EQ(points, (std::vector<QPoint>{QPoint(15, 5), QPoint(10, 10)}));
}

// The number of chains doubles with each diamond, so 40 diamonds have 2^40 of them. Equal chains
// and chains beyond the limit have to be dropped during the search, as listing them all first
// would not finish in practice.
TEST(TransformGraphTest, DiamondsInARowKeepFewPaths)
{
    // Each diamond: a hub feeds a left and a right node, both feed the next hub.
    // With distinct sides the left one moves the image right and the right one
    // down, so every chain maps differently; listed first connection first, path
    // i takes the right side of diamond k when bit (diamonds - 1 - k) of i is set.
    struct Case {
        int diamonds;
        bool distinctSides;
        unsigned int paths;
    };
    // Three distinct diamonds give 2^3 = 8 paths. Twelve would give 4096, where the expected count
    // is already the limit MaxSeriesPaths. With equal sides all chains coincide and one path
    // remains.
    const Case cases[] = {
        {3, true, 8},
        {3, false, 1},
        {12, false, 1},
        {40, false, 1},
        {12, true, TransformGraph::MaxSeriesPaths},
        {40, true, TransformGraph::MaxSeriesPaths},
    };
    const Rect clip(0, 0, 1000, 1000);
    for (const Case& c : cases) {
        TransformGraph graph;
        unsigned long hub = 1;
        graph.addNode({hub, {map("image", "image", TransformMatrix::Identity(), clip)}});
        for (int i = 0; i < c.diamonds; ++i) {
            // Each diamond takes the next three ids: hub 1 gets left 2, right 3 and next hub 4.
            const unsigned long left = hub + 1;
            const unsigned long right = hub + 2;
            const unsigned long next = hub + 3;
            // Without distinct sides both moves are by zero, so left and right are the same step
            // and the choice of side leaves no trace.
            graph.addNode({left, {map("image", "image", translation(c.distinctSides ? 1 : 0, 0), clip)}});
            graph.addNode({right, {map("image", "image", translation(0, c.distinctSides ? 1 : 0), clip)}});
            graph.addNode({next, {map("image", "image", TransformMatrix::Identity(), clip)}});
            graph.addEdge(hub, Image, left, Image);
            graph.addEdge(hub, Image, right, Image);
            graph.addEdge(left, Image, next, Image);
            graph.addEdge(right, Image, next, Image);
            hub = next;
        }

        TransformSeries series;
        ASSERT_TRUE(graph.buildTransformSeries(1, hub, series)) << c.diamonds;
        ASSERT_EQ(series.pathCount(), c.paths) << c.diamonds << " diamonds, distinct " << c.distinctSides;
        for (unsigned int path = 0; path < series.pathCount(); ++path) {
            double rights = 0;
            for (int k = 0; k < c.diamonds; ++k) {
                // The first diamond owns the highest bit because the last choice varies fastest.
                // With 3 diamonds, path 5 is binary 101: right, left, right, so (5, 5) ends at (6,
                // 7).
                const int bit = c.diamonds - 1 - k;
                // With 40 diamonds the bit number reaches 39, and shifting a 32-bit value that far
                // is undefined. Bits from 32 up cannot be set in an unsigned int index, so those
                // diamonds count as left.
                if (c.distinctSides && bit < 32 && ((path >> bit) & 1u))
                    ++rights;
            }
            const double lefts = c.distinctSides ? c.diamonds - rights : 0;
            EXPECT_EQ(mapNoClip(series, path, QPointF(5, 5)), QPointF(5 + lefts, 5 + rights))
                << c.diamonds << " diamonds, path " << path;
        }
    }
}

TEST(TransformSeriesTest, EmptySeriesRefusesEverything)
{
    const TransformSeries series;
    EXPECT_TRUE(series.empty());
    EXPECT_EQ(series.pathCount(), 0u);
    EXPECT_EQ(series.baseSize(), QSize(-1, -1));
    EXPECT_EQ(series.baseInputSizeHint(), QSize(-1, -1));
    QPointF out(1, 2);
    QTransform transform;
    EXPECT_FALSE(series.mapFromBaseToChildNoClip(0, QPointF(), out));
    EXPECT_FALSE(series.mapFromChildToBaseNoClip(0, QPointF(), out));
    EXPECT_FALSE(series.transformFromBaseToChild(0, transform));
    EXPECT_FALSE(series.mapFromChildToBase(QPointF(), out, nullptr));
    // One check covers the refused calls above: none of them may write to the point.
    EXPECT_EQ(out, QPointF(1, 2));
    std::vector<QPoint> points{QPoint()};
    EXPECT_FALSE(series.mapFromBaseToChild(QPoint(), points));
    // Unlike the single point, the vector is emptied even when the call is refused.
    EXPECT_TRUE(points.empty());
}

TEST(TransformSeriesTest, PathIndexOutOfRangeIsRefused)
{
    TransformSeries series;
    series.setPaths({{step(translation(1, 2), Rect(0, 0, 10, 10))}});
    QPointF out(-5, -5);
    QTransform transform;
    // pathCount() is the first index past the end, here 1, and so the nearest value that must be
    // refused.
    EXPECT_FALSE(series.transformFromBaseToChild(series.pathCount(), transform));
    EXPECT_FALSE(series.mapFromBaseToChildNoClip(series.pathCount(), QPointF(), out));
    EXPECT_FALSE(series.mapFromChildToBaseNoClip(series.pathCount(), QPointF(), out));
    EXPECT_EQ(out, QPointF(-5, -5));
}

// QTransform multiplies row vectors, whereas the matrices here act on column vectors, so the
// conversion has to transpose. The uneven entries below make a missing transpose visible.
TEST(TransformSeriesTest, QtTransformMapsLikeTheProduct)
{
    TransformMatrix perspective;
    // The last row is not (0, 0, 1), so the division by w matters: at (50, 20) w is 0.05 + 0.04 +
    // 1 = 1.09, and x becomes 67 / 1.09 before the second step adds 3.
    perspective << 1.2, 0.1, 5.0, //
        -0.2, 0.9, 7.0,           //
        0.001, 0.002, 1.0;
    TransformSeries series;
    series.setPaths({{step(perspective, Rect(0, 0, 100, 100)), step(translation(3, -4), Rect(0, 0, 200, 200))}});
    QTransform transform;
    ASSERT_TRUE(series.transformFromBaseToChild(0, transform));
    for (const QPointF& point : {QPointF(0, 0), QPointF(50, 20), QPointF(99, 99)}) {
        const QPointF expected = mapNoClip(series, 0, point);
        const QPointF mapped = transform.map(point);
        // The two routes round differently, so the results are compared with a tolerance and not
        // for equality.
        EXPECT_NEAR(mapped.x(), expected.x(), 1e-9);
        EXPECT_NEAR(mapped.y(), expected.y(), 1e-9);
        QPointF back;
        ASSERT_TRUE(series.mapFromChildToBaseNoClip(0, expected, back));
        EXPECT_NEAR(back.x(), point.x(), 1e-9);
        EXPECT_NEAR(back.y(), point.y(), 1e-9);
    }
}

TEST(TransformSeriesTest, ClippedMappingTruncatesTowardZero)
{
    TransformSeries series;
    series.setPaths({{step(translation(-0.5, 0.75), Rect(0, 0, 10, 10))}});
    std::vector<QPoint> points;
    // -0.5 truncates to 0, inside the clip; -1.5 to -1, outside.
    ASSERT_TRUE(series.mapFromBaseToChild(QPoint(0, 0), points));
    // Rounding down would turn -0.5 into -1 and put the point outside the clip.
    EXPECT_EQ(points, std::vector<QPoint>{QPoint(0, 0)});
    EXPECT_FALSE(series.mapFromBaseToChild(QPoint(-1, 0), points));
    // Right and bottom edges are inside.
    ASSERT_TRUE(series.mapFromBaseToChild(QPoint(10, 9), points));
    // (10, 9) maps to (9.5, 9.75) and is cut to (9, 9); rounding to nearest would give (10, 10).
    EXPECT_EQ(points, std::vector<QPoint>{QPoint(9, 9)});

    QPointF back;
    // Truncation serves the clip test only: (-0.9, 10.9) counts as (0, 10), which is inside, but
    // the returned point keeps its fractions, -0.9 + 0.5 = -0.4 and 10.9 - 0.75 = 10.15.
    ASSERT_TRUE(series.mapFromChildToBase(QPointF(-0.9, 10.9), back, nullptr));
    EXPECT_EQ(back, QPointF(-0.4, 10.15));
}

TEST(TransformSeriesTest, SingularStepsAreRefusedByClippedMapping)
{
    TransformSeries series;
    const TransformMatrix zero = TransformMatrix::Zero();
    TransformMatrix toInfinity = TransformMatrix::Identity();
    toInfinity(2, 2) = 0.0; // w = 0 at the origin
    series.setPaths({{step(zero, Rect(0, 0, 10, 10))}, {step(toInfinity, Rect(-5, -5, 10, 10))}});
    std::vector<QPoint> points;
    // On both paths w is 0, so the division yields no finite point. Such a value must be refused
    // before it becomes an int, as that conversion is undefined.
    EXPECT_FALSE(series.mapFromBaseToChild(QPoint(0, 0), points));
    QPointF back(2, 2);
    // Neither matrix has an inverse, so no path can lead back and the output point keeps its
    // value.
    EXPECT_FALSE(series.mapFromChildToBase(QPointF(1, 1), back, nullptr));
    EXPECT_EQ(back, QPointF(2, 2));
    std::vector<QPolygon> polygons;
    series.calculatePathPolygons(polygons);
    // Each path still adds a polygon, which keeps positions in the list in step with path numbers;
    // the corners are left unchecked.
    EXPECT_EQ(polygons.size(), 2u);
}

TEST(TransformSeriesTest, SetPathsAgainReplacesProducts)
{
    TransformSeries series;
    series.setPaths({{step(translation(1, 0), Rect(0, 0, 10, 10))}});
    series.setPaths({{step(translation(0, 1), Rect(0, 0, 10, 10))}, {step(scaling(2), Rect(0, 0, 10, 10))}});
    ASSERT_EQ(series.pathCount(), 2u);
    // A product kept from the first setPaths call would give (2, 1) here.
    EXPECT_EQ(mapNoClip(series, 0, QPointF(1, 1)), QPointF(1, 2));
    EXPECT_EQ(mapNoClip(series, 1, QPointF(1, 1)), QPointF(2, 2));
}

TEST(TransformSeriesTest, MatrixTravelsAsQtMetaType)
{
    // qMetaTypeId registers the type if needed and runs before typeName looks it up. The
    // registered name includes the namespace.
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<TransformMatrix>()), "Vellora::TransformMatrix");
    const TransformMatrix matrix = translation(4, 5);
    const QVariant value = QVariant::fromValue(matrix);
    EXPECT_TRUE(value.value<TransformMatrix>() == matrix);
}
