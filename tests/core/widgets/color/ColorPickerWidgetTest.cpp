/*
 * Drives a colour picker through its sliders, setColor and simulated input, and compares what its
 * pages show with values computed elsewhere. The helpers find sliders by object name and read them
 * as 16-bit or decimal numbers. References for the Lab page come from Little CMS called directly,
 * or from its command line tool transicc. The display profile is shared state in QSettings and
 * ColorManager: it has to be stored, then reloaded, and a picker meant to use it is created after
 * that. The remaining tests cover the signals, the eye dropper and the swapping of the colour
 * space box.
 */
#include "core/widgets/color/ColorPickerWidget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <lcms2.h>

#include <cmath>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/color/ICCProfiles.h"
#include "core/widgets/PrecisionSlider.h"
#include "core/widgets/color/RadialColorPickerWidget.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/TestEnvironment.h"

using Vellora::Color;
using Vellora::ColorManager;
using Vellora::ColorPickerWidget;
using Vellora::PrecisionSlider;

namespace {

const char* const SliderNames[] = {"Red", "Green", "Blue", "Hue", "Saturation", "Lightness", "L", "a", "b", "Alpha"};

// Looks the slider up by object name. A missing one is reported by name and null is returned,
// while Int and Dec use the result at once, so the names they are given must exist.
PrecisionSlider* Slider(const ColorPickerWidget& picker, const char* name)
{
    auto* slider = picker.findChild<PrecisionSlider*>(QString::fromLatin1(name));
    EXPECT_NE(slider, nullptr) << name;
    return slider;
}

// For the RGB, Lab and alpha sliders, which hold whole 16-bit numbers.
int64_t Int(const ColorPickerWidget& picker, const char* name) { return Slider(picker, name)->valueAsInt64(); }
// For the HSL sliders: hue in degrees, saturation and lightness from 0 to 1.
double Dec(const ColorPickerWidget& picker, const char* name) { return Slider(picker, name)->valueAsDouble(); }

// In the 16-bit encoding of the sliders: L from 0 to 100 is spread over 0 to 65535, and a and b
// are stored as (value + 128) x 257.
std::array<int64_t, 3> Lab(const ColorPickerWidget& picker)
{
    return {Int(picker, "L"), Int(picker, "a"), Int(picker, "b")};
}

// Read from the sliders themselves, so it also shows whether the RGB page followed an edit made on
// another page.
std::array<int64_t, 3> Rgb(const ColorPickerWidget& picker)
{
    return {Int(picker, "Red"), Int(picker, "Green"), Int(picker, "Blue")};
}

// 16-bit Lab of a 16-bit RGB colour in `profile`, as a reference outside the widget.
std::array<int64_t, 3> LabThrough(void* profile, std::array<unsigned short, 3> rgb, unsigned int intent)
{
    cmsHPROFILE lab = Vellora::CreateLabColorProfile();
    // Without cache and optimisation Little CMS works through the profiles for the colour itself
    // instead of a precomputed table, which keeps the reference exact.
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_RGB_16, lab, TYPE_Lab_16, intent, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    cmsUInt16Number out[3] = {0, 0, 0};
    cmsDoTransform(transform, rgb.data(), out, 1);
    cmsDeleteTransform(transform);
    // Closes only the Lab profile made here; the one passed in still belongs to the caller.
    cmsCloseProfile(lab);
    return {out[0], out[1], out[2]};
}

// Through the display profile as registered (its stored bytes).
std::array<int64_t, 3> DisplayLab(std::array<unsigned short, 3> rgb)
{
    // The copy belongs to this function, which closes it below. Profile and intent are those in
    // force at the time of the call, so the result changes after UseDisplayProfile.
    void* display = ColorManager::copyColorProfileByHash(ColorManager::displayProfileAsHash());
    const auto lab = LabThrough(display, rgb, ColorManager::getDisplayRenderingIntent());
    cmsCloseProfile(display);
    return lab;
}

// Through the sRGB profile made in code, the fallback.
std::array<int64_t, 3> SRGBLab(std::array<unsigned short, 3> rgb)
{
    cmsHPROFILE srgb = Vellora::Create_sRGBColorProfile();
    const auto lab = LabThrough(srgb, rgb, INTENT_PERCEPTUAL);
    cmsCloseProfile(srgb);
    return lab;
}

// Registers the profile, stores its hash and the intent, then reloads. The order matters: reload
// takes the choice from the settings, and the hash has to name a profile already registered. The
// QSettings object may still be open then, as Qt shows its changes at once to others in the same
// process. The display stays set when the function returns.
ColorProfileHash UseDisplayProfile(const std::vector<unsigned char>& bytes, const char* intent)
{
    ColorProfileHash hash{};
    EXPECT_TRUE(ColorManager::addColorProfile(bytes, ColorManager::ColorProfile::System, &hash));
    QSettings settings;
    settings.setValue("settings/colormanagement/displayprofile", Vellora::ColorProfileHashToQByteArray(hash));
    settings.setValue("settings/colormanagement/displayrenderingintent", intent);
    ColorManager::reload();
    EXPECT_EQ(ColorManager::displayProfileAsHash(), hash);
    return hash;
}

} // namespace

