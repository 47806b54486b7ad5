#pragma once
// A graph snapshot that opens one picture file and renders it: an image-open
// node (raw-image-open for a camera RAW file) whose "resource" input holds
// the file as a stored resource, wired into the render node, as the editor
// saves such a graph. Rendering it needs the real core plug-in
// (VelloraTest::LoadRealPlugins()). Header only: the application's tests
// include it, the core's never do.
#include <QString>
#include <QVariant>

#include <cstdint>

#include "app/snapshot/State.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/ResourceEngine.h"

namespace VelloraTest {

struct PictureSnapshot {
    NodeNetwork::State state;
    std::uint64_t openId = 1;
    std::uint64_t renderId = 2;
    // 0 when the store refused the file; the snapshot is built all the same.
    Vellora::ResourceId resource;
};

enum class PictureKind { Image, Raw };

inline PictureSnapshot MakePictureSnapshot(const QString& path, PictureKind kind = PictureKind::Image)
{
    PictureSnapshot snapshot;
    ResourceEngine* store = ResourceEngine::Get();
    const std::string file = path.toStdString();
    if (kind == PictureKind::Raw)
        store->AddRawImage(file, snapshot.resource);
    else
        store->AddImage(file, snapshot.resource);

    NodeNetwork::State::Node open;
    open.id = snapshot.openId;
    open.type = kind == PictureKind::Raw ? QStringLiteral("quorvane.core.node.rawimageopen")
                                         : QStringLiteral("quorvane.core.node.imageopen");
    open.inputs.insert(QStringLiteral("resource"), QVariant::fromValue(snapshot.resource));
    open.position = QPoint(0, 0);
    snapshot.state.nodes.push_back(open);

    NodeNetwork::State::Node render;
    render.id = snapshot.renderId;
    render.type = QStringLiteral("render");
    // A connected image input holds no value in a saved snapshot.
    render.inputs.insert(QStringLiteral("image"), QVariant());
    render.position = QPoint(300, 0);
    snapshot.state.nodes.push_back(render);

    snapshot.state.connections.push_back(
        {snapshot.renderId, QStringLiteral("image"), snapshot.openId, QStringLiteral("image")});
    return snapshot;
}

} // namespace VelloraTest
