/*
 * Gives tests a preview node they can fill with rows and query without a real image operation
 * behind it. A test creates the node, makes rows as its child items and appends them through
 * addInputRow(), then calls layout(), since appending arranges nothing. AddEveryRowKind() does the
 * making and appending for a fixed set of rows and hands back typed pointers to them, leaving the
 * layout to its caller. The context-menu hook counts its calls, and a flag set beforehand makes it
 * take out the two actions it is given.
 */
#pragma once
// The smallest concrete preview node: what it holds is of no interest here,
// rows added from outside go after the preview row, and the context-menu hook
// can be told to empty the menu, as a subclass may.
#include <QAction>
#include <QMenu>
#include <QVariant>

#include "core/image/Platform.h"
#include "core/nodes/fields/ColorField.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/nodes/fields/CurvesField.h"
#include "core/nodes/fields/HistogramField.h"
#include "core/nodes/fields/IconPushButtonInputField.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/PreviewNode.h"
#include "core/nodes/fields/PushButtonInputField.h"
#include "core/nodes/fields/RangeSliderInputField.h"
#include "core/nodes/fields/ResourceField.h"
#include "core/nodes/fields/SliderInputField.h"

namespace VelloraTest {

class TestPreviewNode : public Vellora::PreviewNode {
public:
    // The arguments come in the opposite order to the base class, so that a test can choose the
    // image output without naming a parent.
    explicit TestPreviewNode(bool hasImageOutput = true, QGraphicsItem* parent = nullptr)
        : PreviewNode(parent, hasImageOutput)
    {
    }

    using PreviewNode::layout;
    using PreviewNode::previewField;
    using PreviewNode::thumbnailsRequested;

    QVariant inputValue(int) override { return QVariant(); }

    // A row made by the caller as a child item of this node.
    template <typename Row>
    Row* addInputRow(Row* row)
    {
        // Only stores the pointer. The row must have been made with this node as its parent, and
        // its place in the vector is its row index.
        m_inputFields.push_back(row);
        return row;
    }

    // at() throws on an index past the last row instead of reading beyond the vector.
    Vellora::InputField* inputRow(std::size_t index) const { return m_inputFields.at(index); }

    bool removeMenuActions = false;
    int menusShown = 0;

protected:
    void displayingContextMenu(QMenu* menu, QAction* primary, QAction* secondary) override
    {
        // Counted before the flag is looked at, so an emptied menu counts as well.
        ++menusShown;
        if (removeMenuActions) {
            // removeAction() takes an action off the menu without deleting it, so the caller's
            // pointers stay valid.
            menu->removeAction(primary);
            menu->removeAction(secondary);
        }
    }
};

// One row of every kind after the preview row, as plug-ins and node
// descriptions make them, all before the node enters a scene.
struct EveryRowKind {
    // These pointers own nothing: the rows belong to the node and go with it, so the struct must
    // not be used after the node is deleted.
    Vellora::InputField* image = nullptr;
    Vellora::SliderInputField* slider = nullptr;
    Vellora::SliderInputField* stepper = nullptr;
    Vellora::RangeSliderInputField* range = nullptr;
    Vellora::ComboBoxInputField* list = nullptr;
    Vellora::ComboBoxInputField* thumbnails = nullptr;
    Vellora::ColorField* color = nullptr;
    Vellora::ColorProfileField* profile = nullptr;
    Vellora::PushButtonInputField* push = nullptr;
    Vellora::IconPushButtonInputField* icon = nullptr;
    Vellora::IconPushButtonInputField* toggle = nullptr;
    Vellora::CurvesField* curves = nullptr;
    Vellora::HistogramField* histogram = nullptr;
    Vellora::ResourceField* resource = nullptr;
};

// The order of the calls is the order of the rows, so a row put in between moves the index of
// those after it.
inline EveryRowKind AddEveryRowKind(TestPreviewNode* node)
{
    using namespace Vellora;
    EveryRowKind rows;
    rows.image = node->addInputRow(new InputField("image", node, node->createAnchor(Anchor::Input), "Image"));
    rows.slider = node->addInputRow(new SliderInputField("radius", node, "Radius", "0", "100", "35",
                                                         PrecisionSlider::Decimal, PrecisionSlider::RangeBar));
    rows.slider->setPostfix(" px");
    rows.stepper = node->addInputRow(new SliderInputField("passes", node, "Passes", "1", "8", "3",
                                                          PrecisionSlider::Integer, PrecisionSlider::Stepper));
    rows.range = node->addInputRow(new RangeSliderInputField("band", node, "Band", "0", "255", "40", "200"));
    rows.list = node->addInputRow(new ComboBoxInputField("edges", node, "Edges",
                                                         {"Clamp", "Blank", "--", "Repeat"}, 0,
                                                         ComboBoxInputField::List));
    rows.thumbnails = node->addInputRow(new ComboBoxInputField("look", node, "Look", {"Soft", "Hard", "Glow"}, 1,
                                                               ComboBoxInputField::Thumbnails));
    // The node's function has several overloads, and its plain address would be ambiguous.
    // qOverload picks the one that takes the combo box, so the node learns which row asked.
    QObject::connect(rows.thumbnails, &ComboBoxInputField::thumbnailsRequested, node,
                     qOverload<ComboBoxInputField*>(&TestPreviewNode::thumbnailsRequested));
    rows.color = node->addInputRow(new ColorField("tint", node, "Tint", true));
    rows.color->setColor(Color(52000, 30000, 9000, 65535));
    // No profiles are loaded here. A test that needs them passes a list to updateColorProfiles()
    // through the returned pointer, before it calls layout().
    rows.profile = node->addInputRow(new ColorProfileField("profile", node, "Profile", QString(), QByteArray()));
    rows.push = node->addInputRow(new PushButtonInputField("estimate", node, "", "Estimate"));
    const QString icons = Platform::IconsDirectory();
    rows.icon = node->addInputRow(
        new IconPushButtonInputField("reset", node, icons + "thumbnail_unavailable.svg", "Reset"));
    // Unlike the row above, this one gets two icons and a starting state, which makes it the
    // toggle.
    rows.toggle = node->addInputRow(new IconPushButtonInputField(
        "primary", node, icons + "node_primary.svg", icons + "node_secondary.svg", true, "Primary"));
    rows.curves = node->addInputRow(new CurvesField("curves", node));
    rows.histogram = node->addInputRow(
        new HistogramField("histogram", HistogramWidget::RGB, HistogramWidget::Logarithmic, node));
    rows.histogram->setCompressedHeight(true);
    rows.resource = node->addInputRow(new ResourceField("resource", node));
    return rows;
}

} // namespace VelloraTest
