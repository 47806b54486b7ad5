#include "core/plugin/PluginInterface.h"

#include <QFile>

#include "core/image/Platform.h"
#include "core/nodes/NodeDiagnostics_p.h"

namespace Vellora {

QString PluginNodes::loadXmlFromFile(const QString& name) const
{
    // "Hue / Saturation" is described in "huesaturation.xml".
    QString fileName = name.toLower();
    fileName.remove(QLatin1Char(' '));
    fileName.remove(QLatin1Char('/'));
    // A plug-in whose directory was never recorded has no descriptions: its
    // names must not be looked up in the current directory.
    const QString directory = Platform::PluginNodesDirectory(pluginName);
    QFile file(directory + fileName + QStringLiteral(".xml"));
    if (directory.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        NodeDiagnosticsDetail::WriteText(stderr, QStringLiteral("Unable to open XML file for node named ") + name
                                                     + QLatin1Char('\n'));
        return QStringLiteral("<node></node>");
    }
    QByteArray bytes = file.readAll();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    return QString::fromUtf8(bytes);
}

} // namespace Vellora
