// The picture of the node graph: its size from the nodes and the padding, the
// grid counted from the picture's corner, the checkerboard only in the
// preview, selection highlights and items behind the graph left out of the
// picture and given back afterwards, the watermark in the corner; and the
// dialog: its grid-colour rows, the file written beside the target and
// renamed, read back with QImage and ImageMagick, and the failure box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QTest>

#include <random>

#include "app/export/ExportGraphDialog.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/color/ColorPushButton.h"
#include "tests/app/export/GraphPictureFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Privileges.h"
#include "tests/support/Screenshots.h"

using VelloraTest::LiveGraph;
using VelloraTest::ModalDialogs;
using VelloraTest::ToolOutput;

namespace {

// Stands for the dialog's starting background too: a later test expects the colour button to hold
// this value before anyone has touched it.
const QColor Background = StylePalette::CanvasBackground;
const QColor Transparent(0, 0, 0, 0);

// An aggregate that is filled by position: Options{c.padding} sets the padding alone and leaves
// the other defaults, while the random test passes all five values. Reordering the fields would
// silently change what those calls mean, since an int or a bool converts without an error in
// places.
struct Options {
    int padding = 100;
    bool checkerboard = false;
    QColor background = Background;
    bool grid = false;
    bool watermark = false;
};

// Draws through the dialog's static function, so no dialog has to be opened. The two grid colours
// are fixed to the palette's, which is why the grid probes can compare against GridMajor and
// GridMinor directly.
QImage Render(LiveGraph& live, const Options& o)
{
    return ExportGraphDialog::renderGraphImage(&live.graph, &live.scene, o.padding, o.checkerboard, o.background,
                                               o.grid, StylePalette::GridMajor, StylePalette::GridMinor, o.watermark);
}

// The scene drawn as it is now, without the picture's preparations.
QImage SceneAsItIs(LiveGraph& live)
{
    // The nodes' bounds without padding, so this image is smaller than one from Render and the two
    // can't be compared with each other. It is meant for comparing the same scene before and after
    // a render, selection highlights included.
    const QRectF source = live.graph.nodesBoundingRect();
    QImage image(source.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    live.scene.render(&painter, QRectF(), source);
    return image;
}

// Looks for an exact match, alpha included, so it finds solid areas of a colour but not blended
// edges. A null image has no rows and gives false.
bool Contains(const QImage& image, QColor colour)
{
    // Taken out of the premultiplied form once, before the loops, so that pixelColor reads plain
    // channel values.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (argb.pixelColor(x, y) == colour)
                return true;
        }
    }
    return false;
}

// Brought to the premultiplied form that Render's pictures have, because MarkDifference compares
// stored channel values. The image is null if the file can't be read, so the caller asserts on
// that first.
QImage Watermark()
{
    return VelloraTest::Premultiplied(
        QImage(Vellora::Platform::IconsDirectory() + QStringLiteral("vellora_watermark.png")));
}

// Largest channel difference between `picture` at (x, y) and `mark` at (x + dx, y + dy) over the picture.
int MarkDifference(const QImage& picture, const QImage& mark, int dx, int dy)
{
    int worst = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The offset shifts the picture into the mark's coordinates. With a mark 200 wide and
            // a picture 40 wide, dx is 160: picture column 0 is held against mark column 160, and
            // column 39 against 199, the mark's last.
            const int mx = x + dx;
            const int my = y + dy;
            // Outside the mark a fully transparent pixel is expected, so a stray drawing there
            // counts as a difference. The test of the bounds also keeps pixel() from being asked
            // for a coordinate the mark doesn't have.
            const QRgb expected = mark.rect().contains(mx, my) ? mark.pixel(mx, my) : 0u;
            const QRgb got = picture.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(got) - qRed(expected)), std::abs(qGreen(got) - qGreen(expected)),
                              std::abs(qBlue(got) - qBlue(expected)), std::abs(qAlpha(got) - qAlpha(expected))});
        }
    }
    return worst;
}

// An image-open node at the top left and a render node placed so that the
// two span width x height scene units.
void TwoNodesSpanning(LiveGraph& live, qreal width, qreal height, QPointF topLeft = {0, 0})
{
    // The first node fixes the top left corner and the second is stretched to the opposite one.
    // For 800 x 600 at (0, 0) the render node starts at (400, 300) and has to reach (800, 600).
    live.add(QStringLiteral("imageopen"), topLeft);
    Vellora::Node* render = live.add(QStringLiteral("render"), topLeft + QPointF(width / 2, height / 2));
    live.stretchTo(render, width, height);
}

