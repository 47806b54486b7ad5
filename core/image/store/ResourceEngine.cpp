// The resource store: the process-wide object with its table and ids, reading
// files into records, adding and validating resources, decoding them on request
// with the decoded-image cache, removal with the embedded profiles they
// registered, summaries, and manual editing of the table. The decoders and
// encoders it calls are in core/image/files, one file per format.
//
// Locks are always taken in one order: resourceMutex, then sizeMutex, then the
// colour-profile registry's mutex. The registry is never called with sizeMutex
// held, and nothing here calls a public store operation while holding
// resourceMutex (it is not recursive).
#include "core/image/store/ResourceEngine.h"

#include <tbb/task_arena.h>

#include <lcms2.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "core/image/ImageLimits.h"
#include "core/image/PixelMapping_p.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/color/ProfileHandle_p.h"
#include "core/image/files/FileSignature_p.h"
#include "core/image/files/ImageFileLayout.h"
#include "core/image/files/WorkingProfile_p.h"
#include "core/image/store/RawDecoding.h"
#include "core/ops/Geometry.h"
#include "core/ops/PixelPainter.h"

namespace {

using Vellora::ColorManager;
using Vellora::ProfileHandle;

// How many manual edits the calling thread holds (nested begins count).
thread_local int manualEditDepth = 0;

bool isUsable(const Vellora::Image& image)
{
    return image.width != 0 && image.height != 0 && image.data;
}

bool contains(const std::vector<ColorProfileHash>& hashes, const ColorProfileHash& hash)
{
    return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
}

// The profile a record keeps registered: the one its file embeds, or, for an
// in-memory image (a canvas rendered from such a file), the one its pixels are
// tagged with, so that the picture never names a profile the registry forgot.
const ColorProfileHash* carriedProfile(const ResourceEngine::ImageInfo& record)
{
    if (record.format == ResourceEngine::ImageBuffer)
        return record.image ? &record.image->colorProfileHash : nullptr;
    return record.embeddedProfileHash.get();
}

// Converts the decoded samples to the working profile in place (alpha is left
// alone). `source` is the profile the samples are in; when it is null the
// image's own hash must name a registered profile. A working hash that names
// no registered profile converts to sRGB, as the JPEG and TIFF readers do.
bool convertToWorkingProfile(Vellora::Image& image, void* source, const ColorProfileHash& workingProfileHash)
{
    if (workingProfileHash == EmbeddedColorProfileHash)
        return true;
    ColorProfileHash targetHash = workingProfileHash;
    ProfileHandle target(Vellora::FilesDetail::OpenWorkingProfile(workingProfileHash, targetHash));
    if (image.colorProfileHash == targetHash)
        return true; // already there; a transform would only add rounding
    ProfileHandle registered;
    if (!source) {
        registered.reset(ColorManager::copyColorProfileByHash(image.colorProfileHash));
        source = registered.handle;
    }
    // No way to know what the samples mean: better no image than a wrong one.
    if (!source || !target.handle)
        return false;
    const Vellora::ColorTransform transform(source, TYPE_RGBA_16, target.handle, TYPE_RGBA_16, INTENT_PERCEPTUAL);
    if (!transform.isValid())
        return false;
    transform.convertRows(image.data, image.data, image.width, image.height);
    image.colorProfileHash = targetHash;
    return true;
}

// Decoders run parallel loops; under the store's lock they run isolated, so a
// waiting thread never picks up outer work that asks the store for the lock again.
template <typename Decode>
bool decodeLocked(Decode decode)
{
    return tbb::this_task_arena::isolate(decode);
}

// Validation decodes the file once: on success the record learns its format and
// size, the file's own profile is handed out (or closed when not wanted), and
// so is the picture when `picture` asks for it.
template <typename Decode>
bool validateByDecoding(const std::shared_ptr<ResourceEngine::ImageInfo>& record, void** profile,
                        Vellora::ImagePtr* picture, ResourceEngine::Format format, Decode decode)
{
    if (!record)
        return false;
    Vellora::Image decoded;
    void* handle = nullptr;
    const bool ok = decodeLocked([&] { return decode(decoded, &handle); });
    ProfileHandle closer(handle);
    if (!ok || !isUsable(decoded))
        return false;
    record->format = format;
    record->info = Vellora::ImageInfo();
    record->info.width = decoded.width;
    record->info.height = decoded.height;
    if (profile)
        *profile = closer.release();
    if (picture)
        *picture = std::make_shared<const Vellora::Image>(std::move(decoded));
    return true;
}

// Reads a regular file whole; 0, or the errno that stopped it (EINVAL for
// something that is no regular file, EIO for a short read).
int readRegularFile(std::string const& path, std::vector<unsigned char>& data)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    int error = EINVAL;
    struct stat status;
    // Only regular files: a FIFO or device would block or never end.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0) {
        const std::uint64_t size = std::uint64_t(status.st_size);
        try {
            std::vector<unsigned char> bytes(size);
            std::uint64_t done = 0;
            error = 0;
            while (done < size) {
                const ssize_t count = ::read(fd, bytes.data() + done, std::size_t(size - done));
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0) {
                    error = count < 0 ? errno : EIO;
                    break;
                }
                done += std::uint64_t(count);
            }
            if (error == 0)
                data.swap(bytes);
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        } catch (const std::length_error&) {
            error = ENOMEM;
        }
    }
    ::close(fd);
    return error;
}

