/*
 * Sets up the objects around the canvas modes and gives tests short calls to drive them and read
 * back what happened. The constructor makes the director, window and view; `build()` then makes
 * the controller and has to run before modes are added or set or tools are queried. Mouse helpers
 * send events to the viewport, and recording modes append each call they log to the same list as
 * the controller's lock, unlock and priority requests. `take()` hands that list over and empties
 * it, so a test sees just what happened since the last take. Graph opacities are collected
 * separately.
 */
#pragma once
// The canvas modes as the main window holds them: a QMainWindow with the
// central view (scene, graph, render director with the real plug-ins loaded)
// in the middle, the base mode and the mode controller, plus a recording mode
// whose behaviour each test sets. The controller's requests go to a log
// shared with the recording modes, so that the order of calls and requests
// shows. The view hears nothing from the director: tests give it a canvas
// with `giveCanvas`.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <ostream>
#include <memory>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "app/shell/BaseMode.h"
#include "app/shell/ModeController.h"
#include "core/plugin/ModeInterface.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestImages.h"

namespace VelloraTest {

// A plug-in mode that writes what it is told into a log ("<name>: <call>").
struct RecordingModeSettings {
    int previewMode = 0;
    bool paintingMode = false;
    // Takes every press, move and release.
    bool acceptMouse = false;
    // Tool tips of its own buttons, in order.
    QStringList tools;
    // With 0 the mode adds no docks; otherwise they are numbered from 0, so two docks of "M" are
    // titled "M dock 0" and "M dock 1".
    int docks = 0;
    // What the docks hold; a label by default.
    std::function<QWidget*()> dockContent;
    bool statusWidget = false;
};

// Showing, canvas and geometry calls go to the base class first, so its state is current when the
// log line is written. The other overrides replace the base behaviour. Drawing is not logged,
// which keeps repaints out of the lists that tests compare.
class RecordingMode : public Vellora::ModeInterface {
public:
    // `log` is borrowed and must outlive the mode.
    RecordingMode(QString name, QStringList* log, RecordingModeSettings settings = {})
        : name(std::move(name))
        , log(log)
        , settings(std::move(settings))
    {
    }

    void createToolButtons(std::vector<QToolButton*>& buttons) override
    {
        // The tool tip is what tells the buttons apart, as they share one icon and have no
        // shortcut. A mode added as "M" with the tip "Brush" is reached by the tool id "M-Brush".
        for (const QString& tool : settings.tools)
            buttons.push_back(createToolButton(tool, QStringLiteral("pointer_tool.png"), QKeySequence()));
    }
    void createDockWidgets(std::vector<QDockWidget*>& docks) override
    {
        for (int i = 0; i < settings.docks; ++i) {
            auto* dock = new QDockWidget(QStringLiteral("%1 dock %2").arg(name).arg(i));
            if (settings.dockContent) {
                // Called once per dock, and the dock takes ownership, so the function must return
                // a new widget each time.
                dock->setWidget(settings.dockContent());
            } else {
                auto* label = new QLabel(QStringLiteral("Settings of %1\nsecond line\nthird line").arg(name));
                label->setMinimumHeight(120);
                dock->setWidget(label);
            }
            docks.push_back(dock);
        }
    }
    QWidget* createStatusBarWidget() override
    {
        // Null means that the mode has nothing for the status bar.
        return settings.statusWidget ? new QLabel(QStringLiteral("%1 status").arg(name)) : nullptr;
    }
    void show(unsigned long nodeId) override
    {
        // `onShow` runs last, so whatever it triggers is logged after the "show" line.
        ModeInterface::show(nodeId);
        write(QStringLiteral("show %1").arg(nodeId));
        if (onShow)
            onShow();
    }
    // The flag is written as a number, "hide 1" or "hide 0".
    void hide(bool flag) override { write(QStringLiteral("hide %1").arg(flag)); }
    void canvasChanged(const Vellora::ImagePtr& canvas) override
    {
        ModeInterface::canvasChanged(canvas);
        write(canvas ? QStringLiteral("canvas") : QStringLiteral("no canvas"));
    }
    void canvasGeometryChanged(const QSize& displaySize, const QSize& realSize,
                               const Vellora::TransformSeries& series) override
    {
        ModeInterface::canvasGeometryChanged(displaySize, realSize, series);
        // Display size first, then real size, for example "geometry 200x150 of 400x300". The
        // transform series is not part of the line.
        write(QStringLiteral("geometry %1x%2 of %3x%4")
                  .arg(displaySize.width())
                  .arg(displaySize.height())
                  .arg(realSize.width())
                  .arg(realSize.height()));
    }
    void currentToolAboutToChange() override { write(QStringLiteral("tool about to change")); }
    // The quotes keep an empty tool name visible in the log.
    void currentToolChanged(const QString& tool) override { write(QStringLiteral("tool \"%1\"").arg(tool)); }
    void nodeInputChanged(unsigned long fieldIndex, const QVariant& value) override
    {
        // A value that has no conversion to a string leaves the part after "=" empty.
        write(QStringLiteral("input %1 = %2").arg(fieldIndex).arg(value.toString()));
    }
    void viewMousePressEvent(QMouseEvent* event) override { mouse(QStringLiteral("press"), event); }
    void viewMouseMoveEvent(QMouseEvent* event) override { mouse(QStringLiteral("move"), event); }
    void viewMouseReleaseEvent(QMouseEvent* event) override { mouse(QStringLiteral("release"), event); }
    void viewMouseLeaveEvent(QEvent*) override { write(QStringLiteral("leave")); }
    void viewKeyPressEvent(QKeyEvent*) override { write(QStringLiteral("key")); }
    void viewDrawOverCanvas(QPainter* painter, const QRectF&) override
    {
        // Calling an empty `std::function` throws, so the hook is tested first.
        if (drawOverCanvas)
            drawOverCanvas(painter);
    }
    int previewMode() const override { return settings.previewMode; }
    bool isPaintingMode() const override { return settings.paintingMode; }
    // Busy from an accepted press to its release.
    bool canUndoOrRedo() const override { return !busy; }

