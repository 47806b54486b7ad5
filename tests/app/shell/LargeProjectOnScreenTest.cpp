// A large project in the real window (Xvfb with a window manager, the xcb
// platform): what the process holds of the window system does not grow with
// the nodes. Every widget a scene shows through a proxy is an X window with a
// shared-memory segment of its own; a process may map some 65 000 segments, so
// a graph that held a widget per control could not go beyond that. Counted
// here: the X windows that carry the process's id and the X server's
// shared-memory segments mapped into the process, after a project of a few
// nodes and after one of 2 000 nodes of mixed kinds, and again after the
// pointer passed over many controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTest>

#include <unistd.h>
#include <xcb/xcb.h>

#include <memory>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/graph/Graph.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/SceneControl.h"
#include "tests/app/shell/LargeProjectFixtures.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WindowManager.h"

namespace {

using NodeNetwork::State;

const QString SoftProof = QStringLiteral("quorvane.core.node.softproof");
const QString ColorProfile = QStringLiteral("quorvane.core.node.colorprofile");
const QString Demosaic = QStringLiteral("quorvane.core.node.demosaic");
const QString PaintCanvas = QStringLiteral("quorvane.core.node.paintcanvas");

// The mappings of the X server's shared memory in this process: segments
// passed as file descriptors, and System V ones.
int sharedMemoryMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray& line : maps.readAll().split('\n'))
        count += line.contains("memfd:xorg") || line.contains("SYSV") ? 1 : 0;
    return count;
}

// The X windows anywhere in the tree that carry this process's id, as the
// window system sees them.
class XWindows {
public:
    XWindows()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
    }
    ~XWindows() { xcb_disconnect(m_connection); }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool connected() const { return !xcb_connection_has_error(m_connection); }

    int ownWindows() const
    {
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, 11, "_NET_WM_PID"), nullptr);
        if (!atom)
            return -1;
        const xcb_atom_t pidAtom = atom->atom;
        free(atom);
        int count = 0;
        std::vector<xcb_window_t> pending{xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root};
        while (!pending.empty()) {
            const xcb_window_t window = pending.back();
            pending.pop_back();
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
            if (!tree)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                pending.push_back(children[i]);
                xcb_get_property_reply_t* pid = xcb_get_property_reply(
                    m_connection, xcb_get_property(m_connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                    nullptr);
                if (pid && xcb_get_property_value_length(pid) == 4
                    && *static_cast<const uint32_t*>(xcb_get_property_value(pid)) == uint32_t(getpid()))
                    ++count;
                free(pid);
            }
            free(tree);
        }
        return count;
    }

private:
    xcb_connection_t* m_connection;
};

