// Cut, copy and paste of nodes in the main window on the offscreen platform,
// with the real plug-ins: what the buffer keeps, where a paste lands, the
// image resources each paste registers (PNG and JPEG from ImageMagick, a DNG,
// an in-memory buffer), pastes into another opened project, undo of a paste,
// cut during a drag, whole groups, and random runs that check the resource
// store against what the graph and its history name.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/undo/UndoResources.h"
#include "app/shell/ModeController.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/undo/UndoWindow.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using VelloraTest::MainWindowFixture;
using VelloraTest::ModalDialogs;
using VelloraTest::storedResources;
using VelloraTest::temporaryRoot;

namespace {

const QString ImageOpen = QStringLiteral("quorvane.core.node.imageopen");
const QString ColorProfile = QStringLiteral("quorvane.core.node.colorprofile");
const QString ResourceField = QStringLiteral("resource");

// What the store keeps of one resource.
struct Stored {
    // Stays false when the store has no such resource. The format below starts as PNGFile, so it
    // tells nothing by itself about whether something was found.
    bool found = false;
    ResourceEngine::Format format = ResourceEngine::PNGFile;
    std::vector<unsigned char> data;
    std::string path;
};

Stored storedOf(Vellora::ResourceId id)
{
    Stored stored;
    stored.found = ResourceEngine::Get()->CopyData(id, stored.format, stored.data, stored.path);
    return stored;
}

// The picture the store decodes for the resource; null when it cannot.
Vellora::ImagePtr decoded(Vellora::ResourceId id)
{
    Vellora::ImagePtr image;
    const ColorProfileHash none = {};
    if (!ResourceEngine::Get()->CopyImage(id, image, none, Vellora::RunStatus()))
        return nullptr;
    return image;
}

// Null on either side gives false, so two failed decodes do not pass as the same picture. The
// sizes are compared first so that std::equal does not read past the end of b. byteSize counts
// bytes while data points to 16-bit samples, hence the division: 1224 bytes are 612 samples to
// compare.
bool samePixels(const Vellora::ImagePtr& a, const Vellora::ImagePtr& b)
{
    return a && b && a->width == b->width && a->height == b->height && a->byteSize == b->byteSize
        && std::equal(a->data, a->data + a->byteSize / sizeof(*a->data), b->data);
}

// A node without the resource field gives the same default id as a node whose field is empty, so
// callers cannot tell the two apart by the result.
Vellora::ResourceId resourceOf(Vellora::Node* node)
{
    const int index = node->inputIndexOfFieldByName(ResourceField);
    return index < 0 ? Vellora::ResourceId() : node->inputValue(index).value<Vellora::ResourceId>();
}

// The fixture's helpers drive the window as a user would, through menu entries, drops and the
// pointer, and then look at the graph directly. Tests take nodeSet() before an operation and pass
// it to nodesNotIn() afterwards to get at the nodes it made.
class CopyPaste : public MainWindowFixture {
protected:
    // The window gets a fixed size and is shown because the tests map viewport points to the scene
    // and ask whether the pointer is over the view. The pointer starts outside the view, so a
    // paste goes to the visible centre unless a test places the pointer itself.
    CopyPaste()
    {
        window->resize(1000, 700);
        window->show();
        parkCursorOutside();
    }

    PixelGraphDirector* director() const { return window->graphDirector(); }
    PixelGraphicsView* view() const { return window->graphView(); }
    NodeNetwork::Graph* graph() const { return window->nodeGraph(); }

    void copy() const { VelloraTest::MenuEntry(window.get(), "&Edit", "&Copy")->trigger(); }
    void cut() const { VelloraTest::MenuEntry(window.get(), "&Edit", "Cu&t")->trigger(); }
    // The entry is disabled while the buffer is empty; the slot itself is
    // what a shortcut reaches then, so both are exercised.
    void paste() const { window->pasteNodes(); }

    // A file made by ImageMagick's convert; empty when it is missing.
    static QString magick(const QString& name, const QString& size, const QString& pattern)
    {
        const QString convert = QStandardPaths::findExecutable("convert");
        if (convert.isEmpty())
            return QString();
        const QString path = temporaryRoot() + "/" + name;
        // A convert that runs but fails gives the empty path too, so a test that checks isEmpty()
        // is skipped in both cases.
        return QProcess::execute(convert, {"-size", size, pattern, path}) == 0 ? path : QString();
    }

    static QString dng(const QString& name)
    {
        const QString path = temporaryRoot() + "/" + name;
        return VelloraTest::WriteDngFile(path, VelloraTest::DngOptions()) ? path : QString();
    }

    std::set<Vellora::Node*> nodeSet() const { return {graph()->nodes().begin(), graph()->nodes().end()}; }

    // The result keeps the graph's own order, which the tests rely on when they take pasted[0] for
    // the lowest copied id. Nodes are told apart by address, so the earlier set only fits as long
    // as none of its nodes is deleted before the call.
    std::vector<Vellora::Node*> nodesNotIn(const std::set<Vellora::Node*>& before) const
    {
        std::vector<Vellora::Node*> added;
        for (Vellora::Node* node : graph()->nodes()) {
            if (!before.count(node))
                added.push_back(node);
        }
        return added;
    }

    // An image node for the file, as a drop makes it (its own undo step).
    Vellora::Node* addPicture(const QString& path, QPointF at)
    {
        const std::set<Vellora::Node*> before = nodeSet();
        if (!view()->addImageNode(path, at))
            return nullptr;
        const std::vector<Vellora::Node*> added = nodesNotIn(before);
        // Anything but exactly one new node counts as a failure, so a test never goes on with an
        // arbitrary one of several.
        return added.size() == 1 ? added.front() : nullptr;
    }

