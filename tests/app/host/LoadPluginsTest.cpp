// LoadPlugins inside a test process, which never set up the platform layer:
// it registers the meta types, the seven built-in value types and the two
// built-in node types, and looks for no plug-in at all. Loading real plug-in
// libraries is PluginHostTest's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QVariant>

#include <CL/opencl.hpp>

#include <cstdint>
#include <limits>
#include <memory>

#include "app/host/BuiltInNodeTypes.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/host/LoadPlugins.h"
#include "app/engine/QVariantUtility.h"
#include "app/graph/GroupNode.h"
#include "app/graph/RenderNode.h"
#include "app/snapshot/State.h"
#include "app/project/XmlGraphState.h"
#include "core/image/Color.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/GradientStops.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/ResourceEngine.h"
#include "core/image/transform/TransformMatrix.h"
#include "core/image/transform/TransformSeries.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

// Sends a node id through a queued connection made by signature, which finds
// the argument's type by its name.
class IdSender : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // The parameter is spelled std::uint64_t on purpose: a connection made with SIGNAL() matches
    // the text of the signature, and the queued call then asks QMetaType for a type of that very
    // name.
    void sent(std::uint64_t id);
};

// Keeps the last id delivered and counts deliveries, so a test can tell a call that never came
// from one that carried a wrong value.
class IdReceiver : public QObject {
    Q_OBJECT
public:
    std::uint64_t received = 0;
    int calls = 0;
public Q_SLOTS:
    // The parameter must be spelled as in IdSender::sent, since SLOT() finds this slot by text and
    // connect fails when the two argument lists do not match.
    void take(std::uint64_t id)
    {
        received = id;
        ++calls;
    }
};

// Runs LoadPlugins and hands back what it wrote to standard output, so a caller can require
// silence by comparing with an empty array. The serialiser may be null; plugins is filled in
// place.
QByteArray loadPlugins(XmlGraphState* serialiser, Plugins& plugins)
{
    // Has to exist before the call below, or the loader's messages would go past it.
    VelloraTest::StandardOutputCapture output;
    LoadPlugins(serialiser, plugins);
    return output.finish();
}

} // namespace

