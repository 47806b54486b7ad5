/*
 * Lets the user describe an RGB profile in text fields and builds it from them with Little CMS.
 * The constructor makes the fields, fills them through initializeFields() from the given profile
 * or from a temporary sRGB one, and lets validateCanAccept() switch the Save button. The texts in
 * the fields are the only state: save() parses them again, builds the profile, checks that it
 * works in both directions and hands out its bytes. save() relies on the Save button having kept
 * unusable texts out, so it is meant to be called after the dialog was accepted.
 */
#include "app/shell/dialogs/ColorProfileEditorDialog.h"

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <lcms2.h>

#include <cmath>

#include "core/image/color/ICCProfiles.h"

namespace {

// The validator belongs to validatorParent and not to the field, so it lives as long as the
// dialog. The bounds are inclusive, and 1000 decimals means that the number of digits is no
// practical limit.
QLineEdit* CreateCoordinateLineEdit(QObject* validatorParent, double bottom, double top)
{
    auto* lineEdit = new QLineEdit;
    auto* validator = new QDoubleValidator(bottom, top, 1000, validatorParent);
    // The texts are read back with QString::toDouble, which knows only the C
    // locale's decimal point; a validator in another locale would accept "0,3"
    // and the profile would be built from 0.
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    validator->setLocale(locale);
    lineEdit->setValidator(validator);
    return lineEdit;
}

QString Coordinate(double value) { return QString::number(value, 'g', 6); }

// A missing tag is read as null and counts as not finite, so the caller needs no separate test.
bool IsFinite(const cmsCIEXYZ* xyz)
{
    return xyz && std::isfinite(xyz->X) && std::isfinite(xyz->Y) && std::isfinite(xyz->Z);
}

// A profile Little CMS can use both ways: finite colorants and white point, and
// a matrix it can invert (transforms into the profile need the inverse).
bool IsUsableMatrixProfile(cmsHPROFILE profile)
{
    // The pointers belong to the profile and must not be freed here.
    const cmsCIEXYZ* tags[] = {
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag)),
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag)),
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigGreenColorantTag)),
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigBlueColorantTag)),
    };
    for (const cmsCIEXYZ* tag : tags) {
        if (!IsFinite(tag))
            return false;
    }
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    if (!xyz)
        return false;
    // No colour is converted: it is enough that Little CMS can create a transform in each
    // direction, since it answers null when it cannot.
    cmsHTRANSFORM toXYZ =
        cmsCreateTransform(profile, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromXYZ =
        cmsCreateTransform(xyz, TYPE_XYZ_DBL, profile, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const bool usable = toXYZ && fromXYZ;
    // One direction may have succeeded without the other, so each handle is tested before it is
    // deleted. The caller's profile stays open.
    for (cmsHTRANSFORM transform : {toXYZ, fromXYZ}) {
        if (transform)
            cmsDeleteTransform(transform);
    }
    cmsCloseProfile(xyz);
    return usable;
}

// The tag gets its own copy of the text, so the cmsMLU is freed whether or not the write
// succeeded.
bool WriteText(cmsHPROFILE profile, cmsTagSignature tag, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu)
        return false;
    const bool written = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return written;
}

} // namespace

