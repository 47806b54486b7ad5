/*
 * Shows an undo stack as a list of steps with their memory reports, and its total against the
 * limit as a label and a bar. The stack's signals lead to one method that rebuilds all of this
 * from the stack's current state, so no step data is kept here between calls. Without a stack the
 * list is empty and the total is 0.
 */
#include "app/undo/MemoryAwareUndoView.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "app/undo/MemoryAwareUndoStack.h"

namespace {

// Share of the limit in use, 0 to 100. The history may exceed its limit (the
// minimum steps are kept regardless), and a limit of 0 is all used.
int PercentUsed(std::uint64_t used, std::uint64_t limit)
{
    if (limit == 0 || used >= limit)
        return 100;
    // Working in doubles avoids the overflow that multiplying `used` by 100 could cause. 300 of
    // 1024 gives about 29.3, cut to 29.
    return std::clamp(int(double(used) / double(limit) * 100.0), 0, 100);
}

} // namespace

MemoryAwareUndoView::MemoryAwareUndoView(MemoryAwareUndoStack* stack)
    : QWidget(nullptr)
    , m_stack(stack)
{
    m_list = new QListWidget(this);
    m_list->setStyleSheet(QStringLiteral(
        "QListView::item:selected { background-color: #FFCC00; color: #1C1C1C; border: 0px; } "
        "QListView::item:hover { background-color: #1C1C1C; color: #C9C6C6; border: 0px; left: 0px; }"));
    // No focus here and no mouse events on the viewport below: the highlighted row follows the
    // stack's position and is not for the user to move.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_memoryLabel = new QLabel(this);
    m_memoryBar = new QProgressBar(this);
    m_memoryBar->setTextVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_memoryLabel);
    layout->addWidget(m_memoryBar);

    if (stack) {
        connect(stack, &MemoryAwareUndoStack::indexChanged, this, &MemoryAwareUndoView::stackIndexChanged);
        // clear() sends no indexChanged; cleanChanged(true) always comes with it.
        connect(stack, &MemoryAwareUndoStack::cleanChanged, this, [this] {
            if (m_stack)
                stackIndexChanged(m_stack->index());
        });
        // Passing `this` as the context ends the connection when the view is deleted first.
        connect(stack, &QObject::destroyed, this, [this] { stackIndexChanged(0); });
    }
    // Fills the view at once, as steps already on the stack send no signal when a view is
    // attached.
    stackIndexChanged(stack ? stack->index() : 0);
}

MemoryAwareUndoView::~MemoryAwareUndoView() = default;

void MemoryAwareUndoView::stackIndexChanged(int index)
{
    m_list->clear();
    const int count = m_stack ? m_stack->count() : 0;
    // The rows ask for fresh reports, while the total below is the stack's running sum, so the
    // rows need not add up to it.
    for (int i = 0; i < count; ++i)
        m_list->addItem(m_stack->text(i) + QStringLiteral(" (") + QString::number(m_stack->memoryCount(i))
                        + QLatin1Char(')'));
    // The index counts done steps, so the last done one is a row lower: index 3 marks row 2, and
    // index 0 gives -1, which marks none.
    m_list->setCurrentRow(m_stack ? index - 1 : -1);
    m_list->scrollToBottom();
    updateMemoryUsageProgressBar();
}

// The rows do not depend on the limit; steps the stack trims are reported through indexChanged.
void MemoryAwareUndoView::reloadSettings() { updateMemoryUsageProgressBar(); }

void MemoryAwareUndoView::updateMemoryUsageProgressBar()
{
    const std::uint64_t limit = MemoryAwareUndoStack::maximumMemorySetting();
    const std::uint64_t used = m_stack ? m_stack->memoryCount() : 0;
    m_memoryBar->setRange(0, 100);
    m_memoryBar->setValue(PercentUsed(used, limit));
    m_memoryLabel->setText(QString::number(used) + QStringLiteral(" / ") + QString::number(limit));
}
