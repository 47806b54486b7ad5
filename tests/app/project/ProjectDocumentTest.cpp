// The project document "data.xml": how a snapshot and its resources are
// written (checked with xmllint on the written file) and read back, the
// strict and the lenient numbers, plug-in compatibility rules with plug-in
// records made in the test, and the graphs a damaged or crafted file holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QPointF>

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include <lcms2.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/engine/QVariantUtility.h"
#include "app/project/CraftedConnections.h"
#include "app/project/DocumentText.h"
#include "app/project/ProjectDocument.h"
#include "core/image/Color.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/Image.h"
#include "core/image/XmlHelpers.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/project/ProjectFixtures.h"
#include "tests/support/AddressSpace.h"
#include "tests/support/TestEnvironment.h"

using NodeNetwork::State;
using VelloraTest::MakeNode;
using VelloraTest::StandardOutputCapture;
using VelloraTest::XPath;

namespace {

// As a signed 64-bit number this id is -1, so a test that writes it shows whether a number is put
// in the file signed or unsigned, and whether the top of the range survives reading.
constexpr std::uint64_t LargestId = std::numeric_limits<std::uint64_t>::max();

// The document written for `state`, as a file for xmllint.
QString writtenFile(const XmlGraphState& registry, const State& state)
{
    // Each call writes to the same path, so a second document replaces the first. A test has to
    // finish its XPath checks on one file before it writes another.
    const QString path = VelloraTest::temporaryRoot() + "/data.xml";
    EXPECT_TRUE(VelloraTest::WriteBytes(path, WriteProjectDocument(registry, state).document));
    return path;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a document that fails to parse
// is reported here with its text and still returned. The caller's own checks then run on whatever
// the parser left in it.
QDomDocument parsed(const QByteArray& xml)
{
    QDomDocument document;
    EXPECT_TRUE(ParseProjectDocument(xml, document)) << xml.toStdString();
    return document;
}

// The graph part of a document read back; false when reading failed.
bool readBack(const XmlGraphState& registry, const QByteArray& xml, State& state,
              std::vector<FileManagerMessage>* messages = nullptr)
{
    // The plug-in list and the graph are taken from the same parsed document, because load decides
    // which nodes to keep by that list. A document without a list, such as those of graphDocument,
    // gives an empty one.
    const QDomDocument document = parsed(xml);
    std::vector<FileManagerMessage> ignored;
    // Only the first graph element is read. A caller that passes no message list still reads with
    // the same rules, and what was left out goes to a local list that is thrown away.
    return registry.load(state, document.elementsByTagName("graph").item(0).toElement(),
                         ReadProjectPlugins(document), messages ? *messages : ignored);
}

// A hand-written graph part.
QByteArray graphDocument(const QByteArray& nodes, const QByteArray& connections = "", const QByteArray& view = "")
{
    // The parts stand in the order the writer uses: view, nodes, connections. The pieces are
    // pasted in unescaped, so a test can put comments, stray elements or broken numbers wherever
    // it needs them.
    return "<data><graph>" + view + "<nodes>" + nodes + "</nodes><connections>" + connections
        + "</connections></graph></data>";
}

// The reading end comes first and the feeding end second, the order State::Connection has too. So
// link("2", "image", "1", "image") means that node 1 feeds field "image" of node 2.
QByteArray link(const char* input, const char* inputField, const char* output, const char* outputField)
{
    return QByteArray("<connection><inputnodeid>") + input + "</inputnodeid><inputfieldname>" + inputField
        + "</inputfieldname><outputnodeid>" + output + "</outputnodeid><outputfieldname>" + outputField
        + "</outputfieldname></connection>";
}

// The version, format and address are fixed so that tests can tell them from the values a file
// states. The display name is the last part of the plug-in's name in capitals, "vellora.b" giving
// "B", and a node's name is the last part of its type, "vellora.tools.node.crop" giving "crop". No
// node gets a compatibility check here; a test that needs one sets it afterwards.
Plugins::Plugin installedPlugin(const QString& name, const QStringList& nodeTypes)
{
    Plugins::Plugin plugin;
    plugin.name = name;
    plugin.displayName = name.section('.', -1).toUpper();
    plugin.version = "2.0";
    plugin.url = "https://example.org/" + name;
    plugin.xmlFormatVersion = "4";
    for (const QString& type : nodeTypes)
        plugin.nodes.insert(type, {type, type.section('.', -1), {}});
    return plugin;
}

} // namespace

TEST(ProjectDocument, AnEmptyGraphWritesEveryPartAndItsViewComesBackExactly)
{
    // The writer puts the application's version into the document, so it is fixed before writing.
    // It belongs to the whole process and stays set after this test.
    QCoreApplication::setApplicationVersion("0.8.2 Beta");
    const auto registry = VelloraTest::BuiltInRegistry();
    State state;
    // One small and one largest id show that the view writes its ids unsigned: the second is
    // expected as 18446744073709551615, where a node's own id would be written as -1.
    state.primaryNodeId = 7;
    state.secondaryNodeId = LargestId;
    // These values test the text form of real numbers: 0.1 has to come out as "0.1" and not as a
    // long binary approximation, and 1e-7 in exponent form as "1e-07".
    state.graphView = QRectF(-12.5, 0.1, 1234.5678, 1e-7);
    // One third has no short decimal form, so it comes back only if enough digits are written.
    state.canvasView = QRectF(1.0 / 3.0, 2.0, 640, 480);

    const QString file = writtenFile(*registry, state);
    EXPECT_EQ(XPath(file, "concat(name(/*), ' ', /data/@version, ' ', count(/data/*))"), "data 1.0 3");
    EXPECT_EQ(XPath(file, "concat(name(/data/*[1]), ' ', name(/data/*[2]), ' ', name(/data/*[3]))"),
              "application resources graph");
    EXPECT_EQ(XPath(file, "concat(/data/application/name, '|', /data/application/version, '|', "
                          "name(/data/application/*[3]), '|', count(/data/application/plugins/*))"),
              "vellora|0.8.2 Beta|plugins|0");
    EXPECT_EQ(XPath(file, "count(/data/resources/*)"), "0");
    EXPECT_EQ(XPath(file, "concat(name(/data/graph/*[1]), ' ', name(/data/graph/*[2]), ' ', name(/data/graph/*[3]))"),
              "view nodes connections");
    EXPECT_EQ(XPath(file, "concat(/data/graph/view/primarynodeid, ' ', /data/graph/view/secondarynodeid)"),
              "7 18446744073709551615");
    EXPECT_EQ(XPath(file, "concat(/data/graph/view/graphview/x, ' ', /data/graph/view/graphview/y, ' ', "
                          "/data/graph/view/graphview/width, ' ', /data/graph/view/graphview/height)"),
              "-12.5 0.1 1234.5678 1e-07");
    // No declaration, four spaces per level.
    const QByteArray xml = VelloraTest::ReadBytes(file);
    // The exact opening bytes are compared because XPath sees only the element tree and would not
    // notice a declaration or a changed indentation.
    EXPECT_TRUE(xml.startsWith("<data version=\"1.0\">\n    <application>\n        <name>vellora</name>"));

    State back;
    // The target starts with two nodes and a connection, so finding it empty afterwards proves
    // that reading replaces what the state held and does not add to it.
    back.nodes.resize(2);
    back.connections.resize(1);
    ASSERT_TRUE(readBack(*registry, xml, back));
    EXPECT_TRUE(back.nodes.empty());
    EXPECT_TRUE(back.connections.empty());
    EXPECT_EQ(back.primaryNodeId, 7u);
    EXPECT_EQ(back.secondaryNodeId, LargestId);
    EXPECT_EQ(back.graphView, state.graphView);
    EXPECT_EQ(back.canvasView, state.canvasView);
}

// Every kind of value: the "type" written, and the value and type it comes back as.
TEST(ProjectDocument, InputValuesAreWrittenByTheirTypeAndReadBack)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    // The first and last points lie at the ends of the 16-bit range, 0 and 65535, so a curve that
    // lost precision or range on its way through text would differ.
    const Vellora::Curve curve = {{0, 0}, {30000, 40000}, {65535, 65535}};
    struct Case {
        const char* name;
        QVariant value;
        // A null pointer is a third case beside the empty text: the input must not be in the file
        // at all. The loops below test for it before they look at the type.
        const char* type; // "" when no type is written
        QVariant back;    // invalid: not present after reading
    };
    // Integers come back in the smallest type that holds them, not in the type they had: 7u
    // returns as int, while 4000000000 is above the largest int, 2147483647, and stays unsigned.
    // The byte array states its length of 6 because it starts with a zero byte, which would
    // otherwise end it. The last four names show that an input is held back by the prefix "cache_"
    // only, in lower case and at the start of the name.
    const Case cases[] = {
        {"int", QVariant(-42), "integer", QVariant(-42)},
        {"small unsigned", QVariant(7u), "integer", QVariant(7)},
        {"large unsigned", QVariant(4000000000u), "integer", QVariant(4000000000u)},
        {"digits", QVariant(QString("007")), "string", QVariant(QString("007"))},
        {"number text", QVariant(QString("12")), "string", QVariant(QString("12"))},
        {"fraction text", QVariant(QString("1.5")), "string", QVariant(QString("1.5"))},
        // Written as a value without type is, which reads back alike.
        {"empty text", QVariant(QString()), "", QVariant(QString(""))},
        {"yes", QVariant(true), "bool", QVariant(true)},
        {"no", QVariant(false), "bool", QVariant(false)},
        {"bytes", QVariant(QByteArray("\0\x01\xff<&>", 6)), "base64", QVariant(QByteArray("\0\x01\xff<&>", 6))},
        {"point", QVariant(QPointF(0.1, -1e-300)), "point_decimal", QVariant(QPointF(0.1, -1e-300))},
        {"double", QVariant(0.1), "double", QVariant(0.1)},
        {"third", QVariant(1.0 / 3.0), "double", QVariant(1.0 / 3.0)},
        {"curve", QVariant::fromValue(curve), "curve", QVariant::fromValue(curve)},
        {"resource", QVariant::fromValue(Vellora::ResourceId(9)), "resource",
         QVariant::fromValue(Vellora::ResourceId(9))},
        {"colour", QVariant::fromValue(Vellora::Color(1, 2, 3, 4)), "color",
         QVariant::fromValue(Vellora::Color(1, 2, 3, 4))},
        {"nothing", QVariant(), "", QVariant(QString(""))},
        {"image", QVariant::fromValue(Vellora::ImagePtr()), "", QVariant(QString(""))},
        {"CapitalName", QVariant(5), "integer", QVariant(5)},
        {"Cache_upper", QVariant(1), "integer", QVariant(1)},
        {"a_cache_b", QVariant(2), "integer", QVariant(2)},
        {"cache_image", QVariant(3), nullptr, QVariant()},
    };
    State state;
    // All values go into one node, keyed by their names, so two cases with the same name would
    // overwrite each other and the names must differ.
    state.nodes.push_back(MakeNode(1, "render"));
    for (const Case& c : cases)
        state.nodes[0].inputs.insert(c.name, c.value);

