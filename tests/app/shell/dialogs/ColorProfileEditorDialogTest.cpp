// The colour profile editor: the fields it starts from (Little CMS's sRGB or
// a given profile, as Little CMS reports its tags), when Save is offered, and
// the profile it builds, read back by Little CMS and by transicc.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/shell/dialogs/ColorProfileEditorDialog.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"

namespace {

// The ten fields in the order of the dialog.
enum Field { Name, WhiteX, WhiteY, RedX, RedY, GreenX, GreenY, BlueX, BlueY, Gamma, FieldCount };

// Pairs the line edits with the names in Field purely by the order in which findChildren() returns
// them. A field added to the dialog or moved there needs the same change in the enum. If some are
// missing, the check fails but the function goes on, and the remaining entries are null.
std::array<QLineEdit*, FieldCount> Fields(ColorProfileEditorDialog& dialog)
{
    const QList<QLineEdit*> found = dialog.findChildren<QLineEdit*>();
    std::array<QLineEdit*, FieldCount> fields = {};
    EXPECT_EQ(found.size(), int(FieldCount));
    for (int i = 0; i < FieldCount && i < found.size(); ++i)
        fields[i] = found[i];
    return fields;
}

QPushButton* SaveButton(ColorProfileEditorDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
}

// Six significant digits without trailing zeros: 0.3127004 becomes "0.3127". The tests compare
// texts, so this has to match the way the dialog writes its numbers.
QString Number(double value) { return QString::number(value, 'g', 6); }

// x and y of an XYZ tag, as Little CMS computes them.
std::array<QString, 2> Chromaticity(cmsHPROFILE profile, cmsTagSignature tag)
{
    // The pointer belongs to the profile: it is not freed here and is invalid once the profile is
    // closed. A missing tag gives two empty strings.
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
    if (!xyz)
        return {};
    cmsCIExyY xyY;
    cmsXYZ2xyY(&xyY, xyz);
    return {Number(xyY.x), Number(xyY.y)};
}

QString TextTag(cmsHPROFILE profile, cmsTagSignature tag)
{
    const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(profile, tag));
    if (!mlu)
        return QStringLiteral("<absent>");
    char text[512] = {};
    cmsMLUgetASCII(mlu, "en", "US", text, sizeof(text));
    return QString::fromLatin1(text);
}

// Types into a field as the user does, so textEdited reaches the dialog.
void Retype(QLineEdit* field, const QString& text)
{
    // Backspace on the selection clears the field, so an empty text means clearing alone.
    // setText() would not do here, as it does not emit textEdited.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    for (const QChar character : text) {
        // The event has no key code, just its text, so letters without a key of their own, such as
        // an accented one, can be typed too. One event for each character lets the validator
        // refuse them one by one.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(field, &press);
    }
}

// A matrix-and-curve profile as Little CMS builds it.
cmsHPROFILE MatrixProfile(cmsToneCurve* curve)
{
    // Opened just for its white point, which is converted into a local value before the profile is
    // closed.
    cmsHPROFILE sRGB = static_cast<cmsHPROFILE>(Vellora::Create_sRGBColorProfile());
    cmsCIExyY white;
    cmsXYZ2xyY(&white, static_cast<const cmsCIEXYZ*>(cmsReadTag(sRGB, cmsSigMediaWhitePointTag)));
    cmsCloseProfile(sRGB);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // The same curve serves all three channels and stays the caller's, who also has to close the
    // returned profile.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    return cmsCreateRGBProfile(&white, &primaries, curves);
}

} // namespace

