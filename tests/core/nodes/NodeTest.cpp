// The node item: its measures and layout, row lookups, anchors, repaints,
// debug text, the selection rules of the mouse in a real view, and what a
// person sees of a small scene.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/nodes/Layout.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/widgets/Palettes.h"
#include "tests/core/nodes/TestNode.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using namespace Vellora;
using VelloraTest::TestNode;

namespace {

// Builds the metrics for a 15-pixel header font from the application font's family alone, so a
// weight or slant set on the application font does not count here. The size tests compare node
// widths and heights with these numbers rather than with fixed pixels, which lets them hold under
// any installed font.
QFontMetricsF headerMetrics()
{
    QFont font(QApplication::font().family());
    font.setPixelSize(15);
    return QFontMetricsF(font);
}

// Unlike headerMetrics(), this copies the whole application font and changes just its size to 13
// pixels.
QFontMetricsF fieldMetrics()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    return QFontMetricsF(font);
}

// Goes by the item's type number, which is what makes the static_cast valid. Looks at direct
// children only and gives null when there is no backdrop; the layout tests dereference the result
// unchecked, so a node that lost its shadow would crash them.
NodeBackdrop* shadowOf(const Node& node)
{
    for (QGraphicsItem* child : node.childItems()) {
        if (child->type() == NodeBackdrop::Type)
            return static_cast<NodeBackdrop*>(child);
    }
    return nullptr;
}

// Finds the first direct child that is a text item. Text deeper down, inside a row for instance,
// is not seen, so null means that the node itself holds no debug text.
QGraphicsTextItem* debugTextOf(const Node& node)
{
    for (QGraphicsItem* child : node.childItems()) {
        if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(child))
            return text;
    }
    return nullptr;
}

// A custom layout that asks for a fixed size and records how it was placed.
class FixedLayout : public Layout {
public:
    explicit FixedLayout(QSizeF size)
        : m_size(size)
    {
    }
    // The label widths 7 and 11 are arbitrary but different, so a test can tell in layout() that
    // the node handed both back and did not swap them.
    QSizeF calculateSize(float* outputLabelWidth, float* inputLabelWidth) override
    {
        *outputLabelWidth = 7;
        *inputLabelWidth = 11;
        return m_size;
    }
    void layout(float width, float outputLabelWidth, float inputLabelWidth, float top) override
    {
        // Kept in argument order: index 0 is the width, 1 the output label width, 2 the input
        // label width, 3 the top. The number of entries tells how often the node placed its rows.
        placed.push_back({width, outputLabelWidth, inputLabelWidth, top});
    }
    std::vector<std::array<float, 4>> placed;

private:
    QSizeF m_size;
};

// A shown view over a fixed scene area, without scroll bars, so that scene
// and viewport coordinates coincide.
struct SceneAndView {
    // Declared before the view, which takes its address; the view is then also destroyed first,
    // while the scene still exists. The scene's destructor deletes the nodes added to it.
    QGraphicsScene scene{0, 0, 800, 600};
    QGraphicsView view{&scene};

    SceneAndView()
    {
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Together with the missing frame and scroll bars, this puts scene point (0, 0) at
        // viewport pixel (0, 0). The view's 800 x 600 matches the scene rectangle, so nothing is
        // scrolled or centred.
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.resize(800, 600);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));
    }
    QPoint inView(const Node& node, QPointF local) const { return view.mapFromScene(node.mapToScene(local)); }
};

// Writes what a node announces, as "signal:header", into one list.
void record(Node& node, QStringList& log)
{
    const QString who = node.header();
    QObject::connect(&node, &Node::selected, [&log, who] { log << "selected:" + who; });
    QObject::connect(&node, &Node::deselected, [&log, who] { log << "deselected:" + who; });
    QObject::connect(&node, &Node::moveComplete, [&log, who] { log << "moveComplete:" + who; });
    // Moves that are not the user's, such as those a layout announces, are dropped. Two drag steps
    // in a row leave a single "moved:A", which keeps the expected logs independent of the number
    // of mouse moves.
    QObject::connect(&node, &Node::moved, [&log, who](Node*, bool byUser) {
        // One entry for a run of drag steps.
        if (byUser && (log.isEmpty() || log.last() != "moved:" + who))
            log << "moved:" + who;
    });
}

} // namespace

