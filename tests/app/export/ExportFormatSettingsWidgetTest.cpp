// The three format panels: their rows, what they load from the settings file
// (defaults, clamping, exact texts, profile bytes), what they write back under
// their prefix, and the writer records they give. The colour-profile boxes
// list the real registry with a user profile from colord-data added.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QRadioButton>
#include <QRect>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>

#include <memory>
#include <utility>
#include <vector>

#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "core/image/color/ColorManager.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/ColorFixtures.h"

namespace {

using ColorProfile = Vellora::ColorManager::ColorProfile;

// The boxes' item data and the stored settings hold a profile choice as bytes, so a hash has to
// pass through this form before it can be compared with either.
QByteArray bytesOf(const ColorProfileHash& hash)
{
    return Vellora::ColorProfileHashToQByteArray(hash);
}

// Writes the keys (each under `prefix`) as the settings file will hold them.
void store(const std::vector<std::pair<QString, QVariant>>& values, const QString& prefix = QString())
{
    QSettings settings;
    for (const auto& [key, value] : values)
        settings.setValue(prefix + key, value);
    // Writes the values out before the caller builds a panel that reads them.
    settings.sync();
}

// One row of a panel's form as a person reads it: the label ("" for a row
// spanning both columns) and the texts or kinds of its controls.
struct Row {
    // Stays empty when the row has no label cell, which is how the check box rows of the JPEG
    // panel come out.
    QString label;
    QStringList controls;
    // EXPECT_EQ on vectors of rows needs this; the order of the controls counts, so a slider and
    // spin box that swap places make the rows differ.
    bool operator==(const Row& other) const { return label == other.label && controls == other.controls; }
};

// GoogleTest finds this by argument lookup, so it has to stay in the same namespace as Row.
// Without it a mismatch would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.label.toStdString() << ": " << row.controls.join(", ").toStdString();
}

// Turns a control into a short text, with its range or caption included, so that one comparison of
// rows checks kind, caption and limits together. checkedRadios relies on the exact "radio " prefix
// made here.
QString describe(QWidget* widget)
{
    if (auto* slider = qobject_cast<QSlider*>(widget))
        return QStringLiteral("slider %1..%2").arg(slider->minimum()).arg(slider->maximum());
    if (auto* spinBox = qobject_cast<QSpinBox*>(widget))
        return QStringLiteral("spin box %1..%2").arg(spinBox->minimum()).arg(spinBox->maximum());
    if (auto* radio = qobject_cast<QRadioButton*>(widget))
        return QStringLiteral("radio ") + radio->text();
    if (auto* check = qobject_cast<QCheckBox*>(widget))
        return QStringLiteral("check ") + check->text();
    if (qobject_cast<QComboBox*>(widget))
        return QStringLiteral("combo");
    // A kind not handled above gives its class name, so an unexpected control shows up by name in
    // the failed comparison instead of being dropped.
    return QString::fromLatin1(widget->metaObject()->className());
}

// Flattens a form cell into texts by walking nested layouts depth first in index order. A cell
// whose layout holds a slider and a spin box gives two entries, "slider 0..100" and "spin box
// 0..100".
void collect(QLayoutItem* item, QStringList& controls)
{
    // A form row may lack an item in the cell asked for; it then adds no controls.
    if (!item)
        return;
    if (item->widget()) {
        controls << describe(item->widget());
        // A widget ends the walk: its own children are not listed, so the inner parts of a spin
        // box or combo box do not appear as controls.
        return;
    }
    // An item that is neither widget nor layout, such as a spacer, adds nothing, so stretches in a
    // row do not disturb the expected lists.
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i)
            collect(layout->itemAt(i), controls);
    }
}

// Reads the panel through its top-level form layout, one Row per form row from top to bottom. A
// panel without such a layout gives an empty list, which fails the comparison with the expected
// rows.
std::vector<Row> rowsOf(QWidget& panel)
{
    std::vector<Row> rows;
    auto* form = qobject_cast<QFormLayout*>(panel.layout());
    if (!form)
        return rows;
    for (int row = 0; row < form->rowCount(); ++row) {
        Row r;
        if (auto* label = form->itemAt(row, QFormLayout::LabelRole))
            r.label = qobject_cast<QLabel*>(label->widget())->text();
        // The spanning role gives an item only for a row that covers both columns; for other rows
        // the field cell is read instead.
        QLayoutItem* spanning = form->itemAt(row, QFormLayout::SpanningRole);
        collect(spanning ? spanning : form->itemAt(row, QFormLayout::FieldRole), r.controls);
        rows.push_back(r);
    }
    return rows;
}

