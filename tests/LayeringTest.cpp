// The floors of the source tree: every #include "core/..." or "app/..." in
// core/, app/ and plugins/ stays on the including file's floor or goes to a
// floor it builds on, directly or through others. The table of floors is read
// from README.md ("Architecture"), so the README and this test cannot disagree.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <map>
#include <vector>

namespace {

const QString SourceDirectory = QStringLiteral(VELLORA_SOURCE_DIR);

// Each floor (a folder) with what it builds on: folders that are floors
// themselves, or single headers of a floor it does not build on as a whole.
using Floors = std::map<QString, QStringList>;

struct Include {
    QString file;   // relative to the source directory
    QString target; // as written between the quotes
};

QStringList backQuoted(const QString& text)
{
    QStringList found;
    static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    for (auto it = quoted.globalMatch(text); it.hasNext();)
        found << it.next().captured(1);
    return found;
}

// The rows of the table headed "| floor | builds on |".
Floors readFloors(const QString& readme)
{
    Floors floors;
    bool inTable = false;
    for (const QString& line : readme.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!inTable) {
            inTable = trimmed == QStringLiteral("| floor | builds on |");
            continue;
        }
        if (!trimmed.startsWith(QLatin1Char('|')))
            break;
        const QStringList cells = trimmed.split(QLatin1Char('|'));
        if (cells.size() < 4 || cells[1].trimmed().startsWith(QLatin1Char('-')))
            continue;
        const QStringList floor = backQuoted(cells[1]);
        if (floor.size() == 1)
            floors[floor.first()] = backQuoted(cells[2]);
    }
    return floors;
}

bool liesIn(const QString& path, const QString& folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

// The longest floor folder `path` lies in; empty when none.
QString floorOf(const Floors& floors, const QString& path)
{
    QString best;
    for (const auto& [floor, below] : floors)
        if (liesIn(path, floor) && floor.size() > best.size())
            best = floor;
    return best;
}

// The floor itself and everything it builds on, directly or through others.
QSet<QString> reach(const Floors& floors, const QString& floor)
{
    QSet<QString> reached{floor};
    QStringList pending{floor};
    while (!pending.isEmpty()) {
        const auto found = floors.find(pending.takeLast());
        if (found == floors.end())
            continue;
        for (const QString& below : found->second)
            if (!reached.contains(below)) {
                reached.insert(below);
                pending << below;
            }
    }
    return reached;
}

// One line per include the floors do not allow, naming the file and the include.
QStringList violations(const Floors& floors, const std::vector<Include>& includes)
{
    QStringList lines;
    for (const Include& include : includes) {
        const QString from = floorOf(floors, include.file);
        if (from.isEmpty()) {
            lines << QStringLiteral("%1: lies on no floor of the table").arg(include.file);
            continue;
        }
        const QSet<QString> allowed = reach(floors, from);
        const QString to = floorOf(floors, include.target);
        if (allowed.contains(include.target) || (!to.isEmpty() && allowed.contains(to)))
            continue;
        lines << QStringLiteral("%1: #include \"%2\" (floor %3 does not build on %4)")
                     .arg(include.file, include.target, from, to.isEmpty() ? QStringLiteral("no floor") : to);
    }
    return lines;
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QTextStream(&file).readAll();
}

// Every include of a core or application header that exists in the source
// tree (generated headers such as core/VelloraExport.h stand on no floor).
std::vector<Include> readIncludes()
{
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s+"((?:core|app)/[^"]+)")re"),
                                                QRegularExpression::MultilineOption);
    const QDir root(SourceDirectory);
    std::vector<Include> includes;
    for (const QString& top : {QStringLiteral("core"), QStringLiteral("app"), QStringLiteral("plugins")}) {
        QDirIterator it(root.filePath(top), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString file = root.relativeFilePath(path);
            for (auto match = includeLine.globalMatch(readText(path)); match.hasNext();) {
                const QString target = match.next().captured(1);
                if (QFile::exists(root.filePath(target)))
                    includes.push_back({file, target});
            }
        }
    }
    return includes;
}

