#include "core/image/color/ColorTransformer.h"

#include <QMutexLocker>

#include <lcms2.h>

#include <algorithm>
#include <memory>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorTransformRows_p.h"
#include "core/image/color/DisplayPacking_p.h"
#include "core/image/color/ICCProfiles.h"

namespace Vellora {

namespace {

// Rows per task of the threaded conversion.
constexpr unsigned int RowGrain = 256;

// The cache key of images whose profile is not registered. They are all converted
// from the same generated sRGB profile, so they share one cache; the all-zero
// hash names no registered profile, so its cache can never be mistaken for one.
const ColorProfileHash UnregisteredProfileKey = {};

} // namespace

ColorTransformCache::~ColorTransformCache()
{
    clear();
}

void ColorTransformCache::clear()
{
    for (void* transform : m_transforms)
        if (transform)
            cmsDeleteTransform(transform);
    m_transforms.clear();
}

bool DoMultithreadedCMSTransform(void* inputProfile, unsigned int inputFormat, void* outputProfile,
                                 unsigned int outputFormat, unsigned int intent, ColorTransformCache* cache,
                                 const void* input, unsigned int inputPixelBytes, void* output,
                                 unsigned int outputPixelBytes, unsigned int width, unsigned int height,
                                 unsigned int flags)
{
    if (height == 0)
        return true;
    if (!inputProfile || !outputProfile || !cache || !input || !output)
        return false;

    const auto* source = static_cast<const unsigned char*>(input);
    auto* target = static_cast<unsigned char*>(output);
    // Callers hold locks (the display converter its mutex): the loop is isolated.
    return ColorTransformDetail::TransformRowRuns(
        inputProfile, inputFormat, outputProfile, outputFormat, intent, flags, *cache, height, RowGrain,
        [&](unsigned int top, unsigned int bottom, void* transform) {
            // 64-bit offsets, and pixel counts that fit Little CMS's 32 bits.
            const std::uint64_t first = std::uint64_t(top) * width;
            ColorTransformDetail::TransformPixels(transform, source + first * inputPixelBytes, inputPixelBytes,
                                                  target + first * outputPixelBytes, outputPixelBytes,
                                                  std::uint64_t(bottom - top) * width);
        });
}

unsigned int ImagePixelFormatForProfile(void* profile)
{
    if (profile && _cmsLCMScolorSpace(cmsGetColorSpace(profile)) == PT_Lab)
        return TYPE_LabA_16;
    return TYPE_RGBA_16;
}

unsigned int TransformFlagsForInput(unsigned int inputFormat)
{
    return T_CHANNELS(inputFormat) >= 4 ? cmsFLAGS_NOOPTIMIZE : 0;
}

bool DoMultithreadedCMSTransform(void* inputProfile, void* outputProfile, unsigned int intent,
                                 ColorTransformCache* cache, const Image& input, Image& output)
{
    if (input.width != output.width || input.height != output.height)
        return false;
    if (input.width == 0 || input.height == 0)
        return true;
    if (!input.data || !output.data)
        return false;
    return DoMultithreadedCMSTransform(inputProfile, ImagePixelFormatForProfile(inputProfile), outputProfile,
                                       ImagePixelFormatForProfile(outputProfile), intent, cache, input.data, 8,
                                       output.data, 8, input.width, input.height);
}

QImage ColorTransformer::toQImage(const Image& image, bool withoutColorManagement)
{
    return ColorTransformerPrivate::get().toQImage(image, withoutColorManagement, CheckSIMDCompatibility());
}

} // namespace Vellora

ColorTransformerPrivate& ColorTransformerPrivate::get()
{
    // Never destroyed: background conversions may still run while the process exits.
    static ColorTransformerPrivate* const instance = new ColorTransformerPrivate;
    return *instance;
}

void ColorTransformerPrivate::setOutputSettings(bool enabled, const std::vector<unsigned char>& displayProfileIcc,
                                                unsigned int intent)
{
    QMutexLocker lock(&m_mutex);
    if (m_displayProfile)
        cmsCloseProfile(m_displayProfile);
    m_displayProfile = nullptr;
    // Every cached transform converts to the old display profile or intent.
    m_transformCaches.clear();
    m_enabled = enabled;
    m_intent = intent;
    if (m_enabled) {
        if (!displayProfileIcc.empty() && displayProfileIcc.size() <= 0xFFFFFFFFu)
            m_displayProfile =
                cmsOpenProfileFromMem(displayProfileIcc.data(), cmsUInt32Number(displayProfileIcc.size()));
        if (!m_displayProfile)
            m_enabled = false;
    }
    m_enabledHint = m_enabled;
}

QImage ColorTransformerPrivate::toQImage(const Vellora::Image& image, bool withoutColorManagement,
                                         SIMDCompatibility level)
{
    if (image.width == 0 || image.height == 0 || !image.data)
        return QImage();

    const unsigned short* pixels = image.data;
    std::shared_ptr<Vellora::Image> converted;

    if (!withoutColorManagement && m_enabledHint.load()) {
        // The source profile comes from the registry before our mutex is taken:
        // the registry locks its mutex before ours when it pushes settings.
        ColorProfileHash cacheKey = image.colorProfileHash;
        void* source = Vellora::ColorManager::copyColorProfileByHash(image.colorProfileHash);
        if (!source) {
            source = Vellora::Create_sRGBColorProfile();
            cacheKey = Vellora::UnregisteredProfileKey;
        }
        if (source) {
            QMutexLocker lock(&m_mutex);
            // Settings may have changed since the hint was read.
            if (m_enabled && m_displayProfile) {
                // The copy keeps the alpha samples, which Little CMS leaves alone.
                converted = std::make_shared<Vellora::Image>(image);
                if (!converted->data
                    || !Vellora::DoMultithreadedCMSTransform(source, m_displayProfile, m_intent,
                                                             &m_transformCaches[cacheKey], image, *converted))
                    converted.reset(); // no usable transform (say a CMYK profile): show the pixels as they are
            }
        }
        if (source)
            cmsCloseProfile(source);
        if (converted)
            pixels = converted->data;
    }

    QImage result(int(image.width), int(image.height), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull() || result.bytesPerLine() != qsizetype(image.width) * 4)
        return QImage(); // too large for a QImage, or out of memory
    Vellora::PackDisplayPixels(pixels, result.bits(), std::uint64_t(image.width) * image.height, level);
    return result;
}
