// The rows of the batch input list: the table, drops, appending and removing,
// output names. The thumbnail side is BatchProcessImagesInputModelThumbnails.cpp.
#include "app/batch/BatchProcessImagesInputModel.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QSize>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "app/common/ThreadHandOver.h"
#include "app/batch/BatchProcessImagesThumbnailWorker.h"
#include "core/image/Platform.h"
#include "core/image/XmlHelpers.h"

namespace {

// The numbers are used outside this file too: the batch dialog reads column 1 for the output
// paths. ColumnCount must stay last and equal the number of columns.
enum Column { FileNameColumn = 0, OutputFileNameColumn = 1, ThumbnailColumn = 2, PreviewColumn = 3, ColumnCount = 4 };

const QString UriList = QStringLiteral("text/uri-list");

// The size of the unavailable and loading pictures.
constexpr int PictureWidth = 180;
constexpr int PictureHeight = 100;

// The icon with its black drawn in the palette's text colour.
void LoadIcon(QSvgRenderer& renderer, const QString& name)
{
    // name() gives the colour as #rrggbb, the same form as the black it replaces in the SVG text.
    const QString text = QGuiApplication::palette().color(QPalette::Current, QPalette::Text).name();
    Vellora::LoadSvgWithReplace(renderer, Vellora::Platform::IconsDirectory() + name, QStringLiteral("#000000"), text);
}

} // namespace

// The worker is created without a parent, because moveToThread refuses an object that has one; the
// destructor deletes it instead. It is handed the model's mutex and the address of cancelWord, so
// both must outlive it.
BatchProcessImagesInputModel::BatchProcessImagesInputModel(QObject* parent)
    : QAbstractTableModel(parent),
      worker(new BatchProcessImagesThumbnailWorker(pauseMutex, &cancelWord)),
      unavailablePicture(PictureWidth, PictureHeight, QImage::Format_ARGB32_Premultiplied),
      loadingPicture(PictureWidth, PictureHeight, QImage::Format_ARGB32_Premultiplied)
{
    QSvgRenderer unavailable;
    LoadIcon(unavailable, QStringLiteral("thumbnail_unavailable.svg"));
    unavailablePicture.fill(Qt::transparent);
    {
        QPainter painter(&unavailablePicture);
        // Centres a 60 by 60 icon in the 180 by 100 picture: (180 - 60) / 2 = 60 and (100 - 60) /
        // 2 = 20.
        unavailable.render(&painter, QRectF(60, 20, 60, 60));
    }
    LoadIcon(loadingRenderer, QStringLiteral("node_loading.svg"));
    loadingPicture.fill(Qt::transparent);

    animationTimer = new QTimer(this);
    // About 15 steps a second.
    animationTimer->setInterval(66);
    connect(animationTimer, &QTimer::timeout, this, &BatchProcessImagesInputModel::updateLoadingAnimation);

    // From here the worker belongs to the other thread, so the connections below are queued both
    // ways: requests wait in that thread's event loop and are handled one at a time, and answers
    // run in the model's own thread.
    worker->moveToThread(&thumbnailThread);
    connect(this, &BatchProcessImagesInputModel::queuePause, worker, &BatchProcessImagesThumbnailWorker::processPause);
    connect(this, &BatchProcessImagesInputModel::queueOriginalThumbnail, worker,
            &BatchProcessImagesThumbnailWorker::processOriginalThumbnail);
    connect(this, &BatchProcessImagesInputModel::queuePreviewThumbnail, worker,
            &BatchProcessImagesThumbnailWorker::processPreviewThumbnail);
    connect(worker, &BatchProcessImagesThumbnailWorker::paused, this, &BatchProcessImagesInputModel::reportPause);
    connect(worker, &BatchProcessImagesThumbnailWorker::originalThumbnail, this,
            &BatchProcessImagesInputModel::setOriginalThumbnail);
    connect(worker, &BatchProcessImagesThumbnailWorker::previewThumbnail, this,
            &BatchProcessImagesInputModel::setPreviewThumbnail);
    thumbnailThread.start(QThread::InheritPriority);
}