    QString name;
    QStringList* log;
    RecordingModeSettings settings;
    // Changed only by mouse events that the mode accepts, so a mode without `acceptMouse` does not
    // block undo by itself.
    bool busy = false;
    std::function<void()> onShow;
    std::function<void(QPainter*)> drawOverCanvas;

private:
    void write(const QString& call) { log->append(name + QStringLiteral(": ") + call); }
    void mouse(const QString& what, QMouseEvent* event)
    {
        // Written before the check below, so the log also shows events that the mode saw and left
        // to others.
        write(what);
        if (!settings.acceptMouse)
            return;
        event->accept();
        if (what == QLatin1String("press"))
            busy = true;
        else if (what == QLatin1String("release"))
            busy = false;
    }
};

class CanvasModesFixture : public ::testing::Test {
protected:
    static constexpr int WindowWidth = 1000;
    static constexpr int WindowHeight = 700;

    CanvasModesFixture()
    {
        LoadRealPlugins();
        director = std::make_unique<PixelGraphDirector>(&scene, &graph);
        scene.setGraph(&graph);
        scene.setGraphDirector(director.get());
        window = std::make_unique<QMainWindow>();
        view = new PixelGraphicsView(&scene, director.get(), &graph);
        // The window takes ownership of the view, which is why `view` is a plain pointer and must
        // not be used once the window is gone.
        window->setCentralWidget(view);
        // One call for each direction: director to view, then view to director. They have to
        // follow the view's construction, which is given the director and may connect to it.
        QObject::disconnect(director.get(), nullptr, view, nullptr);
        QObject::disconnect(view, nullptr, director.get(), nullptr);
        // The render node would take presses meant for the canvas.
        for (QGraphicsItem* item : scene.items())
            item->hide();
        // Permanent widgets on both sides of the place the controller takes.
        leftOfModes = new QLabel(QStringLiteral("left"));
        rightOfModes = new QLabel(QStringLiteral("right"));
        window->statusBar()->addPermanentWidget(leftOfModes);
        window->statusBar()->addPermanentWidget(rightOfModes);
    }

