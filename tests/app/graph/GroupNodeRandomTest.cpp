// A seeded random run of everything done to a group: fields added, deleted
// (by slot and by the row's button), moved and made at the expansion anchors;
// collapsing and expanding; children added, removed, deleted outright, staged
// and moved. After every step the group must agree with a plain model of its
// fields and hold its invariants.
#include <gtest/gtest.h>

#include <QGraphicsSceneMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <random>
#include <set>

#include "app/graph/GroupNode.h"
#include "app/graph/PassThroughField.h"
#include "core/nodes/FieldBase.h"
#include "tests/app/graph/GroupTestScene.h"

using NodeNetwork::GroupNode;
using NodeNetwork::PassThroughField;
using Vellora::Anchor;
using Vellora::Node;

namespace {

// Model of one pass-through field. The position in its vector stands for the row's index in the
// group, so the order of the entries counts as much as their contents.
struct Field {
    QString name;
    QString displayName;
};

// Plays one random sequence on a real group and repeats each field change on plain vectors. act()
// changes both sides, check() compares them. Children are not modelled: check() tests rules that
// hold for whatever children the group has, and m_free remembers the nodes taken out so that they
// can go back in.
class GroupRun {
public:
    // Every random choice, the shuffle included, draws from m_random, so a seed fixes the
    // sequence. The standard distributions may differ between library implementations, so a
    // failing step number is only sure to come back with the same library.
    explicit GroupRun(unsigned seed) : m_random(seed) {}

    void run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            const QString what = act();
            SCOPED_TRACE(QString("step %1: %2").arg(step).arg(what).toStdString());
            check();
            // An ASSERT in check() leaves only check(), so the run itself must ask for failures.
            // It stops at the first one, as later steps would only report its consequences.
            if (::testing::Test::HasFailure())
                return;
        }
        // Rows may still wait for their deferred delete. Once those events are delivered, every
        // deleted row must be gone, which its QPointer shows by having turned null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<QObject>& row : m_deletedRows)
            EXPECT_TRUE(row.isNull());
    }