// The dialog's controls, found as a person finds them: by their labels.
struct DialogControls {
    // Borrows pointers to widgets the dialog owns, so it must not outlive the dialog. The scroll
    // area's widget has to be a QLabel, or preview ends up null.
    explicit DialogControls(ExportGraphDialog& dialog)
        : form(dialog.findChild<QFormLayout*>())
        , padding(VelloraTest::RowControl<QSpinBox>(dialog, QStringLiteral("Padding")))
        , background(VelloraTest::RowControl<Vellora::ColorPushButton>(dialog, QStringLiteral("Background Color")))
        , preview(qobject_cast<QLabel*>(dialog.findChild<QScrollArea*>()->widget()))
    {
        // Check boxes carry their own text instead of a row label, so they are matched by it
        // exactly. A renamed box leaves its pointer null, which the grid test asserts on before
        // using either.
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
            if (box->text() == QLatin1String("Background Grid"))
                grid = box;
            else if (box->text() == QLatin1String("Vellora Watermark"))
                watermark = box;
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("Export"))
                exportButton = button;
        }
    }

    // Each row's label text, or the check box's text for a row without label.
    QStringList rows() const
    {
        // Reads the layout as it stands at the call, so rows taken out by the grid check box are
        // missing from the list and the order is the order on screen.
        QStringList texts;
        for (int row = 0; row < form->rowCount(); ++row) {
            // A row has either a label beside its field or one item across both columns. The label
            // is asked for first, and a row with neither adds nothing to the list.
            QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* spanning = form->itemAt(row, QFormLayout::SpanningRole);
            if (label)
                texts << qobject_cast<QLabel*>(label->widget())->text();
            else if (spanning)
                texts << qobject_cast<QCheckBox*>(spanning->widget())->text();
        }
        return texts;
    }

    QFormLayout* form;
    QSpinBox* padding;
    Vellora::ColorPushButton* background;
    QLabel* preview;
    // These defaults are in place before the constructor's body runs, so a control its loops don't
    // find stays null instead of undefined.
    QCheckBox* grid = nullptr;
    QCheckBox* watermark = nullptr;
    QPushButton* exportButton = nullptr;
};

// The title is shared by the failures tested below, but FailureText is not: an unknown suffix gets
// a message of its own that names the file.
const QString FailureTitle = QStringLiteral("Export Graph Image Failed");
const QString FailureText = QStringLiteral("Unable to save to file system. Please make sure you have available disk "
                                           "space and the required permissions and then try again.");

} // namespace

// The picture is the nodes' bounds plus the padding on both sides: 800 + 2 * 100 = 1000 wide and
// 600 + 2 * 100 = 800 high. A size with nothing in it, or one too large for an image, must give a
// null picture.
TEST(GraphPicture, SizeComesFromTheNodesAndThePadding)
{
    struct Case {
        const char* name;
        QSizeF span; // empty: no nodes
        int padding;
        QSize expected; // empty: a null picture
    };
    // In the fractional case 800.75 + 2 * 10 = 820.75 becomes 820, where rounding would give 821.
    // The last case asks for 40200 pixels a side, over six gigabytes at four bytes a pixel. An
    // empty pair of braces makes an invalid size, for which isEmpty() is true.
    const Case cases[] = {
        {"800 x 600 with the default padding", {800, 600}, 100, {1000, 800}},
        {"800 x 600 without padding", {800, 600}, 0, {800, 600}},
        {"fractional span is truncated", {800.75, 600.5}, 10, {820, 620}},
        {"no nodes", {}, 100, {200, 200}},
        {"no nodes, no padding", {}, 0, {}},
        {"past the image limit", {40000, 40000}, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveGraph live;
        // The nodes start at a negative, fractional position, so a size that wrongly depended on
        // where the graph lies in the scene would show up here.
        if (!c.span.isEmpty())
            TwoNodesSpanning(live, c.span.width(), c.span.height(), {-37.25, 12.5});
        const QImage picture = Render(live, Options{c.padding});
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(picture.isNull());
        } else {
            EXPECT_EQ(picture.size(), c.expected);
            EXPECT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
        }
    }
}

