#pragma once
// The contract between the render engine and every node type, built in or from
// a plug-in: the values of one node as a run sees them, the three arguments of
// a run function, the node-type flags and the four functions a type supplies
// when it is registered.
//
// Field names the engine relies on:
// - "image": the main image input and the main image output of a node. The
//   incremental update, the geometry pass, previews and the canvas use them.
// - an output whose name contains "cache_" holds the type's private state for
//   its own later runs; it is never announced as changed.
// - an output named "opencl_" followed by an image output's name may hold a
//   cl::Buffer (meta type "cl::Buffer") with the same pixels already on the
//   OpenCL device; the render worker uses it for rescaling and removes every
//   "opencl_" output before the results leave the worker.
//
// Images travel as Vellora::ImagePtr (meta type "Vellora::ImagePtr"); during a
// geometry pass image fields hold a Vellora::ImageInfo instead.
//
// What a run finds in `outputs`: the node's results of its previous run at the
// same level while the render cache still holds them, otherwise nothing. A run
// function may put a new image on an output, or write new pixels into the image
// it found there as long as the size stays the same: the pixel buffer of an
// image that the cache and the views share must never be replaced (the engine
// fails such a run). Images on outputs must be complete when the function
// returns. The same run function may be called on several threads at once for
// different nodes, and must keep no pointer into the record after returning.
#include <QHash>
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/image/FilterMethod.h"
#include "core/image/Rect.h"
#include "core/image/RunStatus.h"
#include "core/image/transform/TransformMap.h"

namespace Vellora {

class Node;

// One node's values. Copied by value; the text and both hashes are shared
// until written.
struct NodeData {
    std::uint64_t id = 0;
    // "group", "render" or a plug-in type id such as "quorvane.core.node.blend".
    QString type;
    // Field name to value: the node's own controls and what arrives from upstream.
    QHash<QString, QVariant> inputs;
    QHash<QString, QVariant> outputs;
};

// The first argument of a run function; the pointers live for the call only.
struct RunParameters {
    NodeData* node = nullptr;
    // Per input field, the region that changed since the node's previous run;
    // an absent field carries no region information.
    const FieldUpdateRectMap* inputUpdateRects = nullptr;
    // Filled by the run function: per output field, the region it changed. An
    // image output left out counts as changed as a whole ("cache_" outputs aside).
    FieldUpdateRectMap* outputUpdateRects = nullptr;
};

// The second argument: the level being rendered.
struct RunSettings {
    // (-1, -1) and 1.0 for a full-resolution level.
    QSize size = QSize(-1, -1);
    float scale = 1.0f;
    FilterMethod filterMethod = NearestNeighbor;
};

// Node-type flags, combined into the unsigned mask given at registration.
enum NodeTypeFlag : unsigned int {
    // Only shows information.
    NODE_INFORMATION = 1,
    // Changes image geometry: supplies both geometry functions (and without it, neither).
    NODE_MODIFY_GEOMETRY = 2,
    // Has no image output.
    NODE_NO_OUTPUT = 4,
    // When only a region of the "image" input changed and the input and the
    // previous "image" output have the same size, runs on that region alone.
    NODE_INCREMENTAL_UPDATE = 8,
    // Told when the set of available colour profiles changes.
    NODE_COLOR_PROFILE_AWARE = 16,
    // Rendered at full resolution only.
    NODE_REQUIRE_FULL = 32,
};

// A new, unparented node item with its rows; the registry sets its header and type id.
using CreateNodeFunc = std::function<Node*()>;
// Computes `outputs` from `inputs` at the level's size, scale and filter,
// reports changed output regions and stops early when the status asks it to.
using RunNodeFunc = std::function<void(const RunParameters&, const RunSettings&, const RunStatus&)>;
// With image inputs holding Vellora::ImageInfo values, sets each image output
// to the ImageInfo the node would produce (NODE_MODIFY_GEOMETRY types only).
using CalculateNodeOutputSizeFunc = std::function<void(NodeData*)>;
// Appends one map per input field whose coordinates the node carries to an
// output field (NODE_MODIFY_GEOMETRY types only).
using TransformNodeInputFunc = std::function<void(NodeData*, std::vector<TransformMap>&)>;

} // namespace Vellora
