#include "core/widgets/combobox/ComboBoxPopup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QVBoxLayout>

namespace Vellora {

namespace {

// Separators and disabled items are never highlighted or chosen.
bool choosable(const QModelIndex& modelIndex)
{
    const Qt::ItemFlags wanted = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return modelIndex.model() && (modelIndex.flags() & wanted) == wanted;
}

} // namespace

ComboBoxPopup::ComboBoxPopup(QComboBox* comboBox, QAbstractItemView* view)
    : QFrame(comboBox, Qt::Popup), m_comboBox(comboBox), m_view(view), m_inertTimer(this)
{
    setAttribute(Qt::WA_WindowPropagation);
    setAttribute(Qt::WA_X11NetWmWindowTypeCombo);
    m_inertTimer.setSingleShot(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The highlight follows the pointer, as in the window's own combo boxes;
    // inside a scene the proxy hands the view the pointer's moves only so.
    m_view->setMouseTracking(true);
    m_view->viewport()->setMouseTracking(true);
    connect(m_view, &QAbstractItemView::entered, this, &ComboBoxPopup::itemEntered);
    connect(m_view, &QAbstractItemView::activated, this, &ComboBoxPopup::itemActivatedOrClicked);
    connect(m_view, &QAbstractItemView::clicked, this, &ComboBoxPopup::itemActivatedOrClicked);
}

void ComboBoxPopup::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    m_inertTimer.start(QApplication::doubleClickInterval());
}

void ComboBoxPopup::itemEntered(const QModelIndex& modelIndex)
{
    if (choosable(modelIndex) && modelIndex != m_view->currentIndex())
        m_view->setCurrentIndex(modelIndex);
}

void ComboBoxPopup::itemActivatedOrClicked(const QModelIndex& modelIndex)
{
    if (m_inertTimer.isActive())
        return;
    if (choosable(modelIndex))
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
