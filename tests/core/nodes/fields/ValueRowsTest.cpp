// Rows for colours, colour profiles, curves, histograms and resources: their
// values, measures and placement, the profile list and its fallbacks.
#include <gtest/gtest.h>

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>

#include "core/image/color/ColorManager.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/fields/ColorField.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/nodes/fields/CurvesField.h"
#include "core/nodes/fields/HistogramField.h"
#include "core/nodes/fields/ResourceField.h"
#include "core/widgets/color/ColorPushButton.h"
#include "core/widgets/combobox/ComboBoxBase.h"
#include "core/widgets/CurvesEditorWidget.h"
#include "core/widgets/Palettes.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/HangTimeout.h"

using namespace Vellora;
using ProfileList = std::vector<std::pair<QString, std::array<unsigned char, 32>>>;

namespace {

// The colour row's expected widths and swatch position are built on this measure, so family and
// pixel size must match what the row uses for its label. With another size the comparisons in the
// ColorRow test fail although the row is unchanged.
float TextWidth(const QString& text)
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    return float(QFontMetricsF(font).horizontalAdvance(text));
}

// The RGB profiles of the registry, as the director lists them: the built-in
// ones and, registered as system profiles, those of icc-profiles-free and
// colord-data that are installed.
ProfileList RegisteredRgbProfiles()
{
    for (const char* path : {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
                             VelloraTest::AdobeRGBProfilePath, VelloraTest::Rec709ProfilePath}) {
        const std::vector<unsigned char> bytes = VelloraTest::ReadFileBytes(path);
        // A path that gives no bytes is passed over, so the length of the list depends on what is
        // installed. Tests compare against the returned list instead of fixed counts or positions.
        if (!bytes.empty())
            ColorManager::addColorProfile(bytes, ColorManager::ColorProfile::System, nullptr);
    }
    std::vector<std::pair<QString, ColorProfileHash>> sorted;
    ColorManager::colorProfileNamesAndHashesSorted(
        sorted, {ColorManager::ColorProfile::RGB},
        {ColorManager::ColorProfile::BuiltIn, ColorManager::ColorProfile::System, ColorManager::ColorProfile::User});
    // The range constructor converts pair by pair into the list type that updateColorProfiles()
    // takes, and keeps the sorted order.
    return ProfileList(sorted.begin(), sorted.end());
}

QByteArray Bytes(const ColorProfileHash& hash)
{
    return ColorProfileHashToQByteArray(hash);
}

// Works on its own copy, so the caller's list stays whole and calls can be nested to drop several
// profiles. The remaining entries keep their order; a hash that is not listed changes nothing.
ProfileList Without(ProfileList profiles, const ColorProfileHash& hash)
{
    profiles.erase(std::remove_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.second == hash; }),
                   profiles.end());
    return profiles;
}

} // namespace

TEST(ColorRow, OpaqueBlackSwatchAfterTheLabel)
{
    QGraphicsScene scene;
    auto* row = new ColorField("tint", nullptr, "Tint", true);
    const float label = TextWidth("Tint");
    EXPECT_EQ(row->color(), Color(0, 0, 0, 65535));
    EXPECT_FLOAT_EQ(row->minWidth(), label + 150);
    // The row's minimum is fractional while a widget's width is whole, so the fraction is cut off:
    // a label 24.5 wide gives a minimum of 174.5 and a button of 174.
    EXPECT_EQ(row->button()->width(), int(label + 150));
    EXPECT_GE(row->minHeight(), 22);
    EXPECT_LT(row->minHeight(), 40);
    EXPECT_EQ(row->minHeight(), row->button()->height());

    QSignalSpy changed(row, &ColorField::valueChanged);
    row->setColor(Color(65535, 32768, 0, 30000));
    EXPECT_EQ(row->color(), Color(65535, 32768, 0, 30000));
    EXPECT_EQ(row->button()->color(), Color(65535, 32768, 0, 30000));
    EXPECT_EQ(changed.count(), 0) << "setting the colour reports nothing";
    // What the button reports of a pick in its picker.
    Q_EMIT row->button()->valueChanged(Color(1, 2, 3, 4));
    // The row passes the button's signal on as its own, once for each pick. The count was still 0
    // after setColor(), so this 1 comes from the button alone.
    EXPECT_EQ(changed.count(), 1);

    // In a scene the swatch stands after the label; the layout moves it on
    // and gives it the rest of the row, also before the row is in a scene.
    scene.addItem(row);
    ASSERT_NE(row->proxy(), nullptr);
    EXPECT_EQ(row->proxy()->parentItem(), row);
    EXPECT_EQ(row->proxy()->pos(), QPointF(label, 0));
    // The last argument is the width of the label column. The swatch starts 4 after it, at 84, and
    // gets 300.5 - 84 = 216.5, cut to 216.
    row->setSize(300.5f, 24, 80);
    EXPECT_EQ(row->proxy()->pos(), QPointF(84, 0));
    EXPECT_EQ(row->button()->width(), 216);
    auto* sized = new ColorField("tint", nullptr, "Tint", true);
    sized->setSize(300, 24, 80);
    EXPECT_EQ(sized->button()->width(), 216);
    // This row never entered a scene, so the test has to delete it; the first one belongs to the
    // scene.
    delete sized;
}

