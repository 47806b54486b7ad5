/*
 * Keeps the pages in one layout and switches by toggling their visibility; the switch by widget
 * looks up the index and goes through the switch by index, which holds the range check.
 */
#include "app/widgets/FitVisibleStackedWidget.h"

#include <QVBoxLayout>

#include <algorithm>

FitVisibleStackedWidget::FitVisibleStackedWidget(QWidget* parent) : QFrame(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
}

// The pages go with the frame as its children.
FitVisibleStackedWidget::~FitVisibleStackedWidget() = default;

int FitVisibleStackedWidget::addWidget(QWidget* widget)
{
    if (!widget)
        return -1;
    m_layout->addWidget(widget);
    m_pages.emplace_back(widget);
    // Emptied slots still count, so a page added after the first was deleted starts hidden too.
    widget->setVisible(m_pages.size() == 1);
    return int(m_pages.size()) - 1;
}

void FitVisibleStackedWidget::setCurrentIndex(int index)
{
    // Checked before anything is hidden, so a deleted page's index leaves the shown page up.
    if (index < 0 || std::size_t(index) >= m_pages.size() || !m_pages[std::size_t(index)])
        return;
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (QWidget* page = m_pages[i])
            page->setVisible(i == std::size_t(index));
}

void FitVisibleStackedWidget::setCurrentWidget(QWidget* widget)
{
    if (!widget)
        return;
    const auto found = std::find(m_pages.begin(), m_pages.end(), widget);
    if (found != m_pages.end())
        setCurrentIndex(int(found - m_pages.begin()));
}
