// Projects through the window as the program opens and saves them, with the
// real core plug-in: random and crafted files (written by hand and zipped by
// Info-ZIP's zip) opened, saved, opened and saved again give the same bytes;
// what the editor cannot take of a file is named in the compatibility
// messages instead of dropped by the next save; colour profiles and pictures
// are saved back as they were read.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QDomDocument>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include <sys/resource.h>

#include "app/engine/PixelControllerScheduler.h"
#include "core/image/color/ColorManager.h"
#include "core/image/ImageLimits.h"
#include "core/image/RunTimeStatistics.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/project/ProjectFixtures.h"
#include "tests/app/shell/LargeProjectFixtures.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestInChild.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"

using Vellora::ImagePtr;
using VelloraTest::ModalDialogs;
using VelloraTest::RunTool;
using VelloraTest::temporaryRoot;

namespace {

const QByteArray Core = "quorvane.core.node.";

QByteArray bytesOf(const std::vector<unsigned char>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// "data.xml" of a project around a resource list and a graph part, naming the core plug-in.
QByteArray projectDocument(const QByteArray& resources, const QByteArray& graph)
{
    return "<data version=\"1.0\"><application><name>vellora</name><version>0.8.2 Beta</version><plugins><plugin>"
           "<name>quorvane.core</name><displayname>Core</displayname><version>0.8.2</version><url>u</url>"
           "<xmlformatversion>1</xmlformatversion></plugin></plugins></application><resources>"
        + resources + "</resources><graph>" + graph + "</graph></data>";
}

QByteArray resourceElement(int id, const QByteArray& format)
{
    return "<resource><id>" + QByteArray::number(id) + "</id>"
        + (format == "icc" ? QByteArray() : "<filepath>/pictures/" + QByteArray::number(id) + "</filepath>")
        + "<format>" + format + "</format></resource>";
}

QByteArray link(quint64 input, const QByteArray& inputField, quint64 output, const QByteArray& outputField)
{
    return "<connection><inputnodeid>" + QByteArray::number(input) + "</inputnodeid><inputfieldname>" + inputField
        + "</inputfieldname><outputnodeid>" + QByteArray::number(output) + "</outputnodeid><outputfieldname>"
        + outputField + "</outputfieldname></connection>";
}

// What a crafted file holds beside its document, and how it is zipped.
struct Entries {
    std::vector<std::pair<QString, QByteArray>> files;
    QString level = "-9";
};

// `document` and the entries zipped by Info-ZIP's zip into `<name>.vellora`.
QString writeProject(const QString& name, const QByteArray& document, const Entries& entries = {})
{
    const QString folder = temporaryRoot() + "/" + name;
    EXPECT_TRUE(QDir().mkpath(folder));
    QStringList files{"data.xml"};
    EXPECT_TRUE(VelloraTest::WriteBytes(folder + "/data.xml", document));
    for (const auto& [file, bytes] : entries.files) {
        EXPECT_TRUE(VelloraTest::WriteBytes(folder + "/" + file, bytes));
        files.append(file);
    }
    const QString path = temporaryRoot() + "/" + name + ".vellora";
    const VelloraTest::ToolRun zip = RunTool("zip", QStringList{entries.level, "-q", "-X", path} + files, folder);
    EXPECT_EQ(zip.exitCode, 0) << zip.output.toStdString();
    return path;
}

QByteArray pngPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

QByteArray imageBuffer(unsigned int width, unsigned int height)
{
    Vellora::Image image(width, height);
    for (quint64 i = 0; i < image.byteSize / 2; ++i)
        image.data[i] = std::uint16_t(i * 2654435761u >> 16);
    return VelloraTest::ImageBufferBytes(image);
}

// A profile's hash as a node's input holds it (Base64 in the document).
QByteArray hashText(const QByteArray& profile)
{
    const std::vector<unsigned char> bytes(profile.begin(), profile.end());
    return Vellora::ColorProfileHashToQByteArray(Vellora::ColorManager::buildColorProfileHash(bytes)).toBase64();
}

// The same profile made on another day: its header's creation date differs,
// its hash does not.
QByteArray redated(QByteArray profile)
{
    const char date[12] = {0x07, char(0xd3), 0, 3, 0, 9, 0, 12, 0, 30, 0, 1};
    std::memcpy(profile.data() + 24, date, sizeof date);
    return profile;
}

// Every entry the document of `project` lists is one of `pictures`, or a
// profile: one of `profiles` when it has the hash of one (the bytes the file
// held, not those of the registry's profile of that hash), never empty.
void expectEntriesAsRead(const QString& project, const std::vector<QByteArray>& pictures,
                         const std::vector<QByteArray>& profiles)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(VelloraTest::ProjectEntry(project, "data.xml")));
    const QDomNodeList resources = document.elementsByTagName("resource");
    for (int i = 0; i < resources.size(); ++i) {
        const QDomElement resource = resources.item(i).toElement();
        const QString id = resource.firstChildElement("id").text();
        const QByteArray bytes = VelloraTest::ProjectEntry(project, id);
        SCOPED_TRACE("entry " + id.toStdString());
        if (resource.firstChildElement("format").text() != "icc") {
            EXPECT_NE(std::find(pictures.begin(), pictures.end(), bytes), pictures.end());
            continue;
        }
        ASSERT_FALSE(bytes.isEmpty());
        for (const QByteArray& profile : profiles)
            if (hashText(bytes) == hashText(profile)) {
                EXPECT_EQ(bytes, profile);
            }
    }
}