TEST(LoadPlugins, WithoutPlatformSetupOnlyTheBuiltInTypesAreRegistered)
{
    XmlGraphState serialiser;
    Plugins plugins;
    // Silence here means that no type was reported as registered twice and no library as failing
    // to load.
    EXPECT_EQ(loadPlugins(&serialiser, plugins), QByteArray());
    EXPECT_TRUE(plugins.plugins.empty());
    EXPECT_TRUE(plugins.modes.empty());

    PixelNodeEngine* engine = PixelNodeEngine::Get();
    const std::vector<PixelNodeEngine::NodeInfo> utility = engine->NodesByCategory("Utility");
    // An assertion that ends the test, because the next lines index element 0.
    ASSERT_EQ(utility.size(), 1u);
    EXPECT_EQ(utility[0].id, "group");
    EXPECT_EQ(utility[0].name, "Group");
    const std::vector<PixelNodeEngine::NodeInfo> unnamed = engine->NodesByCategory(QString());
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_EQ(unnamed[0].id, "render");
    EXPECT_EQ(unnamed[0].name, "Render");

    // 5 is binary 101 and shares no bit with 2, so the second check fails. The group type has
    // flags 0: asking for 0 must succeed and asking for 1 must not, which a test for a shared bit
    // would get wrong, as 0 & 0 is 0.
    EXPECT_TRUE(engine->IsNodeFlagSet("render", 5));
    EXPECT_FALSE(engine->IsNodeFlagSet("render", 2));
    EXPECT_TRUE(engine->IsNodeFlagSet("group", 0));
    EXPECT_FALSE(engine->IsNodeFlagSet("group", 1));

    // The test owns the node it gets from CreateNode. The cast yields null both for a missing node
    // and for one of another class, and the assertion then stops before the node is used.
    std::unique_ptr<Vellora::Node> group(engine->CreateNode("group"));
    ASSERT_NE(dynamic_cast<NodeNetwork::GroupNode*>(group.get()), nullptr);
    EXPECT_EQ(group->header(), "Group");
    EXPECT_EQ(group->name(), "group");
    EXPECT_EQ(group->parentItem(), nullptr);
    std::unique_ptr<Vellora::Node> render(engine->CreateNode("render"));
    ASSERT_NE(dynamic_cast<RenderNode*>(render.get()), nullptr);
    EXPECT_EQ(render->header(), "Render");

    // Neither built-in type runs anything: a run leaves the record alone and succeeds.
    Vellora::NodeData data;
    data.type = "group";
    // Gives the run an input, so that a node type passing its inputs on would show up in the
    // outputs checked below.
    data.inputs.insert("image", 1);
    Vellora::FieldUpdateRectMap outputRegions;
    EXPECT_TRUE(engine->RunNode(&data, Vellora::RunSettings(), {}, outputRegions, Vellora::RunStatus()));
    EXPECT_TRUE(data.outputs.isEmpty());

    // The seven built-in value types, each with its bare key and its equality.
    // A matrix made by default holds whatever the memory held, so it gets a value.
    const std::pair<QVariant, const char*> keys[] = {
        {QVariant::fromValue(Vellora::Curve()), "curve"},
        {QVariant::fromValue(Vellora::Curves()), "curves"},
        {QVariant::fromValue(Vellora::PrecisionRangeSlider::RangeValue()), "range"},
        {QVariant::fromValue(Vellora::Color()), "color"},
        {QVariant::fromValue(Vellora::GradientStops()), "gradient_stops"},
        {QVariant::fromValue(Vellora::ResourceId()), "resource"},
        {QVariant::fromValue<Vellora::TransformMatrix>(Vellora::TransformMatrix::Identity()), "transform_matrix"},
    };
    for (const auto& [value, key] : keys) {
        const XmlGraphState::TypeSaveInfo* info = serialiser.saveInfo(value.userType());
        // The lookup goes by the runtime type id, and info is dereferenced on the next line, so a
        // missing entry has to end the test here.
        ASSERT_NE(info, nullptr) << key;
        EXPECT_EQ(info->key, key);
        EXPECT_NE(serialiser.loadFunction(key), nullptr) << key;
        // A fresh capture per value ties output to one key. Comparing a type without a registered
        // equality returns false and prints a warning, so both the result and the silence are
        // checked.
        VelloraTest::StandardOutputCapture output;
        EXPECT_TRUE(QVariantUtility::compare(value, value)) << key;
        EXPECT_EQ(output.finish(), QByteArray()) << key;
    }
}

TEST(LoadPlugins, WithoutASerialiserTheOtherRegistriesAreStillFilled)
{
    Plugins plugins;
    EXPECT_EQ(loadPlugins(nullptr, plugins), QByteArray());
    const QVariant red = QVariant::fromValue(Vellora::Color(65535, 0, 0, 65535));
    // Comparing a value with itself still proves something: without a registered equality for the
    // type the answer would be false.
    EXPECT_TRUE(QVariantUtility::compare(red, red));
    EXPECT_TRUE(PixelNodeEngine::Get()->IsNodeFlagSet("render", 5));
}

