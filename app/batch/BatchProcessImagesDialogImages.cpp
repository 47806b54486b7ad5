// The "Images" tab of the batch dialog: the input list with its buttons, and
// the output directory, name pattern and format with the format's options.
// Inputs reach the list only through addInputImages, which validates them.
#include "app/batch/BatchProcessImagesDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/batch/BatchInputPaths.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/batch/BatchProcessImagesValidateDialog.h"
#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "app/batch/NameBuilderWidget.h"
#include "app/widgets/NoTitleGroupBox.h"
#include "core/image/Platform.h"

namespace {

// The three format panels store their options under this prefix, and the dialog's own keys start
// with it too. Changing one of these strings makes choices stored earlier unreachable.
const QString SettingsPrefix = QStringLiteral("batchprocess/output");
const QString DirectoryKey = QStringLiteral("batchprocess/output/directory");
const QString FormatKey = QStringLiteral("batchprocess/output/format");
const QString NameKey = QStringLiteral("batchprocess/output/name");

constexpr int ThumbnailColumnWidth = 180;
// A row showing a photo's thumbnail (4:3, 180 x 135), its grid line included.
constexpr int ThumbnailRowHeight = 136;

// The input list asks for room for three rows of thumbnails and keeps room
// for two, so that the output settings below never squeeze it to one row.
class InputListView : public QTableView {
public:
    QSize sizeHint() const override { return withRoomFor(3, QTableView::sizeHint()); }
    QSize minimumSizeHint() const override { return withRoomFor(2, QTableView::minimumSizeHint()); }

private:
    // Replaces only the height and leaves the width to the table view. With a header of 25 and a
    // frame of 1, three rows ask for 25 + 408 + 2 = 435 pixels and two for 299.
    QSize withRoomFor(int rows, QSize size) const
    {
        size.setHeight(horizontalHeader()->sizeHint().height() + rows * ThumbnailRowHeight + 2 * frameWidth());
        return size;
    }
};

// The room of the Images tab goes to the input list first, up to the three
// rows it asks for, then to the output settings, up to what they ask for
// (they scroll where they get less), and what is left to the list again. A
// plain splitter shares it out in proportion to both, and the settings took
// the list's rows. Once the user drags the handle, the splitter is theirs.
class ListFirstSplitter : public QSplitter {
public:
    explicit ListFirstSplitter(Qt::Orientation orientation) : QSplitter(orientation)
    {
        // setSizes() does not emit splitterMoved, so the sharing out below does not count as the
        // user's own placement.
        connect(this, &QSplitter::splitterMoved, this, [this] { placedByUser = true; });
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class lays the panes out for the new size first; only then does sizes() add up
        // to the room there is now.
        QSplitter::resizeEvent(event);
        // Two panes are assumed from here on, the list at index 0 and the settings at index 1; a
        // splitter still being filled is left alone.
        if (placedByUser || count() != 2)
            return;
        const QList<int> now = sizes();
        const int room = now[0] + now[1];
        // Take a list that asks for 435 and keeps 299, and settings that ask for 300 and keep 100.
        // A room of 900 gives the settings their 300 and the list 600. A room of 600 would leave
        // the list 300, so it is raised to 435 and the settings get 165.
        int list = room - widget(1)->sizeHint().height();
        if (list < widget(0)->sizeHint().height())
            list = std::min(widget(0)->sizeHint().height(), room - widget(1)->minimumSizeHint().height());
        // The list's minimum has the last word, over the settings' minimum as well.
        list = std::max(list, widget(0)->minimumSizeHint().height());
        setSizes({list, room - list});
    }

private:
    bool placedByUser = false;
};

} // namespace

bool BatchProcessImagesDialog::areImageOpenNodesAvailable(NodeNetwork::Graph* graph)
{
    // Fresh lists are needed because findImageOpenNodes appends. As the method is static, the
    // question can be asked before a dialog is built.
    std::vector<Vellora::Node*> imageOpens;
    std::vector<Vellora::Node*> rawImageOpens;
    findImageOpenNodes(graph, imageOpens, rawImageOpens);
    return !imageOpens.empty() || !rawImageOpens.empty();
}