class ProjectRoundTrip : public VelloraTest::MainWindowFixture {
protected:
    // What the files hold beside their documents: a PNG picture, an image
    // buffer, and two profiles, one of them made on another day than the
    // registry's profile of its hash.
    const QByteArray picture = pngPicture(40, 30);
    const QByteArray buffer = imageBuffer(32, 16);
    const QByteArray adobe = bytesOf(VelloraTest::ReadFileBytes(VelloraTest::AdobeRGBProfilePath));
    const QByteArray srgb = redated(bytesOf(VelloraTest::ReadFileBytes("/usr/share/color/icc/sRGB.icc")));

    // Opens `path` as the program's start-up does; the compatibility
    // messages it showed, one text each.
    QStringList open(const QString& path)
    {
        compatibility.clear();
        answerEveryDialog();
        window->initialLoad(path);
        return compatibility.isEmpty() ? QStringList() : compatibility.join("\n\n").split("\n\n");
    }

    // Saves the document as `name`; the file's bytes.
    QByteArray save(const QString& name)
    {
        target = temporaryRoot() + "/" + name;
        QFile::remove(target); // no question about replacing it
        answerEveryDialog();
        window->saveAs();
        EXPECT_EQ(window->currentFilePath(), target);
        return VelloraTest::ReadBytes(target);
    }

    // Opens `crafted`, saves it, opens that and saves it again. The messages
    // of the first opening; the two saves are compared byte for byte.
    QStringList roundTrip(const QString& crafted)
    {
        const QStringList messages = open(crafted);
        const QByteArray first = save("first.vellora");
        const QStringList again = open(temporaryRoot() + "/first.vellora");
        EXPECT_TRUE(again.isEmpty()) << again.join("\n\n").toStdString();
        const QByteArray second = save("second.vellora");
        EXPECT_FALSE(first.isEmpty());
        if (first != second) {
            const QString a = temporaryRoot() + "/first.xml", b = temporaryRoot() + "/second.xml";
            VelloraTest::WriteBytes(a, VelloraTest::ProjectEntry(temporaryRoot() + "/first.vellora", "data.xml"));
            VelloraTest::WriteBytes(b, VelloraTest::ProjectEntry(temporaryRoot() + "/second.vellora", "data.xml"));
            ADD_FAILURE() << "the second save differs:\n" << RunTool("diff", {a, b}).output.toStdString();
        }
        return messages;
    }

