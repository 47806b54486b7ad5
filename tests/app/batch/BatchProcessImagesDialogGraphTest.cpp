// The "Graph" tab of the batch dialog on a live graph of the real core
// plug-in's nodes: the picking order of Image Open and Raw Image Open nodes
// (collapsed groups standing in for their children), the rows shown for each
// kind, the crops beside the combo boxes, clicks in the picture through real
// mouse events, the initial zoom and zooming about the centre, a graph too
// large to draw, and the picked nodes reaching the input list's previews.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <vector>

#include "app/batch/BatchProcessImagesDialog.h"
#include "app/batch/BatchProcessImagesGraphLabel.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "core/widgets/Palettes.h"
#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/app/export/GraphPictureFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using NodeNetwork::GroupNode;
using VelloraTest::LiveGraph;
using Vellora::Node;

namespace {

// Type names handed to LiveGraph::add, which creates the nodes from them.
const QString ImageOpen = QStringLiteral("imageopen");
const QString RawImageOpen = QStringLiteral("rawimageopen");

// Reduces nodes to their ids so that a failed comparison prints readable numbers instead of
// pointer values. The order is kept, which is what the picking tests compare.
std::vector<unsigned long> Ids(const std::vector<Node*>& nodes)
{
    std::vector<unsigned long> ids;
    for (const Node* node : nodes)
        ids.push_back(node->id());
    return ids;
}

// The tab's parts, found as a person finds them.
struct GraphTab {
    // Walks the form once and keeps what it finds, so rows, boxes and crops are a snapshot of the
    // dialog at this moment. The form must exist and have a QFormLayout, as neither is checked
    // here.
    explicit GraphTab(BatchProcessImagesDialog& dialog)
        : form(dialog.findChild<QWidget*>(QStringLiteral("batchdialog_graphtab_formscrollarea_widget")))
        , formArea(dialog.findChild<QScrollArea*>(QStringLiteral("batchdialog_graphtab_formscrollarea")))
        , pictureArea(dialog.findChild<QScrollArea*>(QStringLiteral("batchdialog_graphtab_graphscrollarea")))
        , picture(dialog.findChild<BatchProcessImagesGraphLabel*>())
    {
        auto* layout = qobject_cast<QFormLayout*>(form->layout());
        for (int row = 0; row < layout->rowCount(); ++row) {
            // A row either has a label with its field or one widget spanning both columns. For a
            // spanning row the label item is null, so the label tells the two kinds apart below.
            QLayoutItem* label = layout->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* field = layout->itemAt(row, QFormLayout::FieldRole);
            QLayoutItem* spanning = layout->itemAt(row, QFormLayout::SpanningRole);
            if (label)
                rows << qobject_cast<QLabel*>(label->widget())->text();
            // The label test comes first for two reasons: rows may still be empty, and on a
            // spanning row rows.last() would be the text of an earlier row, which would then
            // overwrite the box already found.
            if (label && rows.last() == QLatin1String("Image Open Node"))
                imageOpenBox = qobject_cast<QComboBox*>(field->widget());
            if (label && rows.last() == QLatin1String("Raw Image Open Node"))
                rawBox = qobject_cast<QComboBox*>(field->widget());
            if (spanning)
                crops.push_back(qobject_cast<QLabel*>(spanning->widget()));
        }
        // The zoom box is recognised by its first entry, as the numbered boxes start with "1". The
        // count is checked before the entry is read, because a box may be empty.
        for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
            if (box->count() > 0 && box->itemText(0) == QLatin1String("5%"))
                zoom = box;
        }
        // As the user would: the "Images" tab comes first.
        auto* tabs = dialog.findChild<QTabWidget*>();
        // A tab widget shows one page at a time. Until "Graph" is current, the crops report
        // themselves as invisible even in a shown window.
        for (int index = 0; index < tabs->count(); ++index) {
            if (tabs->tabText(index) == QLatin1String("Graph"))
                tabs->setCurrentIndex(index);
        }
    }