// Needs inputModel to exist already. Widgets created here without a parent receive one from the
// layout, splitter or scroll area that takes them in, and the returned splitter belongs to the tab
// widget once it is added.
QWidget* BatchProcessImagesDialog::setupImagesTab()
{
    // Input list and its buttons.
    auto* inputGroupBox = new QGroupBox(QStringLiteral("Input"));
    inputImagesView = new InputListView;
    // Comes before the header and selection calls below: the header has no columns to configure
    // until there is a model, and setting the model creates the selection model that is connected
    // further down.
    inputImagesView->setModel(inputModel);
    inputImagesView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    inputImagesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows cannot be dragged out or reordered; the view only takes drops. The model announces
    // dropped paths with droppedInputImages, which the constructor connects to addInputImages, so
    // drops are validated like chosen files.
    inputImagesView->setDragDropMode(QAbstractItemView::DropOnly);
    inputImagesView->setAcceptDrops(true);
    inputImagesView->setDropIndicatorShown(false);
    inputImagesView->horizontalHeader()->show();
    inputImagesView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    inputImagesView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    inputImagesView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    inputImagesView->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    inputImagesView->setColumnWidth(2, ThumbnailColumnWidth);
    inputImagesView->setColumnWidth(3, ThumbnailColumnWidth);
    // Rows are as tall as a thumbnail, and scrolling by whole rows would jump that far at each
    // step.
    inputImagesView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* addImagesButton = new QPushButton(QStringLiteral("Add Images..."));
    auto* addDirectoryButton = new QPushButton(QStringLiteral("Add Directory..."));
    removeButton = new QPushButton(QStringLiteral("Remove"));
    removeButton->setEnabled(false);

    // Output set-up, in a scroll area that shows the tab's background.
    auto* outputGroupBox = new QGroupBox(QStringLiteral("Output"));
    auto* outputScrollArea = new QScrollArea;
    outputScrollArea->setWidgetResizable(true);
    outputScrollArea->setObjectName(QStringLiteral("batchdialog_imagestab_outputscrollarea"));
    outputScrollArea->setStyleSheet(
        QStringLiteral("QWidget#batchdialog_imagestab_outputscrollarea, "
                       "QWidget#batchdialog_imagestab_outputscrollarea_widget { background-color: transparent; }"));
    auto* outputWidget = new QWidget;
    outputWidget->setObjectName(QStringLiteral("batchdialog_imagestab_outputscrollarea_widget"));
    outputScrollArea->setWidget(outputWidget);

    // This default stands only until a stored directory replaces it below.
    outputDirectoryLineEdit = new QLineEdit(Vellora::Platform::UserPictureDirectory());
    auto* outputDirectoryButton = new QPushButton(QStringLiteral("..."));
    nameBuilder = new NameBuilderWidget;
    outputFormatComboBox = new QComboBox;
    // These texts are also what is stored under FormatKey and what selectOutputFormat compares
    // with, so a new or renamed entry must be changed there too.
    outputFormatComboBox->addItems({QStringLiteral("JPEG"), QStringLiteral("PNG"), QStringLiteral("TIFF")});

    auto* formatGroupBox = new NoTitleGroupBox(nullptr);
    auto* formatLayout = new QVBoxLayout(formatGroupBox);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    // All three panels exist for the dialog's whole life and share one layout; choosing a format
    // only shows one and hides the others. Options set in a hidden panel therefore survive a
    // change of format.
    jpegSettingsWidget = new ExportJPEGSettingsWidget(SettingsPrefix, nullptr);
    pngSettingsWidget = new ExportPNGSettingsWidget(SettingsPrefix, nullptr);
    tiffSettingsWidget = new ExportTIFFSettingsWidget(SettingsPrefix, nullptr);
    // The casts give the braced list a single element type; three different pointer types could
    // not be deduced.
    for (QWidget* panel : {static_cast<QWidget*>(jpegSettingsWidget), static_cast<QWidget*>(pngSettingsWidget),
                           static_cast<QWidget*>(tiffSettingsWidget)}) {
        panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        formatLayout->addWidget(panel);
    }

    auto* splitter = new ListFirstSplitter(Qt::Vertical);
    splitter->setStyleSheet(QStringLiteral("QSplitter { padding: 10px; }"));
    // The order matters: ListFirstSplitter treats the first pane as the list and the second as the
    // settings.
    splitter->addWidget(inputGroupBox);
    splitter->addWidget(outputGroupBox);
    // Neither pane can be dragged shut, so the list and the settings both stay reachable.
    splitter->setCollapsible(0, false);
    splitter->setCollapsible(1, false);

    auto* inputLayout = new QHBoxLayout(inputGroupBox);
    inputLayout->addWidget(inputImagesView, 1);
    auto* buttonsLayout = new QVBoxLayout;
    for (QPushButton* button : {addImagesButton, addDirectoryButton, removeButton})
        buttonsLayout->addWidget(button, 0, Qt::AlignTop);
    buttonsLayout->addStretch();
    inputLayout->addLayout(buttonsLayout);

    auto* outputForm = new QFormLayout(outputWidget);
    auto* directoryRow = new QHBoxLayout;
    directoryRow->addWidget(outputDirectoryLineEdit, 1);
    directoryRow->addWidget(outputDirectoryButton);
    outputForm->addRow(QStringLiteral("Directory:"), directoryRow);
    outputForm->addRow(QStringLiteral("Name:"), nameBuilder);
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(outputFormatComboBox);
    formatRow->addStretch();
    outputForm->addRow(QStringLiteral("Format:"), formatRow);
    outputForm->addRow(new QLabel, formatGroupBox);
    auto* outputLayout = new QVBoxLayout(outputGroupBox);
    outputLayout->addWidget(outputScrollArea);

    connect(inputImagesView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BatchProcessImagesDialog::inputImagesSelectionChanged);
    // A thumbnail may arrive after its row was sized, so the row is fitted again when it does.
    connect(inputModel, &BatchProcessImagesInputModel::thumbnailLoaded, inputImagesView,
            &QTableView::resizeRowToContents);
    connect(addImagesButton, &QPushButton::clicked, this,
            static_cast<void (BatchProcessImagesDialog::*)()>(&BatchProcessImagesDialog::addInputImages));
    connect(addDirectoryButton, &QPushButton::clicked, this, &BatchProcessImagesDialog::addInputDirectory);
    connect(removeButton, &QPushButton::clicked, this, &BatchProcessImagesDialog::removeSelectedInputImages);
    connect(outputDirectoryLineEdit, &QLineEdit::textChanged, inputModel,
            &BatchProcessImagesInputModel::setOutputDirectory);
    connect(outputDirectoryButton, &QPushButton::clicked, this, &BatchProcessImagesDialog::selectOutputDirectory);
    connect(nameBuilder, &NameBuilderWidget::stateChanged, inputModel,
            &BatchProcessImagesInputModel::setOutputNameFormat);
    connect(outputFormatComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &BatchProcessImagesDialog::selectOutputFormat);

    // Stored choices are restored after the signals are connected, so a changed directory reaches
    // the model through the same connection as typed text.
    const QSettings settings;
    if (settings.contains(DirectoryKey))
        outputDirectoryLineEdit->setText(settings.value(DirectoryKey).toString());
    if (settings.contains(NameKey)) {
        // A damaged pattern leaves the name builder's own.
        NameBuilderWidget::State state;
        if (NameBuilderWidget::fromStoredForm(settings.value(NameKey).toByteArray(), state))
            nameBuilder->load(state);
    }
    // Text that matches no entry leaves the combo box, which is not editable, at its first entry,
    // JPEG.
    outputFormatComboBox->setCurrentText(settings.value(FormatKey, QStringLiteral("JPEG")).toString());

    // The model is told the starting values explicitly, because a widget that kept its default, or
    // was set to the same value again, sent no signal.
    inputModel->setOutputDirectory(outputDirectoryLineEdit->text());
    inputModel->setOutputNameFormat(nameBuilder->save());
    // Needed even when the stored format is JPEG: the index then never changed, no slot ran, and
    // all three panels would show with no extension handed to the model. The argument is ignored.
    selectOutputFormat(-1);
    return splitter;
}