    const QString file = writtenFile(*registry, state);
    for (const Case& c : cases) {
        // The name is set between single quotes inside the XPath expression, so a case name must
        // not contain one.
        const QString input = QString("/data/graph/nodes/node/inputs/input[@name='%1']").arg(c.name);
        if (!c.type) {
            EXPECT_EQ(XPath(file, "count(" + input + ")"), "0") << c.name;
            continue;
        }
        // The count comes first so that a repeated input is noticed. A missing attribute yields
        // empty text in XPath, which is why cases without a type expect just "1|".
        EXPECT_EQ(XPath(file, "concat(count(" + input + "), '|', " + input + "/@type)"), QString("1|") + c.type)
            << c.name;
    }
    // The check in the loop cannot tell a missing type from an empty one, as both give empty text.
    // Counting the attributes shows that it is not written at all.
    EXPECT_EQ(XPath(file, "count(/data/graph/nodes/node/inputs/input[@name='nothing']/@type)"), "0");
    EXPECT_EQ(XPath(file, "string(/data/graph/nodes/node/inputs/input[@name='double'])"), "0.1");

    State back;
    ASSERT_TRUE(readBack(*registry, VelloraTest::ReadBytes(file), back));
    ASSERT_EQ(back.nodes.size(), 1u);
    const QHash<QString, QVariant>& inputs = back.nodes[0].inputs;
    for (const Case& c : cases) {
        if (!c.back.isValid()) {
            EXPECT_FALSE(inputs.contains(c.name)) << c.name;
            continue;
        }
        ASSERT_TRUE(inputs.contains(c.name)) << c.name;
        // The type is checked apart from the value, so an integer that comes back with the right
        // number in another type is still caught.
        EXPECT_EQ(inputs[c.name].userType(), c.back.userType()) << c.name;
        EXPECT_TRUE(QVariantUtility::compare(inputs[c.name], c.back))
            << c.name << ": " << inputs[c.name].toString().toStdString();
    }
    // Real numbers come back exactly.
    EXPECT_EQ(inputs["third"].toDouble(), 1.0 / 3.0);
    // QPointF compares with a tolerance that would take -1e-300 for 0, so the coordinate is
    // compared once more as a plain double.
    EXPECT_EQ(inputs["point"].toPointF().y(), -1e-300);
}

// Values of blanks, tabs and line ends come back whole; the indentation
// between elements is no value.
TEST(ProjectDocument, BlankValuesAreKept)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    // An XML reader turns a raw carriage return, alone or before a line feed, into a line feed.
    // The values with "\r" therefore come back whole only if the carriage return is written in a
    // form that escapes this step.
    const QString values[] = {" ", "\t", "\n", "\r\n", "  \t\r ", " a ", "\n\nb"};
    State state;
    state.nodes.push_back(MakeNode(1, "render"));
    // Each value is stored under its position in the list, since the size is taken before the
    // insertion: the first gets "0", the second "1". The check below finds them by the same
    // numbers.
    for (const QString& value : values)
        state.nodes[0].inputs.insert(QString::number(state.nodes[0].inputs.size()), value);
    state.nodes[0].inputs.insert("untyped", QVariant());
    const QByteArray xml = WriteProjectDocument(*registry, state).document;

    State back;
    ASSERT_TRUE(readBack(*registry, xml, back));
    ASSERT_EQ(back.nodes.size(), 1u);
    for (int i = 0; i < int(std::size(values)); ++i)
        EXPECT_EQ(back.nodes[0].inputs.value(QString::number(i)).toString(), values[i]) << i;
    EXPECT_EQ(back.nodes[0].inputs.value("untyped"), QVariant(QString("")));

    QDomDocument document;
    // The blank in b is the element's whole content and counts as a value. In c the tab and the
    // line end stand beside an element and are dropped, so d is its only child. The text " x " is
    // more than blanks and stays, although elements stand next to it.
    ASSERT_TRUE(ParseProjectDocument("<a>\n  <b> </b>\n  <c>\t<d/>\n</c> x <!-- y --></a>", document));
    EXPECT_EQ(document.documentElement().firstChildElement("b").text(), " ");
    EXPECT_EQ(document.documentElement().firstChildElement("c").childNodes().size(), 1);
    // Only the text directly inside the element is returned: the blank in b and the words of the
    // comment do not appear in it.
    EXPECT_EQ(Vellora::NodeTextValue(document.documentElement()), " x ");
    // The closing tag of b is missing, so this is refused as a whole and not repaired.
    EXPECT_FALSE(ParseProjectDocument("<a><b></a>", document));
}

// The parser descends the stack once per level of elements, so documents
// nesting deeper than any project are refused before parsing; the depth is
// counted by an XML tokenizer, so nothing that only looks like markup moves
// it. Documents declaring a document type are refused whole: the program
// never writes one, and its entities can expand past any memory.
TEST(ProjectDocument, DocumentsNestedDeeperThanAThousandOrDeclaringATypeAreRefused)
{
    // The content passed as inside sits below all the levels, so an element in it is one level
    // deeper than the number given.
    const auto nested = [](int depth, const QByteArray& inside = "") {
        return QByteArray("<a>").repeated(depth) + inside + QByteArray("</a>").repeated(depth);
    };
    // The b elements inside 999 levels are at level 1000, exactly the limit. The comment and the
    // CDATA section each show two nested opening tags, so a counter that took either for markup
    // would reach 1001 and refuse the document.
    const QByteArray flat = QByteArray("<b x=\"1>2\" y='/>'/>").repeated(2000) + "<!-- <a><a> </a></a> -->"
        + "<![CDATA[<a><a></a></a>]]><?p <a> </a> ?>";
    // These would fool a counter that looks only for tag shapes: it would fall to -30000 on the
    // closing tags, climb back to 0 on the 30000 real opening tags and never see the limit passed.
    const QByteArray closers = QByteArray("</a>").repeated(30000);
    struct Case {
        const char* what;
        QByteArray xml;
        bool parsed;
        const char* reason; // a part of it
    };
    // The entity case is about 200 KB long but would expand to 100000 times 20000, or two billion
    // characters. The harmless declaration shows that the refusal depends on the declaration alone
    // and not on what it holds. The case with &#xFFFF; and control characters makes sure that the
    // depth check does not refuse a document the parser itself would accept.
    const Case cases[] = {
        {"1000 deep", nested(1000), true, ""},
        {"1001 deep", nested(1001), false, "more than 1000 deep"},
        {"999 deep beside markup in attributes, comments, CDATA and instructions", nested(999, flat), true, ""},
        {"30000 deep behind 30000 closing tags in a comment", "<!--" + closers + "-->" + nested(30000), false,
         "more than 1000 deep"},
        {"30000 deep in a value behind a decoy entity of 30000 closing tags",
         "<!DOCTYPE data [<!ENTITY decoy \"" + closers + "\">]><data><graph><nodes><node><inputs><input name='s' "
             "type='string'>" + nested(30000) + "</input></inputs></node></nodes></graph></data>",
         false, "document type"},
        {"a 100 KB entity referenced 20000 times",
         "<!DOCTYPE data [<!ENTITY big \"" + QByteArray(100000, 'x') + "\">]><data>" + QByteArray("&big;").repeated(20000)
             + "</data>",
         false, "document type"},
        {"a harmless declaration", "<!DOCTYPE data><data/>", false, "document type"},
        {"character references and control characters the parser takes", "<data>&#xFFFF;&#x1;\x02</data>", true,
         ""},
        {"not well-formed", "<data><a></data>", false, "well-formed"},
    };
    for (const Case& c : cases) {
        QDomDocument document;
        QString reason;
        EXPECT_EQ(ParseProjectDocument(c.xml, document, &reason), c.parsed) << c.what;
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << c.what << ": " << reason.toStdString();
        // Only the flat case holds b elements. Finding all 2000 shows that the ">" and "/>" in
        // their attributes did not end a tag early.
        if (c.parsed && c.xml.contains("<b ")) {
            EXPECT_EQ(document.elementsByTagName("b").size(), 2000);
        }
    }
}

