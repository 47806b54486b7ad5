#pragma once
// A compact editor of the four margins of a page, laid out like the edges of
// a sheet: top above, left and right beside each other, bottom below. The
// boxes show the margins in the unit of the widget's page layout; a new page
// layout switches them to its unit and keeps the lengths on screen, as
// physical lengths, where that layout allows them. Every change of a box
// reports all four margins with the unit. GUI thread only.
#include <QMarginsF>
#include <QPageLayout>
#include <QWidget>

class QDoubleSpinBox;

class MarginsWidget : public QWidget {
    Q_OBJECT
public:
    // Letter, portrait, in inches, every margin and minimum margin 0.
    explicit MarginsWidget(QWidget* parent = nullptr);

    // Left, top, right and bottom as the boxes show them, in the layout's unit.
    QMarginsF margins() const;
    // Sets the boxes (top, left, right, bottom), then reports once more, so
    // that a call reports at least once even when nothing changed.
    void setMargins(const QMarginsF& margins);
    // Takes the layout and its unit: the margins on screen go into it when it
    // accepts them, else the boxes take the layout's own; then reports once more.
    void setPageLayout(QPageLayout layout);

Q_SIGNALS:
    void marginsChanged(QMarginsF margins, QPageLayout::Unit unit);

private:
    void marginChanged();
    void showMargins(const QMarginsF& margins);

    QPageLayout m_pageLayout;
    QDoubleSpinBox* m_top;
    QDoubleSpinBox* m_left;
    QDoubleSpinBox* m_right;
    QDoubleSpinBox* m_bottom;
};
