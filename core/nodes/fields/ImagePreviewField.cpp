#include "core/nodes/fields/ImagePreviewField.h"

#include <QPainter>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

#include "core/nodes/fields/ImagePreviewFieldThumbnailJob_p.h"
#include "core/ops/Gradients.h"
#include "core/widgets/Palettes.h"

namespace Vellora {

namespace {

constexpr unsigned int CheckerCellSize = 32;
const QColor CheckerGround(208, 208, 208);
const QColor CheckerCell(129, 129, 129);

// Checkerboards of the sizes thumbnails had lately, shared by every row of
// such a thumbnail: a graph of thousands of nodes has a few sizes of them.
QImage checkerboardOf(const QSize& size)
{
    static std::list<QImage> recent;
    constexpr std::size_t MostSizes = 8;
    const auto found = std::find_if(recent.begin(), recent.end(), [&size](const QImage& image) {
        return image.size() == size;
    });
    if (found != recent.end()) {
        recent.splice(recent.begin(), recent, found);
        return recent.front();
    }
    QImage checkerboard(size, QImage::Format_ARGB32_Premultiplied);
    Checkerboard(checkerboard, CheckerCellSize, CheckerCellSize, CheckerGround, CheckerCell);
    recent.push_front(checkerboard);
    if (recent.size() > MostSizes)
        recent.pop_back();
    return checkerboard;
}

// Thumbnails converted without the display profile, by the image they show,
// while that image lives: canvases of one picture share its previews, and
// their rows one thumbnail. (A conversion through the display profile is not
// shared: the profile may change while the image lives.)
struct SharedThumbnail {
    std::weak_ptr<const Image> source;
    FilterMethod filter = NearestNeighbor;
    QImage thumbnail;
};

class SharedThumbnails {
public:
    static SharedThumbnails& get()
    {
        static SharedThumbnails shared;
        return shared;
    }

    // The thumbnail of `source` made with `filter`, or null.
    QImage find(const ImagePtr& source, FilterMethod filter) const
    {
        const auto found = m_entries.find(source.get());
        if (found == m_entries.end() || found->second.filter != filter || found->second.source.lock() != source)
            return QImage();
        return found->second.thumbnail;
    }

    void keep(const ImagePtr& source, FilterMethod filter, const QImage& thumbnail)
    {
        // Entries of images gone are dropped whenever the table doubled.
        if (m_entries.size() >= 2 * m_sizeAfterSweep) {
            for (auto entry = m_entries.begin(); entry != m_entries.end();)
                entry = entry->second.source.expired() ? m_entries.erase(entry) : std::next(entry);
            m_sizeAfterSweep = std::max<std::size_t>(m_entries.size(), 64);
        }
        m_entries[source.get()] = {source, filter, thumbnail};
    }

private:
    std::unordered_map<const Image*, SharedThumbnail> m_entries;
    std::size_t m_sizeAfterSweep = 64;
};

} // namespace

ImagePreviewField::ImagePreviewField(QString name, QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
{
}

void ImagePreviewField::setImage(ImagePtr image)
{
    const QSettings settings;
    ImagePreviewFieldThumbnailJob job;
    job.image = std::move(image);
    job.withoutColorManagement =
        settings.value(QStringLiteral("settings/colormanagement/thumbnails"), QStringLiteral("No")).toString()
        == QLatin1String("No");
    job.filter = InterpolationToFilter(
        settings.value(QStringLiteral("settings/performance/interpolation/thumbnail"), QStringLiteral("Nearest Neighbor"))
            .toString());
    if (!m_queue) {
        m_queue = std::make_unique<BackgroundWorkQueue>();
        connect(m_queue.get(), qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished),
                this, &ImagePreviewField::imageFinished);
    }

    // A thumbnail another row made of the same image is shown as it is,
    // still in its turn after the thumbnails asked for before.
    std::function<QImage()> work = std::move(job);
    m_shareable.reset();
    const ImagePreviewFieldThumbnailJob& asked = *work.target<ImagePreviewFieldThumbnailJob>();
    if (asked.withoutColorManagement && asked.image) {
        const QImage shared = SharedThumbnails::get().find(asked.image, asked.filter);
        if (!shared.isNull()) {
            work = [shared] { return shared; };
        } else {
            m_shareable = asked.image;
            m_shareableFilter = asked.filter;
        }
    }
    // Only the newest image matters: a thumbnail still waiting is dropped.
    m_queue->queueWork(std::move(work), 0, true, false, QVariant());
}

void ImagePreviewField::imageFinished(const QImage& image, int)
{
    // The newest thumbnail asked for is the last to arrive; it is kept for
    // rows that show the same image.
    if (!m_queue->isWorking()) {
        if (const ImagePtr source = m_shareable.lock())
            if (!image.isNull())
                SharedThumbnails::get().keep(source, m_shareableFilter, image);
        m_shareable.reset();
    }
    m_image = image;
    if (!m_image.isNull() && m_checkerboard.size() != m_image.size())
        m_checkerboard = checkerboardOf(m_image.size());
    Q_EMIT imageChanged();
    update();
}

float ImagePreviewField::minWidth() const
{
    return float(ImagePreviewFieldThumbnailJob::Side);
}

float ImagePreviewField::minHeight() const
{
    return m_image.isNull() ? 0.0f : float(m_image.height());
}

void ImagePreviewField::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(Qt::transparent);
    if (m_image.isNull())
        return;
    const QRectF row = rect();
    const int x = qRound(row.x());
    const int y = qRound(row.y());
    const int width = qRound(row.width());

    painter->save();
    painter->translate(x + (width - m_image.width()) / 2, y);
    painter->drawImage(0, 0, m_checkerboard);
    const QRect whole(0, 0, m_image.width(), m_image.height());
    painter->drawImage(whole, m_image, whole);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(StylePalette::HeaderGradientStart, 0));
    painter->drawRect(whole);
    painter->setPen(QPen(StylePalette::HeaderGradientStart, 1.5));
    painter->drawRect(whole);
    painter->restore();
}

} // namespace Vellora
