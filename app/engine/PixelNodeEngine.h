#pragma once
// The process-wide registry of node types. Start-up registers every type on
// the GUI thread before any render begins; from then on the registry is only
// read, from the GUI thread and from every render worker, without a lock.
// Every lookup is const and neither copies nor detaches the hashes.
#include <QHash>
#include <QString>

#include <vector>

#include "core/plugin/RunInterface.h"

class PixelNodeEngine {
public:
    // One registered type.
    struct PrivateNodeInfo {
        // Header text of created nodes and menu text.
        QString displayName;
        Vellora::CreateNodeFunc create;
        Vellora::RunNodeFunc run;
        // Both empty unless the type has NODE_MODIFY_GEOMETRY.
        Vellora::CalculateNodeOutputSizeFunc calculateOutputSize;
        Vellora::TransformNodeInputFunc transformInput;
        unsigned int flags = 0;
    };

    // An entry of a category list.
    struct NodeInfo {
        QString id;
        QString name; // the display name
    };

    // Created empty on first use (from any thread), destroyed at process exit.
    static PixelNodeEngine* Get();

    // False, with one "Warning: " line on standard output and nothing stored,
    // for an id registered before or geometry functions that do not match the
    // NODE_MODIFY_GEOMETRY flag. The factory and run function are not tested.
    bool RegisterNode(const QString& id, const QString& category, const QString& displayName, unsigned int flags,
                      Vellora::CreateNodeFunc create, Vellora::RunNodeFunc run,
                      Vellora::CalculateNodeOutputSizeFunc calculateOutputSize,
                      Vellora::TransformNodeInputFunc transformInput);

    // A new node item owned by the caller, its header the display name and its
    // name the type id; null for an unknown id, a type without a factory or a
    // factory that gave null. GUI thread only.
    Vellora::Node* CreateNode(const QString& id) const;

    // True when the type is registered and every bit of `mask` is set in its flags.
    bool IsNodeFlagSet(const QString& id, unsigned int mask) const;

    // The category's types sorted by display name (case-sensitive, by UTF-16
    // code units); empty for a category nobody registered.
    std::vector<NodeInfo> NodesByCategory(const QString& category) const;

    // Call the type's geometry function on the node, when it has one. A
    // function that throws is reported on standard output and its partial
    // results are dropped: the node's outputs, or the maps it appended.
    void CalculateNodeGeometry(Vellora::NodeData* node) const;
    void CalculateNodeTransforms(Vellora::NodeData* node, std::vector<Vellora::TransformMap>& maps) const;

    // Runs one node of a render on the calling (worker) thread: the type's run
    // function, or for NODE_INCREMENTAL_UPDATE types with a changed region of
    // the "image" input the run on that region alone, pasted into a copy of the
    // previous output; then the check that no shared output image lost its
    // pixel buffer and the passing of colour-profile and RAW information from
    // the image inputs to the image outputs. False when the node was not run:
    // its type is unknown or has no run function, the run function threw, the
    // update could not be applied, or an output's buffer was replaced. A run
    // that stopped early on the status still gives true.
    bool RunNode(Vellora::NodeData* node, const Vellora::RunSettings& settings,
                 const Vellora::FieldUpdateRectMap& inputUpdateRects, Vellora::FieldUpdateRectMap& outputUpdateRects,
                 const Vellora::RunStatus& status) const;

private:
    PixelNodeEngine() = default;
    PixelNodeEngine(const PixelNodeEngine&) = delete;
    PixelNodeEngine& operator=(const PixelNodeEngine&) = delete;

    // Null for an unknown id.
    const PrivateNodeInfo* find(const QString& id) const;

    QHash<QString, PrivateNodeInfo> nodes;
    // In registration order.
    QHash<QString, std::vector<NodeInfo>> categories;
};