// The order matters: raise the cancel flags, end the thread, and only then free what the worker
// could still be reading.
BatchProcessImagesInputModel::~BatchProcessImagesInputModel()
{
    // Queued requests return unanswered; the decode or render in hand stops
    // at its next band of rows or node instead of running to an end nobody
    // waits for.
    cancelWord.store(1);
    worker->stopWorkInHand();
    for (const ImageFile& file : imageFiles) {
        if (file.pendingPreview)
            file.pendingPreview->store(1);
    }
    for (Vellora::ThreadedOperationStatus* parked : parkedPreviews)
        parked->store(1);

    // quit takes effect only once the slot in hand returns, and wait blocks until then, which is
    // why the cancelling comes first.
    thumbnailThread.quit();
    thumbnailThread.wait();
    ThreadHandOver::take();
    // A plain delete is allowed because the worker's thread has ended.
    delete worker;

    // Freed only after the wait, as a render may have been reading its status until then. A status
    // sits either in a row or among the parked ones, since removing a row moves it and appending
    // takes it back, so none is deleted twice.
    for (const ImageFile& file : imageFiles)
        delete file.pendingPreview;
    qDeleteAll(parkedPreviews);
}

bool BatchProcessImagesInputModel::event(QEvent* event)
{
    // Comes before the base class, which is what runs the slot of a queued signal.
    ThreadHandOver::takeAt(event);
    return QAbstractTableModel::event(event);
}

int BatchProcessImagesInputModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(imageFiles.size());
}

int BatchProcessImagesInputModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant BatchProcessImagesInputModel::data(const QModelIndex& index, int role) const
{
    // Guards against an index kept from before rows were removed.
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= imageFiles.size())
        return QVariant();
    const ImageFile& file = imageFiles[std::size_t(index.row())];

    // Both thumbnail columns: loading, then the picture or "unavailable".
    const auto thumbnail = [&](const QImage& image, bool loaded) -> QVariant {
        // Loaded with a null image means the attempt is over without a picture, which is different
        // from still waiting.
        if (role == Qt::DecorationRole)
            return !loaded ? loadingPicture : image.isNull() ? unavailablePicture : image;
        // The loading and unavailable pictures have the same size, so a cell does not jump when
        // loading ends without a picture.
        if (role == Qt::SizeHintRole)
            return image.isNull() ? unavailablePicture.size() : image.size();
        return QVariant();
    };

    switch (index.column()) {
    case FileNameColumn:
        if (role == Qt::DisplayRole)
            return file.fileName;
        if (role == Qt::ToolTipRole)
            return file.filePath;
        return QVariant();
    case OutputFileNameColumn:
        if (role == Qt::DisplayRole)
            return outputFileNameOf(file);
        // The batch dialog takes its output paths from this role, so it must stay the full path
        // and follow the freeze.
        if (role == Qt::ToolTipRole)
            return outputFilePathOf(file);
        return QVariant();
    case ThumbnailColumn:
        return thumbnail(file.originalThumbnail, file.originalThumbnailLoaded);
    case PreviewColumn:
        return thumbnail(file.previewThumbnail, file.previewThumbnailLoaded);
    default:
        return QVariant();
    }
}

QVariant BatchProcessImagesInputModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case FileNameColumn:
        return QStringLiteral("File Name");
    case OutputFileNameColumn:
        return QStringLiteral("Output File Name");
    case ThumbnailColumn:
        return QStringLiteral("Thumbnail");
    case PreviewColumn:
        return QStringLiteral("Preview");
    default:
        return QVariant();
    }
}

bool BatchProcessImagesInputModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                                   const QModelIndex&) const
{
    // Row and column -1: onto the table or a cell; anything else lies between rows.
    return data && data->hasFormat(UriList) && action != Qt::IgnoreAction && row == -1 && column == -1;
}

bool BatchProcessImagesInputModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                                const QModelIndex&)
{
    // Repeats the conditions of canDropMimeData, so that the drop does not depend on that having
    // been asked first.
    if (row != -1 || column != -1 || !data || !data->hasUrls() || action == Qt::IgnoreAction)
        return false;
    QStringList files;
    for (const QUrl& url : data->urls())
        files.append(url.toLocalFile());
    // The rows are not added here: appendImageFile also needs a format, which the URLs do not
    // carry.
    Q_EMIT droppedInputImages(files);
    return true;
}

Qt::DropActions BatchProcessImagesInputModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::ItemFlags BatchProcessImagesInputModel::flags(const QModelIndex& index) const
{
    // Also for the root: a drop on the empty area below the rows.
    return QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
}

