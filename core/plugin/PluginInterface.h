#pragma once
// The records a plug-in library exchanges with the program. A plug-in is a
// shared library "libplugin.so" in its own directory below the program's
// plug-ins directory; it exports up to four functions with C linkage, each
// called at most once, at start-up, on the GUI thread, with a record the
// program created empty and keeps afterwards:
//
//   extern "C" void RegisterPlugin(Vellora::PluginInfo* info);       // required
//   extern "C" void RegisterTypes(Vellora::PluginTypes* types);      // value types
//   extern "C" void RegisterNodes(Vellora::PluginNodes* nodes);      // node types
//   extern "C" void RegisterModes(std::vector<Vellora::PluginModes::ModeInfo>* modes);
//
// Plug-ins are compiled against these records, so the order and types of
// their fields must not change.
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/plugin/RunInterface.h"
#include "core/VelloraExport.h"

class QDomDocument;
class QDomElement;
class QDomNode;

namespace NodeNetwork {
// A node record of a graph snapshot as a project file gave it (the application's NodeNetwork::State::Node).
struct StateNode;
} // namespace NodeNetwork

namespace Vellora {

class ModeInterface;

// Who the plug-in is; filled by RegisterPlugin.
struct PluginInfo {
    // One licence page of the plug-in's About page.
    struct License {
        QString title;
        QString url; // shown as a link when not empty
        QString text;
    };

    // Required and unique among loaded plug-ins, in reverse-domain form
    // ("quorvane.core"): the prefix of the plug-in's node, mode and value-type ids.
    QString name;
    // Required; shown in the About Plugins dialog and recorded in project files.
    QString displayName;
    // Recorded in project files; a node compatibility check and the readers of
    // the plug-in's value types receive the version a project was written with.
    QString version;
    QString footer;
    QString subtitle;
    QString url;
    QString note;
    std::vector<License> licenses;
    // Version of the plug-in's stored node data, recorded beside `version`.
    QString xmlFormatVersion;
};

// Value types a plug-in brings; filled by RegisterTypes through add().
struct PluginTypes {
    using CompareFunction = bool (*)(const QVariant& a, const QVariant& b);
    // Whether the edit from `current` to `next` continues the edit from `old`
    // to `current`, so that both become one undo step.
    using MergeFunction = bool (*)(const QVariant& old, const QVariant& current, const QVariant& next);
    // Fills the field's "input" element, or assigns a new element of the same
    // tag name to it.
    using SaveFunction = void (*)(QDomDocument& document, QDomElement& element, const QVariant& value);
    // Reads a value back from its element; `pluginVersion` and
    // `xmlFormatVersion` are those the project file was written with.
    using LoadFunction = QVariant (*)(const QDomNode& element, const QString& pluginVersion,
                                      const QString& xmlFormatVersion);

    struct TypeInfo {
        // The Qt meta-type name; the type must be registered with Qt already.
        QString typeName;
        // The name in project files, after the plug-in name and ".type.".
        QString xmlName;
        CompareFunction compare = nullptr;
        MergeFunction canMerge = nullptr; // null: never merged
        SaveFunction save = nullptr;
        LoadFunction load = nullptr;
    };

    std::vector<TypeInfo> types;

    // Appends one type. Defined by the application, which exports it to plug-ins.
    void add(const QString& typeName, const QString& xmlName, CompareFunction compare, MergeFunction canMerge,
             SaveFunction save, LoadFunction load);

    // Appends a type whose values compare with T's equality operator. A value
    // that does not hold a T is converted by Qt when it can be, and otherwise
    // compares as a default T.
    template <typename T>
    void add(const QString& typeName, const QString& xmlName, MergeFunction canMerge, SaveFunction save,
             LoadFunction load)
    {
        add(typeName, xmlName, &compareAs<T>, canMerge, save, load);
    }

    template <typename T>
    static bool compareAs(const QVariant& a, const QVariant& b)
    {
        return qvariant_cast<T>(a) == qvariant_cast<T>(b);
    }
};

// Node types a plug-in brings; filled by RegisterNodes.
struct PluginNodes {
    // Asked by the project loader for each node of the type read from a
    // project file, with the plug-in version and XML format version recorded
    // there; false refuses the node. The record may be brought up to date.
    using CompatibilityCheckFunc = std::function<bool(NodeNetwork::StateNode& node, const QString& pluginVersion,
                                                      const QString& xmlFormatVersion)>;

    struct NodeInfo {
        // Display name (node header and menu entry); the type id is made from it.
        QString name;
        // Node-menu category.
        QString category;
        // Node-type flags (NodeTypeFlag).
        std::uint32_t flags = 0;
        CreateNodeFunc create;
        RunNodeFunc run;
        // Both present for NODE_MODIFY_GEOMETRY types, otherwise both empty.
        CalculateNodeOutputSizeFunc calculateOutputSize;
        TransformNodeInputFunc transformInput;
        // May be empty: every node is accepted.
        CompatibilityCheckFunc compatibilityCheck;
    };

    std::vector<NodeInfo> nodes;
    // The plug-in's name, set by the program before RegisterNodes is called.
    QString pluginName;

    // The description of the node type `name` (XmlNode::create builds nodes
    // from it): the file "nodes/<name>.xml" of the plug-in's directory, the
    // name lower-cased without spaces and "/" ("Hue / Saturation" is read from
    // "huesaturation.xml"), as UTF-8 up to a zero byte. A file that cannot be
    // read is reported on standard error and gives "<node></node>", which
    // XmlNode::create refuses.
    VELLORA_EXPORT QString loadXmlFromFile(const QString& name) const;
};

struct PluginModes {
    // One canvas mode, created by the plug-in and handed over to the program.
    struct ModeInfo {
        // The display name of the node type the mode edits; the program
        // replaces it by that type's id.
        QString name;
        ModeInterface* mode = nullptr;
    };
};

// The entry points' types.
using RegisterPluginFunc = void (*)(PluginInfo* info);
using RegisterTypesFunc = void (*)(PluginTypes* types);
using RegisterNodesFunc = void (*)(PluginNodes* nodes);
using RegisterModesFunc = void (*)(std::vector<PluginModes::ModeInfo>* modes);

} // namespace Vellora