// Checks the state of a new picker: labels, number modes, pages and the optional alpha slider.
TEST(ColorPicker, SlidersPagesAndTheirStart)
{
    ColorPickerWidget picker(nullptr, 0, 0, 0, 65535, true);
    struct Case {
        const char* name;
        const char* label; // as the slider shows it for opaque black
        bool decimal;
    };
    const Case cases[] = {
        {"Red", "Red: 0", false},         {"Green", "Green: 0", false},   {"Blue", "Blue: 0", false},
        {"Hue", "Hue: 0", true},          {"Saturation", "Saturation: 0", true},
        {"Lightness", "Lightness: 0", true}, {"Alpha", "Alpha: 65535", false},
    };
    for (const Case& c : cases) {
        PrecisionSlider* slider = Slider(picker, c.name);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->findChild<QLabel*>()->text(), QString::fromLatin1(c.label)) << c.name;
        // The number mode shows in the signal a new value sends.
        ColorPickerWidget other(nullptr, 0, 0, 0, 65535, true);
        // The edit goes to a second picker, so the first is still opaque black for the checks
        // after the loop.
        PrecisionSlider* twin = Slider(other, c.name);
        // PrecisionSlider has one valueChanged for doubles and one for integers. Counting both
        // shows that the slider sends the one for its mode and not the other.
        QSignalSpy decimal(twin, qOverload<double>(&PrecisionSlider::valueChanged));
        QSignalSpy integer(twin, qOverload<int64_t>(&PrecisionSlider::valueChanged));
        // 1 lies within every slider's range and differs from each start value, so it is a real
        // change for all of them.
        twin->setValue(QStringLiteral("1"));
        EXPECT_EQ(decimal.count(), c.decimal ? 1 : 0) << c.name;
        EXPECT_EQ(integer.count(), c.decimal ? 0 : 1) << c.name;
    }
    // The Lab page shows the display profile's black (the default display is sRGB).
    EXPECT_EQ(Lab(picker), DisplayLab({0, 0, 0}));
    // 128 x 257, the code for a = 0: black has no tint.
    EXPECT_EQ(Lab(picker)[1], 32896);

    auto* combo = picker.findChild<QComboBox*>("colorspace");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "RGB");
    EXPECT_EQ(combo->itemText(1), "HSL");
    EXPECT_EQ(combo->itemText(2), "CIELab");
    auto* pages = picker.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 3);
    // The stack's pages are in the same order as the combo box entries, so one index serves both.
    EXPECT_TRUE(pages->widget(0)->isAncestorOf(Slider(picker, "Red")));
    EXPECT_TRUE(pages->widget(1)->isAncestorOf(Slider(picker, "Hue")));
    EXPECT_TRUE(pages->widget(2)->isAncestorOf(Slider(picker, "L")));

    struct PageCase {
        ColorPickerWidget::ColorSpacePage asked, shown;
    };
    // The last case asks for a page that does not exist and gets RGB. It follows CIELab, so the
    // fallback has to switch pages to pass.
    const PageCase pageCases[] = {{ColorPickerWidget::HSL, ColorPickerWidget::HSL},
                                  {ColorPickerWidget::CIELab, ColorPickerWidget::CIELab},
                                  {ColorPickerWidget::ColorSpacePage(7), ColorPickerWidget::RGB}};
    for (const PageCase& c : pageCases) {
        picker.setColorSpacePage(c.asked);
        EXPECT_EQ(picker.colorSpacePage(), c.shown);
        EXPECT_EQ(pages->currentIndex(), int(c.shown));
        EXPECT_EQ(combo->currentIndex(), int(c.shown));
    }

    ColorPickerWidget withoutAlpha(nullptr, 1, 2, 3, 4, false);
    // Needed for the next check to mean anything: in a window that is not shown, isVisible() is
    // false for every child.
    withoutAlpha.show();
    EXPECT_FALSE(Slider(withoutAlpha, "Alpha")->isVisible());
    // Hiding the slider does not drop its value; the alpha of 4 is kept.
    EXPECT_EQ(Int(withoutAlpha, "Alpha"), 4);
    EXPECT_EQ(Rgb(withoutAlpha), (std::array<int64_t, 3>{1, 2, 3}));
    EXPECT_NE(withoutAlpha.findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(withoutAlpha.findChild<QPushButton*>()->text(), "Eye Dropper");
}