TEST(LoadPlugins, MetaTypeNamesResolve)
{
    // Shows that the name comes from loading. Qt's type registry is shared by the whole process,
    // so this holds only while nothing in the process has loaded plug-ins yet.
    EXPECT_EQ(QMetaType::type("Curve"), QMetaType::UnknownType);
    Plugins plugins;
    loadPlugins(nullptr, plugins);

    // Names of a type declared to Qt are aliases of it.
    const std::pair<const char*, int> aliases[] = {
        {"Rect", qMetaTypeId<Vellora::Rect>()},
        {"Vellora::Rect", qMetaTypeId<Vellora::Rect>()},
        {"Curve", qMetaTypeId<Vellora::Curve>()},
        {"Vellora::Curve", qMetaTypeId<Vellora::Curve>()},
        {"Curves", qMetaTypeId<Vellora::Curves>()},
        {"RangeValue", qMetaTypeId<Vellora::PrecisionRangeSlider::RangeValue>()},
        {"Vellora::PrecisionRangeSlider::RangeValue", qMetaTypeId<Vellora::PrecisionRangeSlider::RangeValue>()},
        {"Color", qMetaTypeId<Vellora::Color>()},
        {"Vellora::Color", qMetaTypeId<Vellora::Color>()},
        {"ImagePtr", qMetaTypeId<Vellora::ImagePtr>()},
        {"Vellora::ImagePtr", qMetaTypeId<Vellora::ImagePtr>()},
        {"FieldUpdateRectMap", qMetaTypeId<Vellora::FieldUpdateRectMap>()},
        {"Vellora::FieldUpdateRectMap", qMetaTypeId<Vellora::FieldUpdateRectMap>()},
        {"GradientStops", qMetaTypeId<Vellora::GradientStops>()},
        {"ResourceId", qMetaTypeId<Vellora::ResourceId>()},
        {"Vellora::ResourceId", qMetaTypeId<Vellora::ResourceId>()},
        {"TransformMatrix", qMetaTypeId<Vellora::TransformMatrix>()},
        {"Vellora::TransformMatrix", qMetaTypeId<Vellora::TransformMatrix>()},
        {"NodeNetwork::State", qMetaTypeId<NodeNetwork::State>()},
        {"NameBuilderWidget::State", qMetaTypeId<QList<QHash<QString, QString>>>()},
    };
    // An unregistered name gives UnknownType, which equals none of the ids in the table, so a
    // missing alias fails with its name in the message.
    for (const auto& [name, type] : aliases)
        EXPECT_EQ(QMetaType::type(name), type) << name;

    // Types without a declaration get a type of their own under each name.
    const int series = QMetaType::type("TransformSeries");
    // Both names are known but have different ids, so a variant made under one is not of the
    // other's type. Without a declaration qMetaTypeId cannot be used on the type, and the size is
    // what links an id to the C++ type.
    const int qualifiedSeries = QMetaType::type("Vellora::TransformSeries");
    EXPECT_NE(series, QMetaType::UnknownType);
    EXPECT_NE(qualifiedSeries, QMetaType::UnknownType);
    EXPECT_NE(series, qualifiedSeries);
    EXPECT_EQ(QMetaType::sizeOf(series), int(sizeof(Vellora::TransformSeries)));
    const int format = QMetaType::type("ResourceEngine::Format");
    EXPECT_NE(format, QMetaType::UnknownType);
    EXPECT_EQ(QMetaType::sizeOf(format), int(sizeof(ResourceEngine::Format)));
    const int status = QMetaType::type("Vellora::ThreadedOperationStatus*");
    EXPECT_NE(status, QMetaType::UnknownType);
    EXPECT_EQ(QMetaType::sizeOf(status), int(sizeof(Vellora::ThreadedOperationStatus*)));
    const int buffer = QMetaType::type("cl::Buffer");
    EXPECT_NE(buffer, QMetaType::UnknownType);
    EXPECT_EQ(QMetaType::sizeOf(buffer), int(sizeof(cl::Buffer)));
}

// The node-id type is registered as itself, so its name, its id and values
// made by either agree, and queued signals carry ids whole.
TEST(LoadPlugins, NodeIdsKeepTheirOwnType)
{
    // Must run before loadPlugins, and in a process that has not loaded before, for the same
    // reason as the check on "Curve".
    EXPECT_EQ(QMetaType::type("std::uint64_t"), QMetaType::UnknownType);
    Plugins plugins;
    loadPlugins(nullptr, plugins);

    // On 64-bit Linux std::uint64_t is unsigned long while Qt's quint64 is unsigned long long, two
    // distinct meta types of equal size. An alias to the wrong one would fail here.
    EXPECT_EQ(QMetaType::type("std::uint64_t"), qMetaTypeId<std::uint64_t>());
    // All 64 bits are set, so a passage through 32 bits would show: it would leave 4294967295.
    std::uint64_t id = std::numeric_limits<std::uint64_t>::max();
    const QVariant byName(QMetaType::type("std::uint64_t"), &id);
    EXPECT_TRUE(QVariantUtility::compare(byName, QVariant::fromValue(id)));

    IdSender sender;
    IdReceiver receiver;
    // For a queued connection Qt resolves the argument types while connecting and refuses unknown
    // ones, so loading has to come first.
    ASSERT_TRUE(QObject::connect(&sender, SIGNAL(sent(std::uint64_t)), &receiver, SLOT(take(std::uint64_t)),
                                 Qt::QueuedConnection));
    Q_EMIT sender.sent(id);
    // Emitting only posts a copy of the id; the slot runs when the events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.received, id);
}

