/*
 * Passes the parent on to the graph scene, adding no behaviour.
 */
#include "app/director/PixelGraphicsScene.h"

PixelGraphicsScene::PixelGraphicsScene(QObject* parent)
    : NodeNetwork::GraphicsScene(parent)
{
}

PixelGraphicsScene::~PixelGraphicsScene() = default;