TEST(ColorPicker, HslAndRgbAgree)
{
    struct Case {
        const char* name;
        double hue, saturation, lightness;
        std::array<int64_t, 3> rgb;
    };
    // Grey and coloured results are converted differently. 0.25 x 65535 is 16383.75 and gives
    // 16383 as a grey, but 16384 as the red of the azure. That azure runs from 0.25 to 0.75, with
    // green halfway: 32767.5, rounded to 32768.
    const Case cases[] = {
        {"grey is truncated", 0, 0, 0.5, {32767, 32767, 32767}},
        {"grey keeps no hue", 200, 0, 0.25, {16383, 16383, 16383}},
        {"pure red is rounded", 0, 1, 0.5, {65535, 0, 0}},
        {"hue 360 is red", 360, 1, 0.5, {65535, 0, 0}},
        {"green", 120, 1, 0.5, {0, 65535, 0}},
        {"half-saturated azure", 210, 0.5, 0.5, {16384, 32768, 49151}},
        {"white", 40, 1, 1, {65535, 65535, 65535}},
    };
    for (const Case& c : cases) {
        ColorPickerWidget picker(nullptr, 0, 0, 0, 65535, true);
        // Hue and lightness are set while the saturation is still 0, so the colour is black or
        // grey in between. The hue has to survive that: if it were worked out again from the grey
        // RGB, 120 would be lost and the result would be red instead of green.
        Slider(picker, "Hue")->setValue(QString::number(c.hue));
        Slider(picker, "Lightness")->setValue(QString::number(c.lightness));
        Slider(picker, "Saturation")->setValue(QString::number(c.saturation));
        EXPECT_EQ(Rgb(picker), c.rgb) << c.name;
        // The radial picker must hold the very same doubles as the sliders, so these comparisons
        // allow no tolerance.
        double h, s, l;
        picker.findChild<Vellora::RadialColorPickerWidget*>()->color(h, s, l);
        EXPECT_EQ(h, Dec(picker, "Hue")) << c.name;
        EXPECT_EQ(s, Dec(picker, "Saturation")) << c.name;
        EXPECT_EQ(l, Dec(picker, "Lightness")) << c.name;
    }

    struct Back {
        Color color;
        double hue, saturation, lightness;
    };
    // The other direction, from RGB to HSL. In the last case red is the largest channel, so the
    // hue is 60 x (0 - 16384) / 65535, about -15.0002, and becomes 344.9998 with 360 added. That
    // is within the 0.001 allowed below.
    const Back backs[] = {
        {{40000, 40000, 40000, 65535}, 0, 0, 40000 / 65535.0},
        {{65535, 0, 0, 65535}, 0, 1, 0.5},
        {{0, 0, 65535, 65535}, 240, 1, 0.5},
        {{65535, 0, 65535, 65535}, 300, 1, 0.5},
        {{65535, 0, 16384, 65535}, 345, 1, 0.5}, // negative before 360 is added
    };
    for (const Back& c : backs) {
        ColorPickerWidget picker(nullptr, 0, 0, 0, 65535, true);
        picker.setColor(c.color);
        EXPECT_NEAR(Dec(picker, "Hue"), c.hue, 1e-3) << c.color.name().toStdString();
        EXPECT_NEAR(Dec(picker, "Saturation"), c.saturation, 1e-5) << c.color.name().toStdString();
        EXPECT_NEAR(Dec(picker, "Lightness"), c.lightness, 1e-5) << c.color.name().toStdString();
    }
}

