/*
 * Lists the usable printers, builds and nests the controls, connects them to their update
 * functions, and keeps the side panel wide enough for its contents. A printer's name is both its
 * list item and its key in the printer map, which ties the choice on screen to the stored margins.
 * Controls get their first values before the signals are connected, so building them runs no
 * handler; the stored settings come after, when each change does. Widths are fitted once on
 * showing and again whenever the settings' layout asks for it.
 */
#include "app/print/PrintSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/print/PrintPreviewWidget.h"

namespace {

// Lengths keep QDoubleSpinBox's own two decimals and step of 1.
QDoubleSpinBox* lengthField()
{
    // The range must be widened before any real length is set: a spin box clamps to its range,
    // which by default ends at 99.99, so a page 210 mm wide would turn into 99.99.
    auto* field = new QDoubleSpinBox();
    field->setRange(0, 99999);
    field->setValue(0);
    return field;
}

// Without `selected` the first item stays current, because filling an empty box selects it. A text
// that matches no item also leaves the first one selected.
QComboBox* choiceList(const QStringList& items, const QString& selected = QString())
{
    auto* box = new QComboBox();
    box->addItems(items);
    if (!selected.isEmpty())
        box->setCurrentText(selected);
    return box;
}

// "first:" field "second:" field, in a row of its own without a label.
QHBoxLayout* pairRow(const QString& first, QDoubleSpinBox* firstField, const QString& second,
                     QDoubleSpinBox* secondField)
{
    // The labels and the row have no parent yet; they get one when the row is added to the form of
    // a group box.
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(first));
    row->addWidget(firstField);
    row->addWidget(new QLabel(second));
    row->addWidget(secondField);
    return row;
}

QSpacerItem* gap()
{
    // No width and 10 pixels of height; the layout it is added to takes ownership.
    return new QSpacerItem(0, 10);
}

} // namespace

