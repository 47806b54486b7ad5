// A whole batch through the batch dialog (offscreen) over many inputs made by
// a few tool calls (ImageMagick sequences, pictures by vips, DNGs from the
// test writer) with damaged files among them, run twice over one folder:
// first through a graph that passes every input unchanged (Image Open and
// Raw Image Open as the two layers of a Blend), then with one more node that
// draws the picture at half opacity. 1000 inputs (200 in the sanitizer
// trees), or as many as VELLORA_BATCH_E2E_INPUTS says. Its ctest
// label is "e2e"; its speed is the batch benchmark's.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <cstdlib>
#include <set>

#include "app/graph/Graph.h"
#include "core/image/RunTimeStatistics.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/VariableInputNode.h"
#include "tests/app/batch/BatchDialogFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/StoredResources.h"

using VelloraTest::BatchDialog;
using VelloraTest::Box;
using VelloraTest::finishBatch;
using VelloraTest::ImagesTab;
using VelloraTest::ModalDialogs;
using VelloraTest::noteAndPress;
using VelloraTest::ProgressLog;
using VelloraTest::Titles;

namespace {

// The sanitizer trees run ten times slower: 200 inputs there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int DefaultInputs = 200;
#else
constexpr int DefaultInputs = 1000;
#endif

const QString DamagedPNG = QStringLiteral("The file is damaged: its picture data cannot be decoded. "
                                          "(libpng: Read past the end of the data)");
const QString Incomplete = QStringLiteral("The file is incomplete: it ends before its picture does.");
const QString NotFound = QStringLiteral("The file does not exist.");

// The samples of an image file as the store decodes it; empty when it cannot.
Vellora::Image Decoded(const QString& path)
{
    Vellora::Image image;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "png")
        ResourceEngine::ImportPNG(path, image);
    else if (suffix == "tif")
        ResourceEngine::ImportTIFF(path, image);
    else
        ResourceEngine::ImportJPEG(path, image);
    return image;
}

// Equal within one step of 16 bits, each sample's alpha scaled by `alpha`.
bool SameWithinOne(const Vellora::Image& a, const Vellora::Image& b, double alpha = 1.0)
{
    if (a.width != b.width || a.height != b.height || !a.data || !b.data)
        return false;
    const std::uint64_t samples = std::uint64_t(a.width) * a.height * 4;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const double expected = i % 4 == 3 ? a.data[i] * alpha : a.data[i];
        if (std::abs(expected - double(b.data[i])) > 1.0)
            return false;
    }
    return true;
}

QByteArray Sha256(const QString& path)
{
    return QCryptographicHash::hash(VelloraTest::FileBytes(path), QCryptographicHash::Sha256);
}

// A snapshot as text: each node with its type and input values, then the links.
QStringList SnapshotText(const NodeNetwork::State& state)
{
    QStringList lines;
    for (const NodeNetwork::State::Node& node : state.nodes) {
        QStringList values;
        for (auto it = node.inputs.cbegin(); it != node.inputs.cend(); ++it) {
            const QVariant& value = it.value();
            values << it.key() + "="
                    + (value.userType() == qMetaTypeId<Vellora::ResourceId>()
                           ? "resource " + QString::number(value.value<Vellora::ResourceId>().value)
                           : value.toString());
        }
        values.sort();
        lines << QString::number(node.id) + " " + node.type + " " + values.join(", ");
    }
    for (const NodeNetwork::State::Connection& link : state.connections)
        lines << QStringLiteral("%1.%2 > %3.%4")
                     .arg(link.outputNodeId)
                     .arg(link.outputFieldName)
                     .arg(link.inputNodeId)
                     .arg(link.inputFieldName);
    return lines;
}

// "width height bands format" of every file, by one run of vipsheader.
QHash<QString, QString> Headers(const QStringList& paths)
{
    QHash<QString, QString> headers;
    QByteArray out;
    EXPECT_TRUE(Fixtures::run(Fixtures::toolPath("vipsheader"), paths, &out));
    // "<path>: 24x16 ushort, 4 bands, srgb, pngload"
    const QRegularExpression line("^(.*): (\\d+)x(\\d+) (\\w+), (\\d+) bands?,");
    for (const QString& text : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            headers.insert(match.captured(1), QStringList(match.capturedTexts().mid(2)).join(' '));
    }
    return headers;
}

