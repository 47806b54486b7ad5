#pragma once
// The resource store: every source image of the open document, kept under a
// Vellora::ResourceId as the bytes of its file or as an in-memory image, and the
// PNG, JPEG and TIFF readers and writers that work on such bytes. The store's
// own operations are in ResourceEngine.cpp; each format's reader and writer in
// core/image/files/<Format>File.cpp.
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/RunStatus.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ImageInfo.h"

struct jpeg_compress_struct;
struct tiff;

namespace Vellora {
class ExportRows;
}

class VELLORA_EXPORT ResourceEngine {
public:
    // What a resource holds.
    enum Format : std::uint32_t {
        PNGFile = 0,
        JPEGFile = 1,
        TIFFFile = 2,
        RawFile = 3,     // anything LibRaw opens
        ImageBuffer = 4, // an in-memory image, no file bytes
    };

    // One stored resource. A new record is all empty and zero.
    struct ImageInfo {
        std::string path;               // UTF-8; recorded, never reopened; empty for image buffers
        std::vector<unsigned char> data; // the complete file bytes (formats 0 to 3)
        Vellora::ImagePtr image;        // the stored image (format 4 only), owned by the store
        std::unique_ptr<ColorProfileHash> embeddedProfileHash; // null when the file gave no profile
        std::vector<unsigned char> embeddedProfileData;        // ICC bytes of that profile
        Format format = PNGFile;
        Vellora::ImageInfo info;
    };

    struct CachedImage {
        Vellora::ImagePtr image;
        ColorProfileHash colorProfileHash = {}; // the working profile it was converted to
    };

    // The resource table as a manual edit sees it.
    using ResourceMap = std::unordered_map<unsigned int, std::shared_ptr<ImageInfo>>;

    // What EndManualResources does before unlocking; 2 and above do nothing.
    enum EndManualProcessing : std::uint32_t {
        RevalidateResources = 0, // revalidate every file, resynchronise embedded profiles, rebuild summaries
        RebuildSummaries = 1,
        UnlockOnly = 2,
    };

    // Export settings. A colorProfile of NoneColorProfileHash writes no profile and
    // converts nothing; EmbeddedColorProfileHash embeds the image's own profile;
    // any other value converts to that registered profile and embeds it.
    struct ExportJPEGSettings {
        std::int32_t quality = 90; // 0 ... 100
        bool optimize = false;     // optimise the Huffman tables
        bool progressive = false;
        std::int32_t smoothing = 0; // 0 ... 100
        ColorProfileHash colorProfile = {};
    };

    struct ExportPNGSettings {
        std::int32_t compression = 9; // zlib level 0 ... 9
        ColorProfileHash colorProfile = {};
        std::int32_t colorType = 0; // 0 RGB, 1 RGBA
        std::int32_t bitDepth = 0;  // 0 eight bits per sample, 1 sixteen
    };

    struct ExportTIFFSettings {
        ColorProfileHash colorProfile = {};
        std::uint32_t colorType = 0;   // 0 RGB, 1 RGBA (unassociated alpha)
        std::uint32_t bitDepth = 0;    // 0 eight bits per sample, 1 sixteen
        std::uint32_t compression = 0; // 0 none, 1 Deflate, 2 LZW, 3 PackBits
    };

    // Called after each written row with the share of rows finished before it;
    // returning false cancels the export.
    using ProgressCallback = bool (*)(int percent, void* context);

    // Why an encoder returned false, from the error the system gave for its
    // file, so that a message can name the cause.
    enum WriteFailure : std::uint32_t {
        WriteFailed = 0,       // anything else: an encoder error, another system error
        DiskFull = 1,          // no space left on the device, or the disk quota used up
        WriteNotPermitted = 2, // the folder or the file may not be written, or the file system is read-only
        NameTooLong = 3,       // the file name is longer than the file system takes
        TooLargeForFormat = 4, // a side longer than the format can hold (JPEG: 65 500 pixels)
        ProfileUnusable = 5,   // the picture's own or the chosen profile is unknown, or no conversion joins them
        NameIsFolder = 6,      // a folder has the file's name: found before anything is encoded
        WriteOutOfMemory = 7,  // the system refused memory the conversion, the encoder or the writing asked for
    };

    // The process-wide store, created on first use.
    static ResourceEngine* Get();

