/*
 * Binds each format's options panel to its writer function; the three dialogs differ in nothing
 * else. Each constructor creates the panel and passes it to setContent(), and writer() packs path,
 * options and failure pointer into a function that the base dialog runs on the writing thread.
 */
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
    // Only possible in the body: by now the base constructor has finished and the panel exists.
    setContent(m_panel);
}

ExportWriter ExportJPEGDialog::writer()
{
    // Path and options are copied into the lambda on the GUI thread, so the writing thread does
    // not touch the panel. Only the failure pointer leads back into the dialog, which therefore
    // has to outlive the write.
    return [path = path(), settings = m_panel->value(), failure = writeFailure()](
               const Vellora::Image& image, bool (*progress)(int, void*), void* context) {
        return ResourceEngine::ExportJPEG(path, image, settings, progress, context, failure);
    };
}

ExportPNGDialog::ExportPNGDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                                 QWidget* parent)
    : ExportDialog(state, renderNodeId, path, parent)
    , m_panel(new ExportPNGSettingsWidget(QString(), this))
{
    setContent(m_panel);
}

ExportWriter ExportPNGDialog::writer()
{
    return [path = path(), settings = m_panel->value(), failure = writeFailure()](
               const Vellora::Image& image, bool (*progress)(int, void*), void* context) {
        return ResourceEngine::ExportPNG(path, image, settings, progress, context, failure);
    };
}

ExportTIFFDialog::ExportTIFFDialog(const NodeNetwork::State& state, unsigned long renderNodeId, const QString& path,
                                   QWidget* parent)
    : ExportDialog(state, renderNodeId, path, parent)
    , m_panel(new ExportTIFFSettingsWidget(QString(), this))
{
    setContent(m_panel);
}

ExportWriter ExportTIFFDialog::writer()
{
    return [path = path(), settings = m_panel->value(), failure = writeFailure()](
               const Vellora::Image& image, bool (*progress)(int, void*), void* context) {
        return ResourceEngine::ExportTIFF(path, image, settings, progress, context, failure);
    };
}
