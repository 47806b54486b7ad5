#pragma once
// The thumbnail grid of a thumbnail combo box's popup: icons laid out left
// to right and wrapped, scrolled pixel by pixel, the current choice not
// highlighted. Wheel events stop here, so they never zoom the graph behind.
#include <QImage>
#include <QListView>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT ImageListView : public QListView {
    Q_OBJECT
public:
    explicit ImageListView(QWidget* parent = nullptr);

    // Shows `image` at its own size in the row's cell; a row that does not exist is left alone.
    void setItemIcon(int row, const QImage& image);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace Vellora