TEST(Node, ItemSetUp)
{
    TestNode node;
    // QGraphicsItem::UserType is 65536, so this is UserType + 2. The literal pins the number
    // itself, while the next check ties it to the enum that the item casts rely on.
    EXPECT_EQ(node.type(), 65538);
    EXPECT_EQ(node.type(), int(Node::Type));
    EXPECT_TRUE(node.flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_TRUE(node.flags() & QGraphicsItem::ItemIsSelectable);
    EXPECT_TRUE(node.flags() & QGraphicsItem::ItemSendsGeometryChanges);
    EXPECT_EQ(node.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(node.id(), 0u);
    EXPECT_TRUE(node.drawSelection());
    EXPECT_FALSE(node.isFirstSelected());
    EXPECT_FALSE(node.isGroupNode());
    EXPECT_EQ(node.inputFieldCount(), 0u);
    EXPECT_EQ(node.outputFieldCount(), 0u);

    NodeBackdrop* shadow = shadowOf(node);
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->flags() & QGraphicsItem::ItemStacksBehindParent);

    // An id with its top bit set and different halves: cutting it to 32 bits anywhere on the way
    // would show in the check below.
    node.setId(0xfedcba9876543210ul);
    node.setName("quorvane.core.node.blend");
    EXPECT_EQ(node.id(), 0xfedcba9876543210ul);
    EXPECT_EQ(node.name(), "quorvane.core.node.blend");

    // Declared after the node and therefore destroyed before it. The group pointer is set back to
    // null at the end, so the node does not hold a dangling one while it is destroyed.
    TestNode group;
    EXPECT_FALSE(node.isInGroupNode());
    node.setGroupNode(&group);
    EXPECT_EQ(node.groupNode(), &group);
    EXPECT_TRUE(node.isInGroupNode());
    node.setGroupNode(nullptr);
    EXPECT_FALSE(node.isInGroupNode());
}

TEST(Node, WidthAtLeastTwoHundredHeightFromHeaderAndRows)
{
    // Text height plus 12: a font 18 pixels high gives a header of 30. The box adds another 5
    // below it, which is why the expected heights begin with header + 5.
    const qreal header = headerMetrics().height() + 12;
    EXPECT_FLOAT_EQ(Node::headerHeight(), float(header));

    const QString longTitle = "A title much wider than two hundred pixels of fifteen-pixel text";
    const QString longLabel = "An input label much wider than two hundred pixels of thirteen-pixel text";
    // A row is at least 15 high, even with a smaller font, plus 5 of spacing. With text 16 high a
    // row takes 21, so two rows add 42 to the box.
    const qreal row = std::max<qreal>(fieldMetrics().height(), 15) + 5;
    struct Case {
        const char* what;
        QString title;
        std::vector<QString> inputs;
        qreal width;
        qreal height;
    };
    // The first two cases rest on the minimum width of 200, the other two outgrow it by one thing
    // each: the title's width plus 12, or the label's width plus 19 and twice 2.
    const Case cases[] = {
        {"no rows, no title", "", {}, 200, header + 5},
        {"narrow rows and title", "Blur", {"Image", "Mask"}, 200, header + 5 + 2 * row},
        {"wide title", longTitle, {"Image"}, headerMetrics().horizontalAdvance(longTitle) + 12, header + 5 + row},
        {"wide row", "Blur", {longLabel}, fieldMetrics().horizontalAdvance(longLabel) + 19 + 2 * 2,
         header + 5 + row},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node(c.title);
        for (const QString& label : c.inputs)
            node.addInput(label.toLower(), label);
        ASSERT_GT(c.width, 0);
        // The node is in no scene, so nothing lays it out by itself; without this call the
        // rectangle would still be empty.
        node.layout();
        EXPECT_NEAR(node.rect().width(), c.width, 1e-3);
        EXPECT_NEAR(node.rect().height(), c.height, 1e-3);
        EXPECT_EQ(node.headerSize().height(), qreal(Node::headerHeight()) + 5);
        // The bounding rectangle reaches 2 beyond the box on every side, so painting at the edge
        // stays inside what the scene repaints.
        EXPECT_EQ(node.boundingRect(), node.rect().adjusted(-2, -2, 2, 2));
        // The shadow surrounds (x, y + 1, w, h - 1) by 17.
        const QRectF box = node.rect();
        // For a box of (0, 0, 200, 100) the surrounded part is (0, 1, 200, 99), and 17 more on
        // each side gives (-17, -16, 234, 133).
        EXPECT_EQ(shadowOf(node)->rect(), QRectF(box.x() - 17, box.y() + 1 - 17, box.width() + 34, box.height() + 33));
    }
    // Makes sure that the long title really passes the minimum width with the font in use;
    // otherwise the wide title case could not show any growth.
    EXPECT_GT(headerMetrics().horizontalAdvance(longTitle) + 12, 200);
}

TEST(Node, CustomLayoutGivesTheBoxAndPlacesTheRows)
{
    TestNode node("Fixed");
    QSignalSpy moved(&node, &Node::moved);
    // The layout's height is what remains of 100 under the header, so the whole box comes to
    // exactly 100. Its width of 150 is below the minimum, which is why 200 is expected. The object
    // lives on the stack: the node must not delete it.
    FixedLayout fixed(QSizeF(150, 100 - node.headerSize().height()));
    node.setNodeLayout(&fixed);

    // Laid out at once: a 200 x 100 box at (0, 0) and its shadow.
    EXPECT_EQ(node.rect(), QRectF(0, 0, 200, 100));
    EXPECT_EQ(shadowOf(node)->rect(), QRectF(-17, -16, 234, 133));
    // Stops the test here if the layout was not called, since the following lines read entry 0. A
    // count of 2 would mean that the rows were placed twice for one change.
    ASSERT_EQ(fixed.placed.size(), 1u);
    EXPECT_EQ(fixed.placed[0][0], 200.0f);
    EXPECT_EQ(fixed.placed[0][1], 7.0f);
    EXPECT_EQ(fixed.placed[0][2], 11.0f);
    EXPECT_FLOAT_EQ(fixed.placed[0][3], float(node.headerSize().height()));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].value<Node*>(), &node);
    // The second argument tells whether the user did the moving; a layout announces itself with
    // false.
    EXPECT_FALSE(moved[0][1].toBool());

    // Back to the default stacking.
    node.setNodeLayout(nullptr);
    // Still one entry: after the reset the node no longer calls the old layout. The box shrinks to
    // the bare header, as the node has no rows. The reset also matters for lifetime, because
    // `fixed` is destroyed before the node.
    EXPECT_EQ(fixed.placed.size(), 1u);
    EXPECT_EQ(node.rect(), QRectF(0, 0, 200, node.headerSize().height()));
}

