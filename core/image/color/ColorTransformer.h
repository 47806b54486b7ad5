#pragma once
// Conversion of images for the screen, and the row-parallel conversion that
// colour-managed operations run through.
#include <QImage>
#include <QMutex>

#include <tbb/enumerable_thread_specific.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/image/SIMDCompatibility.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/color/ColorTransform.h"

// 16-bit CIELAB with an alpha sample, the layout of images tagged with a Lab
// profile. Little CMS has no name for it.
#ifndef TYPE_LabA_16
#define TYPE_LabA_16 (COLORSPACE_SH(PT_Lab) | EXTRA_SH(1) | CHANNELS_SH(3) | BYTES_SH(2))
#endif

namespace Vellora {

// The transforms of one fixed conversion, kept for repeated use: the exact
// conversion (ColorTransform) that DoMultithreadedCMSTransform makes on first use,
// and one slot per thread for Little CMS transforms that callers make themselves
// (the soft proof's proofing transforms). A cache must only ever be used for one
// conversion. Owns its transforms; clear() and destruction must not overlap a
// conversion through it.
class VELLORA_EXPORT ColorTransformCache {
public:
    ColorTransformCache() = default;
    ~ColorTransformCache();
    ColorTransformCache(const ColorTransformCache&) = delete;
    ColorTransformCache& operator=(const ColorTransformCache&) = delete;

    // The conversion this cache serves: made by the first call, from any thread,
    // and handed to every later call whatever its arguments. Null when it cannot
    // be made.
    const ColorTransform* transform(void* inputProfile, unsigned int inputFormat, void* outputProfile,
                                    unsigned int outputFormat, unsigned int intent, unsigned int flags);

    // Deletes every transform and forgets every slot.
    void clear();

    // The calling thread's slot (null until the thread stores a transform).
    void*& local() { return m_transforms.local(); }

private:
    std::mutex m_mutex;
    std::unique_ptr<ColorTransform> m_transform;
    // Slots are padded to cache lines by TBB; plain heap memory keeps the
    // transforms visible to leak checkers.
    tbb::enumerable_thread_specific<void*, std::allocator<void*>> m_transforms{nullptr};
};

// Converts `height` rows of `width` pixels from `input` to `output` (rows back to
// back, no gaps; pixel sizes as the formats have them) in parallel over rows,
// through the exact conversion of `cache` (ColorTransform, made with the Little
// CMS `flags`). Profiles and buffers stay the caller's. Returns false, with
// nothing converted, when a profile or buffer is null, a pixel size does not
// match its format or the conversion cannot be made; callers then fall back.
// Safe to call while holding a lock: the loop runs isolated, so a thread never
// picks up unrelated outer work while it waits.
VELLORA_EXPORT bool DoMultithreadedCMSTransform(void* inputProfile, unsigned int inputFormat, void* outputProfile,
                                                unsigned int outputFormat, unsigned int intent,
                                                ColorTransformCache* cache, const void* input,
                                                unsigned int inputPixelBytes, void* output,
                                                unsigned int outputPixelBytes, unsigned int width, unsigned int height,
                                                unsigned int flags = 0);

// The same for two 16-bit images of equal size (Lab profiles read and write
// TYPE_LabA_16, all others TYPE_RGBA_16). The output's profile hash is left alone,
// and so are its alpha samples.
VELLORA_EXPORT bool DoMultithreadedCMSTransform(void* inputProfile, void* outputProfile, unsigned int intent,
                                                ColorTransformCache* cache, const Image& input, Image& output);

// The Little CMS pixel format of 16-bit four-sample images in `profile`'s colour
// space: TYPE_LabA_16 for Lab, TYPE_RGBA_16 otherwise.
VELLORA_EXPORT unsigned int ImagePixelFormatForProfile(void* profile);

class VELLORA_EXPORT ColorTransformer {
public:
    // A premultiplied 8-bit QImage of `image`, converted to the display profile
    // first when colour management is on and `withoutColorManagement` is false.
    static QImage toQImage(const Image& image, bool withoutColorManagement);
    // The same, packed into the memory of `reuse` when it has the result's
    // size and format and nothing else shares it (a picture shown before):
    // a fresh picture's pages cost more to touch than the packing itself.
    static QImage toQImage(const Image& image, bool withoutColorManagement, QImage reuse);
};

} // namespace Vellora

// The display converter behind Vellora::ColorTransformer. Its settings are pushed
// in by the colour-profile registry.
class VELLORA_EXPORT ColorTransformerPrivate {
public:
    static ColorTransformerPrivate& get();

    // Called by the registry with its own mutex held (registry before converter).
    void setOutputSettings(bool enabled, const std::vector<unsigned char>& displayProfileIcc, unsigned int intent);

    QImage toQImage(const Vellora::Image& image, bool withoutColorManagement, SIMDCompatibility level,
                    QImage reuse = QImage());

private:
    ColorTransformerPrivate() = default;
    // With the mutex held: converts `image` from `source` to the display profile
    // and packs it into `output`; false when no transform can be made.
    bool packConverted(const Vellora::Image& image, void* source, Vellora::ColorTransformCache& cache,
                       unsigned char* output, SIMDCompatibility level);
    ~ColorTransformerPrivate() = default;

    bool m_enabled = false;
    void* m_displayProfile = nullptr;
    unsigned int m_intent = 0;
    std::unordered_map<ColorProfileHash, Vellora::ColorTransformCache, Vellora::ColorManager::ColorProfileMapHash>
        m_transformCaches;
    QMutex m_mutex;
    // Mirrors m_enabled so that plain packing can skip the lock.
    std::atomic<bool> m_enabledHint{false};
};