// Picks the index-th descendant of type T in the order Qt keeps the children, or null when there
// are too few. The tests depend on that order: in the JPEG panel slider 0 is quality and slider 1
// is smoothing, check box 0 is Optimize and 1 is Progressive, and in the TIFF panel combo box 0 is
// the compression. Adding or reordering controls of the same type in a panel can shift these
// indices.
template <typename T>
T* child(QWidget& panel, int index = 0)
{
    const QList<T*> all = panel.findChildren<T*>();
    return index < all.size() ? all[index] : nullptr;
}

// The texts of the checked radio buttons, in layout order.
QStringList checkedRadios(QWidget& panel)
{
    // rowsOf supplies the order and the captions; the state is then looked up by caption, which
    // needs captions that are unique within the panel. mid(6) cuts off the six characters of
    // "radio ", so "radio 16-Bits" becomes "16-Bits".
    QStringList checked;
    for (const Row& row : rowsOf(panel)) {
        for (const QString& control : row.controls) {
            if (control.startsWith("radio ") && VelloraTest::RadioButton(panel, control.mid(6))->isChecked())
                checked << control.mid(6);
        }
    }
    return checked;
}

// Gives the profile tests a known user profile. The other tests use the fixture only as their
// common suite.
class ExportFormatSettingsTest : public ::testing::Test {
protected:
    // The registry with Adobe RGB as a user profile; its hash.
    ColorProfileHash addUserProfile()
    {
        const std::vector<unsigned char> bytes = VelloraTest::ReadFileBytes(VelloraTest::AdobeRGBProfilePath);
        ColorProfileHash hash = {};
        // A helper that returns a value cannot use the ASSERT macros, so a missing or refused
        // profile is recorded as a failure and the calling test runs on with the hash as it
        // stands.
        if (bytes.empty() || !Vellora::ColorManager::addColorProfile(bytes, ColorProfile::User, &hash))
            ADD_FAILURE() << VelloraTest::AdobeRGBProfilePath << " could not be registered";
        return hash;
    }
};

} // namespace