TEST(Node, LayoutKeepsTheCornerAndStacksInputsDownward)
{
    TestNode node("Stack");
    OutputField* output = node.addOutput("image", "Image");
    std::vector<InputField*> inputs = {node.addInput("a", "A"), node.addInput("b", "B"), node.addInput("c", "C")};
    // A rectangle off the origin and far too small: layout() has to keep its corner (10, 20) and
    // replace its size.
    node.setRect(10, 20, 5, 5);
    node.layout();

    EXPECT_EQ(node.rect().topLeft(), QPointF(10, 20));
    const QRectF box = node.rect();
    // The same frame of 17 as at the origin, now starting from the corner (10, 20): the shadow
    // begins at (-7, 4).
    EXPECT_EQ(shadowOf(node)->rect(), QRectF(10 - 17, 21 - 17, box.width() + 34, box.height() - 1 + 34));
    // Rows are placed from the node's top: outputs first under the header.
    EXPECT_FLOAT_EQ(float(output->pos().y()), float(node.headerSize().height()));
    EXPECT_LT(output->pos().y(), inputs[0]->pos().y());
    // The z values fall from the top row to the bottom one, here 3, 2, 1, so where neighbours
    // overlap the upper row is drawn over the lower.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(inputs[i]->zValue(), qreal(3 - i)) << i;
}

TEST(Node, LaysItselfOutOnEnteringASceneAndWhenShown)
{
    QGraphicsScene scene;
    auto* node = new TestNode("Later");
    node->addInput("a", "A");
    QSignalSpy moved(node, &Node::moved);
    // Adding a row does not lay out a node that is in no scene, so the box is still empty here.
    EXPECT_TRUE(node->rect().isEmpty());

    scene.addItem(node);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(node->rect().width(), 200);
    const qreal oneRow = node->rect().height();

    // Rows added while the node is hidden wait for the next show(), which then lays out once for
    // everything that changed.
    node->hide();
    node->addInput("b", "B");
    EXPECT_EQ(moved.count(), 1) << "hiding lays nothing out";
    node->show();
    EXPECT_EQ(moved.count(), 2);
    EXPECT_GT(node->rect().height(), oneRow);

    // Outside a scene showing does nothing.
    scene.removeItem(node);
    // removeItem() may itself have announced something, so the count is taken afterwards and
    // covers just the hide and show that follow.
    const int before = moved.count();
    node->hide();
    node->show();
    EXPECT_EQ(moved.count(), before);
    // removeItem() hands the item back to the caller, so the scene will not delete it.
    delete node;
}

