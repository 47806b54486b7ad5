// What a person sees of the core plug-in's nodes in a real window: one node
// of every type as the registry creates it (Blend with two layers connected,
// pictures in the previews), and a node described with field sets showing
// its second set.
#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/PreviewNode.h"
#include "core/nodes/VariableInputNode.h"
#include "core/nodes/XmlNode.h"
#include "core/widgets/Palettes.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using namespace Vellora;

namespace {

// The choices count from zero, so initial="1" opens with "Masked". That set has three rows and
// "Gaussian" one, which is what lets the test see the node shrink when the method changes.
const char* const FieldSetDescription = R"(<node>
  <output><field name="image">Image</field></output>
  <input>
    <field type="preview"/>
    <field name="image">Image</field>
    <field type="fieldsetcombobox" name="method" initial="1">
      <label>Method</label>
      <fieldset choice="Gaussian">
        <field type="slider" name="radius" min="0" max="200" value="12" postfix=" px">Radius</field>
      </fieldset>
      <fieldset choice="Masked">
        <field type="slider" name="amount" mode="decimal" min="0" max="2" value="0.75" style="stepper">Amount</field>
        <field type="rangeslider" name="tones" left="20" right="80" bargradient="black,white">Tones</field>
        <field name="mask">Mask</field>
      </fieldset>
    </field>
    <field type="color" name="tint" value="52000,30000,12000">Tint</field>
    <field type="label" name="note">Rows of one method show</field>
  </input>
</node>)";

// Finds the preview row among the node's child items, hands the node a picture and waits until the
// row reports it. A failed ASSERT leaves only this function; the test then goes on with its next
// step.
void ShowPreview(Node* node, const ImagePtr& image)
{
    auto* preview = dynamic_cast<PreviewNode*>(node);
    ASSERT_NE(preview, nullptr);
    ImagePreviewField* row = nullptr;
    for (QGraphicsItem* item : node->childItems())
        if (auto* candidate = dynamic_cast<ImagePreviewField*>(item))
            row = candidate;
    ASSERT_NE(row, nullptr);
    QSignalSpy shown(row, &ImagePreviewField::imageChanged);
    preview->setPreviewImage(image);
    // wait() counts only signals that arrive after it starts, so the row has to announce its
    // picture from the event loop, not from inside setPreviewImage().
    ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
}

} // namespace