// A document that needs more memory than the process can have is a refused
// file, not the end of the program: in a child process whose address space
// may grow by 192 MB, four million elements (a 16 MB document) are refused
// with the reason.
TEST(ProjectDocument, ADocumentNeedingMoreMemoryThanThereIsIsRefused)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    // The text is built before the fork, so it is not part of the growth the child is allowed.
    // With 4194304 elements, 192 MB leave 48 bytes for each, too little for a document tree.
    const QByteArray xml = "<data>" + QByteArray("<a/>").repeated(4 << 20) + "</data>";
    // The limit cannot be tried in the test process, as it would stay in force for the tests that
    // follow. The child's own copy of the process ends with it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Failed expectations in the child would not reach the parent's results, so the outcome
        // travels as an exit code: 0 for refused with the right reason, 1 for any other outcome of
        // parsing, 3 when the limit could not be set. The child leaves through _exit so that it
        // neither returns into the test runner nor runs the exit handlers it shares with the
        // parent.
        if (!VelloraTest::LimitAddressSpaceGrowth(192ull << 20))
            ::_exit(3);
        QDomDocument document;
        QString reason;
        const bool parsed = ParseProjectDocument(xml, document, &reason);
        ::_exit(!parsed && reason.contains(QLatin1String("not enough memory")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that runs out of memory without handling it dies by a signal and has no exit code.
    // This is checked first, and the signal's number is read only when there is one.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// How values written by hand or by other versions are taken.
TEST(ProjectDocument, HandWrittenInputsFollowTheirTypeRules)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    struct Case {
        const char* input;
        QVariant value; // invalid: no value
    };
    // Type names match in any letter case, but the value of a bool must be exactly "true".
    // Integers widen as needed: 4294967296 is one above the largest 32-bit unsigned number and
    // becomes a qlonglong, the largest id a qulonglong. "1x" is kept as text although it is called
    // an integer, while a broken coordinate or double becomes 0, as does 1e400, which is too
    // large. The "*" in the base64 text is skipped, leaving QUJD, which is "ABC".
    const Case cases[] = {
        {"<input name='a' type='INTEGER'>12</input>", QVariant(12)},
        {"<input name='a' type='integer'>4294967296</input>", QVariant(qlonglong(4294967296LL))},
        {"<input name='a' type='integer'>-4294967296</input>", QVariant(qlonglong(-4294967296LL))},
        {"<input name='a' type='integer'>18446744073709551615</input>", QVariant(qulonglong(LargestId))},
        {"<input name='a' type='integer'>1x</input>", QVariant(QString("1x"))},
        {"<input name='a'>42</input>", QVariant(42)},
        {"<input name='a'>042</input>", QVariant(42)},
        {"<input name='a'>4.5</input>", QVariant(QString("4.5"))},
        {"<input name='a'/>", QVariant(QString(""))},
        {"<input name='a' type='bool'>True</input>", QVariant(false)},
        {"<input name='a' type='bool'>true</input>", QVariant(true)},
        {"<input name='a' type='base64'>QU*JD</input>", QVariant(QByteArray("ABC"))},
        {"<input name='a' type='point_decimal'><y>2.5</y></input>", QVariant(QPointF(0, 2.5))},
        {"<input name='a' type='point_decimal'><x>z</x><y>1<!-- c -->2</y></input>", QVariant(QPointF(0, 12))},
        {"<input name='a' type='point_decimal'><x>1e400</x><y>-1.5</y></input>", QVariant(QPointF(0, -1.5))},
        {"<input name='a' type='double'>nan?</input>", QVariant(0.0)},
        {"<input name='a' type='double'>-2.5E-3</input>", QVariant(-0.0025)},
        {"<input name='a' type='string'>12<!-- a comment -->3</input>", QVariant(QString("123"))},
        {"<input name='a' type='resource'>77</input>", QVariant::fromValue(Vellora::ResourceId(77))},
        {"<input name='a' type='no.such.type.x'>1</input>", QVariant()},
        {"<input name='a' type='colour'>1</input>", QVariant()},
    };
    for (const Case& c : cases) {
        State state;
        // Reading has to succeed in every case, including those with an unknown type: such an
        // input is dropped, and neither its node nor the graph is refused.
        ASSERT_TRUE(readBack(*registry, graphDocument(QByteArray("<node><name>render</name><id>1</id><inputs>")
                                                      + c.input + "</inputs></node>"),
                             state))
            << c.input;
        ASSERT_EQ(state.nodes.size(), 1u) << c.input;
        const QHash<QString, QVariant>& inputs = state.nodes[0].inputs;
        if (!c.value.isValid()) {
            EXPECT_TRUE(inputs.isEmpty()) << c.input;
            continue;
        }
        ASSERT_TRUE(inputs.contains("a")) << c.input;
        EXPECT_EQ(inputs["a"].userType(), c.value.userType()) << c.input;
        EXPECT_TRUE(QVariantUtility::compare(inputs["a"], c.value))
            << c.input << ": " << inputs["a"].toString().toStdString();
    }
}

// Node and connection ids signed, child and preview ids unsigned; all come back whole.
TEST(ProjectDocument, IdsAreWrittenSignedOrUnsignedAndReadBackAsTheSameId)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    State state;
    state.nodes.push_back(MakeNode(LargestId, "group", {{"0", QVariant()}}));
    // Both children are also nodes of this state. Reading drops a child id that names no node, so
    // without them the comparison at the end would fail.
    state.nodes[0].children = {LargestId - 1, 3};
    state.nodes[0].inputGroupFields = {{"0", "In", 0}};
    state.nodes.push_back(MakeNode(LargestId - 1, "render"));
    state.nodes.push_back(MakeNode(3, "sample"));
    // The first link feeds the render node from node 3, the second feeds node 3 from the group's
    // pass-through field "0". They form no cycle and no input is fed twice, so reading has no
    // reason to leave one out.
    state.connections.push_back({LargestId - 1, "image", 3, "image"});
    state.connections.push_back({3, "mask", LargestId, "0"});
    state.primaryNodeId = LargestId;

    const QString file = writtenFile(*registry, state);
    // The two largest ids appear as -1 and -2 here because node ids are written signed. The same
    // id LargestId - 1 is written as 18446744073709551614 in the list of children below.
    EXPECT_EQ(XPath(file, "concat(/data/graph/nodes/node[1]/id, ' ', /data/graph/nodes/node[2]/id)"), "-1 -2");
    EXPECT_EQ(XPath(file, "concat(/data/graph/nodes/node[1]/children/child[1], ' ', "
                          "/data/graph/nodes/node[1]/children/child[2])"),
              "18446744073709551614 3");
    EXPECT_EQ(XPath(file, "concat(/data/graph/connections/connection[1]/inputnodeid, ' ', "
                          "/data/graph/connections/connection[2]/outputnodeid)"),
              "-2 -1");
    EXPECT_EQ(XPath(file, "string(/data/graph/view/primarynodeid)"), "18446744073709551615");

    State back;
    ASSERT_TRUE(readBack(*registry, VelloraTest::ReadBytes(file), back));
    ASSERT_EQ(back.nodes.size(), 3u);
    EXPECT_EQ(back.nodes[0].id, LargestId);
    EXPECT_EQ(back.nodes[0].children, (std::vector<std::uint64_t>{LargestId - 1, 3}));
    EXPECT_EQ(back.nodes[1].id, LargestId - 1);
    EXPECT_EQ(back.connections, state.connections);
    EXPECT_EQ(back.primaryNodeId, LargestId);
}