// Whether the system would give `bytes` of pixel memory now: a mapping made
// as a picture's is, and given back untouched.
bool pixelMemoryWithinReach(std::uint64_t bytes)
{
    void* memory = Vellora::PixelMapping::map(bytes);
    if (!memory)
        return false;
    Vellora::PixelMapping::unmap(memory, bytes);
    return true;
}

// What the structure of a PNG, JPEG or TIFF file's bytes adds to a decoder's
// refusal: the picture's size, a file cut short (which a decoder sees only
// as broken data), and, where the decoder gave no cause, a picture whose
// pixels the system would not give now.
void explainFromStructure(const std::vector<unsigned char>& data, ResourceEngine::ReadFailure& failure)
{
    const Vellora::ImageFileLayout layout = Vellora::ImageFileLayoutOf(data);
    if (layout.format == Vellora::ImageFileLayout::Unknown)
        return;
    if (failure.width == 0 || failure.height == 0) {
        failure.width = layout.width;
        failure.height = layout.height;
    }
    const bool vague = failure.refusal == ResourceEngine::NotAnImage || failure.refusal == ResourceEngine::FileDamaged;
    if (layout.truncated && vague) {
        // The decoder's words about the missing data only say so again.
        failure.refusal = ResourceEngine::FileTruncated;
        failure.detail.clear();
        return;
    }
    if (failure.refusal == ResourceEngine::NotAnImage && failure.detail.empty() && layout.width != 0
        && layout.height != 0 && Vellora::IsImageSizeAllowed(layout.width, layout.height)
        && !pixelMemoryWithinReach(Vellora::ImageByteSize(layout.width, layout.height)))
        failure.refusal = ResourceEngine::NotEnoughMemory;
}

} // namespace

// ---- The store, its ids and its bytes ----

ResourceEngine* ResourceEngine::Get()
{
    static ResourceEngine engine;
    return &engine;
}

bool ResourceEngine::CreateId(Vellora::ResourceId& id)
{
    if (resources.size() > 4294967293u)
        return false;
    // Some id other than 0 is free, so this ends within one turn of the counter.
    while (nextId == 0 || resources.count(nextId) != 0)
        ++nextId;
    id = Vellora::ResourceId(nextId);
    ++nextId;
    return true;
}

