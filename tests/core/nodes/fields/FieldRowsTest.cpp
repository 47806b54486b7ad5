// Field rows: measures taken from the 13-pixel application font, anchor
// placement, label positions in the rendered scene, the once-only scene hook
// and the size hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPointer>

#include <array>
#include <memory>
#include <vector>

#include "core/nodes/Anchor.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/fields/LabelField.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/nodes/OutputField.h"
#include "core/widgets/Palettes.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/Screenshots.h"

using namespace Vellora;

namespace {

// Works out row measures from the 13-pixel application font and compares input, output, label and
// hidden rows with them. Parent holds the item that rows and anchors are made under and deletes
// them with it, while RecordingInput counts the scene hook and stores what the size hook receives.
// Geometry is checked through setSize and the resulting rectangles and anchor positions; label
// positions are read from a rendered image, by searching each row's band for pixels that differ
// from the background. The last test uses guarded pointers to show that rows and anchors die with
// their parent item or scene.
QFontMetricsF fieldMetrics()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    return QFontMetricsF(font);
}

// Rows hang under a plain item, as they do under a node.
struct Parent {
    std::unique_ptr<QGraphicsRectItem> item = std::make_unique<QGraphicsRectItem>();
    // The anchor starts as a child of the plain item. A row that is given the anchor makes it its
    // own child.
    Anchor* anchor(Anchor::IODirection direction) { return new Anchor(item.get(), direction); }
};

// Records the hooks a row hears.
class RecordingInput : public InputField {
public:
    using InputField::InputField;
    int addedToSceneCalls = 0;
    // One entry per call, as width, height and label width.
    std::vector<std::array<float, 3>> sizes;

protected:
    void addedToScene() override { ++addedToSceneCalls; }
    void sizeChanged(float width, float height, float labelWidth) override
    {
        sizes.push_back({width, height, labelWidth});
    }
};

} // namespace

