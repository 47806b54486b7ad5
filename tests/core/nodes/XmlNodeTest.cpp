// Nodes built from XML descriptions: finding a description file, the
// document rules and their error texts, every row type with its attributes
// and defaults, field-set combo boxes, and the built node's values, field-set
// visibility and colour-profile rows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

#include "core/image/Platform.h"
#include "core/image/color/ColorManager.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/fields/ColorField.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/fields/LabelField.h"
#include "core/nodes/OutputField.h"
#include "core/plugin/PluginInterface.h"
#include "core/nodes/fields/RangeSliderInputField.h"
#include "core/nodes/fields/ResourceField.h"
#include "core/nodes/fields/SliderInputField.h"
#include "core/nodes/XmlNode.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "core/widgets/PrecisionSlider.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/TestEnvironment.h"

using namespace Vellora;
using VelloraTest::StandardOutputCapture;

namespace {

// Deleted at the end of the test even when an expectation fails.
using NodePtr = std::unique_ptr<XmlNode>;

// Ownership of the raw pointer passes to the caller's NodePtr at once. A refused description gives
// a null pointer, so a test asserts on the result before it reads through it.
NodePtr Create(const QString& xml)
{
    return NodePtr(XmlNode::create(xml));
}

// Creating a node while standard error is captured: the node and what the reader wrote.
struct Creation {
    // Null when the description was refused; the errors then hold the reason and the offending
    // text.
    NodePtr node;
    QString errors;
};

// The capture has to start before the node is built and be read after it, because the reader
// writes its messages while it builds. That is why the node is a local variable first and is moved
// into the result.
Creation CreateCapturingErrors(const QString& xml)
{
    StandardOutputCapture capture(StandardOutputCapture::Error);
    NodePtr node = Create(xml);
    return {std::move(node), QString::fromUtf8(capture.finish())};
}

// Wraps entries in a document that meets the two-children rule, with one image output unless the
// caller gives others. The parameters are in the opposite order to the document, where the outputs
// stand first. Both markers are replaced in one pass, so a percent marker inside the entries stays
// as it is.
QString Description(const QString& inputs, const QString& outputs = QStringLiteral("<o name=\"image\">Image</o>"))
{
    return QStringLiteral("<node><output>%1</output><input>%2</input></node>").arg(outputs, inputs);
}

// Gives null when the row at that index is of another class, so comparing the result with null
// also tests the row type.
template <typename Row>
Row* RowAt(const XmlNode& node, unsigned long index)
{
    return qobject_cast<Row*>(node.inputRow(index));
}

// Reads the text the slider shows, which joins display name, value and postfix, as in "Float: 50
// px". A slider without a label gives an empty string instead of a crash.
QString SliderLabel(SliderInputField* row)
{
    auto* label = row->slider()->findChild<QLabel*>();
    return label ? label->text() : QString();
}

// Nodes that count themselves, to see a refused one go.
class CountedNode : public XmlNode {
public:
    // The count rises here and falls in the destructor, so it equals the number of instances that
    // exist at that moment.
    explicit CountedNode(QGraphicsItem* parent)
        : XmlNode(parent)
    {
        ++alive;
    }
    ~CountedNode() override { --alive; }
    static int alive;
};
int CountedNode::alive = 0;

// The rows are numbered through the sets: 0 Image, 1 Mode, 2 amount, 3 mask, 4 overlay. Two tests
// rely on these numbers, so an added or moved field changes their expectations. The second label
// and the "other" element are there on purpose: the last label must win, and a foreign element
// between sets must not count as a choice.
const char* const FieldSetExample = R"(<node>
  <output><field name="image">Image</field></output>
  <input>
    <field name="Image">Image</field>
    <field type="fieldsetcombobox" name="Mode" initial="0">
      <label>First label</label>
      <label>Mode</label>
      <fieldset choice="Two rows">
        <field type="slider" name="amount">Amount</field>
        <field name="mask">Mask</field>
      </fieldset>
      <other/>
      <fieldset choice="One row">
        <field name="overlay">Overlay</field>
      </fieldset>
    </field>
  </input>
</node>)";

} // namespace

// ---------------------------------------------------------------- description files