// A resource id in a field value is recognised by its type alone: it is a
// user type of its own under both names, and a plain unsigned number is not
// one, neither for the project writer nor when cast.
TEST(LoadPlugins, ResourceIdsAreAUserTypeOfTheirOwn)
{
    XmlGraphState serialiser;
    Plugins plugins;
    loadPlugins(&serialiser, plugins);

    const QVariant resource = QVariant::fromValue(Vellora::ResourceId(7));
    EXPECT_EQ(resource.type(), QVariant::UserType);
    // Were ResourceId a mere typedef of unsigned int, its id would be UInt and the two could not
    // be told apart in a variant.
    EXPECT_NE(resource.userType(), int(QMetaType::UInt));
    EXPECT_EQ(QMetaType::type("Vellora::ResourceId"), resource.userType());
    EXPECT_EQ(QMetaType::type("ResourceId"), resource.userType());
    // The short name is an alias and does not replace the name Qt reports for the id.
    EXPECT_STREQ(QMetaType::typeName(resource.userType()), "Vellora::ResourceId");

    // A value made by name is the same value.
    Vellora::ResourceId id(7);
    const QVariant byName(QMetaType::type("ResourceId"), &id);
    EXPECT_EQ(byName.userType(), resource.userType());
    EXPECT_TRUE(QVariantUtility::compare(byName, resource));
    // 8 against 7 shows that the contents are compared and not just the types.
    EXPECT_FALSE(QVariantUtility::compare(QVariant::fromValue(Vellora::ResourceId(8)), resource));

    QDomDocument document;
    const QDomElement written = serialiser.writeRegisteredValue(document, resource);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.attribute("type"), "resource");
    EXPECT_EQ(written.text(), "7");
    // The same number as a plain unsigned has no registered writer, so a null element comes back.
    // The cast below finds no conversion either and yields a default ResourceId, not
    // ResourceId(7).
    EXPECT_TRUE(serialiser.writeRegisteredValue(document, QVariant(7u)).isNull());
    EXPECT_EQ(qvariant_cast<Vellora::ResourceId>(QVariant(7u)), Vellora::ResourceId());
}

// The id is the plug-in's name unchanged, dots included, then ".node." and the filtered display
// name. For "Ünï 2" the two accented letters and the space drop out, leaving "n2". Filtering can
// make names collide: "Soft Proof" and "softproof" give one id, as do "!!!" and an empty name,
// which leave nothing after the last dot.
TEST(MakePluginNodeId, KeepsTheAsciiLettersAndDigitsInLowerCase)
{
    Vellora::PluginInfo core;
    core.name = "quorvane.core";
    const std::pair<QString, QString> cases[] = {
        {"Blend", "quorvane.core.node.blend"},
        {"Color Profile", "quorvane.core.node.colorprofile"},
        {"Hue / Saturation", "quorvane.core.node.huesaturation"},
        {QString::fromUtf8("Ünï 2"), "quorvane.core.node.n2"},
        {"!!!", "quorvane.core.node."},
        {"", "quorvane.core.node."},
        {"Soft Proof", "quorvane.core.node.softproof"},
        {"softproof", "quorvane.core.node.softproof"},
        {QString::fromUtf8("Ｂlend 𝟚x9"), "quorvane.core.node.lendx9"},
    };
    // The last case holds a full-width letter and a digit outside the basic plane. Unicode counts
    // both as letter or digit, so a filter built on Unicode classes would keep them, whereas
    // "lendx9" requires ASCII.
    for (const auto& [name, id] : cases)
        EXPECT_EQ(MakePluginNodeId(core, name), id) << name.toStdString();
}

#include "LoadPluginsTest.moc"