Floors readmeFloors()
{
    return readFloors(readText(QDir(SourceDirectory).filePath(QStringLiteral("README.md"))));
}

TEST(Layering, EveryIncludeStaysOnItsFloorOrGoesBelow)
{
    const Floors floors = readmeFloors();
    ASSERT_FALSE(floors.empty()) << "README.md has no table headed \"| floor | builds on |\"";
    // What a floor builds on is a floor of the table or a header of one.
    for (const auto& [floor, below] : floors)
        for (const QString& entry : below)
            EXPECT_TRUE(floors.count(entry) || QFile::exists(QDir(SourceDirectory).filePath(entry)))
                << floor.toStdString() << " builds on " << entry.toStdString() << ", which is no floor";

    const std::vector<Include> includes = readIncludes();
    ASSERT_FALSE(includes.empty()) << "no sources found at " << SourceDirectory.toStdString();
    const QStringList found = violations(floors, includes);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The check itself, on the README's table: edges up the floors are named,
// edges down and within a floor pass.
TEST(Layering, IncludesUpTheFloorsAreNamed)
{
    const Floors floors = readmeFloors();
    struct Case {
        const char* file;
        const char* target;
        bool allowed;
    };
    const Case cases[] = {
        {"app/engine/PixelController.h", "app/graph/Graph.h", false},
        {"app/engine/LoadPlugins.cpp", "app/project/XmlGraphState.h", false},
        {"app/director/PixelGraphDirector.cpp", "app/undo/GraphStateUndoCommand.h", false},
        {"app/graph/GraphSave.cpp", "app/common/HumanReadableByteDisplayString.h", true},
        {"app/undo/PixelGraphDirectorUndo.cpp", "app/director/PixelGraphDirector.h", true},
        {"app/shell/MainWindow.cpp", "app/export/ExportDialog.h", true},
        {"app/export/ExportDialog.cpp", "app/shell/MainWindow.h", false},
        {"app/batch/BatchProcessImagesDialog.cpp", "app/export/ExportJPEGSettingsWidget.h", true},
        {"app/export/ExportDialog.cpp", "app/batch/BatchProcessImagesDialog.h", false},
        {"app/shell/MainWindowOutput.cpp", "app/batch/BatchProcessImagesDialog.h", true},
        {"app/print/PrintDialog.cpp", "app/batch/NameBuilderWidget.h", false},
        {"core/widgets/PushButton.cpp", "core/nodes/Node.h", false},
        {"core/ops/Scale.cpp", "core/image/store/ResourceEngine.h", false},
        {"core/image/Image.h", "core/image/color/ColorProfileHash.h", true},
        {"core/image/Image.h", "core/image/color/ColorManager.h", false},
        {"core/nodes/fields/SliderInputField.cpp", "core/nodes/FieldBase.h", true},
        {"core/nodes/XmlNode.cpp", "core/nodes/fields/SliderInputField.h", true},
        {"core/nodes/Node.cpp", "core/plugin/RunInterface.h", false},
        {"core/image/Rect.h", "app/snapshot/State.h", false},
        {"plugins/core/BlendNode.cpp", "app/engine/PixelNodeEngine.h", true},
        {"plugins/core/BlendNode.cpp", "app/shell/MainWindow.h", false},
        {"tools/Anything.cpp", "core/image/Image.h", false},
    };
    for (const Case& c : cases) {
        const QStringList found = violations(floors, {{QString::fromLatin1(c.file), QString::fromLatin1(c.target)}});
        EXPECT_EQ(found.isEmpty(), c.allowed) << c.file << " -> " << c.target;
        if (!c.allowed && !found.isEmpty()) {
            EXPECT_TRUE(found.first().contains(QString::fromLatin1(c.file))) << found.first().toStdString();
        }
    }
}

} // namespace