// Ignores a path that is already listed, compared as exact text. The rest of the class relies on
// this, as paths serve as keys for finding rows and parked previews.
void BatchProcessImagesInputModel::appendImageFile(const QString& filePath, ResourceEngine::Format format)
{
    if (rowOfFile(filePath) >= 0)
        return;
    const int row = int(imageFiles.size());
    beginInsertRows(QModelIndex(), row, row);
    ImageFile file;
    file.filePath = filePath;
    file.fileName = QFileInfo(filePath).fileName();
    file.format = format;
    // One more than the highest number, not the row count: if a removal without renumbering left 1
    // and 2, the new row gets 3, where the count of 2 would repeat a number.
    for (const ImageFile& other : imageFiles)
        file.sequenceNumber = std::max(file.sequenceNumber, other.sequenceNumber + 1);
    // The request of an earlier row of this path is still in flight: its
    // answer will come for this row, and be known as stale.
    if (Vellora::ThreadedOperationStatus* parked = parkedPreviews.take(filePath))
        file.pendingPreview = parked;
    // A row added during a freeze needs its own frozen name, or it would show an empty one until
    // the thaw.
    if (outputPathsFrozen > 0)
        freezeOutputFilePath(file);
    imageFiles.push_back(std::move(file));
    endInsertRows();

    startLoadingAnimation();
    const ThreadHandOver::Sending sending;
    // Sent once the row is in place. It carries the path and not a row number, because rows may
    // shift before the answer comes.
    Q_EMIT queueOriginalThumbnail(filePath, format);
}

void BatchProcessImagesInputModel::removeImageFiles(const QList<QModelIndex>& indexes, bool renumber)
{
    std::vector<int> rows;
    for (const QModelIndex& index : indexes) {
        // Invalid indexes have row -1 and are dropped here.
        if (index.row() >= 0 && std::size_t(index.row()) < imageFiles.size())
            rows.push_back(index.row());
    }
    // Highest row first, so that an erase does not shift the rows still to go. For rows 1 and 3,
    // erasing 1 first would turn the old row 4 into row 3 and remove the wrong image.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // A selection can hold several cells of one row; unique drops only neighbours and so relies on
    // the sort.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    for (const int row : rows) {
        const ImageFile& file = imageFiles[std::size_t(row)];
        // The worker may still be using the status, so it is cancelled but not deleted. Parking it
        // under the path lets a row added later for the same file take it over.
        if (file.pendingPreview) {
            file.pendingPreview->store(1);
            parkedPreviews.insert(file.filePath, file.pendingPreview);
        }
        // One begin and end pair for each row, since the rows need not be adjacent. The reference
        // to the file is no longer valid after the erase.
        beginRemoveRows(QModelIndex(), row, row);
        imageFiles.erase(imageFiles.begin() + row);
        endRemoveRows();
    }

    // Closes the gaps: numbers 0, 2, 5 become 0, 1, 2. During a freeze the new numbers show in the
    // output names only after the thaw.
    if (renumber && !rows.empty()) {
        for (std::size_t row = 0; row < imageFiles.size(); ++row)
            imageFiles[row].sequenceNumber = int(row);
        // The numbers are part of the output names.
        columnChanged(OutputFileNameColumn);
    }
}

void BatchProcessImagesInputModel::removeImageFiles(const std::vector<int>& rows, bool renumber)
{
    QList<QModelIndex> indexes;
    indexes.reserve(int(rows.size()));
    // index() gives an invalid index for a row out of range, which the other overload then skips.
    for (const int row : rows)
        indexes.append(index(row, FileNameColumn));
    removeImageFiles(indexes, renumber);
}

QString BatchProcessImagesInputModel::inputFilePathForRow(int row) const
{
    return row >= 0 && std::size_t(row) < imageFiles.size() ? imageFiles[std::size_t(row)].filePath : QString();
}

ResourceEngine::Format BatchProcessImagesInputModel::imageFormatForRow(int row) const
{
    // PNGFile for a row out of range is only a filler and does not report an error, so callers
    // must pass a valid row.
    return row >= 0 && std::size_t(row) < imageFiles.size() ? imageFiles[std::size_t(row)].format
                                                            : ResourceEngine::PNGFile;
}

