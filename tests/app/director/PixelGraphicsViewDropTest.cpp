// Image files into the graph through the central view, with the real core
// plug-in and the real director: PNG, JPEG and TIFF files written by
// ImageMagick and a DNG from the test writer become image-open nodes (RAW
// ones for the camera file) reading their resource; drops of several files
// are bracketed as one undo step; files that are no readable image leave no
// node and no resource, and a drop names them in one box. Last, the rendered
// picture behind a node.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"
#include "tests/app/director/CanvasViewFixture.h"
#include "tests/app/undo/UndoWindow.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/StoredResources.h"

using VelloraTest::CanvasViewFixture;

namespace {

const QString ImageOpen = QStringLiteral("quorvane.core.node.imageopen");
const QString RawImageOpen = QStringLiteral("quorvane.core.node.rawimageopen");

class ImageDrops : public CanvasViewFixture {
protected:
    ImageDrops()
    {
        if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())
            return;
        convertAvailable = true;
    }

    // A 60 x 40 file of one colour written by ImageMagick; empty on failure.
    QString picture(const QString& name, const QString& colour = QStringLiteral("red"))
    {
        const QString path = QDir(VelloraTest::temporaryRoot()).filePath(name);
        if (!Fixtures::run(Fixtures::toolPath(QStringLiteral("convert")),
                           {QStringLiteral("-size"), QStringLiteral("60x40"), QStringLiteral("xc:") + colour, path}))
            return QString();
        return path;
    }

    static QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(VelloraTest::temporaryRoot()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The nodes the graph holds besides the render node, by type.
    QStringList addedTypes() const
    {
        QStringList types;
        for (const Vellora::Node* node : graph.nodes()) {
            if (node->id() != director->renderNodeId())
                types << node->name();
        }
        return types;
    }

    // The resources the added nodes read, in ascending order.
    std::vector<Vellora::ResourceId> addedResources()
    {
        std::vector<Vellora::ResourceId> ids;
        for (Vellora::Node* node : graph.nodes()) {
            if (node->id() != director->renderNodeId())
                ids.push_back(node->inputValue(2).value<Vellora::ResourceId>());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Drags `data` over the view and drops it at `position` (viewport pixels);
    // false when the view refused the drag.
    bool drop(QMimeData* data, QPoint position)
    {
        QDragEnterEvent enter(position, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(position, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent dropped(position, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &dropped);
        return true;
    }

    // Adds `file` as a node at (420, 320), wires it into the render node,
    // renders and waits until its picture (300 x 200) is drawn behind the
    // graph; the view as it then shows. Null when that fails.
    QImage showBehindTheGraph(const QString& file)
    {
        QSignalSpy converted(view.get(), &PixelGraphicsView::canvasConverted);
        if (!view->addImageNode(file, QPointF(420, 320)))
            return QImage();
        Vellora::Node* open = graph.nodes().back();
        Vellora::Node* render = graph.findNodeById(director->renderNodeId());
        graph.connectNodes(open, open->outputAnchorOfFieldByName(QStringLiteral("image")), render,
                           render->inputAnchorOfFieldByName(QStringLiteral("image")));
        director->runFullRender();
        // Until the picture is converted the placeholder stands in its place.
        while (view->realCanvasSizeValue() != QSize(300, 200) || view->convertingCanvas()
               || view->displayedCanvasImageCopy().size() != QSize(300, 200))
            if (!converted.wait(VelloraTest::HangTimeoutMs))
                return QImage();
        return view->viewport()->grab().toImage();
    }

    bool convertAvailable = false;
};

TEST_F(ImageDrops, EachReadableFileBecomesAnImageNodeReadingItsResource)
{
    if (!convertAvailable)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    VelloraTest::DngOptions camera;
    const QString dng = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("camera.dng"));
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, camera));
    struct Case {
        QString path;
        QString type;
    };
    const Case cases[] = {
        {picture(QStringLiteral("red.png")), ImageOpen},
        {picture(QStringLiteral("green.jpg"), QStringLiteral("green")), ImageOpen},
        {picture(QStringLiteral("blue.tif"), QStringLiteral("blue")), ImageOpen},
        {dng, RawImageOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_FALSE(c.path.isEmpty());
        const QPointF position(300, 200);
        ASSERT_TRUE(view->addImageNode(c.path, position));
        Vellora::Node* node = graph.nodes().back();
        EXPECT_EQ(node->name(), c.type);
        EXPECT_EQ(node->pos(), position);
        const Vellora::ResourceId id = node->inputValue(2).value<Vellora::ResourceId>();
        // The store keeps the file's own bytes under it.
        ResourceEngine::Format format;
        std::vector<unsigned char> data;
        std::string path;
        ASSERT_TRUE(ResourceEngine::Get()->CopyData(id, format, data, path));
        EXPECT_EQ(QString::fromStdString(path), c.path);
        QFile file(c.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size())), file.readAll());
        Vellora::ImageInfo info;
        ASSERT_TRUE(ResourceEngine::Get()->CopyImageInfo(id, info));
        if (c.type == ImageOpen)
            EXPECT_EQ(QSize(int(info.width), int(info.height)), QSize(60, 40));
        else
            EXPECT_GT(info.width, 0u);
    }
}

TEST_F(ImageDrops, UnreadableFilesLeaveNothingBehind)
{
    if (!convertAvailable)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    QFile real(picture(QStringLiteral("source.png")));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray png = real.readAll();
    const Fixtures::Bytes bytes(png.begin(), png.end());
    const Fixtures::Bytes huge = Fixtures::pngWithSize(bytes, 100000, 100000);
    const QString paths[] = {
        QString(),
        QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("missing.png")),
        write(QStringLiteral("text.png"), QByteArray("no picture at all\n")),
        write(QStringLiteral("truncated.png"), png.left(png.size() / 2)),
        write(QStringLiteral("huge.png"), QByteArray(reinterpret_cast<const char*>(huge.data()), int(huge.size()))),
        QDir(VelloraTest::temporaryRoot()).absolutePath(),
    };
    const std::size_t resources = VelloraTest::storedResources().size();
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        VelloraTest::StandardOutputCapture output;
        EXPECT_FALSE(view->addImageNode(path, QPointF(10, 10)));
        EXPECT_EQ(output.finish().toStdString(), "");
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(VelloraTest::storedResources().size(), resources);
        EXPECT_TRUE(addedTypes().isEmpty());
    }
}

