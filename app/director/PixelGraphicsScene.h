#pragma once
// The scene the application's central view shows: the graph scene as it is,
// under its own name so that the view and the main window can say which
// scene they hold. GUI thread only.
#include "app/graph/GraphicsScene.h"

class PixelGraphicsScene : public NodeNetwork::GraphicsScene {
    Q_OBJECT

public:
    explicit PixelGraphicsScene(QObject* parent = nullptr);
    ~PixelGraphicsScene() override;
};