    // Adding. File bytes are validated by decoding them once; the file's own
    // colour profile is registered as an embedded profile. `id` is written only
    // on success. AddImage takes PNG, JPEG and TIFF files, AddRawImage camera RAW
    // files. AddImageByData refuses ImageBuffer; RawFile validates as camera RAW,
    // any other value as PNG, JPEG or TIFF (the detected format is stored).
    // A stop asked through `status` fails the add, storing nothing: a PNG, JPEG
    // or TIFF file's validation stops between bands of rows, a camera RAW
    // file's is only kept from starting.
    // Why a file was refused.
    enum Refusal : std::uint32_t {
        FileNotFound,     // nothing at the path
        FileNotReadable,  // no permission, or the read failed
        CameraRawRefused, // a camera RAW file whose raw data cannot be decoded
        NotAnImage,       // no PNG, JPEG, TIFF or camera RAW file that can be read
        FolderNotFile,    // a folder at the path
        NotARegularFile,  // a device, a pipe or a socket at the path
        FileTruncated,    // the file ends before the bytes its structure names
        NotEnoughMemory,  // the system does not give the memory its bytes or its picture need
        FileDamaged,      // a PNG, JPEG or TIFF file whose data its decoder finds broken
    };
    // What a reader or an add found wrong with a file. A new record says
    // NotAnImage with nothing more: no specific cause (yet).
    struct ReadFailure {
        Refusal refusal = NotAnImage;
        // The picture's size where the file gives it (it tells how much memory
        // a refused picture needs); 0 x 0 when unknown.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // The decoding library's own words, "libjpeg: ..." and the like, or empty.
        std::string detail;
    };

    // `failure`, when given, receives why the add failed (left alone on
    // success; a stopped add says nothing specific).
    bool AddImage(std::string const& path, Vellora::ResourceId& id, Vellora::RunStatus const& status = {},
                  ReadFailure* failure = nullptr);
    bool AddRawImage(std::string const& path, Vellora::ResourceId& id, Vellora::RunStatus const& status = {},
                     ReadFailure* failure = nullptr);
    bool AddImageByData(Format format, std::vector<unsigned char> const& bytes, std::string const& path,
                        Vellora::ResourceId& id);
    // Why AddImage and AddRawImage both refused the file at `path`, as far as
    // its bytes and the system tell without decoding them again.
    static Refusal ExplainRefusal(std::string const& path);
    // Why the file at `path` could not be opened, given the system's error
    // (errno) for it: what is at the path, or what the error says.
    static Refusal ExplainOpenError(std::string const& path, int error);
    // Stores a deep copy of `image` (any size, 0 x 0 too); false only when no id
    // is free or the copy cannot be allocated.
    bool AddImageBuffer(Vellora::Image const& image, Vellora::ResourceId& id);
    // Stores `image` itself, shared: from now on nobody writes it (the store
    // and its readers never do). False when it is null or no id is free.
    bool AddImageBuffer(Vellora::ImagePtr image, Vellora::ResourceId& id);
    // Drops the record, its decoded image and, once no other record uses it, its
    // embedded profile. An in-memory image tagged with an embedded profile counts
    // as a user of it: a canvas rendered from a file keeps the file's profile
    // registered after the file's own record is gone.
    bool RemoveResource(Vellora::ResourceId id);

    // The resource decoded and converted to `workingProfileHash`, shared with the
    // cache (decoded at most once per resource and working profile). Image
    // buffers are copied as they are, into `out`'s own pixels when `out` is the
    // only reference to an image of the same byte size. False, with `out`
    // untouched, for an id not stored, a failed or empty decode, a decode
    // stopped through `status` (PNG, JPEG and TIFF between bands of rows, camera
    // RAW once decoded) or an orphaned RAW decode; nothing is cached then.
    bool CopyImage(Vellora::ResourceId id, Vellora::ImagePtr& out, ColorProfileHash const& workingProfileHash,
                   Vellora::RunStatus const& status);
    // Image buffers only: copies `rect` of the stored image into `out` when `out`
    // is the only reference to an image of `size`; otherwise `out` becomes a
    // new copy of the stored image on a canvas of `size` padded with opaque white.
    bool CopySubImage(Vellora::ResourceId id, Vellora::ImagePtr& out, QSize const& size,
                      Vellora::RectT<int> const& rect, bool);
    // Image buffers only: the stored image itself, shared and never to be
    // written, for readers that need no copy of their own (a scaled preview).
    // False, with `out` untouched, where CopySubImage refuses.
    bool ShareImageBuffer(Vellora::ResourceId id, Vellora::ImagePtr& out);
    // The summary; never waits for adds, decodes or manual edits.
    bool CopyImageInfo(Vellora::ResourceId id, Vellora::ImageInfo& info);
    // File bytes plus stored and cached pixel memory of the listed ids.
    std::uint64_t SumMemorySizes(std::vector<Vellora::ResourceId> const& ids);
    void ClearCache();