TEST(ColorProfileRow, ListedProfilesAndTheirFallbacks)
{
    const ProfileList profiles = RegisteredRgbProfiles();
    ASSERT_GE(profiles.size(), 6u) << "the built-in profiles and those of icc-profiles-free and colord-data";
    const auto listed = [&](const ColorProfileHash& hash) {
        return std::any_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p.second == hash; });
    };
    ASSERT_TRUE(listed(DefaultDisplayProfileHash));
    // Any profile but the default will do. Reading the result without comparing it to end() relies
    // on the list holding more than the default display profile.
    const ColorProfileHash other =
        std::find_if(profiles.begin(), profiles.end(), [](const auto& p) { return p.second != DefaultDisplayProfileHash; })
            ->second;
    // As long as a real hash, so it is turned down for not being in the list and not for its
    // length.
    const QByteArray unknown(32, '\x5a');

    // With an empty name and an empty hash the row gets no extra entry, and its list stays empty
    // until the first updateColorProfiles().
    ColorProfileField row("profile", nullptr, "Profile", QString(), QByteArray());
    EXPECT_EQ(row.comboBox()->count(), 0);
    EXPECT_TRUE(row.hashValue().isEmpty());
    QSignalSpy reported(&row, &ComboBoxInputField::currentIndexChanged);
    // With nothing listed the request has no effect, and it is not kept for later either: the
    // first build below chooses the default display profile, not this one.
    row.setValueByHash(Bytes(other));
    EXPECT_TRUE(row.hashValue().isEmpty());

    // The first build chooses the default display profile.
    row.updateColorProfiles(profiles);
    ASSERT_EQ(row.comboBox()->count(), int(profiles.size()));
    EXPECT_EQ(row.comboBox()->itemText(0), profiles[0].first);
    EXPECT_EQ(row.hashValue(), Bytes(DefaultDisplayProfileHash));
    EXPECT_EQ(reported.count(), 0);

    row.setValueByHash(Bytes(other));
    EXPECT_EQ(row.hashValue(), Bytes(other));
    // Unlike ColorField::setColor(), choosing by hash is reported. The spy is never cleared, so
    // the counts add up: 1 here, 2 after the fallback from the unknown hash.
    EXPECT_EQ(reported.count(), 1);
    row.setValueByHash(unknown);
    EXPECT_EQ(row.hashValue(), Bytes(DefaultDisplayProfileHash));
    EXPECT_EQ(reported.count(), 2);

    // Rebuilt with the choice still listed, at another place: it stays chosen.
    row.setValueByHash(Bytes(other));
    // Reversing moves the entry at index 1 of 6 to index 4, so a row that kept the index instead
    // of the hash would now show another profile.
    ProfileList reversed(profiles.rbegin(), profiles.rend());
    row.updateColorProfiles(reversed);
    EXPECT_EQ(row.hashValue(), Bytes(other));
    EXPECT_EQ(row.currentText(),
              std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.second == other; })->first);
    // Rebuilt without it: the default display profile, silently.
    row.updateColorProfiles(Without(profiles, other));
    EXPECT_EQ(row.hashValue(), Bytes(DefaultDisplayProfileHash));
    // Without the default display profile either: the first entry.
    const ProfileList neither = Without(Without(profiles, other), DefaultDisplayProfileHash);
    row.setValueByHash(unknown);
    // Taken after the call above, so whatever that call reports is left out and only the rebuild
    // is measured.
    const int before = reported.count();
    row.updateColorProfiles(neither);
    EXPECT_EQ(row.hashValue(), Bytes(neither[0].second));
    EXPECT_EQ(reported.count(), before) << "a rebuild reports nothing";
    // The fallback has the same order here as in a rebuild: the default display profile if listed,
    // otherwise index 0.
    row.setValueByHash(unknown);
    EXPECT_EQ(row.currentIndex(), 0);

    // An empty list has no first entry to fall back to, so the row returns to having no hash.
    row.updateColorProfiles({});
    EXPECT_TRUE(row.hashValue().isEmpty());
}