TEST(GraphPicture, GridIsCountedFromThePictureCorner)
{
    // With the nodes at (17, 300) and a padding of 100 the picture's corner is scene point (-83,
    // 200). Lines counted from the scene's origin would fall on picture columns 1, 42 and 83, so
    // the probes at 41 and 42 would both fail.
    LiveGraph live;
    // Nowhere near a multiple of the grid's spacing in the scene.
    TwoNodesSpanning(live, 800, 600, {17, 300});
    Options o;
    o.grid = true;
    const QImage picture = Render(live, o);
    ASSERT_EQ(picture.size(), QSize(1000, 800));
    // In the padding above and left of the nodes.
    const struct {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{41, 50}, StylePalette::GridMinor}, {{82, 50}, StylePalette::GridMinor},
        {{205, 50}, StylePalette::GridMajor}, {{0, 50}, StylePalette::GridMajor},
        {{60, 50}, Background},              {{40, 50}, Background},
        {{42, 50}, Background},              {{60, 41}, StylePalette::GridMinor},
        {{60, 205}, StylePalette::GridMajor}, {{60, 0}, StylePalette::GridMajor},
    };
    // The probes stay clear of the nodes, which begin at (100, 100) in the picture: those in row
    // 50 lie above them and those in column 60 lie to their left.
    for (const auto& probe : probes)
        EXPECT_EQ(picture.pixelColor(probe.at), probe.colour) << probe.at.x() << ", " << probe.at.y();
}

TEST(GraphPicture, CheckerboardShowsOnlyThroughATranslucentBackground)
{
    LiveGraph live;
    TwoNodesSpanning(live, 300, 200);
    Options o;
    o.background = Transparent;
    // Without the checkerboard a transparent background stays transparent, which is what an
    // exported file needs.
    EXPECT_EQ(Render(live, o).pixelColor(5, 5), Transparent);
    o.checkerboard = true;
    const QImage checkered = Render(live, o);
    // Two cells apart in one row: both checkerboard colours.
    QSet<QRgb> colours{checkered.pixel(5, 5), checkered.pixel(37, 5)};
    // Compared as a set, so it doesn't matter which of the two cells is the light one, only that
    // the two colours differ and are these.
    EXPECT_EQ(colours, (QSet<QRgb>{qRgb(208, 208, 208), qRgb(129, 129, 129)}));
    // The checkerboard is still switched on here; an opaque background has to cover it completely.
    o.background = QColor(255, 0, 0, 255);
    EXPECT_EQ(Render(live, o).pixelColor(5, 5), QColor(255, 0, 0));
}

// Both reference images are taken before anything is selected. The render of the selected graph
// must match the plain picture pixel for pixel, and the scene drawn afterwards must match the
// selected one, so hiding the highlight may not cost the selection.
TEST(GraphPicture, SelectionIsLeftOutAndKept)
{
    LiveGraph live;
    TwoNodesSpanning(live, 500, 300);
    Vellora::Node* open = live.graph.nodes().front();
    const QImage plainScene = SceneAsItIs(live);
    const QImage plain = Render(live, Options{});

    live.graph.selectNodes({open}, false);
    ASSERT_TRUE(open->isSelected());
    const QImage selectedScene = SceneAsItIs(live);
    // Guards the comparisons below: if selecting changed nothing on screen, they would pass
    // without proving anything.
    ASSERT_NE(selectedScene, plainScene) << "a selected node looks selected";
    ASSERT_TRUE(Contains(selectedScene, StylePalette::Highlight));

    EXPECT_EQ(Render(live, Options{}), plain);
    EXPECT_EQ(SceneAsItIs(live), selectedScene) << "the highlight is back afterwards";
    EXPECT_TRUE(open->isSelected());
}