    QString target;
    QStringList compatibility;
    // When not empty, the compatibility box is kept as a screenshot of this
    // suffix, its details shown.
    QString screenshot;

private:
    // Whatever shows: the compatibility box is read and closed, a file
    // dialog chooses `target`, a save's progress runs.
    void answerEveryDialog()
    {
        for (int i = 0; i < 3; ++i) {
            dialogs.answer([this](QDialog* dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                    if (box->windowTitle() == "Compatibility Issues") {
                        compatibility.append(box->detailedText());
                        if (!screenshot.isEmpty()) {
                            for (QAbstractButton* button : box->buttons())
                                if (box->buttonRole(button) == QMessageBox::ActionRole)
                                    button->click(); // "Show Details..."
                            box->adjustSize();
                            VelloraTest::saveScreenshot(*box, screenshot);
                        }
                    }
                    box->accept();
                } else if (qobject_cast<QFileDialog*>(dialog)) {
                    ModalDialogs::chooseFile(target)(dialog);
                }
            });
        }
    }
};

// Projects of every core node type, groups with members and pass-through
// fields, connections listed in any order, views, and values of every kind,
// each part sometimes missing, damaged, fractional or extreme.
class RandomProjectFile {
public:
    explicit RandomProjectFile(std::uint32_t seed) : m_random(seed) {}

    // The document, over the entries 1 (a PNG picture), 2 (an image buffer),
    // 3 and 4 (the two profiles).
    QByteArray document(const QByteArray& adobe, const QByteArray& srgb)
    {
        m_profiles = {hashText(adobe), hashText(srgb), QByteArray(32, '\x5a').toBase64()};
        QByteArray nodes = node(1, "render", {});
        std::vector<quint64> plain;
        const int count = pick(2, 9);
        for (int i = 0; i < count; ++i) {
            const quint64 id = quint64(10 + i * pick(1, 3));
            const char* types[] = {"imageopen", "paintcanvas", "colorprofile", "softproof", "demosaic", "blend"};
            const QByteArray type = types[pick(0, 5)];
            nodes += node(id, Core + type, inputsOf(type));
            m_outputs.push_back(id);
            if (type != "imageopen" && type != "paintcanvas")
                m_inputs.push_back({id, type == "blend" ? "layer" + QByteArray::number(pick(1, 3)) : "image"});
            plain.push_back(id);
        }
        m_inputs.push_back({1, "image"});
        // Groups: some of the nodes, at times a group or a node another group has.
        for (int g = pick(0, 2); g > 0; --g) {
            const quint64 id = quint64(100 + g);
            QByteArray children;
            for (const quint64 child : plain)
                if (pick(0, 2) == 0)
                    children += "<child>" + QByteArray::number(child) + "</child>";
            if (g == 1 && pick(0, 2) == 0)
                children += "<child>102</child>";
            const QByteArray fields = "<input name=\"0\" display_name=\"In\" index=\"0\"></input>";
            nodes += "<node display_header=\"Group " + QByteArray::number(g) + "\" expanded=\""
                + (pick(0, 1) ? "true" : "false") + "\"><name>group</name><id>" + QByteArray::number(id) + "</id>"
                + position() + "<inputs>" + fields + "</inputs><children>" + children
                + "</children><outputs><output name=\"1\" display_name=\"Out\" index=\"0\"></output></outputs></node>";
            m_inputs.push_back({id, "0"});
            m_outputs.push_back(id);
        }

        // Links from a node listed earlier, so the file holds no cycle through
        // plain nodes; an input may be fed twice, or a field may not exist.
        std::vector<QByteArray> links;
        for (int i = pick(0, 12); i > 0; --i) {
            const auto& [to, field] = m_inputs[std::size_t(pick(0, int(m_inputs.size()) - 1))];
            const quint64 from = m_outputs[std::size_t(pick(0, int(m_outputs.size()) - 1))];
            if (from >= to && to != 1)
                continue;
            const QByteArray output = from >= 100 ? "1" : pick(0, 9) == 0 ? "nothing" : "image";
            links.push_back(link(to, field, from, output));
        }
        std::shuffle(links.begin(), links.end(), m_random);
        QByteArray connections;
        for (const QByteArray& link : links)
            connections += link;

        QByteArray view;
        if (pick(0, 3) != 0)
            view = "<view><primarynodeid>" + QByteArray::number(m_outputs.front()) + "</primarynodeid>"
                + "<secondarynodeid>1</secondarynodeid>" + rectangle("graphview") + rectangle("canvasview")
                + "</view>";
        QByteArray resources = resourceElement(1, "png") + resourceElement(2, "imagebuffer");
        resources += resourceElement(3, "icc") + resourceElement(4, "icc");
        return projectDocument(resources, view + "<nodes>" + nodes + "</nodes><connections>" + connections
                                              + "</connections>");
    }