TEST(ColorProfileEditorDialog, ANewProfileStartsFromLittleCmsSRGB)
{
    ColorProfileEditorDialog dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "New Color Profile");
    // The mask removes the bits for the window type and leaves the hints. The comparison is exact,
    // so an additional button such as minimize would fail.
    EXPECT_EQ(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    const auto fields = Fields(dialog);

    // A second sRGB profile, independent of the dialog, from which the expected texts are
    // computed.
    cmsHPROFILE sRGB = static_cast<cmsHPROFILE>(Vellora::Create_sRGBColorProfile());
    const struct {
        cmsTagSignature tag;
        Field x, y;
    } points[] = {{cmsSigMediaWhitePointTag, WhiteX, WhiteY},
                  {cmsSigRedColorantTag, RedX, RedY},
                  {cmsSigGreenColorantTag, GreenX, GreenY},
                  {cmsSigBlueColorantTag, BlueX, BlueY}};
    for (const auto& point : points) {
        const auto expected = Chromaticity(sRGB, point.tag);
        EXPECT_EQ(fields[point.x]->text(), expected[0]);
        EXPECT_EQ(fields[point.y]->text(), expected[1]);
    }
    // The expected gamma is the mean of the three channel estimates, shown with three digits. The
    // sRGB curve is not a pure power, hence the loose precision of 0.1: cmsEstimateGamma() returns
    // a negative value when the curve strays further than that.
    double gamma = 0.0;
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        gamma += cmsEstimateGamma(static_cast<cmsToneCurve*>(cmsReadTag(sRGB, tag)), 0.1) / 3.0;
    cmsCloseProfile(sRGB);
    EXPECT_EQ(fields[Gamma]->text(), QString::number(gamma, 'g', 3));
    EXPECT_EQ(fields[Name]->text(), "sRGB like");
    EXPECT_TRUE(SaveButton(dialog)->isEnabled());

    VelloraTest::UseDarkTheme();
    dialog.show();
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog).isEmpty());
}