TEST(GraphPicture, ItemsBehindTheGraphAreLeftOutAndGivenBack)
{
    LiveGraph live;
    TwoNodesSpanning(live, 400, 300);
    // The same area as the default picture with its padding of 100, so picture pixel (x, y) is
    // bounds.topLeft() + (x, y). The green square covers 10 to 40 and is probed at (20, 20); the
    // magenta one covers 50 to 80 across and is probed at (60, 20).
    const QRectF bounds = live.graph.nodesBoundingRect().adjusted(-100, -100, 100, 100);
    // A canvas under everything, one already hidden, one that is not behind
    // the graph, and a low child of a shown item.
    auto* canvas = live.scene.addRect(bounds, Qt::NoPen, QColor(255, 0, 0));
    // Far enough down to count as behind the graph, while -10 further on is not. The low child
    // must stay as well, because its Z value only orders it within its parent and says nothing
    // about the scene.
    canvas->setZValue(-100);
    auto* hiddenCanvas = live.scene.addRect(bounds, Qt::NoPen, QColor(0, 0, 255));
    hiddenCanvas->setZValue(-60);
    hiddenCanvas->hide();
    auto* front = live.scene.addRect(QRectF(bounds.topLeft() + QPointF(10, 10), QSizeF(30, 30)), Qt::NoPen,
                                     QColor(0, 255, 0));
    front->setZValue(-10);
    auto* child = new QGraphicsRectItem(QRectF(bounds.topLeft() + QPointF(50, 10), QSizeF(30, 30)), front);
    child->setBrush(QColor(255, 0, 255));
    child->setPen(Qt::NoPen);
    child->setZValue(-100);
    // Focus in a field of a node: the picture shows no cursor. Focus needs an active scene.
    live.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&live.view, VelloraTest::HangTimeoutMs));
    QApplication::setActiveWindow(&live.view);
    ASSERT_TRUE(live.scene.isActive());
    auto* focused = live.scene.addRect(QRectF(bounds.topLeft(), QSizeF(5, 5)));
    focused->setFlag(QGraphicsItem::ItemIsFocusable);
    live.scene.setFocusItem(focused);
    // Without this check the last expectation would hold trivially, since a scene that never had
    // focus also ends with none.
    ASSERT_EQ(live.scene.focusItem(), focused);

    const QImage picture = Render(live, Options{});
    EXPECT_FALSE(Contains(picture, QColor(255, 0, 0)));
    EXPECT_FALSE(Contains(picture, QColor(0, 0, 255)));
    EXPECT_EQ(picture.pixelColor(20, 20), QColor(0, 255, 0));
    EXPECT_EQ(picture.pixelColor(60, 20), QColor(255, 0, 255));

    EXPECT_TRUE(canvas->isVisible());
    EXPECT_FALSE(hiddenCanvas->isVisible()) << "hidden before, hidden after";
    EXPECT_TRUE(front->isVisible());
    EXPECT_TRUE(child->isVisible());
    // Focus is the one thing not given back: rendering clears it and leaves it cleared.
    EXPECT_EQ(live.scene.focusItem(), nullptr);
}