// Image Open and Raw Image Open are the two layers of a Blend that feeds the
// render node: whichever of them receives the input, the other is empty and
// the Blend passes the input on as it is.
class EndToEnd : public BatchDialog {
protected:
    EndToEnd()
    {
        live.graph.disconnectNode(open);
        raw = live.add(QStringLiteral("rawimageopen"), {0, 200});
        blend = live.add(QStringLiteral("blend"), {200, 0});
        layer(open, blend, "layer0");
        layer(raw, blend, "layer1");
        link(blend, render, "image");
    }

    void link(Vellora::Node* from, Vellora::Node* to, const QString& field)
    {
        live.graph.connectNodes(from, from->outputAnchorOfFieldByName(QStringLiteral("image")), to,
                                to->inputAnchorOfFieldByName(field));
    }
    // Connected as the editor connects a Blend's empty row: it becomes a layer.
    void layer(Vellora::Node* from, Vellora::Node* to, const QString& field)
    {
        link(from, to, field);
        auto* variable = dynamic_cast<Vellora::VariableInputNode*>(to);
        ASSERT_NE(variable, nullptr);
        variable->anchorHasBeenConnected(to->inputAnchorOfFieldByName(field), QStringLiteral("Image"));
    }

    Vellora::Node* raw = nullptr;
    Vellora::Node* blend = nullptr;
};

} // namespace

