// The node graphics together: every row kind with its anchor in each look,
// stacked by the vertical layout on a box over its shadow, as a person sees it.
#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include <algorithm>
#include <vector>

#include "core/nodes/Anchor.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/fields/LabelField.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/nodes/OutputField.h"
#include "core/nodes/VerticalLayout.h"
#include "core/widgets/Palettes.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/Screenshots.h"

using namespace Vellora;

TEST(NodeGraphics, ColumnOfRowsOverAShadow)
{
    QGraphicsScene scene;
    auto* box = new QGraphicsRectItem;
    box->setPen(Qt::NoPen);
    box->setBrush(StylePalette::NodeBody);
    scene.addItem(box);
    auto* shadow = new NodeBackdrop(box);
    shadow->setFlag(QGraphicsItem::ItemStacksBehindParent);

    // Anchors in each look, on both sides.
    struct Look {
        const char* name;
        bool connected;
        bool interacting;
    };
    const Look looks[] = {{"Not connected", false, false}, {"Connected", true, false}, {"Dragged over", true, true}};
    std::vector<InputField*> inputs;
    std::vector<OutputField*> outputs;
    for (const Look& look : looks) {
        auto* anchor = new Anchor(box, Anchor::Output);
        anchor->setConnected(look.connected);
        anchor->setInteracting(look.interacting);
        outputs.push_back(new OutputField(look.name, box, anchor, QString("Output: ") + look.name));
    }
    for (const Look& look : looks) {
        auto* anchor = new Anchor(box, Anchor::Input);
        anchor->setConnected(look.connected);
        anchor->setInteracting(look.interacting);
        inputs.push_back(new InputField(look.name, box, anchor, QString("Input: ") + look.name));
    }
    inputs.push_back(new InputField("plain", box, nullptr, "Input without anchor"));
    inputs.push_back(new LabelField("label", box, "A label row, however long, never widens the node"));
    inputs.push_back(new HiddenField("hidden", box));

    // Stacked the way a node stacks them, below a band standing in for the header.
    const qreal header = 30;
    float outputLabels = 0;
    float inputLabels = 0;
    const QSizeF size = VerticalLayout::calculateSize(inputs, outputs, &outputLabels, &inputLabels);
    const qreal width = std::max<qreal>(200, size.width());
    box->setRect(0, 0, width, header + size.height());
    shadow->setTargetRect(QRectF(0, 1, width, header + size.height() - 1));
    VerticalLayout::layout(float(width), outputLabels, inputLabels, float(header), inputs, outputs);
    auto* headerBand = new QGraphicsRectItem(0, 0, width, header - 5, box);
    headerBand->setPen(Qt::NoPen);
    headerBand->setBrush(StylePalette::HeaderGradientStart);

    const QRectF area = box->rect().adjusted(-30, -30, 30, 30);
    const QImage image = VelloraTest::renderScene(scene, area, StylePalette::CanvasBackground);
    VelloraTest::saveScreenshot(image);
    VelloraTest::saveScreenshot(VelloraTest::renderScene(scene, area, StylePalette::CanvasBackground, 2), "2x");

    // The shadow darkens the canvas just outside the box, most near the box.
    const int boxBottom = int(30 + box->rect().height());
    const auto red = [&](int x, int y) { return image.pixelColor(x, y).red(); };
    const int middle = int(30 + width / 2);
    EXPECT_LT(red(middle, boxBottom), red(middle, boxBottom + 5));
    EXPECT_LT(red(middle, boxBottom + 5), StylePalette::CanvasBackground.red());
    EXPECT_EQ(red(middle, boxBottom + 20), StylePalette::CanvasBackground.red());
    // Outputs stand under the header, inputs below them; the hidden row takes no room.
    EXPECT_EQ(outputs.front()->pos().y(), header);
    EXPECT_LT(outputs.back()->pos().y(), inputs.front()->pos().y());
    EXPECT_EQ(inputs.back()->pos().y(), header + size.height());
}