TEST(ProjectDocument, GroupsKeepHeaderFormChildrenAndPassThroughFields)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    State state;
    State::Node group = MakeNode(5, "group", {{"0", QVariant()}, {"3", QVariant()}});
    // The header holds the characters that XML has to escape, so the attribute is right only if
    // they are escaped on writing and restored on reading.
    group.header = "Sharpen <&> more";
    group.expanded = false;
    group.position = QPoint(-20, 35);
    group.children = {6};
    group.inputGroupFields = {{"0", "Image", 0}, {"3", "Mask", 1}};
    group.outputs.insert("1", QVariant());
    group.outputs.insert("2", QVariant());
    group.outputs.insert("4", QVariant());
    // The fields are listed out of the order of their indexes on purpose. Writing keeps the list's
    // order, so the first output in the file is "2"; reading sorts by index, so the first one
    // afterwards is "First".
    group.outputGroupFields = {{"2", "Third", 2}, {"4", "First", 0}, {"1", "Second", 1}};
    state.nodes.push_back(group);
    state.nodes.push_back(MakeNode(6, "render"));

    const QString file = writtenFile(*registry, state);
    EXPECT_EQ(XPath(file, "concat(/data/graph/nodes/node[1]/@display_header, '|', /data/graph/nodes/node[1]/@expanded, "
                          "'|', count(/data/graph/nodes/node[2]/@display_header))"),
              "Sharpen <&> more|false|0");
    // The inputs are the fifth element of a node, with children and outputs behind them. That is
    // why the plain node, which has neither, is expected to have exactly five elements further
    // down.
    EXPECT_EQ(XPath(file, "concat(name(/data/graph/nodes/node[1]/*[5]), ' ', name(/data/graph/nodes/node[1]/*[6]), "
                          "' ', name(/data/graph/nodes/node[1]/*[7]))"),
              "inputs children outputs");
    EXPECT_EQ(XPath(file, "concat(/data/graph/nodes/node[1]/inputs/input[@name='3']/@display_name, ' ', "
                          "/data/graph/nodes/node[1]/inputs/input[@name='3']/@index)"),
              "Mask 1");
    EXPECT_EQ(XPath(file, "concat(/data/graph/nodes/node[1]/outputs/output[1]/@name, "
                          "/data/graph/nodes/node[1]/outputs/output[1]/@display_name, "
                          "/data/graph/nodes/node[1]/outputs/output[1]/@index)"),
              "2Third2");
    // No "children" or "outputs" for a node without them.
    EXPECT_EQ(XPath(file, "count(/data/graph/nodes/node[2]/*)"), "5");

    State back;
    ASSERT_TRUE(readBack(*registry, VelloraTest::ReadBytes(file), back));
    ASSERT_EQ(back.nodes.size(), 2u);
    const State::Node& read = back.nodes[0];
    EXPECT_EQ(read.header, group.header);
    EXPECT_FALSE(read.expanded);
    EXPECT_EQ(read.position, group.position);
    EXPECT_EQ(read.selectionOrder, -1);
    EXPECT_EQ(read.children, group.children);
    ASSERT_EQ(read.inputGroupFields.size(), 2u);
    EXPECT_EQ(read.inputGroupFields[1].name, "3");
    EXPECT_EQ(read.inputGroupFields[1].displayName, "Mask");
    EXPECT_EQ(read.inputGroupFields[1].index, 1);
    ASSERT_EQ(read.outputGroupFields.size(), 3u);
    // The indexes must rise from 0 to 2 whatever order the file lists them in.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read.outputGroupFields[std::size_t(i)].index, i);
    EXPECT_EQ(read.outputGroupFields[0].displayName, "First");
    EXPECT_EQ(read.outputs.keys().size(), 3);
    EXPECT_TRUE(back.nodes[1].expanded) << "a node without the attribute counts as expanded";
}

// Ids and view coordinates must be numbers; positions need not be.
TEST(ProjectDocument, DamagedIdsAndViewCoordinatesFailTheGraph)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    struct Case {
        QByteArray xml;
        bool readable;
    };
    // The node's position is left out here, so the id alone decides whether the graph can be read.
    const auto nodeWithId = [](const QByteArray& id) {
        return graphDocument("<node><name>render</name><id>" + id + "</id></node>");
    };
    const auto view = [](const QByteArray& parts) { return graphDocument("", "", "<view>" + parts + "</view>"); };
    // An id takes one sign and ASCII digits and must fit into 64 bits: 18446744073709551615 is the
    // last that does. An empty id fails, unlike a missing one, which counts as 0. View coordinates
    // also take exponents, a bare ".5" and the word INF, but a number too large to hold, such as
    // 1e999, is refused. The last case has a damaged position, which does not fail the graph.
    const Case cases[] = {
        {nodeWithId("-1"), true},
        {nodeWithId("+5"), true},
        {nodeWithId("-0"), true},
        {nodeWithId("18446744073709551615"), true},
        {nodeWithId("18446744073709551616"), false},
        {nodeWithId("1e3"), false},
        {nodeWithId(""), false},
        {nodeWithId(" 5"), false},
        {nodeWithId("5x"), false},
        {nodeWithId("--1"), false},
        {nodeWithId("+"), false},
        {nodeWithId("0x10"), false},
        {nodeWithId("\xd9\xa3"), false}, // an Arabic-Indic digit three
        {graphDocument("<node><name>group</name><id>1</id><children><child>x</child></children></node>"), false},
        {graphDocument("", link("1", "a", "2.0", "b")), false},
        {graphDocument("", link("", "a", "2", "b")), false},
        {view("<primarynodeid>-</primarynodeid>"), false},
        {view("<secondarynodeid>1.0</secondarynodeid>"), false},
        {view("<graphview><x>1e3</x><y>-.5</y><width>+7</width><height>INF</height></graphview>"), true},
        {view("<graphview><x>abc</x></graphview>"), false},
        {view("<canvasview><x></x></canvasview>"), false},
        {view("<canvasview><x>1.5.2</x></canvasview>"), false},
        {view("<canvasview><x>1e999</x></canvasview>"), false},
        {view("<canvasview><x>+-1</x></canvasview>"), false},
        {graphDocument("<node><name>render</name><id>4</id><x>12a</x><y>99999999999</y></node>"), true},
    };
    for (const Case& c : cases) {
        State state;
        EXPECT_EQ(readBack(*registry, c.xml, state), c.readable) << c.xml.toStdString();
    }

    State state;
    ASSERT_TRUE(readBack(*registry, nodeWithId("-1"), state));
    // The signed text gives back the unsigned id it was written from.
    EXPECT_EQ(state.nodes[0].id, LargestId);
    ASSERT_TRUE(readBack(*registry, graphDocument("<node><name>render</name><id>4</id><x>12a</x><y>-7</y></node>"),
                         state));
    // The two coordinates are judged separately: "12a" becomes 0, and -7 is kept.
    EXPECT_EQ(state.nodes[0].position, QPoint(0, -7));
}

TEST(ProjectDocument, ViewDefaultsAndRectanglesThatAreNotFinite)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    State state;
    // A value from before shows that a file without a view sets the rectangle back and does not
    // leave the old one standing.
    state.graphView = QRectF(1, 2, 3, 4);
    ASSERT_TRUE(readBack(*registry, graphDocument(""), state));
    EXPECT_EQ(state.primaryNodeId, 0u);
    EXPECT_EQ(state.graphView, QRectF(0, 0, 0, 0));
    // Without an element in the file the canvas view has a width and height of -1, while an
    // element that is present but lacks parts gets 0 for them. The two cases can thus be told
    // apart after reading.
    EXPECT_EQ(state.canvasView, QRectF(0, 0, -1, -1));

    ASSERT_TRUE(readBack(*registry,
                         graphDocument("", "",
                                       "<view><graphview><x>1</x><y>2</y><width>nan</width><height>4</height>"
                                       "</graphview><canvasview><y>-Infinity</y></canvasview><other/></view>"),
                         state));
    // One bad part discards the whole rectangle: only the width is not a number here, yet x, y and
    // height are 0 too.
    EXPECT_EQ(state.graphView, QRectF(0, 0, 0, 0));
    EXPECT_EQ(state.canvasView, QRectF(0, 0, 0, 0));
    ASSERT_TRUE(readBack(*registry, graphDocument("", "", "<view><canvasview><height>9</height></canvasview></view>"),
                         state));
    // The parts not given are 0, and the -1 of a missing canvas view does not show through.
    EXPECT_EQ(state.canvasView, QRectF(0, 0, 0, 9));

    // A rectangle that is not finite is written so that it reads back as the zero rectangle.
    State written;
    written.canvasView = QRectF(0, 0, std::numeric_limits<double>::infinity(), 1);
    State back;
    ASSERT_TRUE(readBack(*registry, WriteProjectDocument(*registry, written).document, back));
    // The infinite width must not make the file unreadable either: reading succeeds, and the
    // rectangle is dropped as a whole.
    EXPECT_EQ(back.canvasView, QRectF(0, 0, 0, 0));
}