// Builds twelve random scenes, renders each with random options and checks that visibility,
// selection highlights and drawing are unchanged. The seed is traced, so a failing scene can be
// built again by itself.
TEST(GraphPicture, RandomScenesComeBackAsTheyWereButForTheFocus)
{
    const QString types[] = {QStringLiteral("imageopen"), QStringLiteral("rawimageopen"),
                             QStringLiteral("colorprofile"), QStringLiteral("softproof")};
    // Values on both sides of -50 and exactly on it, so that an error of one step at the boundary
    // between behind and among the nodes has a chance to show.
    const qreal lowZ[] = {-200, -100, -51, -50, -49, 0};
    for (unsigned int seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Gives 0 to n - 1. n must not be 0, so the calls that pass a container's size first make
        // sure that it isn't empty.
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        LiveGraph live;
        live.view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&live.view, VelloraTest::HangTimeoutMs));
        QApplication::setActiveWindow(&live.view);

        std::vector<Vellora::Node*> topLevel;
        // At least one node, so the picture has a size even when the random padding is 0 and can
        // be expected not to be null.
        const int count = 1 + pick(10);
        for (int i = 0; i < count; ++i)
            topLevel.push_back(live.add(types[pick(4)], QPointF(pick(3000) - 1500, pick(2000) - 1000)));
        // Some nodes folded into groups, expanded or not.
        for (int g = pick(3); g > 0 && topLevel.size() > 1; --g) {
            std::vector<Vellora::Node*> members;
            for (int m = 1 + pick(2); m > 0 && !topLevel.empty(); --m) {
                const std::size_t at = std::size_t(pick(int(topLevel.size())));
                members.push_back(topLevel[at]);
                // Taken out of the top level so that no node joins two groups. The new group is
                // put back in its place, so a later round may fold one group into another.
                topLevel.erase(topLevel.begin() + long(at));
            }
            topLevel.push_back(live.group(members, QPointF(pick(3000) - 1500, pick(2000) - 1000), pick(2) == 0));
        }
        std::vector<Vellora::Node*> selected;
        for (Vellora::Node* node : topLevel) {
            if (pick(2) == 0)
                selected.push_back(node);
        }
        live.graph.selectNodes(selected, false);
        // Items behind and among the nodes, some hidden, some with children.
        const QRectF bounds = live.graph.nodesBoundingRect();
        for (int i = pick(6); i > 0; --i) {
            auto* item = live.scene.addRect(bounds.adjusted(pick(200), pick(200), -pick(200), -pick(200)), Qt::NoPen,
                                            QColor(pick(256), pick(256), pick(256)));
            item->setZValue(lowZ[pick(6)]);
            item->setVisible(pick(3) != 0);
            if (pick(2) == 0)
                new QGraphicsRectItem(QRectF(bounds.topLeft(), QSizeF(20, 20)), item);
        }
        // Focus somewhere that takes it (a group's title editor, a field), if anywhere.
        std::vector<QGraphicsItem*> focusable;
        for (QGraphicsItem* item : live.scene.items()) {
            if (item->isVisible() && item->isEnabled() && (item->flags() & QGraphicsItem::ItemIsFocusable))
                focusable.push_back(item);
        }
        // Null if nothing can take focus; the scene is then rendered without any, which
        // setFocusItem accepts.
        QGraphicsItem* focus = focusable.empty() ? nullptr : focusable[std::size_t(pick(int(focusable.size())))];

        // The scene as it must look afterwards: as now, without the focus.
        live.scene.setFocusItem(nullptr);
        // Drawn with the focus removed because rendering doesn't restore it, and a focused editor
        // may look different. The focus is set again right after, so that the render has one to
        // clear.
        const QImage expected = SceneAsItIs(live);
        live.scene.setFocusItem(focus);
        QHash<QGraphicsItem*, bool> visible;
        for (QGraphicsItem* item : live.scene.items())
            visible.insert(item, item->isVisible());

        // Filled by position in the order of Options' fields: padding 0 to 199, checkerboard, a
        // background of any opacity, grid, watermark.
        const Options o{pick(200), pick(2) == 0, QColor(pick(256), pick(256), pick(256), pick(256)), pick(2) == 0,
                        pick(2) == 0};
        const QImage picture = Render(live, o);
        EXPECT_FALSE(picture.isNull());

        EXPECT_EQ(live.scene.focusItem(), nullptr);
        // The fallback is the opposite of the item's present state, so an item that wasn't in the
        // scene before the render fails the comparison instead of slipping through.
        for (QGraphicsItem* item : live.scene.items())
            EXPECT_EQ(item->isVisible(), visible.value(item, !item->isVisible())) << item->type();
        EXPECT_EQ(SceneAsItIs(live), expected) << "selection highlights and items as before";
    }
}

TEST(GraphPicture, WatermarkMeetsTheBottomRightCorner)
{
    const QImage mark = Watermark();
    ASSERT_FALSE(mark.isNull());
    Options o;
    o.background = Transparent;
    o.watermark = true;
    {
        SCOPED_TRACE("inside the picture");
        LiveGraph live;
        TwoNodesSpanning(live, 800, 600);
        const QImage picture = Render(live, o);
        ASSERT_EQ(picture.size(), QSize(1000, 800));
        // The nodes end at row 700 of 800, so a mark less than 100 high touches only transparent
        // padding and can be compared directly, with nothing blended beneath it.
        ASSERT_LT(mark.height(), 100) << "the corner lies in the padding";
        const QRect corner(picture.width() - mark.width(), picture.height() - mark.height(), mark.width(),
                           mark.height());
        // One step per channel is allowed for rounding when the mark is blended in.
        EXPECT_LE(MarkDifference(picture.copy(corner), mark, 0, 0), 1);
        // Above it the padding is still empty.
        EXPECT_EQ(picture.pixelColor(corner.right(), corner.top() - 1), Transparent);
    }
    {
        SCOPED_TRACE("larger than the picture: clipped at the top and left");
        LiveGraph live;
        // No nodes and a padding of 20 make a 40 x 40 picture. The mark keeps its bottom right
        // corner on the picture's, so only its last 40 columns and rows are seen.
        o.padding = 20;
        const QImage picture = Render(live, o);
        ASSERT_EQ(picture.size(), QSize(40, 40));
        EXPECT_LE(MarkDifference(picture, mark, mark.width() - 40, mark.height() - 40), 1);
    }
}

