#include "core/widgets/combobox/ComboBoxPopup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QVBoxLayout>

namespace Vellora {

ComboBoxPopup::ComboBoxPopup(QComboBox* comboBox, QAbstractItemView* view)
    : QFrame(comboBox, Qt::Popup), m_comboBox(comboBox), m_view(view), m_inertTimer(this)
{
    setAttribute(Qt::WA_WindowPropagation);
    setAttribute(Qt::WA_X11NetWmWindowTypeCombo);
    m_inertTimer.setSingleShot(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(m_view, &QAbstractItemView::activated, this, &ComboBoxPopup::itemActivatedOrClicked);
    connect(m_view, &QAbstractItemView::clicked, this, &ComboBoxPopup::itemActivatedOrClicked);
}

void ComboBoxPopup::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    m_inertTimer.start(QApplication::doubleClickInterval());
}

void ComboBoxPopup::itemActivatedOrClicked(const QModelIndex& modelIndex)
{
    if (m_inertTimer.isActive())
        return;
    const Qt::ItemFlags wanted = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (modelIndex.model() && (modelIndex.flags() & wanted) == wanted)
        Q_EMIT itemSelected(modelIndex);
}

void ComboBoxPopup::mousePressEvent(QMouseEvent*)
{
    // Presses on the list go to the view: this is one outside it.
    m_comboBox->hidePopup();
}

void ComboBoxPopup::mouseReleaseEvent(QMouseEvent*)
{
    if (m_inertTimer.isActive())
        return;
    m_comboBox->hidePopup();
}

} // namespace Vellora
