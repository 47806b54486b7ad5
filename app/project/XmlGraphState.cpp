/*
 * Keeps the registered value types in two tables, one from meta-type id to key and writer, the
 * other from lower-case key to reader, with a third table for the loaded plug-ins. Saving a value
 * goes from its meta-type id to the writer and stamps the key on the element as "type". Loading
 * goes the other way, from that "type" to the reader, and takes the plug-in's name out of the key
 * to find the versions the reader is given. Both directions rely on registerType having run
 * before.
 */
#include "app/project/XmlGraphState.h"

#include <QMetaType>
#include <QStringList>

#include "app/common/StandardOutput.h"
#include "core/image/XmlHelpers.h"

void XmlGraphState::registerType(const QString& pluginId, const QString& typeName, const QString& xmlName,
                                 SaveFunction save, LoadFunction load)
{
    // The lookup is by name, so the type must be known to Qt's meta-type system before it is
    // registered here.
    const int id = QMetaType::type(typeName.toUtf8().constData());
    if (id == QMetaType::UnknownType) {
        WriteStandardOutputLine(QStringLiteral("Warning: Tried to register an unknown QMetaType \"") + typeName
                                + QStringLiteral("\". Did you forget to call qRegisterMetaType(...)?"));
        return;
    }
    // Tested before either table is touched, so a refused registration changes neither of them.
    if (saveFunctions.contains(id)) {
        WriteStandardOutputLine(QStringLiteral("Warning: Tried to re-register type \"") + typeName
                                + QStringLiteral("\". Are there conflicting plugins?"));
        return;
    }
    // Plug-in id "a.b" and XML name "c" give "a.b.type.c", from which PrefixBeforeComponent later
    // recovers "a.b".
    const QString key = pluginId.isEmpty() ? xmlName : pluginId + QStringLiteral(".type.") + xmlName;
    saveFunctions.insert(id, TypeSaveInfo{key, save});
    // Written as registered, read back in lower case.
    loadFunctions.insert(key.toLower(), load);
}

void XmlGraphState::registerPlugins(const Plugins& loaded)
{
    for (const Plugins::Plugin& plugin : loaded.plugins)
        plugins.insert(plugin.name, plugin);
}

const XmlGraphState::TypeSaveInfo* XmlGraphState::saveInfo(int metaTypeId) const
{
    const auto found = saveFunctions.constFind(metaTypeId);
    // The pointer leads into the table itself, so it holds only until the table is next changed.
    return found == saveFunctions.constEnd() ? nullptr : &found.value();
}

XmlGraphState::LoadFunction XmlGraphState::loadFunction(const QString& key) const
{
    return loadFunctions.value(key.toLower(), nullptr);
}

const Plugins::Plugin* XmlGraphState::plugin(const QString& name) const
{
    const auto found = plugins.constFind(name);
    return found == plugins.constEnd() ? nullptr : &found.value();
}

QDomElement XmlGraphState::writeRegisteredValue(QDomDocument& document, const QVariant& value) const
{
    // Values of Qt's own types have encodings of the document's own.
    if (value.type() != QVariant::UserType)
        return QDomElement();
    // type() is UserType for every registered type alike; userType() gives the actual id under
    // which the writer is stored.
    const TypeSaveInfo* info = saveInfo(value.userType());
    if (!info || !info->saveFunction)
        return QDomElement();
    QDomElement input = document.createElement(QStringLiteral("input"));
    info->saveFunction(document, input, value);
    // On whatever element the writer left.
    input.setAttribute(QStringLiteral("type"), info->key);
    return input;
}

bool XmlGraphState::readRegisteredValue(const QDomElement& input,
                                        const QHash<QString, Vellora::PluginInfo>& filePlugins,
                                        QVariant& value) const
{
    const QString type = Vellora::AttributeAsLowerString(input, QStringLiteral("type"), QString());
    static const QStringList documentTypes = {QStringLiteral("string"), QStringLiteral("integer"),
                                              QStringLiteral("bool"), QStringLiteral("base64"),
                                              QStringLiteral("point_decimal"), QStringLiteral("double")};
    // The document's own type names are turned away before the lookup, so a key of the same name
    // could not take them over.
    if (type.isEmpty() || documentTypes.contains(type))
        return false;
    const LoadFunction load = loadFunction(type);
    if (!load)
        return false;

    // Null means that the key has no "type" component, which marks a built-in type; an empty name
    // still counts as a plug-in's.
    const QString pluginName = PrefixBeforeComponent(type, QStringLiteral("type"));
    if (pluginName.isNull()) {
        value = load(input, QString(), QStringLiteral("1"));
        return true;
    }
    // The type arrives in lower case, so the plug-in's name is matched regardless of letter case.
    auto found = filePlugins.constFind(pluginName);
    // The scan runs only when the exact lookup found nothing, and its condition ends it at the
    // first match.
    for (auto it = filePlugins.constBegin(); found == filePlugins.constEnd() && it != filePlugins.constEnd(); ++it) {
        if (it.key().compare(pluginName, Qt::CaseInsensitive) == 0)
            found = it;
    }
    if (found == filePlugins.constEnd())
        return false;
    value = load(input, found->version, found->xmlFormatVersion);
    return true;
}

QString PrefixBeforeComponent(const QString& text, const QString& component)
{
    const QStringList components = text.split(QLatin1Char('.'));
    // Whole components are compared, so "types" does not count as "type"; the first match decides.
    const int index = components.indexOf(component);
    if (index < 0)
        return QString();
    const QString prefix = QStringList(components.mid(0, index)).join(QLatin1Char('.'));
    // Empty but not null when nothing comes before: only "no such component" is null.
    return prefix.isNull() ? QString(QLatin1String("")) : prefix;
}