TEST(NodeDescriptionFile, NamedAfterTheNodeInThePluginsNodesDirectory)
{
    const QString directory = VelloraTest::temporaryRoot() + "/plugin";
    QDir().mkpath(directory + "/nodes");
    // The directory is recorded under the plug-in's name, and the lookup goes through that name,
    // so it must equal the pluginName set below.
    PlatformPrivate::get().addPluginDirectory("test.descriptions", directory);
    PluginNodes nodes;
    nodes.pluginName = "test.descriptions";

    // UTF-8, read up to a zero byte.
    QFile file(directory + "/nodes/huesaturation.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("<node><output/><input><f type=\"label\">Sättigung</f></input></node>").toUtf8());
    // The length is given because the text starts with a zero byte: 1 zero and the 7 characters of
    // "<junk/>" make 8. Built without a length, the array would end at the zero and nothing would
    // be written.
    file.write(QByteArray("\0<junk/>", 8));
    // Closing flushes the text to disk before the loader opens the same file.
    file.close();
    // The file name is the node name in lower case without blanks and slash: "Hue / Saturation" is
    // looked up as huesaturation.xml. The umlaut must survive the round trip, which shows that the
    // bytes are read as UTF-8.
    EXPECT_EQ(nodes.loadXmlFromFile("Hue / Saturation"),
              QString("<node><output/><input><f type=\"label\">Sättigung</f></input></node>"));

    // A missing file is reported with the name as given, and its stand-in is refused.
    StandardOutputCapture errors(StandardOutputCapture::Error);
    const QString missing = nodes.loadXmlFromFile("Curves / Levels");
    EXPECT_EQ(QString::fromUtf8(errors.finish()), "Unable to open XML file for node named Curves / Levels\n");
    EXPECT_EQ(missing, "<node></node>");
    const Creation refused = CreateCapturingErrors(missing);
    EXPECT_EQ(refused.node, nullptr);
    EXPECT_EQ(refused.errors, "Failed to create node type because of invalid XML:\n<node></node>\n");

    // A plug-in whose directory was never recorded has no descriptions, not
    // even files of that name in the current directory.
    QFile stray(QDir::current().filePath("huesaturation.xml"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("<node><output/><input/></node>");
    stray.close();
    PluginNodes unknown;
    unknown.pluginName = "test.unrecorded";
    StandardOutputCapture unrecorded(StandardOutputCapture::Error);
    EXPECT_EQ(unknown.loadXmlFromFile("Hue / Saturation"), "<node></node>");
    EXPECT_EQ(QString::fromUtf8(unrecorded.finish()), "Unable to open XML file for node named Hue / Saturation\n");
}

// ---------------------------------------------------------------- document rules

TEST(NodeDescription, DocumentRulesAndTheirMessages)
{
    // One row per rule. The message field holds just the first line of the expected error, since
    // the description itself follows it in the output.
    struct Case {
        const char* name;
        QString xml;
        // Empty: the node is built.
        QString message;
    };
    // Two different messages: this one is for text that parses but breaks the document rules, the
    // next one for text that the parser cannot read.
    const QString invalid = "Failed to create node type because of invalid XML:\n";
    const QString unparsable = "Unable to parse node XML:\n";
    // The accepted cases show what the rules look at: the document's first node must be the root,
    // and the root must have exactly two child nodes. A comment counts as a child, so input,
    // comment and output make three; line breaks and blanks do not. The names of root and children
    // are not checked here.
    const Case cases[] = {
        {"not well-formed", "<node><input></node>", unparsable},
        {"empty text", "", unparsable},
        {"comment between the lists is a third child", "<node><input/><!-- x --><output/></node>", invalid},
        {"one child", "<node><output/></node>", invalid},
        {"no children", "<node></node>", invalid},
        {"an XML declaration is the document's first node", "<?xml version=\"1.0\"?><node><input/><output/></node>",
         invalid},
        {"whitespace does not count", "<node>\n  <input/>\n  <output/>\n</node>", ""},
        {"unrelated second child", "<node><output><f name=\"image\"/></output><extra/></node>", ""},
        {"root name is free", "<anything><output/><input/></anything>", ""},
    };
    for (const Case& c : cases) {
        // A capture of its own for each case keeps the messages of one case out of the next.
        const Creation made = CreateCapturingErrors(c.xml);
        if (c.message.isEmpty()) {
            EXPECT_NE(made.node, nullptr) << c.name;
            // An accepted description must also be silent, so a warning on a good document fails
            // the test.
            EXPECT_EQ(made.errors, "") << c.name;
        } else {
            EXPECT_EQ(made.node, nullptr) << c.name;
            // The description is echoed unchanged and closed by a line break, which lets a plug-in
            // author find the offending text.
            EXPECT_EQ(made.errors, c.message + c.xml + "\n") << c.name;
        }
    }
}

// The inputs stand before the outputs in this description, yet both lists are numbered on their
// own from 0, so the order of the two lists in the document does not matter to callers.
TEST(NodeDescription, OutputsFirstThenInputsInDocumentOrder)
{
    // Element names of entries are free; names are lower-cased, texts kept; a
    // comment inside "input" is an unnamed image input.
    const NodePtr node = Create(R"(<node>
      <input><a name="Radius">Radius</a><!-- note --><b type="Label">A <![CDATA[<text>]]></b></input>
      <output><x name="Image">Image</x><y name="Mask">Mask &amp; more</y></output>
    </node>)");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->outputFieldCount(), 2u);
    EXPECT_EQ(node->outputNameOfFieldByIndex(0), "image");
    EXPECT_EQ(node->outputNameOfFieldByIndex(1), "mask");
    // Entities are decoded in display names, so "&amp;" arrives as a plain ampersand.
    EXPECT_EQ(node->outputDisplayNameOfFieldByIndex(1), "Mask & more");
    ASSERT_NE(node->outputAnchorOfFieldByIndex(1), nullptr);
    EXPECT_EQ(node->outputAnchorOfFieldByIndex(1)->direction(), Anchor::Output);

    ASSERT_EQ(node->inputFieldCount(), 3u);
    EXPECT_EQ(node->inputNameOfFieldByIndex(0), "radius");
    EXPECT_EQ(node->inputDisplayNameOfFieldByIndex(0), "Radius");
    ASSERT_NE(node->inputAnchorOfFieldByIndex(0), nullptr);
    EXPECT_EQ(node->inputAnchorOfFieldByIndex(0)->direction(), Anchor::Input);
    // The comment takes index 1 and moves the label behind it to index 2. Adding a comment inside
    // "input" therefore shifts the index of the rows that follow.
    EXPECT_EQ(node->inputNameOfFieldByIndex(1), "");
    EXPECT_EQ(node->inputDisplayNameOfFieldByIndex(1), "");
    EXPECT_NE(node->inputAnchorOfFieldByIndex(1), nullptr);
    ASSERT_NE(RowAt<LabelField>(*node, 2), nullptr);
    // Plain text and CDATA are joined into one display name: "A " and "<text>" give "A <text>".
    EXPECT_EQ(node->inputDisplayNameOfFieldByIndex(2), "A <text>");
    // Image inputs have an empty type, and the type written as "Label" is kept in lower case.
    EXPECT_EQ(node->inputTypes(), (std::vector<QString>{"", "", "label"}));

    // A list named twice: the later one wins, the missing one is empty.
    const NodePtr twice = Create("<node><input><f name=\"first\"/></input><input><f name=\"second\"/></input></node>");
    // The document has two children, so it passes although both are inputs. The first list is
    // replaced and not merged, which leaves one input named "second".
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->outputFieldCount(), 0u);
    ASSERT_EQ(twice->inputFieldCount(), 1u);
    EXPECT_EQ(twice->inputNameOfFieldByIndex(0), "second");
    // Names are compared as written.
    const NodePtr capitals = Create("<node><Input><f name=\"a\"/></Input><output/></node>");
    ASSERT_NE(capitals, nullptr);
    // The element "Input" is not taken for "input", so the node is built without inputs. Element
    // names of the lists are case-sensitive, unlike the types of the entries.
    EXPECT_EQ(capitals->inputFieldCount(), 0u);
}