ColorProfileEditorDialog::ColorProfileEditorDialog(void* profile, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    m_name = new QLineEdit;
    // Without the Unicode option \w covers ASCII letters, digits and the underscore, so an
    // accepted name fits the ASCII text that save() writes. The pattern also matches an empty
    // name; validateCanAccept() refuses that itself.
    m_name->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\w\\ ]*")), this));
    m_whitePointX = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_whitePointY = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_redX = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_redY = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_greenX = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_greenY = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_blueX = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_blueY = CreateCoordinateLineEdit(this, 0.0, 1.0);
    m_gamma = CreateCoordinateLineEdit(this, 0.1, 4.0);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, Qt::Horizontal);

    auto* layout = new QVBoxLayout(this);
    auto* nameForm = new QFormLayout;
    nameForm->addRow(QStringLiteral("Name:"), m_name);
    layout->addLayout(nameForm);

    auto* whitePoint = new QGroupBox(QStringLiteral("White Point"));
    auto* whitePointForm = new QFormLayout(whitePoint);
    whitePointForm->addRow(QStringLiteral("x:"), m_whitePointX);
    whitePointForm->addRow(QStringLiteral("y:"), m_whitePointY);
    layout->addWidget(whitePoint);

    auto* primaries = new QGroupBox(QStringLiteral("Primaries"));
    auto* primariesForm = new QFormLayout(primaries);
    const std::pair<const char*, std::pair<QLineEdit*, QLineEdit*>> primaryRows[] = {
        {"Red", {m_redX, m_redY}}, {"Green", {m_greenX, m_greenY}}, {"Blue", {m_blueX, m_blueY}}};
    for (const auto& [label, fields] : primaryRows) {
        primariesForm->addRow(new QLabel(QString::fromLatin1(label)));
        primariesForm->addRow(QStringLiteral("x:"), fields.first);
        primariesForm->addRow(QStringLiteral("y:"), fields.second);
    }
    layout->addWidget(primaries);

    auto* gamma = new QGroupBox(QStringLiteral("Gamma"));
    auto* gammaForm = new QFormLayout(gamma);
    gammaForm->addRow(QStringLiteral("Gamma:"), m_gamma);
    layout->addWidget(gamma);
    layout->addWidget(m_buttonBox);

    // textEdited is sent for typing but not for setText(), so filling the fields below does not
    // trigger the check; the call at the end of the constructor does it once.
    for (QLineEdit* field : {m_name, m_whitePointX, m_whitePointY, m_redX, m_redY, m_greenX, m_greenY, m_blueX,
                             m_blueY, m_gamma})
        connect(field, &QLineEdit::textEdited, this, &ColorProfileEditorDialog::validateCanAccept);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    if (!profile) {
        setWindowTitle(QStringLiteral("New Color Profile"));
        // This handle is made here and closed here, while a profile passed in stays the caller's
        // to close. If none can be made, the fields stay empty and Save stays disabled.
        void* sRGB = Vellora::Create_sRGBColorProfile();
        initializeFields(sRGB);
        if (sRGB)
            cmsCloseProfile(sRGB);
    } else {
        setWindowTitle(QStringLiteral("Edit Color Profile"));
        initializeFields(profile);
    }
    validateCanAccept();
}

ColorProfileEditorDialog::~ColorProfileEditorDialog() = default;