// Only "node" elements are nodes; comments and other elements are passed over
// wherever they stand.
TEST(ProjectDocument, CommentsAndUnknownElementsArePassedOver)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    State state;
    ASSERT_TRUE(readBack(*registry,
                         graphDocument("<!-- a --><frame/><node><!-- b --><name>group</name><id>1</id><inputs><!-- c -->"
                                       "<input name='x'>1</input></inputs><children><!-- d --><child>2</child>"
                                       "<child>7</child></children><outputs><!-- e --></outputs><colour>red</colour>"
                                       "</node><node><name>render</name><id>2</id></node>",
                                       "<!-- f -->" + link("2", "image", "1", "x") + "<note><inputnodeid>5</inputnodeid></note>"),
                         state));
    ASSERT_EQ(state.nodes.size(), 2u);
    EXPECT_EQ(state.nodes[0].type, "group");
    EXPECT_EQ(state.nodes[0].inputs.size(), 1);
    EXPECT_EQ(state.nodes[0].children, std::vector<std::uint64_t>{2}) << "a child naming no node is dropped";
    EXPECT_TRUE(state.nodes[0].outputGroupFields.empty());
    ASSERT_EQ(state.connections.size(), 2u) << "every element of the list is a connection";
    EXPECT_EQ(state.connections[0], (State::Connection{2, "image", 1, "x"}));
    // The note element has only an input node, so its other parts take their defaults: empty field
    // names and output node 0. Node 5 is not in the file, and the link is kept all the same.
    EXPECT_EQ(state.connections[1], (State::Connection{5, "", 0, ""}));

    // A node without an id gets 0.
    ASSERT_TRUE(readBack(*registry, graphDocument("<node><name>render</name></node>"), state));
    // The element is missing here, which is allowed. An id element that is present but empty fails
    // the graph instead.
    ASSERT_EQ(state.nodes.size(), 1u);
    EXPECT_EQ(state.nodes[0].id, 0u);
}

// A crafted file cannot hand the editor a graph it could never hold: a second
// node with an id, a second render node, a node of a type nothing provides or
// of a plug-in the file does not list, a second link into an input, a cycle
// (also one through a group's pass-through fields) are left out, each with a
// message the user reads, and nothing on standard output.
TEST(ProjectDocument, RepeatedIdsDoublyFedInputsAndCyclesAreLeftOutWithMessages)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    // The order matters, as the first node with an id and the first render node are the ones kept.
    // The blur node and the second render node therefore come after the nodes they clash with.
    const QByteArray nodes = "<node><name>render</name><id>1</id></node>"
                             "<node><name>sample</name><id>2</id></node>"
                             "<node><name>blur</name><id>2</id></node>"
                             "<node><name>sample</name><id>3</id></node>"
                             "<node><name>group</name><id>10</id><inputs><input name=\"0\"/></inputs>"
                             "<children><child>11</child></children><outputs><output name=\"1\"/></outputs></node>"
                             "<node><name>sample</name><id>11</id></node>"
                             "<node><name>sample</name><id>4</id></node>"
                             "<node><name>render</name><id>5</id></node>"
                             "<node><name>nothing</name><id>6</id></node>"
                             "<node><name>vellora.unlisted.node.x</name><id>7</id></node>";
    // Each link is judged against those kept before it, in document order. Links that were left
    // out do not count: once 3 -> 1 is gone, the path 1 -> 2 -> 3 remains and decides about the
    // later links. The group is no barrier, since whatever feeds one of its fields is followed to
    // the nodes that read that field.
    const QByteArray connections = link("2", "image", "1", "image") // 1 -> 2
        + link("2", "image", "3", "image")                           // a second link into 2.image
        + link("3", "image", "2", "image")                           // 2 -> 3
        + link("1", "image", "3", "image")                           // 3 -> 1 closes 1 -> 2 -> 3 -> 1
        + link("10", "0", "3", "image")                              // 3 -> group field 0
        + link("11", "image", "10", "0")                             // group field 0 -> 11
        + link("10", "1", "11", "image")                             // 11 -> group field 1
        + link("3", "mask", "10", "1")                               // group field 1 -> 3: 3 -> 11 -> 3
        + link("1", "mask", "10", "1")                               // 11 -> 1: 1 -> 2 -> 3 -> 11 -> 1
        + link("4", "image", "10", "1")                              // 11 -> 4: fine
        + link("1", "self", "1", "image");                           // 1 -> 1
    State state;
    std::vector<FileManagerMessage> messages;
    // Capturing starts after the preparation and ends right after reading, so the comparison sees
    // only what reading itself printed.
    StandardOutputCapture output;
    ASSERT_TRUE(readBack(*registry, graphDocument(nodes, connections), state, &messages));
    EXPECT_EQ(output.finish(), QByteArray());
    std::vector<std::uint64_t> ids;
    for (const State::Node& node : state.nodes)
        ids.push_back(node.id);
    // The ids are in the file's order, without the second node 2 and nodes 5, 6 and 7.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 10, 11, 4}));
    EXPECT_EQ(state.nodes[1].type, "sample");
    const std::vector<State::Connection> kept = {
        {2, "image", 1, "image"}, {3, "image", 2, "image"}, {10, "0", 3, "image"},
        {11, "image", 10, "0"},   {10, "1", 11, "image"},   {4, "image", 10, "1"},
    };
    EXPECT_EQ(state.connections, kept);

    struct Expected {
        int type;
        QString lastLine;
    };
    // Messages about nodes come before those about connections, and within each group they follow
    // the document. The loop below compares them by position, so a change of that order fails the
    // test too.
    const Expected expected[] = {
        {FileManagerMessage::DuplicateNodeId, "    Skipped Node: blur (id 2)"},
        {FileManagerMessage::SecondRenderNode, "    Skipped Node: render (id 5)"},
        {FileManagerMessage::UnknownNodeType, "    Skipped Node: nothing (id 6)"},
        {FileManagerMessage::UnlistedPlugin, "    Skipped Node: vellora.unlisted.node.x (id 7)"},
        {FileManagerMessage::InputFedTwice, "    Skipped Connection: node 3 field \"image\" into node 2 field \"image\""},
        {FileManagerMessage::ClosesCycle, "    Skipped Connection: node 3 field \"image\" into node 1 field \"image\""},
        {FileManagerMessage::ClosesCycle, "    Skipped Connection: node 10 field \"1\" into node 3 field \"mask\""},
        {FileManagerMessage::ClosesCycle, "    Skipped Connection: node 10 field \"1\" into node 1 field \"mask\""},
        {FileManagerMessage::ClosesCycle, "    Skipped Connection: node 1 field \"image\" into node 1 field \"self\""},
    };
    ASSERT_EQ(messages.size(), std::size(expected));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].type, expected[i].type) << i;
        // Only the last line is compared, since it names what was skipped. The wording of the
        // lines above it can change without touching this test.
        EXPECT_EQ(messages[i].formatMessage().section('\n', -1), expected[i].lastLine) << i;
    }
    // The file lists no plug-ins, so the name can only come from the front part of the node's
    // type, "vellora.unlisted.node.x".
    EXPECT_EQ(messages[3].requiredPlugin.name, "vellora.unlisted");
}