// An edit on one page moves the sliders of the others. These follow-up changes must not be
// announced, only the edit itself, once.
TEST(ColorPicker, OneEditOneAnnouncement)
{
    ColorPickerWidget picker(nullptr, 1000, 2000, 3000, 65535, true);
    picker.setUserData(QStringLiteral("field"));
    // The spy stores the arguments as QVariants and needs the type registered before it is
    // created.
    qRegisterMetaType<Color>("Vellora::Color");
    QSignalSpy changed(&picker, &ColorPickerWidget::valueChanged);

    struct Case {
        const char* slider;
        const char* value;
    };
    // The edits build on one another in a single picker, and each value differs from the current
    // one, so every step is a real change. They take in all three pages and the alpha.
    const Case cases[] = {{"Red", "50000"}, {"Saturation", "0.25"}, {"L", "20000"}, {"Alpha", "100"}, {"Hue", "33"}};
    for (const Case& c : cases) {
        changed.clear();
        Slider(picker, c.slider)->setValue(QString::fromLatin1(c.value));
        ASSERT_EQ(changed.count(), 1) << c.slider;
        const Color sent = changed[0][0].value<Color>();
        // The sliders are read after the edit has settled, so the colour sent must already have
        // been the final one and not an intermediate step.
        EXPECT_EQ(sent, Color(Int(picker, "Red"), Int(picker, "Green"), Int(picker, "Blue"), Int(picker, "Alpha")))
            << c.slider;
        EXPECT_EQ(changed[0][1].toString(), "field");
    }
    // Every page followed the last edit (hue 33 on the HSL page).
    const auto rgb = Rgb(picker);
    // Hue 33 lies between red at 0 and yellow at 60, where red is the largest and blue the
    // smallest channel at any saturation above 0.
    EXPECT_GT(rgb[0], rgb[1]);
    EXPECT_GT(rgb[1], rgb[2]);
    EXPECT_EQ(Lab(picker), DisplayLab({(unsigned short)rgb[0], (unsigned short)rgb[1], (unsigned short)rgb[2]}));

    // The radial picker's drags are announced once as well.
    picker.resize(picker.sizeHint());
    picker.show();
    // The circle gets its size from the layout, so the picker is shown before a point in it is
    // computed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker, VelloraTest::HangTimeoutMs));
    auto* radial = picker.findChild<Vellora::RadialColorPickerWidget*>();
    changed.clear();
    // The press alone sets the colour; the release comes after the checks and only ends the drag.
    VelloraTest::mousePress(radial, radial->hueAndSaturationCircleRect().center() + QPoint(0, 20));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NEAR(Dec(picker, "Hue"), 360.0, 1e-3) << "straight below the centre";
    VelloraTest::mouseRelease(radial, radial->hueAndSaturationCircleRect().center() + QPoint(0, 20));
}