TEST(ColorProfileEditorDialog, AnExistingProfileShowsItsOwnTags)
{
    VELLORA_READ_FIXTURE(bytes, VelloraTest::AdobeRGBProfilePath);
    cmsHPROFILE adobe = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_TRUE(adobe);
    ColorProfileEditorDialog dialog(adobe, nullptr);
    const auto fields = Fields(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Edit Color Profile");
    EXPECT_EQ(fields[Name]->text(), TextTag(adobe, cmsSigProfileDescriptionTag));
    // One coordinate from each of three tags, x and y mixed, would expose swapped fields.
    EXPECT_EQ(fields[RedX]->text(), Chromaticity(adobe, cmsSigRedColorantTag)[0]);
    EXPECT_EQ(fields[BlueY]->text(), Chromaticity(adobe, cmsSigBlueColorantTag)[1]);
    EXPECT_EQ(fields[WhiteY]->text(), Chromaticity(adobe, cmsSigMediaWhitePointTag)[1]);
    // The dialog is used further after this, so it has to have taken over all it needs from the
    // profile in its constructor.
    cmsCloseProfile(adobe);
    // "Adobe RGB (1998)" has characters the name field refuses: Save waits for a new name.
    EXPECT_FALSE(SaveButton(dialog)->isEnabled());
    Retype(fields[Name], "Adobe like");
    EXPECT_TRUE(SaveButton(dialog)->isEnabled());
}

TEST(ColorProfileEditorDialog, MissingTagsLeaveTheirFieldsEmptyAndGammaFallsBack)
{
    // A curve no gamma describes: a staircase.
    std::vector<cmsUInt16Number> staircase(256);
    // Four flat steps of 64 entries each: i / 64 runs from 0 to 3, giving 0, 21845, 43690 and
    // 65535, the full 16-bit range.
    for (std::size_t i = 0; i < staircase.size(); ++i)
        staircase[i] = cmsUInt16Number((i / 64) * 21845);
    cmsToneCurve* stairs = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(staircase.size()), staircase.data());
    cmsToneCurve* gamma18 = cmsBuildGamma(nullptr, 1.8);
    // Makes sure that the staircase really has no usable gamma; otherwise its case would not reach
    // the fallback.
    ASSERT_LT(cmsEstimateGamma(stairs, 0.1), 0.0);

    struct Case {
        const char* what;
        cmsToneCurve* curve;
        std::vector<cmsTagSignature> removed;
        std::vector<Field> empty;
        QString gamma;
    };
    // A single unusable channel is enough for the fallback: without the blue curve the field shows
    // 2.2, although red and green still have 1.8.
    const Case cases[] = {
        {"all tags", gamma18, {}, {}, "1.8"},
        {"no white point", gamma18, {cmsSigMediaWhitePointTag}, {WhiteX, WhiteY}, "1.8"},
        {"no green colorant", gamma18, {cmsSigGreenColorantTag}, {GreenX, GreenY}, "1.8"},
        {"no description", gamma18, {cmsSigProfileDescriptionTag}, {Name}, "1.8"},
        {"no blue curve", gamma18, {cmsSigBlueTRCTag}, {}, "2.2"},
        {"curves without a gamma", stairs, {}, {}, "2.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmsHPROFILE profile = MatrixProfile(c.curve);
        // Writing a null pointer removes the tag from the profile.
        for (cmsTagSignature tag : c.removed)
            ASSERT_TRUE(cmsWriteTag(profile, tag, nullptr));
        // All cases but the one without a description get a name that the field accepts, so that
        // Save depends on the removed tag alone. Setting it there would put the removed tag back.
        // The test for an empty list comes first because front() needs an element.
        if (c.empty.empty() || c.empty.front() != Name)
            Vellora::SetICCProfileDescription(profile, "Test profile");
        ColorProfileEditorDialog dialog(profile, nullptr);
        cmsCloseProfile(profile);
        const auto fields = Fields(dialog);
        for (int i = 0; i < FieldCount; ++i) {
            // Checked in both directions: the listed fields are empty and all others are filled.
            const bool empty = std::find(c.empty.begin(), c.empty.end(), Field(i)) != c.empty.end();
            EXPECT_EQ(fields[i]->text().isEmpty(), empty) << "field " << i;
        }
        EXPECT_EQ(fields[Gamma]->text(), c.gamma);
        // An empty field blocks Save, but the gamma fallback does not: "no blue curve" lists no
        // empty field and can be saved.
        EXPECT_EQ(SaveButton(dialog)->isEnabled(), c.empty.empty());
    }
    // The profiles of all cases were built from these two curves, so they are freed after the
    // loop.
    cmsFreeToneCurve(stairs);
    cmsFreeToneCurve(gamma18);
}

TEST(ColorProfileEditorDialog, SaveIsOfferedOnlyForAcceptableValues)
{
    ColorProfileEditorDialog dialog(nullptr, nullptr);
    const auto fields = Fields(dialog);
    QPushButton* save = SaveButton(dialog);

    // Clearing any one field takes Save away at once; typing a value back returns it.
    for (int i = 0; i < FieldCount; ++i) {
        SCOPED_TRACE(i);
        const QString before = fields[i]->text();
        Retype(fields[i], "");
        EXPECT_FALSE(save->isEnabled());
        // Typing passes through unfinished values, so Save is checked after the last character.
        // The field is then as before, and the next one starts from a valid dialog.
        Retype(fields[i], before);
        EXPECT_TRUE(save->isEnabled());
    }

    // Texts the validators do not accept, set as a pasted or half-typed text would be.
    const struct {
        Field field;
        const char* text;
        bool acceptable;
    } cases[] = {
        {Gamma, "4", true},     {Gamma, "4.5", false},  {Gamma, "0.05", false}, {Gamma, "0.1", true},
        {RedX, "1", true},      {RedX, "1.2", false},   {RedX, "-0.1", false},  {RedX, ".", false},
        {WhiteY, "0", false},   {RedY, "0.0", false},   {GreenY, "0", false},   {BlueY, "0", false},
        {BlueY, "1e-3", true},  {RedX, "0", true},      {RedX, "0,3", false},   {Name, "abc_ 12", true},
        {Name, "a(b)", false},  {Name, "caf\xc3\xa9", false},
    };
    // Gamma accepts 0.1 and 4, but not 0.05 or 4.5. An x may be 0, a y may not: going from xyY to
    // XYZ divides by y. The decimal sign is a point, so "0,3" is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString before = fields[c.field]->text();
        fields[c.field]->setText(QString::fromUtf8(c.text));
        // setText() passes by the validator and does not emit textEdited, so the check is called
        // by hand, and again after the old text is back.
        dialog.validateCanAccept();
        EXPECT_EQ(save->isEnabled(), c.acceptable);
        fields[c.field]->setText(before);
        dialog.validateCanAccept();
    }

    // What cannot be typed at all.
    Retype(fields[Name], "caf\xc3\xa9!");
    // The accented letter and the exclamation mark are dropped one by one; what was typed before
    // them stays.
    EXPECT_EQ(fields[Name]->text(), "caf");
    Retype(fields[Gamma], "x2");
    EXPECT_EQ(fields[Gamma]->text(), "2");
}