TEST(Node, RowLookupsFindTheFirstMatch)
{
    TestNode node("Lookups");
    InputField* image = node.addInput("image", "Image");
    // The false leaves this row without an anchor. Anchor lookups for it give null although the
    // row exists.
    InputField* plain = node.addInput("amount", "Amount", false);
    // Has the same name as the first row, so a lookup by name can never reach it; by index or by
    // anchor it is found.
    InputField* twin = node.addInput("image", "Second image");
    OutputField* out = node.addOutput("image", "Result");
    OutputField* mask = node.addOutput("mask", "Mask");
    // Created by the node but attached to no row, so the lookups by anchor must not find it.
    Anchor* stranger = node.createAnchor(Anchor::Input);

    EXPECT_EQ(node.inputFieldCount(), 3u);
    EXPECT_EQ(node.outputFieldCount(), 2u);

    // Names and indexes; duplicates find the first.
    EXPECT_EQ(node.inputIndexOfFieldByName("image"), 0);
    EXPECT_EQ(node.inputIndexOfFieldByName("amount"), 1);
    // "Image" is the first row's display name. Lookups go by the internal name and tell upper from
    // lower case.
    EXPECT_EQ(node.inputIndexOfFieldByName("Image"), -1);
    EXPECT_EQ(node.inputIndexOfFieldByName("none"), -1);
    EXPECT_EQ(node.outputIndexOfFieldByName("mask"), 1);
    EXPECT_EQ(node.outputIndexOfFieldByName("none"), -1);
    EXPECT_EQ(node.inputAnchorOfFieldByName("image"), image->anchor());
    // Null here means a row without an anchor, on the next line no such row. A caller that needs
    // to tell them apart has to ask for the index.
    EXPECT_EQ(node.inputAnchorOfFieldByName("amount"), nullptr);
    EXPECT_EQ(node.inputAnchorOfFieldByName("none"), nullptr);
    EXPECT_EQ(node.outputAnchorOfFieldByName("image"), out->anchor());
    EXPECT_EQ(node.outputAnchorOfFieldByName("none"), nullptr);

    // By index; past the end gives empty names and null anchors.
    EXPECT_EQ(node.inputNameOfFieldByIndex(2), "image");
    EXPECT_EQ(node.inputDisplayNameOfFieldByIndex(2), "Second image");
    EXPECT_EQ(node.outputDisplayNameOfFieldByIndex(1), "Mask");
    EXPECT_EQ(node.inputAnchorOfFieldByIndex(0), image->anchor());
    EXPECT_EQ(node.inputAnchorOfFieldByIndex(1), nullptr);
    EXPECT_EQ(node.outputAnchorOfFieldByIndex(1), mask->anchor());
    // 3 is the first index past the three inputs. The largest unsigned long would turn into -1 if
    // an index were narrowed to int, and so could slip past a plain upper bound check.
    for (unsigned long past : {3ul, 1000ul, ~0ul}) {
        SCOPED_TRACE(past);
        EXPECT_TRUE(node.inputNameOfFieldByIndex(past).isNull());
        EXPECT_TRUE(node.inputDisplayNameOfFieldByIndex(past).isNull());
        EXPECT_TRUE(node.outputNameOfFieldByIndex(past).isNull());
        EXPECT_TRUE(node.outputDisplayNameOfFieldByIndex(past).isNull());
        EXPECT_EQ(node.inputAnchorOfFieldByIndex(past), nullptr);
        EXPECT_EQ(node.outputAnchorOfFieldByIndex(past), nullptr);
    }

    // By anchor; an anchor of no row, of the other kind, or null finds nothing.
    EXPECT_EQ(node.inputIndexOfFieldByAnchor(twin->anchor()), 2);
    EXPECT_EQ(node.inputNameOfFieldByAnchor(twin->anchor()), "image");
    EXPECT_EQ(node.inputDisplayNameOfFieldByAnchor(twin->anchor()), "Second image");
    EXPECT_EQ(node.outputIndexOfFieldByAnchor(mask->anchor()), 1);
    EXPECT_EQ(node.outputNameOfFieldByAnchor(out->anchor()), "image");
    EXPECT_EQ(node.outputDisplayNameOfFieldByAnchor(out->anchor()), "Result");
    // The cast gives all three list entries the type Anchor*, without which the list's type could
    // not be deduced. out->anchor() does belong to this node, but to an output row.
    for (Anchor* anchor : {stranger, out->anchor(), static_cast<Anchor*>(nullptr)}) {
        EXPECT_EQ(node.inputIndexOfFieldByAnchor(anchor), -1);
        EXPECT_TRUE(node.inputNameOfFieldByAnchor(anchor).isEmpty());
        EXPECT_TRUE(node.inputDisplayNameOfFieldByAnchor(anchor).isEmpty());
    }
    EXPECT_EQ(node.outputIndexOfFieldByAnchor(image->anchor()), -1);
    EXPECT_TRUE(node.outputNameOfFieldByAnchor(nullptr).isEmpty());
    (void)plain;
}

