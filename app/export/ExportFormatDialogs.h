/*
 * Declares three thin dialogs that inherit the whole export sequence and add only a panel and a
 * writer. The base calls writer() from accept(), after the panel's values have been stored.
 */
#pragma once
// The export dialog of each format: its options panel under the plain keys
// ("export/jpeg/...", "export/png/...", "export/tiff/...") and its writer.
#include <QString>

#include "app/export/ExportDialog.h"

class ExportJPEGSettingsWidget;
class ExportPNGSettingsWidget;
class ExportTIFFSettingsWidget;

class ExportJPEGDialog : public ExportDialog {
    Q_OBJECT

public:
    ExportJPEGDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                     QWidget* parent);

protected:
    ExportWriter writer() override;

private:
    // The same panel the base class holds, kept here under its own type because writer() needs its
    // value(). As a child of the dialog it is deleted with it.
    ExportJPEGSettingsWidget* m_panel = nullptr;
};

class ExportPNGDialog : public ExportDialog {
    Q_OBJECT

public:
    ExportPNGDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                    QWidget* parent);

protected:
    ExportWriter writer() override;

private:
    ExportPNGSettingsWidget* m_panel = nullptr;
};

class ExportTIFFDialog : public ExportDialog {
    Q_OBJECT

public:
    ExportTIFFDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                     QWidget* parent);

protected:
    ExportWriter writer() override;

private:
    ExportTIFFSettingsWidget* m_panel = nullptr;
};