    // Manual editing of the table: Begin locks it (waiting) and hands out the live
    // table; TryBegin does the same only when the lock is free at once. End must
    // follow on the same thread, once per successful begin. In between, every
    // other store call on that thread fails instead of deadlocking, except
    // CopyImageInfo; a nested begin on that thread is counted, not locked again.
    void BeginManualResources(ResourceMap** resources);
    bool TryBeginManualResources(ResourceMap** resources);
    void EndManualResources(EndManualProcessing processing);

    // The profiles the open document registered itself (a project's embedded
    // profiles). The store never unregisters these when it drops the images
    // that also embed them; the next call replaces the list.
    void SetDocumentColorProfiles(std::vector<ColorProfileHash> const& hashes);

    // Copies format, file bytes and path of a stored resource; false, with the
    // out-arguments untouched, when `id` is not stored.
    bool CopyData(Vellora::ResourceId id, Format& format, std::vector<unsigned char>& data, std::string& path);

    // Decoders. Each replaces `image` on success and tags it with the profile its
    // samples are in; `profile` (may be null) receives a new Little CMS handle of
    // the file's own profile, which the caller closes, and which serialises to
    // the very bytes whose hash tags a picture kept in that profile. JPEG and
    // TIFF convert to `workingProfileHash` (EmbeddedColorProfileHash keeps an RGB
    // file's own profile; a hash naming no registered profile converts to sRGB)
    // and hand out the file's profile for RGB files only. PNG converts only grey
    // samples that carry a grey profile, as JPEG and TIFF convert grey (the form
    // without a working profile converts them to sRGB), and hands out no profile
    // for them; every other PNG keeps its samples and hands out its profile.
    // Associated (premultiplied) alpha is divided out before any conversion.
    // Each looks at `status` between bands of rows (and a JPEG between the scans
    // it reads ahead): a stop asked there ends the decode as a failure, with
    // `image` left as it was and no profile handed out. On any other failure
    // `failure` (when given) says why: memory refused, damaged data (with the
    // library's words), data cut short, or NotAnImage for a file of a kind
    // the reader does not take. The libraries print nothing.
    static bool ReadPNG(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                        Vellora::RunStatus const& status = {}, ReadFailure* failure = nullptr);
    static bool ReadPNG(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                        ColorProfileHash const& workingProfileHash, Vellora::RunStatus const& status = {},
                        ReadFailure* failure = nullptr);
    static bool ReadJPEG(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                         ColorProfileHash const& workingProfileHash, Vellora::RunStatus const& status = {},
                         ReadFailure* failure = nullptr);
    static bool ReadTIFF(std::shared_ptr<ImageInfo> record, Vellora::Image& image, void** profile,
                         ColorProfileHash const& workingProfileHash, Vellora::RunStatus const& status = {},
                         ReadFailure* failure = nullptr);

    // Decode a file from disk without storing it: PNG keeps its own profile (grey
    // with a grey profile becomes sRGB), JPEG and TIFF are converted to sRGB.
    // Stopped through `status` as the readers are.
    static bool ImportPNG(QString const& path, Vellora::Image& image, Vellora::RunStatus const& status = {});
    static bool ImportJPEG(QString const& path, Vellora::Image& image, Vellora::RunStatus const& status = {});
    static bool ImportTIFF(QString const& path, Vellora::Image& image, Vellora::RunStatus const& status = {});

    // Encoders. The file is written beside `path` under a temporary name and
    // renamed over `path` only when complete, so a failed or cancelled export
    // leaves an existing file as it was. A cancel through `progress` is no
    // failure: nothing is written and the result is true. On false, `failure`
    // (when given) receives the cause.
    static bool ExportPNG(QString const& path, Vellora::Image const& image, ExportPNGSettings const& settings,
                          ProgressCallback progress, void* context, WriteFailure* failure = nullptr);
    static bool ExportJPEG(QString const& path, Vellora::Image const& image, ExportJPEGSettings const& settings,
                           ProgressCallback progress, void* context, WriteFailure* failure = nullptr);
    static bool ExportTIFF(QString const& path, Vellora::Image const& image, ExportTIFFSettings const& settings,
                           ProgressCallback progress, void* context, WriteFailure* failure = nullptr);
    // A big-endian TIFF into `out` (which should be empty). When cancelled the
    // result is true and `out` holds the rows written so far.
    static bool ExportTIFFToMemory(std::vector<unsigned char>& out, Vellora::Image const& image,
                                   ExportTIFFSettings const& settings, ProgressCallback progress, void* context);
    // 8-bit C, M, Y, K samples (width x height x 4 bytes, rows from the top) as a
    // CMYK TIFF embedding the registered profile `settings.colorProfile`; only
    // colorProfile and compression of `settings` are used.
    static bool ExportCMYKTIFFToMemory(std::vector<unsigned char>& out, std::vector<unsigned char> const& cmyk,
                                       unsigned int width, unsigned int height, ExportTIFFSettings const& settings,
                                       ProgressCallback progress, void* context);