    // An image node showing an in-memory picture (a stored format-4 buffer).
    Vellora::Node* addBuffer(const Vellora::Image& image, QPointF at)
    {
        Vellora::Node* node = director()->addNode(ImageOpen, &at);
        Vellora::ResourceId id;
        // The node is tested first: without one, the buffer is not stored, where no node would
        // name it.
        if (!node || !ResourceEngine::Get()->AddImageBuffer(image, id))
            return nullptr;
        setResource(node, id);
        return node;
    }

    // Replaces the node's resource as an edit of its field does.
    void setResource(Vellora::Node* node, Vellora::ResourceId id) const
    {
        // The node must have the field. For one without it the index is -1, which the cast would
        // turn into a huge position; callers that take arbitrary nodes check the index beforehand.
        node->setInputValue(static_cast<unsigned long>(node->inputIndexOfFieldByName(ResourceField)),
                            QVariant::fromValue(id));
    }

    void select(const std::vector<Vellora::Node*>& nodes) const
    {
        // Clearing first makes the selection exactly the given nodes, in the given order; an empty
        // list leaves nothing selected.
        graph()->deselectNodes(true);
        graph()->selectNodes(nodes, true);
    }

    Vellora::Node* renderNode() const { return graph()->findNodeById(director()->renderNodeId()); }

    // The pointer somewhere the view is not.
    void parkCursorOutside() const
    {
        QCursor::setPos(window->mapToGlobal(QPoint(5, 5)));
        // The view learns that the pointer left it, or entered it in pointAt(), from events, so
        // these are handled before anyone asks underMouse().
        QCoreApplication::processEvents();
    }

    // The pointer over the view at a point of its viewport; false when the
    // platform did not move it there.
    bool pointAt(QPoint viewportPoint) const
    {
        QCursor::setPos(view()->viewport()->mapToGlobal(viewportPoint));
        QCoreApplication::processEvents();
        // Both are needed: the view can be under the pointer although the platform put it on
        // another point, and then the expected paste position would be computed from the wrong
        // place.
        return view()->underMouse() && QCursor::pos() == view()->viewport()->mapToGlobal(viewportPoint);
    }

    // The scene point at the centre of the visible area, rounded halves up.
    QPoint visibleCentre() const
    {
        // The size is halved as a floating-point number, so a viewport 981 wide has its centre at
        // 490.5 and not at 490. The inverted transform then leads from the viewport back to the
        // scene.
        const QSize size = view()->viewport()->size();
        const QPointF centre =
            view()->viewportTransform().inverted().map(QPointF(size.width() / 2.0, size.height() / 2.0));
        // floor(v + 0.5) rounds halves up on both sides of zero: 2.5 gives 3 and -2.5 gives -2,
        // where std::round would give -3.
        return QPoint(int(std::floor(centre.x() + 0.5)), int(std::floor(centre.y() + 0.5)));
    }
};

} // namespace