TEST(NodeDescription, MalformedEntryRefusesTheWholeNode)
{
    // Index 2 is the entry of unknown type "knob". The entry before it is accepted in spite of its
    // capital letter, which shows that the message counts from 0 and points at the right one.
    const QString xml = Description("<f name=\"a\"/><f type=\"Slider\" name=\"b\"/><f type=\"knob\" name=\"c\"/>");
    StandardOutputCapture errors(StandardOutputCapture::Error);
    // This creation function returns a raw pointer of the wanted class. It is null here, so the
    // test has nothing to delete itself.
    CountedNode* node = CreateXmlNode<CountedNode>(xml);
    EXPECT_EQ(QString::fromUtf8(errors.finish()),
              "Failed to create node type because of malformed input field 2 in XML:\n" + xml + "\n");
    EXPECT_EQ(node, nullptr);
    // The partly built node goes with the event loop's deferred deletions.
    EXPECT_EQ(CountedNode::alive, 1);
    // No event loop runs in the test, so the pending deletion has to be delivered by hand. Without
    // this call the count would stay at 1.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CountedNode::alive, 0);

    // Also inside a field set; the index is that of the combo's entry. A
    // field-set combo box inside a set is not supported.
    for (const char* inner : {"<f type=\"knob\"/>", "<f type=\"fieldsetcombobox\"/>"}) {
        // The plain entry is index 0 and the combo box index 1. The bad row is the second one of
        // the second set, but the message still names 1, because rows inside sets are not counted
        // there.
        const QString nested = Description(
            QStringLiteral("<f/><f type=\"fieldsetcombobox\"><fieldset choice=\"a\"><f type=\"slider\"/></fieldset>"
                           "<fieldset choice=\"b\"><f type=\"label\"/>%1</fieldset></f>")
                .arg(inner));
        const Creation refused = CreateCapturingErrors(nested);
        EXPECT_EQ(refused.node, nullptr) << inner;
        EXPECT_EQ(refused.errors,
                  "Failed to create node type because of malformed input field 1 in XML:\n" + nested + "\n")
            << inner;
    }
    // Delivers the pending deletions of the two refused nodes, so that none are left over for a
    // later test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------- row types

TEST(NodeDescription, SliderAttributesAndDefaults)
{
    const NodePtr node = Create(Description(R"(
        <f type="slider" name="plain">Plain</f>
        <f type="SLIDER" name="decimal" mode="Decimal" value="2.5">Decimal</f>
        <f type="slider" name="float" mode="float" style="Stepper" postfix=" px">Float</f>
        <f type="slider" name="above" value="150">Above</f>
        <f type="slider" name="below" min="10" value="-5">Below</f>
        <f type="slider" name="emptymax" max="">Empty maximum</f>
        <f type="slider" name="emptyvalue" value="">Empty value</f>)"));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->inputFieldCount(), 7u);
    for (unsigned long i = 0; i < 7; ++i)
        ASSERT_NE(RowAt<SliderInputField>(*node, i), nullptr) << i;

    SliderInputField* plain = RowAt<SliderInputField>(*node, 0);
    // Without attributes the value is 50 within 0 ... 100, and it is handed out as text.
    EXPECT_EQ(plain->value(), "50");
    EXPECT_EQ(plain->slider()->valueAsInt64(), 50) << "integer numbers";
    EXPECT_EQ(SliderLabel(plain), "Plain: 50") << "no postfix";
    // The alignment of the label tells the two styles apart: at the top for the range bar, in the
    // middle for the stepper.
    EXPECT_EQ(plain->slider()->findChild<QLabel*>()->alignment(), Qt::AlignTop | Qt::AlignHCenter) << "range bar";

    EXPECT_DOUBLE_EQ(RowAt<SliderInputField>(*node, 1)->slider()->valueAsDouble(), 2.5);
    SliderInputField* stepper = RowAt<SliderInputField>(*node, 2);
    // Decimal sliders hold their number scaled by 1,000,000,000, so 50 reads as 50,000,000,000
    // here, while the integer slider above gives a plain 50.
    EXPECT_EQ(stepper->slider()->valueAsInt64(), 50'000'000'000) << "any mode but integer is decimal";
    EXPECT_EQ(SliderLabel(stepper), "Float: 50 px");
    EXPECT_EQ(stepper->slider()->findChild<QLabel*>()->alignment(), Qt::AlignCenter) << "stepper";

    // The range is 0 ... 100 unless given; a present but empty attribute is empty, not the default.
    EXPECT_EQ(node->inputValue(3), "100");
    // A value outside the range is moved to the nearest end: 150 becomes 100 in the row before,
    // and -5 becomes the minimum 10 here.
    EXPECT_EQ(node->inputValue(4), "10");
    // With an empty maximum the result is 0 and not the usual 50, and an empty value likewise
    // gives 0. Leaving an attribute out is thus different from leaving it empty.
    EXPECT_EQ(node->inputValue(5), "0");
    EXPECT_EQ(node->inputValue(6), "0");
    EXPECT_EQ(node->inputTypes()[1], "slider");
}

TEST(NodeDescription, GradientsOnlyWithStops)
{
    const NodePtr node = Create(Description(R"(
        <f type="slider" name="red" groovegradient="red">Red</f>
        <f type="slider" name="none" groovegradient="nocolour">None</f>)"));
    ASSERT_NE(node, nullptr);
    // Draws the slider into a picture and counts the pixels that are nearly pure red. The limits
    // on all three channels leave out grey and white parts as well as blended edges.
    const auto redShare = [](SliderInputField* row) {
        // A fixed size gives both sliders the same area to draw on, so their counts can be
        // compared.
        row->slider()->resize(200, 40);
        const QImage picture = row->slider()->grab().toImage();
        int red = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // The condition adds 1 or 0 to the count.
                red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return red;
    };
    EXPECT_GT(redShare(RowAt<SliderInputField>(*node, 0)), 100) << "the groove is red";
    // An unusable gradient text does not refuse the node; the row is built and simply gets no
    // gradient.
    EXPECT_EQ(redShare(RowAt<SliderInputField>(*node, 1)), 0) << "no valid colour leaves the slider's own groove";
}

TEST(NodeDescription, RangeSliderComboBoxColorAndOtherRows)
{
    const NodePtr node = Create(Description(R"(
        <f type="rangeslider" name="range">Range</f>
        <f type="rangeslider" name="narrow" min="10" max="90" left="20" right="30">Narrow</f>
        <f type="combobox" name="empty">Empty</f>
        <f type="combobox" name="blanks" choices="A, B,,--,C" initial="3">Blanks</f>
        <f type="combobox" name="outside" choices="A,B" initial="7" style="Thumbnails">Outside</f>
        <f type="combobox" name="unreadable" choices="A,B" initial="x1" style="LIST">Unreadable</f>
        <f type="color" name="default">Default</f>
        <f type="color" name="red" value="65535,0,0">Red</f>
        <f type="color" name="short" value="65535,0">Short</f>
        <f type="resource" name="resource">ignored</f>
        <f type="hidden" name="hidden">ignored</f>
        <f type="label" name="label">Some words</f>)"));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->inputFieldCount(), 12u);

    // Without left and right the handles stand at the ends of the range.
    EXPECT_EQ(node->inputValue(0).value<PrecisionRangeSlider::RangeValue>(),
              (PrecisionRangeSlider::RangeValue{"0", "100"}));
    EXPECT_EQ(node->inputValue(1).value<PrecisionRangeSlider::RangeValue>(),
              (PrecisionRangeSlider::RangeValue{"20", "30"}));

    // Choices keep empty parts and blanks; "--" is a separator in list style.
    EXPECT_EQ(RowAt<ComboBoxInputField>(*node, 2)->values(), (std::vector<QVariant>{QString()}));
    ComboBoxInputField* blanks = RowAt<ComboBoxInputField>(*node, 3);
    // The text splits into "A", " B", an empty part, "--" and "C". The separator reads back as an
    // empty value but keeps its place, so "C" has index 4.
    EXPECT_EQ(blanks->values(), (std::vector<QVariant>{"A", " B", "", "", "C"}));
    // The separator counts as an index, so initial="3" selects it and is not moved to a neighbour.
    EXPECT_EQ(blanks->currentIndex(), 3);
    EXPECT_EQ(blanks->displayStyle(), ComboBoxInputField::List);
    ComboBoxInputField* outside = RowAt<ComboBoxInputField>(*node, 4);
    // An initial index of 7 with two choices falls back to the first, as does the unreadable "x1"
    // in the next row.
    EXPECT_EQ(outside->currentIndex(), 0);
    EXPECT_EQ(outside->displayStyle(), ComboBoxInputField::Thumbnails);
    EXPECT_EQ(RowAt<ComboBoxInputField>(*node, 5)->currentIndex(), 0);
    EXPECT_EQ(RowAt<ComboBoxInputField>(*node, 5)->displayStyle(), ComboBoxInputField::List);

    // Channels run from 0 to 65535, so the default is opaque black.
    EXPECT_EQ(node->inputValue(6).value<Color>(), Color(0, 0, 0, 65535));
    // Three numbers are enough; alpha is then 65535.
    EXPECT_EQ(node->inputValue(7).value<Color>(), Color(65535, 0, 0, 65535));
    // Two numbers are too few, and the whole text is dropped: the result is the default black and
    // not a red made from the first number.
    EXPECT_EQ(node->inputValue(8).value<Color>(), Color(0, 0, 0, 65535));

    // The resource row owns a new, empty resource of the store.
    ResourceField* resource = RowAt<ResourceField>(*node, 9);
    ASSERT_NE(resource, nullptr);
    EXPECT_NE(resource->resource().value, 0u);
    // The text of a resource entry is not taken over as display name; the same holds for the
    // hidden row below.
    EXPECT_EQ(node->inputDisplayNameOfFieldByIndex(9), "");
    ImageInfo info;
    // Success shows that the store knows the identifier, which a number that is merely not zero
    // would not prove.
    EXPECT_TRUE(ResourceEngine::Get()->CopyImageInfo(resource->resource(), info));
    ASSERT_NE(RowAt<HiddenField>(*node, 10), nullptr);
    EXPECT_EQ(node->inputDisplayNameOfFieldByIndex(10), "");
    EXPECT_EQ(node->inputDisplayNameOfFieldByIndex(11), "Some words");
    EXPECT_EQ(node->inputTypes(),
              (std::vector<QString>{"rangeslider", "rangeslider", "combobox", "combobox", "combobox", "combobox",
                                    "color", "color", "color", "resource", "hidden", "label"}));
}

TEST(NodeDescription, PreviewRowOnlyWhereADescriptionPlacesIt)
{
    const NodePtr without = Create(Description("<f type=\"label\">Text</f>"));
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(without->inputFieldCount(), 1u);
    const auto children = without->childItems();
    // The child items are plain graphics items without a meta-object, so the search needs
    // dynamic_cast where RowAt can use qobject_cast.
    const auto preview = std::find_if(children.begin(), children.end(), [](QGraphicsItem* item) {
        return dynamic_cast<ImagePreviewField*>(item) != nullptr;
    });
    ASSERT_NE(preview, children.end()) << "the preview row stays a child item";
    // It must be hidden, or the node would show a row that has no index and that the description
    // did not ask for.
    EXPECT_FALSE((*preview)->isVisible());

    const NodePtr with = Create(Description("<f type=\"label\">Text</f><f type=\"preview\" name=\"x\">ignored</f>"));
    ASSERT_NE(with, nullptr);
    ASSERT_EQ(with->inputFieldCount(), 2u);
    ImagePreviewField* row = RowAt<ImagePreviewField>(*with, 1);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    // The name attribute "x" is ignored; the row keeps its fixed name.
    EXPECT_EQ(row->name(), "preview");
    EXPECT_EQ(with->inputTypes()[1], "preview");
}

// ---------------------------------------------------------------- field sets

TEST(NodeDescription, FieldSetComboBoxRowsAndMap)
{
    const NodePtr node = Create(FieldSetExample);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->inputFieldCount(), 5u);
    EXPECT_EQ(node->inputNameOfFieldByIndex(0), "image");
    EXPECT_EQ(node->inputNameOfFieldByIndex(1), "mode");
    EXPECT_EQ(node->inputDisplayNameOfFieldByIndex(1), "Mode") << "the last label";
    EXPECT_EQ(node->inputNameOfFieldByIndex(2), "amount");
    EXPECT_EQ(node->inputNameOfFieldByIndex(3), "mask");
    EXPECT_EQ(node->inputNameOfFieldByIndex(4), "overlay");
    // The combo box reports the type "combobox", so by type alone it cannot be told from an
    // ordinary one; the map of field sets makes the difference.
    EXPECT_EQ(node->inputTypes(), (std::vector<QString>{"", "combobox", "slider", "", ""}));
    // The key is the row of the combo box, the outer list has one entry per choice, and the inner
    // lists hold the rows of that choice. Here row 1 shows rows 2 and 3 for its first choice and
    // row 4 for its second.
    const std::map<unsigned long, std::vector<std::vector<unsigned long>>> expected = {{1, {{2, 3}, {4}}}};
    EXPECT_EQ(node->fieldSets(), expected);

    ComboBoxInputField* combo = RowAt<ComboBoxInputField>(*node, 1);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->values(), (std::vector<QVariant>{"Two rows", "One row"}));
    EXPECT_EQ(combo->displayStyle(), ComboBoxInputField::List);
    // Right after creation only the initial set shows.
    EXPECT_TRUE(node->inputRow(2)->isVisible());
    EXPECT_TRUE(node->inputRow(3)->isVisible());
    EXPECT_FALSE(node->inputRow(4)->isVisible());
}

// Two ways to change the choice are compared, through the row itself and through setInputValue.
// The log keeps signal names in order, because the order is part of what listeners may rely on.
TEST(NodeDescription, ChangingAFieldSetShowsItsRowsAndReportsTheHiddenInputs)
{
    const NodePtr node = Create(FieldSetExample);
    ASSERT_NE(node, nullptr);
    Anchor* mask = node->inputAnchorOfFieldByIndex(3);
    Anchor* overlay = node->inputAnchorOfFieldByIndex(4);
    // Taken while the first set is showing; the later heights are measured against it.
    const qreal twoRowsHeight = node->rect().height();

    // The user's choice: begin, the hidden inputs, the update, end.
    QStringList log;
    QObject::connect(node.get(), &Node::beginFieldsMadeUnavailable, [&] { log << "begin"; });
    QObject::connect(node.get(), &Node::fieldMadeUnavailable, [&](Node* n, Anchor* anchor) {
        EXPECT_EQ(n, node.get());
        // Anything that is neither of the two known anchors is logged as "other", so an unexpected
        // report makes the comparison fail.
        log << (anchor == mask ? "mask" : anchor == overlay ? "overlay" : "other");
    });
    QObject::connect(node.get(), &Node::updated, [&] { log << "updated"; });
    QObject::connect(node.get(), &Node::endFieldsMadeUnavailable, [&] { log << "end"; });
    // Changing the index on the row takes the path of a choice made in the interface.
    RowAt<ComboBoxInputField>(*node, 1)->setCurrentIndex(1);
    // The slider "amount" is hidden together with "mask" but not reported. The update comes before
    // "end", so it still belongs to the bracketed change.
    EXPECT_EQ(log, (QStringList{"begin", "mask", "updated", "end"}));
    EXPECT_FALSE(node->inputRow(2)->isVisible());
    EXPECT_FALSE(node->inputRow(3)->isVisible());
    EXPECT_TRUE(node->inputRow(4)->isVisible());
    EXPECT_LT(node->rect().height(), twoRowsHeight) << "hidden rows take no room";

    // Set as a value: the same visibility, without begin and end.
    log.clear();
    // The choice is given by its text, not its index: "Two rows" selects index 0.
    node->setInputValue(1, "Two rows");
    EXPECT_EQ(log, (QStringList{"overlay", "updated"}));
    EXPECT_TRUE(node->inputRow(3)->isVisible());
    EXPECT_FALSE(node->inputRow(4)->isVisible());
    EXPECT_DOUBLE_EQ(node->rect().height(), twoRowsHeight);

    // A text that no choice has leaves the choice and still announces the update.
    log.clear();
    // The text differs in its first letter alone, which shows that choices are compared with
    // regard to case.
    node->setInputValue(1, "two rows");
    EXPECT_EQ(node->inputValue(1), "Two rows");
    // The sets are applied again even though nothing changed, so "overlay", hidden already, is
    // reported once more. Listeners have to cope with repeated reports.
    EXPECT_EQ(log, (QStringList{"overlay", "updated"}));
}

TEST(NodeDescription, EveryFieldSetComboBoxIsAppliedOnEveryChange)
{
    const NodePtr node = Create(Description(R"(
        <f type="fieldsetcombobox" name="first">
          <fieldset choice="a"><f name="a1"/></fieldset><fieldset choice="b"><f name="b1"/></fieldset>
        </f>
        <f type="fieldsetcombobox" name="second" initial="1">
          <fieldset choice="c"><f name="c1"/><f type="label">label</f></fieldset><fieldset choice="d"><f name="d1"/></fieldset>
        </f>)"));
    ASSERT_NE(node, nullptr);
    // The second combo box gets row 3, because the rows of the first one's sets come before it: 0
    // first, 1 a1, 2 b1, 3 second, 4 c1, 5 label, 6 d1.
    const std::map<unsigned long, std::vector<std::vector<unsigned long>>> expected = {{0, {{1}, {2}}},
                                                                                       {3, {{4, 5}, {6}}}};
    EXPECT_EQ(node->fieldSets(), expected);
    // The first combo box has no initial attribute and shows its first set; the second starts with
    // its second set because of initial="1".
    EXPECT_TRUE(node->inputRow(1)->isVisible());
    EXPECT_FALSE(node->inputRow(4)->isVisible());
    EXPECT_FALSE(node->inputRow(5)->isVisible());
    EXPECT_TRUE(node->inputRow(6)->isVisible());

    QSignalSpy unavailable(node.get(), &Node::fieldMadeUnavailable);
    node->setInputValue(0, "b");
    // b1 is shown; a1 and, again, c1 are reported; the label has no anchor.
    ASSERT_EQ(unavailable.count(), 2);
    // The second argument of the signal is the anchor. The reports follow the row order of the
    // combo boxes, so a1 of the changed one comes before c1.
    EXPECT_EQ(unavailable[0][1].value<Anchor*>(), node->inputAnchorOfFieldByIndex(1));
    EXPECT_EQ(unavailable[1][1].value<Anchor*>(), node->inputAnchorOfFieldByIndex(4));
    EXPECT_TRUE(node->inputRow(2)->isVisible());
}

// ---------------------------------------------------------------- values

TEST(XmlNode, ValuesByTypeWithNeutralValuesForWrongTypes)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash = {};
    // The profile has to be registered before the node is built, so that the profile row can list
    // it and later accept its hash.
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::System, &adobeHash));
    const NodePtr node = Create(Description(R"(
        <f type="preview"/><f name="image">Image</f><f type="label">Text</f>
        <f type="slider" name="slider">Slider</f>
        <f type="rangeslider" name="range" min="10" max="90">Range</f>
        <f type="combobox" name="combo" choices="A,B">Combo</f>
        <f type="color" name="color">Color</f>
        <f type="colorprofile" name="profile">Profile</f>
        <f type="resource" name="resource"/>
        <f type="hidden" name="hidden"/>)"));
    ASSERT_NE(node, nullptr);
    QSignalSpy updated(node.get(), &Node::updated);

    struct Case {
        unsigned long index;
        QVariant set;
        QVariant expected;
    };
    // Lies inside the row's range of 10 to 90, so it must come back unchanged.
    const PrecisionRangeSlider::RangeValue range{"20", "70"};
    // Rows 0 to 2 hold no value and read back as an invalid variant. Where a type does not fit,
    // the row gets a neutral value and does not keep its old one: the range collapses to its
    // minimum, "10" to "10", the colour becomes opaque black and the resource 0. The text
    // "1,2,3,4" is refused as well, though a description may give a colour as text. The hidden row
    // stores the colour as it is.
    const Case cases[] = {
        {0, QString("x"), QVariant()},
        {1, QString("x"), QVariant()},
        {2, QString("x"), QVariant()},
        {3, QString("42"), QString("42")},
        {4, QVariant::fromValue(range), QVariant::fromValue(range)},
        {4, QString("no range"), QVariant::fromValue(PrecisionRangeSlider::RangeValue{"10", "10"})},
        {5, QString("B"), QString("B")},
        {6, QVariant::fromValue(Color(1, 2, 3, 4)), QVariant::fromValue(Color(1, 2, 3, 4))},
        {6, QString("1,2,3,4"), QVariant::fromValue(Color(0, 0, 0, 65535))},
        {7, ColorProfileHashToQByteArray(adobeHash), ColorProfileHashToQByteArray(adobeHash)},
        {8, QVariant::fromValue(ResourceId(77)), QVariant::fromValue(ResourceId(77))},
        {8, QString("not a number"), QVariant::fromValue(ResourceId(0))},
        {9, QVariant::fromValue(Color(5, 6, 7, 8)), QVariant::fromValue(Color(5, 6, 7, 8))},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count below belongs to a single write.
        updated.clear();
        node->setInputValue(c.index, c.set);
        const QVariant value = node->inputValue(int(c.index));
        // A range is taken out of the variant and compared as its own type; the other values can
        // be compared as variants.
        if (c.expected.userType() == qMetaTypeId<PrecisionRangeSlider::RangeValue>())
            EXPECT_EQ(value.value<PrecisionRangeSlider::RangeValue>(),
                      c.expected.value<PrecisionRangeSlider::RangeValue>());
        else
            EXPECT_EQ(value, c.expected) << "row " << c.index;
        // One announcement per write, also where the row reports its own change.
        EXPECT_EQ(updated.count(), 1) << "row " << c.index;
        EXPECT_EQ(updated.last()[0].value<Node*>(), node.get());
    }
    updated.clear();
    node->setInputValue(1, QString("x"));
    EXPECT_EQ(updated.count(), 1) << "a row without value still announces the write";
}

TEST(XmlNode, IndicesPastTheRowsAreCheckedAndReported)
{
    const NodePtr node = Create(Description("<f type=\"slider\" name=\"a\">A</f>"));
    ASSERT_NE(node, nullptr);
    // The warning identifies the node by this name, so it must be set before the writes below.
    node->setName("test.node.sample");
    EXPECT_FALSE(node->inputValue(1).isValid());
    // Reading takes a signed index, so a negative one is possible and must give an invalid value
    // too.
    EXPECT_FALSE(node->inputValue(-1).isValid());

    QSignalSpy updated(node.get(), &Node::updated);
    StandardOutputCapture output;
    node->setInputValue(1, "5");
    // The largest unsigned long, 2^64 - 1 in the expected text. A check written as index + 1 would
    // wrap to 0 and let it through.
    node->setInputValue(~0ul, "5");
    EXPECT_EQ(QString::fromUtf8(output.finish()),
              "Warning: Node \"test.node.sample\" has no input field 1 to set (it has 1).\n"
              "Warning: Node \"test.node.sample\" has no input field 18446744073709551615 to set (it has 1).\n");
    // A refused write changes nothing and so announces nothing, unlike a write to an existing row
    // without a value.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(node->inputValue(0), "50");
}

TEST(XmlNode, EveryWiredRowAnnouncesItsChanges)
{
    const NodePtr node = Create(Description(R"(
        <f type="slider" name="slider">S</f><f type="rangeslider" name="range">R</f>
        <f type="combobox" name="combo" choices="A,B" style="thumbnails">C</f>
        <f type="color" name="color">Co</f><f type="colorprofile" name="profile">P</f>
        <f type="resource" name="resource"/><f type="hidden" name="hidden"/>)"));
    ASSERT_NE(node, nullptr);
    QSignalSpy updated(node.get(), &Node::updated);
    // The signals are emitted directly, without changing a value. This tests the connection from
    // each row to the node and nothing else.
    Q_EMIT RowAt<SliderInputField>(*node, 0)->valueChanged();
    Q_EMIT RowAt<RangeSliderInputField>(*node, 1)->valueChanged();
    Q_EMIT RowAt<ComboBoxInputField>(*node, 2)->currentIndexChanged(1);
    Q_EMIT RowAt<ColorField>(*node, 3)->valueChanged();
    Q_EMIT RowAt<ColorProfileField>(*node, 4)->currentIndexChanged(0);
    EXPECT_EQ(updated.count(), 5);
    // Resource and hidden rows are written by code only.
    RowAt<ResourceField>(*node, 5)->setResource(Vellora::ResourceId(3));
    RowAt<HiddenField>(*node, 6)->setValue(3);
    EXPECT_EQ(updated.count(), 5);

    // A thumbnail combo box's request reaches the node's own signal.
    QSignalSpy thumbnails(node.get(), qOverload<PreviewNode*, QString, std::vector<QVariant>>(
                                          &PreviewNode::thumbnailsRequested));
    ComboBoxInputField* combo = RowAt<ComboBoxInputField>(*node, 2);
    Q_EMIT combo->thumbnailsRequested(combo);
    ASSERT_EQ(thumbnails.count(), 1);
    // The second argument is the name of the row, which tells a listener which combo box asked.
    EXPECT_EQ(thumbnails[0][1].toString(), "combo");
}

TEST(XmlNode, ColorProfileRowsListTheRgbProfilesAndFollowTheRegistry)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    ColorProfileHash adobeHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::System, &adobeHash));
    // The hash is not needed later, so none is requested. This profile is there to prove that the
    // rows leave it out.
    ASSERT_TRUE(ColorManager::addColorProfile(cmyk, ColorManager::ColorProfile::System, nullptr));

    const NodePtr node = Create(Description("<f type=\"colorprofile\" name=\"a\">A</f><f type=\"colorprofile\" "
                                            "name=\"b\">B</f>"));
    ASSERT_NE(node, nullptr);
    std::vector<std::pair<QString, ColorProfileHash>> expected;
    // The expected list comes from the registry itself, so the test holds whatever other profiles
    // are registered at this point. It asks for RGB profiles from all three origins, in sorted
    // order.
    ColorManager::colorProfileNamesAndHashesSorted(
        expected, {ColorManager::ColorProfile::RGB},
        {ColorManager::ColorProfile::BuiltIn, ColorManager::ColorProfile::System, ColorManager::ColorProfile::User});
    std::vector<QVariant> names;
    for (const auto& profile : expected)
        names.push_back(profile.first);
    // Already listed when create returns; no CMYK profile among them.
    EXPECT_EQ(RowAt<ColorProfileField>(*node, 0)->values(), names);
    EXPECT_EQ(RowAt<ColorProfileField>(*node, 1)->values(), names);

    // The second row must have the profile selected before it is removed, or the fallback would
    // not be exercised.
    node->setInputValue(1, ColorProfileHashToQByteArray(adobeHash));
    EXPECT_EQ(node->inputValue(1), ColorProfileHashToQByteArray(adobeHash));
    ColorManager::removeColorProfile(adobeHash, ColorManager::ColorProfile::System);
    // Created after the write above, so that the spy counts what the refresh sends and not the
    // selection.
    QSignalSpy updated(node.get(), &Node::updated);
    // The test asks for the refresh itself; it makes the rows read the registry again and replace
    // choices that have gone.
    node->availableColorProfilesChanged();
    EXPECT_EQ(node->inputValue(1), ColorProfileHashToQByteArray(DefaultDisplayProfileHash))
        << "a profile that went falls back to the default display profile";
    // One entry fewer than before: the removed profile is gone from the list, not just deselected.
    EXPECT_EQ(RowAt<ColorProfileField>(*node, 1)->values().size(), names.size() - 1);
    EXPECT_EQ(updated.count(), 0) << "a refresh is no edit";
}
