// Image files into a graph whose program found no core plug-in: the file is
// readable, but no image-open node can be made. Nothing may stay behind, in
// particular not the file's bytes in the resource store, which a saved
// project would carry without any node using them.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "app/host/LoadPlugins.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/support/StoredResources.h"
#include "tests/support/TestEnvironment.h"

namespace {

TEST(ImageNodesWithoutThePlugin, AReadableFileLeavesNoResourceWhenNoNodeCanBeMade)
{
    // Without the platform layer set up, only the built-in node types exist.
    Plugins plugins;
    LoadPlugins(nullptr, plugins);
    PixelGraphicsScene scene;
    NodeNetwork::Graph graph(&scene);
    PixelGraphDirector director(&scene, &graph);
    PixelGraphicsView view(&scene, &director, &graph);

    const QString path = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("plain.png"));
    QImage picture(16, 8, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path));
    Vellora::ResourceId probe;
    ASSERT_TRUE(ResourceEngine::Get()->AddImage(path.toStdString(), probe));
    ASSERT_TRUE(ResourceEngine::Get()->RemoveResource(probe));

    const std::size_t resources = VelloraTest::storedResources().size();
    const std::size_t nodes = graph.nodes().size();
    EXPECT_FALSE(view.addImageNode(path, QPointF(5, 5)));
    EXPECT_EQ(VelloraTest::storedResources().size(), resources);
    EXPECT_EQ(graph.nodes().size(), nodes);
}

} // namespace
