// The row of one pass-through field: where its anchors, editor and buttons
// stand, when the widgets appear, and what it reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>

#include "app/graph/PassThroughField.h"
#include "core/nodes/Anchor.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"
#include "tests/app/graph/EmbeddedWidgets.h"

using NodeNetwork::PassThroughField;
using Vellora::Anchor;

namespace {

struct Row {
    Anchor* left = new Anchor(nullptr, Anchor::Input);
    Anchor* right = new Anchor(nullptr, Anchor::Output);
    PassThroughField* row = new PassThroughField(nullptr, left, right);
    QSignalSpy up{row, qOverload<PassThroughField*>(&PassThroughField::upClicked)};
    QSignalSpy down{row, qOverload<PassThroughField*>(&PassThroughField::downClicked)};
    QSignalSpy deleted{row, qOverload<PassThroughField*>(&PassThroughField::deleteClicked)};

    // Which signal a click sent, by name.
    QString clicked() const
    {
        QStringList sent;
        for (const auto& spy : {std::make_pair("up", &up), std::make_pair("down", &down),
                                std::make_pair("delete", &deleted)}) {
            for (const QList<QVariant>& arguments : *spy.second) {
                EXPECT_EQ(arguments.at(0).value<PassThroughField*>(), row);
                sent << spy.first;
            }
        }
        return sent.join(",");
    }
    void clearSpies()
    {
        up.clear();
        down.clear();
        deleted.clear();
    }
};

} // namespace

TEST(PassThroughField, PartsStandInsideTheRowTheGroupGives)
{
    QGraphicsScene scene;
    Row r;
    EXPECT_EQ(r.left->parentItem(), r.row);
    EXPECT_EQ(r.right->parentItem(), r.row);
    EXPECT_EQ(r.row->pen().style(), Qt::NoPen);
    EXPECT_EQ(r.row->brush().style(), Qt::NoBrush);

    // Before the row is in a scene only the anchors are placed: the widgets have no proxies yet.
    r.row->setSize(225, 22);
    EXPECT_EQ(r.row->rect(), QRectF(0, 0, 225, 22));
    EXPECT_EQ(r.left->pos(), QPointF(2, 3.5));
    EXPECT_EQ(r.right->pos(), QPointF(208, 3.5));
    EXPECT_EQ(r.left->rect(), QRectF(0, 0, 15, 15));
    EXPECT_EQ(r.right->rect(), QRectF(0, 0, 15, 15));
    EXPECT_EQ(r.row->childItems().size(), 2);

    scene.addItem(r.row);
    const auto edits = VelloraTest::embeddedWidgets<Vellora::LineEdit>(*r.row);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(VelloraTest::proxyOf(edits[0])->pos(), QPointF(19, 0));
    EXPECT_EQ(edits[0]->size(), QSize(118, 22));

    // Each button is known by the signal its click sends.
    const std::map<QString, QPointF> expected = {{"up", {138, 0}}, {"down", {161, 0}}, {"delete", {185, 0}}};
    const auto buttons = VelloraTest::embeddedWidgets<QPushButton>(*r.row);
    ASSERT_EQ(buttons.size(), 3u);
    for (QPushButton* button : buttons) {
        EXPECT_NE(dynamic_cast<Vellora::IconPushButton*>(button), nullptr);
        r.clearSpies();
        QTest::mouseClick(button, Qt::LeftButton);
        const QString which = r.clicked();
        ASSERT_EQ(expected.count(which), 1u) << which.toStdString();
        EXPECT_EQ(VelloraTest::proxyOf(button)->pos(), expected.at(which)) << which.toStdString();
        EXPECT_EQ(button->size(), QSize(22, 22)) << which.toStdString();
    }

    // The plain rectangle setter moves nothing; setSize lays out again.
    r.row->setRect(0, 0, 300, 40);
    EXPECT_EQ(r.right->pos(), QPointF(208, 3.5));
    r.row->setRect(QRectF(0, 0, 300, 40));
    EXPECT_EQ(r.right->pos(), QPointF(208, 3.5));
    r.row->setSize(300, 40);
    EXPECT_EQ(r.left->pos(), QPointF(2, 12.5));
    EXPECT_EQ(r.right->pos(), QPointF(283, 12.5));
    EXPECT_EQ(buttons[0]->size(), QSize(40, 40));
    EXPECT_EQ(edits[0]->width(), int(300 - 17 - 40 - 1 - 2 - 40 - 1 - 40 - 1) - 19);
}

