#include "app/export/ExportFormatDialogs.h"

#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "core/image/store/ResourceEngine.h"

ExportJPEGDialog::ExportJPEGDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                                   QWidget* parent)
    : ExportDialog(state, renderNodeId, path, parent)
    , m_panel(new ExportJPEGSettingsWidget(QString(), this))
{
    setContent(m_panel);
}

bool ExportJPEGDialog::saveToDisk(const Vellora::Image& image, bool (*callback)(int, void*), void* context)
{
    return ResourceEngine::ExportJPEG(path(), image, m_panel->value(), callback, context, writeFailure());
}

ExportPNGDialog::ExportPNGDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                                 QWidget* parent)
    : ExportDialog(state, renderNodeId, path, parent)
    , m_panel(new ExportPNGSettingsWidget(QString(), this))
{
    setContent(m_panel);
}

bool ExportPNGDialog::saveToDisk(const Vellora::Image& image, bool (*callback)(int, void*), void* context)
{
    return ResourceEngine::ExportPNG(path(), image, m_panel->value(), callback, context, writeFailure());
}

ExportTIFFDialog::ExportTIFFDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                                   QWidget* parent)
    : ExportDialog(state, renderNodeId, path, parent)
    , m_panel(new ExportTIFFSettingsWidget(QString(), this))
{
    setContent(m_panel);
}

bool ExportTIFFDialog::saveToDisk(const Vellora::Image& image, bool (*callback)(int, void*), void* context)
{
    return ResourceEngine::ExportTIFF(path(), image, m_panel->value(), callback, context, writeFailure());
}