TEST_F(ExportFormatSettingsTest, RowsInOrderWithTheirRanges)
{
    // The empty prefix puts the keys directly under "export/", and the null parent leaves
    // ownership with the test's stack.
    ExportJPEGSettingsWidget jpeg(QString(), nullptr);
    ExportPNGSettingsWidget png(QString(), nullptr);
    ExportTIFFSettingsWidget tiff(QString(), nullptr);

    // The two check boxes span both columns, hence their empty labels. A changed order, caption or
    // limit breaks the comparison.
    EXPECT_EQ(rowsOf(jpeg), (std::vector<Row>{{"Quality", {"slider 0..100", "spin box 0..100"}},
                                              {"", {"check Optimize"}},
                                              {"", {"check Progressive"}},
                                              {"Smoothing", {"slider 0..100", "spin box 0..100"}},
                                              {"Color Profile", {"combo"}}}));
    EXPECT_EQ(rowsOf(png), (std::vector<Row>{{"Compression", {"slider 0..9", "spin box 0..9"}},
                                             {"Color Profile", {"combo"}},
                                             {"Color Type", {"radio RGB", "radio RGBA"}},
                                             {"Bit Depth", {"radio 8-Bits", "radio 16-Bits"}}}));
    EXPECT_EQ(rowsOf(tiff), (std::vector<Row>{{"Compression", {"combo"}},
                                              {"Color Profile", {"combo"}},
                                              {"Color Type", {"radio RGB", "radio RGBA"}},
                                              {"Bit Depth", {"radio 8-Bits", "radio 16-Bits"}}}));

    // Quality and smoothing tick every step; quality and compression are at
    // least 200 pixels wide; every slider takes the spare width.
    QSlider* quality = child<QSlider>(jpeg, 0);
    QSlider* smoothing = child<QSlider>(jpeg, 1);
    QSlider* compression = child<QSlider>(png);
    EXPECT_EQ(quality->tickInterval(), 1);
    EXPECT_EQ(smoothing->tickInterval(), 1);
    EXPECT_EQ(quality->minimumWidth(), 200);
    EXPECT_EQ(compression->minimumWidth(), 200);
    for (QSlider* slider : {quality, smoothing, compression}) {
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        EXPECT_EQ(slider->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }

    // Index 0 is the compression box; the profile box is a combo box too and comes after it.
    QComboBox* compressions = child<QComboBox>(tiff, 0);
    QStringList items;
    for (int i = 0; i < compressions->count(); ++i)
        items << compressions->itemText(i);
    EXPECT_EQ(items, QStringList({"None", "Deflate", "LZW", "Pack Bits"}));

    // Each choice is exclusive within its group.
    VelloraTest::RadioButton(png, "RGB")->click();
    // Radio buttons with one parent form a single exclusive set unless they are split into groups.
    // In a single set this click would release "RGB" and leave just "16-Bits" checked.
    VelloraTest::RadioButton(png, "16-Bits")->click();
    EXPECT_EQ(checkedRadios(png), QStringList({"RGB", "16-Bits"}));
    VelloraTest::RadioButton(png, "RGBA")->click();
    EXPECT_EQ(checkedRadios(png), QStringList({"RGBA", "16-Bits"}));

    // The extensions come without a dot, and differ from the lower-cased type for JPEG, which
    // gives "jpg".
    EXPECT_EQ(jpeg.fileType(), "JPEG");
    EXPECT_EQ(jpeg.extension(), "jpg");
    EXPECT_EQ(png.fileType(), "PNG");
    EXPECT_EQ(png.extension(), "png");
    EXPECT_EQ(tiff.fileType(), "TIFF");
    EXPECT_EQ(tiff.extension(), "tiff");
}

TEST_F(ExportFormatSettingsTest, DefaultsWithNothingStored)
{
    ExportJPEGSettingsWidget jpeg(QString(), nullptr);
    ExportPNGSettingsWidget png(QString(), nullptr);
    ExportTIFFSettingsWidget tiff(QString(), nullptr);

    // Slider and spin box are both checked because the starting value has to reach the two of
    // them, not just the one that is changed later.
    EXPECT_EQ(child<QSlider>(jpeg, 0)->value(), 90);
    EXPECT_EQ(child<QSpinBox>(jpeg, 0)->value(), 90);
    EXPECT_TRUE(child<QCheckBox>(jpeg, 0)->isChecked());
    EXPECT_TRUE(child<QCheckBox>(jpeg, 1)->isChecked());
    EXPECT_EQ(child<QSlider>(jpeg, 1)->value(), 0);
    EXPECT_EQ(child<QSlider>(png)->value(), 9);
    EXPECT_EQ(child<QSpinBox>(png)->value(), 9);
    // The defaults differ by format: PNG starts with an alpha channel, TIFF without one.
    EXPECT_EQ(checkedRadios(png), QStringList({"RGBA", "8-Bits"}));
    EXPECT_EQ(child<QComboBox>(tiff, 0)->currentText(), "Deflate");
    EXPECT_EQ(checkedRadios(tiff), QStringList({"RGB", "8-Bits"}));
    // The list type is spelled out because three pointers to different panel classes do not deduce
    // to one element type.
    for (QWidget* panel : std::initializer_list<QWidget*>{&jpeg, &png, &tiff}) {
        EXPECT_EQ(VelloraTest::ProfileBox(*panel)->currentText(), "Embedded");
        EXPECT_EQ(VelloraTest::ProfileBox(*panel)->currentData().toByteArray(), QByteArray("Embedded"));
    }

    const ResourceEngine::ExportJPEGSettings j = jpeg.value();
    EXPECT_EQ(j.quality, 90);
    EXPECT_TRUE(j.optimize);
    EXPECT_TRUE(j.progressive);
    EXPECT_EQ(j.smoothing, 0);
    EXPECT_EQ(j.colorProfile, EmbeddedColorProfileHash);
    const ResourceEngine::ExportPNGSettings p = png.value();
    EXPECT_EQ(p.compression, 9);
    // Colour type 1 stands for "RGBA" and bit depth 0 for "8-Bits", matching the radio buttons
    // checked above.
    EXPECT_EQ(p.colorType, 1);
    EXPECT_EQ(p.bitDepth, 0);
    EXPECT_EQ(p.colorProfile, EmbeddedColorProfileHash);
    const ResourceEngine::ExportTIFFSettings t = tiff.value();
    // The TIFF record's fields are unsigned, hence the suffixes; compression 1 is "Deflate".
    EXPECT_EQ(t.compression, 1u);
    EXPECT_EQ(t.colorType, 0u);
    EXPECT_EQ(t.bitDepth, 0u);
    EXPECT_EQ(t.colorProfile, EmbeddedColorProfileHash);
}

TEST_F(ExportFormatSettingsTest, SliderAndSpinBoxFollowEachOther)
{
    ExportJPEGSettingsWidget jpeg(QString(), nullptr);
    ExportPNGSettingsWidget png(QString(), nullptr);
    const std::pair<QSlider*, QSpinBox*> pairs[] = {{child<QSlider>(jpeg, 0), child<QSpinBox>(jpeg, 0)},
                                                    {child<QSlider>(jpeg, 1), child<QSpinBox>(jpeg, 1)},
                                                    {child<QSlider>(png), child<QSpinBox>(png)}};
    for (const auto& [slider, spinBox] : pairs) {
        // 7 and 3 fit all three ranges, the narrowest being 0..9, and differ from the defaults 90,
        // 0 and 9. Each call is therefore a real change, which matters because Qt signals a new
        // value only when it differs from the old one.
        slider->setValue(7);
        EXPECT_EQ(spinBox->value(), 7);
        spinBox->setValue(3);
        EXPECT_EQ(slider->value(), 3);
    }
    // value() reads the sliders.
    EXPECT_EQ(jpeg.value().quality, 3);
    EXPECT_EQ(jpeg.value().smoothing, 3);
    EXPECT_EQ(png.value().compression, 3);
}

// Stored values out of range, of the wrong type or in another letter case:
// the panel shows the fallback, and its records stay in range.
TEST_F(ExportFormatSettingsTest, StoredValuesAreClampedOrFallBack)
{
    // The three numbers are expected in the slider, in the spin box and in the record alike. A
    // case lists defaults for whatever it does not store.
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QVariant>> stored;
        int quality, smoothing, compression;
        QStringList pngChoices, tiffChoices;
        const char* tiffCompression;
    };
    // A rectangle converts to neither a number nor a text. The numeric settings then become 0 and
    // not their defaults, because the key is present; the text choices match no caption and fall
    // back. The same goes for "12abc", which gives 0 and not 12. The lists in that case have two
    // entries on purpose, since QVariant turns a list of exactly one string into that string.
    const QRect wrongType(1, 2, 3, 4);
    const Case cases[] = {
        {"above the range",
         {{"export/jpeg/quality", 150}, {"export/jpeg/smoothing", 101}, {"export/png/compression", 12}},
         100, 100, 9, {"RGBA", "8-Bits"}, {"RGB", "8-Bits"}, "Deflate"},
        {"below the range",
         {{"export/jpeg/quality", -5}, {"export/jpeg/smoothing", -1}, {"export/png/compression", -3}},
         0, 0, 0, {"RGBA", "8-Bits"}, {"RGB", "8-Bits"}, "Deflate"},
        {"texts that are no numbers",
         {{"export/jpeg/quality", "abc"}, {"export/jpeg/smoothing", "12abc"}, {"export/png/compression", ""}},
         0, 0, 0, {"RGBA", "8-Bits"}, {"RGB", "8-Bits"}, "Deflate"},
        {"numbers as texts",
         {{"export/jpeg/quality", "75"}, {"export/jpeg/smoothing", "20"}, {"export/png/compression", "4"}},
         75, 20, 4, {"RGBA", "8-Bits"}, {"RGB", "8-Bits"}, "Deflate"},
        {"exact texts",
         {{"export/png/colortype", "RGB"}, {"export/png/bitdepth", "16-Bits"}, {"export/tiff/colortype", "RGBA"},
          {"export/tiff/bitdepth", "16-Bits"}, {"export/tiff/compression", "LZW"}},
         90, 0, 9, {"RGB", "16-Bits"}, {"RGBA", "16-Bits"}, "LZW"},
        {"another letter case",
         {{"export/png/colortype", "rgb"}, {"export/png/bitdepth", "16-bits"}, {"export/tiff/colortype", "rgba"},
          {"export/tiff/bitdepth", "16-BITS"}, {"export/tiff/compression", "lzw"}},
         90, 0, 9, {"RGBA", "8-Bits"}, {"RGB", "8-Bits"}, "Deflate"},
        {"wrong types",
         {{"export/jpeg/quality", wrongType}, {"export/jpeg/smoothing", QStringList({"1", "2"})},
          {"export/png/compression", wrongType}, {"export/png/colortype", wrongType},
          {"export/png/bitdepth", QStringList({"16-Bits", "8-Bits"})}, {"export/tiff/colortype", wrongType},
          {"export/tiff/compression", wrongType}},
         0, 0, 0, {"RGBA", "8-Bits"}, {"RGB", "8-Bits"}, "Deflate"},
        {"other choices", {{"export/tiff/compression", "Pack Bits"}, {"export/png/colortype", "RGBA "}},
         90, 0, 9, {"RGBA", "8-Bits"}, {"RGB", "8-Bits"}, "Pack Bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases store only some of the keys, so leftovers would leak into the next one: "exact
        // texts" expects quality 90 and would find the 75 stored by "numbers as texts".
        QSettings().clear();
        store(c.stored);
        // The panels are built after the values are stored because they load them while being
        // constructed; an existing panel would keep showing the previous case.
        ExportJPEGSettingsWidget jpeg(QString(), nullptr);
        ExportPNGSettingsWidget png(QString(), nullptr);
        ExportTIFFSettingsWidget tiff(QString(), nullptr);

        EXPECT_EQ(child<QSlider>(jpeg, 0)->value(), c.quality);
        EXPECT_EQ(child<QSpinBox>(jpeg, 0)->value(), c.quality);
        EXPECT_EQ(child<QSlider>(jpeg, 1)->value(), c.smoothing);
        EXPECT_EQ(child<QSpinBox>(jpeg, 1)->value(), c.smoothing);
        EXPECT_EQ(child<QSlider>(png)->value(), c.compression);
        EXPECT_EQ(child<QSpinBox>(png)->value(), c.compression);
        EXPECT_EQ(checkedRadios(png), c.pngChoices);
        EXPECT_EQ(checkedRadios(tiff), c.tiffChoices);
        EXPECT_EQ(child<QComboBox>(tiff, 0)->currentText(), c.tiffCompression);

        // The record is checked apart from the controls because it is what the writer receives: a
        // stored 150 must arrive as 100.
        const ResourceEngine::ExportJPEGSettings j = jpeg.value();
        EXPECT_EQ(j.quality, c.quality);
        EXPECT_EQ(j.smoothing, c.smoothing);
        EXPECT_EQ(png.value().compression, c.compression);
    }
}

TEST_F(ExportFormatSettingsTest, StoredFlagsAreRead)
{
    // Both flags default to true, so an unchecked box proves that the stored value was read. The
    // second is stored as text, which QVariant also converts to false.
    store({{"export/jpeg/optimize", false}, {"export/jpeg/progressive", "false"}});
    ExportJPEGSettingsWidget jpeg(QString(), nullptr);
    EXPECT_FALSE(child<QCheckBox>(jpeg, 0)->isChecked());
    EXPECT_FALSE(child<QCheckBox>(jpeg, 1)->isChecked());
    EXPECT_FALSE(jpeg.value().optimize);
    EXPECT_FALSE(jpeg.value().progressive);
}

// "None", "Embedded", then every RGB profile of the registry by name (a user
// profile among them, no CMYK one), each with its bytes as data.
TEST_F(ExportFormatSettingsTest, ProfileBoxListsTheRegisteredRGBProfiles)
{
    // Registered before the list is fetched and the panel is built, so that both see the profile.
    const ColorProfileHash adobe = addUserProfile();
    const std::vector<unsigned char> cmyk = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    ColorProfileHash cmykHash = {};
    // An unreadable CMYK file does not fail the test; one that was read has to register, or its
    // absence from the box would prove nothing.
    if (!cmyk.empty()) {
        ASSERT_TRUE(Vellora::ColorManager::addColorProfile(cmyk, ColorProfile::User, &cmykHash));
    }

    std::vector<std::pair<QString, ColorProfileHash>> rgb;
    // The expected entries come from the registry itself, already sorted, with all four origins
    // asked for and only the RGB colour space.
    Vellora::ColorManager::colorProfileNamesAndHashesSorted(
        rgb, {ColorProfile::RGB}, {ColorProfile::BuiltIn, ColorProfile::System, ColorProfile::User, ColorProfile::Embedded});
    // Adobe RGB and at least one more, so that the order of the names is really put to the test.
    ASSERT_GE(rgb.size(), 2u);

    ExportTIFFSettingsWidget tiff(QString(), nullptr);
    QComboBox* box = VelloraTest::ProfileBox(tiff);
    // The two fixed entries come first, so registry entry i sits at index i + 2; the first profile
    // is item 2.
    ASSERT_EQ(box->count(), int(rgb.size()) + 2);
    EXPECT_EQ(box->itemText(0), "None");
    EXPECT_EQ(box->itemData(0).toByteArray(), QByteArray("None"));
    EXPECT_EQ(box->itemText(1), "Embedded");
    EXPECT_EQ(box->itemData(1).toByteArray(), QByteArray("Embedded"));
    bool adobeListed = false;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        EXPECT_EQ(box->itemText(int(i) + 2), rgb[i].first);
        EXPECT_EQ(box->itemData(int(i) + 2).toByteArray(), bytesOf(rgb[i].second));
        // Collected over the whole loop, since the place of Adobe RGB depends on which other
        // profiles are registered.
        adobeListed |= rgb[i].second == adobe;
        EXPECT_NE(rgb[i].second, cmykHash);
    }
    EXPECT_TRUE(adobeListed);
}

