// The page layout and the picture's placement: the length unit, the page
// size (standard or custom), the orientation, and the picture's size and
// position, kept consistent with each other and with the preview. The preview
// is always told the unit its values come in; it keeps them in the page
// size's definition units.
#include "app/print/PrintSettingsDialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QVariant>

#include "app/print/PageUnits.h"
#include "app/print/PrintPreviewWidget.h"

namespace {

const QString Custom = QStringLiteral("Custom");

struct UnitName {
    const char* text;
    QPageLayout::Unit unit;
};
const UnitName UnitNames[] = {
    {"Millimeters", QPageLayout::Millimeter}, {"Points", QPageLayout::Point}, {"Inches", QPageLayout::Inch},
    {"Pica", QPageLayout::Pica},              {"Didot", QPageLayout::Didot},  {"Cicero", QPageLayout::Cicero},
};

QPageSize::Unit sizeUnit(QPageLayout::Unit unit)
{
    return QPageSize::Unit(unit);
}

// The page-size list's item data; invalid for "Custom".
QPageSize listedPageSize(const QComboBox* list)
{
    const QVariant data = list->currentData();
    return data.userType() == qMetaTypeId<QPageSize>() ? data.value<QPageSize>() : QPageSize();
}

// Quiet settings end with the signals on, whatever they were before: while the
// stored settings load, a field some function has set quietly runs its own
// function from then on.
void setQuietly(QDoubleSpinBox* field, double value)
{
    field->blockSignals(true);
    field->setValue(value);
    field->blockSignals(false);
}

} // namespace

QPageLayout::Unit PrintSettingsDialog::currentUnit() const
{
    const QString text = m_units->currentText();
    for (const UnitName& name : UnitNames) {
        if (text == QLatin1String(name.text))
            return name.unit;
    }
    return QPageLayout::Inch;
}

int PrintSettingsDialog::currentOrientation() const
{
    return m_orientation->currentText() == QLatin1String("Portrait") ? 0 : 1;
}

QPageSize PrintSettingsDialog::currentPageSize() const
{
    const QPageSize listed = listedPageSize(m_pageSize);
    if (listed.isValid())
        return listed;
    return QPageSize(QSizeF(m_pageWidth->value(), m_pageHeight->value()), sizeUnit(m_appliedUnit), QString(),
                     QPageSize::FuzzyMatch);
}

void PrintSettingsDialog::updateUnits()
{
    if (m_printers.isEmpty())
        return;
    const QPageLayout::Unit previous = m_appliedUnit;
    const QPageLayout::Unit unit = currentUnit();
    const QPageSize page = currentPageSize();
    m_appliedUnit = unit;
    const QString suffix = PageLayoutUnitAbbreviation(unit);

    QSizeF lower, upper;
    customPageSizeLimits(currentPrinter(), unit, lower, upper);
    const QSizeF pageSize = page.size(sizeUnit(unit));
    for (QDoubleSpinBox* field : {m_pageWidth, m_pageHeight}) {
        const bool width = field == m_pageWidth;
        field->blockSignals(true);
        field->setRange(width ? lower.width() : lower.height(), width ? upper.width() : upper.height());
        field->setValue(width ? pageSize.width() : pageSize.height());
        field->setSuffix(suffix);
        field->blockSignals(false);
    }

    // Nothing changed on paper: the preview is not told.
    for (QDoubleSpinBox* field : {m_left, m_top, m_imageWidth, m_imageHeight})
        setQuietly(field, MapFromUnitToUnit(field->value(), previous, unit));
    for (QDoubleSpinBox* field : {m_left, m_top, m_imageWidth, m_imageHeight})
        field->setSuffix(suffix);
}

void PrintSettingsDialog::updatePageSize()
{
    const QPageSize listed = listedPageSize(m_pageSize);
    if (listed.isValid()) {
        const QSizeF size = listed.size(sizeUnit(currentUnit()));
        m_pageWidth->setValue(size.width());
        m_pageHeight->setValue(size.height());
    }
    m_pageWidth->setEnabled(!listed.isValid());
    m_pageHeight->setEnabled(!listed.isValid());
    m_preview->setPageSize(currentPageSize());
    updateImageSize();
}