    ~CanvasModesFixture() override
    {
        // The controller goes first because it was given the window, the view and the scene. The
        // window then deletes the view before the director that the view was given. Objects
        // waiting in `deleteLater()` are removed last, while the scene, graph and modes, being
        // members, still exist.
        controller.reset();
        window.reset();
        director.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The controller after the modes exist, as the main window builds it.
    void build(bool show = true)
    {
        controller = std::make_unique<ModeController>(&baseMode, window.get(), view, &scene);
        QObject::connect(controller.get(), &ModeController::requestLockSelectedCanvasMode, [this](bool input) {
            log.append(QStringLiteral("lock %1").arg(input));
        });
        QObject::connect(controller.get(), &ModeController::requestUnlockSelectedCanvasMode,
                         [this] { log.append(QStringLiteral("unlock")); });
        QObject::connect(controller.get(), &ModeController::requestPixelControllerSchedulerPriority,
                         [this](PixelControllerScheduler::Priority priority) {
                             log.append(QStringLiteral("priority %1").arg(int(priority)));
                         });
        // Kept out of `log`, so opacity requests do not disturb the order of calls that tests
        // compare.
        QObject::connect(controller.get(), &ModeController::requestSetGraphOpacity,
                         [this](double opacity) { opacities.append(opacity); });
        if (show) {
            window->resize(WindowWidth, WindowHeight);
            window->show();
            // An expectation and not an assertion: a timeout marks the test as failed, but
            // `build()` still returns normally.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), VelloraTest::HangTimeoutMs));
        }
    }

    RecordingMode* addRecordingMode(const QString& modeId, RecordingModeSettings settings = {})
    {
        // The id doubles as the name in the log, so "M" gives lines such as "M: press". The list
        // owns the modes through pointers, so the returned address stays valid when more are
        // added.
        modes.push_back(std::make_unique<RecordingMode>(modeId, &log, std::move(settings)));
        controller->addMode(modeId, modes.back().get());
        return modes.back().get();
    }

    void setMode(const QString& modeId, Vellora::Node* node = nullptr)
    {
        // Without a node the mode is set for none, and the transform series passed along is empty.
        controller->setMode(modeId, node, Vellora::TransformSeries(), true);
    }

    // A picture of `size` at 100%, centred, as the director announces one.
    Vellora::ImagePtr giveCanvas(QSize size = QSize(400, 300))
    {
        // At 100% one canvas pixel takes one pixel of the display, so the default canvas covers
        // 400 by 300. The image is made in the announced size.
        view->setZoom(100);
        view->renderSizeUpdated(size, QSize());
        const Vellora::ImagePtr image = NoiseImage(unsigned(size.width()), unsigned(size.height()), 7,
                                                  {NoiseOptions::Alpha::Opaque})
                                            .toPtr();
        view->firstRenderUpdated(image, Vellora::Rect::invalid(), size);
        return image;
    }

    QWidget* viewport() const { return view->viewport(); }
    // In viewport coordinates, so the result can go straight into `press()`, `move()` and
    // `release()`.
    QPoint canvasCentre() const { return view->combinedDisplayCanvasRect().center(); }

    // Mouse events on the viewport, as the window system delivers them.
    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(viewport(), button, Qt::NoModifier, at);
    }
    void move(QPoint to, Qt::MouseButtons held = Qt::LeftButton)
    {
        // `QTest::mouseMove` has no parameter for held buttons, so the event is built here. A move
        // names no button of its own; the held ones go into the second argument. `sendEvent`
        // delivers at once, so the handlers have run when this returns.
        QMouseEvent event(QEvent::MouseMove, to, viewport()->mapToGlobal(to), Qt::NoButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport(), &event);
    }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseRelease(viewport(), button, Qt::NoModifier, at);
    }

    // The checked tool buttons' tool tips.
    QStringList checkedTools() const
    {
        // A list, so that a test also notices when no button or more than one is checked.
        QStringList checked;
        for (QAbstractButton* button : controller->toolButtonGroupObject()->buttons()) {
            if (button->isChecked())
                checked.append(button->toolTip());
        }
        return checked;
    }

    // The log since the last take.
    QStringList take()
    {
        // The list is copied and then cleared in place, because the recording modes keep a pointer
        // to `log` itself.
        QStringList taken = log;
        log.clear();
        return taken;
    }

    // The order of the members matters: the graph is built with the scene's address, and
    // destruction runs backwards, so the modes go before the log they write to.
    PixelGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::unique_ptr<PixelGraphDirector> director;
    std::unique_ptr<QMainWindow> window;
    PixelGraphicsView* view = nullptr;
    QLabel* leftOfModes = nullptr;
    QLabel* rightOfModes = nullptr;
    BaseMode baseMode;
    QStringList log;
    QList<double> opacities;
    std::vector<std::unique_ptr<RecordingMode>> modes;
    std::unique_ptr<ModeController> controller;
};

} // namespace VelloraTest