// The RGB sliders are updated silently by setColor, while a changed alpha goes out through
// valueChanged.
TEST(ColorPicker, SetColorEmitsOnlyForANewAlpha)
{
    ColorPickerWidget picker(nullptr, 0, 0, 0, 65535, true);
    QSignalSpy changed(&picker, &ColorPickerWidget::valueChanged);
    picker.setColor(Color(10000, 20000, 30000, 65535));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(Rgb(picker), (std::array<int64_t, 3>{10000, 20000, 30000}));
    // Same RGB as before, so the signal can only come from the alpha.
    picker.setColor(Color(10000, 20000, 30000, 1234));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<Color>(), Color(10000, 20000, 30000, 1234)) << "announced with its new colour";
}

namespace {

// Runs transicc over lines of three numbers; its answers, one triple per line.
std::vector<std::array<double, 3>> Transicc(const QStringList& arguments, const QString& input)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable("transicc"), arguments);
    process.write(input.toLatin1());
    // The end of input makes the tool finish; without it waitForFinished would run into its time
    // limit.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs));
    std::vector<std::array<double, 3>> triples;
    for (const QString& line : QString::fromLatin1(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList numbers = line.split(' ', Qt::SkipEmptyParts);
        // Stays true only for lines of exactly three numbers; the loop stops at the first part
        // that is not one. Lines dropped by mistake show up as a wrong count in the caller.
        bool ok = numbers.size() == 3;
        std::array<double, 3> triple{};
        for (int i = 0; ok && i < 3; ++i)
            triple[std::size_t(i)] = numbers[i].toDouble(&ok);
        if (ok)
            triples.push_back(triple); // the banner lines are no triples
    }
    return triples;
}

} // namespace

// Checks both directions against an outside program: RGB to the Lab sliders, then those Lab values
// back to RGB.
TEST(ColorPicker, LabPageAgreesWithTransicc)
{
    if (QStandardPaths::findExecutable("transicc").isEmpty())
        GTEST_SKIP() << "transicc (liblcms2-utils) is not installed";
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    // Has to match the -t1 passed to transicc, which is the relative colorimetric intent.
    UseDisplayProfile(adobe, "Relative Colorimetric");
    // transicc reads profiles from disk, so the bytes registered as the display are also written
    // to a file.
    const QString profilePath = QDir(VelloraTest::temporaryRoot()).filePath("display.icc");
    ASSERT_TRUE(VelloraTest::WriteFileBytes(profilePath, adobe));

    // 8-bit screen colours (v x 257 on the sliders); transicc reads 0 ... 255.
    const std::vector<std::array<int, 3>> colours = {
        {255, 0, 0}, {10, 200, 37}, {128, 128, 128}, {3, 2, 1}, {250, 240, 5}, {0, 0, 255}};
    QString rgbLines;
    for (const auto& c : colours)
        rgbLines += QStringLiteral("%1 %2 %3\n").arg(c[0]).arg(c[1]).arg(c[2]);
    // -n asks for terse output without prompts, and *Lab4 names a built-in Lab profile. The
    // answers come in the order of the input lines.
    const auto labs = Transicc({"-n", "-t1", "-i" + profilePath, "-o*Lab4"}, rgbLines);
    ASSERT_EQ(labs.size(), colours.size());

    ColorPickerWidget picker(nullptr, 0, 0, 0, 65535, true);
    std::vector<std::array<int64_t, 3>> shown;
    QString labLines;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // transicc's floats in the 16-bit encoding of the sliders.
        const double expected[3] = {labs[i][0] * 65535.0 / 100.0, (labs[i][1] + 128.0) * 257.0,
                                    (labs[i][2] + 128.0) * 257.0};
        // 257 maps the 8-bit range exactly onto 16 bits: 255 x 257 is 65535.
        picker.setColor(Color(colours[i][0] * 257, colours[i][1] * 257, colours[i][2] * 257, 65535));
        const auto lab = Lab(picker);
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(double(lab[std::size_t(c)]) - expected[c]), 1.0)
                << "colour " << i << " component " << c << ": " << lab[std::size_t(c)] << " vs " << expected[c];
        shown.push_back(lab);
        // Undoes the slider encoding for transicc. One slider step is about 0.0015 in L and 0.0039
        // in a and b, so six decimals lose nothing that matters.
        labLines += QStringLiteral("%1 %2 %3\n")
                        .arg(lab[0] * 100.0 / 65535.0, 0, 'f', 6)
                        .arg(lab[1] / 257.0 - 128.0, 0, 'f', 6)
                        .arg(lab[2] / 257.0 - 128.0, 0, 'f', 6);
    }

    // The other way: values typed on the Lab page.
    const auto rgbs = Transicc({"-n", "-t1", "-i*Lab4", "-o" + profilePath}, labLines);
    ASSERT_EQ(rgbs.size(), colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // First moves L away from its target, to 0, or to 1 if the target is 0. The last of the
        // four edits is then a real change even if the picker already shows the colour, as it does
        // for the last one of the loop above, and it converts with a and b already in place.
        Slider(picker, "L")->setValue(QString::number(shown[i][0] == 0 ? 1 : 0));
        Slider(picker, "a")->setValue(QString::number(shown[i][1]));
        Slider(picker, "b")->setValue(QString::number(shown[i][2]));
        Slider(picker, "L")->setValue(QString::number(shown[i][0]));
        const auto rgb = Rgb(picker);
        for (int c = 0; c < 3; ++c) {
            // transicc can answer outside 0 to 255 for a Lab value at the edge of the gamut, while
            // the sliders stop there, so its answer is clamped before the scaling to 16 bits.
            const double expected = std::clamp(rgbs[i][std::size_t(c)], 0.0, 255.0) * 257.0;
            EXPECT_LE(std::abs(double(rgb[std::size_t(c)]) - expected), 2.0)
                << "colour " << i << " component " << c << ": " << rgb[std::size_t(c)] << " vs " << expected;
        }
    }
}