void PrintSettingsDialog::updateCustomPageSize()
{
    m_preview->setPageSize(currentPageSize());
    updateImageSize();
}

void PrintSettingsDialog::updatePageOrientation()
{
    m_preview->setPageOrientation(QPageLayout::Orientation(currentOrientation()));
    updateImageSize();
}

void PrintSettingsDialog::updateImageSize()
{
    if (m_printers.isEmpty())
        return;
    const QString mode = m_size->currentText();
    m_imageWidth->setEnabled(mode == Custom);
    m_imageHeight->setEnabled(mode == Custom);

    m_imageWidth->blockSignals(true);
    m_imageHeight->blockSignals(true);
    {
        const bool landscape = currentOrientation() == 1;
        const QSizeF picture(m_preview->imageSize());
        // The picture fitted into `area`, in `unit`, into the fields.
        const auto fit = [&](QSizeF area, QPageLayout::Unit unit) {
            const QSizeF fitted = picture.scaled(landscape ? area.transposed() : area, Qt::KeepAspectRatio);
            m_imageWidth->setValue(MapFromUnitToUnit(fitted.width(), unit, currentUnit()));
            m_imageHeight->setValue(MapFromUnitToUnit(fitted.height(), unit, currentUnit()));
        };
        if (mode == QLatin1String("Fit Page")) {
            const QPageSize page = currentPageSize();
            fit(page.definitionSize(), QPageLayout::Unit(page.definitionUnits()));
        } else if (mode == QLatin1String("Fit Printable Area")) {
            // The printable area of the portrait sheet, turned with it.
            const PrinterData printer = currentPrinter();
            const QMarginsF& m = printer.minimumMargins;
            const QRectF page = currentPageSize().rect(sizeUnit(printer.marginUnit));
            fit(QSizeF(page.width() - m.left() - m.right(), page.height() - m.top() - m.bottom()),
                printer.marginUnit);
        }
    }
    m_imageWidth->blockSignals(false);
    m_imageHeight->blockSignals(false);
    m_preview->setPageImageSize(float(m_imageWidth->value()), float(m_imageHeight->value()), currentUnit());
    updateImagePosition();
}

void PrintSettingsDialog::updateImageSizeWidth()
{
    followAspectRatio(m_imageWidth, m_imageHeight);
}

void PrintSettingsDialog::updateImageSizeHeight()
{
    followAspectRatio(m_imageHeight, m_imageWidth);
}

// The other field follows at the picture's own aspect ratio, and its change
// runs its own function in turn: the exchange ends once a computed value is
// the one a field already holds.
void PrintSettingsDialog::followAspectRatio(QDoubleSpinBox* typed, QDoubleSpinBox* other)
{
    // Loaded settings may get here before anything tells whether there is a picture.
    const QSize picture = m_preview->imageSize();
    if (picture.width() < 1 || picture.height() < 1)
        return;
    const bool width = typed == m_imageWidth;
    const double typedPixels = width ? picture.width() : picture.height();
    const double otherPixels = width ? picture.height() : picture.width();
    other->setValue(double(float(typed->value() / typedPixels * otherPixels)));
    m_preview->setPageImageSize(float(m_imageWidth->value()), float(m_imageHeight->value()), currentUnit());
    updateImagePosition();
}

void PrintSettingsDialog::updateImagePosition()
{
    const QString mode = m_position->currentText();
    m_left->setEnabled(mode == Custom);
    m_top->setEnabled(mode == Custom);
    if (mode == QLatin1String("Center")) {
        // On the whole sheet, not on its printable area; a picture larger than
        // the sheet starts at its edge (the fields stop at 0).
        QSizeF page = currentPageSize().size(sizeUnit(currentUnit()));
        if (currentOrientation() == 1)
            page.transpose();
        setQuietly(m_left, page.width() * 0.5 - m_imageWidth->value() * 0.5);
        setQuietly(m_top, page.height() * 0.5 - m_imageHeight->value() * 0.5);
    }
    m_preview->setPageImagePosition(float(m_left->value()), float(m_top->value()), currentUnit());
}