TEST(Node, ClosestAnchorByTheCentresInTheScene)
{
    QGraphicsScene scene;
    auto* node = new TestNode("Anchors");
    node->addOutput("out", "Out");
    OutputField* second = node->addOutput("second", "Second");
    node->addInput("plain", "Plain", false);
    InputField* in = node->addInput("in", "In");
    scene.addItem(node);
    // Moves the node off the origin, so that its own coordinates and the scene's differ; measuring
    // in the wrong ones would give another distance.
    node->setPos(100, 50);

    // A pointer that is not null and points to nothing real: it shows whether the call writes its
    // result. The -1 does the same for the distance.
    Anchor* found = reinterpret_cast<Anchor*>(1);
    float distance = -1;
    const QPointF centre = second->anchor()->sceneBoundingRect().center();
    node->findClosestAnchor(QPoint(int(centre.x()), int(centre.y()) + 3), Anchor::Output, nullptr, &found, distance);
    EXPECT_EQ(found, second->anchor());
    // The search takes whole pixels, so the expected distance is measured from the truncated
    // point. A centre at y 80.5 becomes 80 + 3 = 83, which is 2.5 away and not 3.
    EXPECT_NEAR(distance, QLineF(centre, QPointF(int(centre.x()), int(centre.y()) + 3)).length(), 1e-4);

    // The "plain" row lies nearer the top but has no anchor, so the search has to pass over it
    // without failing.
    node->findClosestAnchor(QPoint(0, 0), Anchor::Input, nullptr, &found, distance);
    EXPECT_EQ(found, in->anchor());

    // Beyond 10000 nothing counts; a node without anchors of that direction finds none.
    node->findClosestAnchor(QPoint(20000, 20000), Anchor::Input, nullptr, &found, distance);
    EXPECT_EQ(found, nullptr);
    // The search limit itself comes back as the distance when nothing is nearer, so a caller
    // should look at the anchor for null and not at the distance.
    EXPECT_EQ(distance, 10000.0f);

    TestNode bare("Bare");
    bare.addInput("plain", "Plain", false);
    // Has an anchor, but of the other direction; it must not be offered as an input.
    bare.addOutput("out", "Out");
    found = reinterpret_cast<Anchor*>(1);
    distance = -1;
    bare.findClosestAnchor(QPoint(0, 0), Anchor::Input, nullptr, &found, distance);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(distance, 10000.0f);

    // Two anchors at the same distance: the first row keeps it.
    TestNode twins("Twins");
    Anchor* first = twins.addInput("a", "A")->anchor();
    Anchor* other = twins.addInput("b", "B")->anchor();
    // Places the anchors by hand, as this node was never laid out. If each centre lies 7.5 below
    // its anchor's position, they are at 7.5 and 26.5, and the point's y of 17 is 9.5 from both.
    first->setPos(0, 0);
    other->setPos(0, 19);
    twins.findClosestAnchor(QPoint(7, 17), Anchor::Input, nullptr, &found, distance);
    EXPECT_EQ(found, first);
}

TEST(Node, AnchorGesturesComeBackFromTheNode)
{
    SceneAndView s;
    auto* node = new TestNode("Drag from here");
    Anchor* anchor = node->addOutput("image", "Image")->anchor();
    s.scene.addItem(node);
    node->setPos(50, 50);

    QSignalSpy press(node, &Node::fieldAnchorPressEvent);
    QSignalSpy move(node, &Node::fieldAnchorMoveEvent);
    QSignalSpy release(node, &Node::fieldAnchorReleaseEvent);
    QSignalSpy selected(node, &Node::selected);
    const QPoint at = s.view.mapFromScene(anchor->sceneBoundingRect().center());
    // The press lands on the anchor and the drag has two further points, hence the one press and
    // two moves expected below.
    VelloraTest::mouseDrag(s.view.viewport(), at, {at + QPoint(30, 5), at + QPoint(60, 10)});

    ASSERT_EQ(press.count(), 1);
    EXPECT_EQ(press[0][0].value<Node*>(), node);
    EXPECT_EQ(press[0][1].value<Anchor*>(), anchor);
    EXPECT_EQ(move.count(), 2);
    EXPECT_EQ(release.count(), 1);
    // The anchor keeps the gesture: the node is neither selected nor moved.
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(node->pos(), QPointF(50, 50));
}