TEST_F(EndToEnd, ManyInputsWithDamagedOnesRunTwiceOverOneFolder)
{
    REQUIRE_CONVERT();
    if (Fixtures::toolPath("vips").isEmpty() || Fixtures::toolPath("vipsheader").isEmpty())
        GTEST_SKIP() << "vips is missing (tools/install-deps.sh)";
    const int inputs = qEnvironmentVariableIntValue("VELLORA_BATCH_E2E_INPUTS") > 0
                           ? qEnvironmentVariableIntValue("VELLORA_BATCH_E2E_INPUTS")
                           : DefaultInputs;
    const int damaged = 50, byVips = 20, dngs = 10;
    const int made = inputs - damaged - byVips - dngs;
    const int png8 = made * 2 / 5, png16 = made * 3 / 10;
    const int jpegs = made - png8 - png16;
    const QString in = root + "/in";
    const QString scratch = root + "/scratch";
    QDir().mkpath(in);
    QDir().mkpath(scratch);

    // ImageMagick: one pattern by -fx, then each frame turned by its own angle.
    const QString convert = Fixtures::toolPath("convert");
    const auto sequence = [&](int count, const QStringList& extra, const QString& target) {
        QStringList arguments{"-size", "24x16", "xc:black", "-fx", "((i*3 + j*5) % 256)/255",
                              "-duplicate", QString::number(count - 1), "-distort", "SRT", "%[fx:t*37]"};
        ASSERT_TRUE(Fixtures::run(convert, arguments + extra + QStringList{target})) << target.toStdString();
    };
    sequence(png8, {"-depth", "8"}, "PNG24:" + in + "/p8_%04d.png");
    sequence(png16, {"-depth", "16"}, "PNG48:" + in + "/p16_%04d.png");
    sequence(jpegs, {"-quality", "95"}, in + "/j_%04d.jpg");

    // vips: noise as 8-bit grey PNG, 8-bit JPEG, 16-bit PNG and 16-bit TIFF, each copied five times.
    const QString vips = Fixtures::toolPath("vips");
    const QList<QStringList> vipsCalls = {
        {"gaussnoise", scratch + "/n.v", "24", "16", "--mean", "128", "--sigma", "50"},
        {"cast", scratch + "/n.v", scratch + "/v8grey.png", "uchar"},
        {"bandjoin", scratch + "/n.v " + scratch + "/n.v " + scratch + "/n.v", scratch + "/rgb.v"},
        {"cast", scratch + "/rgb.v", scratch + "/v8.jpg[Q=92]", "uchar"},
        {"linear", scratch + "/rgb.v", scratch + "/wide.v", "256", "0"},
        {"cast", scratch + "/wide.v", scratch + "/v16.v", "ushort"},
        {"copy", scratch + "/v16.v", scratch + "/v16.png", "--interpretation", "rgb16"},
        {"copy", scratch + "/v16.v", scratch + "/v16.tif", "--interpretation", "rgb16"},
    };
    for (const QStringList& call : vipsCalls)
        ASSERT_TRUE(Fixtures::run(vips, call)) << call.join(' ').toStdString();
    for (const QString name : {"v8grey.png", "v8.jpg", "v16.png", "v16.tif"}) {
        for (int i = 0; i < byVips / 4; ++i) {
            const QFileInfo source(scratch + "/" + name);
            ASSERT_TRUE(QFile::copy(source.filePath(), QString("%1/%2_%3.%4")
                                                           .arg(in, source.completeBaseName())
                                                           .arg(i)
                                                           .arg(source.suffix())));
        }
    }

    // Camera RAW files, each with its own sensor data.
    QStringList raws;
    for (int i = 0; i < dngs; ++i) {
        VelloraTest::DngOptions options;
        options.width = 32;
        options.height = 24;
        options.sample = [i](unsigned int x, unsigned int y) { return std::uint16_t((x * 509u + y * 131u + i * 997u) & 0x0fffu); };
        raws << in + QString("/camera_%1.dng").arg(i);
        ASSERT_TRUE(VelloraTest::WriteDngFile(raws.last(), options));
    }

    // Damaged files: without a signature (skipped), with one (failing in the run).
    QStringList unsigned_, failing;
    const auto write = [&](const QString& name, const QByteArray& bytes, QStringList& into) {
        ASSERT_TRUE(
            VelloraTest::WriteFileBytes(in + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end())));
        into << in + "/" + name;
    };
    const QByteArray garbage(300, '\x5a');
    for (int i = 0; i < 8; ++i) {
        write(QString("d_empty%1.png").arg(i), QByteArray(), unsigned_);
        write(QString("d_seven%1.png").arg(i), QByteArray("1234567"), unsigned_);
        write(QString("d_text%1.jpg").arg(i), QByteArray("just some words\n"), unsigned_);
        write(QString("d_pngsig%1.png").arg(i), QByteArray("\x89PNG\r\n\x1a\n", 8) + garbage, failing);
        write(QString("d_jpegsig%1.jpg").arg(i), QByteArray("\xff\xd8\xff\xe0", 4) + garbage, failing);
    }
    for (int i = 0; i < 5; ++i)
        write(QString("d_tiff%1.tif").arg(i), QByteArray("II*\0\x08\0\0\0", 8), failing);
    // Truncated JPEGs: the decoder may or may not make something of them.
    QStringList truncated;
    for (int i = 0; i < 4; ++i) {
        const QByteArray whole = VelloraTest::FileBytes(in + QString("/j_%1.jpg").arg(i, 4, 10, QChar('0')));
        write(QString("d_truncated%1.jpg").arg(i), whole.left(whole.size() / 3), truncated);
    }
    const QString deleted = in + "/d_zdeleted.png";
    ASSERT_TRUE(QFile::copy(in + "/p8_0000.png", deleted));
    ASSERT_TRUE(QFile::link(in + "/nowhere.png", in + "/d_dangling.png"));
    // The dangling link is not a file.
    ASSERT_EQ(VelloraTest::FilesIn(in).size(), inputs);

    QHash<QString, QByteArray> sums;
    QHash<QString, QDateTime> times;
    for (const QString& name : VelloraTest::FilesIn(in)) {
        sums.insert(name, Sha256(in + "/" + name));
        times.insert(name, QFileInfo(in + "/" + name).lastModified());
    }

    {
        QSettings settings;
        settings.setValue("batchprocess/output/format", "PNG");
        settings.setValue("batchprocess/output/export/png/colorprofile", QByteArray("Embedded"));
        settings.setValue("batchprocess/output/export/png/bitdepth", "16-Bits");
        settings.setValue("batchprocess/output/export/png/compression", 1);
    }
    // What the batch must leave as it found it.
    const std::set<Vellora::ResourceId> resources = VelloraTest::storedResources();
    const unsigned long pixels = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
    const QStringList graphBefore = SnapshotText(live.graph.save());

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    tab.nameBuilder->load({{{"type", "Sequence Number"},
                            {"sequence_number.initial_number", "1"},
                            {"sequence_number.number_of_digits", "4"}}});
    const QString out = root + "/out";
    tab.directory->setText(out);

    std::vector<Box> skipped;
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(noteAndPress(skipped, "OK"));
    dialog->addInputImages({in});
    ASSERT_EQ(skipped.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(skipped[0].title, QStringLiteral("Skipped Files"));
    QStringList skippedFiles = skipped[0].detailed.split('\n');
    skippedFiles.sort();
    // The walk names the dangling link itself; validation the files it
    // refused, each with its reason.
    QStringList expectedSkipped{in + "/d_dangling.png: a link that leads to nothing"};
    for (const QString& path : unsigned_)
        expectedSkipped << path
                + (path.endsWith(".jpg") ? ": It is not an image Vellora can read (PNG, JPEG, TIFF or camera RAW)."
                                         : ": The file is too short to hold an image.");
    expectedSkipped.sort();
    EXPECT_EQ(skippedFiles, expectedSkipped);
    const int rows = tab.model->rowCount();
    ASSERT_EQ(rows, inputs - unsigned_.size());
    ASSERT_TRUE(QFile::remove(deleted));
    failing << deleted;

    QHash<QString, QString> outputOf;
    for (int row = 0; row < rows; ++row)
        outputOf.insert(tab.model->inputFilePathForRow(row), tab.model->outputFilePathForRow(row));

    std::vector<Box> unprocessed;
    QString counts;
    ProgressLog log;
    dialogs.answer([&](QDialog* progress) {
        finishBatch()(progress);
        for (QLabel* label : progress->findChildren<QLabel*>()) {
            if (label->text().startsWith("Completed:") || label->text().startsWith("Failed:"))
                counts += label->text() + ";";
        }
        log.read(progress);
    });
    dialogs.answer(noteAndPress(unprocessed, "Remove Completed Images"));
    tab.button("Batch Process")->click();
    ASSERT_EQ(unprocessed.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(SnapshotText(live.graph.save()), graphBefore);

    // What is left are the rows that failed, with their numbers; each failure
    // is logged in bold with its reason.
    QStringList left = tab.inputs();
    QStringList expectedLeft = failing;
    for (const QString& path : truncated) {
        if (!QFileInfo::exists(outputOf.value(path)))
            expectedLeft << path;
    }
    left.sort();
    expectedLeft.sort();
    EXPECT_EQ(left, expectedLeft);
    EXPECT_EQ(counts, QString("Completed: %1;Failed: %2;").arg(rows - left.size()).arg(left.size()));
    EXPECT_EQ(log.boldByInput.size(), rows);
    for (auto it = outputOf.cbegin(); it != outputOf.cend(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        // A signature and no chunks is a damaged PNG; a segment, a directory
        // or a scan that runs past the end is a file cut short.
        const QString reason = it.key() == deleted                 ? NotFound
                               : name.startsWith("d_pngsig")      ? DamagedPNG
                                                                  : Incomplete;
        EXPECT_EQ(log.boldByInput.value(name), left.contains(it.key()) ? reason : QStringLiteral("-"))
            << name.toStdString();
    }
    for (int row = 0; row < tab.model->rowCount(); ++row) {
        EXPECT_EQ(tab.model->outputFilePathForRow(row), outputOf.value(tab.model->inputFilePathForRow(row)));
        EXPECT_FALSE(QFileInfo::exists(tab.model->outputFilePathForRow(row)));
    }

    // Every written file decodes as its input did, and nothing else is there.
    QStringList expectedOutputs, written;
    for (auto it = outputOf.cbegin(); it != outputOf.cend(); ++it) {
        if (left.contains(it.key()))
            continue;
        expectedOutputs << QFileInfo(it.value()).fileName();
        written << it.value();
        if (truncated.contains(it.key()) || raws.contains(it.key()))
            continue;
        EXPECT_TRUE(SameWithinOne(Decoded(it.key()), Decoded(it.value()))) << it.key().toStdString();
    }
    expectedOutputs.sort();
    EXPECT_EQ(VelloraTest::FilesIn(out), expectedOutputs);
    // As vips reads them: the inputs' sizes (the camera files' sensors), 16-bit RGBA.
    const QHash<QString, QString> headers = Headers(written);
    EXPECT_EQ(headers.size(), written.size());
    for (auto it = outputOf.cbegin(); it != outputOf.cend(); ++it) {
        if (left.contains(it.key()))
            continue;
        const QString size = raws.contains(it.key()) ? "32 24" : "24 16";
        EXPECT_EQ(headers.value(it.value()), size + " ushort 4") << it.key().toStdString();
    }

    // Inputs only read.
    EXPECT_EQ(VelloraTest::FilesIn(in).size(), sums.size() - 1);
    for (const QString& name : VelloraTest::FilesIn(in)) {
        EXPECT_EQ(Sha256(in + "/" + name), sums.value(name)) << name.toStdString();
        EXPECT_EQ(QFileInfo(in + "/" + name).lastModified(), times.value(name)) << name.toStdString();
    }
    QSettings settings;
    EXPECT_EQ(settings.value("batchprocess/output/directory").toString(), out);
    EXPECT_EQ(settings.value("batchprocess/output/format").toString(), QStringLiteral("PNG"));
    NameBuilderWidget::State stored;
    ASSERT_TRUE(NameBuilderWidget::fromStoredForm(settings.value("batchprocess/output/name").toByteArray(), stored));
    EXPECT_EQ(stored, tab.nameBuilder->save());
    dialog.reset();
    EXPECT_EQ(VelloraTest::storedResources(), resources);
    EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), pixels);

    // Again over the same folder, with one more node: a Blend drawing the
    // picture at half opacity. The outputs there are asked about, then replaced.
    Vellora::Node* half = live.add(QStringLiteral("blend"), {300, 0});
    live.graph.disconnectNode(render);
    layer(blend, half, "layer0");
    half->setInputValue(unsigned(half->inputIndexOfFieldByName("layer0_opacity")), "50");
    link(half, render, "image");
    const QStringList graphWithHalf = SnapshotText(live.graph.save());

    const QString stale = outputOf.value(in + "/p8_0001.png");
    ASSERT_TRUE(VelloraTest::WriteFileBytes(stale, {'s', 't', 'a', 'l', 'e'}));
    // The same rows as before, so the same numbers.
    ASSERT_TRUE(QFile::copy(in + "/p8_0000.png", deleted));
    auto again = makeDialog();
    ImagesTab againTab(*again);
    std::vector<Box> boxes;
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(noteAndPress(boxes, "OK"));
    again->addInputImages({in});
    dialogs.answer(noteAndPress(boxes, "Overwrite"));
    dialogs.answer(finishBatch());
    dialogs.answer(noteAndPress(boxes, "Close"));
    againTab.button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 3u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[1].title, QStringLiteral("Some Files Already Exist"));
    EXPECT_EQ(boxes[1].detailed.count('\n'), expectedOutputs.size());
    EXPECT_EQ(boxes[2].title, QStringLiteral("Unprocessed Images"));
    EXPECT_EQ(again->result(), QDialog::Accepted);
    EXPECT_EQ(SnapshotText(live.graph.save()), graphWithHalf);
    const QStringList replaced = VelloraTest::FilesIn(out);
    EXPECT_TRUE(replaced.size() == expectedOutputs.size() + 1
                && QSet<QString>(replaced.cbegin(), replaced.cend())
                       .contains(QSet<QString>(expectedOutputs.cbegin(), expectedOutputs.cend())))
        << replaced.size() << " files after the second run";
    EXPECT_EQ(Decoded(stale).width, 24u);
    for (auto it = outputOf.cbegin(); it != outputOf.cend(); ++it) {
        if (left.contains(it.key()) || truncated.contains(it.key()) || raws.contains(it.key()))
            continue;
        EXPECT_TRUE(SameWithinOne(Decoded(it.key()), Decoded(it.value()), 0.5)) << it.key().toStdString();
    }
    again.reset();
    EXPECT_EQ(VelloraTest::storedResources(), resources);
    EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), pixels);
}