    // A null box gives an empty list, so a missing combo box ends in a failed comparison and not
    // in a crash.
    QStringList items(const QComboBox* box) const
    {
        QStringList texts;
        for (int i = 0; box && i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    // The widgets belong to the dialog, so a GraphTab must not be used after its dialog is gone.
    // The tests declare the dialog first, which destroys it last.
    QWidget* form;
    QScrollArea* formArea;
    QScrollArea* pictureArea;
    BatchProcessImagesGraphLabel* picture;
    // Label texts from top to bottom; spanning rows add nothing here.
    QStringList rows;
    // Stays null when the form has no "Image Open Node" row, as in a graph with raw nodes alone.
    // The same goes for rawBox and its row.
    QComboBox* imageOpenBox = nullptr;
    QComboBox* rawBox = nullptr;
    // The image-open crop, then the raw one.
    std::vector<QLabel*> crops;
    QComboBox* zoom = nullptr;
};

// The three ids the dialog reports, bundled so that one comparison covers them all. The tests
// expect 0 for a kind the graph does not have.
struct Details {
    unsigned long render = 0, imageOpen = 0, raw = 0;
    bool operator==(const Details& o) const { return render == o.render && imageOpen == o.imageOpen && raw == o.raw; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Details. A failure then reads like "(1, 3, 0)" instead of a dump of bytes.
void PrintTo(const Details& d, std::ostream* stream)
{
    *stream << "(" << d.render << ", " << d.imageOpen << ", " << d.raw << ")";
}

// Looks for an exact match, alpha included, so a blended shade of the colour does not count. A
// null image has no rows and gives false, which is why the crop test asserts a non-null image
// before relying on it.
bool Contains(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                return true;
        }
    }
    return false;
}

// The ids come back through reference parameters, and Details starts them at 0, so nothing
// uninitialised is ever compared.
Details DetailsOf(const BatchProcessImagesDialog& dialog)
{
    Details d;
    dialog.renderingDetails(d.render, d.imageOpen, d.raw);
    return d;
}

// show() returns before the window is on screen, so this waits for the expose. It gives false
// after the timeout; the callers assert on it because visibility checks and mouse events mean
// little in an unexposed window.
bool shown(QWidget& window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs);
}

// GoogleTest builds a new fixture for every test, so each starts with a fresh live graph. The
// tests that loop over cases make a LiveGraph per case instead, which keeps one case's nodes out
// of the next.
class BatchGraphTab : public ::testing::Test {
protected:
    BatchGraphTab() { VelloraTest::UseDarkTheme(); }

    // The dialog works on pointers into live. As a local of the test body it is destroyed before
    // the fixture, so the graph outlives it. The tests add their nodes before calling this.
    std::unique_ptr<BatchProcessImagesDialog> open()
    {
        return std::make_unique<BatchProcessImagesDialog>(&live.graph, &live.scene, &live.view);
    }

    // Where the node's middle shows in the picture widget: the picture's
    // pixel (0, 0) lies 10 units above and left of the nodes.
    QPoint shownAt(const Node* node, const BatchProcessImagesGraphLabel* picture) const
    {
        // The origin comes from where the nodes are now, so the result holds as long as none has
        // moved since the picture was drawn. With bounds starting at (-2, -2) the origin is (-12,
        // -12); a node centred at (500, 60) is then at (512, 72) in the picture, and at scale 0.5
        // shows at (256, 36).
        const QPointF origin = live.graph.nodesBoundingRect().topLeft() - QPointF(10, 10);
        const QPointF middle = node->sceneBoundingRect().center() - origin;
        return (middle * picture->pixmapScale()).toPoint();
    }

    LiveGraph live;
};

} // namespace