// Writes the options of all three panels, not just those of the chosen format, so that the others
// are still there when the dialog is next opened. The name pattern goes through storedForm, the
// counterpart of the fromStoredForm used when the tab is built.
void BatchProcessImagesDialog::saveSettings()
{
    QSettings settings;
    settings.setValue(DirectoryKey, outputDirectoryLineEdit->text());
    settings.setValue(FormatKey, outputFormatComboBox->currentText());
    jpegSettingsWidget->saveSettings(settings);
    pngSettingsWidget->saveSettings(settings);
    tiffSettingsWidget->saveSettings(settings);
    settings.setValue(NameKey, NameBuilderWidget::storedForm(nameBuilder->save()));
}

// Also passes the panel's file extension to the model, so that the output names in the list follow
// the format.
void BatchProcessImagesDialog::selectOutputFormat(int)
{
    const QString format = outputFormatComboBox->currentText();
    jpegSettingsWidget->setVisible(format == QLatin1String("JPEG"));
    pngSettingsWidget->setVisible(format == QLatin1String("PNG"));
    tiffSettingsWidget->setVisible(format == QLatin1String("TIFF"));
    if (format == QLatin1String("JPEG"))
        inputModel->setOutputExtension(jpegSettingsWidget->extension());
    else if (format == QLatin1String("PNG"))
        inputModel->setOutputExtension(pngSettingsWidget->extension());
    else if (format == QLatin1String("TIFF"))
        inputModel->setOutputExtension(tiffSettingsWidget->extension());
}