// Two font families show that nothing is measured once and kept for the whole program.
TEST(FieldRows, MeasuresFollowTheThirteenPixelApplicationFont)
{
    for (const char* family : {"DejaVu Sans", "DejaVu Serif"}) {
        SCOPED_TRACE(family);
        // This changes the font of the whole application, so the expected metrics and the rows
        // must both be made after it.
        QApplication::setFont(QFont(family));
        const QFontMetricsF metrics = fieldMetrics();
        // A row is never lower than 15, the side of the square anchor, even when the font's line
        // is.
        const qreal line = std::max<qreal>(metrics.height(), 15);
        const qreal image = metrics.horizontalAdvance("Image");
        const QString longText = "A label row never widens its node, however long it is";

        Parent parent;
        struct Case {
            const char* what;
            FieldBase* row;
            qreal minWidth, minHeight, labelWidth;
        };
        // An anchor adds 19 to the width: its own 15 and a gap of 4. A text 40 wide needs 59 with
        // an anchor and 40 without. The label width leaves the anchor out in both cases.
        const Case cases[] = {
            {"input with anchor", new InputField("image", parent.item.get(), parent.anchor(Anchor::Input), "Image"),
             image + 19, line, image},
            {"input without anchor", new InputField("image", parent.item.get(), nullptr, "Image"), image, line, image},
            {"output with anchor",
             new OutputField("image", parent.item.get(), parent.anchor(Anchor::Output), "Image"), image + 19, line,
             image},
            {"output without anchor", new OutputField("image", parent.item.get(), nullptr, "Image"), image, line, image},
            {"label", new LabelField("note", parent.item.get(), longText), 0, line, 0},
            {"hidden", new HiddenField("state", parent.item.get()), 0, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_FLOAT_EQ(c.row->minWidth(), float(c.minWidth));
            EXPECT_FLOAT_EQ(c.row->minHeight(), float(c.minHeight));
            EXPECT_FLOAT_EQ(c.row->labelWidth(), float(c.labelWidth));
            EXPECT_EQ(c.row->type(), 65540);
            EXPECT_EQ(c.row->parentItem(), parent.item.get());
            // Rows hang in the graphics item tree and have no QObject parent, so the parent item
            // alone owns them.
            EXPECT_EQ(c.row->parent(), nullptr);
            // Before the first setSize a row has no area; the minimum size is not applied by
            // itself.
            EXPECT_TRUE(c.row->rect().isEmpty());
        }
        EXPECT_GE(line, 15);
        // The two indexes below and the one after them rely on the order of the table: 4 is the
        // label, 5 the hidden field and 0 the input with an anchor.
        EXPECT_EQ(cases[4].row->displayName(), longText);
        EXPECT_EQ(cases[5].row->displayName(), QString());
        EXPECT_EQ(cases[0].row->name(), "image");
    }
}

TEST(FieldRows, AnchorsStandAtTheRowEdges)
{
    Parent parent;
    Anchor* inputAnchor = parent.anchor(Anchor::Input);
    auto* input = new InputField("in", parent.item.get(), inputAnchor, "In");
    // The anchor is centred in the minimum height, not in the height the row is given. With a
    // minimum height of 17 it stands at (17 - 15) / 2 = 1.
    const qreal anchorTop = (input->minHeight() - 15) * 0.5;
    EXPECT_EQ(input->anchor(), inputAnchor);
    EXPECT_EQ(inputAnchor->parentItem(), input);
    EXPECT_EQ(inputAnchor->pos(), QPointF(0, anchorTop));
    EXPECT_EQ(inputAnchor->rect(), QRectF(0, 0, 15, 15));

    Anchor* outputAnchor = parent.anchor(Anchor::Output);
    auto* output = new OutputField("out", parent.item.get(), outputAnchor, "Out");
    EXPECT_EQ(outputAnchor->parentItem(), output);
    output->setSize(200, 40, 0);
    EXPECT_EQ(output->rect(), QRectF(0, 0, 200, 40));
    // The right edge decides the place: 200 - 15 = 185. The top is unchanged although the row is
    // now 40 high.
    EXPECT_EQ(outputAnchor->pos(), QPointF(185, anchorTop));
    EXPECT_EQ(outputAnchor->rect(), QRectF(0, 0, 15, 15));
    // layout() is the left-edge placement; the next setSize puts it right again.
    output->layout();
    EXPECT_EQ(outputAnchor->pos(), QPointF(0, anchorTop));
    output->setSize(120, 20, 0);
    // Placed again from the new width: 120 - 15 = 105.
    EXPECT_EQ(outputAnchor->pos(), QPointF(105, anchorTop));

    // Plug-ins can build an output without an anchor: it sizes like any row.
    auto* bare = new OutputField("bare", parent.item.get(), nullptr, "Bare");
    EXPECT_EQ(bare->anchor(), nullptr);
    bare->layout();
    bare->setSize(200, 20, 0);
    EXPECT_EQ(bare->rect(), QRectF(0, 0, 200, 20));
    // Without an anchor the row has no child items, so layout() and setSize() had nothing to move.
    EXPECT_TRUE(bare->childItems().isEmpty());
}

TEST(FieldRows, LabelsStandWhereTheRowSays)
{
    const QColor background = StylePalette::NodeBody;
    QGraphicsScene scene;
    auto* parent = new QGraphicsRectItem;
    // Without a pen the parent draws no outline that the search could take for ink of a row.
    parent->setPen(Qt::NoPen);
    scene.addItem(parent);

    // One row per band of 40 units; each band is rendered and searched for ink.
    auto* withAnchor = new InputField("a", parent, new Anchor(parent, Anchor::Input), "Image");
    auto* plain = new InputField("b", parent, nullptr, "Image");
    auto* label = new LabelField("c", parent, "Image");
    auto* output = new OutputField("d", parent, new Anchor(parent, Anchor::Output), "Image");
    auto* tall = new InputField("e", parent, nullptr, "Image");
    auto* hidden = new HiddenField("f", parent);
    // The position in this list picks the band: the output row at index 3 covers y = 120 to 160. A
    // row must not be higher than 40, or its ink would run into the next band.
    const std::vector<FieldBase*> rows{withAnchor, plain, label, output, tall, hidden};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i]->setPos(0, 40 * qreal(i));
        rows[i]->setSize(200, rows[i] == tall ? 40 : rows[i]->minHeight(), 0);
    }
    hidden->setSize(200, 30, 0); // even with room it draws nothing

    const QImage image = VelloraTest::renderScene(scene, QRectF(0, 0, 200, 40 * qreal(rows.size())), background);
    VelloraTest::saveScreenshot(image);
    // Ink of one row's band between x = left and x = right - 1, in row coordinates.
    const auto band = [&](FieldBase* row, int left = 0, int right = 200) {
        const int top = int(row->pos().y());
        return VelloraTest::inkBounds(image, QRect(left, top, right - left, 40), background).translated(0, -top);
    };
    const int line = int(withAnchor->minHeight());

    // Past the anchor, the label starts at 19 (plus the glyph's own bearing).
    const QRect afterAnchor = band(withAnchor, 16);
    EXPECT_GE(afterAnchor.left(), 19);
    EXPECT_LE(afterAnchor.left(), 21);
    for (FieldBase* row : std::initializer_list<FieldBase*>{plain, label}) {
        const QRect ink = band(row);
        EXPECT_GE(ink.left(), 0);
        EXPECT_LE(ink.left(), 2);
        // The same text must leave ink of the same width in all three rows; one pixel is allowed
        // for where the glyphs fall on the pixel grid.
        EXPECT_NEAR(ink.width(), afterAnchor.width(), 1);
    }
    // The output label ends 19 before the right edge, where the anchor sits.
    const QRect outputLabel = band(output, 0, 184);
    // The label ends at 200 - 19 = 181, and QRect::right() names the last column inside, so 180 is
    // the limit. The lower limit of 177 leaves room for the last glyph's bearing.
    EXPECT_LE(outputLabel.right(), 180);
    EXPECT_GE(outputLabel.right(), 177);
    EXPECT_FALSE(band(output, 185).isEmpty()); // the anchor
    // In a tall row the label keeps to the top line.
    EXPECT_LE(band(tall).bottom(), line);
    EXPECT_TRUE(band(hidden).isEmpty());
}