PrintSettingsDialog::PrintSettingsDialog(const QString& documentName, const NodeNetwork::State& state,
                                         unsigned long renderNodeId, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_documentName(documentName)
{
    auto* splitter = new QSplitter(Qt::Horizontal);
    m_preview = new PrintPreviewWidget(state, renderNodeId);
    m_sidePanel = new QScrollArea();

    // The preselected unit has to agree with the initial value of m_appliedUnit, Inch, since the
    // length fields are taken to be in that unit until updateUnits has run.
    m_units = choiceList({QStringLiteral("Cicero"), QStringLiteral("Didot"), QStringLiteral("Inches"),
                          QStringLiteral("Millimeters"), QStringLiteral("Pica"), QStringLiteral("Points")},
                         QStringLiteral("Inches"));

    // Printers without information or whose QPrinter is not valid are left out.
    m_printer = new QComboBox();
    for (const QString& name : QPrinterInfo::availablePrinterNames()) {
        const QPrinterInfo info = QPrinterInfo::printerInfo(name);
        if (info.isNull())
            continue;
        // Made only to read the printer's default page layout, and gone at the end of the pass.
        const QPrinter printer(info, QPrinter::ScreenResolution);
        if (!printer.isValid())
            continue;
        const QPageLayout layout = printer.pageLayout();
        // The margins are kept with the layout's own unit because the number means nothing alone:
        // 18 in points is a quarter of an inch, 18 in millimeters is far more.
        m_printers.insert(name, PrinterData{info, layout.minimumMargins(), layout.units()});
        m_printer->addItem(name);
    }
    // findText gives -1 when there is no default printer or it was left out above; the first
    // listed printer then stays chosen.
    const int defaultPrinter = m_printer->findText(QPrinterInfo::defaultPrinterName());
    if (defaultPrinter >= 0)
        m_printer->setCurrentIndex(defaultPrinter);

    m_pageSize = new QComboBox();
    m_pageWidth = lengthField();
    m_pageHeight = lengthField();
    m_orientation = choiceList({QStringLiteral("Portrait"), QStringLiteral("Landscape")});
    m_position = choiceList({QStringLiteral("Center"), QStringLiteral("Custom")});
    m_left = lengthField();
    m_top = lengthField();
    m_size = choiceList({QStringLiteral("Fit Page"), QStringLiteral("Fit Printable Area"),
                         QStringLiteral("Custom")},
                        QStringLiteral("Fit Printable Area"));
    m_imageWidth = lengthField();
    m_imageHeight = lengthField();
    m_colorHandling = choiceList({QStringLiteral("Vellora"), QStringLiteral("Print System")});
    m_printerProfile = new QComboBox();
    m_renderingIntent = choiceList({QStringLiteral("Absolute Colorimetric"), QStringLiteral("Perceptual"),
                                    QStringLiteral("Relative Colorimetric"), QStringLiteral("Saturation")},
                                   QStringLiteral("Saturation"));
    m_blackPoint = new QCheckBox(QStringLiteral("Black Point Compensation"));
    m_blackPoint->setChecked(true);
    m_softProof = new QCheckBox(QStringLiteral("Soft Proof"));
    m_outOfGamut = new QCheckBox(QStringLiteral("Show Out of Gammut"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    // A button with ActionRole emits neither accepted nor rejected, so a click only runs print(),
    // which decides itself whether the dialog closes.
    QPushButton* printButton = buttons->addButton(QStringLiteral("Print"), QDialogButtonBox::ActionRole);

    auto* printerSetup = new QGroupBox(QStringLiteral("Printer Setup"));
    auto* printerForm = new QFormLayout(printerSetup);
    printerForm->addRow(QStringLiteral("Printer:"), m_printer);

    auto* pageLayout = new QGroupBox(QStringLiteral("Page Layout"));
    auto* pageForm = new QFormLayout(pageLayout);
    pageForm->addRow(QStringLiteral("Page Size:"), m_pageSize);
    pageForm->addRow(pairRow(QStringLiteral("Width:"), m_pageWidth, QStringLiteral("Height:"), m_pageHeight));
    pageForm->addRow(QStringLiteral("Orientation:"), m_orientation);

    auto* placement = new QGroupBox(QStringLiteral("Position and Size"));
    auto* placementForm = new QFormLayout(placement);
    placementForm->addRow(QStringLiteral("Position:"), m_position);
    placementForm->addRow(pairRow(QStringLiteral("Left:"), m_left, QStringLiteral("Top:"), m_top));
    placementForm->addRow(QStringLiteral("Size:"), m_size);
    placementForm->addRow(pairRow(QStringLiteral("Width:"), m_imageWidth, QStringLiteral("Height:"), m_imageHeight));

    auto* colorManagement = new QGroupBox(QStringLiteral("Color Management"));
    auto* colorForm = new QFormLayout(colorManagement);
    colorForm->addRow(QStringLiteral("Color Handling:"), m_colorHandling);
    colorForm->addRow(QStringLiteral("Printer Profile:"), m_printerProfile);
    colorForm->addRow(QStringLiteral("Rendering Intent:"), m_renderingIntent);
    colorForm->addRow(m_blackPoint);

    auto* settings = new QWidget();
    settings->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    auto* settingsForm = new QFormLayout(settings);
    settingsForm->addRow(QStringLiteral("Units:"), m_units);
    settingsForm->addItem(gap());
    settingsForm->addRow(printerSetup);
    settingsForm->addItem(gap());
    settingsForm->addRow(pageLayout);
    settingsForm->addItem(gap());
    settingsForm->addRow(placement);
    settingsForm->addItem(gap());
    settingsForm->addRow(colorManagement);

    m_sidePanel->setWidget(settings);
    // Set on the inner widget, not on the scroll area, as that is where a layout request arrives
    // when a control's size hint changes.
    settings->installEventFilter(this);
    // Lets the settings stretch with the panel when the splitter is moved, instead of staying at
    // their own size.
    m_sidePanel->setWidgetResizable(true);
    m_sidePanel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidePanel->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_sidePanel->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_sidePanel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);

    // Keeps the user from dragging the preview or the settings down to nothing.
    splitter->setChildrenCollapsible(false);
    splitter->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    splitter->addWidget(m_preview);
    splitter->addWidget(m_sidePanel);
    auto* bottomRow = new QHBoxLayout();
    bottomRow->addWidget(m_softProof);
    bottomRow->addWidget(m_outOfGamut);
    bottomRow->addWidget(buttons, 1);
    // Setting the layout on the dialog gives everything added to it a parent, and with that an
    // owner.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    layout->addLayout(bottomRow);

    // The handlers read the controls themselves; the signals' values are not passed on.
    const auto onText = [this](QComboBox* box, void (PrintSettingsDialog::*update)()) {
        // Emitted only when the text really changes, but also when code changes it: the first item
        // put into an empty list runs the handler unless signals are blocked.
        connect(box, &QComboBox::currentTextChanged, this, update);
    };
    const auto onValue = [this](QDoubleSpinBox* field, void (PrintSettingsDialog::*update)()) {
        // QOverload picks the signal carrying the number, as Qt 5 has a second valueChanged with
        // the text.
        connect(field, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, update);
    };
    onText(m_units, &PrintSettingsDialog::updateUnits);
    onText(m_printer, &PrintSettingsDialog::updatePrinterFields);
    onText(m_orientation, &PrintSettingsDialog::updatePageOrientation);
    onText(m_pageSize, &PrintSettingsDialog::updatePageSize);
    onValue(m_pageWidth, &PrintSettingsDialog::updateCustomPageSize);
    onValue(m_pageHeight, &PrintSettingsDialog::updateCustomPageSize);
    onText(m_position, &PrintSettingsDialog::updateImagePosition);
    onValue(m_left, &PrintSettingsDialog::updateImagePosition);
    onValue(m_top, &PrintSettingsDialog::updateImagePosition);
    onText(m_size, &PrintSettingsDialog::updateImageSize);
    // Width and height have a handler each, so that the function knows which field was edited and
    // which one has to follow the aspect ratio.
    onValue(m_imageWidth, &PrintSettingsDialog::updateImageSizeWidth);
    onValue(m_imageHeight, &PrintSettingsDialog::updateImageSizeHeight);
    onText(m_colorHandling, &PrintSettingsDialog::updateColorHandling);
    onText(m_printerProfile, &PrintSettingsDialog::updateColorHandling);
    onText(m_renderingIntent, &PrintSettingsDialog::updateColorHandling);
    for (QCheckBox* box : {m_blackPoint, m_softProof, m_outOfGamut})
        connect(box, &QCheckBox::stateChanged, this, &PrintSettingsDialog::updateColorHandling);
    connect(printButton, &QPushButton::clicked, this, &PrintSettingsDialog::print);
    connect(buttons, &QDialogButtonBox::accepted, this, &PrintSettingsDialog::accept);
    // Goes straight to QDialog, past the saving in accept(), so Cancel keeps no settings.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setWindowTitle(QStringLiteral("Print Settings"));
    setMinimumSize(1024, 768);

    // Without a printer nothing is filled in and nothing is read: the dialog
    // is then not shown.
    if (!m_printers.isEmpty()) {
        loadPrintProfiles();
        loadSettings();
        // Called outright, not left to the signals: a stored value equal to what a control already
        // shows emits nothing. With "Inches" stored and preselected, for example, updateUnits
        // would otherwise not run.
        updatePrinterFields();
        updateUnits();
        updateImageSize();
        updateColorHandling();
    }
}

// Qt deletes the controls and the preview with the dialog.
PrintSettingsDialog::~PrintSettingsDialog() = default;

bool PrintSettingsDialog::isPrintingAvailable() const
{
    return !m_printers.isEmpty();
}

bool PrintSettingsDialog::isImagePrintable() const
{
    // The preview knows the size from its geometry pass, so the answer is there right after
    // construction, while the render may still be running.
    return m_preview->isImagePrintable();
}

void PrintSettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Needed here because eventFilter ignores layout requests while the dialog is hidden, those
    // from construction included.
    fitSidePanel();
}

bool PrintSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: the base class's result is returned, so the widget still gets
    // the request and lays itself out.
    if (watched == m_sidePanel->widget() && event->type() == QEvent::LayoutRequest && isVisible())
        fitSidePanel();
    return QDialog::eventFilter(watched, event);
}

void PrintSettingsDialog::fitSidePanel()
{
    // The bar's width is counted even while the bar is hidden, so that its appearing covers
    // nothing: settings 400 pixels wide and a bar of 16 give a minimum of 416. When the contents
    // narrow, the minimum drops again.
    m_sidePanel->setMinimumWidth(m_sidePanel->widget()->sizeHint().width()
                                 + m_sidePanel->verticalScrollBar()->sizeHint().width());
}