// A picker in use keeps the conversions it made, even when the display profile changes in the
// meantime; a new picker takes up the new profile.
TEST(ColorPicker, LabTransformsAreKeptWhileInUse)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    const Color green(10000, 50000, 20000, 65535);
    ColorPickerWidget picker(nullptr, 0, 0, 0, 65535, true); // made its transforms for the sRGB display
    // Has to be computed before the profile is switched, because DisplayLab uses the display in
    // force when it is called.
    const auto srgbDisplay = DisplayLab({10000, 50000, 20000});
    UseDisplayProfile(adobe, "Perceptual");

    picker.setColor(green);
    EXPECT_EQ(Lab(picker), srgbDisplay) << "used again within 10 s: the same transforms";

    ColorPickerWidget fresh(nullptr, 0, 0, 0, 65535, true);
    fresh.setColor(green);
    EXPECT_EQ(Lab(fresh), DisplayLab({10000, 50000, 20000})) << "a new picker: Adobe RGB";
    // Makes sure the two profiles give different numbers for this green; otherwise the checks
    // above would prove nothing.
    EXPECT_NE(Lab(fresh), Lab(picker));
}

// If the display profile cannot be used, the Lab page still works, in both directions, with sRGB
// in its place.
TEST(ColorPicker, LabFallsBackToSRGB)
{
    struct Case {
        const char* name;
        const char* profilePath; // null: colour management off
    };
    const Case cases[] = {{"colour management off", nullptr},
                          {"a display profile Little CMS cannot use for RGB", VelloraTest::CMYKProfilePath}};
    for (const Case& c : cases) {
        QSettings settings;
        // Removes what the previous case stored. The switch that turns colour management off would
        // otherwise still hold in the second case.
        settings.clear();
        if (c.profilePath) {
            const auto bytes = VelloraTest::ReadFileBytes(QString::fromUtf8(c.profilePath));
            if (bytes.empty())
                continue; // fixture package missing
            UseDisplayProfile(bytes, "Perceptual");
        } else {
            settings.setValue("settings/colormanagement/colormanagement", "Disabled");
            ColorManager::reload();
        }
        // Made after the reload, because a picker keeps the transforms it already has.
        ColorPickerWidget picker(nullptr, 0, 0, 0, 65535, true);
        picker.setColor(Color(30000, 20000, 60000, 65535));
        EXPECT_EQ(Lab(picker), SRGBLab({30000, 20000, 60000})) << c.name;
        // The Lab page converts back through sRGB as well.
        Slider(picker, "a")->setValue(QString::number(Lab(picker)[1] + 2000));
        const auto rgb = Rgb(picker);
        EXPECT_NE(rgb, (std::array<int64_t, 3>{30000, 20000, 60000})) << c.name;
        // L must stay exactly as it was: an edit of a may change RGB, but L must not be worked out
        // again from the rounded RGB.
        EXPECT_EQ(Lab(picker)[0], SRGBLab({30000, 20000, 60000})[0]) << c.name << ": L kept";
    }
}

