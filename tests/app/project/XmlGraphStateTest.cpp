// The project serialiser's registry of value-type codecs and plug-ins: keys,
// warnings, which registration wins, and the two roads a value takes: into a
// written "input" element and out of a read one.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QVariant>

#include "app/host/BuiltInValueTypes.h"
#include "app/host/LoadPlugins.h"
#include "app/project/XmlGraphState.h"
#include "core/image/Color.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/XmlHelpers.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/TestEnvironment.h"

namespace {

// A plug-in's value type.
struct Weight {
    // Zero is also what loadWeight yields when the grams text is absent or not a number, since
    // QString::toInt returns 0 on failure.
    int grams = 0;
};
// Registered with Qt, never with the serialiser.
struct Unwritten {
    int value = 0;
};

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope; that is why the unnamed
// namespace closes before it and opens again after.
Q_DECLARE_METATYPE(Weight)
Q_DECLARE_METATYPE(Unwritten)

namespace {

using VelloraTest::StandardOutputCapture;

// What the last reader call received.
struct ReaderCall {
    // Tag of the reader that ran: "weight", "other" or "color". Empty means no reader has run
    // since the last reset.
    QString reader;
    QString text;
    QString pluginVersion;
    QString xmlFormatVersion;
};
// The codecs are plain functions and can't carry state, so the readers report here. A test that
// checks it must assign {} first, or a call left from an earlier case could pass for a new one.
ReaderCall lastCall;

void saveWeight(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    // Adds a child to the element it is given and keeps that element, unlike the colour's writer,
    // which puts another in its place; the two cover both ways a writer may treat its reference.
    element.appendChild(Vellora::TextElement(document, "grams", QString::number(qvariant_cast<Weight>(value).grams)));
}

QVariant loadWeight(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion)
{
    lastCall = {"weight", Vellora::NodeTextValue(element.firstChildElement("grams")), pluginVersion, xmlFormatVersion};
    return QVariant::fromValue(Weight{Vellora::NodeTextValue(element.firstChildElement("grams")).toInt()});
}

// A second codec for the same type, from a conflicting plug-in.
void saveOtherWeight(QDomDocument& document, QDomElement& element, const QVariant&)
{
    // The value is ignored. This pair exists to differ from saveWeight and loadWeight, so that
    // comparing function pointers shows which registration was kept.
    element.appendChild(document.createElement("other"));
}

QVariant loadOtherWeight(const QDomNode&, const QString& pluginVersion, const QString& xmlFormatVersion)
{
    lastCall = {"other", QString(), pluginVersion, xmlFormatVersion};
    return QVariant();
}

QVariant loadColor(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion)
{
    lastCall = {"color", Vellora::NodeTextValue(element), pluginVersion, xmlFormatVersion};
    // The value comes from the real colour reader; the wrapper just records the call, so a test
    // can see the versions that were passed.
    return ReadColorValue(element, pluginVersion, xmlFormatVersion);
}

// Has to run before registerType, which finds a type by its Qt name and turns unknown names away
// with a warning. Each test may call it again: Qt gives the same id for a type and name it already
// knows.
void registerTypes()
{
    qRegisterMetaType<Weight>("Weight");
    qRegisterMetaType<Unwritten>("Unwritten");
    qRegisterMetaType<Vellora::Color>("Color");
}

QDomElement parsed(const QString& xml)
{
    QDomDocument document;
    EXPECT_TRUE(document.setContent(xml)) << xml.toStdString();
    // The element outlives the local document because QDom handles share reference-counted nodes.
    // Malformed XML fails the expectation but doesn't stop the test, and a null element is
    // returned.
    return document.documentElement();
}

// xmllint's answer to an XPath expression over the written element, saved as a file.
QString xpath(const QDomElement& element, const QString& expression)
{
    QDomDocument document;
    // A node belongs to the document that made it, so a deep copy is imported to serve as root.
    // The caller's element stays where it was and can be queried again.
    document.appendChild(document.importNode(element, true));
    const QString path = VelloraTest::temporaryRoot() + "/input.xml";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(document.toByteArray(4));
    // Closing flushes the buffered bytes; xmllint, a separate process, could otherwise read an
    // empty or partial file.
    file.close();
    QProcess xmllint;
    xmllint.start("xmllint", {"--xpath", expression, path});
    EXPECT_TRUE(xmllint.waitForFinished(VelloraTest::HangTimeoutMs));
    // Drops the newline xmllint prints after its result, so that callers can compare with the bare
    // value.
    return QString::fromUtf8(xmllint.readAllStandardOutput()).chopped(1);
}

} // namespace

// A null plug-in id gives the bare XML name as key, "color"; with an id the key is id, ".type."
// and name, so "vellora.scales" and "weight" make "vellora.scales.type.weight".
TEST(XmlGraphState, KeysAreTheXmlNameOrThePluginsTypeName)
{
    registerTypes();
    XmlGraphState serialiser;
    StandardOutputCapture output;
    serialiser.registerType(QString(), "Color", "color", WriteColorValue, loadColor);
    serialiser.registerType("vellora.scales", "Weight", "weight", saveWeight, loadWeight);
    EXPECT_EQ(output.finish(), QByteArray());

    ASSERT_NE(serialiser.saveInfo(qMetaTypeId<Vellora::Color>()), nullptr);
    EXPECT_EQ(serialiser.saveInfo(qMetaTypeId<Vellora::Color>())->key, "color");
    EXPECT_EQ(serialiser.saveInfo(qMetaTypeId<Vellora::Color>())->saveFunction, WriteColorValue);
    EXPECT_EQ(serialiser.loadFunction("color"), loadColor);
    ASSERT_NE(serialiser.saveInfo(qMetaTypeId<Weight>()), nullptr);
    EXPECT_EQ(serialiser.saveInfo(qMetaTypeId<Weight>())->key, "vellora.scales.type.weight");
    EXPECT_EQ(serialiser.loadFunction("vellora.scales.type.weight"), loadWeight);
    // Being known to Qt is not enough: a type without a registered codec has no save entry.
    // Likewise the bare "weight" below finds nothing, as a plug-in's reader is reached by its full
    // key.
    EXPECT_EQ(serialiser.saveInfo(qMetaTypeId<Unwritten>()), nullptr);
    EXPECT_EQ(serialiser.loadFunction("weight"), nullptr);
}

TEST(XmlGraphState, RefusedRegistrationsWarnAndTheFirstStays)
{
    registerTypes();
    XmlGraphState serialiser;
    // Registered before the capture starts, so the text compared below holds the output of the two
    // refused calls alone.
    serialiser.registerType("vellora.scales", "Weight", "weight", saveWeight, loadWeight);

    StandardOutputCapture output;
    serialiser.registerType("vellora.unknown", "NoSuchType", "nothing", saveWeight, loadWeight);
    serialiser.registerType("vellora.other", "Weight", "weight", saveOtherWeight, loadOtherWeight);
    EXPECT_EQ(output.finish(),
              "Warning: Tried to register an unknown QMetaType \"NoSuchType\". Did you forget to call "
              "qRegisterMetaType(...)?\n"
              "Warning: Tried to re-register type \"Weight\". Are there conflicting plugins?\n");

    EXPECT_EQ(serialiser.loadFunction("vellora.unknown.type.nothing"), nullptr);
    // The refused plug-in gets no reader even under its own unused key. Keeping one half of it
    // would leave a reader for a key that no writer here produces.
    EXPECT_EQ(serialiser.loadFunction("vellora.other.type.weight"), nullptr);
    EXPECT_EQ(serialiser.saveInfo(qMetaTypeId<Weight>())->key, "vellora.scales.type.weight");
    EXPECT_EQ(serialiser.saveInfo(qMetaTypeId<Weight>())->saveFunction, saveWeight);
    EXPECT_EQ(serialiser.loadFunction("vellora.scales.type.weight"), loadWeight);
}

TEST(XmlGraphState, ALaterPluginRecordOfTheSameNameWins)
{
    Plugins plugins;
    plugins.plugins.resize(3);
    plugins.plugins[0].name = "vellora.a";
    plugins.plugins[0].version = "1";
    plugins.plugins[1].name = "vellora.b";
    plugins.plugins[2].name = "vellora.a";
    plugins.plugins[2].version = "2";
    // Only the later "vellora.a" record has a node, so version "2" together with one node shows
    // that the whole record was replaced.
    plugins.plugins[2].nodes.insert("vellora.a.node.x", {"vellora.a.node.x", "X", {}});

    XmlGraphState serialiser;
    serialiser.registerPlugins(plugins);
    ASSERT_NE(serialiser.plugin("vellora.a"), nullptr);
    EXPECT_EQ(serialiser.plugin("vellora.a")->version, "2");
    EXPECT_EQ(serialiser.plugin("vellora.a")->nodes.size(), 1);
    EXPECT_NE(serialiser.plugin("vellora.b"), nullptr);
    // Plug-in names are matched exactly: neither other capitals nor a leading part of the name
    // finds a record.
    EXPECT_EQ(serialiser.plugin("Vellora.A"), nullptr);
    EXPECT_EQ(serialiser.plugin("vellora"), nullptr);
}

TEST(XmlGraphState, RegisteredValuesAreWrittenWithTheirKey)
{
    registerTypes();
    XmlGraphState serialiser;
    serialiser.registerType(QString(), "Vellora::Color", "color", WriteColorValue, ReadColorValue);
    serialiser.registerType("Vellora.Scales", "Weight", "Weight", saveWeight, loadWeight);

    QDomDocument document;
    // The colour's writer replaces the element; the key goes on the one it left.
    const QDomElement color = serialiser.writeRegisteredValue(document, QVariant::fromValue(Vellora::Color(1, 2, 3, 4)));
    ASSERT_FALSE(color.isNull());
    EXPECT_EQ(xpath(color, "concat(name(/*), '|', /*/@type, '|', string(/*))"), "input|color|1,2,3,4");

    // A key with capitals is written as registered.
    const QDomElement weight = serialiser.writeRegisteredValue(document, QVariant::fromValue(Weight{250}));
    EXPECT_EQ(xpath(weight, "concat(name(/*), '|', /*/@type, '|', /input/grams)"), "input|Vellora.Scales.type.Weight|250");

    // Qt's own types and types without a writer are left to the document.
    EXPECT_TRUE(serialiser.writeRegisteredValue(document, QVariant(7)).isNull());
    // The text looks like a value-type key, but the choice goes by the variant's type, so a string
    // is still declined.
    EXPECT_TRUE(serialiser.writeRegisteredValue(document, QVariant(QString("curve"))).isNull());
    EXPECT_TRUE(serialiser.writeRegisteredValue(document, QVariant::fromValue(Unwritten{3})).isNull());
    EXPECT_TRUE(serialiser.writeRegisteredValue(document, QVariant()).isNull());
}

TEST(XmlGraphState, ReadersAreChosenByTheLowerCasedTypeAndGetTheFilesVersions)
{
    registerTypes();
    XmlGraphState serialiser;
    serialiser.registerType(QString(), "Vellora::Color", "color", WriteColorValue, loadColor);
    serialiser.registerType("Vellora.Scales", "Weight", "Weight", saveWeight, loadWeight);

    // Stands for the plug-in list read from a project file. Its "0.9" and "2" are what the reader
    // must receive, which shows that the versions come from this list.
    QHash<QString, Vellora::PluginInfo> filePlugins;
    Vellora::PluginInfo scales;
    scales.name = "Vellora.Scales";
    scales.version = "0.9";
    scales.xmlFormatVersion = "2";
    filePlugins.insert(scales.name, scales);

    struct Case {
        const char* xml;
        const char* reader; // null: no value
        const char* pluginVersion;
        const char* xmlFormatVersion;
    };
    const Case cases[] = {
        // Built-in keys: no plug-in version, format "1".
        {"<input type=\"color\">5,6,7</input>", "color", "", "1"},
        {"<input type=\"COLOR\">5,6,7</input>", "color", "", "1"},
        // A plug-in's key, whatever the case it was registered or written in.
        {"<input type=\"Vellora.Scales.type.Weight\"><grams>9</grams></input>", "weight", "0.9", "2"},
        {"<input type=\"vellora.scales.type.weight\"><grams>9</grams></input>", "weight", "0.9", "2"},
        // The document's own types, no type, unknown keys.
        {"<input type=\"string\">color</input>", nullptr, nullptr, nullptr},
        {"<input type=\"Integer\">5</input>", nullptr, nullptr, nullptr},
        {"<input type=\"point_decimal\"/>", nullptr, nullptr, nullptr},
        {"<input>5,6,7</input>", nullptr, nullptr, nullptr},
        {"<input type=\"colour\">5,6,7</input>", nullptr, nullptr, nullptr},
        {"<input type=\"vellora.other.type.weight\"/>", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        lastCall = {};
        // A marker value: when no reader applies, the call must return false and leave the
        // caller's variant as it was.
        QVariant value = QStringLiteral("untouched");
        EXPECT_EQ(serialiser.readRegisteredValue(parsed(c.xml), filePlugins, value), c.reader != nullptr) << c.xml;
        if (!c.reader) {
            EXPECT_EQ(value, QVariant(QStringLiteral("untouched"))) << c.xml;
            EXPECT_TRUE(lastCall.reader.isEmpty()) << c.xml;
            // Skips the version checks, whose expected strings are null pointers in these rows.
            continue;
        }
        EXPECT_EQ(lastCall.reader, c.reader) << c.xml;
        EXPECT_EQ(lastCall.pluginVersion, c.pluginVersion) << c.xml;
        EXPECT_EQ(lastCall.xmlFormatVersion, c.xmlFormatVersion) << c.xml;
    }

    QVariant weight;
    ASSERT_TRUE(serialiser.readRegisteredValue(parsed("<input type=\"VELLORA.scales.TYPE.weight\"><grams>12</grams>"
                                                      "</input>"),
                                               filePlugins, weight));
    EXPECT_EQ(qvariant_cast<Weight>(weight).grams, 12);
}

// A plug-in value in a file whose plug-in list does not name the plug-in
// (or the plug-in is not installed) is not read, even with its reader registered.
TEST(XmlGraphState, APluginValueNeedsItsPluginInTheFilesList)
{
    registerTypes();
    XmlGraphState serialiser;
    serialiser.registerType("vellora.scales", "Weight", "weight", saveWeight, loadWeight);
    QHash<QString, Vellora::PluginInfo> filePlugins;
    Vellora::PluginInfo other;
    // The list is not empty but names another plug-in, so the refusal comes from the missing entry
    // for "vellora.scales" and not from an empty list.
    other.name = "vellora.other";
    filePlugins.insert(other.name, other);

    lastCall = {};
    QVariant value;
    EXPECT_FALSE(serialiser.readRegisteredValue(parsed("<input type=\"vellora.scales.type.weight\"><grams>1</grams>"
                                                       "</input>"),
                                                filePlugins, value));
    EXPECT_FALSE(value.isValid());
    EXPECT_TRUE(lastCall.reader.isEmpty());
}

// The built-in types as start-up registers them: a value goes out and comes back.
TEST(XmlGraphState, WrittenValuesReadBack)
{
    // No registerTypes here: LoadPlugins has to supply the curve's codec itself.
    XmlGraphState serialiser;
    Plugins plugins;
    LoadPlugins(&serialiser, plugins);

    QDomDocument document;
    const Vellora::Curve curve = {{0, 10}, {400, 500}, {65535, 65000}};
    const QDomElement written = serialiser.writeRegisteredValue(document, QVariant::fromValue(curve));
    QVariant value;
    // An empty plug-in list is enough, because a built-in key names no plug-in. The element goes
    // straight from writer to reader without passing through text, so this checks that the two
    // agree on its structure.
    ASSERT_TRUE(serialiser.readRegisteredValue(written, {}, value));
    EXPECT_TRUE(qvariant_cast<Vellora::Curve>(value) == curve);
}

TEST(PrefixBeforeComponent, JoinsTheComponentsBeforeTheFirstMatch)
{
    // The text is split at dots and compared by whole components, with case: "a.type.b.type.c"
    // stops at the first "type" and gives "a", while "a.types.b" has no match. In "a..type" the
    // components before the match are "a" and an empty one, which join to "a.".
    const std::pair<QString, QString> cases[] = {
        {"quorvane.core.type.mask", "quorvane.core"},
        {"a.type.b.type.c", "a"},
        {"curve", QString()},
        {"a.Type.b", QString()},
        {"a.types.b", QString()},
        {"type.b", ""},
        {"", QString()},
        {"a..type", "a."},
    };
    for (const auto& [text, prefix] : cases) {
        const QString result = PrefixBeforeComponent(text, "type");
        EXPECT_EQ(result, prefix) << text.toStdString();
        // QString treats null and empty as equal, so the comparison above can't tell them apart.
        // Null means no match, as for "curve"; empty but not null means the match came first, as
        // in "type.b".
        EXPECT_EQ(result.isNull(), prefix.isNull()) << text.toStdString();
    }
    // The component to look for is the caller's choice; "node" splits a node type id the way
    // "type" splits a value key.
    EXPECT_EQ(PrefixBeforeComponent("quorvane.core.node.blend", "node"), "quorvane.core");
}
