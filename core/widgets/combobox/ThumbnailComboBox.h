#pragma once
// A combo box whose popup shows what each choice would produce. It renders
// nothing itself: each opening asks for the thumbnails (thumbnailsRequested),
// the owner hands each rendered alternative back (setRequestedThumbnail), and
// the combo box converts it for the screen in the background and fits it into
// a 182 x 182 cell. Cells still waiting show a spinner.
#include <QImage>
#include <QSvgRenderer>
#include <QVariant>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/BackgroundWorkQueue.h"
#include "core/image/Image.h"
#include "core/widgets/combobox/ComboBoxBase.h"

class QTimer;

namespace Vellora {

class VELLORA_EXPORT ThumbnailComboBox : public ComboBoxBase {
    Q_OBJECT
public:
    // The side of a thumbnail cell.
    static constexpr int CellSize = 182;

    explicit ThumbnailComboBox(QWidget* parent = nullptr);

    void showPopup() override;
    // Drops the thumbnails; ones still converting arrive later all the same.
    void hidePopup() override;
    QSize calculatePopupSize() override;

    // The rendered result for item `index`; a null image shows "unavailable".
    void setRequestedThumbnail(unsigned int index, const Vellora::ImagePtr& image);

    // `image` fitted (never enlarged) and centred on a transparent cell.
    static QImage fitIntoCell(const QImage& image);

Q_SIGNALS:
    void thumbnailsRequested();

private Q_SLOTS:
    void updateLoadingAnimation();
    void imageFinished(const QImage& image, int, const QVariant& userData);

private:
    bool m_animating = false;
    std::vector<bool> m_pending;
    QSvgRenderer m_unavailableIcon;
    QSvgRenderer m_loadingIcon;
    QTimer* m_spinnerTimer = nullptr;
    // A child as well, so that its results can be watched.
    BackgroundWorkQueue m_queue;
};

} // namespace Vellora