bool ResourceEngine::CopyData(Vellora::ResourceId id, Format& format, std::vector<unsigned char>& data,
                              std::string& path)
{
    if (InsideManualEdit())
        return false;
    const std::lock_guard<std::mutex> lock(resourceMutex);
    const auto found = resources.find(id.value);
    if (found == resources.end() || !found->second)
        return false;
    const ImageInfo& record = *found->second;
    try {
        // Copied aside first so that running out of memory leaves the out-arguments alone.
        std::vector<unsigned char> bytes(record.data);
        std::string name(record.path);
        data.swap(bytes);
        path.swap(name);
    } catch (const std::bad_alloc&) {
        return false;
    }
    format = record.format;
    return true;
}

bool ResourceEngine::LoadDataFromFile(std::string const& path, std::shared_ptr<ImageInfo>& record)
{
    return record && readRegularFile(path, record->data) == 0;
}

ResourceEngine::Refusal ResourceEngine::ExplainOpenError(std::string const& path, int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileNotFound;
    case ENOMEM:
        return NotEnoughMemory;
    default:
        break;
    }
    // What is there: a socket refuses to be opened at all (ENXIO), a device
    // may refuse this user, and neither is a file whose permissions matter.
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return FolderNotFile;
        if (!S_ISREG(status.st_mode))
            return NotARegularFile;
    }
    return FileNotReadable;
}

ResourceEngine::Refusal ResourceEngine::ExplainRefusal(std::string const& path)
{
    std::vector<unsigned char> data;
    try {
        const int error = readRegularFile(path, data);
        if (error != 0)
            return ExplainOpenError(path, error);
        if (IsCameraRawData(data))
            return CameraRawRefused;
        ReadFailure failure;
        explainFromStructure(data, failure);
        return failure.refusal;
    } catch (const std::exception&) {
        return NotAnImage;
    }
}

bool ResourceEngine::InsideManualEdit()
{
    return manualEditDepth != 0;
}

// ---- Validation ----

bool ResourceEngine::ValidatePNG(std::shared_ptr<ImageInfo> record, void** profile, Vellora::RunStatus const& status,
                                 Vellora::ImagePtr* decoded, ReadFailure* failure)
{
    return validateByDecoding(record, profile, decoded, PNGFile, [&](Vellora::Image& out, void** handle) {
        return ReadPNG(record, out, handle, EmbeddedColorProfileHash, status, failure);
    });
}

bool ResourceEngine::ValidateJPEG(std::shared_ptr<ImageInfo> record, void** profile, Vellora::RunStatus const& status,
                                  Vellora::ImagePtr* decoded, ReadFailure* failure)
{
    return validateByDecoding(record, profile, decoded, JPEGFile, [&](Vellora::Image& out, void** handle) {
        return ReadJPEG(record, out, handle, EmbeddedColorProfileHash, status, failure);
    });
}

bool ResourceEngine::ValidateTIFF(std::shared_ptr<ImageInfo> record, void** profile, Vellora::RunStatus const& status,
                                  Vellora::ImagePtr* decoded, ReadFailure* failure)
{
    return validateByDecoding(record, profile, decoded, TIFFFile, [&](Vellora::Image& out, void** handle) {
        return ReadTIFF(record, out, handle, EmbeddedColorProfileHash, status, failure);
    });
}

bool ResourceEngine::ValidateImage(std::shared_ptr<ImageInfo> record, void** profile,
                                   Vellora::RunStatus const& status, Vellora::ImagePtr* decoded,
                                   ReadFailure* failure)
{
    if (!record)
        return false;
    // Only the reader of the format the file announces: the others' libraries
    // would print their complaints about a file they were never meant for.
    using Vellora::FilesDetail::FileSignature;
    switch (Vellora::FilesDetail::SignatureOf(record->data)) {
    case FileSignature::PNG:
        return ValidatePNG(record, profile, status, decoded, failure);
    case FileSignature::JPEG:
        return ValidateJPEG(record, profile, status, decoded, failure);
    case FileSignature::TIFF:
        return ValidateTIFF(record, profile, status, decoded, failure);
    case FileSignature::Unknown:
        break;
    }
    return false;
}