// First the three entries in a fresh window, then the same entries after selections that do or do
// not yield something to paste. The clipboard text set in between has to survive every copy, since
// copied nodes are kept in the window and not on the system clipboard.
TEST_F(CopyPaste, EditEntriesFollowTheSelectionAndTheBufferAndLeaveTheClipboardAlone)
{
    struct Entry {
        QString text;
        QKeySequence shortcut;
    };
    for (const Entry& entry : {Entry{"Cu&t", QKeySequence("Ctrl+X")}, Entry{"&Copy", QKeySequence("Ctrl+C")},
                               Entry{"&Paste", QKeySequence("Ctrl+V")}}) {
        QAction* action = VelloraTest::MenuEntry(window.get(), "&Edit", entry.text);
        ASSERT_TRUE(action) << entry.text.toStdString();
        EXPECT_EQ(action->shortcut(), entry.shortcut) << entry.text.toStdString();
        EXPECT_FALSE(action->isEnabled()) << entry.text.toStdString();
    }

    QApplication::clipboard()->setText("someone else's text");
    Vellora::Node* node = director()->addNode(ColorProfile, nullptr);
    ASSERT_TRUE(node);
    const size_t nodesBefore = graph()->nodes().size();
    // Nothing copied yet: a paste (from a shortcut, say) adds nothing, and
    // the system clipboard's text is no node.
    paste();
    EXPECT_EQ(graph()->nodes().size(), nodesBefore);

    struct Case {
        const char* name;
        std::function<std::vector<Vellora::Node*>()> selection;
        // Whether Cut and Copy are enabled for the selection; the render node alone is enough for
        // that, although it is not copied.
        bool selectionEntries;
        // Whether the copy leaves nodes in the buffer, and with that whether Paste is enabled.
        bool pasteAfterCopy;
    };
    // The order matters. The first case fills the buffer, so the second shows that copying only
    // the render node empties it again and does not leave the earlier node to be pasted.
    const Case cases[] = {
        {"a node", [&] { return std::vector<Vellora::Node*>{node}; }, true, true},
        {"only the render node", [&] { return std::vector<Vellora::Node*>{renderNode()}; }, true, false},
        {"nothing", [] { return std::vector<Vellora::Node*>{}; }, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        select(test.selection());
        EXPECT_EQ(VelloraTest::MenuEntry(window.get(), "&Edit", "Cu&t")->isEnabled(), test.selectionEntries);
        EXPECT_EQ(VelloraTest::MenuEntry(window.get(), "&Edit", "&Copy")->isEnabled(), test.selectionEntries);
        // Called on the window and not through the menu, because the Copy entry is disabled in the
        // case with nothing selected and the slot still has to cope with that.
        window->copySelectedNodes();
        EXPECT_EQ(VelloraTest::MenuEntry(window.get(), "&Edit", "&Paste")->isEnabled(), test.pasteAfterCopy);
        EXPECT_EQ(window->copiedNodes().nodes.empty(), !test.pasteAfterCopy);
        EXPECT_EQ(QApplication::clipboard()->text(), "someone else's text");
    }
}

// A chain of picture, profile and render node is copied whole, so the copy has to leave out the
// render node together with the link that leads into it. The buffer is checked first and then what
// a paste makes of it.
TEST_F(CopyPaste, CopyKeepsTheSelectedNodesAndTheirLinksButNotTheRenderNode)
{
    const QString png = magick("a.png", "40x30", "gradient:red-blue");
    if (png.isEmpty())
        GTEST_SKIP() << "ImageMagick is missing";
    Vellora::Node* picture = addPicture(png, QPointF(-600, 0));
    const QPointF middle(-300, 0);
    Vellora::Node* profile = director()->addNode(ColorProfile, &middle);
    ASSERT_TRUE(picture && profile);
    renderNode()->setPos(300, 0);
    ASSERT_TRUE(graph()->connectNodes(std::vector<Vellora::Node*>{picture, profile, renderNode()}));
    ASSERT_EQ(graph()->connections().size(), 2u);

    select({renderNode(), picture, profile});
    copy();
    const NodeNetwork::State& copied = window->copiedNodes();
    std::set<std::uint64_t> ids;
    for (const auto& node : copied.nodes)
        ids.insert(node.id);
    EXPECT_EQ(ids, (std::set<std::uint64_t>{picture->id(), profile->id()}));
    // Of the two links only the one from picture to profile has both its ends in the copy.
    ASSERT_EQ(copied.connections.size(), 1u);
    EXPECT_EQ(copied.connections[0].outputNodeId, picture->id());
    EXPECT_EQ(copied.connections[0].inputNodeId, profile->id());
    // One record for the one resource, with the file's bytes.
    ASSERT_EQ(window->copiedNodeResources().size(), 1u);
    const MainWindow::CopiedResourceData& record = window->copiedNodeResources()[0];
    EXPECT_EQ(record.nodeId, picture->id());
    EXPECT_EQ(record.fieldName, ResourceField);
    EXPECT_EQ(record.format, ResourceEngine::PNGFile);
    EXPECT_EQ(record.data, storedOf(resourceOf(picture)).data);
    // A resource that came from a file travels as the file's bytes; the record holds no decoded
    // picture beside them.
    EXPECT_FALSE(record.image);

    // The paste comes back with the link between the two, nothing into the render node.
    const std::set<Vellora::Node*> before = nodeSet();
    paste();
    const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
    ASSERT_EQ(pasted.size(), 2u);
    // The two original links and the one between the pasted nodes. A fourth would mean that a
    // pasted node had been joined to an original one or to the render node.
    EXPECT_EQ(graph()->connections().size(), 3u);
    int linksAmongPasted = 0;
    for (const auto& connection : graph()->connections()) {
        const bool fromPasted = std::count(pasted.begin(), pasted.end(), connection.outputNode);
        const bool intoPasted = std::count(pasted.begin(), pasted.end(), connection.inputNode);
        // Both ends are pasted nodes or neither is; a link with just one pasted end would tie the
        // copy to the originals.
        EXPECT_EQ(fromPasted, intoPasted);
        linksAmongPasted += fromPasted && intoPasted;
    }
    EXPECT_EQ(linksAmongPasted, 1);
}

// Copies three nodes once and pastes them under each pointer position and zoom. The earlier pastes
// stay in the graph, so each case looks only at the nodes its own paste added.
TEST_F(CopyPaste, PastePutsTheLeftmostNodeUnderThePointerOrAtTheVisibleCentre)
{
    // Three nodes; the leftmost two share their x, so the upper one leads.
    const QPointF places[] = {{140, 90}, {-60, 40}, {-60, -20}};
    std::vector<Vellora::Node*> originals;
    for (const QPointF& place : places) {
        originals.push_back(director()->addNode(ColorProfile, &place));
        ASSERT_TRUE(originals.back());
    }
    // The node at (-60, -20): it shares the smallest x with the one at (-60, 40) and has the
    // smaller y.
    const Vellora::Node* leader = originals[2];
    select(originals);
    copy();

    struct Case {
        const char* name;
        // The viewport point the pointer is on, or none for elsewhere.
        std::optional<QPoint> pointer;
        double zoom;
        // Puts the visible centre on halves of scene units near `around`
        // (the graph view shows no negative scene coordinates).
        bool centreOnHalves;
        double around;
    };
    const Case cases[] = {
        {"pointer over the view", QPoint(123, 77), 1.0, false, 0},
        {"pointer over the zoomed view", QPoint(301, 203), 1.37, false, 0},
        {"pointer elsewhere", std::nullopt, 1.0, false, 0},
        {"pointer elsewhere, zoomed view", std::nullopt, 0.61, false, 0},
        {"centre on halves", std::nullopt, 1.0, true, 2000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Built anew for each case and set as a whole, so the zoom of one case does not multiply
        // with that of the one before.
        QTransform transform = QTransform::fromScale(test.zoom, test.zoom);
        if (test.centreOnHalves) {
            view()->centerOn(test.around, test.around);
            const QSize size = view()->viewport()->size();
            // An even width such as 980 has its centre at the whole number 490, so the scene is
            // moved by half a unit to bring the centre onto a half. An odd width such as 981
            // already has it at 490.5 and needs no shift; the height is treated likewise.
            transform.translate(size.width() % 2 ? 0 : 0.5, size.height() % 2 ? 0 : 0.5);
        }
        view()->setTransform(transform);
        if (test.centreOnHalves) {
            const QSize size = view()->viewport()->size();
            const QPointF centre =
                view()->viewportTransform().inverted().map(QPointF(size.width() / 2.0, size.height() / 2.0));
            // An exact comparison works here because one half has an exact binary representation.
            // Without the two checks the case could pass without ever testing how halves are
            // rounded.
            ASSERT_EQ(centre.x() - std::floor(centre.x()), 0.5);
            ASSERT_EQ(centre.y() - std::floor(centre.y()), 0.5);
        }
        QPoint expected;
        if (test.pointer) {
            if (!pointAt(*test.pointer))
                GTEST_SKIP() << "the platform cannot place the pointer";
            const QPointF scene = view()->viewportTransform().inverted().map(QPointF(*test.pointer));
            // The same rounding as in visibleCentre(). The zoomed case makes it count: before
            // scrolling, 301 / 1.37 is about 219.7, which becomes 220 where cutting off would give
            // 219.
            expected = QPoint(int(std::floor(scene.x() + 0.5)), int(std::floor(scene.y() + 0.5)));
        } else {
            parkCursorOutside();
            ASSERT_FALSE(view()->underMouse());
            expected = visibleCentre();
        }

        const std::set<Vellora::Node*> before = nodeSet();
        paste();
        const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
        ASSERT_EQ(pasted.size(), 3u);
        // Pasted nodes come by ascending copied id: the leader was added last.
        Vellora::Node* pastedLeader = pasted.back();
        // Looks for the leader by the rule itself, smallest x and then smallest y, so a paste that
        // put another node further left is noticed and not hidden by the order of the list.
        for (Vellora::Node* node : pasted) {
            if (node->pos().x() < pastedLeader->pos().x()
                || (node->pos().x() == pastedLeader->pos().x() && node->pos().y() < pastedLeader->pos().y()))
                pastedLeader = node;
        }
        EXPECT_EQ(pastedLeader->pos(), QPointF(expected));
        // The others keep their places relative to it.
        for (size_t i = 0; i < originals.size(); ++i) {
            // For the places above, the offsets from the leader are (200, 110) for the first node,
            // (0, 60) for the second and (0, 0) for the leader itself.
            const QPointF offset = originals[i]->pos() - leader->pos();
            EXPECT_TRUE(std::any_of(pasted.begin(), pasted.end(),
                                    [&](Vellora::Node* node) { return node->pos() == QPointF(expected) + offset; }))
                << "node " << i;
        }
    }
}

// Two nodes name one and the same resource, which is the case where a paste could be tempted to
// share it. Each of the two pastes must still give every node a new id and a resource of its own
// with the original's bytes.
TEST_F(CopyPaste, EveryPasteRegistersItsOwnResourcesAndIds)
{
    const QString png = magick("shared.png", "48x32", "gradient:yellow-green");
    if (png.isEmpty())
        GTEST_SKIP() << "ImageMagick is missing";
    Vellora::Node* first = addPicture(png, QPointF(0, 0));
    ASSERT_TRUE(first);
    Vellora::Node* second = director()->addNode(ImageOpen, nullptr);
    ASSERT_TRUE(second);
    const Vellora::ResourceId shared = resourceOf(first);
    const Vellora::ResourceId fresh = resourceOf(second);
    setResource(second, shared);
    // The second node now names the shared resource, so its former one is taken out of the store,
    // where no node refers to it any more.
    ResourceEngine::Get()->RemoveResource(fresh);
    select({first, second});
    copy();
    // One record per field, each with its own bytes.
    ASSERT_EQ(window->copiedNodeResources().size(), 2u);

    // Starting with the original's id, so a paste that merely reuses it fails the same check as
    // one that hands out an id twice.
    std::set<Vellora::ResourceId> seen = {shared};
    std::set<std::uint64_t> ids;
    for (Vellora::Node* node : graph()->nodes())
        ids.insert(node->id());
    const Stored original = storedOf(shared);
    std::optional<QPoint> previousTarget;
    for (const QPoint centre : {QPoint(600, 400), QPoint(1500, 900)}) {
        view()->centerOn(centre);
        const QPoint target = visibleCentre();
        // On the first pass the optional is empty and differs from any point. On the second, equal
        // targets would make the position check at the end of the loop meaningless, because the
        // first paste's place would satisfy it.
        ASSERT_NE(previousTarget, target);
        previousTarget = target;
        const std::set<Vellora::Node*> before = nodeSet();
        paste();
        const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
        ASSERT_EQ(pasted.size(), 2u);
        for (Vellora::Node* node : pasted) {
            EXPECT_TRUE(ids.insert(node->id()).second) << "id " << node->id() << " handed out twice";
            const Vellora::ResourceId id = resourceOf(node);
            EXPECT_TRUE(seen.insert(id).second) << "resource " << id.value << " handed out twice";
            const Stored stored = storedOf(id);
            ASSERT_TRUE(stored.found);
            EXPECT_EQ(stored.format, original.format);
            EXPECT_EQ(stored.data, original.data);
        }
        // Placed by this paste's own target, not next to the previous set.
        EXPECT_TRUE(std::any_of(pasted.begin(), pasted.end(),
                                [&](Vellora::Node* node) { return node->pos() == QPointF(target); }));
    }
}

TEST_F(CopyPaste, EachKindOfResourceComesBackAsANewOneOfItsKind)
{
    const QString png = magick("p.png", "33x21", "gradient:red-white");
    const QString jpeg = magick("j.jpg", "40x24", "gradient:blue-black");
    if (png.isEmpty() || jpeg.isEmpty())
        GTEST_SKIP() << "ImageMagick is missing";
    const QString raw = dng("r.dng");
    ASSERT_FALSE(raw.isEmpty());
    const Vellora::Image buffer = VelloraTest::NoiseImage(17, 9, 4);

    struct Case {
        const char* name;
        std::function<Vellora::Node*()> make;
        ResourceEngine::Format format;
    };
    // The nodes are made by functions so that each comes into being only when its case runs, and a
    // failure to make it is reported under that case's name.
    const Case cases[] = {
        {"PNG", [&] { return addPicture(png, QPointF(0, 0)); }, ResourceEngine::PNGFile},
        {"JPEG", [&] { return addPicture(jpeg, QPointF(0, 0)); }, ResourceEngine::JPEGFile},
        {"DNG", [&] { return addPicture(raw, QPointF(0, 0)); }, ResourceEngine::RawFile},
        {"in-memory buffer", [&] { return addBuffer(buffer, QPointF(0, 0)); }, ResourceEngine::ImageBuffer},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Vellora::Node* node = test.make();
        ASSERT_TRUE(node);
        const Vellora::ResourceId original = resourceOf(node);
        const Stored stored = storedOf(original);
        ASSERT_EQ(stored.format, test.format);
        select({node});
        copy();
        const std::set<Vellora::Node*> before = nodeSet();
        paste();
        const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
        ASSERT_EQ(pasted.size(), 1u);
        EXPECT_EQ(pasted[0]->name(), node->name());
        const Vellora::ResourceId copy = resourceOf(pasted[0]);
        EXPECT_NE(copy, original);
        const Stored copied = storedOf(copy);
        ASSERT_TRUE(copied.found);
        EXPECT_EQ(copied.format, test.format);
        EXPECT_EQ(copied.data, stored.data);
        EXPECT_EQ(copied.path, stored.path);
        // The bytes alone do not show that the new resource can be used, so both are decoded as
        // well; a failed decode counts as different.
        EXPECT_TRUE(samePixels(decoded(copy), decoded(original)));
        // A buffer copy is the copy's own, not the original's pixels.
        if (test.format == ResourceEngine::ImageBuffer) {
            // This compares addresses, the contents having been found equal just above. Both
            // decoded pictures stay alive until the comparison is over, so one cannot have taken
            // over the memory of the other.
            EXPECT_NE(decoded(copy)->data, decoded(original)->data);
        }
    }
}

// The node still names a resource that the store has lost, so the copy has no data to carry. The
// paste must then clear the field and not keep the old number, which may by now belong to another
// picture.
TEST_F(CopyPaste, AResourceThatCannotBeCarriedLeavesThePastedFieldEmpty)
{
    const QString png = magick("gone.png", "20x20", "gradient:red-blue");
    const QString other = magick("other.png", "30x10", "gradient:white-black");
    if (png.isEmpty() || other.isEmpty())
        GTEST_SKIP() << "ImageMagick is missing";
    Vellora::Node* node = addPicture(png, QPointF(0, 0));
    ASSERT_TRUE(node);
    const Vellora::ResourceId lost = resourceOf(node);
    // The store no longer holds it (as after a failed load of the document's images).
    ASSERT_TRUE(ResourceEngine::Get()->RemoveResource(lost));
    select({node});
    copy();
    EXPECT_TRUE(window->copiedNodeResources().empty());

    // The number is handed out again for another picture; a paste must not
    // show that one.
    std::set<Vellora::ResourceId> added;
    // Ends as soon as the lost number names the other picture. If eight additions do not bring it
    // back, the check below still runs, only without that collision.
    for (int i = 0; i < 8 && !added.count(lost); ++i) {
        Vellora::ResourceId id;
        ASSERT_TRUE(ResourceEngine::Get()->AddImage(other.toStdString(), id));
        added.insert(id);
    }
    const std::set<Vellora::Node*> before = nodeSet();
    paste();
    const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(resourceOf(pasted[0]), Vellora::ResourceId());
}

TEST_F(CopyPaste, ACopyPastedIntoAnotherOpenedProjectShowsItsImages)
{
    const QString png = magick("here.png", "64x40", "gradient:orange-purple");
    const QString jpeg = magick("there.jpg", "50x50", "gradient:cyan-navy");
    const QString elsewhere = magick("elsewhere.png", "30x30", "gradient:gray-white");
    if (png.isEmpty() || jpeg.isEmpty() || elsewhere.isEmpty())
        GTEST_SKIP() << "ImageMagick is missing";

    // The other project: one picture of its own, saved.
    ASSERT_TRUE(addPicture(elsewhere, QPointF(-200, -250)));
    renderNode()->setPos(350, -250);
    const QString project = temporaryRoot() + "/other.vellora";
    // The answers are set up before the call that brings up the dialogs, because save() returns
    // only after they have been dealt with.
    dialogs.answer(ModalDialogs::chooseFile(project));
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(window->save());

    window->newFile();
    Vellora::Node* a = addPicture(png, QPointF(0, 0));
    Vellora::Node* b = addPicture(jpeg, QPointF(260, 40));
    ASSERT_TRUE(a && b);
    // Decoded now, because opening the other project drops the resources of this document and the
    // originals can no longer be looked up for the comparison.
    const Vellora::ImagePtr pictureA = decoded(resourceOf(a));
    const Vellora::ImagePtr pictureB = decoded(resourceOf(b));
    select({a, b});
    copy();

    // Two dialogs in this order: first the unsaved document has to be given up, then the file is
    // chosen.
    dialogs.answer(ModalDialogs::press("Discard"));
    dialogs.answer(ModalDialogs::chooseFile(project));
    window->open();
    ASSERT_EQ(window->currentFilePath(), project);
    // The saved picture and the render node.
    ASSERT_EQ(graph()->nodes().size(), 2u);

    const std::set<Vellora::Node*> before = nodeSet();
    view()->fitAllNodes();
    paste();
    const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
    ASSERT_EQ(pasted.size(), 2u);
    // By ascending copied id: a, then b.
    EXPECT_TRUE(samePixels(decoded(resourceOf(pasted[0])), pictureA));
    EXPECT_TRUE(samePixels(decoded(resourceOf(pasted[1])), pictureB));
    // The pasted nodes are rendered and show their pictures.
    const auto thumbnailOf = [this](Vellora::Node* node) {
        Vellora::NodeData data;
        // The scheduler has no data for a node it has not yet rendered at this level; the null
        // picture returned then keeps the loop below waiting.
        if (!director()->renderScheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, node->id(), data))
            return Vellora::ImagePtr();
        return data.outputs.value("image").value<Vellora::ImagePtr>();
    };
    QSignalSpy progress(director(), &PixelGraphDirector::renderProgressChanged);
    // The thumbnails are looked at before each wait, since they may be there already and no
    // further signal would come. A wait that runs out fails the test instead of letting it hang.
    while (!thumbnailOf(pasted[0]) || !thumbnailOf(pasted[1]))
        ASSERT_TRUE(progress.wait(VelloraTest::HangTimeoutMs));
    for (Vellora::Node* node : pasted) {
        EXPECT_GT(thumbnailOf(node)->width, 0u);
        EXPECT_GT(thumbnailOf(node)->height, 0u);
    }
    view()->fitAllNodes();
    QCoreApplication::processEvents();
    EXPECT_FALSE(VelloraTest::saveScreenshot(*window).isEmpty());
}

TEST_F(CopyPaste, OneUndoTakesAPasteAwayAndGivesTheSelectionBack)
{
    Vellora::Node* a = director()->addNode(ColorProfile, nullptr);
    const QPointF elsewhere(300, 0);
    Vellora::Node* b = director()->addNode(ColorProfile, &elsewhere);
    ASSERT_TRUE(a && b);
    select({a});
    copy();
    // Selected after the copy, so that the selection to be restored (b and the render node)
    // differs both from what was copied and from what the paste selects.
    select({b, renderNode()});
    const std::vector<std::uint64_t> selectedBefore = {b->id(), renderNode()->id()};
    const auto selectedIds = [this] {
        std::vector<std::uint64_t> ids;
        for (Vellora::Node* node : graph()->selectedNodes())
            ids.push_back(node->id());
        return ids;
    };
    ASSERT_EQ(selectedIds(), selectedBefore);
    const size_t nodesBefore = graph()->nodes().size();
    const int steps = window->undoHistory().count();

    const std::set<Vellora::Node*> before = nodeSet();
    QSignalSpy firstSelected(director(), &PixelGraphDirector::selectedFirstNodeChanged);
    paste();
    EXPECT_EQ(window->undoHistory().count(), steps + 1);
    const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
    ASSERT_EQ(pasted.size(), 1u);
    // The id is kept because the undo removes the node, after which the pointer must no longer be
    // followed. It also serves to check that the redo brings the node back under the same id.
    const std::uint64_t pastedId = pasted[0]->id();
    EXPECT_EQ(selectedIds(), std::vector<std::uint64_t>{pastedId});
    // The new selection is reported once, with no empty selection on the way.
    ASSERT_EQ(firstSelected.count(), 1);
    EXPECT_EQ(firstSelected.first().at(0).value<std::uint64_t>(), pastedId);
    // The next edit's step starts from the graph with the paste and its selection.
    EXPECT_EQ(director()->storedSnapshot().getNodeIds(), director()->save().getNodeIds());
    EXPECT_EQ(director()->storedSnapshot().getSelectedNodeIds(), director()->save().getSelectedNodeIds());

    window->queueUndo();
    EXPECT_EQ(graph()->nodes().size(), nodesBefore);
    EXPECT_FALSE(graph()->findNodeById(pastedId));
    EXPECT_EQ(selectedIds(), selectedBefore);

    window->queueRedo();
    EXPECT_EQ(graph()->nodes().size(), nodesBefore + 1);
    EXPECT_TRUE(graph()->findNodeById(pastedId));
    EXPECT_EQ(selectedIds(), std::vector<std::uint64_t>{pastedId});
}

// A cut during a drag acts as a copy: the buffer takes the node, but the node stays in the graph
// and no undo step is added. Without a drag the same call also deletes it, as one step.
TEST_F(CopyPaste, CutTakesTheCopyAndDeletesUnlessANodeIsBeingDragged)
{
    for (const bool dragging : {true, false}) {
        SCOPED_TRACE(dragging ? "during a drag" : "no drag");
        Vellora::Node* kept = director()->addNode(ColorProfile, nullptr);
        const QPointF place(200, 100);
        Vellora::Node* cutNode = director()->addNode(ColorProfile, &place);
        ASSERT_TRUE(kept && cutNode);
        select({kept});
        // The buffer holds another node before the cut, so the checks below show that the cut
        // replaced it and did not just leave something there.
        copy();
        select({cutNode});
        const std::uint64_t cutId = cutNode->id();
        const int steps = window->undoHistory().count();
        if (dragging)
            director()->nodeMoved(cutNode, true);
        ASSERT_EQ(director()->isDragging(), dragging);

        cut();
        ASSERT_EQ(window->copiedNodes().nodes.size(), 1u);
        EXPECT_EQ(window->copiedNodes().nodes[0].id, cutId);
        EXPECT_EQ(bool(graph()->findNodeById(cutId)), dragging);
        EXPECT_EQ(window->undoHistory().count(), dragging ? steps : steps + 1);
        // The drag ends only after the checks above, so that nothing the finished move does to the
        // graph or its history is mistaken for an effect of the cut.
        if (dragging)
            director()->nodeMoveComplete(cutNode);
        // Either way the cut node can be pasted back.
        const std::set<Vellora::Node*> before = nodeSet();
        paste();
        EXPECT_EQ(nodesNotIn(before).size(), 1u);
    }
}

// Two linked nodes are put into a group that is fed by a third node outside it, and the group and
// that third node are copied. The children are not selected themselves and must come along with
// their group.
TEST_F(CopyPaste, ACopiedGroupComesBackWithItsChildrenAndTheirLinks)
{
    const QPointF left(0, 0);
    const QPointF right(250, 0);
    Vellora::Node* first = director()->addNode(ColorProfile, &left);
    Vellora::Node* second = director()->addNode(ColorProfile, &right);
    const QPointF further(-400, 0);
    Vellora::Node* outside = director()->addNode(ColorProfile, &further);
    ASSERT_TRUE(first && second && outside);
    ASSERT_TRUE(graph()->connectNodes(std::vector<Vellora::Node*>{outside, first, second}));
    select({first, second});
    director()->groupSelectedNodes();
    ASSERT_TRUE(first->isInGroupNode());
    Vellora::Node* group = first->groupNode();

    // The group's picture: its children by type, the links among the group
    // and them, and the group's pass-through rows.
    const auto shape = [](const NodeNetwork::State& state, std::uint64_t groupId) {
        const NodeNetwork::State::Node* record = state.getNodeById(groupId);
        std::multiset<QString> children;
        std::set<std::uint64_t> members = {groupId};
        for (const std::uint64_t child : record->children) {
            children.insert(state.getNodeById(child)->type);
            members.insert(child);
        }
        int links = 0;
        for (const auto& connection : state.connections)
            links += members.count(connection.inputNodeId) && members.count(connection.outputNodeId);
        return std::make_tuple(children, links, record->inputGroupFields.size(), record->outputGroupFields.size());
    };
    const auto original = shape(director()->save(), group->id());
    ASSERT_EQ(std::get<0>(original).size(), 2u);

    select({group, outside});
    copy();
    const std::set<Vellora::Node*> before = nodeSet();
    paste();
    const std::vector<Vellora::Node*> pasted = nodesNotIn(before);
    // The group, its two children and the outside node.
    ASSERT_EQ(pasted.size(), 4u);
    Vellora::Node* pastedGroup = nullptr;
    for (Vellora::Node* node : pasted) {
        if (node->isGroupNode())
            pastedGroup = node;
    }
    ASSERT_TRUE(pastedGroup);
    const NodeNetwork::State after = director()->save();
    EXPECT_EQ(shape(after, pastedGroup->id()), original);
    // The link from the copied outside node into the group is made again.
    const bool fedFromOutside = std::any_of(after.connections.begin(), after.connections.end(), [&](const auto& c) {
        // Looks for a link into the pasted group from a pasted node that is in no group. That
        // leaves out the children, whose links to the group's own output rows also end at the
        // group, and the original outside node, which is not among the pasted ones.
        return c.inputNodeId == pastedGroup->id() && graph()->findNodeById(c.outputNodeId)
            && !graph()->findNodeById(c.outputNodeId)->isInGroupNode()
            && std::count(pasted.begin(), pasted.end(), graph()->findNodeById(c.outputNodeId));
    });
    EXPECT_TRUE(fedFromOutside);
    // Only the top level is selected, and so in the snapshot the next edit starts from.
    for (Vellora::Node* node : graph()->selectedNodes())
        EXPECT_FALSE(node->isInGroupNode());
    // The pasted group and the pasted outside node.
    EXPECT_EQ(graph()->selectedNodes().size(), 2u);
    EXPECT_EQ(director()->storedSnapshot().getSelectedNodeIds(), after.getSelectedNodeIds());
}

// Adds, edits, selections, copies, cuts, pastes, undo, redo, saving and
// opening, and new documents in random order: nothing is pushed while a step
// is undone or redone, the store never loses an image the graph shows, and
// once the history is gone it holds exactly those images.
TEST_F(CopyPaste, RandomRunsKeepExactlyTheImagesTheGraphAndItsHistoryName)
{
    const QString png = magick("r.png", "24x16", "gradient:red-blue");
    const QString jpeg = magick("r.jpg", "16x24", "gradient:green-white");
    if (png.isEmpty() || jpeg.isEmpty())
        GTEST_SKIP() << "ImageMagick is missing";
    const QString raw = dng("r.dng");
    ASSERT_FALSE(raw.isEmpty());
    const QString project = temporaryRoot() + "/random-%1.vellora";
    int projects = 0;

    // Anything that would reach the undo stack while a step is undone.
    bool undoing = false;
    int pushedWhileUndoing = 0;
    const auto watch = [&] {
        if (undoing)
            ++pushedWhileUndoing;
    };
    // The connections end with this object. It is declared after the flag and the counter that the
    // function refers to, so it goes before them, and the window, which outlives the test body,
    // cannot call into variables that are gone.
    QObject context;
    QObject::connect(director(), &PixelGraphDirector::newUndoCommand, &context, watch);
    QObject::connect(director(), &PixelGraphDirector::beginUndoMacro, &context, watch);
    QObject::connect(director(), &PixelGraphDirector::endUndoMacro, &context, watch);
    QObject::connect(view(), &PixelGraphicsView::beginUndoMacro, &context, watch);
    QObject::connect(view(), &PixelGraphicsView::endUndoMacro, &context, watch);
    QObject::connect(window->canvasModeController(), &ModeController::requestPushUndoCommand, &context, watch);

    const auto liveResources = [this] {
        const std::vector<Vellora::ResourceId> ids = ResourceIdsOf(director()->save());
        std::set<Vellora::ResourceId> live(ids.begin(), ids.end());
        // An empty field names the default id, which stands for no image and would otherwise be
        // looked up in the store.
        live.erase(Vellora::ResourceId());
        return live;
    };

    // Left by whatever ran before in this process; an opened project drops them.
    const std::set<Vellora::ResourceId> earlier = storedResources();
    const auto storedNow = [&earlier] {
        std::set<Vellora::ResourceId> ids = storedResources();
        for (const Vellora::ResourceId id : earlier)
            ids.erase(id);
        return ids;
    };

    // Fixed seeds make a failing run repeatable. The window is not reset between them, so each run
    // continues with the graph, the copy buffer and the file the one before left behind.
    for (const unsigned int seed : {7u, 8u, 9u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Gives 0 to count - 1; count must not be zero.
        const auto pick = [&random](int count) { return int(random() % unsigned(count)); };
        for (int step = 0; step < 80; ++step) {
            std::vector<Vellora::Node*> nodes;
            for (Vellora::Node* node : graph()->nodes()) {
                if (node != renderNode())
                    nodes.push_back(node);
            }
            const auto anyNode = [&] { return nodes[size_t(pick(int(nodes.size())))]; };
            // With fewer than two nodes besides the render node the step adds a picture, so
            // anyNode() never has to choose from an empty list. Otherwise the numbers 0 to 11 are
            // drawn, and paste, undo and redo-free steps alike get their share from the cases
            // below, with 11 left to the default.
            const int operation = nodes.size() < 2 ? 0 : pick(12);
            const QPointF place(pick(900) - 450, pick(600) - 300);
            switch (operation) {
            case 0: {
                const QString files[] = {png, jpeg, raw};
                const int kind = pick(4);
                if (kind == 3)
                    addBuffer(VelloraTest::NoiseImage(unsigned(1 + pick(6)), 3, unsigned(step)), place);
                else
                    addPicture(files[kind], place);
                break;
            }
            case 1: {
                Vellora::Node* node = anyNode();
                // setResource() needs a node that has the field.
                if (node->inputIndexOfFieldByName(ResourceField) < 0)
                    break;
                Vellora::ResourceId id;
                // The image that is replaced stays in the store, since an undo can bring it back.
                // It may go only when the history no longer names it, which the comparison after
                // the run checks.
                ASSERT_TRUE(ResourceEngine::Get()->AddImageBuffer(VelloraTest::NoiseImage(2, 2, unsigned(step)), id));
                setResource(node, id);
                director()->nodeEditedEvent(node);
                break;
            }
            case 2: {
                std::vector<Vellora::Node*> chosen;
                for (Vellora::Node* node : nodes) {
                    // Each node is taken with a chance of about one in three. The choice may come
                    // out empty, so copy and cut are also tried with nothing selected.
                    if (pick(3) == 0)
                        chosen.push_back(node);
                }
                select(chosen);
                break;
            }
            case 3:
                copy();
                break;
            case 4:
                cut();
                break;
            case 5:
            case 6:
                paste();
                break;
            case 7:
            case 8:
                // The flag covers just the call, which is enough because queueUndo() has done its
                // work when it returns. An undo with nothing left to undo can occur here as well.
                undoing = true;
                window->queueUndo();
                undoing = false;
                break;
            case 9:
                undoing = true;
                window->queueRedo();
                undoing = false;
                break;
            case 10: {
                // A new name each time: the file dialog would ask before replacing.
                if (window->currentFilePath().isEmpty())
                    dialogs.answer(ModalDialogs::chooseFile(project.arg(++projects)));
                dialogs.answer(ModalDialogs::leaveOpen());
                ASSERT_TRUE(window->save());
                // The file just saved is opened again, so the graph is replaced by its stored
                // form. After the save nothing is left to discard, and only the file dialog needs
                // an answer.
                const QString saved = window->currentFilePath();
                dialogs.answer(ModalDialogs::chooseFile(saved));
                window->open();
                ASSERT_EQ(window->currentFilePath(), saved);
                break;
            }
            default:
                // An answer is prepared only when the window will ask; with a clean history no
                // dialog comes up to use it.
                if (!window->undoHistory().isClean())
                    dialogs.answer(ModalDialogs::press("Discard"));
                window->newFile();
                break;
            }
            // After each step only losses are looked for. The store may hold more than the graph
            // shows at this point, because the undo history also names images.
            for (const Vellora::ResourceId id : liveResources())
                ASSERT_TRUE(storedOf(id).found) << "step " << step << ", operation " << operation << ", id " << id.value;
        }
        // With the history gone, only the graph still names images, so the two sets must now be
        // equal. The copy buffer does not count, as it carries its own data and each paste
        // registers new resources from it.
        window->undoHistory().clear();
        EXPECT_EQ(storedNow(), liveResources());
    }
    EXPECT_EQ(pushedWhileUndoing, 0);
}