TEST(CoreNodesPicture, OneNodeOfEveryTypeAndAFieldSetNode)
{
    VelloraTest::UseDarkTheme();
    VelloraTest::LoadRealPlugins();
    const Image photo = VelloraTest::PhotoImage();
    if (photo.width == 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed (tools/install-deps.sh installs it)";
    const std::vector<unsigned char> cmyk = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    // Registered before any node is created. If the fixture cannot be read the test carries on
    // without the profile.
    if (!cmyk.empty())
        ColorManager::addColorProfile(cmyk, ColorManager::ColorProfile::System, nullptr);
    const ImagePtr shared = photo.toPtr();

    QGraphicsScene scene;
    scene.setBackgroundBrush(StylePalette::CanvasBackground);
    std::vector<Node*> nodes;
    // The order matters: further down nodes[1] stands for rawimageopen and nodes[5] for blend.
    for (const char* type : {"imageopen", "rawimageopen", "demosaic", "colorprofile", "softproof", "blend"}) {
        Node* node = PixelNodeEngine::Get()->CreateNode(VelloraTest::CoreType(type));
        ASSERT_NE(node, nullptr) << type;
        // The scene takes ownership of the node, so the vector keeps plain pointers and nothing
        // here deletes them.
        scene.addItem(node);
        nodes.push_back(node);
    }
    Node* described = XmlNode::create(FieldSetDescription);
    ASSERT_NE(described, nullptr);
    // This node is built straight from its description, not through the registry, so its title is
    // set by hand.
    described->setHeader("Field sets");
    scene.addItem(described);
    nodes.push_back(described);

    // Blend with two layers connected, as the graph editor tells it.
    auto* blend = dynamic_cast<VariableInputNode*>(nodes[5]);
    ASSERT_NE(blend, nullptr);
    // The order cannot be swapped: the row layer1 comes into being only once layer0 is connected,
    // so its anchor is looked up in the second pass.
    for (const char* row : {"layer0", "layer1"}) {
        Anchor* anchor = blend->inputAnchorOfFieldByName(row);
        anchor->setConnected(true);
        blend->anchorHasBeenConnected(anchor, "Image");
    }
    // The opacity row arrives with the connection and rows shift as layers grow, so its index is
    // looked up by name.
    blend->setInputValue(unsigned(blend->inputIndexOfFieldByName("layer1_opacity")), "50");

    for (Node* node : nodes) {
        // Runs at once, as the node lives in this thread. The placing below reads each node's
        // width and height.
        QMetaObject::invokeMethod(node, "layout");
        if (node != nodes[1])
            ShowPreview(node, shared);
    }
    nodes[0]->setSelected(true);
    nodes[0]->setFirstSelected(true);

    // Four columns, rows as tall as their tallest node.
    qreal y = 20;
    // Seven nodes make two rows, indexes 0 to 3 and 4 to 6; std::min stops the second at the end
    // of the vector. The second row starts 30 below the tallest node of the first.
    for (std::size_t first = 0; first < nodes.size(); first += 4) {
        qreal x = 20;
        qreal tallest = 0;
        for (std::size_t i = first; i < std::min(first + 4, nodes.size()); ++i) {
            nodes[i]->setPos(x, y);
            x += nodes[i]->rect().width() + 30;
            tallest = std::max(tallest, nodes[i]->rect().height());
        }
        y += tallest + 30;
    }

    const QRectF shown = scene.itemsBoundingRect().adjusted(-20, -20, 20, 20);
    QGraphicsView view(&scene);
    view.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    view.setSceneRect(shown);
    // Scroll bars would take room from the picture, so they are off and the view is sized to hold
    // the whole scene.
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(shown.size().toSize() + QSize(4, 4));
    view.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(VelloraTest::saveScreenshot(view).isEmpty());

    // The other method: its one row shows, the node shrinks.
    const qreal masked = described->rect().height();
    // Row 2 is the method box, after preview (0) and image (1).
    described->setInputValue(2, "Gaussian");
    EXPECT_LT(described->rect().height(), masked);
    QCoreApplication::processEvents();
    const QRectF around = described->sceneBoundingRect().adjusted(-20, -20, 20, 20);
    // The node has not moved, so its surroundings are mapped from scene to view coordinates and
    // only that part is grabbed.
    EXPECT_FALSE(
        VelloraTest::saveScreenshot(view.grab(view.mapFromScene(around).boundingRect()).toImage(), "gaussian").isEmpty());

    // Every shown row stands inside its node, below the one before it.
    for (Node* node : nodes) {
        qreal bottom = 0;
        for (unsigned long i = 0; i < node->inputFieldCount(); ++i) {
            const QString name = node->inputNameOfFieldByIndex(i);
            FieldBase* row = nullptr;
            // The type check comes first, as it is what makes the static_cast valid.
            for (QGraphicsItem* item : node->childItems())
                if (item->type() == FieldBase::Type && static_cast<FieldBase*>(item)->name() == name)
                    row = static_cast<FieldBase*>(item);
            // Rows of the method not chosen are passed over, here amount, tones and mask.
            if (!row || !row->isVisible())
                continue;
            const QRectF placed = row->mapRectToParent(row->rect());
            // A row without area is let through, since QRectF::contains() refuses a null
            // rectangle.
            EXPECT_TRUE(placed.isEmpty() || node->rect().contains(placed)) << name.toStdString();
            EXPECT_GE(placed.top(), bottom) << name.toStdString();
            // Keeps the lowest edge so far, in node coordinates: after a row from 30 to 50, the
            // next must start at 50 or below it.
            bottom = std::max(bottom, placed.bottom());
        }
    }
}
