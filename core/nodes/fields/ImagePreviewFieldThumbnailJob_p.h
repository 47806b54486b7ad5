#pragma once
// The picture a preview row shows of its node's result: the image fitted so
// that its longer side is exactly 182 pixels (smaller images are enlarged),
// converted for the screen. Runs on a pool thread and reads only its own
// copies: the shared constant image, the filter and the flag.
#include <QImage>
#include <QSize>

#include "core/image/FilterMethod.h"
#include "core/image/Image.h"

namespace Vellora {

struct ImagePreviewFieldThumbnailJob {
    // The longer side of every thumbnail.
    static constexpr unsigned int Side = 182;

    ImagePtr image;
    FilterMethod filter = NearestNeighbor;
    // True converts without the display profile.
    bool withoutColorManagement = true;

    // A null picture for a missing or empty image.
    QImage operator()() const;

    // Empty for an empty image; otherwise the longer side is Side and the
    // shorter one its rounded share, but never below one pixel.
    static QSize thumbnailSize(unsigned int width, unsigned int height);
};

} // namespace Vellora