TEST(Node, RepaintsOnlyWhenItsLookChanges)
{
    QGraphicsScene scene(-50, -50, 400, 300);
    auto* node = new TestNode("Look");
    scene.addItem(node);
    // Taken once, before any change: none of the calls below alters the box, so the same area
    // serves for every check.
    const QRectF area = node->sceneBoundingRect();

    EXPECT_TRUE(VelloraTest::repaintsArea(scene, area, [&] { node->setHeader("New title"); }));
    EXPECT_EQ(node->rect().width(), 200) << "no relayout";
    EXPECT_TRUE(VelloraTest::repaintsArea(scene, area, [&] { node->setFirstSelected(true); }));
    // Setting the value it already has must not schedule a repaint.
    EXPECT_FALSE(VelloraTest::repaintsArea(scene, area, [&] { node->setFirstSelected(true); }));
    EXPECT_TRUE(VelloraTest::repaintsArea(scene, area, [&] { node->setFirstSelected(false); }));
    // The node is not selected at this point, so how its selection is drawn makes no difference to
    // the picture.
    EXPECT_FALSE(VelloraTest::repaintsArea(scene, area, [&] { node->setDrawSelection(false); }));
    EXPECT_FALSE(node->drawSelection());
}

TEST(Node, DebugTextStandsAboveTheNodeUntilEmptied)
{
    TestNode node("Debug");
    node.layout();
    EXPECT_EQ(debugTextOf(node), nullptr);

    node.setDebugText("run <b>12 ms</b>");
    QGraphicsTextItem* text = debugTextOf(node);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toHtml().contains("12 ms"));
    // The tags are gone from the plain text, so the string was read as HTML and not shown
    // literally.
    EXPECT_TRUE(text->toPlainText().startsWith("run 12 ms"));
    // Places the item's lower edge on the node's top: text 25 high goes to y -25. The position
    // depends on the height and has to be set anew with each text.
    EXPECT_EQ(text->pos(), QPointF(0, -text->boundingRect().height()));

    // Longer text reuses the item and stays directly above.
    node.setDebugText("first line<br>second line");
    EXPECT_EQ(debugTextOf(node), text);
    EXPECT_EQ(text->pos(), QPointF(0, -text->boundingRect().height()));
    EXPECT_TRUE(text->toPlainText().contains("second line"));

    // A QPointer turns null when its object is destroyed. No event loop runs before the check, so
    // the item has to be deleted at once and not by deleteLater().
    QPointer<QGraphicsObject> watch(text);
    node.setDebugText(QString());
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(debugTextOf(node), nullptr);
    // Emptying it a second time, with no item left to remove, has to do nothing.
    node.setDebugText(QString());
}

