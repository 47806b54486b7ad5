// A group's pass-through fields: names, fields made at the expansion anchors,
// deleting and moving them, and the questions the graph asks about them by
// index, anchor and name, and while a connection is dragged.
#include <gtest/gtest.h>

#include <QLineF>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>

#include "app/graph/GroupNode.h"
#include "app/graph/PassThroughField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"
#include "core/widgets/LineEdit.h"
#include "tests/app/graph/GroupTestScene.h"

using NodeNetwork::GroupNode;
using NodeNetwork::PassThroughField;
using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::GroupScene;

namespace {

// Names come in index order, so comparing the returned list checks the order of the fields as well
// as their names.
QStringList inputNames(const GroupNode& group)
{
    QStringList names;
    for (unsigned long i = 0; i < group.inputFieldCount(); ++i)
        names << group.inputNameOfFieldByIndex(i);
    return names;
}

QStringList outputNames(const GroupNode& group)
{
    QStringList names;
    for (unsigned long i = 0; i < group.outputFieldCount(); ++i)
        names << group.outputNameOfFieldByIndex(i);
    return names;
}

// What a row's button click sends, as the user would.
void clickButton(PassThroughField* row, int fromTheRight)
{
    // The sort puts the largest x first, so index 0 is the rightmost button whatever order the
    // widgets were found in. The position of the proxy is used because each button sits in the
    // scene through its own proxy.
    auto buttons = VelloraTest::embeddedWidgets<QPushButton>(*row);
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
        return VelloraTest::proxyOf(a)->x() > VelloraTest::proxyOf(b)->x();
    });
    // A fatal assertion in a helper returns from the helper only. The calling test goes on without
    // the click, and its later checks then fail as well.
    ASSERT_EQ(buttons.size(), 3u);
    QTest::mouseClick(buttons[std::size_t(fromTheRight)], Qt::LeftButton);
}
// These are positions counted from the right edge of a row, to be passed as fromTheRight. They
// must follow the layout of the row: delete is outermost, then down, then up.
constexpr int DeleteButton = 0;
constexpr int DownButton = 1;
constexpr int UpButton = 2;

} // namespace