TEST_F(ImageDrops, ADropAddsEveryFileAtTheDropPointAsOneUndoStep)
{
    if (!convertAvailable)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    QStringList journal;
    QObject::connect(view.get(), &PixelGraphicsView::beginUndoMacro,
                     [&] { journal << QStringLiteral("begin %1").arg(addedTypes().size()); });
    QObject::connect(view.get(), &PixelGraphicsView::endUndoMacro,
                     [&] { journal << QStringLiteral("end %1").arg(addedTypes().size()); });

    // Three PNGs, a link that is no local file and a text file: three nodes.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(picture(QStringLiteral("a.png"))),
                   QUrl(QStringLiteral("https://example.org/b.png")),
                   QUrl::fromLocalFile(picture(QStringLiteral("c.png"), QStringLiteral("blue"))),
                   QUrl::fromLocalFile(write(QStringLiteral("notes.txt"), "three lines\n")),
                   QUrl::fromLocalFile(picture(QStringLiteral("d.png"), QStringLiteral("white")))});
    const QPoint position(321, 234);
    VelloraTest::ModalDialogs dialogs;
    QString refused;
    dialogs.answer([&refused](QDialog* dialog) {
        refused = static_cast<QMessageBox*>(dialog)->informativeText();
        dialog->accept();
    });
    ASSERT_TRUE(drop(data, position));
    EXPECT_EQ(journal, QStringList({QStringLiteral("begin 0"), QStringLiteral("end 3")}));
    // The two that added nothing are named in one box once the drop is over.
    EXPECT_TRUE(dialogs.shown().empty());
    QCoreApplication::sendPostedEvents(view.get(), QEvent::MetaCall);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Unable to add files");
    EXPECT_EQ(refused.count(QStringLiteral("\u2022")), 2) << refused.toStdString();
    EXPECT_TRUE(refused.contains("b.png: It is not a file on this computer.")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("notes.txt: It is not an image")) << refused.toStdString();
    EXPECT_EQ(addedTypes(), QStringList({ImageOpen, ImageOpen, ImageOpen}));
    for (const Vellora::Node* node : graph.nodes()) {
        if (node->id() != director->renderNodeId()) {
            EXPECT_EQ(node->pos(), view->mapToScene(position));
        }
    }
    delete data;

    // Plain text is refused at the door and adds nothing.
    journal.clear();
    QMimeData text;
    text.setText(QStringLiteral("/tmp/a.png"));
    EXPECT_FALSE(drop(&text, position));
    QDropEvent dropped(position, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &dropped);
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_EQ(addedTypes().size(), 3);
    // And so is a drag that proposes nothing.
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
    QDragEnterEvent nothing(position, Qt::IgnoreAction, &urls, Qt::LeftButton, Qt::NoModifier);
    nothing.setDropAction(Qt::IgnoreAction);
    QCoreApplication::sendEvent(view->viewport(), &nothing);
    EXPECT_FALSE(nothing.isAccepted());
}