bool ResourceEngine::ValidateRawImage(std::shared_ptr<ImageInfo> record, void** profile)
{
    if (!record)
        return false;
    void* handle = nullptr;
    if (!decodeLocked([&] { return ValidateRawData(record->data, record->info, &handle); }))
        return false;
    ProfileHandle closer(handle);
    record->format = RawFile;
    if (profile)
        *profile = closer.release();
    return true;
}

// ---- Adding ----

bool ResourceEngine::AddImageByDataPrivate(std::shared_ptr<ImageInfo>& record, Vellora::ResourceId& id,
                                           Vellora::RunStatus const& status, ReadFailure* failure)
{
    // Camera RAW validation cannot be stopped once LibRaw has it.
    if (status.isCancelled())
        return false;
    // The picture the validation decoded is the one Image Open asks for next
    // (in the file's own profile): it is cached rather than decoded again.
    void* handle = nullptr;
    Vellora::ImagePtr decoded;
    const bool valid = record->format == RawFile ? ValidateRawImage(record, &handle)
                                                 : ValidateImage(record, &handle, status, &decoded, failure);
    ProfileHandle profile(handle);
    if (!valid)
        return false;
    Vellora::ResourceId newId;
    if (!CreateId(newId))
        return false;
    // Room is made before the profile is registered, so that storing cannot fail
    // after the registry was changed.
    resources.reserve(resources.size() + 1);
    embeddedProfileHashes.reserve(embeddedProfileHashes.size() + 1);
    if (decoded)
        cache.reserve(cache.size() + 1);

    if (profile.handle) {
        Vellora::GetICCProfileData(profile.handle, record->embeddedProfileData);
        profile.reset();
        auto hash = std::make_unique<ColorProfileHash>();
        hash->fill(0);
        // A refused profile leaves the hash zero.
        if (!record->embeddedProfileData.empty())
            ColorManager::addColorProfile(record->embeddedProfileData, ColorManager::ColorProfile::Embedded,
                                          hash.get());
        if (!contains(embeddedProfileHashes, *hash))
            embeddedProfileHashes.push_back(*hash);
        record->embeddedProfileHash = std::move(hash);
    }
    resources[newId.value] = record;
    if (decoded) {
        CachedImage& entry = cache[newId.value];
        entry.image = std::move(decoded);
        entry.colorProfileHash = EmbeddedColorProfileHash;
    }
    AddToSizeCache(newId, record->info);
    id = newId;
    return true;
}

bool ResourceEngine::AddImageFromFile(std::string const& path, Format format, Vellora::ResourceId& id,
                                      Vellora::RunStatus const& status, ReadFailure* failure)
{
    if (InsideManualEdit())
        return false;
    ReadFailure why;
    bool added = false;
    try {
        auto record = std::make_shared<ImageInfo>();
        record->path = path;
        record->format = format;
        const std::lock_guard<std::mutex> lock(resourceMutex);
        const int error = readRegularFile(path, record->data);
        if (error != 0) {
            why.refusal = ExplainOpenError(path, error);
        } else if (format == RawFile) {
            added = AddImageByDataPrivate(record, id, status, &why);
            if (!added && IsCameraRawData(record->data))
                why.refusal = CameraRawRefused;
            else if (!added)
                explainFromStructure(record->data, why);
        } else if (Vellora::FilesDetail::SignatureOf(record->data) == Vellora::FilesDetail::FileSignature::TIFF
                   && IsCameraRawData(record->data)) {
            // A camera RAW file built on TIFF whose raw data was refused is no
            // ordinary picture, whatever preview its first directory holds.
        } else {
            added = AddImageByDataPrivate(record, id, status, &why);
            if (!added)
                explainFromStructure(record->data, why);
        }
    } catch (const std::bad_alloc&) {
        if (why.refusal == NotAnImage)
            why.refusal = NotEnoughMemory;
    } catch (const std::exception&) {
    }
    // A stop is no fault of the file.
    if (!added && failure && !status.isCancelled())
        *failure = std::move(why);
    return added;
}

