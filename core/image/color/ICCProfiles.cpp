#include "core/image/color/ICCProfiles.h"

#include <lcms2.h>

#include <array>

namespace Vellora {

namespace {

// Replaces the three tone-reproduction curves by y = x.
void linearise(cmsHPROFILE profile)
{
    if (!profile)
        return;
    const cmsFloat64Number gamma[1] = {1.0};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 1, gamma);
    if (!curve)
        return;
    cmsWriteTag(profile, cmsSigRedTRCTag, curve);
    cmsWriteTag(profile, cmsSigGreenTRCTag, curve);
    cmsWriteTag(profile, cmsSigBlueTRCTag, curve);
    cmsFreeToneCurve(curve);
}

cmsHPROFILE createProPhotoWithoutDescription()
{
    const cmsCIExyYTRIPLE primaries = {
        {0.7347, 0.2653, 0.28804},
        {0.1596, 0.8404, 0.711874},
        {0.0366, 0.0001, 0.000086},
    };
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    if (!gamma)
        return nullptr;
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

QString descriptionOf(cmsHPROFILE profile)
{
    // Little CMS ends the text with a zero within the size it is given: up to 511 characters.
    std::array<char, 512> buffer = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", buffer.data(), cmsUInt32Number(buffer.size()));
    return QString::fromUtf8(buffer.data());
}

} // namespace

bool SetICCProfileDescription(void* profile, const char* description)
{
    if (!profile)
        return false;
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    if (!text)
        return false;
    cmsMLUsetASCII(text, "en", "US", description);
    const bool written = cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return written;
}

void* CreateFallbackGrayColorProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    if (!curve)
        return nullptr;
    void* profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return profile;
}

void* CreateProPhotoRGBColorProfile()
{
    cmsHPROFILE profile = createProPhotoWithoutDescription();
    SetICCProfileDescription(profile, "ProPhoto RGB");
    return profile;
}

void* CreateLinearProPhotoRGBColorProfile()
{
    cmsHPROFILE profile = createProPhotoWithoutDescription();
    linearise(profile);
    SetICCProfileDescription(profile, "Linear ProPhoto RGB");
    return profile;
}

void* Create_sRGBColorProfile()
{
    return cmsCreate_sRGBProfile();
}

void* CreateLinear_sRGBColorProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    linearise(profile);
    SetICCProfileDescription(profile, "Linear sRGB");
    return profile;
}

void* CreateLabColorProfile()
{
    cmsHPROFILE profile = cmsCreateLab2Profile(cmsD50_xyY());
    SetICCProfileDescription(profile, "CIELAB D50 built-in");
    return profile;
}

std::vector<std::vector<unsigned char>> EnumerateSystemColorProfiles()
{
    return {};
}

QString GetICCProfileName(const unsigned char* data, unsigned long size)
{
    if (!data || size == 0 || size > 0xFFFFFFFFul)
        return QString();
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    if (!profile)
        return QString();
    const QString name = descriptionOf(profile);
    cmsCloseProfile(profile);
    return name;
}

void GetICCProfileData(void* profile, std::vector<unsigned char>& out)
{
    out.clear();
    if (!profile)
        return;
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return;
    out.resize(size);
    if (!cmsSaveProfileToMem(profile, out.data(), &size)) {
        out.clear();
        return;
    }
    out.resize(size);
}

void* CopyICCProfile(void* profile)
{
    if (!profile)
        return nullptr;
    std::vector<unsigned char> bytes;
    GetICCProfileData(profile, bytes);
    if (bytes.empty())
        return nullptr;
    return cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
}

unsigned int renderingIntentFromString(const QString& intent)
{
    if (intent == QLatin1String("Perceptual"))
        return INTENT_PERCEPTUAL;
    if (intent == QLatin1String("Relative Colorimetric"))
        return INTENT_RELATIVE_COLORIMETRIC;
    if (intent == QLatin1String("Saturation"))
        return INTENT_SATURATION;
    if (intent == QLatin1String("Absolute Colorimetric"))
        return INTENT_ABSOLUTE_COLORIMETRIC;
    return INTENT_PERCEPTUAL;
}

} // namespace Vellora
