#pragma once
// One node of a snapshot rendered at full resolution on this thread, as the
// one-shot renders of export and batch processing do: a controller of its
// own with a second full-resolution level, its worker run synchronously with
// results released as soon as they are handed on. The node's data as the
// cache holds it (its images shared, not copied); empty when it did not finish.
#include <QSize>

#include <cstdint>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "app/snapshot/State.h"

namespace VelloraBench {

inline Vellora::NodeData RenderOnce(NodeNetwork::State state, std::uint64_t nodeId)
{
    PixelController controller;
    controller.AddLevel(QSize(-1, -1));
    PixelController::WorkOrder order = controller.RenderNode(state, nodeId);
    PixelControllerWorker worker(&order, nullptr);
    worker.setCacheMode(PixelControllerWorker::ReleaseResults);
    worker.process();
    controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    Vellora::NodeData node;
    controller.cache().QueryNodeFromBestLevel(nodeId, node);
    return node;
}

} // namespace VelloraBench