bool ResourceEngine::AddImage(std::string const& path, Vellora::ResourceId& id, Vellora::RunStatus const& status,
                              ReadFailure* failure)
{
    // JPEGFile only picks the PNG/JPEG/TIFF validation.
    return AddImageFromFile(path, JPEGFile, id, status, failure);
}

bool ResourceEngine::AddRawImage(std::string const& path, Vellora::ResourceId& id, Vellora::RunStatus const& status,
                                 ReadFailure* failure)
{
    return AddImageFromFile(path, RawFile, id, status, failure);
}

bool ResourceEngine::AddImageByData(Format format, std::vector<unsigned char> const& bytes, std::string const& path,
                                    Vellora::ResourceId& id)
{
    if (format == ImageBuffer || InsideManualEdit())
        return false;
    try {
        auto record = std::make_shared<ImageInfo>();
        record->path = path;
        record->format = format;
        const std::lock_guard<std::mutex> lock(resourceMutex);
        record->data = bytes;
        return AddImageByDataPrivate(record, id);
    } catch (const std::exception&) {
        return false;
    }
}

bool ResourceEngine::AddImageBuffer(Vellora::Image const& image, Vellora::ResourceId& id)
{
    if (InsideManualEdit())
        return false;
    try {
        auto copy = std::make_shared<const Vellora::Image>(image);
        // The copy comes back empty when the system refuses its memory.
        if (image.byteSize != 0 && image.data && !copy->data)
            return false;
        return AddImageBuffer(Vellora::ImagePtr(std::move(copy)), id);
    } catch (const std::exception&) {
        return false;
    }
}