void ColorProfileEditorDialog::initializeFields(void* profile)
{
    if (!profile)
        return;
    auto* description = static_cast<cmsMLU*>(cmsReadTag(profile, cmsSigProfileDescriptionTag));
    cmsToneCurve* const curves[3] = {
        static_cast<cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag)),
        static_cast<cmsToneCurve*>(cmsReadTag(profile, cmsSigGreenTRCTag)),
        static_cast<cmsToneCurve*>(cmsReadTag(profile, cmsSigBlueTRCTag)),
    };

    // The mean of the three estimates; 2.2 when a curve is missing or is too far
    // from any gamma for Little CMS to estimate one (it answers -1 then).
    double gamma = 2.2;
    // Estimates of 2.2, 2.2 and 1.9 give 6.3 / 3 = 2.1. With 2.2, 2.2 and -1 the sum is discarded
    // and 2.2 stays, because one failed estimate would spoil the mean.
    if (curves[0] && curves[1] && curves[2]) {
        double sum = 0.0;
        bool estimated = true;
        for (int channel = 0; channel < 3; ++channel) {
            const double estimate = cmsEstimateGamma(curves[channel], 0.1);
            estimated = estimated && estimate > 0.0;
            sum += estimate;
        }
        if (estimated)
            gamma = sum / 3.0;
    }

    if (description) {
        char text[512] = {};
        // The buffer starts zeroed and its last byte is never offered, so the text is terminated
        // even when a long name is cut.
        cmsMLUgetASCII(description, "en", "US", text, sizeof(text) - 1);
        const QString name = QString::fromLatin1(text);
        // The hyphen in "sRGB built-in" is not allowed by the name's validator; left as it is, a
        // new profile would open with Save disabled. Other names are shown unchanged, so one with
        // parentheses has to be edited before it can be saved.
        m_name->setText(name == QLatin1String("sRGB built-in") ? QStringLiteral("sRGB like") : name);
    }

    const std::pair<cmsTagSignature, std::pair<QLineEdit*, QLineEdit*>> points[] = {
        {cmsSigMediaWhitePointTag, {m_whitePointX, m_whitePointY}},
        {cmsSigRedColorantTag, {m_redX, m_redY}},
        {cmsSigGreenColorantTag, {m_greenX, m_greenY}},
        {cmsSigBlueColorantTag, {m_blueX, m_blueY}},
    };
    for (const auto& [tag, fields] : points) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
        // Both fields of a missing point stay blank, which keeps Save disabled until the user
        // fills them.
        if (!xyz)
            continue;
        cmsCIExyY xyY;
        // Reduces XYZ to a chromaticity by dividing by the sum: (0.5, 0.25, 0.25) gives x = 0.5
        // and y = 0.25. The luminance is dropped, as there is no field for it.
        cmsXYZ2xyY(&xyY, xyz);
        fields.first->setText(Coordinate(xyY.x));
        fields.second->setText(Coordinate(xyY.y));
    }
    m_gamma->setText(QString::number(gamma, 'g', 3));
}

void ColorProfileEditorDialog::validateCanAccept()
{
    bool acceptable = true;
    for (QLineEdit* field : {m_name, m_whitePointX, m_whitePointY, m_redX, m_redY, m_greenX, m_greenY, m_blueX,
                             m_blueY, m_gamma}) {
        // validate() takes its text and position by reference and may change them, so it works on
        // a copy. A half-typed number counts as Intermediate and is not enough.
        QString text = field->text();
        int position = 0;
        acceptable = acceptable && !text.isEmpty()
                     && field->validator()->validate(text, position) == QValidator::Acceptable;
    }
    // A chromaticity with y = 0 has no XYZ: Little CMS would divide by it.
    for (QLineEdit* y : {m_whitePointY, m_redY, m_greenY, m_blueY})
        acceptable = acceptable && y->text().toDouble() > 0.0;
    m_buttonBox->button(QDialogButtonBox::Save)->setEnabled(acceptable);
}

// Writes to `bytes` only after each step has succeeded. The caller therefore passes an empty
// vector and takes one that is still empty as failure.
void ColorProfileEditorDialog::save(std::vector<unsigned char>& bytes)
{
    // The third number is the luminance Y, fixed at 1 because the fields give chromaticities
    // alone.
    const cmsCIExyY whitePoint = {m_whitePointX->text().toDouble(), m_whitePointY->text().toDouble(), 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {m_redX->text().toDouble(), m_redY->text().toDouble(), 1.0},
        {m_greenX->text().toDouble(), m_greenY->text().toDouble(), 1.0},
        {m_blueX->text().toDouble(), m_blueY->text().toDouble(), 1.0},
    };
    cmsToneCurve* curve = cmsBuildGamma(nullptr, m_gamma->text().toDouble());
    if (!curve)
        return;
    // One curve serves the three channels. The profile keeps its own copies, so the curve is freed
    // once, right after the profile is made.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&whitePoint, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return;

    // The order matters: the profile is checked first, then the texts are written, and the bytes
    // are taken last so that they include the name.
    if (IsUsableMatrixProfile(profile) && WriteText(profile, cmsSigCopyrightTag, "")
        && WriteText(profile, cmsSigProfileDescriptionTag, m_name->text().toUtf8().constData()))
        Vellora::GetICCProfileData(profile, bytes);
    cmsCloseProfile(profile);
}
