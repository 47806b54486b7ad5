#pragma once
// The node types of the core plug-in and what their run functions share.
// Every run reads its inputs from the node data, never writes into an image
// it received (images are shared between nodes, caches and views) and
// returns early once its status asks it to stop.
#include <QString>
#include <QVariant>

#include <functional>

#include "core/plugin/RunInterface.h"
#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ImageInfo.h"
#include "core/plugin/PluginInterface.h"

namespace QuorvaneCore {

// The main image input and output of every node.
inline const QString ImageField = QStringLiteral("image");

// The stored resource a field names; 0 for anything else.
Vellora::ResourceId ResourceOf(const Vellora::NodeData& node, const QString& field);
// The image a field holds, or null (an empty field, another kind of value).
Vellora::ImagePtr ImageOf(const Vellora::NodeData& node, const QString& field);
// True for a null image and for one without pixels.
bool IsEmpty(const Vellora::ImagePtr& image);
// A shared 0 x 0 image: the result of a node that has nothing to show.
Vellora::ImagePtr EmptyImage();
// Puts the empty image on the node's image output.
void SetEmptyResult(Vellora::NodeData& node);
// The size description an image field holds during a geometry pass.
Vellora::ImageInfo ImageInfoOf(const Vellora::NodeData& node, const QString& field);
// The camera RAW information of `source` on `target`.
void CopyRawInformation(const Vellora::Image& source, Vellora::Image& target);
// Puts `result`, made from `input`, on the node's image output with the
// camera RAW information of `input`; a result without pixels (a failed
// conversion) gives the empty image.
void SetImageResult(Vellora::NodeData& node, const Vellora::Image& input, Vellora::Image&& result);
// True when the color profile registry holds a profile of that hash.
bool IsRegisteredColorProfile(const ColorProfileHash& hash);
// `length` at a level's scale: rounded, at least 1, at most `length`.
unsigned int ScaledLength(unsigned int length, float scale);

// Calls rows(first, last) for pieces of [0, count) on TBB's threads, isolated
// from outer work; every row is computed alone, so results never depend on
// the number of threads.
void ParallelRows(unsigned int count, const std::function<void(unsigned int first, unsigned int last)>& rows);

// One node type each, with their descriptions read from the plug-in's nodes/
// directory through `nodes`.
Vellora::PluginNodes::NodeInfo ImageOpenNodeType(const Vellora::PluginNodes& nodes);
Vellora::PluginNodes::NodeInfo RawImageOpenNodeType(const Vellora::PluginNodes& nodes);
Vellora::PluginNodes::NodeInfo DemosaicNodeType(const Vellora::PluginNodes& nodes);
Vellora::PluginNodes::NodeInfo ColorProfileNodeType(const Vellora::PluginNodes& nodes);
Vellora::PluginNodes::NodeInfo SoftProofNodeType(const Vellora::PluginNodes& nodes);
Vellora::PluginNodes::NodeInfo BlendNodeType();
Vellora::PluginNodes::NodeInfo PaintCanvasNodeType(const Vellora::PluginNodes& nodes);

} // namespace QuorvaneCore