bool ResourceEngine::AddImageBuffer(Vellora::ImagePtr image, Vellora::ResourceId& id)
{
    if (!image || InsideManualEdit())
        return false;
    try {
        auto record = std::make_shared<ImageInfo>();
        record->format = ImageBuffer;
        record->info.width = image->width;
        record->info.height = image->height;
        record->image = std::move(image);
        const std::lock_guard<std::mutex> lock(resourceMutex);
        Vellora::ResourceId newId;
        if (!CreateId(newId))
            return false;
        const Vellora::ImageInfo info = record->info;
        resources[newId.value] = std::move(record);
        AddToSizeCache(newId, info);
        id = newId;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Removing ----

void ResourceEngine::SetDocumentColorProfiles(std::vector<ColorProfileHash> const& hashes)
{
    // Within a manual edit this thread already holds the lock.
    if (InsideManualEdit()) {
        documentProfileHashes = hashes;
        return;
    }
    const std::lock_guard<std::mutex> lock(resourceMutex);
    documentProfileHashes = hashes;
}

bool ResourceEngine::RemoveResource(Vellora::ResourceId id)
{
    if (InsideManualEdit())
        return false;
    CachedImage dropped; // released after unlocking
    const std::lock_guard<std::mutex> lock(resourceMutex);
    const auto found = resources.find(id.value);
    if (found == resources.end())
        return false;
    const std::shared_ptr<ImageInfo> record = found->second;
    const ColorProfileHash* carried = record ? carriedProfile(*record) : nullptr;
    if (carried && contains(embeddedProfileHashes, *carried)) {
        const ColorProfileHash hash = *carried;
        std::size_t users = 0;
        for (const auto& entry : resources) {
            const ColorProfileHash* other = entry.second ? carriedProfile(*entry.second) : nullptr;
            if (other && *other == hash)
                ++users;
        }
        if (users == 1) {
            // Removes nothing when the registry holds the hash with another type.
            if (!contains(documentProfileHashes, hash))
                ColorManager::removeColorProfile(hash, ColorManager::ColorProfile::Embedded);
            embeddedProfileHashes.erase(std::remove(embeddedProfileHashes.begin(), embeddedProfileHashes.end(), hash),
                                        embeddedProfileHashes.end());
        }
    }
    resources.erase(found);
    const auto cached = cache.find(id.value);
    if (cached != cache.end()) {
        dropped = std::move(cached->second);
        cache.erase(cached);
    }
    RebuildSizeCache();
    return true;
}

// ---- Decoding ----

bool ResourceEngine::CopyImage(Vellora::ResourceId id, Vellora::ImagePtr& out,
                               ColorProfileHash const& workingProfileHash, Vellora::RunStatus const& status)
{
    if (InsideManualEdit())
        return false;
    try {
        std::unique_lock<std::mutex> lock(resourceMutex);
        const auto found = resources.find(id.value);
        if (found == resources.end() || !found->second)
            return false;
        const std::shared_ptr<ImageInfo> record = found->second;

        if (record->format == ImageBuffer) {
            if (!record->image)
                return false;
            const Vellora::Image& stored = *record->image;
            // Writing into `out` is safe only while the caller is its one holder.
            if (out && out.use_count() == 1 && out.get() != &stored && out->canSafelyAssignInPlace(stored)) {
                const_cast<Vellora::Image&>(*out) = stored;
                return true;
            }
            auto copy = std::make_shared<const Vellora::Image>(stored);
            if (stored.byteSize != 0 && stored.data && !copy->data)
                return false;
            out = std::move(copy);
            return true;
        }

        const auto cached = cache.find(id.value);
        if (cached != cache.end() && cached->second.image && cached->second.colorProfileHash == workingProfileHash) {
            out = cached->second.image;
            return true;
        }

        auto decoded = std::make_shared<Vellora::Image>();
        switch (record->format) {
        case PNGFile: {
            void* handle = nullptr;
            // Only grey with a grey profile is converted by the reader itself, since
            // no RGB picture can carry that profile; it hands out none then.
            const bool ok =
                decodeLocked([&] { return ReadPNG(record, *decoded, &handle, workingProfileHash, status); });
            ProfileHandle fileProfile(handle);
            // The conversion below is one pass over the whole picture: none after a stop.
            if (!ok || !isUsable(*decoded) || status.isCancelled())
                return false;
            // The file's own profile, so that PNG files convert even when the
            // registry refused their profile. A picture the reader converted is
            // in the working profile already and passes unchanged.
            if (!convertToWorkingProfile(*decoded, fileProfile.handle, workingProfileHash))
                return false;
            break;
        }
        case JPEGFile:
            if (!decodeLocked([&] { return ReadJPEG(record, *decoded, nullptr, workingProfileHash, status); })
                || !isUsable(*decoded))
                return false;
            break;
        case TIFFFile:
            if (!decodeLocked([&] { return ReadTIFF(record, *decoded, nullptr, workingProfileHash, status); })
                || !isUsable(*decoded))
                return false;
            break;
        case RawFile: {
            // RAW decoding takes seconds: other resources stay available meanwhile.
            lock.unlock();
            *decoded = ProcessRaw(id, status);
            if (status.isCancelled() || !isUsable(*decoded))
                return false;
            if (!convertToWorkingProfile(*decoded, nullptr, workingProfileHash))
                return false;
            lock.lock();
            // Removed or replaced by a manual edit while decoding: the result is stale.
            const auto again = resources.find(id.value);
            if (again == resources.end() || again->second != record)
                return false;
            break;
        }
        default:
            return false;
        }

        Vellora::ImagePtr result = std::move(decoded);
        CachedImage& entry = cache[id.value];
        CachedImage previous = std::move(entry);
        entry.image = result;
        entry.colorProfileHash = workingProfileHash;
        out = std::move(result);
        lock.unlock(); // the replaced entry is released outside the lock
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ResourceEngine::CopySubImage(Vellora::ResourceId id, Vellora::ImagePtr& out, QSize const& size,
                                  Vellora::RectT<int> const& rect, bool)
{
    if (InsideManualEdit())
        return false;
    if (size.width() < 0 || size.height() < 0
        || !Vellora::IsImageSizeAllowed(std::uint64_t(size.width()), std::uint64_t(size.height())))
        return false;
    const unsigned int width = unsigned(size.width());
    const unsigned int height = unsigned(size.height());
    try {
        const std::lock_guard<std::mutex> lock(resourceMutex);
        const auto found = resources.find(id.value);
        if (found == resources.end() || !found->second || found->second->format != ImageBuffer)
            return false;
        const Vellora::ImagePtr stored = found->second->image;
        if (!stored || stored->width == 0)
            return false;

        if (out && out.use_count() == 1 && out.get() != stored.get() && out->width == width && out->height == height
            && !rect.isInvalid()) {
            // Only the part of the rectangle inside the image.
            const int left = std::max(rect.left(), 0);
            const int top = std::max(rect.top(), 0);
            const int right = int(std::min<std::int64_t>(std::int64_t(rect.left()) + rect.width(), width));
            const int bottom = int(std::min<std::int64_t>(std::int64_t(rect.top()) + rect.height(), height));
            if (right > left && bottom > top) {
                PixelPainter painter(const_cast<Vellora::Image*>(out.get()));
                painter.copyImage(left, top, left, top, right - left, bottom - top, *stored);
            }
            return true;
        }

        Vellora::Image copy;
        if (width == stored->width && height == stored->height) {
            copy = *stored;
        } else {
            copy = Resize(*stored, width, height, 65535, 65535, 65535, 65535);
            copy.colorProfileHash = stored->colorProfileHash;
        }
        if (std::uint64_t(width) * height != 0 && !copy.data)
            return false; // the system refused the memory
        out = std::make_shared<const Vellora::Image>(std::move(copy));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ResourceEngine::ShareImageBuffer(Vellora::ResourceId id, Vellora::ImagePtr& out)
{
    if (InsideManualEdit())
        return false;
    const std::lock_guard<std::mutex> lock(resourceMutex);
    const auto found = resources.find(id.value);
    if (found == resources.end() || !found->second || found->second->format != ImageBuffer)
        return false;
    const Vellora::ImagePtr& stored = found->second->image;
    if (!stored || stored->width == 0)
        return false;
    out = stored;
    return true;
}

// ---- Summaries and sizes ----

bool ResourceEngine::CopyImageInfo(Vellora::ResourceId id, Vellora::ImageInfo& info)
{
    const std::lock_guard<std::mutex> lock(sizeMutex);
    const auto found = sizes.find(id.value);
    if (found == sizes.end())
        return false;
    info = found->second;
    return true;
}

// One more resource: its summary alone, so that adding many (every new
// resource row adds an empty one) costs no more per resource as the store grows.
void ResourceEngine::AddToSizeCache(Vellora::ResourceId id, const Vellora::ImageInfo& info)
{
    const std::lock_guard<std::mutex> lock(sizeMutex);
    sizes[id.value] = info;
}

void ResourceEngine::RebuildSizeCache()
{
    std::unordered_map<unsigned int, Vellora::ImageInfo> rebuilt;
    rebuilt.reserve(resources.size());
    for (const auto& entry : resources)
        rebuilt.emplace(entry.first, entry.second ? entry.second->info : Vellora::ImageInfo());
    std::unique_lock<std::mutex> lock(sizeMutex);
    sizes.swap(rebuilt);
    lock.unlock(); // the old summaries go outside the lock
}

std::uint64_t ResourceEngine::SumMemorySizes(std::vector<Vellora::ResourceId> const& ids)
{
    if (InsideManualEdit())
        return 0;
    const std::lock_guard<std::mutex> lock(resourceMutex);
    std::uint64_t total = 0;
    for (const Vellora::ResourceId id : ids) {
        const auto found = resources.find(id.value);
        if (found == resources.end() || !found->second)
            continue;
        total += found->second->data.size();
        if (found->second->image)
            total += found->second->image->byteSize;
        const auto cached = cache.find(id.value);
        if (cached != cache.end() && cached->second.image)
            total += cached->second.image->byteSize;
    }
    return total;
}

void ResourceEngine::ClearCache()
{
    if (InsideManualEdit())
        return;
    std::unordered_map<unsigned int, CachedImage> dropped;
    std::unique_lock<std::mutex> lock(resourceMutex);
    dropped.swap(cache);
    lock.unlock(); // decoded images are freed outside the lock
}

// ---- Manual editing ----

void ResourceEngine::BeginManualResources(ResourceMap** table)
{
    if (manualEditDepth == 0)
        resourceMutex.lock();
    ++manualEditDepth;
    if (table)
        *table = &resources;
}

bool ResourceEngine::TryBeginManualResources(ResourceMap** table)
{
    if (manualEditDepth == 0 && !resourceMutex.try_lock())
        return false;
    ++manualEditDepth;
    if (table)
        *table = &resources;
    return true;
}

void ResourceEngine::EndManualResources(EndManualProcessing processing)
{
    // An end without a begin on this thread would unlock a mutex it does not own.
    if (manualEditDepth == 0)
        return;
    try {
        if (processing == RevalidateResources)
            RevalidateResourcesPrivate();
        else if (processing == RebuildSummaries)
            RebuildSizeCache();
    } catch (const std::exception&) {
        // Out of memory while rebuilding: the table itself is intact.
    }
    if (--manualEditDepth == 0)
        resourceMutex.unlock();
}

void ResourceEngine::RevalidateResourcesPrivate()
{
    std::vector<ColorProfileHash> hashes;
    // The record whose profile bytes register each new hash.
    std::unordered_map<ColorProfileHash, std::shared_ptr<ImageInfo>, ColorManager::ColorProfileMapHash> owners;
    const auto keep = [&](const ColorProfileHash& hash, const std::shared_ptr<ImageInfo>& record) {
        if (!contains(hashes, hash))
            hashes.push_back(hash);
        owners.emplace(hash, record);
    };

    for (auto& entry : resources) {
        const std::shared_ptr<ImageInfo>& record = entry.second;
        if (!record)
            continue;
        if (record->format == ImageBuffer) {
            // Its bytes could not register the profile again: kept only while registered.
            const ColorProfileHash* carried = carriedProfile(*record);
            if (carried && contains(embeddedProfileHashes, *carried))
                keep(*carried, record);
            continue;
        }
        void* handle = nullptr;
        const bool valid =
            record->format == RawFile ? ValidateRawImage(record, &handle) : ValidateImage(record, &handle);
        ProfileHandle profile(handle); // closed on every path, a failed one included
        if (!valid) {
            // Left as it was, so the profile it still names stays registered.
            if (record->embeddedProfileHash)
                keep(*record->embeddedProfileHash, record);
            continue;
        }
        std::vector<unsigned char> icc;
        if (profile.handle)
            Vellora::GetICCProfileData(profile.handle, icc);
        profile.reset();
        if (icc.empty()) {
            // The file names no profile (any more): the record must not hold one
            // that would be unregistered below while it still refers to it.
            record->embeddedProfileHash.reset();
            record->embeddedProfileData.clear();
            continue;
        }
        const ColorProfileHash hash = ColorManager::buildColorProfileHash(icc);
        record->embeddedProfileData = std::move(icc);
        record->embeddedProfileHash = std::make_unique<ColorProfileHash>(hash);
        keep(hash, record);
    }

    for (const ColorProfileHash& hash : embeddedProfileHashes)
        if (!contains(hashes, hash) && !contains(documentProfileHashes, hash))
            ColorManager::removeColorProfile(hash, ColorManager::ColorProfile::Embedded);
    for (const ColorProfileHash& hash : hashes) {
        if (contains(embeddedProfileHashes, hash))
            continue;
        const auto owner = owners.find(hash);
        if (owner != owners.end() && owner->second && !owner->second->embeddedProfileData.empty())
            ColorManager::addColorProfile(owner->second->embeddedProfileData, ColorManager::ColorProfile::Embedded,
                                          nullptr);
    }
    embeddedProfileHashes.swap(hashes);
    cache.clear();
    RebuildSizeCache();
}
