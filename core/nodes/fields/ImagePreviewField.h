#pragma once
// The thumbnail row of a preview node: a picture of the node's result, 182
// pixels on its longer side, centred at the top of the row over a
// checkerboard. Thumbnails are rendered on the row's own background queue
// (made with the first image: a large graph holds thousands of rows);
// the previous one stays on screen until the next arrives, and of a burst of
// images only the running one and the newest are rendered. The row's height
// follows the thumbnail: its node lays out again on imageChanged. Rows share
// what is alike: the checkerboard of a thumbnail's size, and the thumbnail of
// one image (converted without the display profile), such as the previews of
// every canvas that shows one picture.
#include <QImage>
#include <QString>

#include <memory>

#include "core/VelloraExport.h"
#include "core/image/BackgroundWorkQueue.h"
#include "core/image/FilterMethod.h"
#include "core/image/Image.h"
#include "core/nodes/InputField.h"

namespace Vellora {

class VELLORA_EXPORT ImagePreviewField : public InputField {
    Q_OBJECT

public:
    ImagePreviewField(QString name, QGraphicsItem* parent);

    // Starts a thumbnail of `image` and returns at once; a null image clears
    // the preview once its turn comes. The settings are read for every image.
    void setImage(Vellora::ImagePtr image);
    // The thumbnail shown; null when there is none.
    QImage image() const { return m_image; }
    // True while a thumbnail is being rendered or waits for its turn.
    bool isRendering() const { return m_queue && m_queue->isWorking(); }

    float minWidth() const override;
    // 0 without a thumbnail, else the thumbnail's height.
    float minHeight() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void imageChanged();

private Q_SLOTS:
    void imageFinished(const QImage& image, int);

private:
    // The newest image being made into a thumbnail that rows may share; its
    // thumbnail is kept for them when it arrives.
    std::weak_ptr<const Image> m_shareable;
    FilterMethod m_shareableFilter = NearestNeighbor;

    QImage m_image;
    // The ground under a thumbnail with transparent parts, of its size.
    QImage m_checkerboard;
    std::unique_ptr<BackgroundWorkQueue> m_queue;
};

} // namespace Vellora
