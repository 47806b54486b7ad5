// Many threads on the resource store at once: render threads decode their own
// resources (and one that keeps disappearing) while another thread adds,
// removes, edits and reads sizes. Meant to be run under ThreadSanitizer
// (-DVELLORA_TSAN=ON) as well as in the normal build; the loops are bounded.
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/TestEnvironment.h"

#if defined(__SANITIZE_THREAD__)
#include <QMutex>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <tbb/global_control.h>

// Qt 5 locks QMutex inside libQt5Core, which ThreadSanitizer does not see, so
// every store lock would look like no lock at all. These definitions take the
// place of Qt's (the dynamic linker prefers the executable's), announce the
// mutex operations to ThreadSanitizer (which then also checks the lock order)
// and call Qt's own code.
namespace {
template <typename Function>
Function qtFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = real(this, timeout);
    __tsan_mutex_post_lock(this, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto real = qtFunction<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}
#endif

using Bytes = std::vector<unsigned char>;

namespace {

ResourceEngine* store()
{
    return ResourceEngine::Get();
}

Vellora::Image pattern(unsigned int width, unsigned int height, unsigned int seed)
{
    Vellora::Image image(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            p[0] = (unsigned short)(x * 1000 + seed * 31);
            p[1] = (unsigned short)(y * 1400 + seed * 7);
            p[2] = (unsigned short)((x ^ y) * 600);
            p[3] = 65535;
        }
    image.colorProfileHash = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    return image;
}

Bytes encode(const char* suffix, const Vellora::Image& image, const ColorProfileHash& profile)
{
    const QString path = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("stress.") + suffix);
    bool ok = false;
    if (std::strcmp(suffix, "png") == 0) {
        ResourceEngine::ExportPNGSettings settings;
        settings.colorProfile = profile;
        ok = ResourceEngine::ExportPNG(path, image, settings, nullptr, nullptr);
    } else if (std::strcmp(suffix, "jpg") == 0) {
        ResourceEngine::ExportJPEGSettings settings;
        settings.colorProfile = profile;
        ok = ResourceEngine::ExportJPEG(path, image, settings, nullptr, nullptr);
    } else {
        ResourceEngine::ExportTIFFSettings settings;
        settings.colorProfile = profile;
        settings.bitDepth = 1;
        ok = ResourceEngine::ExportTIFF(path, image, settings, nullptr, nullptr);
    }
    EXPECT_TRUE(ok);
    return VelloraTest::ReadFileBytes(path);
}

} // namespace