// The eye dropper ends without a pixel to read. It must still report that it is done, while colour
// and alpha stay as they were and no change is announced.
TEST(ColorPicker, EyeDropperWithoutScreenAccessKeepsTheColour)
{
    // The offscreen platform shows no pixels outside our own windows.
    ColorPickerWidget picker(nullptr, 1234, 2345, 3456, 4567, true);
    picker.resize(picker.sizeHint());
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker, VelloraTest::HangTimeoutMs));
    // Moves the pointer far away from the picker, so none of its own pixels lie under it.
    QCursor::setPos(5000, 5000);
    QSignalSpy started(&picker, &ColorPickerWidget::eyeDropperStarted);
    QSignalSpy completed(&picker, &ColorPickerWidget::eyeDropperCompleted);
    QSignalSpy changed(&picker, &ColorPickerWidget::valueChanged);
    // Eye Dropper is the picker's push button, so it is found by type alone.
    picker.findChild<QPushButton*>()->click();
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(picker.isEyeDropperActive());

    // The click into the picker ends the picking; started and completed must come as a pair even
    // without a colour.
    QTest::mousePress(&picker, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(&picker, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(completed.count(), 1);
    EXPECT_FALSE(picker.isEyeDropperActive());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(Rgb(picker), (std::array<int64_t, 3>{1234, 2345, 3456}));
    EXPECT_EQ(Int(picker, "Alpha"), 4567);
}

// Choosing a page from the box puts a new box in its place. The test follows what a keyboard user
// would notice: position, focus and Tab order.
TEST(ColorPicker, ChoosingAPageReplacesTheComboBox)
{
    QWidget window;
    window.setGeometry(40, 40, 300, 560);
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    layout->addWidget(before);
    auto* picker = new ColorPickerWidget(&window, 0, 0, 0, 65535, true);
    layout->addWidget(picker);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, VelloraTest::HangTimeoutMs));

    // A QPointer turns null when its object is destroyed, so it can be asked further down whether
    // the old box is gone.
    QPointer<QComboBox> old = picker->findChild<QComboBox*>("colorspace");
    ASSERT_TRUE(old);
    old->setFocus();
    QTest::keyClick(old, Qt::Key_Down); // chooses "HSL" as a user does
    EXPECT_EQ(picker->colorSpacePage(), ColorPickerWidget::HSL);
    EXPECT_EQ(picker->findChild<QStackedWidget*>()->currentIndex(), 1);
    QComboBox* replacement = nullptr;
    // The old box waits for its deferred deletion and may still be among the children under the
    // same name, so it is passed over.
    for (QComboBox* combo : picker->findChildren<QComboBox*>("colorspace"))
        if (combo != old)
            replacement = combo;
    ASSERT_NE(replacement, nullptr) << "a new combo box";
    EXPECT_EQ(replacement->currentIndex(), 1);
    EXPECT_EQ(picker->layout()->indexOf(replacement), 1) << "in the old one's place";

    // The focus arrives through the event loop and not within the key press, so the waiter can
    // still be set up here.
    VelloraTest::EventWaiter focused(replacement, QEvent::FocusIn);
    ASSERT_TRUE(focused.wait()) << "the new combo box gets the focus";
    // Deferred deletions are not delivered by ordinary event processing at this level, so they are
    // sent explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);
    // Tab from the widget before it reaches it again.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), replacement);
}
