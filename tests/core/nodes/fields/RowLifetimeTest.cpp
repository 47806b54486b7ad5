// Who deletes what: a row's control before and after the row entered a scene,
// and nodes with rows of every kind made and destroyed while their
// thumbnails and histograms are still being rendered and a popup is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

#include "core/image/store/ResourceEngine.h"
#include "core/widgets/color/ColorPushButton.h"
#include "core/widgets/combobox/ComboBoxBase.h"
#include "core/widgets/CurvesEditorWidget.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/PushButton.h"
#include "tests/core/nodes/TestPreviewNode.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/StoredResources.h"

using namespace Vellora;
using VelloraTest::TestPreviewNode;

namespace {

struct RowWithControl {
    InputField* row;
    QWidget* control;
};

struct RowKind {
    const char* name;
    std::function<RowWithControl()> make;
};

const RowKind RowKinds[] = {
    {"slider",
     [] {
         auto* row = new SliderInputField("s", nullptr, "S", "0", "9", "1", PrecisionSlider::Integer,
                                          PrecisionSlider::RangeBar);
         return RowWithControl{row, row->slider()};
     }},
    {"range slider",
     [] {
         auto* row = new RangeSliderInputField("r", nullptr, "R", "0", "9", "1", "2");
         return RowWithControl{row, row->rangeSlider()};
     }},
    {"list combo box",
     [] {
         auto* row = new ComboBoxInputField("c", nullptr, "C", {"a", "--", "b"}, 0, ComboBoxInputField::List);
         return RowWithControl{row, row->comboBox()};
     }},
    {"thumbnail combo box",
     [] {
         auto* row = new ComboBoxInputField("c", nullptr, "C", {"a", "b"}, 0, ComboBoxInputField::Thumbnails);
         return RowWithControl{row, row->comboBox()};
     }},
    {"colour profile",
     [] {
         auto* row = new ColorProfileField("p", nullptr, "P", "Extra", QByteArray(32, 'x'));
         return RowWithControl{row, row->comboBox()};
     }},
    {"push button",
     [] {
         auto* row = new PushButtonInputField("b", nullptr, "B", "Go");
         return RowWithControl{row, row->button()};
     }},
    {"icon button",
     [] {
         auto* row = new IconPushButtonInputField("i", nullptr, "/nowhere.svg", "I");
         return RowWithControl{row, row->button()};
     }},
    {"toggle icon button",
     [] {
         auto* row = new IconPushButtonInputField("t", nullptr, "/on.svg", "/off.svg", true, "T");
         return RowWithControl{row, row->button()};
     }},
    {"colour",
     [] {
         auto* row = new ColorField("k", nullptr, "K", false);
         return RowWithControl{row, row->button()};
     }},
    {"curves",
     [] {
         auto* row = new CurvesField("v", nullptr);
         return RowWithControl{row, row->editor()};
     }},
    {"histogram",
     [] {
         auto* row = new HistogramField("h", HistogramWidget::RGB, HistogramWidget::Linear, nullptr);
         return RowWithControl{row, row->histogram()};
     }},
};

QGraphicsProxyWidget* ProxyOf(InputField* row)
{
    for (QGraphicsItem* child : row->childItems()) {
        if (auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(child))
            return proxy;
    }
    return nullptr;
}

ImagePtr PlainImage(unsigned int width, unsigned int height)
{
    Image image(width, height);
    image.Fill(20000, 40000, 60000, 65535);
    return image.toPtr();
}

} // namespace

TEST(RowLifetime, ControlGoesWithItsRowInAndOutOfAScene)
{
    for (const RowKind& kind : RowKinds) {
        SCOPED_TRACE(kind.name);
        // Never in a scene: the row itself deletes the control.
        RowWithControl made = kind.make();
        QPointer<QWidget> control = made.control;
        EXPECT_EQ(control->parent(), nullptr);
        delete made.row;
        EXPECT_TRUE(control.isNull());

        // In a scene: the proxy holds the control and goes with the row. The
        // histogram is painted by its row and never shown through a proxy.
        QGraphicsScene scene;
        made = kind.make();
        control = made.control;
        scene.addItem(made.row);
        QPointer<QGraphicsProxyWidget> proxy = ProxyOf(made.row);
        if (std::string(kind.name) == "histogram") {
            EXPECT_TRUE(proxy.isNull());
        } else {
            ASSERT_FALSE(proxy.isNull());
            EXPECT_EQ(proxy->widget(), control.data());
        }
        delete made.row;
        EXPECT_TRUE(control.isNull());
        EXPECT_TRUE(proxy.isNull());
        EXPECT_TRUE(scene.items().isEmpty());

        // With the scene.
        auto owned = std::make_unique<QGraphicsScene>();
        made = kind.make();
        control = made.control;
        owned->addItem(made.row);
        owned.reset();
        EXPECT_TRUE(control.isNull());
    }
}

TEST(RowLifetime, NodesWithEveryRowKindComeAndGoWhileTheirJobsRun)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.resize(400, 300);
    view.show();
    // The stand-ins that paint controls not in use are made once per kind
    // and shared by the whole process: a first node makes them.
    {
        auto* node = new TestPreviewNode;
        VelloraTest::AddEveryRowKind(node);
        scene.addItem(node);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));
        view.viewport()->repaint();
        delete node;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const int widgetsBefore = QApplication::allWidgets().size();
    const std::size_t resourcesBefore = VelloraTest::storedResources().size();
    const ImagePtr image = PlainImage(1200, 800);

    constexpr int Cycles = 200;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        auto* node = new TestPreviewNode(cycle % 2 == 0);
        const VelloraTest::EveryRowKind rows = VelloraTest::AddEveryRowKind(node);
        scene.addItem(node);
        node->setPreviewImage(image);
        rows.histogram->setImage(image);
        node->setLoading(true);
        node->setEmblem(PreviewNode::EmblemPrimary, false);
        if (cycle % 3 == 0)
            rows.list->comboBox()->showPopup();
        if (cycle % 3 == 1)
            rows.thumbnails->comboBox()->showPopup();
        if (cycle % 10 == 0)
            QCoreApplication::processEvents();
        delete node;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(scene.items().isEmpty()) << "no row, proxy or popup item is left";
    EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore) << "no control or popup is left";
    EXPECT_EQ(VelloraTest::storedResources().size(), resourcesBefore + Cycles) << "one store entry per resource row";
}

TEST(RowLifetime, EveryRowEntersASceneWhoseViewIsStillToBePainted)
{
    // Making a proxy creates its control's window, which on this platform
    // delivers the view's first expose and paint at once, in the middle of
    // the scene taking the node's rows: so for controls in use before the
    // node enters the scene.
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.resize(400, 300);
    view.show();
    auto* node = new TestPreviewNode;
    const VelloraTest::EveryRowKind rows = VelloraTest::AddEveryRowKind(node);
    rows.slider->slider();
    rows.list->comboBox();
    rows.curves->editor();
    scene.addItem(node);
    for (QGraphicsItem* child : node->childItems())
        EXPECT_EQ(child->scene(), &scene) << "item type " << child->type();
    for (InputField* row : {static_cast<InputField*>(rows.slider), static_cast<InputField*>(rows.list),
                            static_cast<InputField*>(rows.curves)})
        EXPECT_NE(ProxyOf(row), nullptr) << row->name().toStdString();
    // Laid out once it is whole: rows stand one below the other.
    EXPECT_LT(rows.slider->y(), rows.curves->y());
    EXPECT_LT(rows.curves->y(), rows.histogram->y());
}
