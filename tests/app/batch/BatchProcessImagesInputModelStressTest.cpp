// The batch input list under random use while its thumbnail thread works:
// appends (new paths, duplicates, paths removed a moment ago), removals with
// and without renumbering, changes of the picked node, pauses taken while
// previews render. Every preview that reaches a cell must have been made
// through the node picked at that moment, and once everything has settled
// every row shows its own input through the last node. Destroying the list
// with a full queue returns. Run in the sanitizer builds, this is where a
// status word freed twice or never, or a race on the hand-over, shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include <cstdlib>
#include <map>
#include <random>

#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/support/HangTimeout.h"

namespace {

using VelloraTest::CellState;
using VelloraTest::CheckedModel;
using VelloraTest::Gate;
using VelloraTest::PreviewGraph;
using VelloraTest::StateOf;
using VelloraTest::WaitUntil;

constexpr int ThumbnailColumn = 2;
constexpr int PreviewColumn = 3;
const QString DocumentGrey = "127,127,127";

class Stress {
public:
    explicit Stress(unsigned int seed)
        : random(seed)
    {
        const char* colours[] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff", "#ff00ff"};
        const char* centres[] = {"255,0,0", "0,255,0", "0,0,255", "255,255,0", "0,255,255", "255,0,255"};
        for (int i = 0; i < 6; ++i) {
            const QString path =
                VelloraTest::MakeSolidPicture(QStringLiteral("in%1-%2.png").arg(seed).arg(i), colours[i], "240x180");
            paths << path;
            colourOf[path] = centres[i];
        }
        undecodable = VelloraTest::temporaryRoot() + QStringLiteral("/words%1.png").arg(seed);
        QFile words(undecodable);
        if (words.open(QIODevice::WriteOnly))
            words.write("no picture\n");
        paths << undecodable;
    }

    bool made() const { return !paths.contains(QString()); }

    // The preview a row of this path must show through the node picked now.
    QString expectedPreview(const QString& path) const
    {
        if (path == undecodable)
            return QStringLiteral("null");
        return pickedFed ? colourOf.at(path) : DocumentGrey;
    }

    void pick(BatchProcessImagesInputModel& model, PreviewGraph& graph, bool fed)
    {
        pickedFed = fed;
        graph.pick(model, fed ? graph.fed : graph.aside);
    }

    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); }

    // One random change of the list.
    void change(BatchProcessImagesInputModel& model, PreviewGraph& graph)
    {
        switch (below(4)) {
        case 0:
        case 1:
            model.appendImageFile(paths.at(below(paths.size())), ResourceEngine::PNGFile);
            break;
        case 2: {
            std::vector<int> rows;
            for (int i = 0, n = 1 + below(2); i < n; ++i)
                rows.push_back(below(model.rowCount() + 2) - 1);
            model.removeImageFiles(rows, below(2) == 0);
            break;
        }
        default:
            pick(model, graph, !pickedFed);
            break;
        }
    }

    std::mt19937 random;
    QStringList paths;
    std::map<QString, QString> colourOf;
    QString undecodable;
    bool pickedFed = true;
};

TEST(BatchInputListStress, RandomUseWhileThumbnailsAreMade)
{
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";
    VelloraTest::LoadExportNodeTypes();
    Gate::get().open();
    const unsigned int firstSeed = qEnvironmentVariableIsSet("VELLORA_STRESS_SEED")
        ? unsigned(qEnvironmentVariableIntValue("VELLORA_STRESS_SEED"))
        : 1u;
    for (unsigned int seed = firstSeed; seed < firstSeed + 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Stress stress(seed);
        ASSERT_TRUE(stress.made());
        PreviewGraph graph;
        auto model = std::make_unique<BatchProcessImagesInputModel>();
        auto checked = std::make_unique<CheckedModel>(model.get());

        // Every preview stored in a cell, checked against the pick of that moment.
        QStringList wrong;
        QObject::connect(model.get(), &QAbstractItemModel::dataChanged, model.get(),
                         [&](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                             if (from != to || from.column() != PreviewColumn || !roles.isEmpty()
                                 || StateOf(*model, from.row(), PreviewColumn) == CellState::Loading)
                                 return;
                             const QString path = model->inputFilePathForRow(from.row());
                             const QString shown =
                                 VelloraTest::CentreColour(VelloraTest::Cell(*model, from.row(), PreviewColumn));
                             // An unavailable preview shows as "null".
                             const QString expected = stress.expectedPreview(path);
                             const bool unavailable =
                                 StateOf(*model, from.row(), PreviewColumn) == CellState::Unavailable;
                             if (unavailable ? expected != "null" : shown != expected)
                                 wrong << path + ": " + shown + " instead of " + expected;
                         });

        stress.pick(*model, graph, true);
        for (int step = 0; step < 200; ++step) {
            stress.change(*model, graph);
            if (stress.below(8) == 0) {
                // A pause while whatever is in work goes on, with changes meanwhile.
                QSignalSpy paused(model.get(), &BatchProcessImagesInputModel::thumbnailThreadPaused);
                model->pauseThumbnailThread();
                const bool confirmed = paused.wait(VelloraTest::HangTimeoutMs);
                for (int i = 0, n = stress.below(3); i < n; ++i)
                    stress.change(*model, graph);
                model->unpauseThumbnailThread();
                ASSERT_TRUE(confirmed);
            }
            // Now and then let some answers in.
            if (stress.below(3) == 0 && !VelloraTest::AllLoaded(*model)) {
                QSignalSpy loaded(model.get(), &BatchProcessImagesInputModel::thumbnailLoaded);
                loaded.wait(2000);
            }
            QCoreApplication::processEvents();
        }

        // Settled, through the fed node.
        if (!stress.pickedFed)
            stress.pick(*model, graph, true);
        ASSERT_TRUE(WaitUntil(*model, [&] { return VelloraTest::AllLoaded(*model); }));
        EXPECT_EQ(wrong, QStringList());
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString path = model->inputFilePathForRow(row);
            SCOPED_TRACE(path.toStdString());
            for (const int column : {ThumbnailColumn, PreviewColumn}) {
                if (path == stress.undecodable)
                    EXPECT_EQ(StateOf(*model, row, column), CellState::Unavailable);
                else
                    EXPECT_EQ(VelloraTest::CentreColour(VelloraTest::Cell(*model, row, column)),
                              stress.colourOf.at(path));
            }
        }

        // A full queue at destruction: every path again, and a change of node.
        for (const QString& path : stress.paths)
            model->appendImageFile(path, ResourceEngine::PNGFile);
        stress.pick(*model, graph, false);
        checked.reset();
        model.reset();
        EXPECT_EQ(CheckedModel::complaints(), QStringList());
    }
}

} // namespace
