#pragma once
// A window listing the steps of a MemoryAwareUndoStack, each as its text and
// the bytes it holds ("GraphNodeMoved (4096)"), the newest done step current,
// with a bar and a label for the share of the undo memory limit in use
// ("used / limit" in bytes). It rebuilds whenever the stack's position changes
// or the stack is cleared, and shows an empty history once the stack is gone.
// The user can look but not select. GUI thread only.
#include <QPointer>
#include <QWidget>

class MemoryAwareUndoStack;
class QLabel;
class QListWidget;
class QProgressBar;

class MemoryAwareUndoView : public QWidget {
    Q_OBJECT

public:
    // Parentless: a window of its own when shown.
    explicit MemoryAwareUndoView(MemoryAwareUndoStack* stack);
    ~MemoryAwareUndoView() override;

    // Reads the limit again and redraws the bar and the label.
    void updateMemoryUsageProgressBar();

public Q_SLOTS:
    // After the undo settings changed.
    void reloadSettings();
    void stackIndexChanged(int index);

private:
    QPointer<MemoryAwareUndoStack> m_stack;
    QListWidget* m_list = nullptr;
    QProgressBar* m_memoryBar = nullptr;
    QLabel* m_memoryLabel = nullptr;
};