TEST(Node, MouseSelectionRules)
{
    enum Gesture { Click, RightClick, Drag };
    struct Case {
        const char* what;
        std::set<QString> before;
        Qt::KeyboardModifiers modifiers;
        Gesture gesture;
        std::set<QString> after;
        QStringList log; // "|" marks the press's end
    };
    // "selected" is announced at each press that leaves the node selected, even if it was so
    // before, and "moveComplete" at the release even without a move. A press that deselects gets
    // no "moveComplete". Other nodes losing their selection are not logged: the first case has no
    // "deselected:B".
    const Case cases[] = {
        {"click selects only the node", {"B"}, Qt::NoModifier, Click, {"A"}, {"selected:A", "|", "moveComplete:A"}},
        {"click on a selected node keeps the others", {"A", "B"}, Qt::NoModifier, Click, {"A", "B"},
         {"selected:A", "|", "moveComplete:A"}},
        {"shift-click adds", {"B"}, Qt::ShiftModifier, Click, {"A", "B"}, {"selected:A", "|", "moveComplete:A"}},
        {"shift-click removes at the press", {"A", "B"}, Qt::ShiftModifier, Click, {"B"}, {"deselected:A", "|"}},
        {"shift-click never spans group levels", {"C"}, Qt::ShiftModifier, Click, {"C"}, {"|"}},
        {"plain click leaves the group level", {"C"}, Qt::NoModifier, Click, {"A"}, {"selected:A", "|", "moveComplete:A"}},
        {"control-click is a plain click", {"B"}, Qt::ControlModifier, Click, {"A"},
         {"selected:A", "|", "moveComplete:A"}},
        {"right click changes nothing", {"B"}, Qt::NoModifier, RightClick, {"B"}, {"|"}},
        {"drag moves the selection", {"A", "B"}, Qt::NoModifier, Drag, {"A", "B"},
         {"selected:A", "|", "moved:A", "moveComplete:A"}},
        {"drag takes an unselected node alone", {"B"}, Qt::NoModifier, Drag, {"A"},
         {"selected:A", "|", "moved:A", "moveComplete:A"}},
        {"shift-drag that deselected ends deselected", {"A", "B"}, Qt::ShiftModifier, Drag, {"B"},
         {"deselected:A", "|", "moved:A"}},
        {"shift-drag across group levels moves nothing", {"C"}, Qt::ShiftModifier, Drag, {"C"}, {"|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log and the group are declared before the scene and so outlive the nodes in it,
        // which refer to both.
        QStringList log;
        TestNode group("G");
        SceneAndView s;
        std::map<QString, TestNode*> nodes;
        // Far enough apart that nodes 200 wide do not overlap, also after a drag by (40, 30), so
        // the press can only hit A.
        const std::pair<const char*, QPointF> places[] = {{"A", {20, 40}}, {"B", {300, 40}}, {"C", {20, 300}}};
        for (const auto& place : places) {
            auto* node = new TestNode(place.first);
            node->addInput("image", "Image");
            s.scene.addItem(node);
            node->setPos(place.second);
            nodes[place.first] = node;
            record(*node, log);
        }
        // Puts C one level below A and B, which have no group; the cases about group levels start
        // with C selected.
        nodes["C"]->setGroupNode(&group);
        // The log is already connected here and is not cleared afterwards, so selecting from code
        // must announce nothing.
        for (const QString& name : c.before)
            nodes[name]->setSelected(true);

        // A point in A's header, clear of its input row, where a control or an anchor could take
        // the press. A stands at (20, 40), so this is viewport pixel (120, 48).
        const QPoint at = s.inView(*nodes["A"], QPointF(100, 8));
        const QPoint delta(40, 30);
        if (c.gesture == RightClick) {
            QTest::mousePress(s.view.viewport(), Qt::RightButton, c.modifiers, at);
            log << "|";
            QTest::mouseRelease(s.view.viewport(), Qt::RightButton, c.modifiers, at);
        } else {
            VelloraTest::mousePress(s.view.viewport(), at, c.modifiers);
            log << "|";
            if (c.gesture == Drag) {
                // Half of the way first, (20, 15), then the whole: the node has to follow the
                // pointer's total distance without adding up the steps.
                VelloraTest::mouseMove(s.view.viewport(), at + delta / 2, c.modifiers);
                VelloraTest::mouseMove(s.view.viewport(), at + delta, c.modifiers);
            }
            VelloraTest::mouseRelease(s.view.viewport(), c.gesture == Drag ? at + delta : at, c.modifiers);
        }

        std::set<QString> after;
        for (const auto& entry : nodes) {
            if (entry.second->isSelected())
                after.insert(entry.first);
        }
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(log, c.log);
        // A drag moves what ends up dragged: every node selected during it.
        const bool moves = c.log.contains("moved:A");
        // In "drag moves the selection" A goes from (20, 40) to (60, 70) and B from (300, 40) to
        // (340, 70), while C stays. A is named on its own because the Shift-drag that deselects it
        // moves it all the same.
        for (const auto& place : places) {
            const bool dragged = moves && (c.after.count(place.first) || QString(place.first) == "A");
            const QPointF expected = place.second + (dragged ? QPointF(delta) : QPointF());
            EXPECT_EQ(nodes[place.first]->pos(), expected) << place.first;
        }
    }
}

TEST(Node, ManyNodesComeAndGo)
{
    // Rows, anchors, shadows and debug texts go with their nodes, whether a
    // node is deleted on its own or with the scene.
    SceneAndView s;
    // Guarded pointers, because nodes are deleted in three ways below; one that is gone reads as
    // null and can be counted.
    std::vector<QPointer<TestNode>> nodes;
    for (int i = 0; i < 500; ++i) {
        auto* node = new TestNode(QString("Node %1").arg(i));
        node->addOutput("image", "Image");
        node->addInput("image", "Image");
        node->addInput("mask", "Mask");
        node->addInput("amount", "Amount", false);
        if (i % 3 == 0)
            node->setDebugText(QString("debug %1").arg(i));
        s.scene.addItem(node);
        // Three columns and four rows make twelve places, so nodes whose numbers differ by 12 lie
        // exactly on one another. Node 499 gets column 1 and row 2, which is (270, 310).
        node->setPos((i % 3) * 260 + 10, (i / 3) % 4 * 140 + 30);
        // The higher number lies on top. The last twelve nodes, 488 to 499, cover each place once,
        // so each of them can be reached by the mouse.
        node->setZValue(i);
        nodes.emplace_back(node);
    }
    // Clicked, Shift-clicked and dragged where they lie, the last one on top.
    for (int i = 499; i >= 488; --i) {
        const QPoint at = s.inView(*nodes[std::size_t(i)], QPointF(100, 8));
        VelloraTest::mouseClick(s.view.viewport(), at);
        VelloraTest::mouseClick(s.view.viewport(), at, Qt::ShiftModifier);
        VelloraTest::mouseDrag(s.view.viewport(), at, {at + QPoint(5, 5), at + QPoint(9, 3)});
        // Deleted while still in the scene and just after a drag; neither the scene nor the next
        // gesture may keep hold of it.
        delete nodes[std::size_t(i)];
    }
    for (std::size_t i = 0; i < 250; ++i)
        delete nodes[i];
    // 500 less the 12 dragged ones and the first 250 leaves 238. Any other number means that a
    // node vanished with another one or survived its delete.
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](const QPointer<TestNode>& n) { return !n.isNull(); }),
              238);
    s.scene.clear();
    // items() lists children too, so a row, anchor, shadow or text left behind by its node would
    // show up here.
    EXPECT_TRUE(s.scene.items().isEmpty());
}

