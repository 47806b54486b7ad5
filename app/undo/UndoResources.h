#pragma once
// The image resources that undo snapshots name. A snapshot refers to a source
// image only by its Vellora::ResourceId; the undo commands keep such images in
// the store while a state that names them can come back, and remove them once
// it cannot.
#include <QHash>
#include <QString>
#include <QVariant>

#include <vector>

#include "app/snapshot/State.h"
#include "core/image/store/ImageInfo.h"

// Every resource id among the values, in hash order; one used twice is listed twice.
std::vector<Vellora::ResourceId> ResourceIdsOf(const QHash<QString, QVariant>& values);
// The same over every node's inputs, in node order.
std::vector<Vellora::ResourceId> ResourceIdsOf(const NodeNetwork::State& state);
// The ids of `a` that occur nowhere in `b`, in a's order with a's repetitions.
std::vector<Vellora::ResourceId> ResourceIdsNotIn(const std::vector<Vellora::ResourceId>& a,
                                                  const std::vector<Vellora::ResourceId>& b);