// Long graphs whose cycles close late or often, with and without a group in
// the file, their links in document order or a chain listed from its end:
// exactly the closing links are left out, and reading stays fast.
TEST(ProjectDocument, OnlyTheLinksClosingCyclesAreLeftOutOfLongGraphs)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    const auto number = [](int id) { return QByteArray::number(id); };
    enum Shape { Chain, ChainFromItsEnd, Pairs };
    struct Case {
        const char* name;
        Shape shape;
        bool grouped; // a group in the file
    };
    const Case cases[] = {
        {"chain", Chain, false},
        {"chain beside a group", Chain, true},
        {"chain listed from its end, then the ring link", ChainFromItsEnd, false},
        {"chain listed from its end beside a group", ChainFromItsEnd, true},
        {"pairs", Pairs, false},
        {"pairs beside a group", Pairs, true},
    };
    // The length shows up any step that takes a stack level per node or searches the whole graph
    // for each link: the chains have 20000 links and the pairs close 10000 cycles.
    const int count = 20000;
    for (const Case& c : cases) {
        QByteArray nodes, connections;
        std::vector<State::Connection> kept, dropped;
        for (int id = 1; id <= count; ++id)
            nodes += "<node><name>sample</name><id>" + number(id) + "</id></node>";
        // Its presence is what counts. The group has no fields and no links, so it changes nothing
        // in the expected result, but reading has to take groups into account.
        if (c.grouped)
            nodes += "<node><name>group</name><id>" + number(count + 1) + "</id><children><child>"
                + number(count + 2) + "</child></children></node><node><name>sample</name><id>" + number(count + 2)
                + "</id></node>";
        // The arguments follow the data, from the feeding node to the reading one, and are swapped
        // for link and for the connection. Each call writes the link and files it under kept or
        // dropped at once, so the expectation always matches the document's order. The temporary
        // byte arrays last until the end of the statement, which is long enough for link to copy
        // them.
        const auto add = [&](int from, int to, bool closes) {
            connections += link(number(to).constData(), "image", number(from).constData(), "image");
            (closes ? dropped : kept).push_back({std::uint64_t(to), "image", std::uint64_t(from), "image"});
        };
        switch (c.shape) {
        // Half of the links close a cycle: 1 -> 2 is kept and 2 -> 1 dropped, then the same for 3
        // and 4, up to 19999 and 20000.
        case Pairs:
            for (int id = 1; id < count; id += 2) {
                add(id, id + 1, false);
                add(id + 1, id, true);
            }
            break;
        // The ring starts with 20000 -> 1 and then runs upward, so its last link, 19999 -> 20000,
        // is the one that closes it. One link of 20000 is dropped, after all the others were kept.
        case Chain:
            add(count, 1, false);
            for (int id = 1; id < count; ++id)
                add(id, id + 1, id + 1 == count);
            break;
        // Each new link is put in front of the chain built so far: 19999 -> 20000, then 19998 ->
        // 19999, down to 1 -> 2. Only then does 20000 -> 1 close the ring. An algorithm that is
        // quick when a chain grows at its end can be slow on this order.
        case ChainFromItsEnd:
            for (int id = count - 1; id >= 1; --id)
                add(id, id + 1, false);
            add(count, 1, true);
            break;
        }

        State state;
        std::vector<FileManagerMessage> messages;
        StandardOutputCapture output;
        ASSERT_TRUE(readBack(*registry, graphDocument(nodes, connections), state, &messages)) << c.name;
        EXPECT_EQ(output.finish(), QByteArray()) << c.name;
        EXPECT_EQ(state.connections, kept) << c.name;
        // The counts must agree before the loop uses a message's position to look into the list of
        // dropped links.
        ASSERT_EQ(messages.size(), dropped.size()) << c.name;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].type, FileManagerMessage::ClosesCycle) << c.name;
            EXPECT_EQ(messages[i].connection, dropped[i]) << c.name;
        }
    }
}

namespace {

// The links a reader keeps, found the slow and obvious way: in document
// order, a link stays unless its input is fed already or, joined through the
// groups as the renderer flattens them, it closes a cycle with those kept.
std::vector<State::Connection> keptTheObviousWay(const State& shape)
{
    std::vector<State::Connection> kept;
    // An input is one field of one node, so two links into the same node clash only when they name
    // the same field.
    std::set<std::pair<std::uint64_t, QString>> fed;
    for (const State::Connection& link : shape.connections) {
        // The input is marked as fed before the search for cycles, so a link dropped for its cycle
        // still uses it up. If 2 -> 1 is dropped for that reason, a later link into the same field
        // of node 1 is dropped as well, and the reader is held to this by the random graphs below.
        if (!fed.insert({link.inputNodeId, link.inputFieldName}).second)
            continue;
        // The flat graph is built anew for each link, as applyGroups changes the state it works
        // on. The kept links must stay as the file has them, with the group fields not yet joined.
        State flat;
        flat.nodes = shape.nodes;
        flat.connections = kept;
        flat.connections.push_back(link);
        flat.applyGroups();
        // The map leads from each node to those that read from it, so following it walks the way
        // the data flows.
        std::map<std::uint64_t, std::vector<std::uint64_t>> readers;
        for (const State::Connection& joined : flat.connections)
            readers[joined.outputNodeId].push_back(joined.inputNodeId);
        // A cycle exists when some node reaches itself.
        bool cycle = false;
        // The walk begins with the nodes that read from the start and not with the start itself.
        // Meeting the start again therefore means that a path leads back to it, and a node linked
        // to itself is found in the first step.
        for (const auto& start : readers) {
            // Without the set of nodes seen, a walk that enters a cycle not containing its start
            // would never end.
            std::set<std::uint64_t> seen;
            std::vector<std::uint64_t> pending = start.second;
            while (!pending.empty() && !cycle) {
                const std::uint64_t node = pending.back();
                pending.pop_back();
                // The flag is set anew for each node, but the loop stops as soon as it is true, so
                // a later node cannot clear it.
                cycle = node == start.first;
                // The count is asked first because readers[node] would add an empty entry, for a
                // node that feeds nothing, to the map the outer loop is walking through.
                if (seen.insert(node).second && readers.count(node))
                    pending.insert(pending.end(), readers[node].begin(), readers[node].end());
            }
            if (cycle)
                break;
        }
        if (!cycle)
            kept.push_back(link);
    }
    return kept;
}

} // namespace

// Random graphs as the editor makes them (plain nodes, groups of one level
// with pass-through fields, links among all of them in random directions):
// the reader keeps exactly the links the obvious way keeps.
TEST(ProjectDocument, CycleFilteringKeepsWhatFlatteningWouldKeep)
{
    // Each graph depends on its seed alone, and the seed is part of every failure text, so a
    // failing graph can be made again without the others.
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        // The numbers of mt19937 are fixed by the standard, but how the distribution maps them is
        // not. The same seed may give another graph with another standard library.
        const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        State state;
        const int plain = pick(2, 9);
        for (int id = 1; id <= plain; ++id)
            state.nodes.push_back(MakeNode(std::uint64_t(id), "sample"));
        // The ends a link can have, each at a level (0 the top, else the group
        // holding it): a plain node's fields at its own level; a group's input
        // field fed at the top and read inside, its output field fed inside
        // and read at the top.
        struct End {
            std::uint64_t node;
            QString field;
            std::uint64_t level;
        };
        std::vector<End> sources, targets;
        // The list is indexed by the node's id, which starts at 1, so it has one entry more than
        // there are plain nodes and the first is not used.
        std::vector<std::uint64_t> level(std::size_t(plain) + 1, 0);
        // Group ids start at 100 and plain ids end at 9 at most, so they cannot clash.
        for (int g = pick(0, 3), groupId = 100; g > 0; --g, ++groupId) {
            State::Node group = MakeNode(std::uint64_t(groupId), "group");
            // Only a node still at the top may be taken, each with a chance of one in three. A
            // node thus belongs to one group at most, and groups do not contain groups.
            for (int id = 1; id <= plain; ++id)
                if (level[std::size_t(id)] == 0 && pick(0, 2) == 0) {
                    group.children.push_back(std::uint64_t(id));
                    level[std::size_t(id)] = std::uint64_t(groupId);
                }
            // The counter runs on from the input fields to the output fields, so no two fields of
            // a group share a name: with two inputs, "0" and "1", the first output is "2".
            int field = 0;
            for (int i = pick(0, 2); i > 0; --i, ++field) {
                // An input field has two ends at different levels: it is fed from the top, level
                // 0, and read by the nodes inside, at the level of the group's own id. For the
                // output fields below, the two are exchanged.
                targets.push_back({std::uint64_t(groupId), QString::number(field), 0});
                sources.push_back({std::uint64_t(groupId), QString::number(field), std::uint64_t(groupId)});
                group.inputGroupFields.push_back({QString::number(field), "In", field});
            }
            for (int i = pick(0, 2); i > 0; --i, ++field) {
                targets.push_back({std::uint64_t(groupId), QString::number(field), std::uint64_t(groupId)});
                sources.push_back({std::uint64_t(groupId), QString::number(field), 0});
                group.outputGroupFields.push_back({QString::number(field), "Out", field});
            }
            state.nodes.push_back(group);
        }
        // The ends of plain nodes are added last because the groups above decide at which level
        // each of them lies.
        for (int id = 1; id <= plain; ++id) {
            sources.push_back({std::uint64_t(id), "image", level[std::size_t(id)]});
            targets.push_back({std::uint64_t(id), "image", level[std::size_t(id)]});
            targets.push_back({std::uint64_t(id), "mask", level[std::size_t(id)]});
        }
        // The ends are drawn without looking at earlier links, so inputs fed twice, links from a
        // node to itself and longer cycles all can occur, which is what the comparison needs.
        for (int i = pick(0, 24); i > 0; --i) {
            const End& from = sources[std::size_t(pick(0, int(sources.size()) - 1))];
            // A link can join only ends of the same level, as in the editor. The pointers stay
            // valid because the list of targets no longer grows.
            std::vector<const End*> reachable;
            for (const End& to : targets)
                if (to.level == from.level)
                    reachable.push_back(&to);
            // This happens for the input field of a group that got neither children nor output
            // fields: nothing inside it can be fed. The graph then just has one link fewer.
            if (reachable.empty())
                continue;
            const End& to = *reachable[std::size_t(pick(0, int(reachable.size()) - 1))];
            state.connections.push_back({to.node, to.field, from.node, from.field});
        }

        const std::vector<State::Connection> expected = keptTheObviousWay(state);
        std::vector<FileManagerMessage> messages;
        // The function edits the connections in place, so it gets a copy. The original is still
        // needed for the count of dropped links.
        State read = state;
        LeaveOutCraftedConnections(read, messages);
        EXPECT_EQ(read.connections, expected) << "seed " << seed;
        // One message for each dropped link is expected, so a link left out silently or reported
        // twice is noticed even when the kept links are right.
        EXPECT_EQ(messages.size(), state.connections.size() - expected.size()) << "seed " << seed;
    }
}