// With the view's macros grouping the director's commands as the main window
// does, one added file and one drop of several files are each one step:
// undo takes all their nodes away, redo brings them back reading their
// pictures. A file that adds nothing leaves no step.
TEST_F(ImageDrops, AnAddedFileAndADropAreOneUndoStepEach)
{
    if (!convertAvailable)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    VelloraTest::UndoWindow window(*director);
    QObject::connect(view.get(), &PixelGraphicsView::beginUndoMacro, &window.context, [&window] {
        if (!window.busy)
            window.stack.beginMacro(QStringLiteral("Undo Macro"));
    });
    QObject::connect(view.get(), &PixelGraphicsView::endUndoMacro, &window.context, [&window] {
        if (!window.busy)
            window.stack.endMacro();
    });
    const QString a = picture(QStringLiteral("a.png"));
    const QStringList dropped = {picture(QStringLiteral("b.png"), QStringLiteral("blue")),
                                 picture(QStringLiteral("c.png"), QStringLiteral("white")),
                                 picture(QStringLiteral("d.png"), QStringLiteral("green"))};
    const QString notes = write(QStringLiteral("notes.png"), "three lines\n");
    struct Case {
        const char* name;
        std::function<void()> add;
        std::size_t nodes;
    };
    const Case cases[] = {
        {"one file added", [&] { EXPECT_TRUE(view->addImageNode(a, QPointF(50, 60))); }, 1},
        {"three files dropped",
         [&] {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(dropped[0]), QUrl::fromLocalFile(dropped[1]),
                           QUrl::fromLocalFile(dropped[2])});
             EXPECT_TRUE(drop(&data, QPoint(321, 234)));
         },
         3},
        {"a file that is no picture", [&] { EXPECT_FALSE(view->addImageNode(notes, QPointF(50, 60))); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int steps = window.stack.count();
        const std::vector<Vellora::ResourceId> before = addedResources();
        c.add();
        const std::vector<Vellora::ResourceId> after = addedResources();
        ASSERT_EQ(after.size(), before.size() + c.nodes);
        EXPECT_EQ(std::count(after.begin(), after.end(), Vellora::ResourceId(0)), 0);
        if (c.nodes == 0) {
            EXPECT_EQ(window.stack.count(), steps);
            continue;
        }
        ASSERT_EQ(window.stack.count(), steps + 1);
        EXPECT_EQ(window.stack.index(), steps + 1);
        window.undo();
        EXPECT_EQ(addedResources(), before);
        window.redo();
        EXPECT_EQ(addedResources(), after);
    }
}

// The whole road: a red PNG added as a node and wired into the render node
// is rendered, converted and drawn behind the graph, centred in the view.
TEST_F(ImageDrops, TheRenderedPictureShowsBehindTheGraph)
{
    if (!convertAvailable)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    const QImage before = view->viewport()->grab().toImage();
    VelloraTest::saveScreenshot(before, QStringLiteral("empty"));

    const QString red = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("red.png"));
    ASSERT_TRUE(Fixtures::run(Fixtures::toolPath(QStringLiteral("convert")),
                              {QStringLiteral("-size"), QStringLiteral("300x200"), QStringLiteral("xc:red"), red}));
    const QImage screen = showBehindTheGraph(red);
    ASSERT_FALSE(screen.isNull());
    VelloraTest::saveScreenshot(screen);
    Vellora::Node* open = graph.nodes().back();
    EXPECT_EQ(view->combinedDisplayCanvasRect(), QRect(250, 200, 300, 200));
    const QColor centre(screen.pixel(400, 300));
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 40);
    EXPECT_LT(centre.blue(), 40);
    // The node stays in front of the picture: its header over the canvas.
    const QPoint header = view->mapFromScene(open->sceneBoundingRect().topLeft() + QPointF(60, 14));
    ASSERT_TRUE(view->combinedDisplayCanvasRect().contains(header));
    EXPECT_GT(QColor(screen.pixel(header)).green(), 100);
}

// A CMYK JPEG without a profile (ImageMagick's Adobe YCCK, stripped) opens as
// a node and shows its picture: a rose over the left half, the inks' red on
// the right.
TEST_F(ImageDrops, ACMYKJPEGWithoutAProfileShowsBehindTheGraph)
{
    if (!convertAvailable)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    const QString cmyk = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("cmyk.jpg"));
    ASSERT_TRUE(Fixtures::run(Fixtures::toolPath(QStringLiteral("convert")),
                              {QStringLiteral("rose:"), QStringLiteral("-resize"), QStringLiteral("150x200!"),
                               QStringLiteral("-background"), QStringLiteral("red"), QStringLiteral("-extent"),
                               QStringLiteral("300x200"), QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                               QStringLiteral("-strip"), cmyk}));
    const QImage screen = showBehindTheGraph(cmyk);
    ASSERT_FALSE(screen.isNull());
    VelloraTest::saveScreenshot(screen);
    EXPECT_EQ(view->combinedDisplayCanvasRect(), QRect(250, 200, 300, 200));
    const QColor right(screen.pixel(530, 215));
    EXPECT_GT(right.red(), 240);
    EXPECT_LT(right.green(), 15);
    EXPECT_LT(right.blue(), 15);
}

} // namespace