// Visibility changes and moves between scenes must not run the hook again, since a row may make
// its proxy there. Both orders of building are covered: the row before the scene and the scene
// before the row.
TEST(FieldRows, AddedToSceneRunsOnceWhateverHappensAfter)
{
    QGraphicsScene first;
    QGraphicsScene second;
    {
        // Made before the parent is in a scene: the scene entry tells it.
        auto* parent = new QGraphicsRectItem;
        auto* row = new RecordingInput("row", parent, nullptr, "Row");
        // Outside a scene a visibility change must not count as entering one.
        row->hide();
        row->show();
        EXPECT_EQ(row->addedToSceneCalls, 0);
        first.addItem(parent);
        EXPECT_EQ(row->addedToSceneCalls, 1);
        for (int i = 0; i < 3; ++i) {
            row->hide();
            row->show();
            parent->hide();
            parent->show();
        }
        // removeItem hands the parent back to the caller, and addItem gives it to the second
        // scene. The row enters a scene again, but the count stays at 1.
        first.removeItem(parent);
        second.addItem(parent);
        EXPECT_EQ(row->addedToSceneCalls, 1);
    }
    {
        // Made inside an item already in a scene: told at its first visibility change.
        auto* parent = new QGraphicsRectItem;
        first.addItem(parent);
        auto* row = new RecordingInput("row", parent, nullptr, "Row");
        // The row takes its scene from the parent during construction, when virtual calls do not
        // reach a derived class yet. The hook therefore has to run later.
        EXPECT_EQ(row->scene(), &first);
        EXPECT_EQ(row->addedToSceneCalls, 0);
        // Hiding the parent also changes the child's visibility, which is the event the row hears.
        parent->hide();
        EXPECT_EQ(row->addedToSceneCalls, 1);
        parent->show();
        first.removeItem(parent);
        second.addItem(parent);
        EXPECT_EQ(row->addedToSceneCalls, 1);
    }
}