// Positions from a damaged file are brought into the graph view's reach, so
// placing and painting nodes never overflows, and fractions are rounded as
// the editor rounds them: the next save writes what was read.
TEST(ProjectDocument, PositionsAreBroughtIntoTheViewsReach)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    const int reach = State::Node::PositionReach;
    struct Case {
        const char* x;
        const char* y;
        QPoint position;
    };
    // The cases cover the ends of the int range, a value beyond it, and the words for infinity. A
    // number too large in either direction goes to the nearest end of the reach, while text that
    // is no number, and nan, become 0. Halves go up and not away from zero: 300.5 gives 301, but
    // -52.5 gives -52.
    const Case cases[] = {
        {"10", "-4", {10, -4}},
        {"2147483647", "-2147483648", {reach, -reach}},
        {"100001", "-100001", {reach, -reach}},
        {"100000", "-100000", {reach, -reach}},
        {"99999999999", "x", {reach, 0}},
        // As the editor holds them: rounded, halves upward.
        {"300.5", "-52.5", {301, -52}},
        {"-0.4", "1e3", {0, 1000}},
        {"inf", "nan", {reach, 0}},
    };
    for (const Case& c : cases) {
        State state;
        ASSERT_TRUE(readBack(*registry,
                             graphDocument(QByteArray("<node><name>sample</name><id>1</id><x>") + c.x + "</x><y>" + c.y
                                           + "</y></node>"),
                             state));
        ASSERT_EQ(state.nodes.size(), 1u);
        EXPECT_EQ(state.nodes[0].position, c.position) << c.x << " " << c.y;
    }
}

// Plug-in records made in the test stand for installed plug-ins here; loading
// real plug-in libraries is ProjectPluginsTest's.
TEST(ProjectDocument, NodesOfMissingOrOutdatedPluginsAreLeftOutWithMessages)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    Plugins installed;
    // The type vellora.tools.node.sharpen is missing from the record on purpose: the file uses it,
    // and an installed plug-in that lacks a node is a different case from a missing plug-in.
    installed.plugins.push_back(installedPlugin("vellora.tools", {"vellora.tools.node.blur", "vellora.tools.node.crop"}));
    // The check leaves what it was told in the node, so the test can read from the kept node which
    // versions were passed. It refuses only a node that asks for it, so the same type shows both
    // outcomes.
    installed.plugins.back().nodes["vellora.tools.node.crop"].compatibilityCheck =
        [](NodeNetwork::StateNode& node, const QString& version, const QString& format) {
            node.inputs.insert("seen", version + "/" + format);
            return !node.inputs.value("refuse").toBool();
        };
    installed.plugins.push_back(installedPlugin("vellora.unlisted", {"vellora.unlisted.node.x"}));
    registry->registerPlugins(installed);

    // The plug-ins "gone" and "away" are listed but not installed, and no node uses "away". For
    // "tools" the file states version 3.1 and format 7, while the installed record has 2.0 and 4,
    // so mixed-up versions would be seen.
    const QByteArray document =
        "<data><application><plugins>"
        "<plugin><name>vellora.gone</name><displayname>Gone</displayname><version>9</version><url>u</url></plugin>"
        "<plugin><name>vellora.tools</name><displayname>Tools (file)</displayname><version>3.1</version>"
        "<xmlformatversion>7</xmlformatversion></plugin>"
        "<plugin><name>vellora.away</name><displayname>Away</displayname></plugin>"
        "</plugins></application><graph><nodes>"
        "<node><name>vellora.gone.node.a</name><id>1</id></node>"
        "<node><name>vellora.tools.node.blur</name><id>2</id></node>"
        "<node><name>vellora.tools.node.crop</name><id>3</id><inputs><input name='refuse' type='bool'>true</input>"
        "</inputs></node>"
        "<node><name>vellora.tools.node.crop</name><id>4</id></node>"
        "<node><name>vellora.tools.node.sharpen</name><id>5</id></node>"
        "<node><name>vellora.unlisted.node.x</name><id>6</id></node>"
        "<node><name>group</name><id>7</id></node>"
        "<node><name>render</name><id>8</id></node>"
        "<node><name>vellora.gone.node.b</name><id>9</id></node>"
        "</nodes><connections>"
        + link("8", "image", "1", "image") + "</connections></graph></data>";
    State state;
    std::vector<FileManagerMessage> messages;
    ASSERT_TRUE(readBack(*registry, document, state, &messages));

    std::vector<std::uint64_t> ids;
    for (const State::Node& node : state.nodes)
        ids.push_back(node.id);
    // Node 2 stays although the versions differ, as its type has no check to refuse it. Nodes 1
    // and 9 go with their missing plug-in, 3 is refused by the check, 5 is unknown to its plug-in
    // and 6 is not covered by the file's list.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 4, 7, 8}));
    EXPECT_EQ(state.nodes[1].inputs.value("seen").toString(), "3.1/7") << "the check gets the file's versions";
    EXPECT_EQ(state.connections.size(), 1u) << "links to dropped nodes stay for the graph builder to skip";

    // A missing plug-in is reported once and not once per node: nodes 1 and 9 share the first
    // message. These messages come first and include "away", which no node needs. One message each
    // follows for nodes 3, 5 and 6.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].type, 0);
    EXPECT_EQ(messages[0].requiredPlugin.displayName, "Gone");
    EXPECT_EQ(messages[1].type, 0);
    EXPECT_EQ(messages[1].requiredPlugin.name, "vellora.away");
    EXPECT_EQ(messages[2].type, 1);
    EXPECT_EQ(messages[2].requiredPlugin.version, "3.1");
    // The message carries both records, the file's and the installed one, so that it can tell the
    // user which version was needed and which is there.
    EXPECT_EQ(messages[2].installedPlugin.version, "2.0");
    EXPECT_EQ(messages[2].nodeTypeId, "vellora.tools.node.crop");
    EXPECT_EQ(messages[2].nodeName, "crop");
    EXPECT_EQ(messages[3].type, 2);
    EXPECT_EQ(messages[3].nodeTypeId, "vellora.tools.node.sharpen");
    // The readable name comes from the installed plug-in's record, and there is none for a type
    // the plug-in does not have.
    EXPECT_TRUE(messages[3].nodeName.isEmpty());
    EXPECT_TRUE(messages[3].formatMessage().endsWith("Skipped Node: vellora.tools.node.sharpen"));
    // Installed, but not in the file's list: left out as before, now with a word.
    EXPECT_EQ(messages[4].type, FileManagerMessage::UnlistedPlugin);
    EXPECT_EQ(messages[4].nodeId, 6u);
}

TEST(ProjectDocument, PluginsAreListedInOrderOfFirstUseAndMissingOnesReported)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    Plugins installed;
    installed.plugins.push_back(installedPlugin("vellora.a", {"vellora.a.node.x"}));
    installed.plugins.push_back(installedPlugin("vellora.b", {"vellora.b.node.y"}));
    registry->registerPlugins(installed);
    State state;
    // The types cover every way a plug-in can be found or not: used first, a built-in type in
    // between, a second plug-in, the first one again with a node it lacks, one that is not
    // installed, and a name with no plug-in in it.
    for (const char* type : {"vellora.b.node.y", "group", "vellora.a.node.x", "vellora.b.node.z", "vellora.c.node.q",
                             "node.odd"})
        state.nodes.push_back(MakeNode(state.nodes.size() + 1, type));

    StandardOutputCapture output;
    const QByteArray xml = WriteProjectDocument(*registry, state).document;
    // The text is compared whole, so it also shows that only "vellora.c" causes a warning: neither
    // the unknown node of an installed plug-in nor "node.odd" does.
    EXPECT_EQ(output.finish(), "Warning: Could not find plugin named \"vellora.c\" to reference in save file.\n");
    const std::vector<Vellora::PluginInfo> plugins = ReadProjectPlugins(parsed(xml));
    // The plug-in "vellora.b" is used by two nodes and listed once, in the place of its first use
    // and ahead of "vellora.a", although it was registered later.
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0].name, "vellora.b");
    EXPECT_EQ(plugins[0].displayName, "B");
    EXPECT_EQ(plugins[0].version, "2.0");
    EXPECT_EQ(plugins[0].url, "https://example.org/vellora.b");
    EXPECT_EQ(plugins[0].xmlFormatVersion, "4");
    EXPECT_EQ(plugins[1].name, "vellora.a");
    State back;
    // vellora.b.node.z (its plug-in lacks it), vellora.c.node.q (not in the
    // file's list) and node.odd (no type of that name) are left out, each with a message.
    std::vector<FileManagerMessage> messages;
    ASSERT_TRUE(readBack(*registry, xml, back, &messages));
    EXPECT_EQ(back.nodes.size(), 3u);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].type, FileManagerMessage::UnknownPluginNode);
    EXPECT_EQ(messages[1].type, FileManagerMessage::UnlistedPlugin);
    EXPECT_EQ(messages[2].type, FileManagerMessage::UnknownNodeType);
}

