#include "core/nodes/fields/ImagePreviewFieldThumbnailJob_p.h"

#include <algorithm>

#include "core/image/color/ColorTransformer.h"
#include "core/ops/Scale.h"

namespace Vellora {

QSize ImagePreviewFieldThumbnailJob::thumbnailSize(unsigned int width, unsigned int height)
{
    if (width == 0 || height == 0)
        return QSize();
    const float factor = std::min(float(Side) / float(width), float(Side) / float(height));
    // A very thin image would round its short side to nothing and show no
    // preview at all; one pixel keeps it visible.
    const auto scaled = [factor](unsigned int side) {
        return std::max(1u, std::min(static_cast<unsigned int>(float(side) * factor + 0.5f), Side));
    };
    if (height >= width)
        return QSize(int(scaled(width)), int(Side));
    return QSize(int(Side), int(scaled(height)));
}

QImage ImagePreviewFieldThumbnailJob::operator()() const
{
    if (!image || image->width == 0 || image->height == 0)
        return QImage();
    const QSize size = thumbnailSize(image->width, image->height);
    const auto width = unsigned(size.width());
    const auto height = unsigned(size.height());
    // A result already of thumbnail size, the common case while editing, is shown as it is.
    if (image->width == width && image->height == height)
        return ColorTransformer::toQImage(*image, withoutColorManagement);
    return ColorTransformer::toQImage(Scale(*image, width, height, filter), withoutColorManagement);
}

} // namespace Vellora