TEST(FieldRows, SetSizeHandsOnItsValuesAndSetRectRunsNoHook)
{
    Parent parent;
    auto* row = new RecordingInput("row", parent.item.get(), nullptr, "Row");
    // Quarters are exact in binary, so the values survive the way from float to qreal and can be
    // compared for equality.
    row->setSize(123.25f, 17.5f, 42.75f);
    ASSERT_EQ(row->sizes.size(), 1u);
    EXPECT_EQ(row->sizes[0], (std::array<float, 3>{123.25f, 17.5f, 42.75f}));
    EXPECT_EQ(row->rect(), QRectF(0, 0, 123.25, 17.5));

    row->setRect(1, 2, 3, 4);
    EXPECT_EQ(row->rect(), QRectF(1, 2, 3, 4));
    row->setRect(QRectF(5, 6, 7, 8));
    EXPECT_EQ(row->rect(), QRectF(5, 6, 7, 8));
    // The count is still the 1 from setSize: neither form of setRect ran the size hook.
    EXPECT_EQ(row->sizes.size(), 1u);

    // A new display name repaints the row.
    QGraphicsScene scene;
    // The scene takes ownership, so the unique_ptr has to let go or the item would be deleted
    // twice.
    scene.addItem(parent.item.release());
    row->setSize(100, 20, 0);
    EXPECT_TRUE(VelloraTest::repaintsArea(scene, row->sceneBoundingRect(), [&] { row->setDisplayName("Renamed"); }));
    EXPECT_EQ(row->displayName(), "Renamed");
}

TEST(FieldRows, HiddenFieldKeepsAValueThroughItsSlot)
{
    Parent parent;
    auto* hidden = new HiddenField("state", parent.item.get());
    // A hidden field starts with an invalid QVariant, which tells "never set" from a stored value.
    EXPECT_FALSE(hidden->value().isValid());
    // Calling by name works only if the meta-object knows setValue, so this would fail if it
    // became a plain method. The text comes back as it was given.
    ASSERT_TRUE(QMetaObject::invokeMethod(hidden, "setValue", Q_ARG(QVariant, QVariant(QStringLiteral("3,4")))));
    EXPECT_EQ(hidden->value(), QVariant(QStringLiteral("3,4")));
    // The stored type may change from call to call, here from text to int.
    hidden->setValue(QVariant(7));
    EXPECT_EQ(hidden->value(), QVariant(7));
    EXPECT_EQ(hidden->anchor(), nullptr);
}

TEST(FieldRows, GoWithTheirParentItemOrScene)
{
    // A QPointer turns null when its object is destroyed, so it can be asked after the owner is
    // gone.
    std::vector<QPointer<QObject>> watched;
    {
        auto parent = std::make_unique<QGraphicsRectItem>();
        // The row takes over this anchor, so it has to go along with the row when the parent item
        // is deleted.
        auto* anchor = new Anchor(parent.get(), Anchor::Input);
        watched.push_back(new InputField("a", parent.get(), anchor, "A"));
        watched.push_back(anchor);
        watched.push_back(new HiddenField("b", parent.get()));
        watched.push_back(new NodeBackdrop(parent.get()));
    }
    {
        // Here the scene is the owner: leaving the block destroys it, then the parent item and the
        // rows below that.
        QGraphicsScene scene;
        auto* parent = new QGraphicsRectItem;
        scene.addItem(parent);
        auto* anchor = new Anchor(parent, Anchor::Output);
        watched.push_back(new OutputField("c", parent, anchor, "C"));
        watched.push_back(anchor);
        watched.push_back(new LabelField("d", parent, "D"));
    }
    for (const QPointer<QObject>& object : watched)
        EXPECT_TRUE(object.isNull());
}
