#pragma once
// A stack of pages of which one is visible and whose size follows the visible
// page alone: every page stays in a box layout, where hidden widgets take no
// room, so the frame is as large as the page shown and no larger (unlike
// QStackedWidget, which is as large as its largest page). GUI thread only.
#include <QFrame>
#include <QPointer>

#include <vector>

class QVBoxLayout;

class FitVisibleStackedWidget : public QFrame {
public:
    explicit FitVisibleStackedWidget(QWidget* parent = nullptr);
    ~FitVisibleStackedWidget() override;

    // Adds a page at the next index and returns that index. The first page is
    // shown, later ones start hidden. A null widget is not added (-1).
    int addWidget(QWidget* widget);
    // Shows page `index` and hides the others; an index that names no page
    // (or a page deleted since) changes nothing.
    void setCurrentIndex(int index);
    // The same for a page given by itself; a widget that is no page changes
    // nothing.
    void setCurrentWidget(QWidget* widget);

private:
    QVBoxLayout* m_layout = nullptr;
    // Indices stay put when a page is deleted by someone else: its slot is
    // then empty and skipped.
    std::vector<QPointer<QWidget>> m_pages;
};