    // The profile step of the image encoders, for the whole image: `icc` receives
    // the profile to embed (empty for none) and `converted` the samples to encode
    // when they had to be converted (left empty when `image` can be encoded as it
    // is). False when `colorProfile` names no registered profile (other than the
    // reserved values) or the conversion cannot be made.
    static bool PrepareImageForExport(Vellora::Image const& image, ColorProfileHash const& colorProfile,
                                      std::vector<unsigned char>& icc, Vellora::Image& converted);

private:
    friend struct ResourceEngineTestAccess;

    ResourceEngine() = default;
    ~ResourceEngine() = default;
    ResourceEngine(const ResourceEngine&) = delete;
    ResourceEngine& operator=(const ResourceEngine&) = delete;

    // With resourceMutex held: the next free id, never 0; false when none is free.
    bool CreateId(Vellora::ResourceId& id);

    // AddImage and AddRawImage: reads the file and adds it; `format` picks the validation.
    bool AddImageFromFile(std::string const& path, Format format, Vellora::ResourceId& id,
                          Vellora::RunStatus const& status, ReadFailure* failure);
    // With resourceMutex held: validates, creates the id, registers the embedded
    // profile and stores the record.
    bool AddImageByDataPrivate(std::shared_ptr<ImageInfo>& record, Vellora::ResourceId& id,
                               Vellora::RunStatus const& status = {}, ReadFailure* failure = nullptr);
    // Decode the record's bytes once; on success set its format (file formats)
    // and summary and hand out the file's profile (closed by the caller), or
    // null. On failure (a decode stopped through `status` included) the record
    // is unchanged and no handle is handed out. PNG, JPEG and TIFF decode as
    // CopyImage does for EmbeddedColorProfileHash: `decoded`, when given,
    // receives that very picture.
    static bool ValidateImage(std::shared_ptr<ImageInfo> record, void** profile,
                              Vellora::RunStatus const& status = {}, Vellora::ImagePtr* decoded = nullptr,
                              ReadFailure* failure = nullptr);
    static bool ValidatePNG(std::shared_ptr<ImageInfo> record, void** profile, Vellora::RunStatus const& status,
                            Vellora::ImagePtr* decoded, ReadFailure* failure);
    static bool ValidateJPEG(std::shared_ptr<ImageInfo> record, void** profile, Vellora::RunStatus const& status,
                             Vellora::ImagePtr* decoded, ReadFailure* failure);
    static bool ValidateTIFF(std::shared_ptr<ImageInfo> record, void** profile, Vellora::RunStatus const& status,
                             Vellora::ImagePtr* decoded, ReadFailure* failure);
    static bool ValidateRawImage(std::shared_ptr<ImageInfo> record, void** profile);
    // With resourceMutex held: `sizes` from the records.
    void RebuildSizeCache();
    // With resourceMutex held: the summary of one resource just added.
    void AddToSizeCache(Vellora::ResourceId id, Vellora::ImageInfo const& info);
    // With resourceMutex held: the whole of EndManualResources(RevalidateResources).
    void RevalidateResourcesPrivate();
    // Threads that hold a manual edit must not call in again.
    static bool InsideManualEdit();
    // Reads a regular file whole into the record's data; false when it cannot be
    // opened, is not a regular file, or is not read completely.
    static bool LoadDataFromFile(std::string const& path, std::shared_ptr<ImageInfo>& record);

    static void JPEGWriteICCProfile(jpeg_compress_struct* cinfo, unsigned char const* data, unsigned int size);
    // The TIFF body shared by the file and memory encoders: tags, one strip per
    // row, directory. `cancelled` is set (and the directory not written) when the
    // progress callback stopped it.
    static bool WriteTIFF(tiff* handle, Vellora::ExportRows& rows, std::vector<unsigned char> const& icc,
                          unsigned int width, unsigned int height, ExportTIFFSettings const& settings,
                          ProgressCallback progress, void* context, bool& cancelled);

    std::uint32_t nextId = 1;
    ResourceMap resources;
    std::vector<ColorProfileHash> embeddedProfileHashes;
    std::vector<ColorProfileHash> documentProfileHashes;
    std::unordered_map<unsigned int, CachedImage> cache;
    std::unordered_map<unsigned int, Vellora::ImageInfo> sizes;
    // std::mutex rather than QMutex: ThreadSanitizer sees its locking (Qt is
    // not instrumented), so the store used from several threads stays checkable.
    std::mutex resourceMutex;
    std::mutex sizeMutex;
};