TEST(ColorProfileRow, ExtraEntryLeadsAndCatchesUnknownHashes)
{
    const ProfileList profiles = RegisteredRgbProfiles();
    const QByteArray embedded("Embedded", 8);
    // The 8 bytes are padded with 24 zero bytes to 32, the length of the hashes in the list. The
    // row returns the padded form, so the comparison below pads in the same way.
    ColorProfileField row("profile", nullptr, "Profile", "Embedded profile", embedded.leftJustified(32, '\0'));
    row.updateColorProfiles(profiles);
    // The extra entry takes index 0 and moves each profile one place on: profile i stands at i +
    // 1.
    ASSERT_EQ(row.comboBox()->count(), int(profiles.size()) + 1);
    EXPECT_EQ(row.comboBox()->itemText(0), "Embedded profile");
    EXPECT_EQ(row.comboBox()->itemText(1), profiles[0].first);
    EXPECT_EQ(row.hashValue(), embedded.leftJustified(32, '\0')) << "the first build falls back to the extra entry";

    row.setValueByHash(Bytes(DefaultDisplayProfileHash));
    // The default display profile can still be chosen by its hash; it is just no longer the
    // fallback once there is an extra entry.
    EXPECT_EQ(row.hashValue(), Bytes(DefaultDisplayProfileHash));
    row.setValueByHash(QByteArray(32, '\x5a'));
    EXPECT_EQ(row.currentIndex(), 0);
    // The last profile is chosen so that the current index is far from 0 before its entry goes;
    // the 0 afterwards can only come from the fallback.
    row.setValueByHash(Bytes(profiles.back().second));
    row.updateColorProfiles(Without(profiles, profiles.back().second));
    EXPECT_EQ(row.currentIndex(), 0);
}

TEST(ColorProfileRow, RebuildLeavesTheKeyboardAlone)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    auto* row = new ColorProfileField("profile", nullptr, "Profile", QString(), QByteArray());
    auto* other = scene.addWidget(new QLineEdit);
    other->setPos(0, 100);
    scene.addItem(row);
    view.show();
    view.activateWindow();
    // A scene hands focus to an item only while it is active, so without this wait setFocus()
    // below might not take hold.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, VelloraTest::HangTimeoutMs));

    const ProfileList profiles = RegisteredRgbProfiles();
    // The first build comes before the focus is set and the spy is made, so only the two rebuilds
    // are judged.
    row->updateColorProfiles(profiles);
    other->setFocus();
    ASSERT_EQ(scene.focusItem(), other);
    // Listens to the combo box itself, not the row: the control must stay silent while its entries
    // are replaced.
    QSignalSpy control(row->comboBox(), qOverload<int>(&QComboBox::currentIndexChanged));
    // The chosen profile moves to another index, and then goes.
    ProfileList rotated(profiles.begin() + 1, profiles.end());
    rotated.push_back(profiles.front());
    const int before = row->currentIndex();
    row->updateColorProfiles(rotated);
    // Makes sure the index really moved; otherwise the missing signal would prove nothing.
    ASSERT_NE(row->currentIndex(), before);
    row->updateColorProfiles(Without(profiles, DefaultDisplayProfileHash));
    EXPECT_EQ(control.count(), 0);
    EXPECT_EQ(scene.focusItem(), other);
    EXPECT_FALSE(row->comboBox()->hasFocus());
}

TEST(CurvesRow, FixedEditorThatFollowsTheLayoutWidth)
{
    QGraphicsScene scene;
    auto* row = new CurvesField("curves", nullptr);
    EXPECT_TRUE(row->displayName().isEmpty());
    EXPECT_EQ(row->minWidth(), 250);
    EXPECT_EQ(row->minHeight(), 250);
    EXPECT_EQ(row->editor()->size(), QSize(250, 250));

    Curves curves = row->curves();
    // The middle point makes the reset visible: the channel goes from three points to the two that
    // are left.
    curves.red = {{0, 0}, {20000, 30000}, {65535, 65535}};
    row->setCurves(curves);
    EXPECT_EQ(row->curves().red, curves.red);
    // Made after setCurves(), so the count of 1 belongs to choosing the channel and resetting it.
    QSignalSpy changed(row, &CurvesField::valueChanged);
    row->setChannel(CurvesWidget::Red);
    row->resetCurrentChannel();
    EXPECT_EQ(row->curves().red.size(), 2u);
    EXPECT_EQ(changed.count(), 1) << "a reset is an edit";
    Q_EMIT row->editor()->changed();
    EXPECT_EQ(changed.count(), 2);

    row->setSize(270.9f, 260, 0);
    // Only the width follows the layout, with its fraction cut off: 270.9 gives 270, while the
    // height stays 250 although 260 was offered.
    EXPECT_EQ(row->editor()->size(), QSize(270, 250)) << "the width follows before the proxy exists";
    scene.addItem(row);
    ASSERT_NE(row->proxy(), nullptr);
    EXPECT_EQ(row->proxy()->pos(), QPointF(0, 0));
    row->setSize(260, 260, 0);
    EXPECT_EQ(row->editor()->size(), QSize(260, 250));
}