class LargeProjectOnScreen : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override
    {
        QString why;
        if (!windowManager.start(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(xWindows.connected());
        window->hide();
        window->showNormal();
        window->resize(1200, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), VelloraTest::HangTimeoutMs));
        window->initialLoad(QString());
        settle();
    }

    // Until the render is over and the window has handled what it posted.
    void settle()
    {
        const PixelControllerScheduler& scheduler = window->graphDirector()->renderScheduler();
        QCoreApplication::processEvents();
        while (!scheduler.IsIdle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        window->graphView()->viewport()->repaint();
        QCoreApplication::processEvents();
    }

    // One node of each kind as the window makes it, the canvas holding
    // `picture`: the records a project is made of.
    std::map<QString, State::Node> records(Vellora::ResourceId picture)
    {
        for (const QString& type : {SoftProof, ColorProfile, Demosaic, PaintCanvas}) {
            const QPointF position(0, 0);
            window->graphDirector()->addNode(type, &position);
        }
        std::map<QString, State::Node> made;
        for (State::Node node : window->graphDirector()->save().nodes) {
            node.selectionOrder = -1;
            if (node.type == PaintCanvas) {
                node.inputs.insert(QStringLiteral("size"), QStringLiteral("Custom"));
                node.inputs.insert(QStringLiteral("width"), 96u);
                node.inputs.insert(QStringLiteral("height"), 64u);
                node.inputs.insert(QStringLiteral("resource"), QVariant::fromValue(picture));
            }
            made[node.type] = node;
        }
        dialogs.answer(VelloraTest::ModalDialogs::press("Discard"));
        window->newFile();
        return made;
    }

    // Units of ten nodes: a chain of a soft proof, a colour profile and
    // three demosaic nodes, three canvases of one picture, and a group
    // holding a demosaic node, every other group expanded.
    static State mixed(const std::map<QString, State::Node>& records, int units)
    {
        State state = VelloraTest::StateWithRenderNode();
        std::uint64_t id = 1;
        int place = 0;
        const auto add = [&](State::Node node) {
            node.id = ++id;
            node.position = QPoint((place % 40) * 260, (place / 40) * 300);
            ++place;
            state.nodes.push_back(node);
            return node.id;
        };
        const auto link = [&state](std::uint64_t from, const QString& fromField, std::uint64_t to, const QString& toField) {
            state.connections.push_back({to, toField, from, fromField});
        };
        std::uint64_t previous = 0;
        for (int unit = 0; unit < units; ++unit) {
            for (const QString& type : {SoftProof, ColorProfile, Demosaic, Demosaic, Demosaic}) {
                const std::uint64_t node = add(records.at(type));
                if (previous != 0)
                    link(previous, "image", node, "image");
                previous = node;
            }
            for (int i = 0; i < 3; ++i)
                add(records.at(PaintCanvas));
            State::Node group;
            group.type = QStringLiteral("group");
            group.header = QStringLiteral("Group");
            group.inputGroupFields = {{"0", "Image", 0}};
            group.outputGroupFields = {{"1", "Image", 0}};
            group.inputs.insert("0", QVariant());
            group.outputs.insert("1", QString());
            group.expanded = unit % 2 == 0;
            const std::uint64_t groupId = add(group);
            const std::uint64_t child = add(records.at(Demosaic));
            state.nodes[state.nodes.size() - 2].children = {child};
            link(groupId, "0", child, "image");
            link(child, "image", groupId, "1");
        }
        link(previous, "image", 1, "image");
        return state;
    }

    // Made in the window and saved as the user would, then opened over it.
    void open(const State& project, const QString& name)
    {
        const QString path = QDir(VelloraTest::temporaryRoot()).filePath(name);
        window->graphDirector()->load(project, true);
        dialogs.answer(VelloraTest::ModalDialogs::chooseFile(path));
        dialogs.answer(VelloraTest::ModalDialogs::leaveOpen());
        window->saveAs();
        ASSERT_EQ(window->currentFilePath(), path);
        dialogs.answer(VelloraTest::ModalDialogs::chooseFile(path));
        window->open();
        ASSERT_EQ(window->currentFilePath(), path);
        ASSERT_EQ(window->nodeGraph()->nodes().size(), project.nodes.size());
        settle();
    }

    VelloraTest::WindowManager windowManager;
    XWindows xWindows;
};

} // namespace

TEST_F(LargeProjectOnScreen, WindowsAndSharedMemoryDoNotGrowWithTheNodes)
{
    Vellora::ResourceId picture;
    Vellora::Image image(96, 64);
    image.Fill(52000, 30000, 9000, 65535);
    ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(image, picture));
    const std::map<QString, State::Node> kinds = records(picture);

    open(mixed(kinds, 2), "small.vellora");
    const int windows = xWindows.ownWindows();
    const int mappings = sharedMemoryMappings();
    ASSERT_GT(windows, 0);
    ASSERT_GT(mappings, 0) << "the window's own backing store is one";

    open(mixed(kinds, 200), "large.vellora");
    window->graphView()->fitAllNodes();
    settle();
    EXPECT_EQ(xWindows.ownWindows(), windows);
    EXPECT_EQ(sharedMemoryMappings(), mappings);
    VelloraTest::saveScreenshot(*window, "large");

    // The pointer over controls makes them as it goes; only a dozen stay.
    int passed = 0;
    for (QGraphicsItem* item : window->graphDirector()->scene()->items()) {
        auto* control = qgraphicsitem_cast<Vellora::SceneControl*>(item);
        if (!control || !control->isVisible() || passed == 40)
            continue;
        const QPoint at = window->graphView()->mapFromScene(control->sceneBoundingRect().center());
        if (!window->graphView()->viewport()->rect().contains(at))
            continue;
        VelloraTest::mouseMove(window->graphView()->viewport(), at);
        ++passed;
    }
    EXPECT_EQ(passed, 40);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_LE(xWindows.ownWindows(), windows + Vellora::SceneControl::MostIdleLive + 1);
    EXPECT_LE(sharedMemoryMappings(), mappings + Vellora::SceneControl::MostIdleLive + 1);

    // The first unit close up: its controls as the stand-ins paint them.
    window->graphView()->resetTransform();
    window->graphView()->scale(0.45, 0.45);
    window->graphView()->centerOn(QPointF(1280, 320));
    settle();
    VelloraTest::saveScreenshot(*window, "close");
}
