/*
 * Lets the user edit four page margins in spin boxes and reports them together with their unit.
 * The boxes hold the numbers, while m_pageLayout supplies the unit and converts between units.
 * Each box change leads through marginChanged to the signal. The setters fill the boxes one after
 * another, so reports on the way may mix old and new margins; the closing report has all four.
 */
#include "app/print/MarginsWidget.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPageSize>
#include <QSpacerItem>

#include "app/print/PageUnits.h"

namespace {

// The minimum stays at the spin box's default of 0, so negative margins cannot be entered. The
// inch suffix matches the unit m_pageLayout starts with.
QDoubleSpinBox* marginBox(QWidget* parent)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setSuffix(PageLayoutUnitAbbreviation(QPageLayout::Inch));
    box->setMaximum(9999.99);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return box;
}

// The layout that receives the item takes ownership of it.
QSpacerItem* spacer(int width, int height, QSizePolicy::Policy vertical = QSizePolicy::Minimum)
{
    return new QSpacerItem(width, height, QSizePolicy::MinimumExpanding, vertical);
}

} // namespace

MarginsWidget::MarginsWidget(QWidget* parent)
    : QWidget(parent)
    , m_pageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Inch,
                   QMarginsF(0, 0, 0, 0))
    , m_top(marginBox(this))
    , m_left(marginBox(this))
    , m_right(marginBox(this))
    , m_bottom(marginBox(this))
{
    // The boxes in a cross, like the edges of a page.
    auto* grid = new QGridLayout();
    grid->addItem(spacer(0, 20, QSizePolicy::MinimumExpanding), 0, 0);
    grid->addWidget(m_top, 0, 1, Qt::AlignHCenter);
    grid->addItem(spacer(0, 20), 0, 2);
    auto* middle = new QHBoxLayout();
    middle->addItem(spacer(0, 20));
    middle->addWidget(m_left, 0, Qt::AlignRight);
    middle->addItem(spacer(0, 0));
    middle->addWidget(m_right, 0, Qt::AlignLeft);
    middle->addItem(spacer(0, 20));
    // Row 1 across all three columns, so the widths of the top and bottom boxes do not dictate
    // where left and right sit.
    grid->addLayout(middle, 1, 0, 1, 3);
    grid->addWidget(m_bottom, 2, 1, Qt::AlignHCenter);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(grid, 1);
    setContentsMargins(0, 0, 0, 0);

    for (QDoubleSpinBox* box : {m_top, m_left, m_right, m_bottom})
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &MarginsWidget::marginChanged);
}

QMarginsF MarginsWidget::margins() const
{
    // QMarginsF takes left first, then top, unlike the order of the members.
    return QMarginsF(m_left->value(), m_top->value(), m_right->value(), m_bottom->value());
}

void MarginsWidget::setMargins(const QMarginsF& margins)
{
    showMargins(margins);
    // Needed because a box stays silent when it is set to the value it already has.
    marginChanged();
}

void MarginsWidget::setPageLayout(QPageLayout layout)
{
    const QPageLayout::Unit unit = layout.units();
    const QString suffix = PageLayoutUnitAbbreviation(unit);
    for (QDoubleSpinBox* box : {m_top, m_left, m_right, m_bottom})
        box->setSuffix(suffix);

    // The boxes still hold lengths in the old unit: the layout takes them in
    // that unit (or keeps its own margins when they lie outside its limits)
    // and converts them itself.
    const QPageLayout::Unit oldUnit = m_pageLayout.units();
    m_pageLayout = layout;
    // With 1 inch in the boxes and a new layout in millimetres, the margin goes in as 1 inch and
    // comes out as 25.4. Without the detour through the old unit it would be taken as 1 mm.
    m_pageLayout.setUnits(oldUnit);
    m_pageLayout.setMargins(margins());
    m_pageLayout.setUnits(unit);

    // Read back from the layout, not from the boxes, because it may have refused their margins.
    showMargins(m_pageLayout.margins());
    marginChanged();
}

void MarginsWidget::marginChanged()
{
    Q_EMIT marginsChanged(margins(), m_pageLayout.units());
}

// Each setValue that changes a box sends a report of its own, and a box limits the value to its
// range.
void MarginsWidget::showMargins(const QMarginsF& margins)
{
    m_top->setValue(margins.top());
    m_left->setValue(margins.left());
    m_right->setValue(margins.right());
    m_bottom->setValue(margins.bottom());
}
