#include "core/image/color/ColorTransformer.h"

#include <QMutexLocker>

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/DisplayPacking_p.h"
#include "core/image/color/ICCProfiles.h"

namespace Vellora {

namespace {

// Pixels the display conversion converts and packs at a time: a block of rows
// that stays in the cache of the thread converting it.
constexpr std::uint64_t DisplayBlockPixels = 16384;

// The cache key of images whose profile is not registered. They are all converted
// from the same generated sRGB profile, so they share one cache; the all-zero
// hash names no registered profile, so its cache can never be mistaken for one.
const ColorProfileHash UnregisteredProfileKey = {};

} // namespace

ColorTransformCache::~ColorTransformCache()
{
    clear();
}

const ColorTransform* ColorTransformCache::transform(void* inputProfile, unsigned int inputFormat,
                                                     void* outputProfile, unsigned int outputFormat,
                                                     unsigned int intent, unsigned int flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_transform)
        m_transform.reset(new ColorTransform(inputProfile, inputFormat, outputProfile, outputFormat, intent, flags));
    return m_transform->isValid() ? m_transform.get() : nullptr;
}

void ColorTransformCache::clear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transform.reset();
    }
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
    const ColorTransform* transform =
        cache->transform(inputProfile, inputFormat, outputProfile, outputFormat, intent, flags);
    if (!transform || transform->inputPixelBytes() != inputPixelBytes
        || transform->outputPixelBytes() != outputPixelBytes)
        return false;
    transform->convertRows(input, output, width, height);
    return true;
}

unsigned int ImagePixelFormatForProfile(void* profile)
{
    if (profile && _cmsLCMScolorSpace(cmsGetColorSpace(profile)) == PT_Lab)
        return TYPE_LabA_16;
    return TYPE_RGBA_16;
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

QImage ColorTransformer::toQImage(const Image& image, bool withoutColorManagement, QImage reuse)
{
    return ColorTransformerPrivate::get().toQImage(image, withoutColorManagement, CheckSIMDCompatibility(),
                                                   std::move(reuse));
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
                                         SIMDCompatibility level, QImage reuse)
{
    if (image.width == 0 || image.height == 0 || !image.data)
        return QImage();

    // Every byte of the result is written below, so old contents do no harm;
    // a shared picture is never written into.
    QImage result = std::move(reuse);
    if (result.isNull() || !result.isDetached() || result.format() != QImage::Format_ARGB32_Premultiplied
        || result.width() != int(image.width) || result.height() != int(image.height))
        result = QImage(int(image.width), int(image.height), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull() || result.bytesPerLine() != qsizetype(image.width) * 4)
        return QImage(); // too large for a QImage, or out of memory

    if (!withoutColorManagement && m_enabledHint.load()) {
        // The source profile comes from the registry before our mutex is taken:
        // the registry locks its mutex before ours when it pushes settings.
        ColorProfileHash cacheKey = image.colorProfileHash;
        void* source = Vellora::ColorManager::copyColorProfileByHash(image.colorProfileHash);
        if (!source) {
            source = Vellora::Create_sRGBColorProfile();
            cacheKey = Vellora::UnregisteredProfileKey;
        }
        bool converted = false;
        if (source) {
            QMutexLocker lock(&m_mutex);
            // Settings may have changed since the hint was read.
            if (m_enabled && m_displayProfile)
                converted = packConverted(image, source, m_transformCaches[cacheKey], result.bits(), level);
        }
        if (source)
            cmsCloseProfile(source);
        if (converted)
            return result;
        // No usable transform (say a CMYK profile): the pixels are shown as they are.
    }
    Vellora::PackDisplayPixels(image.data, result.bits(), std::uint64_t(image.width) * image.height, level);
    return result;
}

bool ColorTransformerPrivate::packConverted(const Vellora::Image& image, void* source,
                                            Vellora::ColorTransformCache& cache, unsigned char* output,
                                            SIMDCompatibility level)
{
    const Vellora::ColorTransform* transform =
        cache.transform(source, Vellora::ImagePixelFormatForProfile(source), m_displayProfile,
                        Vellora::ImagePixelFormatForProfile(m_displayProfile), m_intent, cmsFLAGS_COPY_ALPHA);
    if (!transform)
        return false;
    // Rows are converted a block at a time into a buffer of each thread's own and
    // packed from there, while they are still in cache.
    const unsigned int blockRows = std::max(1u, unsigned(Vellora::DisplayBlockPixels / image.width));
    const Vellora::PackingKernel pack = Vellora::PackingKernelFor(level);
    tbb::enumerable_thread_specific<std::vector<unsigned short>> buffers;
    Vellora::ParallelRuns(0u, image.height, blockRows, [&](unsigned int top, unsigned int bottom) {
        std::vector<unsigned short>& buffer = buffers.local();
        buffer.resize(std::size_t(blockRows) * image.width * 4);
        for (unsigned int first = top; first < bottom; first += blockRows) {
            const std::uint64_t pixels = std::uint64_t(std::min(blockRows, bottom - first)) * image.width;
            transform->convert(image.data + image.pixelOffset(0, first), buffer.data(), pixels);
            pack(buffer.data(), output + std::uint64_t(first) * image.width * 4, pixels);
        }
    });
    return true;
}
