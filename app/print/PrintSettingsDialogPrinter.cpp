// What follows the chosen printer: the page sizes it offers, the limits of a
// custom size on it, and its unprintable border in the preview.
#include "app/print/PrintSettingsDialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QVariant>

#include "app/print/PrintPreviewWidget.h"

namespace {

const QString Custom = QStringLiteral("Custom");

// A printer without a usable size reports an invalid one, or (through a PPD
// without custom sizes) one of 0 x 0.
bool isUsable(const QPageSize& size)
{
    return size.isValid() && !size.definitionSize().isEmpty();
}

} // namespace

PrintSettingsDialog::PrinterData PrintSettingsDialog::currentPrinter() const
{
    return m_printers.value(m_printer->currentText());
}

void PrintSettingsDialog::customPageSizeLimits(const PrinterData& printer, QPageLayout::Unit unit, QSizeF& lower,
                                               QSizeF& upper)
{
    const QPageSize smallest = printer.info.minimumPhysicalPageSize();
    const QPageSize largest = printer.info.maximumPhysicalPageSize();
    lower = isUsable(smallest) ? smallest.size(QPageSize::Unit(unit)) : QSizeF(0, 0);
    upper = isUsable(largest) ? largest.size(QPageSize::Unit(unit)) : QSizeF(99999, 99999);
}

void PrintSettingsDialog::updatePrinterFields()
{
    if (m_printers.isEmpty())
        return;
    const PrinterData printer = currentPrinter();
    const QString previousText = m_pageSize->currentText();
    const QVariant previousData = m_pageSize->currentData();
    const QPageSize previousSize =
        previousData.userType() == qMetaTypeId<QPageSize>() ? previousData.value<QPageSize>() : QPageSize();

    // The size already chosen stays where the printer offers it (the last
    // equivalent one it lists), else the printer's default.
    QPageSize chosen = printer.info.defaultPageSize();
    // Refilled quietly; the signals are on again afterwards, also while the
    // stored settings load.
    m_pageSize->blockSignals(true);
    {
        m_pageSize->clear();
        for (const QPageSize& size : printer.info.supportedPageSizes()) {
            if (size.isEquivalentTo(previousSize))
                chosen = size;
            m_pageSize->addItem(size.name(), QVariant::fromValue(size));
        }
        const bool customSizes = printer.info.supportsCustomPageSizes();
        if (customSizes)
            m_pageSize->addItem(Custom);

        const int index = m_pageSize->findText(previousText == Custom && customSizes ? Custom : chosen.name());
        if (index >= 0)
            m_pageSize->setCurrentIndex(index);
        const bool custom = m_pageSize->currentText() == Custom;
        m_pageWidth->setEnabled(custom);
        m_pageHeight->setEnabled(custom);
    }
    m_pageSize->blockSignals(false);
    updatePageSize();

    // A custom size outside the new limits is clamped, and that change runs
    // updateCustomPageSize.
    QSizeF lower, upper;
    customPageSizeLimits(printer, currentUnit(), lower, upper);
    m_pageWidth->setRange(lower.width(), upper.width());
    m_pageHeight->setRange(lower.height(), upper.height());

    m_preview->setHardMargins(printer.minimumMargins, printer.marginUnit);
}
