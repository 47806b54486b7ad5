#pragma once
// The modal "Print Settings" dialog: the page preview on the left, the
// settings on the right: the length unit, the printer, the page size and
// orientation, where on the page the picture goes and how large it is, and
// how its colours reach the printer. "Print" runs the print job; the
// settings are kept under "printsettings/" when the dialog is accepted (OK,
// or after a job the print system accepted).
//
// Every change of a control reaches the others and the preview through the
// update functions below, connected to the controls' signals; a function that
// sets another control quietly (its signals blocked) keeps that control's own
// function from running, every other setting runs it as a user's change would.
// The length fields hold their values in the applied unit, which follows the
// units list once updateUnits has run.
//
// Construction (PrintSettingsDialog.cpp) lists the usable printers and builds
// the controls; the page layout and placement live in
// PrintSettingsDialogLayout.cpp, what follows the chosen printer in
// PrintSettingsDialogPrinter.cpp, the colour management in
// PrintSettingsDialogColor.cpp, the stored settings and printing in
// PrintSettingsDialogPrint.cpp. GUI thread only.
#include <QDialog>
#include <QMap>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinterInfo>
#include <QSizeF>
#include <QString>

#include "app/snapshot/State.h"

class PrintPreviewWidget;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QScrollArea;

class PrintSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // One usable printer.
    struct PrinterData {
        QPrinterInfo info;
        // The hard margins of the printer's default page layout, in `marginUnit`.
        QMarginsF minimumMargins;
        QPageLayout::Unit marginUnit = QPageLayout::Point;
    };

    // The preview starts rendering the render node's picture at once.
    PrintSettingsDialog(const QString& documentName, const NodeNetwork::State& state, unsigned long renderNodeId,
                        QWidget* parent = nullptr);
    ~PrintSettingsDialog() override;

    // At least one printer is usable; else the dialog is not to be shown.
    bool isPrintingAvailable() const;
    // The picture has at least one pixel each way.
    bool isImagePrintable() const;

    // Saves the settings, then closes as accepted.
    void accept() override;
    // Runs the print job in the modal "Printing" dialog; a job the print
    // system accepted closes this dialog as OK does, anything else leaves it
    // open with nothing saved.
    void print();

protected:
    // The side panel is made as wide as its contents.
    void showEvent(QShowEvent* event) override;
    // ... and kept so when they widen (longer unit suffixes, wider page ranges).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The side panel at least as wide as its settings beside a vertical bar:
    // it never scrolls sideways, so nothing may be cut off on the right.
    void fitSidePanel();

    // Page layout and placement.

    // The units list's unit; Inch for any other text.
    QPageLayout::Unit currentUnit() const;
    // 0 for "Portrait", 1 otherwise.
    int currentOrientation() const;
    // The page-size list's size, or else the custom size of the page fields
    // in the applied unit.
    QPageSize currentPageSize() const;
    void updateUnits();
    void updatePageSize();
    void updateCustomPageSize();
    void updatePageOrientation();
    void updateImageSize();
    void updateImageSizeWidth();
    void updateImageSizeHeight();
    void updateImagePosition();
    // Sets `other` from `typed`, one of the picture's size fields.
    void followAspectRatio(QDoubleSpinBox* typed, QDoubleSpinBox* other);

    // The chosen printer.

    void updatePrinterFields();
    // The range of a custom page size on the printer, in `unit`: 0 x 0 to
    // 99999 x 99999 where it names no usable size.
    static void customPageSizeLimits(const PrinterData& printer, QPageLayout::Unit unit, QSizeF& lower,
                                     QSizeF& upper);
    // The map entry of the printer list's text.
    PrinterData currentPrinter() const;

    // Colour management.

    void loadPrintProfiles();
    void updateColorHandling();

    // The stored settings.

    void loadSettings();
    void saveSettings() const;

    QString m_documentName;
    QPageLayout::Unit m_appliedUnit = QPageLayout::Inch;
    PrintPreviewWidget* m_preview = nullptr;
    QScrollArea* m_sidePanel = nullptr;
    QComboBox* m_units = nullptr;
    QComboBox* m_printer = nullptr;
    QComboBox* m_orientation = nullptr;
    QComboBox* m_pageSize = nullptr;
    QDoubleSpinBox* m_pageWidth = nullptr;
    QDoubleSpinBox* m_pageHeight = nullptr;
    QComboBox* m_position = nullptr;
    QDoubleSpinBox* m_left = nullptr;
    QDoubleSpinBox* m_top = nullptr;
    QComboBox* m_size = nullptr;
    QDoubleSpinBox* m_imageWidth = nullptr;
    QDoubleSpinBox* m_imageHeight = nullptr;
    QComboBox* m_colorHandling = nullptr;
    QComboBox* m_printerProfile = nullptr;
    QComboBox* m_renderingIntent = nullptr;
    QCheckBox* m_blackPoint = nullptr;
    QCheckBox* m_softProof = nullptr;
    QCheckBox* m_outOfGamut = nullptr;
    QMap<QString, PrinterData> m_printers;
};