private:
    // Gives 0 to count - 1. The count must be at least 1, which is why callers drawing from a list
    // first make sure it is not empty.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    bool chance(int percent) { return pick(100) < percent; }
    qreal coordinate(qreal low, qreal high) { return std::uniform_real_distribution<qreal>(low, high)(m_random); }

    // Names are numbers shared by both sides, and a deleted one is given out again. With inputs 0
    // and 2 and output 1 the next name is 3; after deleting the output it is 1.
    QString lowestFreeName() const
    {
        for (int i = 0;; ++i) {
            const QString name = QString::number(i);
            const auto same = [&name](const Field& f) { return f.name == name; };
            if (std::none_of(m_inputs.begin(), m_inputs.end(), same)
                && std::none_of(m_outputs.begin(), m_outputs.end(), same))
                return name;
        }
    }

    // Does one random thing to the group and returns its description for the failure trace. Adding
    // a field holds two of the twelve numbers, so it is twice as likely as any other kind of step.
    QString act()
    {
        GroupNode& group = *m_scene.group;
        switch (pick(12)) {
        case 0:
        case 1: {
            const bool input = chance(50);
            const QString display = QString("field %1").arg(m_counter++);
            // Asked before the entry goes into the model, since from then on the name counts as
            // taken.
            const QString name = lowestFreeName();
            (input ? m_inputs : m_outputs).push_back({name, display});
            const QString given =
                input ? group.addInputPassThroughField(display) : group.addOutputPassThroughField(display);
            EXPECT_EQ(given, name);
            return QString("add %1 %2").arg(input ? "input" : "output", name);
        }
        case 2: {
            const bool input = chance(50);
            std::vector<Field>& model = input ? m_inputs : m_outputs;
            if (model.empty())
                return "delete from an empty side";
            const int index = pick(int(model.size()));
            PassThroughField* row =
                (input ? group.inputPassThroughFields() : group.outputPassThroughFields()).at(std::size_t(index));
            // Noted while the row surely exists. The QPointer may outlive it, so run() can ask at
            // the end whether it was really deleted.
            m_deletedRows.emplace_back(row);
            model.erase(model.begin() + index);
            auto buttons = VelloraTest::embeddedWidgets<QPushButton>(*row);
            // The button can only be clicked in the expanded form, where the row shows its
            // controls. Otherwise, and in about half of the other cases, the field is deleted by
            // calling the group directly.
            if (group.isExpanded() && buttons.size() == 3 && chance(50)) {
                const auto rightmost = std::max_element(buttons.begin(), buttons.end(), [](auto* a, auto* b) {
                    return VelloraTest::proxyOf(a)->x() < VelloraTest::proxyOf(b)->x();
                });
                QTest::mouseClick(*rightmost, Qt::LeftButton);
                return QString("delete button %1").arg(index);
            }
            if (input)
                group.deleteInputPassThroughField(row);
            else
                group.deleteOutputPassThroughField(row);
            return QString("delete %1 %2").arg(input ? "input" : "output").arg(index);
        }
        case 3: {
            const bool input = chance(50);
            std::vector<Field>& model = input ? m_inputs : m_outputs;
            if (model.empty())
                return "move on an empty side";
            const int index = pick(int(model.size()));
            const bool up = chance(50);
            PassThroughField* row =
                (input ? group.inputPassThroughFields() : group.outputPassThroughFields()).at(std::size_t(index));
            // At either end there is no neighbour: moving index 0 up gives -1, so the model stays
            // as it is. The group is called all the same and must keep its order too.
            const int other = index + (up ? -1 : 1);
            if (other >= 0 && other < int(model.size()))
                std::swap(model[std::size_t(index)], model[std::size_t(other)]);
            if (input)
                up ? group.moveInputPassThroughFieldUp(row) : group.moveInputPassThroughFieldDown(row);
            else
                up ? group.moveOutputPassThroughFieldUp(row) : group.moveOutputPassThroughFieldDown(row);
            return QString("move %1 %2 %3").arg(input ? "input" : "output").arg(index).arg(up ? "up" : "down");
        }
        case 4: {
            const QString display = QString("connected %1").arg(m_counter++);
            switch (pick(3)) {
            case 0:
                // A connection made at the left expansion anchor creates an input field under the
                // lowest free name; the right one does the same for outputs.
                m_inputs.push_back({lowestFreeName(), display});
                group.anchorHasBeenConnected(group.leftExpansionAnchor(), display);
                return "connect left expansion anchor";
            case 1:
                m_outputs.push_back({lowestFreeName(), display});
                group.anchorHasBeenConnected(group.rightExpansionAnchor(), display);
                return "connect right expansion anchor";
            default:
                // An inner anchor belongs to an existing field, so connecting it must neither add
                // a field nor rename one. The model is left alone, and check() would notice
                // either.
                if (!m_inputs.empty())
                    group.anchorHasBeenConnected(group.internalOutputAnchorOfFieldByName(m_inputs[0].name), display);
                return "connect an inner anchor";
            }
        }
        case 5:
            if (chance(50)) {
                // The arrow, as the user presses it.
                QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
                press.setButton(chance(50) ? Qt::LeftButton : Qt::RightButton);
                // The middle of the arrow: its square is 16 wide and starts 22 from the right
                // edge, so its centre lies 22 - 8 = 14 from it.
                press.setPos(QPointF(group.rect().width() - 14, Node::headerHeight() * 0.5));
                m_scene.scene.sendEvent(&group, &press);
                return "arrow";
            }
            group.setExpanded(!group.isExpanded());
            return "toggle form";
        case 6: {
            std::vector<Node*> list;
            const int count = 1 + pick(3);
            for (int i = 0; i < count; ++i) {
                // Nodes taken out earlier come back in, so that a node is also tried as a child
                // for a second time. Popping it keeps it from being listed twice.
                if (!m_free.empty() && chance(40)) {
                    list.push_back(m_free.back());
                    m_free.pop_back();
                    continue;
                }
                list.push_back(m_scene.addNode("Node", {coordinate(-300, 900), coordinate(-300, 900)}));
            }
            // Nodes the group must not take: itself, another group, and a node that is already its
            // child.
            std::vector<Node*> refused;
            if (chance(30))
                refused.push_back(&group);
            if (chance(30))
                refused.push_back(m_otherGroup);
            if (chance(30) && group.childNodesSize() > 0)
                refused.push_back(*(group.childNodesBegin() + pick(int(group.childNodesSize()))));
            std::vector<Node*> call = list;
            call.insert(call.end(), refused.begin(), refused.end());
            // Mixes the refused nodes in among the good ones, so that dropping them is tried at
            // any place in the list.
            std::shuffle(call.begin(), call.end(), m_random);
            group.addNodes(call);
            // addNodes() edits the caller's list: only the nodes it took may remain. Compared as
            // sets, because the order after the shuffle means nothing here.
            EXPECT_EQ(std::set<Node*>(call.begin(), call.end()), std::set<Node*>(list.begin(), list.end()));
            return QString("add %1 children").arg(list.size());
        }
        case 7: {
            // Collected first, as removing children changes the list being walked.
            std::vector<Node*> leaving;
            for (auto it = group.childNodesBegin(); it != group.childNodesEnd(); ++it) {
                if (chance(30))
                    leaving.push_back(*it);
            }
            // A node that is no child of the group: removing it must do no harm.
            if (chance(20) && !m_free.empty())
                leaving.push_back(m_free.back());
            group.removeNodes(leaving);
            for (Node* node : leaving) {
                // The stranger is in m_free already. A second entry would let a later step add the
                // same node twice.
                if (std::find(m_free.begin(), m_free.end(), node) == m_free.end())
                    m_free.push_back(node);
                EXPECT_EQ(node->parentItem(), nullptr);
                EXPECT_EQ(node->groupNode(), nullptr);
                // Must hold for a collapsed group as well, where the children were hidden until
                // now.
                EXPECT_TRUE(node->isVisible());
            }
            return QString("remove %1 children").arg(leaving.size());
        }
        case 8:
            if (group.childNodesSize() == 0)
                return "delete no child";
            // The group has to notice this by itself. No pointer is left behind in m_free, since a
            // node leaves that list when it becomes a child.
            delete *(group.childNodesBegin() + pick(int(group.childNodesSize())));
            return "delete a child outright";
        case 9: {
            std::vector<Node*> staged;
            for (auto it = group.childNodesBegin(); it != group.childNodesEnd(); ++it) {
                if (chance(25))
                    staged.push_back(*it);
            }
            // A copy, because the next call replaces the group's staged list.
            const std::vector<Node*> before = group.stagedNodes();
            group.stageNodes(staged);
            // The drag goes on: children no longer staged are kept inside again.
            for (Node* node : before) {
                // A staged child may have been moved left of or above the content offset without
                // being corrected. Once unstaged it must be brought back, or the position test in
                // check() would fail.
                if (std::find(staged.begin(), staged.end(), node) == staged.end())
                    group.childNodeMoved(node, false);
            }
            return QString("stage %1").arg(staged.size());
        }
        case 10: {
            if (group.childNodesSize() == 0)
                return "move no child";
            Node* child = *(group.childNodesBegin() + pick(int(group.childNodesSize())));
            // The range reaches well past the content offset: an unstaged child put at x -200 has
            // to end up at 260, while a staged one may stay there.
            child->setPos(coordinate(-200, 900), coordinate(-200, 900));
            group.childNodeMoved(child, false);
            return "move a child";
        }
        default:
            // Delivered only now and then, so that other steps run both with deleted rows still
            // pending and with them gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return "deferred deletes";
        }
    }

    void check()
    {
        const GroupNode& group = *m_scene.group;
        const bool expanded = group.isExpanded();
        const auto& inputs = group.inputPassThroughFields();
        const auto& outputs = group.outputPassThroughFields();

        // Rows parallel to the field rows, agreeing with the model.
        ASSERT_EQ(inputs.size(), group.inputFieldCount());
        ASSERT_EQ(outputs.size(), group.outputFieldCount());
        // The sizes are asserted, not just expected, because the loops below index the model by
        // the group's rows.
        ASSERT_EQ(inputs.size(), m_inputs.size());
        ASSERT_EQ(outputs.size(), m_outputs.size());
        std::set<QString> names;
        for (bool input : {true, false}) {
            const auto& rows = input ? inputs : outputs;
            const std::vector<Field>& model = input ? m_inputs : m_outputs;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const QString name = input ? group.inputNameOfFieldByIndex(i) : group.outputNameOfFieldByIndex(i);
                EXPECT_EQ(name, model[i].name);
                EXPECT_EQ(rows[i]->displayName(), model[i].displayName);
                names.insert(name);

                // The outer anchor faces the rest of the graph, the inner one the children: left
                // and right for an input, the other way round for an output.
                Anchor* outer = input ? rows[i]->leftAnchor() : rows[i]->rightAnchor();
                Anchor* inner = input ? rows[i]->rightAnchor() : rows[i]->leftAnchor();
                EXPECT_EQ(outer, input ? group.inputAnchorOfFieldByIndex(i) : group.outputAnchorOfFieldByIndex(i));
                EXPECT_EQ(input ? group.internalOutputIndexOfFieldByAnchor(inner)
                                : group.internalInputIndexOfFieldByAnchor(inner),
                          int(i));
                // Outer anchors live in the rows of the current form.
                QGraphicsItem* holder = outer->parentItem();
                if (expanded) {
                    EXPECT_EQ(holder, rows[i]);
                } else {
                    ASSERT_NE(holder, nullptr);
                    EXPECT_EQ(holder->type(), Vellora::FieldBase::Type);
                    EXPECT_EQ(holder->parentItem(), &group);
                    EXPECT_EQ(static_cast<Vellora::FieldBase*>(holder)->displayName(), model[i].displayName);
                }
                EXPECT_EQ(rows[i]->isVisible(), expanded);
                EXPECT_EQ(inner->isVisible(), expanded);
                EXPECT_TRUE(outer->isVisible());
            }
        }
        // The set swallows duplicates, so the sizes agree only if no name occurs twice, on one
        // side or across both.
        EXPECT_EQ(names.size(), inputs.size() + outputs.size());
        EXPECT_EQ(group.leftExpansionAnchor()->isVisible(), expanded);
        EXPECT_EQ(group.rightExpansionAnchor()->isVisible(), expanded);

        // Children: the group's items, shown with it, unstaged ones inside.
        const QPointF offset = GroupNode::contentOffset();
        const std::set<Node*> children(group.childNodesBegin(), group.childNodesEnd());
        // Fails if the group lists a child twice, since the set holds it once.
        EXPECT_EQ(children.size(), group.childNodesSize());
        for (Node* staged : group.stagedNodes())
            EXPECT_EQ(children.count(staged), 1u);
        for (Node* child : children) {
            EXPECT_EQ(child->parentItem(), &group);
            EXPECT_EQ(child->groupNode(), &group);
            EXPECT_EQ(child->zValue(), 1.0);
            EXPECT_EQ(child->isVisible(), expanded);
            const auto& staged = group.stagedNodes();
            if (std::find(staged.begin(), staged.end(), child) != staged.end())
                continue;
            // Taken in at rounded positions: within half a unit.
            EXPECT_GE(child->x(), offset.x() - 0.5);
            EXPECT_GE(child->y(), offset.y() - 0.5);
        }
        // The smallest frame: 335 of content plus 450 for the two side columns makes 785.
        if (expanded) {
            EXPECT_GE(group.rect().width(), 785);
            EXPECT_GE(group.expandedContentRect().width(), 335);
        }
    }

    std::mt19937 m_random;
    VelloraTest::GroupScene m_scene;
    // A second group in the same scene, there to be refused by addNodes(). Its initialiser uses
    // m_scene, so it must stay declared after it. The scene owns it.
    GroupNode* m_otherGroup = [this] {
        GroupNode* other = VelloraTest::makeGroup();
        m_scene.scene.addItem(other);
        return other;
    }();
    std::vector<Field> m_inputs;
    std::vector<Field> m_outputs;
    // Nodes that were removed from the group and now stand at the top level of the scene.
    std::vector<Node*> m_free;
    std::vector<QPointer<QObject>> m_deletedRows;
    // Makes each display name unique, so that a row in the wrong place shows up by its label too.
    int m_counter = 0;
};

class GroupRandomSequence : public ::testing::TestWithParam<unsigned> {};

} // namespace

TEST_P(GroupRandomSequence, KeepsItsFieldsAndChildrenInOrder)
{
    GroupRun(GetParam()).run(500);
}

// Each seed becomes a test of its own with a fresh scene and model, so a failure names the seed
// that caused it.
INSTANTIATE_TEST_SUITE_P(Seeds, GroupRandomSequence, ::testing::Values(1u, 18u, 4711u, 20240601u));