TEST(GraphPicture, MissingWatermarkDrawsNothing)
{
    // The data directory is now the empty working directory.
    QFile debug(QDir::current().filePath(QStringLiteral("vellora_debug.txt")));
    ASSERT_TRUE(debug.open(QIODevice::WriteOnly));
    debug.close();
    LiveGraph live;
    Options o;
    // Twice 50 with no nodes gives the 100 x 100 of the image compared below, which also rules out
    // a null picture.
    o.padding = 50;
    o.background = Transparent;
    o.watermark = true;
    const QImage picture = Render(live, o);
    QImage empty(100, 100, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    EXPECT_EQ(picture, empty);
}

// gtest builds a new fixture for each test, so nodes added in one don't reach the next. The
// dialogs under test are locals of the test bodies and are gone before live, whose graph, scene
// and view they point to.
class ExportGraphDialogTest : public ::testing::Test {
protected:
    ExportGraphDialogTest() { VelloraTest::UseDarkTheme(); }

    // Only builds the path; a test that wants a folder there makes it itself.
    QString target(const QString& name) const { return QDir(VelloraTest::temporaryRoot()).filePath(name); }

    LiveGraph live;
    ModalDialogs dialogs;
};

TEST_F(ExportGraphDialogTest, GridRowsFollowTheCheckBoxInPlaceWithTheirColours)
{
    TwoNodesSpanning(live, 800, 600);
    live.graph.selectNodes({live.graph.nodes().front()}, false);
    ExportGraphDialog dialog(target(QStringLiteral("graph.png")), &live.graph, &live.scene, &live.view);
    DialogControls controls(dialog);
    ASSERT_NE(controls.grid, nullptr);
    ASSERT_NE(controls.watermark, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export Graph Settings"));
    EXPECT_EQ(controls.padding->value(), 100);
    EXPECT_EQ(controls.padding->maximum(), 1000);
    EXPECT_EQ(controls.background->qColor(), Background) << "the view's background";
    EXPECT_TRUE(controls.grid->isChecked());
    EXPECT_TRUE(controls.watermark->isChecked());

    const QStringList allRows{"Padding",          "Background Color", "Background Grid",
                              "Grid Major Color", "Grid Minor Color", "Vellora Watermark"};
    EXPECT_EQ(controls.rows(), allRows);
    auto* major = VelloraTest::RowControl<Vellora::ColorPushButton>(dialog, QStringLiteral("Grid Major Color"));
    auto* minor = VelloraTest::RowControl<Vellora::ColorPushButton>(dialog, QStringLiteral("Grid Minor Color"));
    ASSERT_TRUE(major && minor);
    EXPECT_EQ(major->qColor(), StylePalette::GridMajor);
    EXPECT_EQ(minor->qColor(), StylePalette::GridMinor);
    // A colour that isn't the default, so that the checks after the rows return can tell a kept
    // button from a newly made one.
    major->setColor(QColor(90, 60, 30, 200));

    dialog.resize(1000, 600);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, VelloraTest::HangTimeoutMs));
    dialog.refreshPreview();
    const QImage withGrid = controls.preview->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_FALSE(withGrid.isNull());
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog, QStringLiteral("grid-on")).isEmpty());

    controls.grid->setChecked(false);
    // Delivers just the pending layout requests, so the form settles without running the event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(controls.rows(), (QStringList{"Padding", "Background Color", "Background Grid", "Vellora Watermark"}));
    EXPECT_FALSE(major->isVisible());
    EXPECT_FALSE(minor->isVisible());
    // refreshPreview() isn't called again after the check box changes, so the preview has to
    // follow it by itself.
    EXPECT_NE(controls.preview->pixmap(Qt::ReturnByValue).toImage(), withGrid);
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog, QStringLiteral("grid-off")).isEmpty());

    controls.grid->setChecked(true);
    EXPECT_EQ(controls.rows(), allRows);
    // The very same widget must come back into the row, not a new one, and the preview must then
    // equal the first image, custom colour included.
    EXPECT_EQ(VelloraTest::RowControl<Vellora::ColorPushButton>(dialog, QStringLiteral("Grid Major Color")), major);
    EXPECT_TRUE(major->isVisible());
    EXPECT_EQ(major->qColor(), QColor(90, 60, 30, 200));
    EXPECT_EQ(minor->qColor(), StylePalette::GridMinor);
    EXPECT_EQ(controls.preview->pixmap(Qt::ReturnByValue).toImage(), withGrid);
}

