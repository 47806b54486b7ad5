#pragma once
// The list popup of the toolkit's combo boxes: a frame holding the combo box's
// own view while it is open. It offers only selectable, enabled items (the one
// under the pointer highlighted), stays inert for one double-click interval
// after showing (so the click that opened it cannot choose), and a press
// outside the list closes it.
#include <QFrame>
#include <QModelIndex>
#include <QTimer>

#include "core/VelloraExport.h"

class QAbstractItemView;
class QComboBox;

namespace Vellora {

class VELLORA_EXPORT ComboBoxPopup : public QFrame {
    Q_OBJECT
public:
    // Takes `view` into its layout; the combo box takes it back when closing.
    ComboBoxPopup(QComboBox* comboBox, QAbstractItemView* view);

    QAbstractItemView* view() const { return m_view; }

Q_SIGNALS:
    void itemSelected(const QModelIndex& modelIndex);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void itemEntered(const QModelIndex& modelIndex);
    void itemActivatedOrClicked(const QModelIndex& modelIndex);

private:
    QComboBox* m_comboBox;
    QAbstractItemView* m_view;
    QTimer m_inertTimer;
};

} // namespace Vellora
