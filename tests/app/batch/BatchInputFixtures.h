#pragma once
// What the tests of the batch input list and its thumbnails share:
// - Qt's model tester on a model, its complaints collected rather than fatal;
// - a live graph as the batch dialog hands it over: Image Open (showing a
//   picture of the document) -> gate -> render, beside a second Image Open
//   that feeds nothing;
// - solid-coloured pictures, so that a preview tells which node the input
//   went through by its colour;
// - a wait that runs the event loop until a condition holds, woken by the
//   model's signals (the loading animation ticks keep it looking).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "app/engine/PixelNodeEngine.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/graph/Graph.h"
#include "core/image/Platform.h"
#include "core/image/XmlHelpers.h"
#include "core/nodes/Node.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/HangTimeout.h"

namespace VelloraTest {

// Qt's model tester in its warning mode; every complaint it printed, in order.
class CheckedModel {
public:
    explicit CheckedModel(QAbstractItemModel* model)
        : tester(model, QAbstractItemModelTester::FailureReportingMode::Warning)
    {
    }

    static QStringList complaints()
    {
        QMutexLocker lock(&mutex());
        return log();
    }

private:
    static QMutex& mutex()
    {
        static QMutex made;
        return made;
    }
    static QStringList& log()
    {
        static QStringList made;
        return made;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && qstrcmp(context.category, "qt.modeltest") == 0) {
            QMutexLocker lock(&mutex());
            log().append(text);
            return;
        }
        previous()(type, context, text);
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler made = nullptr;
        return made;
    }
    // Installed before the tester checks anything.
    struct Handler {
        Handler() { previous() = qInstallMessageHandler(handler); }
        ~Handler() { qInstallMessageHandler(previous()); }
    } installed;
    QAbstractItemModelTester tester;
};

// A solid opaque PNG of that size and ImageMagick colour; empty without ImageMagick.
inline QString MakeSolidPicture(const QString& name, const QString& colour, const QString& size = "64x48")
{
    const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
    const QString path = QDir(temporaryRoot()).filePath(name);
    if (convert.isEmpty() || !Fixtures::run(convert, {"-size", size, "xc:" + colour, path}))
        return QString();
    return path;
}

// The colour in the middle of a thumbnail, as "r,g,b"; "null" for a null image.
inline QString CentreColour(const QImage& image)
{
    if (image.isNull())
        return QStringLiteral("null");
    const QColor colour = image.pixelColor(image.width() / 2, image.height() / 2);
    return QStringLiteral("%1,%2,%3").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// The live graph of a batch: `fed` (Image Open, showing the document's grey
// picture) -> gate -> render, and `aside`, an Image Open feeding nothing.
// Picked as the receiving node, `fed` shows each input in its own colour and
// `aside` shows the document's grey for every input.
struct PreviewGraph {
    PreviewGraph()
    {
        LoadExportNodeTypes();
        PixelNodeEngine* engine = PixelNodeEngine::Get();
        render = engine->CreateNode(QStringLiteral("render"));
        fed = engine->CreateNode(CoreType(QStringLiteral("imageopen")));
        gate = engine->CreateNode(TestTypes::Gate);
        aside = engine->CreateNode(CoreType(QStringLiteral("imageopen")));
        for (Vellora::Node* node : {render, fed, gate, aside})
            graph.addNode(node);
        const QString grey = MakeSolidPicture(QStringLiteral("document.png"), QStringLiteral("gray50"));
        ResourceEngine::Get()->AddImage(grey.toStdString(), documentPicture);
        fed->setInputValue(static_cast<unsigned long>(fed->inputIndexOfFieldByName(QStringLiteral("resource"))),
                           QVariant::fromValue(documentPicture));
        link(fed, gate);
        link(gate, render);
    }

    void link(Vellora::Node* from, Vellora::Node* to)
    {
        graph.connectNodes(from, from->outputAnchorOfFieldByName(QStringLiteral("image")), to,
                           to->inputAnchorOfFieldByName(QStringLiteral("image")));
    }

    // The model's preview details with `open` as the receiving node.
    void pick(BatchProcessImagesInputModel& model, Vellora::Node* open)
    {
        model.setPreviewDetails(&graph, render->id(), open->id(), 0);
    }

    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    Vellora::Node* render = nullptr;
    Vellora::Node* fed = nullptr;
    Vellora::Node* gate = nullptr;
    Vellora::Node* aside = nullptr;
    Vellora::ResourceId documentPicture;
};

// Runs the event loop until `done` holds, looking again after each of the
// model's notices; false after the timeout.
inline bool WaitUntil(BatchProcessImagesInputModel& model, const std::function<bool()>& done,
                      int timeout = HangTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        const qint64 left = timeout - clock.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &loop, &QEventLoop::quit);
        QObject::connect(&model, &BatchProcessImagesInputModel::thumbnailLoaded, &loop, &QEventLoop::quit);
        QObject::connect(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The model's picture in a thumbnail cell (column 2 or 3).
inline QImage Cell(const BatchProcessImagesInputModel& model, int row, int column)
{
    return model.data(model.index(row, column), Qt::DecorationRole).value<QImage>();
}

// The picture of a thumbnail that cannot be made, drawn here as the list is
// meant to draw it: the icon, its black in the palette's text colour, 60 x 60
// centred at the top of 180 x 100.
inline QImage UnavailablePicture()
{
    QSvgRenderer icon;
    Vellora::LoadSvgWithReplace(icon, Vellora::Platform::IconsDirectory() + "thumbnail_unavailable.svg", "#000000",
                                QGuiApplication::palette().color(QPalette::Current, QPalette::Text).name());
    QImage picture(180, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    icon.render(&painter, QRectF(60, 20, 60, 60));
    return picture;
}

// What a thumbnail cell shows. The tests' inputs never fit to 180 x 100, so
// a picture of that size is the loading or the unavailable one.
enum class CellState { Loading, Unavailable, Picture };

inline CellState StateOf(const BatchProcessImagesInputModel& model, int row, int column)
{
    const QImage image = Cell(model, row, column);
    if (image.size() != QSize(180, 100))
        return CellState::Picture;
    static const QImage unavailable = UnavailablePicture();
    return image == unavailable ? CellState::Unavailable : CellState::Loading;
}

// No thumbnail cell is loading any more.
inline bool AllLoaded(const BatchProcessImagesInputModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (StateOf(model, row, 2) == CellState::Loading || StateOf(model, row, 3) == CellState::Loading)
            return false;
    }
    return true;
}

inline void PrintTo(CellState state, std::ostream* stream)
{
    *stream << (state == CellState::Loading ? "loading" : state == CellState::Unavailable ? "unavailable" : "picture");
}

} // namespace VelloraTest