TEST(ResourceStoreStress, DecodersAddersAndRemoversTogether)
{
#if defined(__SANITIZE_THREAD__)
    // TBB's scheduler is not instrumented either: its parallel loops run on the
    // calling thread here, so only the store's own threads meet.
    tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
#endif
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    const ColorProfileHash linear = VelloraTest::HashOfGeneratedProfile(Vellora::CreateLinear_sRGBColorProfile);
    const ColorProfileHash working[] = {srgb, linear, EmbeddedColorProfileHash};

    // A profile that only the store's own adds register.
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash exportHash = {};
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(adobe, Vellora::ColorManager::ColorProfile::Embedded,
                                                       &exportHash));
    const Bytes png = encode("png", pattern(48, 32, 1), NoneColorProfileHash);
    const Bytes jpeg = encode("jpg", pattern(40, 30, 2), NoneColorProfileHash);
    const Bytes tiff = encode("tif", pattern(36, 28, 3), NoneColorProfileHash);
    const Bytes tagged = encode("png", pattern(20, 20, 4), exportHash);
    Vellora::ColorManager::removeColorProfile(exportHash, Vellora::ColorManager::ColorProfile::Embedded);
    VelloraTest::DngOptions dngOptions;
    dngOptions.orientation = 6;
    const Bytes dng = VelloraTest::MakeDng(dngOptions);
    ASSERT_FALSE(png.empty() || jpeg.empty() || tiff.empty() || tagged.empty() || dng.empty());

    // Each render thread owns one resource.
    struct Job {
        Vellora::ResourceId id;
        bool buffer = false;
    };
    std::vector<Job> jobs(5);
    ASSERT_TRUE(store()->AddImageByData(ResourceEngine::PNGFile, png, "a.png", jobs[0].id));
    ASSERT_TRUE(store()->AddImageByData(ResourceEngine::JPEGFile, jpeg, "b.jpg", jobs[1].id));
    ASSERT_TRUE(store()->AddImageByData(ResourceEngine::TIFFFile, tiff, "c.tif", jobs[2].id));
    ASSERT_TRUE(store()->AddImageByData(ResourceEngine::RawFile, dng, "d.dng", jobs[3].id));
    ASSERT_TRUE(store()->AddImageBuffer(pattern(30, 20, 5), jobs[4].id));
    jobs[4].buffer = true;

    // One RAW resource that the editing thread keeps removing and adding again.
    std::atomic<Vellora::ResourceId> volatileId{Vellora::ResourceId()};
    {
        Vellora::ResourceId id;
        ASSERT_TRUE(store()->AddImageByData(ResourceEngine::RawFile, dng, "e.dng", id));
        volatileId = id;
    }

    constexpr int Rounds = 12;
    std::atomic<int> failures{0};
    std::atomic<int> running{int(jobs.size()) + 1};
    std::vector<std::thread> threads;

    for (const Job& job : jobs)
        threads.emplace_back([&, job] {
            Vellora::ImageInfo info;
            if (!store()->CopyImageInfo(job.id, info))
                ++failures;
            std::vector<Vellora::ImagePtr> first(3);
            for (int round = 0; round < Rounds; ++round) {
                for (int w = 0; w < 3; ++w) {
                    Vellora::ImagePtr out;
                    if (!store()->CopyImage(job.id, out, working[w], {}) || !out || out->width != info.width
                        || out->height != info.height) {
                        ++failures;
                        continue;
                    }
                    // Every decode under the same profile gives the same pixels.
                    if (!first[w])
                        first[w] = out;
                    else if (out->byteSize != first[w]->byteSize
                             || std::memcmp(out->data, first[w]->data, out->byteSize) != 0)
                        ++failures;
                }
                if (job.buffer) {
                    Vellora::ImagePtr sub = std::make_shared<const Vellora::Image>(info.width, info.height);
                    if (!store()->CopySubImage(job.id, sub, QSize(int(info.width), int(info.height)),
                                               Vellora::Rect(2, 2, 5, 5), false))
                        ++failures;
                }
            }
            --running;
        });

    // A decoder of the resource that comes and goes: false is fine, a wrong image is not.
    threads.emplace_back([&] {
        Vellora::ThreadedOperationStatus status{0};
        Vellora::RunStatus run;
        run.status = &status;
        for (int round = 0; round < Rounds * 2; ++round) {
            Vellora::ImagePtr out;
            if (store()->CopyImage(volatileId.load(), out, srgb, run) && (!out || out->width != 48 || out->height != 64))
                ++failures;
        }
        --running;
    });

    // The editing thread: adds and removes, sizes, cache clearing, manual edits.
    threads.emplace_back([&] {
        int round = 0;
        while (running.load() > 0 || round < 4) {
            Vellora::ResourceId added;
            if (!store()->AddImageByData(ResourceEngine::PNGFile, tagged, "t.png", added))
                ++failures;
            Vellora::ImageInfo info;
            for (const Job& job : jobs)
                if (!store()->CopyImageInfo(job.id, info))
                    ++failures;
            std::vector<Vellora::ResourceId> ids;
            for (const Job& job : jobs)
                ids.push_back(job.id);
            store()->SumMemorySizes(ids);
            if (round % 3 == 0) {
                const Vellora::ResourceId old = volatileId.load();
                Vellora::ResourceId fresh;
                if (!store()->RemoveResource(old)
                    || !store()->AddImageByData(ResourceEngine::RawFile, dng, "e.dng", fresh))
                    ++failures;
                volatileId = fresh;
            }
            if (round % 4 == 1)
                store()->ClearCache();
            if (round % 5 == 2) {
                ResourceEngine::ResourceMap* table = nullptr;
                store()->BeginManualResources(&table);
                store()->EndManualResources(round % 2 ? ResourceEngine::RebuildSummaries
                                                      : ResourceEngine::RevalidateResources);
            }
            if (!store()->RemoveResource(added))
                ++failures;
            ++round;
        }
    });

    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // Every embedded profile went with the resources that used it.
    Vellora::ResourceId last;
    ASSERT_TRUE(store()->AddImageByData(ResourceEngine::PNGFile, tagged, "t.png", last));
    ResourceEngine::ResourceMap* table = nullptr;
    store()->BeginManualResources(&table);
    const auto record = table->at(last.value);
    store()->EndManualResources(ResourceEngine::UnlockOnly);
    ASSERT_TRUE(record->embeddedProfileHash);
    const ColorProfileHash hash = *record->embeddedProfileHash;
    EXPECT_FALSE(Vellora::ColorManager::copyColorProfileDataByHash(hash).empty());
    EXPECT_TRUE(store()->RemoveResource(last));
    EXPECT_TRUE(Vellora::ColorManager::copyColorProfileDataByHash(hash).empty());
}