// The stored choice is matched byte for byte; anything else selects
// "Embedded". The record holds the choice zero-padded to 32 bytes.
TEST_F(ExportFormatSettingsTest, StoredProfileChoiceAndItsRecord)
{
    const ColorProfileHash adobe = addUserProfile();
    ColorProfileHash unregistered = adobe;
    // Changes just the last of the 32 bytes. The XOR with a nonzero value always gives a different
    // byte, so the hash agrees with a registered one in its first 31 bytes and still must not
    // select it.
    unregistered[31] ^= 0x5a;
    ColorProfileHash none = {};
    // Four letters followed by 28 zero bytes, the padded form that the record is expected to hold.
    std::copy_n("None", 4, none.begin());

    // The selection and the record are kept apart because their lengths can differ: for "None" the
    // box holds 4 bytes and the record 32.
    struct Case {
        const char* name;
        QVariant stored;
        QByteArray selected;
        ColorProfileHash record;
    };
    const Case cases[] = {
        {"nothing stored", QVariant(), "Embedded", EmbeddedColorProfileHash},
        {"None", QByteArray("None"), "None", none},
        {"Embedded", QByteArray("Embedded"), "Embedded", EmbeddedColorProfileHash},
        {"a registered profile", bytesOf(adobe), bytesOf(adobe), adobe},
        {"a hash no profile has", bytesOf(unregistered), "Embedded", EmbeddedColorProfileHash},
        {"three bytes", QByteArray("abc"), "Embedded", EmbeddedColorProfileHash},
        {"a profile's hash cut short", bytesOf(adobe).left(31), "Embedded", EmbeddedColorProfileHash},
        {"another letter case", QByteArray("none"), "Embedded", EmbeddedColorProfileHash},
        {"a wrong type", QRect(1, 2, 3, 4), "Embedded", EmbeddedColorProfileHash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        // An invalid variant marks the case with no key at all, which is not the same as a key
        // stored with an empty value.
        if (c.stored.isValid())
            store({{"export/jpeg/colorprofile", c.stored}, {"export/png/colorprofile", c.stored},
                   {"export/tiff/colorprofile", c.stored}});
        ExportJPEGSettingsWidget jpeg(QString(), nullptr);
        ExportPNGSettingsWidget png(QString(), nullptr);
        ExportTIFFSettingsWidget tiff(QString(), nullptr);
        for (QWidget* panel : std::initializer_list<QWidget*>{&jpeg, &png, &tiff})
            EXPECT_EQ(VelloraTest::ProfileBox(*panel)->currentData().toByteArray(), c.selected);
        EXPECT_EQ(jpeg.value().colorProfile, c.record);
        EXPECT_EQ(png.value().colorProfile, c.record);
        EXPECT_EQ(tiff.value().colorProfile, c.record);
    }
}

// The records follow what the panels show; colour type, bit depth and TIFF
// compression by their exact texts.
TEST_F(ExportFormatSettingsTest, RecordsFollowTheControls)
{
    ExportJPEGSettingsWidget jpeg(QString(), nullptr);
    child<QSlider>(jpeg, 0)->setValue(55);
    child<QCheckBox>(jpeg, 0)->setChecked(false);
    // Set through the spin box although value() reads the slider, so 30 reaches the record only by
    // way of the link between the two.
    child<QSpinBox>(jpeg, 1)->setValue(30);
    const ResourceEngine::ExportJPEGSettings j = jpeg.value();
    EXPECT_EQ(j.quality, 55);
    EXPECT_FALSE(j.optimize);
    EXPECT_TRUE(j.progressive);
    EXPECT_EQ(j.smoothing, 30);

    ExportPNGSettingsWidget png(QString(), nullptr);
    ExportTIFFSettingsWidget tiff(QString(), nullptr);
    // Each entry pairs the two captions with the expected colour type and bit depth: RGBA with
    // 16-Bits gives {1, 1}.
    const std::pair<QStringList, std::pair<int, int>> choices[] = {
        {{"RGB", "8-Bits"}, {0, 0}}, {{"RGBA", "8-Bits"}, {1, 0}},
        {{"RGB", "16-Bits"}, {0, 1}}, {{"RGBA", "16-Bits"}, {1, 1}}};
    for (const auto& [texts, expected] : choices) {
        SCOPED_TRACE(texts.join(' ').toStdString());
        // The same panels serve all four combinations. Clicking a button that is already checked
        // leaves it checked, so it does not matter which choices carry over from the round before.
        for (QWidget* panel : std::initializer_list<QWidget*>{&png, &tiff})
            for (const QString& text : texts)
                VelloraTest::RadioButton(*panel, text)->click();
        EXPECT_EQ(png.value().colorType, expected.first);
        EXPECT_EQ(png.value().bitDepth, expected.second);
        // The casts turn the unsigned TIFF fields into the int of the shared table.
        EXPECT_EQ(int(tiff.value().colorType), expected.first);
        EXPECT_EQ(int(tiff.value().bitDepth), expected.second);
    }

    const std::pair<const char*, unsigned int> compressions[] = {
        {"None", 0}, {"Deflate", 1}, {"LZW", 2}, {"Pack Bits", 3}};
    for (const auto& [text, code] : compressions) {
        // The codes follow the order of the entries in the box, yet it is the text that is
        // selected here.
        child<QComboBox>(tiff, 0)->setCurrentText(text);
        EXPECT_EQ(tiff.value().compression, code) << text;
    }
    // A text that is none of these writes uncompressed.
    child<QComboBox>(tiff, 0)->addItem("JPEG");
    // setCurrentText on a box that is not editable picks an existing entry and otherwise changes
    // nothing. Without the added item "Pack Bits" would stay selected from the loop and give 3.
    // The new entry has index 4 but must give 0, which shows that the code comes from the text and
    // not the position.
    child<QComboBox>(tiff, 0)->setCurrentText("JPEG");
    EXPECT_EQ(tiff.value().compression, 0u);
}

// Nothing is written until saveSettings; then every key of the panel, under
// its prefix, with the texts the panel shows.
TEST_F(ExportFormatSettingsTest, SaveSettingsWritesEveryKeyUnderThePrefix)
{
    const ColorProfileHash adobe = addUserProfile();
    // Run once without and once with a prefix. The panels get it without a trailing slash, so the
    // second round expects keys such as "batchprocess/output/export/png/compression".
    for (const QString& prefix : {QString(), QStringLiteral("batchprocess/output")}) {
        SCOPED_TRACE(prefix.toStdString());
        // Without this the second round would still hold the unprefixed keys of the first, and
        // both the check for no keys and the full key list would fail.
        QSettings().clear();
        const QString keyPrefix = prefix.isEmpty() ? QString() : prefix + "/";
        ExportJPEGSettingsWidget jpeg(prefix, nullptr);
        ExportPNGSettingsWidget png(prefix, nullptr);
        ExportTIFFSettingsWidget tiff(prefix, nullptr);
        child<QSlider>(jpeg, 0)->setValue(61);
        child<QCheckBox>(jpeg, 1)->setChecked(false);
        child<QSlider>(jpeg, 1)->setValue(12);
        VelloraTest::ProfileBox(jpeg)->setCurrentIndex(0);
        child<QSpinBox>(png)->setValue(4);
        VelloraTest::RadioButton(png, "RGB")->click();
        VelloraTest::RadioButton(png, "16-Bits")->click();
        // Looks the entry up by its bytes because its index depends on the registry. An absent
        // profile gives -1, which clears the selection, and the saved bytes then fail to match.
        VelloraTest::ProfileBox(png)->setCurrentIndex(VelloraTest::ProfileBox(png)->findData(bytesOf(adobe)));
        child<QComboBox>(tiff, 0)->setCurrentText("Pack Bits");
        VelloraTest::RadioButton(tiff, "RGBA")->click();

        QSettings settings;
        // Checked after the controls were changed and before any save, so a panel that stored its
        // changes at once would be caught.
        EXPECT_TRUE(settings.allKeys().isEmpty());
        jpeg.saveSettings(settings);
        png.saveSettings(settings);
        tiff.saveSettings(settings);
        // The values have to be written out before the file is opened by its name below.
        settings.sync();

        // Read back from the file itself.
        const QSettings file(settings.fileName(), QSettings::IniFormat);
        // Holds untouched controls as well, such as Optimize, the TIFF profile and the TIFF bit
        // depth: saving writes the defaults too, not just what was changed.
        const std::vector<std::pair<QString, QVariant>> expected = {
            {"export/jpeg/quality", 61},
            {"export/jpeg/optimize", true},
            {"export/jpeg/progressive", false},
            {"export/jpeg/smoothing", 12},
            {"export/jpeg/colorprofile", QByteArray("None")},
            {"export/png/compression", 4},
            {"export/png/colorprofile", bytesOf(adobe)},
            {"export/png/colortype", "RGB"},
            {"export/png/bitdepth", "16-Bits"},
            {"export/tiff/compression", "Pack Bits"},
            {"export/tiff/colorprofile", QByteArray("Embedded")},
            {"export/tiff/colortype", "RGBA"},
            {"export/tiff/bitdepth", "8-Bits"},
        };
        QStringList keys;
        for (const auto& [key, value] : expected) {
            keys << keyPrefix + key;
            // Compared as texts because an INI file does not keep the types: 61 may come back as
            // "61" and true as "true".
            EXPECT_EQ(file.value(keyPrefix + key).toString(), value.toString()) << key.toStdString();
        }
        // Hash bytes are not valid text in general, and decoding them can make different bytes
        // look equal, so the profile is compared again as raw bytes.
        EXPECT_EQ(file.value(keyPrefix + "export/png/colorprofile").toByteArray(), bytesOf(adobe));
        keys.sort();
        // Comparing the complete list also catches keys that nobody expects, for example ones
        // written outside the prefix. The expected keys are gathered panel by panel and need
        // sorting first.
        EXPECT_EQ(file.allKeys(), keys);

        // A new panel under the same prefix shows what was saved.
        ExportPNGSettingsWidget reopened(prefix, nullptr);
        // Closes the circle from control to file and back: the hash, the two captions and the
        // number 4 all have to survive it.
        EXPECT_EQ(reopened.value().colorProfile, adobe);
        EXPECT_EQ(checkedRadios(reopened), QStringList({"RGB", "16-Bits"}));
        EXPECT_EQ(reopened.value().compression, 4);
    }
}