TEST(ColorProfileEditorDialog, SavedBytesAreTheDescribedProfile)
{
    ColorProfileEditorDialog dialog(nullptr, nullptr);
    const auto fields = Fields(dialog);
    Retype(fields[Name], "Wide Test 2");
    Retype(fields[RedX], "0.7");
    Retype(fields[RedY], "0.29");
    Retype(fields[Gamma], "1.8");
    std::vector<unsigned char> bytes;
    // The result comes through the parameter; an empty vector means that no profile could be
    // built.
    dialog.save(bytes);
    ASSERT_FALSE(bytes.empty());

    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_TRUE(profile);
    EXPECT_EQ(TextTag(profile, cmsSigProfileDescriptionTag), "Wide Test 2");
    // The tag has to exist with an empty text; a missing one would read "<absent>".
    EXPECT_EQ(TextTag(profile, cmsSigCopyrightTag), "");
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    // Little CMS adapts the colorants to D50; the white point is stored as given.
    const auto white = Chromaticity(profile, cmsSigMediaWhitePointTag);
    // The field holds six significant digits and the file stores fixed-point numbers, so the
    // values agree closely but not exactly.
    EXPECT_NEAR(white[0].toDouble(), fields[WhiteX]->text().toDouble(), 1e-4);
    EXPECT_NEAR(white[1].toDouble(), fields[WhiteY]->text().toDouble(), 1e-4);
    // A strict precision of 0.01 suits a pure power curve; a failed estimate would be negative and
    // miss 1.8.
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        EXPECT_NEAR(cmsEstimateGamma(static_cast<cmsToneCurve*>(cmsReadTag(profile, tag)), 0.01), 1.8, 1e-3);

    // An independent reader of the file: transicc converts with it as our
    // Little CMS does in this process.
    const QString path = VelloraTest::temporaryRoot() + "/wide.icc";
    ASSERT_TRUE(VelloraTest::WriteFileBytes(path, bytes));
    QProcess transicc;
    // -t1 selects the relative colorimetric intent, the same as in the transform below, and -n
    // reduces the output to the bare numbers that are split further down. Both sides need the same
    // intent to be comparable.
    transicc.start("transicc", {"-n", "-t1", "-i", path, "-o", "*sRGB"});
    ASSERT_TRUE(transicc.waitForStarted(VelloraTest::HangTimeoutMs));
    transicc.write("200 40 90\n");
    // The end of the input makes transicc finish; with the channel open it would wait for another
    // colour until the timeout.
    transicc.closeWriteChannel();
    ASSERT_TRUE(transicc.waitForFinished(VelloraTest::HangTimeoutMs));
    const QStringList values = QString::fromLatin1(transicc.readAllStandardOutput()).simplified().split(' ');
    ASSERT_EQ(values.size(), 3) << transicc.readAllStandardError().constData();

    cmsHPROFILE sRGB = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_RGB_DBL, sRGB, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(transform);
    // The floating-point format runs from 0 to 1, while transicc counts to 255: 200 becomes about
    // 0.784 here, and the output is multiplied by 255 again for the comparison.
    const double input[3] = {200 / 255.0, 40 / 255.0, 90 / 255.0};
    double output[3];
    cmsDoTransform(transform, input, output, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(sRGB);
    cmsCloseProfile(profile);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(values[channel].toDouble(), output[channel] * 255.0, 0.1) << channel;
    // The profile made a difference: it is not sRGB.
    EXPECT_GT(std::abs(values[0].toDouble() - 200.0), 5.0);
}

TEST(ColorProfileEditorDialog, ValuesLittleCmsCannotUseGiveNoBytes)
{
    // In the first two cases every single value is acceptable, and only their combination fails.
    // The points (0.2, 0.2), (0.4, 0.4) and (0.6, 0.6) span a triangle of zero area, just as three
    // equal points do, so the matrix of the primaries has no inverse.
    const struct {
        const char* what;
        std::vector<std::pair<Field, const char*>> texts;
    } cases[] = {
        {"three coinciding primaries",
         {{RedX, "0.3"}, {RedY, "0.3"}, {GreenX, "0.3"}, {GreenY, "0.3"}, {BlueX, "0.3"}, {BlueY, "0.3"}}},
        {"primaries on one line", {{RedX, "0.2"}, {RedY, "0.2"}, {GreenX, "0.4"}, {GreenY, "0.4"}, {BlueX, "0.6"},
                                   {BlueY, "0.6"}}},
        {"a white point with y = 0", {{WhiteY, "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColorProfileEditorDialog dialog(nullptr, nullptr);
        const auto fields = Fields(dialog);
        for (const auto& [field, text] : c.texts)
            fields[field]->setText(text);
        std::vector<unsigned char> bytes;
        // Called directly, whatever the state of the Save button, so save() itself has to cope
        // with such values and leave the vector empty.
        dialog.save(bytes);
        EXPECT_TRUE(bytes.empty()) << bytes.size();
    }
}
