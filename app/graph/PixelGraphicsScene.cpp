/*
 * Passes its parent on to the base scene and adds nothing here.
 */
#include "app/graph/PixelGraphicsScene.h"

PixelGraphicsScene::PixelGraphicsScene(QObject* parent)
    : NodeNetwork::GraphicsScene(parent)
{
}

PixelGraphicsScene::~PixelGraphicsScene() = default;