TEST(Node, SmallSceneAsAPersonSeesIt)
{
    QGraphicsScene scene;
    auto* first = new TestNode("Blur");
    first->addOutput("image", "Image");
    first->addInput("image", "Image");
    first->addInput("mask", "Mask");
    auto* second = new TestNode("Curves");
    second->addOutput("image", "Image");
    second->addInput("image", "Image");
    auto* debug = new TestNode("A node with a longer title than most");
    debug->addOutput("image", "Image");
    debug->addInput("image", "Image");
    for (TestNode* node : {first, second, debug})
        scene.addItem(node);
    first->setPos(20, 60);
    second->setPos(260, 60);
    debug->setPos(20, 230);
    first->setSelected(true);
    // Being selected and being the first selected are separate states: both nodes get the outline,
    // but just this one gets the highlighted header.
    first->setFirstSelected(true);
    second->setSelected(true);
    debug->setDebugText("render <b>12.5 ms</b><br>cache 3 MB");

    // Starts at the origin and is rendered at single size, so a scene point is also the pixel's
    // place in the image. colour() below depends on this; the double-size picture is for looking
    // at only.
    const QRectF area(0, 0, 520, 360);
    const QImage image = VelloraTest::renderScene(scene, area, StylePalette::CanvasBackground);
    VelloraTest::saveScreenshot(image);
    VelloraTest::saveScreenshot(VelloraTest::renderScene(scene, area, StylePalette::CanvasBackground, 2), "2x");

    const auto colour = [&](const Node* node, QPointF local) {
        return image.pixelColor(node->mapToScene(local).toPoint());
    };
    const qreal header = Node::headerHeight();
    // The first selected node's header is highlighted, the other's is dark.
    EXPECT_EQ(colour(first, {150, header / 2}), StylePalette::Highlight);
    EXPECT_EQ(colour(second, {150, header / 2}), StylePalette::HeaderGradientStart);
    // This title fills its header, so the sample is taken 3 pixels from the right edge, within the
    // margin that the width leaves beside the text.
    EXPECT_EQ(colour(debug, {debug->rect().width() - 3, header / 2}), StylePalette::HeaderGradientStart);
    // The body below the rows.
    EXPECT_EQ(colour(second, {100, second->rect().height() - 3}), StylePalette::NodeBody);
    // Both selected nodes are outlined, the third is not.
    EXPECT_EQ(colour(second, {100, second->rect().height()}), StylePalette::Highlight);
    EXPECT_EQ(colour(first, {0, 60}), StylePalette::Highlight);
    EXPECT_NE(colour(debug, {100, debug->rect().height()}), StylePalette::Highlight);
    // The debug text stands in light letters right above the third node.
    const QRect above = QRectF(debug->mapToScene(QPointF(0, -30)), QSizeF(150, 28)).toRect();
    // Looks for the brightest pixel in the strip, since where the letters fall depends on the
    // font. The strip ends 2 pixels above the node, which keeps the node's own edge out of it.
    int lightest = 0;
    // QRect's bottom() and right() are the last pixels inside, hence <=. The strip covers rows 200
    // to 227.
    for (int y = above.top(); y <= above.bottom(); ++y) {
        for (int x = above.left(); x <= above.right(); ++x)
            lightest = std::max(lightest, qGray(image.pixel(x, y)));
    }
    EXPECT_GT(lightest, 150);
}
