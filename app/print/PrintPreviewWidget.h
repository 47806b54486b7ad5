#pragma once
// The page preview of the print settings: one sheet of paper with the
// printer's unprintable border, the printable area and the rendered picture
// at its place and size, optionally soft-proofed through the printer profile.
//
// It renders the document's picture (the render node's input "image") once,
// at full resolution, on a scheduler of its own, and before that finds the
// picture's size by a geometry pass on the calling thread, so that the size is
// known while the render runs. It also holds the page model of a print job:
// page size, orientation, the printer's hard margins and the picture's
// rectangle, every length in the definition units of the page size. The
// settings push each change in through the slots, always with the unit the
// values are given in; nothing here starts a new render.
//
// The signal renderFinished(Vellora::ImagePtr) and the private receiver
// renderFinished() share a name: connect the signal through
// QOverload<Vellora::ImagePtr>::of. GUI thread only.
#include <QByteArray>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <lcms2.h>

#include <cstdint>

#include "app/director/RenderingPlaceholder.h"
#include "app/engine/PixelControllerScheduler.h"
#include "app/snapshot/State.h"
#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"

class QTimer;

class PrintPreviewWidget : public QWidget {
    Q_OBJECT
public:
    // Finds the picture's size and starts rendering it at once.
    PrintPreviewWidget(const NodeNetwork::State& state, unsigned long renderNodeId, QWidget* parent = nullptr);
    // Stops a running render and waits for its running task to end.
    ~PrintPreviewWidget() override;

    // The picture has at least one pixel each way.
    bool isImagePrintable() const;
    // Null until the render finished with a picture.
    Vellora::ImagePtr image() const;
    // From the geometry pass; 0 x 0 when the render node's input has no picture.
    QSize imageSize() const;
    // True from construction until the render ended, with a picture or without.
    bool isRendering() const;
    // The sheet at `dpi`, in portrait whatever the orientation.
    QSize pageSizePixels(int dpi) const;
    // The picture's rectangle on the oriented page at `dpi`, its edges on whole pixels.
    QRect imageRectPixels(int dpi) const;

public Q_SLOTS:
    void setPageOrientation(QPageLayout::Orientation newOrientation);
    // Letter instead of an invalid size; the hard margins keep their physical size.
    void setPageSize(QPageSize newPageSize);
    // Margins that do not fit the page (negative, wider or taller than it) become 0.
    void setHardMargins(QMarginsF newHardMargins, QPageLayout::Unit unit);
    // From the left and top edges of the oriented page.
    void setPageImagePosition(float left, float top, QPageLayout::Unit unit);
    void setPageImageSize(float width, float height, QPageLayout::Unit unit);
    // Repaints when proofing is on, or was on until now.
    void setSoftProofing(bool enable, QByteArray printerProfile, cmsUInt32Number renderingIntent,
                         bool showOutOfGammut, bool enableBlackPointCompensation);

Q_SIGNALS:
    // 0 to 100, as the scheduler reports it.
    void renderProgressUpdated(int progress);
    // Once, when the render finished with a picture.
    void renderFinished(Vellora::ImagePtr image);
    // Once, when the render ended without a picture: whoever waits for one
    // must stop waiting.
    void renderEndedWithoutImage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the picture is drawn from: the converted (and maybe proofed)
    // picture, inverted, made again only when one of these changes.
    struct PictureKey {
        Vellora::ImagePtr image;
        bool softProof = false;
        QByteArray printerProfile;
        cmsUInt32Number renderingIntent = 0;
        bool showOutOfGamut = false;
        bool blackPointCompensation = false;
        // A proof is drawn for the display's profile.
        bool colorManaged = false;
        ColorProfileHash displayProfile = {};
        unsigned int displayIntent = 0;

        bool operator==(const PictureKey& other) const;
    };

    void renderProgressUpdatedPrivate(int progress);
    void renderFinished();
    // The scheduler's order ended, with or without a RenderFinished before.
    void renderEnded();
    void stopRendering();
    QMarginsF mapMarginsToPage(const QMarginsF& margins, QPageLayout::Unit unit) const;
    QPageLayout::Unit definitionUnits() const;
    const QImage& shownPicture();

    std::uint64_t m_renderNodeId;
    QPageLayout::Orientation m_orientation = QPageLayout::Portrait;
    QPageSize m_pageSize{QPageSize::Letter};
    QMarginsF m_hardMargins{0, 0, 0, 0};
    double m_imageLeft = 0;
    double m_imageTop = 0;
    double m_imageWidth = -1;
    double m_imageHeight = -1;
    bool m_softProof = false;
    QByteArray m_printerProfile;
    cmsUInt32Number m_renderingIntent = 0;
    bool m_showOutOfGamut = false;
    bool m_blackPointCompensation = false;
    QSize m_imageSize{-1, -1};
    RenderingPlaceholder m_placeholder{true};
    QTimer* m_repaintTimer = nullptr;
    PixelControllerScheduler m_scheduler{PixelControllerWorker::ReleaseResults};
    Vellora::ImagePtr m_image;

    PictureKey m_pictureKey;
    QImage m_picture;
};