void BatchProcessImagesDialog::selectOutputDirectory()
{
    const QString directory = QFileDialog::getExistingDirectory(this, QStringLiteral("Output Directory"),
                                                                outputDirectoryLineEdit->text(),
                                                                QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns an empty string and leaves the directory alone. Otherwise
    // setText emits textChanged, which carries the new directory to the model.
    if (!directory.isEmpty())
        outputDirectoryLineEdit->setText(directory);
}

void BatchProcessImagesDialog::inputImagesSelectionChanged(const QItemSelection& selected, const QItemSelection&)
{
    removeButton->setEnabled(!selected.isEmpty());
}

void BatchProcessImagesDialog::removeSelectedInputImages()
{
    // selectedRows() reports only rows selected in every column, which the view's SelectRows
    // behaviour ensures; each row appears once.
    inputModel->removeImageFiles(inputImagesView->selectionModel()->selectedRows(), true);
}

void BatchProcessImagesDialog::addInputImages()
{
    // Preselects a filter, which works only if the text is identical to one of the entries in the
    // list below; here it is the fourth.
    QString filter = QStringLiteral("Images (*.jpg *.jpeg *.png *.tif *.tiff)");
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Add Images"), QString(),
        QStringLiteral("JPEG image (*.jpg *.jpeg);;PNG image (*.png);;TIFF image (*.tif *.tiff);;"
                       "Images (*.jpg *.jpeg *.png *.tif *.tiff);;All Files (*)"),
        &filter);
    addInputImages(paths);
}

void BatchProcessImagesDialog::addInputDirectory()
{
    const QString directory =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Add Directory"), QString(), QFileDialog::ShowDirsOnly);
    // The folder goes in as a one-entry list and is expanded and validated by the same method as
    // dropped paths.
    if (!directory.isEmpty())
        addInputImages(QStringList{directory});
}

// The chooser, the directory button and drops all end here. Folders are expanded first, so
// validation sees single files.
void BatchProcessImagesDialog::addInputImages(const QStringList& paths)
{
    BatchInputPaths expanded = ExpandBatchInputPaths(paths);
    // The two flags tell validation which kinds of node the graph has to receive an image,
    // standard or camera RAW.
    BatchProcessImagesValidateDialog validation(expanded.files, !imageOpenNodes.empty(), !rawImageOpenNodes.empty(),
                                                this);
    // The reasons gathered by the folder walk are handed over before the dialog runs. They are
    // moved, so expanded.skipped must not be used after this.
    validation.setSkippedFiles(std::move(expanded.skipped));
    if (validation.exec() != QDialog::Accepted)
        return;
    for (const BatchProcessImagesValidateDialog::ValidFile& file : validation.validFiles())
        inputModel->appendImageFile(file.filePath, file.format);
    // New rows start at the default height and are fitted once, after the last file is appended.
    inputImagesView->resizeRowsToContents();
}