QString BatchProcessImagesInputModel::outputFilePathForRow(int row) const
{
    return row >= 0 && std::size_t(row) < imageFiles.size() ? outputFilePathOf(imageFiles[std::size_t(row)])
                                                            : QString();
}

QString BatchProcessImagesInputModel::buildOutputFileName(const ImageFile& imageFile) const
{
    QString baseName;
    NameBuilderWidget::build(outputNameFormat, imageFile.filePath, imageFile.sequenceNumber, baseName);
    // The dot is added here, so the extension must come without one: "holiday" and "png" give
    // "holiday.png".
    return baseName + QLatin1Char('.') + outputExtension;
}

QString BatchProcessImagesInputModel::absoluteOutputDirectory() const
{
    // A relative directory is resolved against the working directory at the time of the call,
    // another reason why an unfrozen path can change.
    return QDir(outputDirectory).absolutePath();
}

QString BatchProcessImagesInputModel::outputFileNameOf(const ImageFile& imageFile) const
{
    // Display text and tooltip both choose by the same count, so a row never shows a frozen name
    // next to a live path.
    return outputPathsFrozen > 0 ? imageFile.frozenOutputFileName : buildOutputFileName(imageFile);
}

QString BatchProcessImagesInputModel::outputFilePathOf(const ImageFile& imageFile) const
{
    return outputPathsFrozen > 0 ? imageFile.frozenOutputFilePath
                                 : absoluteOutputDirectory() + QLatin1Char('/') + buildOutputFileName(imageFile);
}

void BatchProcessImagesInputModel::freezeOutputFilePath(ImageFile& imageFile) const
{
    imageFile.frozenOutputFileName = buildOutputFileName(imageFile);
    // Reuses the name just stored. A second build could fall on the other side of a clock tick and
    // give a path that disagrees with the name.
    imageFile.frozenOutputFilePath = absoluteOutputDirectory() + QLatin1Char('/') + imageFile.frozenOutputFileName;
}

void BatchProcessImagesInputModel::freezeOutputFilePaths()
{
    // Only the first freeze takes names; a nested one just raises the count, so the names already
    // in use stay.
    if (outputPathsFrozen++ > 0)
        return;
    for (ImageFile& file : imageFiles)
        freezeOutputFilePath(file);
    // Names built from the clock may differ from what the view last showed.
    columnChanged(OutputFileNameColumn);
}

void BatchProcessImagesInputModel::thawOutputFilePaths()
{
    // A thaw without a freeze is ignored, which keeps the count from going below 0. From 2 it
    // drops to 1 and the names stay frozen; from 1 it reaches 0 and the live names return.
    if (outputPathsFrozen == 0 || --outputPathsFrozen > 0)
        return;
    for (ImageFile& file : imageFiles) {
        file.frozenOutputFileName.clear();
        file.frozenOutputFilePath.clear();
    }
    columnChanged(OutputFileNameColumn);
}

void BatchProcessImagesInputModel::setOutputDirectory(const QString& directoryPath)
{
    // Announces no change, as the cells show only file names and the tooltip is built when asked
    // for. During a freeze the new directory counts only after the last thaw.
    outputDirectory = directoryPath;
}

void BatchProcessImagesInputModel::setOutputNameFormat(const NameBuilderWidget::State& nameBuilderState)
{
    outputNameFormat = nameBuilderState;
    // Names are built on demand in data(), so the view only has to be told to ask again.
    columnChanged(OutputFileNameColumn);
}

void BatchProcessImagesInputModel::setOutputExtension(const QString& extension)
{
    outputExtension = extension;
    columnChanged(OutputFileNameColumn);
}

int BatchProcessImagesInputModel::rowOfFile(const QString& filePath) const
{
    for (std::size_t row = 0; row < imageFiles.size(); ++row) {
        if (imageFiles[row].filePath == filePath)
            return int(row);
    }
    // -1 rather than 0 for a path not found, as 0 is a valid row.
    return -1;
}

void BatchProcessImagesInputModel::columnChanged(int column, const QVector<int>& roles)
{
    // Without rows there is no valid first or last index to announce.
    if (imageFiles.empty())
        return;
    // One signal spans the column from first to last row; an empty roles list tells views that any
    // role may have changed.
    Q_EMIT dataChanged(index(0, column), index(int(imageFiles.size()) - 1, column), roles);
}
