#include "core/image/color/ICCProfiles.h"

#include <QCryptographicHash>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace Vellora {

namespace {

constexpr std::size_t HeaderSize = 128;
// The creation date of every profile made in code, 2020-01-01 00:00:00: year,
// month, day, hours, minutes and seconds, each a big-endian 16-bit number.
constexpr unsigned char MadeDate[12] = {0x07, 0xE4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};

// The ICC profile ID: the MD5 digest of the whole profile with its flags
// (bytes 44-47), rendering intent (64-67) and the ID itself (84-99) as zeros.
QByteArray profileID(const std::vector<unsigned char>& bytes)
{
    const unsigned char zeros[16] = {};
    const auto part = [&bytes](std::size_t begin, std::size_t end) {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data() + begin), int(end - begin));
    };
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(part(0, 44));
    md5.addData(reinterpret_cast<const char*>(zeros), 4);
    md5.addData(part(48, 64));
    md5.addData(reinterpret_cast<const char*>(zeros), 4);
    md5.addData(part(68, 84));
    md5.addData(reinterpret_cast<const char*>(zeros), 16);
    md5.addData(part(100, bytes.size()));
    return md5.result();
}

// The bytes of `made` (closed here) with the fixed date and, for version 4 on,
// the profile ID; the ID field is reserved, zero, before. Empty when there are none.
std::vector<unsigned char> reproducibleBytes(void* made)
{
    std::vector<unsigned char> bytes;
    GetICCProfileData(made, bytes);
    if (made)
        cmsCloseProfile(made);
    if (bytes.size() < HeaderSize)
        return {};
    std::copy(std::begin(MadeDate), std::end(MadeDate), bytes.begin() + 24);
    std::fill(bytes.begin() + 84, bytes.begin() + 100, 0);
    if (bytes[8] >= 4) {
        const QByteArray id = profileID(bytes);
        std::copy(id.begin(), id.end(), bytes.begin() + 84);
    }
    return bytes;
}

void* opened(const std::vector<unsigned char>& bytes)
{
    return bytes.empty() ? nullptr : cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
}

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

void* ReproducibleColorProfile(void* made)
{
    return opened(reproducibleBytes(made));
}

// Each generated RGB or grey profile is made once; every call opens its bytes.

void* CreateFallbackGrayColorProfile()
{
    static const std::vector<unsigned char> bytes = reproducibleBytes([] {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        if (!curve)
            return cmsHPROFILE(nullptr);
        cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
        return profile;
    }());
    return opened(bytes);
}

void* CreateProPhotoRGBColorProfile()
{
    static const std::vector<unsigned char> bytes = reproducibleBytes([] {
        cmsHPROFILE profile = createProPhotoWithoutDescription();
        SetICCProfileDescription(profile, "ProPhoto RGB");
        return profile;
    }());
    return opened(bytes);
}

void* CreateLinearProPhotoRGBColorProfile()
{
    static const std::vector<unsigned char> bytes = reproducibleBytes([] {
        cmsHPROFILE profile = createProPhotoWithoutDescription();
        linearise(profile);
        SetICCProfileDescription(profile, "Linear ProPhoto RGB");
        return profile;
    }());
    return opened(bytes);
}

void* Create_sRGBColorProfile()
{
    static const std::vector<unsigned char> bytes = reproducibleBytes(cmsCreate_sRGBProfile());
    return opened(bytes);
}

void* CreateLinear_sRGBColorProfile()
{
    static const std::vector<unsigned char> bytes = reproducibleBytes([] {
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        linearise(profile);
        SetICCProfileDescription(profile, "Linear sRGB");
        return profile;
    }());
    return opened(bytes);
}

void* CreateLabColorProfile()
{
    // Made anew: Little CMS saves this profile's identity tables in 16-bit
    // steps, and conversions through the saved bytes stray from the exact Lab
    // values by up to a hundred units. Whoever keeps its bytes seals them.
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
