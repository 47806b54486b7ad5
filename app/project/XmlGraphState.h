#pragma once
// The project serialiser's registry: for every value type that the project
// document cannot encode on its own (the built-in value types and those of
// plug-ins) a key with a writer and a reader, and beside it the records of the
// loaded plug-ins. Filled once at start-up by LoadPlugins; afterwards only
// read, on the GUI thread, while a project is saved or opened. With it the
// serialiser writes the graph part of a project document and reads it back.
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QHash>
#include <QString>
#include <QVariant>

#include <vector>

#include "app/engine/Plugins.h"
#include "app/snapshot/State.h"
#include "app/project/FileManagerMessage.h"
#include "core/plugin/PluginInterface.h"

class XmlGraphState {
public:
    using SaveFunction = Vellora::PluginTypes::SaveFunction;
    using LoadFunction = Vellora::PluginTypes::LoadFunction;

    struct TypeSaveInfo {
        // Written as the "type" attribute of every value of the type.
        QString key;
        SaveFunction saveFunction = nullptr;
    };

    XmlGraphState() = default;

    // Registers the writer and reader of the meta type named `typeName` under
    // the key "<pluginId>.type.<xmlName>", or the bare `xmlName` when
    // `pluginId` is empty. An unknown meta type or one registered before is
    // refused with a warning on standard output; the first registration stays.
    void registerType(const QString& pluginId, const QString& typeName, const QString& xmlName, SaveFunction save,
                      LoadFunction load);
    // Keeps a copy of every loaded plug-in by name; a later one of the same name wins.
    void registerPlugins(const Plugins& plugins);

    // Null when the meta type has no writer.
    const TypeSaveInfo* saveInfo(int metaTypeId) const;
    // Keys are matched regardless of letter case; null when none is registered.
    LoadFunction loadFunction(const QString& key) const;
    // Null when no plug-in of this exact name is loaded.
    const Plugins::Plugin* plugin(const QString& name) const;

    // A new "input" element holding a value of a registered type (the value's
    // own type, not a Qt type): its writer fills the element or replaces it,
    // then the element left gets the key as "type". A null element for any
    // other value; the document encodes those itself.
    QDomElement writeRegisteredValue(QDomDocument& document, const QVariant& value) const;

    // Reads an "input" element whose "type" (in any letter case) is a
    // registered key. A built-in type's reader gets the plug-in version "" and
    // the XML format version "1"; a plug-in type's reader gets the versions
    // the file recorded for that plug-in, found in `filePlugins` (the file's
    // plug-ins that are also installed, by name). False, and `value`
    // untouched, when the type is one of the document's own, no reader is
    // registered for it, or the file does not list its plug-in.
    bool readRegisteredValue(const QDomElement& input, const QHash<QString, Vellora::PluginInfo>& filePlugins,
                             QVariant& value) const;

    // Writes the graph part of a project document: creates "graph" in
    // `document` (assigned to `graph`, which the caller passes null) holding
    // "view", "nodes" and "connections", and appends to `application` a
    // "plugins" element naming the installed plug-ins whose node types the
    // graph uses, in order of first use. A plug-in that is not installed is
    // reported on standard output and not named; its nodes are written.
    void save(const NodeNetwork::State& state, QDomDocument& document, QDomElement& application,
              QDomElement& graph) const;

    // Reads the graph part back into `state` (nodes, connections and view
    // replaced). `filePlugins` is the plug-in list of the same document. Left
    // out, each with a message in `messages`: nodes of plug-ins that are
    // missing, unlisted, refuse them or lack their type; nodes of a type
    // without plug-in id that the node-type registry does not know; a node
    // repeating an earlier node's id; a render node after the first; group
    // members a group cannot hold or that name no node; and connections that
    // give an input a second link or close a cycle (groups flattened). Node
    // positions are brought into the graph view's reach.
    // False when a node id, child id, connection id, preview id or view
    // coordinate does not parse; `state` then holds what was read before.
    bool load(NodeNetwork::State& state, const QDomElement& graph, const std::vector<Vellora::PluginInfo>& filePlugins,
              std::vector<FileManagerMessage>& messages) const;

    // Reads one "node" element into a fresh `node`. `filePlugins` holds the
    // file's plug-ins that are installed, by name (the readers of plug-in
    // value types get their versions). False when an id does not parse.
    bool NodeFromElement(QDomNode& element, NodeNetwork::State::Node& node,
                         const QHash<QString, Vellora::PluginInfo>& filePlugins) const;

private:
    // By meta-type id.
    QHash<int, TypeSaveInfo> saveFunctions;
    // By key in lower case: files are read with their "type" in lower case.
    QHash<QString, LoadFunction> loadFunctions;
    // By plug-in name.
    QHash<QString, Plugins::Plugin> plugins;
};

// The "."-separated components of `text` before the first one that equals
// `component` (case-sensitive), joined with "."; a null text when no
// component equals it. ("a.b.type.c", "type") gives "a.b".
QString PrefixBeforeComponent(const QString& text, const QString& component);
