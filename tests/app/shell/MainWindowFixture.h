#pragma once
// The main window as the program builds it: the platform layer, the project
// serialiser and the real plug-ins (once per test process), then the window.
// Its modal questions go to `dialogs`.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMenuBar>
#include <QMenu>
#include <QMainWindow>
#include <QTest>

#include <memory>
#include <vector>

#include "app/host/LoadPlugins.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "core/image/Platform.h"
#include "core/plugin/ModeInterface.h"
#include "core/nodes/Node.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

// The menu bar's menu of that title (with its "&"), or null.
inline QMenu* TopMenu(QMainWindow* window, const QString& title)
{
    for (QAction* action : window->menuBar()->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// The entry of that text in `menu`, or null.
inline QAction* MenuEntry(QMenu* menu, const QString& text)
{
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

inline QAction* MenuEntry(QMainWindow* window, const QString& menuTitle, const QString& text)
{
    return MenuEntry(TopMenu(window, menuTitle), text);
}

class MainWindowFixture : public ::testing::Test {
protected:
    MainWindowFixture()
        : MainWindowFixture({})
    {
    }

    // `extraModes` join the plug-ins' canvas modes as a plug-in's would, and
    // are deleted with them.
    explicit MainWindowFixture(std::vector<Vellora::PluginModes::ModeInfo> extraModes)
    {
        char name[] = "vellora-test";
        char* arguments[] = {name, nullptr};
        int argc = 1;
        char** argv = arguments;
        PlatformPrivate::get().setup(argc, argv);
        auto* serialiser = new XmlGraphState;
        LoadPlugins(serialiser, plugins);
        plugins.modes.insert(plugins.modes.end(), extraModes.begin(), extraModes.end());
        window = std::make_unique<MainWindow>(serialiser, plugins, nullptr);
    }

    ~MainWindowFixture() override
    {
        window.reset();
        for (const Vellora::PluginModes::ModeInfo& mode : plugins.modes)
            delete mode.mode;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The window shown at `size` and active, as on a desktop (a window
    // manager is needed for the activation).
    void showActive(QSize size = QSize(1100, 700))
    {
        window->resize(size);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), HangTimeoutMs));
    }

    // A small picture file; its path.
    static QString writePicture(const QString& name)
    {
        const QString path = temporaryRoot() + "/" + name;
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 40));
        image.save(path);
        return path;
    }

    QStringList nodeTypes() const
    {
        QStringList types;
        for (Vellora::Node* node : window->nodeGraph()->nodes())
            types.append(node->name());
        types.sort();
        return types;
    }

    // Opens `path` as the program's start-up does and wires its image node
    // into the render node, so the canvas shows the picture. The image node,
    // or null when the graph is not as expected.
    Vellora::Node* openPictureIntoRender(const QString& path)
    {
        window->initialLoad(path);
        NodeNetwork::Graph* graph = window->nodeGraph();
        Vellora::Node* render = graph->findNodeById(window->graphDirector()->renderNodeId());
        Vellora::Node* open = nullptr;
        for (Vellora::Node* node : graph->nodes())
            if (node != render)
                open = node;
        if (!open || !render)
            return nullptr;
        graph->connectNodes(open, open->outputAnchorOfFieldByName("image"), render,
                            render->inputAnchorOfFieldByName("image"));
        return open;
    }

    Plugins plugins;
    ModalDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

} // namespace VelloraTest