TEST(PassThroughField, WidgetsAreMadeOnceWhenTheRowIsFirstShownInAScene)
{
    QGraphicsScene scene;
    auto* parent = new QGraphicsRectItem;
    scene.addItem(parent);

    Row r;
    r.row->setDisplayName("Shadows");
    r.row->setParentItem(parent);
    EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*r.row).size(), 4u);
    const auto edits = VelloraTest::embeddedWidgets<Vellora::LineEdit>(*r.row);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]->text(), "Shadows");
    r.row->hide();
    r.row->show();
    scene.removeItem(parent);
    scene.addItem(parent);
    EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*r.row).size(), 4u);

    // Made inside an item already in a scene, the row hears nothing while it
    // is constructed; hidden (as in a collapsed group) it makes no widgets,
    // and keeps its name until it is first shown.
    auto* late = new PassThroughField(parent, new Anchor(nullptr, Anchor::Input), new Anchor(nullptr, Anchor::Output));
    EXPECT_EQ(late->childItems().size(), 2);
    late->hide();
    late->setDisplayName("Highlights");
    EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*late).size(), 0u);
    EXPECT_EQ(late->displayName(), "Highlights");
    late->show();
    EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*late).size(), 4u);
    EXPECT_EQ(VelloraTest::embeddedWidgets<Vellora::LineEdit>(*late)[0]->text(), "Highlights");

    // Nor does a row whose parent is hidden, until the parent shows.
    parent->hide();
    auto* inHidden = new PassThroughField(parent, new Anchor(nullptr, Anchor::Input), new Anchor(nullptr, Anchor::Output));
    inHidden->hide();
    inHidden->show();
    EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*inHidden).size(), 0u);
    parent->show();
    EXPECT_EQ(VelloraTest::embeddedWidgets<QWidget>(*inHidden).size(), 4u);

    // A row that never met a scene owns no widgets.
    const int widgets = QApplication::allWidgets().size();
    auto* alone = new PassThroughField(nullptr, new Anchor(nullptr, Anchor::Input), new Anchor(nullptr, Anchor::Output));
    alone->setDisplayName("Alone");
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    EXPECT_EQ(alone->displayName(), "Alone");
    delete alone;
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
}

TEST(PassThroughField, ClicksAreReportedAndTheEditorIsRead)
{
    QGraphicsScene scene;
    Row r;
    scene.addItem(r.row);
    r.row->setSize(225, 22);
    const auto buttons = VelloraTest::embeddedWidgets<QPushButton>(*r.row);
    ASSERT_EQ(buttons.size(), 3u);
    QPushButton* rightmost = *std::max_element(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
        return VelloraTest::proxyOf(a)->x() < VelloraTest::proxyOf(b)->x();
    });

    // The row does not remove itself: the group does.
    QPointer<PassThroughField> alive(r.row);
    QTest::mouseClick(rightmost, Qt::LeftButton);
    EXPECT_EQ(r.clicked(), "delete");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive.isNull());
    EXPECT_EQ(r.row->scene(), &scene);

    r.clearSpies();
    r.row->setDisplayName("Mask");
    EXPECT_EQ(r.row->displayName(), "Mask");
    auto* edit = VelloraTest::embeddedWidgets<Vellora::LineEdit>(*r.row).at(0);
    EXPECT_EQ(edit->text(), "Mask");
    edit->selectAll();
    QTest::keyClicks(edit, "Detail mask");
    EXPECT_EQ(r.row->displayName(), "Detail mask");
    EXPECT_EQ(r.clicked(), "");
}