    QString level() { return QStringLiteral("-%1").arg(pick(0, 9)); }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QByteArray coordinate()
    {
        switch (pick(0, 6)) {
        case 0:
            return QByteArray::number(pick(-3000, 3000)) + ".5";
        case 1:
            return "-" + QByteArray::number(pick(0, 3000)) + ".25";
        case 2:
            return pick(0, 1) ? "2147483647" : "-2147483648";
        case 3:
            return pick(0, 1) ? "1e300" : "-99999999999";
        case 4:
            return "x" + QByteArray::number(pick(0, 9));
        default:
            return QByteArray::number(pick(-3000, 3000));
        }
    }

    QByteArray position()
    {
        QByteArray text;
        if (pick(0, 5) != 0)
            text += "<x>" + coordinate() + "</x>";
        if (pick(0, 5) != 0)
            text += "<y>" + coordinate() + "</y>";
        return text;
    }

    QByteArray rectangle(const QByteArray& tag)
    {
        QByteArray text = "<" + tag + ">";
        for (const char* side : {"x", "y", "width", "height"})
            text += QByteArray("<") + side + ">" + QByteArray::number(pick(-50000, 50000) / 7.0, 'g', 17) + "</"
                + side + ">";
        return text + "</" + tag + ">";
    }

    QByteArray input(const QByteArray& name, const QByteArray& type, const QByteArray& value)
    {
        if (pick(0, 7) == 0)
            return QByteArray(); // missing
        return "<input name=\"" + name + "\"" + (type.isEmpty() ? QByteArray() : " type=\"" + type + "\"") + ">"
            + value + "</input>";
    }

    QByteArray profile() { return m_profiles[std::size_t(pick(0, int(m_profiles.size()) - 1))]; }

    QByteArray inputsOf(const QByteArray& type)
    {
        QByteArray inputs = input("preview", "", "");
        if (type == "imageopen") {
            inputs += input("resource", "resource", pick(0, 5) ? "1" : "9");
        } else if (type == "paintcanvas") {
            const QByteArray side = pick(0, 1) ? "20000" : "32";
            inputs += input("size", "string", "Custom") + input("width", "integer", side)
                + input("height", "integer", pick(0, 1) ? side : "16") + input("color_profile", "base64", profile())
                + input("resource", "resource", pick(0, 5) ? "2" : "7");
        } else if (type == "colorprofile") {
            inputs += input("mode", pick(0, 1) ? "integer" : "string", pick(0, 1) ? "1" : "Convert")
                + input("color_profile", "base64", profile());
        } else if (type == "softproof") {
            inputs += input("proof_color_profile", "base64", profile()) + input("intent", "integer", "2");
        } else if (type == "blend") {
            inputs += input("layer_order", "string", "1,2") + input("layer1_opacity", "string", "40");
        }
        if (pick(0, 3) == 0)
            inputs += input("unknown_" + QByteArray::number(pick(0, 9)), "integer", "5");
        return inputs;
    }

    QByteArray node(quint64 id, const QByteArray& type, const QByteArray& inputs)
    {
        return "<node><name>" + type + "</name><id>" + QByteArray::number(id) + "</id>" + position() + "<inputs>"
            + inputs + "</inputs></node>";
    }

    std::mt19937 m_random;
    std::vector<QByteArray> m_profiles;
    std::vector<std::pair<quint64, QByteArray>> m_inputs;
    std::vector<quint64> m_outputs;
};

} // namespace

// Random projects of every core node type, zipped at every level Info-ZIP
// offers: a save of what was opened, opened and saved again, gives the same
// bytes, with its profiles and pictures as the file held them.
TEST_F(ProjectRoundTrip, RandomProjectsSaveOpenSaveToTheSameBytes)
{
    for (quint32 seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomProjectFile random(seed);
        Entries entries{{{"1", picture}, {"2", buffer}, {"3", adobe}, {"4", srgb}}, random.level()};
        const QString path = writeProject("random", random.document(adobe, srgb), entries);
        roundTrip(path);
        expectEntriesAsRead(temporaryRoot() + "/first.vellora", {picture, buffer}, {adobe, srgb});
    }
}