TEST_F(ExportGraphDialogTest, PreviewIsScaledIntoItsArea)
{
    TwoNodesSpanning(live, 800, 600);
    ExportGraphDialog dialog(target(QStringLiteral("graph.png")), &live.graph, &live.scene, &live.view);
    DialogControls controls(dialog);
    dialog.resize(900, 500);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, VelloraTest::HangTimeoutMs));
    auto* area = dialog.findChild<QScrollArea*>();
    // The viewport's size as it would be without scroll bars, so the expected room doesn't depend
    // on whether any are showing.
    const QSize room = area->maximumViewportSize();
    const QSize shown = controls.preview->size();
    EXPECT_EQ(controls.preview->pixmap(Qt::ReturnByValue).size(), shown);
    // 1000 x 800 kept in proportion, filling the room inside the frame on
    // one side, without scroll bars.
    EXPECT_TRUE(shown.width() == room.width() || shown.height() == room.height()) << shown.width() << "x"
                                                                                  << shown.height();
    EXPECT_LE(shown.width(), room.width());
    EXPECT_LE(shown.height(), room.height());
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    // Whole pixels can't keep the ratio exactly: 501 x 400 gives 1.2525 instead of 1.25, which is
    // within the tolerance.
    EXPECT_NEAR(double(shown.width()) / shown.height(), 1000.0 / 800.0, 0.01);
}

TEST_F(ExportGraphDialogTest, ExportWritesThePictureUnderTheTypedName)
{
    struct Case {
        const char* name;
        const char* format; // as identify names it
    };
    const Case cases[] = {{"graph.png", "PNG"}, {"graph", "PNG"}, {"graph.PNG", "PNG"}, {"graph.jpg", "JPEG"}};
    TwoNodesSpanning(live, 800, 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each name, so that listing it shows that the export left its one file and
        // no temporary one beside it.
        const QString folder = target(QString::fromLatin1(c.name) + QStringLiteral(".d"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QString::fromLatin1(c.name));
        ExportGraphDialog dialog(path, &live.graph, &live.scene, &live.view);
        DialogControls controls(dialog);
        // Set for the JPEG as well, but only the PNG can keep it, so transparency is checked for
        // that format alone.
        controls.background->setColor(Transparent);
        dialog.show();
        controls.exportButton->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialogs.shown().empty());
        EXPECT_EQ(VelloraTest::FilesIn(folder), QStringList{QString::fromLatin1(c.name)});
        EXPECT_EQ(ToolOutput(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), path}),
                  QStringLiteral("%1 1000 800").arg(QString::fromLatin1(c.format)));
        const QImage read(path);
        ASSERT_EQ(read.size(), QSize(1000, 800));
        if (QString::fromLatin1(c.format) == QLatin1String("PNG")) {
            // Transparent around the nodes, and the nodes drawn.
            EXPECT_EQ(ToolOutput(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%[channels]"),
                                                              path}),
                      QStringLiteral("srgba"));
            EXPECT_EQ(read.pixelColor(5, 5).alpha(), 0);
            // Padding is 100, so (110, 110) lies ten pixels inside the first node, while (5, 5)
            // lies in the empty margin.
            EXPECT_EQ(read.pixelColor(110, 110).alpha(), 255);
        }
    }
}