// Each case is a script of adds and deletes. The name given by every automatic add is checked at
// once, and the names still held are compared at the end.
TEST(GroupFields, NamesAreTheLowestFreeNumberAcrossBothSides)
{
    struct Step {
        char side;        // 'i' input, 'o' output, 'n' input under a given name, 'd' delete the field of that name
        QString argument; // the given name, or the index to delete
        QString name;     // the name the field gets ("" when nothing is added)
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the freed number case the fields are 0, 1 and 2; deleting 1 leaves 0 and 2, so the next
    // add gets 1 and the one after gets 3. The name "left" takes up 0, so the next field is 1.
    // With only 99999999999 and 7 present, 0 is still free.
    const Case cases[] = {
        {"first field is 0, input or output", {{'o', "", "0"}}},
        {"inputs and outputs share one numbering", {{'i', "", "0"}, {'o', "", "1"}, {'i', "", "2"}}},
        {"a freed number is used again",
         {{'i', "", "0"}, {'o', "", "1"}, {'i', "", "2"}, {'d', "1", ""}, {'o', "", "1"}, {'o', "", "3"}}},
        {"lowest first", {{'i', "", "0"}, {'i', "", "1"}, {'i', "", "2"}, {'d', "2", ""}, {'d', "0", ""}, {'i', "", "0"}}},
        {"given names count", {{'n', "1", "1"}, {'i', "", "0"}, {'i', "", "2"}}},
        {"a name that is no number counts as 0", {{'n', "left", "left"}, {'o', "", "1"}}},
        {"numbers beyond the count do not matter", {{'n', "99999999999", "99999999999"}, {'n', "7", "7"}, {'i', "", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scene for every case makes the numbering start from an empty group.
        GroupScene s;
        GroupNode& group = *s.group;
        // This set is the expected state, kept in step with the group by each add and delete.
        std::set<QString> names;
        for (const Step& step : c.steps) {
            if (step.side == 'd') {
                // The argument is used as a field name here, not as a position. Deleting "1" in
                // the freed number case removes the first and only output at that moment.
                const QString doomed = step.argument;
                // Both sides share one numbering, so a name alone does not tell which side holds
                // the field. Both are asked, and a negative index means not found there.
                const int input = group.inputIndexOfFieldByName(doomed);
                const int output = group.outputIndexOfFieldByName(doomed);
                ASSERT_TRUE(input >= 0 || output >= 0);
                if (input >= 0)
                    group.deleteInputPassThroughField(group.inputPassThroughFields().at(std::size_t(input)));
                else
                    group.deleteOutputPassThroughField(group.outputPassThroughFields().at(std::size_t(output)));
                names.erase(doomed);
                continue;
            }
            // Asking for a name must not reserve it: the add that follows has to return the very
            // same one. Steps with a given name skip this because nothing is generated for them.
            if (step.side != 'n') {
                EXPECT_EQ(group.generateUniqueFieldName(), step.name);
            }
            if (step.side == 'i')
                EXPECT_EQ(group.addInputPassThroughField("Image"), step.name);
            else if (step.side == 'o')
                EXPECT_EQ(group.addOutputPassThroughField("Result"), step.name);
            else
                group.addInputPassThroughField(step.argument, "Given");
            names.insert(step.name);
        }
        // Inputs and outputs go into one set, so neither side nor order matters in this
        // comparison.
        std::set<QString> held;
        for (const QString& name : inputNames(group) + outputNames(group))
            held.insert(name);
        EXPECT_EQ(held, names);
    }
}

// Connecting to an expansion anchor turns that same anchor into the inner anchor of a new field,
// and the group puts a new expansion anchor in its place. The output side goes first, which
// decides the names checked at the end.
TEST(GroupFields, AConnectionAtAnExpansionAnchorMakesAField)
{
    GroupScene s;
    GroupNode& group = *s.group;
    // The child is only needed for its own anchor, which is later passed in as one the group must
    // ignore.
    const std::vector<Node*> children = s.addChildren({{400, 300}});

    for (bool output : {true, false}) {
        SCOPED_TRACE(output);
        Anchor* expansion = output ? group.rightExpansionAnchor() : group.leftExpansionAnchor();
        // The position is taken before the call, because afterwards the anchor has the new row as
        // its parent and its pos() is relative to that row.
        const QPointF where = expansion->pos();
        const unsigned long before = output ? group.outputFieldCount() : group.inputFieldCount();

        group.anchorHasBeenConnected(expansion, output ? "Blurred" : "Source");
        ASSERT_EQ(output ? group.outputFieldCount() : group.inputFieldCount(), before + 1);
        PassThroughField* row =
            output ? group.outputPassThroughFields().back() : group.inputPassThroughFields().back();
        EXPECT_EQ(row->displayName(), output ? "Blurred" : "Source");
        // The connected anchor is now the field's inner anchor, in the new row...
        EXPECT_EQ(output ? row->leftAnchor() : row->rightAnchor(), expansion);
        EXPECT_EQ(expansion->parentItem(), row);
        EXPECT_TRUE(expansion->isVisible());
        // An output field is fed from inside the group, so its inner anchor is an input; for an
        // input field it is the other way round. Index 0 is right on both sides because each side
        // gets just one field in this test.
        if (output)
            EXPECT_EQ(group.internalInputAnchorOfFieldByName(group.outputNameOfFieldByIndex(0)), expansion);
        else
            EXPECT_EQ(group.internalOutputAnchorOfFieldByName(group.inputNameOfFieldByIndex(0)), expansion);
        // ...where it stood, and a fresh expansion anchor stands one row lower.
        EXPECT_EQ(expansion->mapToItem(&group, QPointF()), where - QPointF(0, 0.5));
        // The getter has to be asked again, since the pointer held in expansion now belongs to the
        // field.
        Anchor* fresh = output ? group.rightExpansionAnchor() : group.leftExpansionAnchor();
        EXPECT_NE(fresh, expansion);
        EXPECT_EQ(fresh->direction(), expansion->direction());
        EXPECT_EQ(fresh->pos(), where + QPointF(0, 22));
        // The row shows its editor and buttons at once.
        EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*row).size(), 4u);

        // A second call for the same anchor does nothing.
        group.anchorHasBeenConnected(expansion, "Again");
        // By now the anchor is an ordinary inner anchor and no longer the expansion anchor, so
        // connecting it again must neither add a row nor count as an error.
        EXPECT_EQ(output ? group.outputFieldCount() : group.inputFieldCount(), before + 1);
    }
    // Other anchors are none of the group's business.
    group.anchorHasBeenConnected(children[0]->inputAnchorOfFieldByName("image"), "Image");
    // An outer anchor of the group itself is no expansion anchor either, and null must be accepted
    // without effect.
    group.anchorHasBeenConnected(group.inputAnchorOfFieldByIndex(0), "Image");
    group.anchorHasBeenConnected(nullptr, "Image");
    EXPECT_EQ(group.inputFieldCount(), 1u);
    EXPECT_EQ(group.outputFieldCount(), 1u);
    // The output field's name was taken first.
    EXPECT_EQ(outputNames(group), QStringList{"0"});
    // One numbering serves both sides, so the input made second gets 1 although it is the first
    // input.
    EXPECT_EQ(inputNames(group), QStringList{"1"});
}

// The same deletions run on an expanded and on a collapsed group. Names are handed out as 0 Image,
// 1 Mask, 2 Result and 3 Matte.
TEST(GroupFields, DeletingAnnouncesBothAnchorsAndKeepsTheOtherNames)
{
    for (bool expanded : {true, false}) {
        SCOPED_TRACE(expanded);
        GroupScene s;
        GroupNode& group = *s.group;
        group.addInputPassThroughField("Image");
        group.addInputPassThroughField("Mask");
        group.addOutputPassThroughField("Result");
        group.addOutputPassThroughField("Matte");
        group.setExpanded(expanded);
        const qreal height = group.rect().height();
        // The field that is watched is Mask, the second input. Expanded, it is shown by its row;
        // collapsed, by the item that holds its outer anchor.
        const QGraphicsItem* survivor = expanded ? static_cast<QGraphicsItem*>(group.inputPassThroughFields().at(1))
                                                 : group.inputAnchorOfFieldByIndex(1)->parentItem();
        const qreal survivorY = survivor->y();

        QStringList log;
        // The begin and end signals must enclose the announcements of the two anchors, so all
        // three signals write to one log where their order can be compared.
        QObject::connect(&group, &Node::beginFieldsMadeUnavailable, [&log] { log << "begin"; });
        QObject::connect(&group, &Node::endFieldsMadeUnavailable, [&log] { log << "end"; });
        // The anchors are looked up while the signal is being handled. The labels match only if
        // the field can still be found by index and name at that moment, so the group must
        // announce a field before it drops it from its lists.
        QObject::connect(&group, &Node::fieldMadeUnavailable, [&](Node* node, Anchor* anchor) {
            EXPECT_EQ(node, &group);
            log << (anchor == group.inputAnchorOfFieldByIndex(0)         ? "outer input 0"
                    : anchor == group.internalOutputAnchorOfFieldByName("0") ? "inner input 0"
                    : anchor == group.outputAnchorOfFieldByIndex(1)          ? "outer output 3"
                    : anchor == group.internalInputAnchorOfFieldByName("3")  ? "inner output 3"
                                                                             : "other");
        });

        // QPointer turns null when the object is destroyed, which lets the test tell a hidden row
        // from a deleted one.
        QPointer<PassThroughField> row = group.inputPassThroughFields().at(0);
        if (expanded) {
            // Here the deletion starts inside the click on a button of that very row. Destroying
            // the row at once would remove the sender while its signal is still being handled,
            // hence the deferred deletion checked below.
            clickButton(row, DeleteButton); // through the row's own signal
        } else {
            group.deleteInputPassThroughField(row);
        }
        EXPECT_EQ(log, QStringList({"begin", "outer input 0", "inner input 0", "end"}));
        // The remaining input keeps its name 1 although its index drops from 1 to 0. Names are
        // stable, indices are not.
        EXPECT_EQ(inputNames(group), QStringList{"1"});
        EXPECT_EQ(group.inputPassThroughFields().size(), 1u);
        EXPECT_EQ(group.inputDisplayNameOfFieldByIndex(0), "Mask");
        EXPECT_FALSE(row.isNull()); // deferred
        EXPECT_FALSE(row->isVisible());

        log.clear();
        // Position 1 among the outputs is Matte, named 3.
        group.deleteOutputPassThroughField(group.outputPassThroughFields().at(1));
        EXPECT_EQ(log, QStringList({"begin", "outer output 3", "inner output 3", "end"}));
        EXPECT_EQ(outputNames(group), QStringList{"2"});

        // Deferred deletes are normally handled by the event loop, which does not run here, so
        // they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(row.isNull());
        // Gone from either form: what stood below moves up.
        EXPECT_EQ(survivor->y(), survivorY - 2 * 22);
        // Only the collapsed form is checked for a smaller height.
        if (!expanded) {
            EXPECT_LT(group.rect().height(), height);
        }

        // A row that is not the group's own is ignored.
        log.clear();
        // The scene takes ownership of the second group, so the test need not delete it.
        GroupNode* other = VelloraTest::makeGroup();
        s.scene.addItem(other);
        other->addInputPassThroughField("Elsewhere");
        group.deleteInputPassThroughField(other->inputPassThroughFields().at(0));
        group.deleteInputPassThroughField(nullptr);
        // An ignored row must not even cause an empty begin and end pair.
        EXPECT_TRUE(log.isEmpty());
        EXPECT_EQ(other->inputFieldCount(), 1u);
        EXPECT_EQ(group.inputFieldCount(), 1u);
    }
}

// Moving a field changes its index and its place on screen, but not its name, its anchors or its
// row.
TEST(GroupFields, MovingChangesOnlyTheOrder)
{
    GroupScene s;
    GroupNode& group = *s.group;
    for (const char* display : {"A", "B", "C"})
        group.addInputPassThroughField(display);
    group.addOutputPassThroughField("X");
    group.addOutputPassThroughField("Y");
    // Anchors are recorded by name before any move, so each can be found again after the indices
    // have changed.
    std::map<QString, Anchor*> outer;
    std::map<QString, Anchor*> inner;
    for (const QString& name : inputNames(group)) {
        outer[name] = group.inputAnchorOfFieldByName(name);
        inner[name] = group.internalOutputAnchorOfFieldByName(name);
    }

    // The row is a position at the time of the click, not a name, and both expected lists describe
    // the group after it.
    struct Case {
        const char* what;
        bool input;
        int row;
        int button;
        QStringList inputs;
        QStringList outputs;
    };
    // The cases build on one another and must stay in this order. Inputs go from 0 1 2 to 0 2 1
    // when the third moves up, then to 2 0 1 when the first moves down. Outputs go from 3 4 to 4 3
    // and back.
    const Case cases[] = {
        {"first up changes nothing", true, 0, UpButton, {"0", "1", "2"}, {"3", "4"}},
        {"last down changes nothing", true, 2, DownButton, {"0", "1", "2"}, {"3", "4"}},
        {"third up", true, 2, UpButton, {"0", "2", "1"}, {"3", "4"}},
        {"first down", true, 0, DownButton, {"2", "0", "1"}, {"3", "4"}},
        {"output down", false, 0, DownButton, {"2", "0", "1"}, {"4", "3"}},
        {"output last down", false, 1, DownButton, {"2", "0", "1"}, {"4", "3"}},
        {"output up", false, 1, UpButton, {"2", "0", "1"}, {"3", "4"}},
    };
    // A move must not announce fields as unavailable, since its anchors remain usable throughout.
    QSignalSpy unavailable(&group, &Node::fieldMadeUnavailable);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& rows = c.input ? group.inputPassThroughFields() : group.outputPassThroughFields();
        clickButton(rows.at(std::size_t(c.row)), c.button);
        EXPECT_EQ(inputNames(group), c.inputs);
        EXPECT_EQ(outputNames(group), c.outputs);
        // Names travel with their anchors and rows; rows stand in list order.
        for (std::size_t i = 0; i < group.inputPassThroughFields().size(); ++i) {
            const QString name = group.inputNameOfFieldByIndex(i);
            EXPECT_EQ(group.inputPassThroughFields()[i]->leftAnchor(), outer[name]);
            EXPECT_EQ(group.inputPassThroughFields()[i]->rightAnchor(), inner[name]);
            if (i > 0) {
                EXPECT_GT(group.inputPassThroughFields()[i]->y(), group.inputPassThroughFields()[i - 1]->y());
            }
        }
    }
    EXPECT_EQ(unavailable.size(), 0);
    QStringList displays;
    for (unsigned long i = 0; i < 3; ++i)
        displays << group.inputDisplayNameOfFieldByIndex(i);
    // A, B and C were named 0, 1 and 2, so the final order 2 0 1 reads C, A, B.
    EXPECT_EQ(displays, QStringList({"C", "A", "B"}));

    // Foreign and null rows are ignored.
    GroupNode* other = VelloraTest::makeGroup();
    s.scene.addItem(other);
    other->addInputPassThroughField("Elsewhere");
    group.moveInputPassThroughFieldUp(other->inputPassThroughFields().at(0));
    group.moveOutputPassThroughFieldDown(nullptr);
    EXPECT_EQ(inputNames(group), QStringList({"2", "0", "1"}));
}

// Inputs and outputs are added in turn so that name and index differ: Mask is input 1 but named 2,
// and Result is output 0 but named 1. A lookup that mixes up the two gives a wrong answer here.
TEST(GroupFields, LookupsByIndexAnchorAndName)
{
    GroupScene s;
    GroupNode& group = *s.group;
    group.addInputPassThroughField("Image");                 // 0
    group.addOutputPassThroughField("Result");               // 1
    group.addInputPassThroughField("Mask");                  // 2
    PassThroughField* mask = group.inputPassThroughFields().at(1);
    PassThroughField* result = group.outputPassThroughFields().at(0);
    Anchor* maskOuter = group.inputAnchorOfFieldByName("2");
    Anchor* maskInner = mask->rightAnchor();
    Anchor* resultOuter = group.outputAnchorOfFieldByName("1");
    Anchor* resultInner = result->leftAnchor();
    EXPECT_EQ(mask->leftAnchor(), maskOuter);
    EXPECT_EQ(result->rightAnchor(), resultOuter);
    // The two anchors of a field point opposite ways: Mask takes a value in from outside and gives
    // it out again to the nodes inside.
    EXPECT_EQ(maskOuter->direction(), Anchor::Input);
    EXPECT_EQ(maskInner->direction(), Anchor::Output);
    EXPECT_EQ(resultOuter->direction(), Anchor::Output);
    EXPECT_EQ(resultInner->direction(), Anchor::Input);

    // Display names: the rows' editors, by index or by either anchor.
    mask->setDisplayName("Detail mask");
    EXPECT_EQ(group.inputDisplayNameOfFieldByIndex(1), "Detail mask");
    // Index 2 is one past the last input. The result must be a null string, which is stricter than
    // an empty one.
    EXPECT_TRUE(group.inputDisplayNameOfFieldByIndex(2).isNull());
    EXPECT_EQ(group.outputDisplayNameOfFieldByIndex(0), "Result");
    EXPECT_TRUE(group.outputDisplayNameOfFieldByIndex(1).isNull());
    EXPECT_EQ(group.inputDisplayNameOfFieldByAnchor(maskOuter), "Detail mask");
    EXPECT_EQ(group.inputDisplayNameOfFieldByAnchor(maskInner), "Detail mask");
    EXPECT_TRUE(group.inputDisplayNameOfFieldByAnchor(resultOuter).isNull());
    EXPECT_EQ(group.outputDisplayNameOfFieldByAnchor(resultOuter), "Result");
    EXPECT_EQ(group.outputDisplayNameOfFieldByAnchor(resultInner), "Result");
    EXPECT_TRUE(group.outputDisplayNameOfFieldByAnchor(group.rightExpansionAnchor()).isNull());

    // Seen from inside, an inner output belongs to an input field and an inner input to an output
    // field, so the answers cross over. The inner anchor of Mask has output name 2 and output
    // index 1. Expansion anchors have fixed names but no index.
    struct Case {
        const char* what;
        Anchor* anchor;
        QString inputName;  // internalInputNameOfFieldByAnchor
        QString outputName; // internalOutputNameOfFieldByAnchor
        int inputIndex;
        int outputIndex;
    };
    const Case cases[] = {
        {"outer input", maskOuter, "", "", -1, -1},
        {"inner input", maskInner, "", "2", -1, 1},
        {"outer output", resultOuter, "", "", -1, -1},
        {"inner output", resultInner, "1", "", 0, -1},
        {"left expansion", group.leftExpansionAnchor(), "", "left_expansion_anchor", -1, -1},
        {"right expansion", group.rightExpansionAnchor(), "right_expansion_anchor", "", -1, -1},
        {"none", nullptr, "", "", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // QString treats null and empty as equal in a comparison, so either one satisfies an
        // expected "".
        EXPECT_EQ(group.internalInputNameOfFieldByAnchor(c.anchor), c.inputName);
        EXPECT_EQ(group.internalOutputNameOfFieldByAnchor(c.anchor), c.outputName);
        EXPECT_EQ(group.internalInputIndexOfFieldByAnchor(c.anchor), c.inputIndex);
        EXPECT_EQ(group.internalOutputIndexOfFieldByAnchor(c.anchor), c.outputIndex);
    }
    EXPECT_EQ(group.internalOutputAnchorOfFieldByName("2"), maskInner);
    EXPECT_EQ(group.internalOutputAnchorOfFieldByName("0"), group.inputPassThroughFields().at(0)->rightAnchor());
    EXPECT_EQ(group.internalOutputAnchorOfFieldByName("1"), nullptr);
    EXPECT_EQ(group.internalInputAnchorOfFieldByName("1"), resultInner);
    EXPECT_EQ(group.internalInputAnchorOfFieldByName("2"), nullptr);
    EXPECT_EQ(group.internalInputAnchorOfFieldByName(""), nullptr);

    // Collapsed, the answers are the same.
    group.setExpanded(false);
    EXPECT_EQ(group.inputDisplayNameOfFieldByAnchor(maskOuter), "Detail mask");
    EXPECT_EQ(group.internalOutputNameOfFieldByAnchor(maskInner), "2");
    EXPECT_EQ(group.internalInputAnchorOfFieldByName("1"), resultInner);

    // Names given twice: lookups find the first.
    group.addOutputPassThroughField("1", "Twin");
    // A given name is not made unique, so two outputs are now called 1. The earlier one, Result,
    // must win.
    EXPECT_EQ(group.internalInputAnchorOfFieldByName("1"), resultInner);
}

// The anchor where the drag began decides which set is searched: from a child of the group the
// inner and expansion anchors, otherwise the outer ones. The direction is that of the anchors
// looked for, not of the starting anchor.
TEST(GroupFields, ADraggedConnectionFindsInnerAnchorsFromInsideAndOuterOnesFromOutside)
{
    GroupScene s;
    GroupNode& group = *s.group;
    // Away from the origin, scene and group coordinates differ, so mixing them up would give wrong
    // distances.
    group.setPos(100, 100);
    const std::vector<Node*> children = s.addChildren({{500, 300}});
    Node* outside = s.addNode("Outside", {1200, 100});
    group.addInputPassThroughField("Image");
    group.addInputPassThroughField("Mask");
    group.addOutputPassThroughField("Result");
    // The search takes whole scene coordinates, so the centre is rounded. Even a point on the
    // wanted anchor may therefore lie a fraction away from its true centre.
    const auto centre = [](const Anchor* anchor) { return anchor->sceneBoundingRect().center().toPoint(); };

    struct Case {
        const char* what;
        const Anchor* from;
        Anchor::IODirection direction;
        Anchor* near; // the point lies on this anchor
        Anchor* expected;
    };
    Anchor* inputInner0 = group.inputPassThroughFields()[0]->rightAnchor();
    Anchor* inputInner1 = group.inputPassThroughFields()[1]->rightAnchor();
    Anchor* outputInner = group.outputPassThroughFields()[0]->leftAnchor();
    Anchor* childInput = children[0]->inputAnchorOfFieldByName("image");
    Anchor* childOutput = children[0]->outputAnchorOfFieldByName("image");
    Anchor* outsideOutput = outside->outputAnchorOfFieldByName("image");
    Anchor* outsideInput = outside->inputAnchorOfFieldByName("image");
    // Several points lie on an anchor that must not be found, so the nearest one of the permitted
    // kind is expected instead. For example, a point on the outer output with sources wanted from
    // inside gives the inner anchor of the first input.
    const Case cases[] = {
        {"inside, sources: the inner anchor under the point", childInput, Anchor::Output, inputInner1, inputInner1},
        {"inside, sources: never an outer anchor", childInput, Anchor::Output, group.outputAnchorOfFieldByIndex(0),
         inputInner0},
        {"inside, sources: the expansion anchor counts", childInput, Anchor::Output, group.leftExpansionAnchor(),
         group.leftExpansionAnchor()},
        {"inside, sinks: the inner output anchor", childOutput, Anchor::Input, outputInner, outputInner},
        {"inside, sinks: never an outer input", childOutput, Anchor::Input, group.inputAnchorOfFieldByIndex(0),
         group.rightExpansionAnchor()},
        {"inside, sinks: the expansion anchor", childOutput, Anchor::Input, group.rightExpansionAnchor(),
         group.rightExpansionAnchor()},
        {"outside, sinks: outer inputs only", outsideOutput, Anchor::Input, inputInner1,
         group.inputAnchorOfFieldByIndex(1)},
        {"outside, sources: outer outputs only", outsideInput, Anchor::Output, outputInner,
         group.outputAnchorOfFieldByIndex(0)},
        {"no anchor counts as outside", nullptr, Anchor::Input, group.rightExpansionAnchor(),
         group.inputAnchorOfFieldByIndex(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This marker is never dereferenced. It makes sure that the call really writes its result,
        // as an untouched pointer could not equal the expected anchor.
        Anchor* found = reinterpret_cast<Anchor*>(1);
        float distance = -1;
        group.findClosestAnchor(centre(c.near), c.direction, c.from, &found, distance);
        EXPECT_EQ(found, c.expected);
        // The expected distance is measured from the same rounded point to the exact centre, in
        // scene units.
        EXPECT_FLOAT_EQ(distance, float(QLineF(centre(c.near), c.expected->sceneBoundingRect().center()).length()));
    }

    // Nothing to find: null and the far distance.
    GroupNode* empty = VelloraTest::makeGroup();
    s.scene.addItem(empty);
    Anchor* found = reinterpret_cast<Anchor*>(1);
    float distance = 0;
    // Without a starting anchor the search counts as coming from outside, so the expansion anchors
    // of the empty group do not qualify and no outer anchors exist yet.
    empty->findClosestAnchor(QPoint(0, 0), Anchor::Input, nullptr, &found, distance);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(distance, 10000.0f);
}

// Fields are added to a collapsed group by both routes, by a direct call and at an expansion
// anchor, and the group is then expanded to see that the rows are complete.
TEST(GroupFields, FieldsMadeWhileCollapsedShowInTheCollapsedForm)
{
    GroupScene s;
    GroupNode& group = *s.group;
    group.setExpanded(false);
    group.addInputPassThroughField("Image");
    group.anchorHasBeenConnected(group.rightExpansionAnchor(), "Result");

    Anchor* outer = group.inputAnchorOfFieldByIndex(0);
    // While collapsed, the outer anchor sits in a plain input field and not in the pass-through
    // row. The cast is not checked at run time, so the type is tested right after it.
    auto* field = static_cast<Vellora::InputField*>(outer->parentItem());
    EXPECT_EQ(field->type(), Vellora::FieldBase::Type);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->displayName(), "Image");
    EXPECT_FALSE(group.inputPassThroughFields()[0]->isVisible());
    EXPECT_FALSE(group.leftExpansionAnchor()->isVisible());
    EXPECT_FALSE(group.rightExpansionAnchor()->isVisible());
    EXPECT_EQ(group.outputDisplayNameOfFieldByIndex(0), "Result");

    group.setExpanded(true);
    // Expanding moves the same outer anchor into the row; it is not replaced, so the pointer taken
    // while collapsed stays valid.
    EXPECT_EQ(outer->parentItem(), group.inputPassThroughFields()[0]);
    // Rows made while hidden must end up with the same four widgets as those made in view: three
    // buttons and the name editor.
    for (PassThroughField* row : {group.inputPassThroughFields()[0], group.outputPassThroughFields()[0]}) {
        EXPECT_TRUE(row->isVisible());
        EXPECT_TRUE(row->leftAnchor()->isVisible());
        EXPECT_TRUE(row->rightAnchor()->isVisible());
        EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*row).size(), 4u);
    }
    EXPECT_TRUE(group.leftExpansionAnchor()->isVisible());
    // The collapsed field is hidden by expanding, not destroyed at once, so the pointer can still
    // be used here.
    EXPECT_FALSE(field->isVisible());
}