// Calls the static search directly, with no dialog involved. The render node lies further left and
// higher than the others, so it would come first in the list if it were wrongly taken for an
// image-open node.
TEST_F(BatchGraphTab, NodesArePickedLeftToRightThenTopToBottomThenById)
{
    struct Case {
        const char* name;
        std::vector<QPointF> imageOpens;
        std::vector<int> expected; // indexes into imageOpens
    };
    // In the last case (0, -100) is the highest node but comes last, since y counts only between
    // equal x: (-5, -10), (-5, 0), (0, -100). The second case relies on ids rising in the order
    // the nodes are made.
    const Case cases[] = {
        {"by x, then y", {{300, 0}, {100, 50}, {100, 20}}, {2, 1, 0}},
        {"equal places by id", {{100, 20}, {100, 20}, {50, 400}}, {2, 0, 1}},
        {"negative places", {{-5, 0}, {-5, -10}, {0, -100}}, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveGraph graph;
        graph.add(QStringLiteral("render"), {-400, -400});
        std::vector<Node*> made;
        for (const QPointF& at : c.imageOpens)
            made.push_back(graph.add(ImageOpen, at));
        Node* raw = graph.add(RawImageOpen, {0, 0});
        std::vector<Node*> expected;
        for (int index : c.expected)
            expected.push_back(made[std::size_t(index)]);

        std::vector<Node*> imageOpens;
        // Filled beforehand with the very node the search will find. The id is then expected
        // twice, which shows that the search neither clears the list nor drops duplicates.
        std::vector<Node*> raws{raw};
        BatchProcessImagesDialog::findImageOpenNodes(&graph.graph, imageOpens, raws);
        EXPECT_EQ(Ids(imageOpens), Ids(expected));
        // Appended to what was there.
        EXPECT_EQ(Ids(raws), (std::vector<unsigned long>{raw->id(), raw->id()}));
    }
}

// The nodes are made in exactly the reverse of the expected order, so picking by age or id would
// fail here.
TEST_F(BatchGraphTab, NumberedComboBoxesPickInThatOrder)
{
    Node* render = live.add(QStringLiteral("render"), {600, 0});
    Node* right = live.add(ImageOpen, {300, 0});
    Node* lower = live.add(ImageOpen, {100, 50});
    Node* upper = live.add(ImageOpen, {100, 20});
    auto dialog = open();
    GraphTab tab(*dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Batch Process Images"));
    EXPECT_EQ(dialog->minimumSize(), QSize(900, 640));
    auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Graph"));
    EXPECT_EQ(tab.rows, QStringList{QStringLiteral("Image Open Node")});
    EXPECT_EQ(tab.items(tab.imageOpenBox), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(tab.items(tab.zoom), (QStringList{"5%", "10%", "25%", "50%", "100%"}));
    EXPECT_EQ(tab.pictureArea->styleSheet(),
              QStringLiteral("QWidget#batchdialog_graphtab_graphscrollarea { background-color: #0e0e0e; }"));

    // The first entry is selected from the start: (100, 20) comes before (100, 50), and both
    // before (300, 0). The raw id is 0, as the graph has no such node.
    EXPECT_EQ(DetailsOf(*dialog), (Details{render->id(), upper->id(), 0}));
    tab.imageOpenBox->setCurrentIndex(1);
    EXPECT_EQ(DetailsOf(*dialog), (Details{render->id(), lower->id(), 0}));
    tab.imageOpenBox->setCurrentIndex(2);
    EXPECT_EQ(DetailsOf(*dialog), (Details{render->id(), right->id(), 0}));
}

// Each kind's row, crop visibility, crop picture and reported id must agree with whether the graph
// has a node of that kind.
TEST_F(BatchGraphTab, RowsAndCropsOnlyForTheKindsTheGraphHas)
{
    struct Case {
        const char* name;
        bool imageOpen, raw;
        QStringList rows;
    };
    const Case cases[] = {
        {"both", true, true, {"Image Open Node", "Raw Image Open Node"}},
        {"image open only", true, false, {"Image Open Node"}},
        {"raw only", false, true, {"Raw Image Open Node"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveGraph graph;
        Node* render = graph.add(QStringLiteral("render"), {400, 0});
        Node* open = c.imageOpen ? graph.add(ImageOpen, {0, 0}) : nullptr;
        Node* raw = c.raw ? graph.add(RawImageOpen, {0, 300}) : nullptr;
        BatchProcessImagesDialog dialog(&graph.graph, &graph.scene, &graph.view);
        // Shown before the crops are checked, because isVisible() is false for any child of a
        // window that is not shown.
        ASSERT_TRUE(shown(dialog));
        GraphTab tab(dialog);
        EXPECT_EQ(tab.rows, c.rows);
        // Both crop labels are in the form whatever the graph holds; the one for a missing kind is
        // hidden and has no picture.
        ASSERT_EQ(tab.crops.size(), 2u);
        EXPECT_EQ(tab.crops[0]->isVisible(), c.imageOpen);
        EXPECT_EQ(tab.crops[1]->isVisible(), c.raw);
        EXPECT_EQ(!tab.crops[0]->pixmap(Qt::ReturnByValue).isNull(), c.imageOpen);
        EXPECT_EQ(!tab.crops[1]->pixmap(Qt::ReturnByValue).isNull(), c.raw);
        EXPECT_EQ(DetailsOf(dialog), (Details{render->id(), open ? open->id() : 0, raw ? raw->id() : 0}));
        // The form side fits without a horizontal scroll bar.
        EXPECT_GE(tab.formArea->minimumWidth(), tab.form->sizeHint().width());
    }
}

// Follows a click all the way: mouse event, node under the point, combo box index, and finally the
// ids the dialog reports. Checking the index as well as the id shows that box and picture stay in
// step.
TEST_F(BatchGraphTab, ClicksInThePicturePickThroughTheComboBoxes)
{
    live.add(QStringLiteral("render"), {900, 0});
    Node* first = live.add(ImageOpen, {0, 0});
    Node* second = live.add(ImageOpen, {400, 0});
    Node* raw = live.add(RawImageOpen, {0, 350});
    auto dialog = open();
    GraphTab tab(*dialog);
    ASSERT_TRUE(shown(*dialog));
    ASSERT_EQ(tab.imageOpenBox->currentIndex(), 0);

    // Pressed on one node and released on another: nothing.
    VelloraTest::mousePress(tab.picture, shownAt(second, tab.picture));
    VelloraTest::mouseRelease(tab.picture, shownAt(raw, tab.picture));
    // Had the press alone been enough, the second node would be picked by now.
    EXPECT_EQ(DetailsOf(*dialog).imageOpen, first->id());
    EXPECT_EQ(DetailsOf(*dialog).raw, raw->id());

    VelloraTest::mouseClick(tab.picture, shownAt(second, tab.picture));
    EXPECT_EQ(tab.imageOpenBox->currentIndex(), 1);
    EXPECT_EQ(DetailsOf(*dialog).imageOpen, second->id());

    // The hovered node lights up; screenshot with one picked and one hovered.
    VelloraTest::mouseMove(tab.picture, shownAt(first, tab.picture));
    EXPECT_EQ(tab.picture->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("picked-and-hovered")).isEmpty());

    // The second node is still the picked one, so this click has to move the choice back.
    VelloraTest::mouseClick(tab.picture, shownAt(first, tab.picture));
    EXPECT_EQ(DetailsOf(*dialog).imageOpen, first->id());
}

TEST_F(BatchGraphTab, RawNodeIsPickedWithoutAnyImageOpenNode)
{
    Node* render = live.add(QStringLiteral("render"), {900, 0});
    Node* rawA = live.add(RawImageOpen, {0, 0});
    Node* rawB = live.add(RawImageOpen, {400, 0});
    auto dialog = open();
    GraphTab tab(*dialog);
    ASSERT_TRUE(shown(*dialog));
    EXPECT_EQ(DetailsOf(*dialog), (Details{render->id(), 0, rawA->id()}));
    VelloraTest::mouseClick(tab.picture, shownAt(rawB, tab.picture));
    EXPECT_EQ(tab.rawBox->currentIndex(), 1);
    EXPECT_EQ(DetailsOf(*dialog), (Details{render->id(), 0, rawB->id()}));
}

// The group at x 100, the outside node at 150 and the inside node at 600 are placed so that the
// order flips: inside comes first while the group is collapsed and second once it is expanded.
TEST_F(BatchGraphTab, CollapsedGroupStandsInForItsNode)
{
    live.add(QStringLiteral("render"), {900, 0});
    Node* outside = live.add(ImageOpen, {150, 0});
    Node* inside = live.add(ImageOpen, {600, 300});
    GroupNode* group = live.group({inside}, {100, 300}, false);
    ASSERT_EQ(inside->groupNode(), group);
    ASSERT_GT(inside->scenePos().x(), 150) << "expanded, the node itself would come second";

    auto dialog = open();
    GraphTab tab(*dialog);
    ASSERT_TRUE(shown(*dialog));
    // Ordered by the group's place.
    EXPECT_EQ(DetailsOf(*dialog).imageOpen, inside->id());
    tab.imageOpenBox->setCurrentIndex(1);
    EXPECT_EQ(DetailsOf(*dialog).imageOpen, outside->id());

    // Outlined and cropped by the group's rectangle (10 pixels around it, corners inclusive).
    const QRectF groupRect = group->mapToScene(group->rect()).boundingRect();
    // The same sum as shownAt, but for the group's rectangle: subtracting an origin 10 units up
    // and left is the same as adding (10, 10). shownAt(inside) would use the hidden node's own
    // rectangle instead of the group's.
    const QPointF groupMiddle = groupRect.center() - live.graph.nodesBoundingRect().topLeft() + QPointF(10, 10);
    // The answer is the id of the node inside, not that of the group drawn there.
    EXPECT_EQ(tab.picture->nodeAtPoint((groupMiddle * tab.picture->pixmapScale()).toPoint()), inside->id());
    tab.imageOpenBox->setCurrentIndex(0);
    const QSize crop = tab.crops[0]->pixmap(Qt::ReturnByValue).size();
    // 10 pixels on either side, plus one because both corners are counted: a group 200 wide gives
    // a crop of 221. The tolerance takes up the rounding of fractional edges.
    EXPECT_NEAR(crop.width(), groupRect.width() + 21, 1.0);
    EXPECT_NEAR(crop.height(), groupRect.height() + 21, 1.0);
    // The minimum size follows the crop, so the layout cannot squeeze the label and cut the
    // picture off.
    EXPECT_EQ(tab.crops[0]->minimumSize(), crop);

    // Clicked where the group shows: the hidden node is picked.
    tab.imageOpenBox->setCurrentIndex(1);
    VelloraTest::mouseClick(tab.picture, (groupMiddle * tab.picture->pixmapScale()).toPoint());
    EXPECT_EQ(DetailsOf(*dialog).imageOpen, inside->id());

    // Expanded, the node counts by its own place.
    group->setExpanded(true);
    // Searched afresh, so this part does not depend on the open dialog noticing that the group was
    // expanded.
    std::vector<Node*> imageOpens, raws;
    BatchProcessImagesDialog::findImageOpenNodes(&live.graph, imageOpens, raws);
    EXPECT_EQ(Ids(imageOpens), (std::vector<unsigned long>{outside->id(), inside->id()}));
}

TEST_F(BatchGraphTab, CropIsTheNodeWithItsMarginAndRedPastThePicture)
{
    live.add(QStringLiteral("render"), {0, 0});
    Node* first = live.add(ImageOpen, {400, 0});
    Node* rightmost = live.add(ImageOpen, {700, 0});
    auto dialog = open();
    GraphTab tab(*dialog);
    const QImage crop = tab.crops[0]->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(crop.isNull());
    // Measured from the node's rect(), which leaves out the margin that its bounding rectangle
    // adds.
    const QRectF box = first->mapToScene(first->rect()).boundingRect();
    EXPECT_NEAR(crop.width(), box.width() + 21, 1.0);
    EXPECT_NEAR(crop.height(), box.height() + 21, 1.0);
    EXPECT_EQ(tab.crops[0]->minimumSize(), crop.size());
    EXPECT_FALSE(Contains(crop, QColor(Qt::red)));

    // Moved after the picture was drawn, the node's crop reaches past the
    // picture's right edge: that part is red, the rest is the picture.
    rightmost->moveBy(50, 0);
    // Changing the index cuts a new crop: its place comes from where the node is now, its pixels
    // from the picture drawn earlier.
    tab.imageOpenBox->setCurrentIndex(1);
    const QImage past = tab.crops[0]->pixmap(Qt::ReturnByValue).toImage();
    // Moved by 50, the node's crop ends 60 to the right of the node's old edge, while the picture
    // ended 12 to the right of it. That leaves about 48 red columns. The checks at 48 and 50 from
    // the right skip the column between them, where rounding could decide.
    const int middle = past.height() / 2;
    EXPECT_EQ(past.pixelColor(past.width() - 1, middle), QColor(Qt::red));
    // The picture ended 2 units (the node's bounding margin) and 10 pixels right of the node.
    EXPECT_EQ(past.pixelColor(past.width() - 48, middle), QColor(Qt::red));
    EXPECT_NE(past.pixelColor(past.width() - 50, middle), QColor(Qt::red));
    EXPECT_NE(past.pixelColor(2, middle), QColor(Qt::red));
}

// Expects the largest zoom step at which the picture fits. It is read without showing the dialog,
// so the choice cannot depend on the real size of the window.
TEST_F(BatchGraphTab, InitialZoomFitsThePictureInto559By493)
{
    struct Case {
        const char* name;
        QSizeF span; // of the nodes; the picture is 20 larger
        const char* zoom;
    };
    // 560 is one pixel too wide for 100%, so 50% follows. 5000 is still 1250 at 25% but 500 at
    // 10%. 12000 at 5% is 600, which does not fit either: the smallest step is used when none
    // fits.
    const Case cases[] = {
        {"559 x 493", {539, 473}, "100%"},
        {"560 wide", {540, 300}, "50%"},
        {"5000 x 400", {4980, 380}, "10%"},
        {"12000 wide", {11980, 380}, "5%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveGraph graph;
        graph.add(ImageOpen, {0, 0});
        graph.stretchTo(graph.add(QStringLiteral("render"), {c.span.width() / 2, c.span.height() / 2}),
                        c.span.width(), c.span.height());
        BatchProcessImagesDialog dialog(&graph.graph, &graph.scene, &graph.view);
        GraphTab tab(dialog);
        const QSize pictureSize = (c.span + QSizeF(20, 20)).toSize();
        // Asserted first, since the expected zoom means nothing unless the stretched node gave the
        // picture the intended size.
        ASSERT_EQ(tab.picture->pixmap(Qt::ReturnByValue).size(), pictureSize);
        EXPECT_EQ(tab.zoom->currentText(), QString::fromLatin1(c.zoom));
        // "50%" becomes 0.5, and a 560 x 320 picture must then be shown at 280 x 160.
        const float zoom = QString::fromLatin1(c.zoom).remove('%').toFloat() / 100;
        EXPECT_EQ(tab.picture->size(), QSize(qRound(pictureSize.width() * zoom), qRound(pictureSize.height() * zoom)));
    }
}

TEST_F(BatchGraphTab, ZoomKeepsTheMiddleOfTheView)
{
    live.add(ImageOpen, {0, 0});
    // The nodes span 3980 and the picture adds 10 on each side, which makes the 4000 asserted
    // below and round numbers at every zoom step used.
    live.stretchTo(live.add(QStringLiteral("render"), {2000, 100}), 3980, 380);
    auto dialog = open();
    GraphTab tab(*dialog);
    dialog->resize(1200, 800);
    ASSERT_TRUE(shown(*dialog));
    ASSERT_EQ(tab.picture->pixmap(Qt::ReturnByValue).width(), 4000);
    tab.zoom->setCurrentText(QStringLiteral("25%"));
    ASSERT_EQ(tab.picture->width(), 1000);
    // A view 200 pixels wide.
    tab.pictureArea->setFixedWidth(tab.pictureArea->width() - tab.pictureArea->viewport()->width() + 200);
    // Lets the layout apply the new width; the scroll bar's page step would otherwise still be
    // that of the old view.
    QCoreApplication::processEvents();
    QScrollBar* bar = tab.pictureArea->horizontalScrollBar();
    ASSERT_EQ(bar->pageStep(), 200);
    // The view covers 100 to 300 of 1000 pixels, so its middle is at 200, one fifth of the way. At
    // 50% the picture is 2000 wide and that fifth lies at 400, so the view has to start at 300.
    bar->setValue(100);
    tab.zoom->setCurrentText(QStringLiteral("50%"));
    EXPECT_EQ(tab.picture->width(), 2000);
    EXPECT_EQ(bar->value(), 300);
}

// With a node at (40000, 40000) no picture is made, yet the combo box must go on working. Without
// a picture the scale is 0, and asking for a node at a point gives 0, meaning none.
TEST_F(BatchGraphTab, GraphTooLargeToDrawStillPicks)
{
    Node* render = live.add(QStringLiteral("render"), {0, 0});
    Node* near = live.add(ImageOpen, {100, 0});
    Node* far = live.add(ImageOpen, {40000, 40000});
    auto dialog = open();
    GraphTab tab(*dialog);
    ASSERT_TRUE(shown(*dialog));
    EXPECT_TRUE(tab.picture->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(tab.picture->pixmapScale(), 0.0f);
    EXPECT_EQ(tab.picture->nodeAtPoint({0, 0}), 0u);
    EXPECT_TRUE(tab.crops[0]->pixmap(Qt::ReturnByValue).isNull());
    const int before = tab.pictureArea->horizontalScrollBar()->value();
    // Keeping the middle of the view is worked out from the picture's size, so without a picture a
    // zoom change must leave the scroll position alone.
    for (const QString& zoom : {QStringLiteral("5%"), QStringLiteral("50%"), QStringLiteral("100%")}) {
        tab.zoom->setCurrentText(zoom);
        EXPECT_EQ(tab.pictureArea->horizontalScrollBar()->value(), before);
    }
    EXPECT_EQ(DetailsOf(*dialog), (Details{render->id(), near->id(), 0}));
    tab.imageOpenBox->setCurrentIndex(1);
    EXPECT_EQ(DetailsOf(*dialog), (Details{render->id(), far->id(), 0}));
}

// Both nodes lie at x 0, so y decides and the wired one comes first. The other is not connected to
// the render node, and picking it must still put its id into the preview requests.
TEST_F(BatchGraphTab, PickReachesTheInputListPreviews)
{
    Node* render = live.add(QStringLiteral("render"), {600, 0});
    Node* fed = live.add(ImageOpen, {0, 0});
    Node* aside = live.add(ImageOpen, {0, 400});
    live.graph.connectNodes(fed, fed->outputAnchorOfFieldByName(QStringLiteral("image")), render,
                            render->inputAnchorOfFieldByName(QStringLiteral("image")));
    const QString input = VelloraTest::MakeSolidPicture(QStringLiteral("input.png"), QStringLiteral("red"));
    if (input.isEmpty())
        GTEST_SKIP() << "ImageMagick is not installed (tools/install-deps.sh installs it)";

    auto dialog = open();
    GraphTab tab(*dialog);
    auto* model = dialog->findChild<BatchProcessImagesInputModel*>();
    ASSERT_NE(model, nullptr);
    std::vector<std::uint64_t> requested;
    // Connected before the image is added, so that the first request cannot be missed. The render
    // id must be the same in every request, while the open ids are collected for the checks below.
    QObject::connect(model, &BatchProcessImagesInputModel::queuePreviewThumbnail, model,
                     [&](const QString&, ResourceEngine::Format, const NodeNetwork::State&, std::uint64_t renderId,
                         std::uint64_t openId, Vellora::ThreadedOperationStatus*) {
                         EXPECT_EQ(renderId, render->id());
                         requested.push_back(openId);
                     });
    const auto asked = [&](std::uint64_t id) {
        return std::find(requested.begin(), requested.end(), id) != requested.end();
    };
    model->appendImageFile(input, ResourceEngine::PNGFile);
    ASSERT_TRUE(VelloraTest::WaitUntil(*model, [&] { return asked(fed->id()); }));
    // Checked before the pick changes; otherwise a request for this node below would not prove
    // that the pick caused it.
    EXPECT_FALSE(asked(aside->id()));

    // No image is added here: the change of index alone has to make the list ask again for the
    // image it already holds.
    tab.imageOpenBox->setCurrentIndex(1);
    ASSERT_TRUE(VelloraTest::WaitUntil(*model, [&] { return asked(aside->id()); }));
    // Waits for the previews to finish, so the test does not end while one is still loading.
    ASSERT_TRUE(VelloraTest::WaitUntil(*model, [&] { return VelloraTest::AllLoaded(*model); }));
}