TEST(HistogramRow, DisplaysWithoutTakingTheKeyboard)
{
    QGraphicsScene scene;
    auto* row = new HistogramField("histogram", HistogramWidget::Red, HistogramWidget::Linear, nullptr);
    EXPECT_EQ(row->histogram()->channel(), HistogramWidget::Red);
    EXPECT_EQ(row->histogram()->scale(), HistogramWidget::Linear);
    EXPECT_EQ(row->histogram()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(row->minWidth(), 182);
    EXPECT_EQ(row->minHeight(), 150);
    EXPECT_EQ(row->histogram()->size(), QSize(182, 150));
    row->setCompressedHeight(true);
    EXPECT_EQ(row->minHeight(), 75);
    row->setCompressedHeight(false);
    EXPECT_EQ(row->minHeight(), 150);
    row->setChannel(HistogramWidget::Luminance);
    row->setScaleMode(HistogramWidget::Logarithmic);
    EXPECT_EQ(row->histogram()->channel(), HistogramWidget::Luminance);
    EXPECT_EQ(row->histogram()->scale(), HistogramWidget::Logarithmic);

    // Nothing in it takes input: the row paints the widget, which is never
    // shown in the scene and so has no window of its own.
    scene.addItem(row);
    for (QGraphicsItem* child : row->childItems())
        EXPECT_FALSE(child->isWidget());
    row->setSize(190.5f, 150, 0);
    EXPECT_EQ(row->histogram()->width(), 190);
    // Wider than the 190 of the histogram, so x = 195 lies beside it and must stay white, while x
    // = 100 lies inside. Source and target have the same size, so scene units are pixels.
    QImage painted(200, 160, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::white);
    QPainter painter(&painted);
    scene.render(&painter, QRectF(0, 0, 200, 160), QRectF(0, 0, 200, 160));
    painter.end();
    // No image has been set yet, so there are no curves that could cover the background at this
    // point.
    EXPECT_EQ(painted.pixelColor(100, 80), HistogramPalette::Background);
    EXPECT_EQ(painted.pixelColor(195, 80), QColor(Qt::white));
    EXPECT_FALSE(row->histogram()->testAttribute(Qt::WA_WState_Created));

    QSignalSpy built(row, &HistogramField::histogramBuilt);
    Image image(64, 48);
    image.Fill(30000, 20000, 10000, 65535);
    row->setImage(image.toPtr());
    // The histogram arrives through the event loop, so it can be read only after the signal.
    ASSERT_TRUE(built.wait(VelloraTest::HangTimeoutMs));
    EXPECT_GT(row->histogram()->highestValueCount(), 0u);
}

TEST(ResourceRow, OwnsAFreshEmptyResourceThatOutlivesIt)
{
    ResourceEngine* store = ResourceEngine::Get();
    // The store is shared and the id is declared outside the block, so both can still be used when
    // the two rows are gone.
    ResourceId first;
    {
        ResourceField a("resource", nullptr);
        ResourceField b("resource", nullptr);
        first = a.resource();
        EXPECT_NE(a.resource(), ResourceId());
        EXPECT_NE(b.resource(), ResourceId());
        EXPECT_NE(a.resource(), b.resource());
        EXPECT_EQ(a.minWidth(), 0);
        EXPECT_EQ(a.minHeight(), 0);
        ImageInfo info;
        // A value other than 0, so that the 0 below shows that CopyImageInfo() wrote to it.
        info.width = 7;
        ASSERT_TRUE(store->CopyImageInfo(a.resource(), info));
        EXPECT_EQ(info.width, 0u);
        EXPECT_EQ(info.height, 0u);

        // From here both rows name the same resource, and both are destroyed at the end of the
        // block. The entry must survive that.
        b.setResource(first);
        EXPECT_EQ(b.resource(), first);
    }
    ImageInfo info;
    EXPECT_TRUE(store->CopyImageInfo(first, info)) << "undo, paste and projects may still name the id";
}