// A name whose suffix no writer knows is refused with the failure box that
// names it: no file of another format's bytes under that name, and a file
// already there stays as it was.
TEST_F(ExportGraphDialogTest, AnUnknownSuffixIsRefusedNotWrittenAsPNG)
{
    TwoNodesSpanning(live, 300, 200);
    const QString folder = target(QStringLiteral("unknown"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString existing = QDir(folder).filePath(QStringLiteral("old.pdf"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(existing, {'o', 'l', 'd'}));
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"graph.svg", "Unable to save \"graph.svg\": Vellora cannot write pictures as \".svg\" files. Please choose "
                      "a name ending in \".png\" and then try again."},
        {"old.pdf", "Unable to save \"old.pdf\": Vellora cannot write pictures as \".pdf\" files. Please choose a "
                    "name ending in \".png\" and then try again."},
        {"graph.Unknown", "Unable to save \"graph.Unknown\": Vellora cannot write pictures as \".Unknown\" files. "
                          "Please choose a name ending in \".png\" and then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportGraphDialog dialog(QDir(folder).filePath(c.name), &live.graph, &live.scene, &live.view);
        DialogControls controls(dialog);
        dialog.show();
        // The record of boxes grows over the loop, so each round checks for exactly one more than
        // before.
        const std::size_t before = dialogs.shown().size();
        // Set up before the click, because the click opens a modal box and doesn't return until
        // that is answered.
        dialogs.answer(ModalDialogs::pressAfterScreenshot(QStringLiteral("OK"), QString(c.name)));
        controls.exportButton->click();
        ASSERT_EQ(dialogs.shown().size(), before + 1);
        EXPECT_EQ(dialogs.shown().back().title, FailureTitle);
        EXPECT_EQ(dialogs.shown().back().text, c.text);
        // The dialog closes as accepted even though nothing was written; the failure box is the
        // only sign of it.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(VelloraTest::FilesIn(folder), QStringList{QStringLiteral("old.pdf")});
    EXPECT_EQ(VelloraTest::FileBytes(existing), QByteArray("old"));
}

// A link at the chosen name is replaced by the picture; what it leads to,
// a file or nothing, stays as it was.
TEST_F(ExportGraphDialogTest, ExportReplacesALinkNeverWhatItLeadsTo)
{
    TwoNodesSpanning(live, 300, 200);
    const VelloraTest::LinksOutOfFolder links(VelloraTest::temporaryRoot(), "live.png", "dangling.png");
    ASSERT_TRUE(links.made);
    for (const char* name : {"live.png", "dangling.png"}) {
        SCOPED_TRACE(name);
        const QString path = links.out + "/" + name;
        ExportGraphDialog dialog(path, &live.graph, &live.scene, &live.view);
        DialogControls controls(dialog);
        dialog.show();
        controls.exportButton->click();
        EXPECT_TRUE(dialogs.shown().empty());
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        // 300 + 2 * 100 by 200 + 2 * 100, read through the path that was a link before the export.
        EXPECT_EQ(QImage(path).size(), QSize(500, 400));
    }
    EXPECT_TRUE(links.victimUntouched());
}

TEST_F(ExportGraphDialogTest, NothingToDrawShowsTheFailureAndStillAccepts)
{
    const QString path = target(QStringLiteral("empty.png"));
    ExportGraphDialog dialog(path, &live.graph, &live.scene, &live.view);
    DialogControls controls(dialog);
    // An empty graph still gives a 200 x 200 picture at the default padding; only with 0 is there
    // nothing to draw or save.
    controls.padding->setValue(0);
    dialog.show();
    dialogs.answer(ModalDialogs::press(QStringLiteral("OK")));
    controls.exportButton->click();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, FailureTitle);
    EXPECT_EQ(dialogs.shown()[0].text, FailureText);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ExportGraphDialogTest, FailedWriteKeepsTheOldFileAndLeavesNoOther)
{
    const QString folder = target(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("graph.png"));
    {
        // The inner block closes the file, so its bytes are on disk before the folder is locked.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the picture exported last week");
    }
    // Without write permission no file can be created in the folder or renamed over the old one.
    // Reading and entering stay allowed for others, so the checks at the end still work after the
    // change of user.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    QString why;
    // Root ignores permission bits, so the export would succeed with them. This has to come after
    // the folder, the file and the permissions are set up, since those steps need the rights being
    // given up.
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();

    TwoNodesSpanning(live, 300, 200);
    ExportGraphDialog dialog(path, &live.graph, &live.scene, &live.view);
    DialogControls controls(dialog);
    dialog.show();
    dialogs.answer(ModalDialogs::press(QStringLiteral("OK")));
    controls.exportButton->click();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, FailureTitle);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The old bytes and the single name in the folder show that the failed export neither
    // truncated the target nor left a partial file.
    EXPECT_EQ(VelloraTest::FileBytes(path), QByteArray("the picture exported last week"));
    EXPECT_EQ(VelloraTest::FilesIn(folder), QStringList{QStringLiteral("graph.png")});
}