namespace {

QByteArray nodeElement(int id, const QByteArray& type, const QByteArray& inner = "")
{
    return "<node><name>" + (type == "group" || type == "render" ? type : Core + type) + "</name><id>"
        + QByteArray::number(id) + "</id>" + inner + "</node>";
}

// A group's pass-through fields: input "0", output "1".
const QByteArray GroupFields = "<inputs><input name=\"0\" display_name=\"In\" index=\"0\"></input></inputs>"
                               "<outputs><output name=\"1\" display_name=\"Out\" index=\"0\"></output></outputs>";

QByteArray children(std::initializer_list<int> ids)
{
    QByteArray text = "<children>";
    for (const int id : ids)
        text += "<child>" + QByteArray::number(id) + "</child>";
    return text + "</children>";
}

} // namespace

// Crafted projects: what the editor cannot hold of them is named when they
// open (each message's first and last line here) and is not in the save; what
// it holds comes back as read (positions as the editor holds them, once), and
// the save opened and saved again gives the same bytes.
TEST_F(ProjectRoundTrip, CraftedProjectsNameWhatTheyLoseAndSaveOpenSaveToTheSameBytes)
{
    const QByteArray unknownHash = QByteArray(32, '\x5a').toBase64();
    const QByteArray pictures = resourceElement(1, "png") + resourceElement(2, "imagebuffer");
    const Entries pictureEntries{{{"1", picture}, {"2", buffer}}};
    const QByteArray render = nodeElement(1, "render", "<x>900</x><y>0</y>");
    const auto canvas = [&](int id, const QByteArray& resource, const QByteArray& profile = QByteArray()) {
        return nodeElement(id, "paintcanvas",
                           "<inputs><input name=\"resource\" type=\"resource\">" + resource + "</input>"
                               + (profile.isEmpty() ? QByteArray()
                                                    : "<input name=\"color_profile\" type=\"base64\">" + profile
                                          + "</input>")
                               + "</inputs>");
    };
    struct Case {
        const char* name;
        QByteArray resources;
        QByteArray nodes;
        QByteArray connections;
        Entries entries;
        // First and last line of each message, in order.
        std::vector<std::pair<QString, QString>> messages;
        // XPath expressions over the first save's document, and their values.
        std::vector<std::pair<QString, QString>> saved;
    };
    const Case cases[] = {
        {"missing fields",
         pictures,
         render + "<node><name>quorvane.core.node.demosaic</name><id>5</id></node>"
             + nodeElement(6, "paintcanvas", "<inputs/>"),
         "<connection><inputnodeid>1</inputnodeid><outputnodeid>5</outputnodeid></connection>",
         pictureEntries,
         {{"Missing Picture", "    Input: resource"},
          {"Unconnectable Connection", "    Skipped Connection: node 5 field \"\" into node 1 field \"\""}},
         {{"string(//node[id=6]/inputs/input[@name='resource'])", "0"},
          {"concat(//node[id=5]/x, ',', //node[id=5]/y)", "0,0"},
          {"count(//resource)", "0"},
          {"count(//connection)", "0"}}},
        {"fractional, extreme and integer-limit positions",
         "",
         render + nodeElement(5, "demosaic", "<x>300.5</x><y>-52.5</y>")
             + nodeElement(6, "demosaic", "<x>2147483647</x><y>-2147483648</y>")
             + nodeElement(7, "demosaic", "<x>1e300</x><y>99999999999</y>")
             + nodeElement(10, "group", "<x>300</x><y>100</y>" + GroupFields + children({11}))
             + nodeElement(11, "demosaic", "<x>2147483647</x><y>2147483647</y>"),
         "",
         {},
         {},
         {{"concat(//node[id=5]/x, ',', //node[id=5]/y)", "301,-52"},
          {"concat(//node[id=6]/x, ',', //node[id=6]/y)", "100000,-100000"},
          {"concat(//node[id=7]/x, ',', //node[id=7]/y)", "100000,100000"},
          {"concat(//node[id=10]/x, ',', //node[id=10]/y)", "300,100"},
          {"concat(//node[id=11]/x, ',', //node[id=11]/y)", "100000,100000"}}},
        {"nested groups",
         "",
         render + nodeElement(10, "group", GroupFields + children({11, 12}))
             + nodeElement(11, "group", GroupFields + children({13})) + nodeElement(12, "demosaic")
             + nodeElement(13, "demosaic") + nodeElement(14, "group", GroupFields + children({12, 99})),
         link(13, "image", 11, "0") + link(11, "1", 13, "image"),
         {},
         {{"Group Member Left Out", "    Node: group (id 11)"},
          {"Group Member Left Out", "    Node: quorvane.core.node.demosaic (id 12)"},
          {"Unknown Group Member", "    Member: 99"}},
         {{"normalize-space(//node[id=10]/children)", "12"},
          {"normalize-space(//node[id=11]/children)", "13"},
          {"count(//node[id=14]/children)", "0"},
          {"count(//connection)", "2"}}},
        {"unknown profiles and inputs",
         "",
         render + canvas(5, "0", unknownHash)
             + nodeElement(6, "colorprofile",
                           "<inputs><input name=\"color_profile\" type=\"base64\">" + unknownHash
                               + "</input><input name=\"Bogus\" type=\"integer\">5</input></inputs>"),
         "",
         {},
         {{"Unknown Input", "    Input: Bogus"}},
         {{"string(//node[id=5]/inputs/input[@name='color_profile'])", QString::fromLatin1(unknownHash)},
          {"count(//node[id=6]/inputs/input[@name='Bogus'])", "0"}}},
        {"connections across group frames and to fields nodes lack",
         "",
         render + nodeElement(10, "group", GroupFields + children({11})) + nodeElement(11, "demosaic")
             + nodeElement(12, "demosaic"),
         link(10, "0", 11, "image") + link(12, "nothing", 10, "1") + link(1, "image", 11, "image")
             + link(12, "image", 10, "0") + link(11, "image", 10, "0"),
         {},
         {{"Unconnectable Connection", "    Skipped Connection: node 11 field \"image\" into node 10 field \"0\""},
          {"Unconnectable Connection", "    Skipped Connection: node 11 field \"image\" into node 1 field \"image\""},
          {"Unconnectable Connection", "    Skipped Connection: node 10 field \"0\" into node 12 field \"image\""},
          {"Unconnectable Connection",
           "    Skipped Connection: node 10 field \"1\" into node 12 field \"nothing\""}},
         {{"count(//connection)", "1"}, {"string(//connection/inputnodeid)", "11"}}},
        {"reordered connections",
         "",
         render + nodeElement(5, "demosaic") + nodeElement(6, "demosaic") + nodeElement(7, "demosaic"),
         link(1, "image", 7, "image") + link(6, "image", 5, "image") + link(7, "image", 6, "image"),
         {},
         {},
         {{"concat(//connection[1]/inputnodeid, //connection[2]/inputnodeid, //connection[3]/inputnodeid)",
           "167"}}},
        {"entries re-compressed, a profile of another day",
         pictures + resourceElement(3, "icc") + resourceElement(4, "icc"),
         render + nodeElement(5, "imageopen", "<inputs><input name=\"resource\" type=\"resource\">1</input></inputs>")
             + canvas(6, "2", hashText(adobe)) + canvas(7, "2", hashText(srgb)),
         "",
         {{{"1", picture}, {"2", buffer}, {"3", adobe}, {"4", srgb}}, "-1"},
         {},
         {{"count(//resource)", "4"}}},
        {"entries stored without compression",
         pictures,
         render + nodeElement(5, "imageopen", "<inputs><input name=\"resource\" type=\"resource\">1</input></inputs>")
             + canvas(6, "2"),
         "",
         {{{"1", picture}, {"2", buffer}}, "-0"},
         {},
         {{"count(//resource)", "2"}}},
        {"the render node stacked above the others",
         "",
         nodeElement(5, "demosaic") + render + nodeElement(6, "demosaic"),
         "",
         {},
         {},
         {{"concat(//nodes/node[1]/id, //nodes/node[2]/id, //nodes/node[3]/id)", "516"}}},
        {"members listed twice, one naming no node",
         "",
         render + nodeElement(10, "group", GroupFields + children({11, 77, 11, 77}))
             + nodeElement(12, "group", GroupFields + children({11, 11})) + nodeElement(11, "demosaic"),
         "",
         {},
         {{"Unknown Group Member", "    Member: 77"},
          {"Group Member Left Out", "    Node: quorvane.core.node.demosaic (id 11)"}},
         {{"normalize-space(//node[id=10]/children)", "11"}, {"count(//node[id=12]/children)", "0"}}},
        {"a size row past 32 bits",
         pictures,
         render
             + nodeElement(5, "paintcanvas",
                           "<inputs><input name=\"size\" type=\"integer\">4294967296</input>"
                           "<input name=\"width\" type=\"integer\">-9223372036854775808</input>"
                           "<input name=\"height\" type=\"integer\">18446744073709551615</input>"
                           "<input name=\"resource\" type=\"resource\">2</input></inputs>"),
         "",
         pictureEntries,
         {},
         {{"string(//node[id=5]/inputs/input[@name='size'])", "4294967296"},
          {"string(//node[id=5]/inputs/input[@name='size']/@type)", "integer"},
          {"string(//node[id=5]/inputs/input[@name='width'])", "-9223372036854775808"},
          {"string(//node[id=5]/inputs/input[@name='height'])", "18446744073709551615"}}},
        {"a picture without pixels",
         pictures,
         render + canvas(5, "2"),
         "",
         {{{"1", picture}, {"2", imageBuffer(0, 0)}}},
         {{"Empty Picture", "    Picture: /pictures/2 (resource 2)"}},
         {{"string(//node[id=5]/inputs/input[@name='resource'])", "0"}, {"count(//resource)", "0"}}},
        {"canvases naming one profile",
         pictures + resourceElement(3, "icc"),
         render + canvas(5, "2", hashText(adobe)) + canvas(6, "2", hashText(adobe)) + canvas(7, "2", hashText(adobe)),
         "",
         {{{"1", picture}, {"2", buffer}, {"3", adobe}}},
         {},
         {{"count(//resource[format='icc'])", "1"}, {"count(//resource)", "2"}}},
        {"a picture the file does not list",
         pictures,
         render + canvas(5, "9"),
         "",
         pictureEntries,
         {{"Missing Picture", "    Input: resource (resource 9)"}},
         {{"string(//node[id=5]/inputs/input[@name='resource'])", "0"}, {"count(//resource)", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray graph = "<nodes>" + c.nodes + "</nodes><connections>" + c.connections + "</connections>";
        const QString path = writeProject("crafted", projectDocument(c.resources, graph), c.entries);
        const std::map<std::string, QString> screenshots = {{"nested groups", "messages"},
                                                            {"members listed twice, one naming no node", "member"},
                                                            {"a picture without pixels", "empty-picture"}};
        screenshot = screenshots.count(c.name) != 0 ? screenshots.at(c.name) : QString();
        const QStringList messages = roundTrip(path);
        ASSERT_EQ(messages.size(), int(c.messages.size())) << messages.join("\n\n").toStdString();
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(messages[int(i)].section('\n', 0, 0), c.messages[i].first) << i;
            EXPECT_EQ(messages[int(i)].section('\n', -1), c.messages[i].second) << i;
        }
        const QString first = temporaryRoot() + "/first.vellora";
        const QString document = temporaryRoot() + "/first.xml";
        ASSERT_TRUE(VelloraTest::WriteBytes(document, VelloraTest::ProjectEntry(first, "data.xml")));
        for (const auto& [expression, value] : c.saved)
            EXPECT_EQ(VelloraTest::XPath(document, expression), value) << expression.toStdString();
        expectEntriesAsRead(first, {picture, buffer}, {adobe, srgb});
    }
}

namespace {

// The project file the child process of the large-project case opens.
const char* const LargeProjectVariable = "VELLORA_TEST_LARGE_PROJECT";

// In the child process, the address-space limit comes before anything else
// of the case, the window included.
struct AddressSpaceLimitInChild {
    AddressSpaceLimitInChild()
    {
        if (qEnvironmentVariableIsEmpty(LargeProjectVariable))
            return;
        rlimit limit = {};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::uint64_t(8) << 30;
        limited = ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
    bool limited = false;
};

class LargeProject : private AddressSpaceLimitInChild, public VelloraTest::MainWindowFixture {
protected:
    bool addressSpaceLimited() const { return limited; }
};

// 2 000 paint canvases showing one stored 2048 x 2048 picture (32 MB) in a
// profile the file holds, zipped small.
QString writeCanvasProject(const QString& name, int canvases)
{
    const Vellora::Image picture = VelloraTest::GradientPicture2048();
    const QByteArray adobe = bytesOf(VelloraTest::ReadFileBytes(VelloraTest::AdobeRGBProfilePath));
    QByteArray nodes = nodeElement(1, "render");
    for (int i = 0; i < canvases; ++i) {
        const QByteArray position = "<x>" + QByteArray::number(i % 50 * 250) + "</x><y>"
            + QByteArray::number(i / 50 * 300) + "</y>";
        nodes += nodeElement(10 + i, "paintcanvas",
                             position + "<inputs><input name=\"size\" type=\"string\">Custom</input>"
                                 + "<input name=\"width\" type=\"integer\">2048</input>"
                                 + "<input name=\"height\" type=\"integer\">2048</input>"
                                 + "<input name=\"color_profile\" type=\"base64\">" + hashText(adobe)
                                 + "</input><input name=\"resource\" type=\"resource\">1</input></inputs>");
    }
    const QByteArray resources = resourceElement(1, "imagebuffer") + resourceElement(2, "icc");
    return writeProject(name,
                        projectDocument(resources, "<nodes>" + nodes + "</nodes><connections>"
                                                       + link(1, "image", 10, "image") + "</connections>"),
                        {{{"1", VelloraTest::ImageBufferBytes(picture)}, {"2", adobe}}, "-1"});
}

} // namespace

// The 2 000 canvases of one stored picture open where the process may address
// 8 GB (a copy each would take 64 GB), every canvas sharing the store's one
// picture at full resolution. The case runs itself again in a child process
// under the limit; the window is built there after the limit is set.
TEST_F(LargeProject, TwoThousandCanvasesOfOnePictureOpenUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    const int canvases = 2000;
    const QString child = qEnvironmentVariable(LargeProjectVariable);
    if (child.isEmpty()) {
        const QString path = writeCanvasProject("canvases", canvases);
        EXPECT_LT(QFileInfo(path).size(), 8 << 20);
        const VelloraTest::ChildTestRun run = VelloraTest::RunTestInChild(
            "LargeProject.TwoThousandCanvasesOfOnePictureOpenUnderAnAddressSpaceLimit", {{LargeProjectVariable, path}});
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }

    ASSERT_TRUE(addressSpaceLimited());
    dialogs.answer(ModalDialogs::reject()); // a box would be a refusal: it fails below
    window->initialLoad(child);
    ASSERT_EQ(window->currentFilePath(), child) << "refused";
    EXPECT_TRUE(dialogs.shown().empty());

    // Every canvas rendered at both preview levels, all of them with one
    // preview per level, made of the store's one picture.
    const PixelControllerScheduler& scheduler = window->graphDirector()->renderScheduler();
    const auto previews = [&](unsigned int level) {
        std::set<const Vellora::Image*> images;
        for (int i = 0; i < canvases; ++i) {
            Vellora::NodeData data;
            if (!scheduler.QueryNode(level, quint64(10 + i), data))
                return std::set<const Vellora::Image*>{nullptr};
            images.insert(data.outputs.value("image").value<ImagePtr>().get());
        }
        return images;
    };
    const unsigned int levels[] = {PixelGraphDirector::ThumbnailLevel, PixelGraphDirector::CanvasLevel};
    QSignalSpy ended(&scheduler, &PixelControllerScheduler::WorkOrderEnded);
    for (const unsigned int level : levels)
        while (previews(level).count(nullptr) != 0)
            ASSERT_TRUE(ended.wait(VelloraTest::HangTimeoutMs)) << "level " << level;
    for (const unsigned int level : levels)
        EXPECT_EQ(previews(level).size(), 1u) << "level " << level;
    const std::uint64_t picture = Vellora::ImageByteSize(2048, 2048);
    EXPECT_LT(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), 2 * picture);
#endif
}