TEST(ProjectDocument, ResourceAndProfileIds)
{
    const auto registry = VelloraTest::BuiltInRegistry();
    // The store is shared by the whole process, so the images added here are visible to the writer
    // without being passed to it.
    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ResourceId ids[4];
    for (Vellora::ResourceId& id : ids)
        ASSERT_TRUE(store->AddImageBuffer(Vellora::Image(2, 1), id));
    // The ids expected in the XML below are written out as numbers, so the test stops here if the
    // store did not hand out 1 to 4.
    ASSERT_EQ(ids[3], Vellora::ResourceId(4));
    // Removing the third image leaves a gap among the ids, which the profiles are expected to
    // fill.
    ASSERT_TRUE(store->RemoveResource(ids[2]));

    // Only byte arrays of 32 bytes can be the hash of a profile. The inputs with "Embedded", with
    // 31 bytes and with a text of 32 characters miss this in one way each.
    QByteArray first(32, '\x01'), second(32, '\x02');
    State state;
    // Two nodes sharing resource 2, a profile named twice, texts and other sizes not collected.
    state.nodes.push_back(MakeNode(1, "render",
                                   {{"image", QVariant::fromValue(ids[1])},
                                    {"color_profile", first},
                                    {"output_color_profile", QByteArray("Embedded")}}));
    // The names are given out of order. The ids below are expected node by node and by name within
    // a node, so "a" comes before "b" although the inputs are kept in a hash without an order.
    state.nodes.push_back(MakeNode(2, "render",
                                   {{"b", QVariant::fromValue(ids[0])},
                                    {"a", QVariant::fromValue(ids[3])},
                                    {"c", QVariant::fromValue(ids[1])},
                                    {"Color_Profile", second},
                                    {"input_color_profile", first},
                                    {"short_color_profile", QByteArray(31, '\x03')},
                                    {"text_color_profile", QString(32, 'x')},
                                    {"unknown_color_profile", QByteArray(32, '\x09')}}));
    // Repeated ids stay in this list: the second image is named by both nodes and appears twice.
    // Only the document writes it once.
    EXPECT_EQ(ReferencedResourceIds(state),
              (std::vector<Vellora::ResourceId>{ids[1], ids[3], ids[0], ids[1]}));

    // The profile the document was opened with is written with those bytes,
    // once however many nodes name it; one neither the document nor the
    // registry holds is not written at all. A profile of the registry is
    // written with its bytes.
    const std::vector<unsigned char> firstBytes = {'i', 'c', 'c'};
    // The profile must stay open while its hash is computed. The temporary unique_ptr lives until
    // the end of the statement and closes it after that.
    const ColorProfileHash proPhoto = Vellora::ColorManager::buildColorProfileHash(
        std::unique_ptr<void, cmsBool (*)(cmsHPROFILE)>(Vellora::CreateProPhotoRGBColorProfile(), cmsCloseProfile)
            .get());
    // This profile is added after the nodes were made because its hash has to be computed first.
    // It stands for those the program has itself, as its bytes are not passed to the writer.
    state.nodes[1].inputs.insert("z_color_profile", Vellora::ColorProfileHashToQByteArray(proPhoto));
    const ProjectContents contents =
        WriteProjectDocument(*registry, state, {{Vellora::QByteArrayToColorProfileHash(first), firstBytes}});
    ASSERT_EQ(contents.images.size(), 3u);
    // The nodes name four different hashes, but only two have bytes behind them: the one passed in
    // and the one of the registry.
    ASSERT_EQ(contents.profiles.size(), 2u);
    // The images written take ids 1, 2 and 4, so the profiles get the lowest free numbers, first 3
    // and then 5.
    EXPECT_EQ(contents.profiles[0].id, 3u);
    EXPECT_EQ(contents.profiles[0].hash, Vellora::QByteArrayToColorProfileHash(first));
    EXPECT_EQ(contents.profiles[0].bytes, firstBytes);
    EXPECT_EQ(contents.profiles[1].id, 5u);
    EXPECT_EQ(contents.profiles[1].bytes, Vellora::ColorManager::copyColorProfileDataByHash(proPhoto));
    const QString file = VelloraTest::temporaryRoot() + "/data.xml";
    ASSERT_TRUE(VelloraTest::WriteBytes(file, contents.document));
    // The images come first, by rising id, and the profiles follow. A profile has no path, and the
    // total of five shows that neither the repeated image nor the profiles without bytes got an
    // entry.
    EXPECT_EQ(XPath(file, "concat(/data/resources/resource[1]/id, /data/resources/resource[2]/id, "
                          "/data/resources/resource[3]/id, ' ', /data/resources/resource[3]/format, ' ', "
                          "/data/resources/resource[4]/id, /data/resources/resource[4]/format, ' ', "
                          "/data/resources/resource[5]/id, /data/resources/resource[5]/format, ' ', "
                          "count(/data/resources/resource[5]/filepath), ' ', count(/data/resources/resource))"),
              "124 imagebuffer 3icc 5icc 0 5");

    // Ids the store does not hold are not written, but no profile takes them.
    EXPECT_EQ(ColorProfileResourceIds({Vellora::ResourceId(1), Vellora::ResourceId(3), Vellora::ResourceId(3)}, 3),
              (std::vector<std::uint32_t>{2, 4, 5}));
    // With no profile to place, no ids are handed out.
    EXPECT_TRUE(ColorProfileResourceIds({}, 0).empty());
}

TEST(ProjectDocument, ResourcesAreReadByTheirFormatTexts)
{
    // Id 2 occurs twice, and the later entry replaces the earlier one with its format and path.
    // The entries "x7" and 0 give no usable id and are dropped without failing the document,
    // unlike a damaged node id. An entry without a format counts as PNG, and the format texts
    // match in any letter case.
    const QByteArray xml =
        "<data><resources>"
        "<resource><id>1</id><filepath>/a/\xc3\xa4.png</filepath><format>PNG</format></resource>"
        "<resource><id>2</id><format>jpeg</format></resource>"
        "<resource><id>3</id><format>Tiff</format></resource>"
        "<resource><id>4</id><format>imagebuffer</format></resource>"
        "<resource><id>5</id><format>nef</format></resource>"
        "<resource><id>6</id></resource>"
        "<resource><id>x7</id><format>png</format></resource>"
        "<resource><id>0</id><format>png</format></resource>"
        "<resource><id>8</id><format>ICC</format></resource>"
        "<resource><format>icc</format><id>9</id></resource>"
        "<resource><id>2</id><filepath>later</filepath><format>tiff</format></resource>"
        "<!-- a comment --><resource><id> 10</id></resource>"
        "</resources></data>";
    ResourceEngine::ResourceMap resources;
    std::vector<std::uint32_t> profiles;
    ReadProjectResources(parsed(xml), resources, profiles);
    const std::pair<unsigned, ResourceEngine::Format> expected[] = {
        {1, ResourceEngine::PNGFile},  {2, ResourceEngine::TIFFFile},    {3, ResourceEngine::TIFFFile},
        {4, ResourceEngine::ImageBuffer}, {5, ResourceEngine::RawFile}, {6, ResourceEngine::PNGFile},
        {10, ResourceEngine::PNGFile}, // read as QString::toUInt reads it
    };
    // Comparing the size first catches entries that should have been dropped, among them the two
    // colour profiles, which belong in the other list only.
    EXPECT_EQ(resources.size(), std::size(expected));
    for (const auto& [id, format] : expected) {
        // The id is looked up with count before the map is indexed, since indexing a missing id
        // would add an empty entry and the next line would follow a null pointer.
        ASSERT_EQ(resources.count(id), 1u) << id;
        EXPECT_EQ(resources[id]->format, format) << id;
        // Reading the document records where a resource is and of which kind. Its bytes are not
        // loaded in this step.
        EXPECT_TRUE(resources[id]->data.empty());
    }
    EXPECT_EQ(resources[1]->path, "/a/\xc3\xa4.png");
    EXPECT_EQ(resources[2]->path, "later");
    // The profile ids keep the document's order, and the second entry shows that the format may
    // stand before the id.
    EXPECT_EQ(profiles, (std::vector<std::uint32_t>{8, 9}));

    ResourceEngine::ResourceMap none;
    ReadProjectResources(parsed("<data/>"), none, profiles);
    // A document without the resources part is no error and gives an empty map, and the same goes
    // for the plug-in list below.
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(ReadProjectPlugins(parsed("<data/>")).empty());
}
