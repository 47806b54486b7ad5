#include "core/image/store/RawDecoding.h"

#include <QFile>
#include <QFileInfo>

#include <libraw/libraw.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "core/image/FilterMethod.h"
#include "core/image/ImageLimits.h"
#include "core/image/color/ColorManager.h"
#include "core/image/files/FileSignature_p.h"
#include "core/image/files/MemoryStream_p.h"
#include "core/image/store/RawDecodingSteps_p.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/Rotate.h"

namespace {

using Vellora::Image;

// LibRaw objects are several hundred kilobytes: never on a (TBB worker) stack.
std::unique_ptr<LibRaw> newLibRaw()
{
    return std::unique_ptr<LibRaw>(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
}

int openBuffer(LibRaw& raw, std::vector<unsigned char> const& data)
{
    if (data.empty())
        return LIBRAW_IO_ERROR;
    // LibRaw only reads the buffer.
    return raw.open_buffer(const_cast<unsigned char*>(data.data()), data.size());
}

// The size LibRaw will decode must be one this system can hold, and the image
// array it lays out must be exactly that size: shrunk or turned layouts (some
// Fuji sensors) would otherwise be copied with the wrong stride.
bool sizesUsable(LibRaw const& raw)
{
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    return sizes.width != 0 && sizes.height != 0 && Vellora::IsImageSizeAllowed(sizes.width, sizes.height)
        && sizes.iwidth == sizes.width && sizes.iheight == sizes.height;
}

// The white level must lie above the black level, or there is no range to
// scale into (and LibRaw's black subtraction would wrap the white level).
bool levelsUsable(LibRaw const& raw)
{
    return raw.imgdata.color.maximum > raw.imgdata.color.black;
}

// The file's bytes as LibRaw reads them, counting what its decoder takes while
// it unpacks. LibRaw only reads the buffer.
class CountingStream : public LibRaw_buffer_datastream {
public:
    explicit CountingStream(std::vector<unsigned char> const& data)
        : LibRaw_buffer_datastream(const_cast<unsigned char*>(data.data()), data.size())
    {
    }

    bool counting = false;
    std::uint64_t consumed = 0;

    int read(void* buffer, size_t size, size_t count) override
    {
        const INT64 before = tell();
        const int items = LibRaw_buffer_datastream::read(buffer, size, count);
        take(before);
        return items;
    }
    int get_char() override
    {
        const INT64 before = tell();
        const int c = LibRaw_buffer_datastream::get_char();
        take(before);
        return c;
    }
    // libjpeg reads on from here by itself: everything left counts as taken.
    int jpeg_src(void* decompressor) override
    {
        if (counting && size() > tell())
            consumed += std::uint64_t(size() - tell());
        return LibRaw_buffer_datastream::jpeg_src(decompressor);
    }

private:
    void take(INT64 before)
    {
        if (counting && tell() > before)
            consumed += std::uint64_t(tell() - before);
    }
};

// One RAW file being read: its stream and whether LibRaw reported damaged data.
struct RawSource {
    explicit RawSource(std::vector<unsigned char> const& data) : stream(data) {}
    CountingStream stream;
    bool dataError = false;
};

void noteDataError(void* source, const char*, const int)
{
    static_cast<RawSource*>(source)->dataError = true;
}

bool openRaw(LibRaw& raw, RawSource& source)
{
    if (source.stream.size() <= 0)
        return false;
    raw.set_dataerror_handler(noteDataError, &source);
    return raw.open_datastream(&source.stream) == LIBRAW_SUCCESS && sizesUsable(raw);
}

// Compressed RAW data takes at least a bit for every photosite or so; data far
// smaller than the picture needs has been cut (sample files are often pruned
// to a few kilobytes), and LibRaw decodes what is missing silently as black or
// noise. Sixty-four times less than the uncompressed size is taken as cut.
constexpr std::uint64_t MaximumRawCompression = 64;

bool rawDataComplete(const LibRaw& raw, std::uint64_t consumed)
{
    unsigned int bits = 8;
    while (bits < 32 && (std::uint64_t(1) << bits) <= raw.imgdata.color.maximum)
        ++bits;
    const std::uint64_t needed =
        std::uint64_t(raw.imgdata.sizes.raw_width) * raw.imgdata.sizes.raw_height * bits / 8;
    return consumed * MaximumRawCompression >= needed;
}

// Unpacks the sensor data; false for data LibRaw cannot unpack, reports as
// damaged, or that is far smaller than the picture it declares.
bool unpackRaw(LibRaw& raw, RawSource& source)
{
    source.stream.counting = true;
    const int result = raw.unpack();
    source.stream.counting = false;
    return result == LIBRAW_SUCCESS && !source.dataError && rawDataComplete(raw, source.stream.consumed);
}

void warnInvalidResource()
{
    std::fputs("Warning: Resource system is storing an invalid image resource.\n", stderr);
    std::fflush(stderr);
}

// Rotation code written into Image::rotation, and the angle given to Rotate,
// for LibRaw's orientation codes (0 none, 3 half turn, 5 and 6 quarter turns).
struct Turn {
    bool rotate;
    float angle;
    unsigned int code;
};

Turn turnForFlip(int flip)
{
    switch (flip) {
    case 0:
        return {false, 0.0f, 0};
    case 3:
        return {true, 180.0f, 1};
    case 5:
        return {true, 90.0f, 3};
    case 6:
        return {true, 270.0f, 2};
    default:
        return {true, 0.0f, 0};
    }
}

} // namespace

// True for a TIFF that is no DNG and whose data LibRaw would decode is described
// by the file itself as an ordinary grey or RGB picture, without a colour filter
// array: thermal and scientific cameras write such 16-bit files, and LibRaw
// takes them for a sensor mosaic. They belong to the TIFF reader. Camera RAW
// files built on TIFF keep their sensor data in a directory of its own, marked
// as a mosaic or not as a picture at all.
bool isPlainTIFFPicture(std::vector<unsigned char> const& data, LibRaw& raw)
{
    static const unsigned char littleEndian[4] = {'I', 'I', 42, 0};
    static const unsigned char bigEndian[4] = {'M', 'M', 0, 42};
    if (raw.imgdata.idata.dng_version != 0 || data.size() < 8
        || (std::memcmp(data.data(), littleEndian, 4) != 0 && std::memcmp(data.data(), bigEndian, 4) != 0))
        return false;
    const std::uint64_t rawOffset = std::uint64_t(raw.get_internal_data_pointer()->unpacker_data.data_offset);

    // Only read through the stream, never written.
    Vellora::MemoryStream stream;
    stream.data = const_cast<std::vector<unsigned char>*>(&data);
    TIFF* tiff = Vellora::OpenTIFFMemoryStream(stream, "r", true);
    if (!tiff)
        return false;
    // The main chain's directories and their sub-directories, a bounded number.
    std::vector<std::uint64_t> directories;
    do {
        directories.push_back(TIFFCurrentDirOffset(tiff));
        std::uint16_t count = 0;
        std::uint64_t* offsets = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
            directories.insert(directories.end(), offsets, offsets + count);
    } while (directories.size() < 64 && TIFFReadDirectory(tiff));

    bool plain = false;
    for (const std::uint64_t directory : directories) {
        if (!TIFFSetSubDirectory(tiff, directory) || TIFFNumberOfStrips(tiff) == 0
            || TIFFGetStrileOffset(tiff, 0) != rawOffset)
            continue;
        std::uint16_t photometric = 0;
        std::uint16_t patternCount = 0;
        void* pattern = nullptr;
        const bool mosaic = TIFFGetField(tiff, TIFFTAG_CFAPATTERN, &patternCount, &pattern)
            || TIFFGetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, &pattern);
        plain = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)
            && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK
                || photometric == PHOTOMETRIC_RGB)
            && !mosaic;
        break;
    }
    TIFFClose(tiff);
    return plain;
}

namespace {

bool hasDNGVersion(std::vector<unsigned char> const& data)
{
    if (Vellora::FilesDetail::SignatureOf(data) != Vellora::FilesDetail::FileSignature::TIFF)
        return false;
    // Only read through the stream, never written.
    Vellora::MemoryStream stream;
    stream.data = const_cast<std::vector<unsigned char>*>(&data);
    TIFF* tiff = Vellora::OpenTIFFMemoryStream(stream, "r", true);
    if (!tiff)
        return false;
    void* version = nullptr;
    const bool dng = TIFFGetField(tiff, TIFFTAG_DNGVERSION, &version) && version;
    TIFFClose(tiff);
    return dng;
}

Image decodeRaw(std::vector<unsigned char> const& data)
{
    RawSource source(data); // outlives the LibRaw object that reads it
    std::unique_ptr<LibRaw> raw = newLibRaw();
    if (!raw || !openRaw(*raw, source))
        return Image();

    libraw_output_params_t& params = raw->imgdata.params;
    params.output_bps = 16;
    params.use_camera_wb = 0;
    params.use_camera_matrix = 0;
    params.output_color = 0;
    if (!unpackRaw(*raw, source) || !levelsUsable(*raw) || raw->raw2image_ex(1) != LIBRAW_SUCCESS)
        return Image();
    // raw2image_ex may lay the array out anew.
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (!sizesUsable(*raw) || !raw->imgdata.image)
        return Image();

    const unsigned int width = sizes.width;
    const unsigned int height = sizes.height;
    Image image(width, height);
    if (!image.data || image.width != width || image.height != height)
        return Image();
    // LibRaw's four values of a pixel become R, G, B and A.
    static_assert(sizeof(raw->imgdata.image[0]) == 4 * sizeof(unsigned short), "four 16-bit values a pixel");
    std::memcpy(image.data, raw->imgdata.image, image.byteSize);

    Vellora::RawDetail::SecondGreenIntoGreen(raw->imgdata.idata.filters, image);

    // raw2image_ex took the black level off and lowered the white level by it.
    const unsigned int black = raw->imgdata.color.black;
    const unsigned int maximum = raw->imgdata.color.maximum;
    if (maximum <= black)
        return Image();
    Vellora::RawDetail::ScaleColors(black, maximum, image);

    const Turn turn = turnForFlip(sizes.flip);
    if (turn.rotate) {
        image = Rotate(image, turn.angle, RotateSize::Expand, Vellora::NearestNeighbor);
        if (image.width == 0 || image.height == 0)
            return Image();
    }

    if (raw->imgdata.idata.colors == 1) {
        const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
        unsigned short* pixel = image.data;
        for (std::uint64_t i = 0; i < pixels; ++i, pixel += 4) {
            pixel[1] = pixel[0];
            pixel[2] = pixel[0];
        }
    }

    if (void* profile = GetRawColorProfile(*raw)) {
        image.colorProfileHash = Vellora::ColorManager::buildColorProfileHash(profile);
        cmsCloseProfile(profile);
    } else {
        image.colorProfileHash = Vellora::RawDetail::FallbackColorProfileHash();
    }

    GetRawInfo(*raw, image.cfa, image.filters, image.raw, image.preMultipliers, image.cameraMultipliers,
               image.identityMatrix, image.toneCurve);
    image.rotation = turn.code;
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 6; ++column)
            image.cfaPattern[row][column] = (unsigned char)raw->imgdata.idata.xtrans[row][column];
    return image;
}

bool readFile(QString const& path, std::vector<unsigned char>& data)
{
    const QFileInfo fileInfo(path);
    // Only regular files: a FIFO or device would block or never end.
    if (!fileInfo.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0 || std::uint64_t(size) > std::uint64_t(std::numeric_limits<std::size_t>::max()))
        return false;
    data.resize(std::size_t(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 count = file.read(reinterpret_cast<char*>(data.data()) + done, size - done);
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

bool thumbnail(std::vector<unsigned char> const& data, Image& image, Vellora::RunStatus const& status)
{
    std::unique_ptr<LibRaw> raw = newLibRaw();
    if (!raw || openBuffer(*raw, data) != LIBRAW_SUCCESS || raw->unpack_thumb() != LIBRAW_SUCCESS)
        return false;
    const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
    if (!thumb.thumb || thumb.tlength == 0)
        return false;

    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
        auto record = std::make_shared<ResourceEngine::ImageInfo>();
        record->data.assign(reinterpret_cast<const unsigned char*>(thumb.thumb),
                            reinterpret_cast<const unsigned char*>(thumb.thumb) + thumb.tlength);
        Image decoded;
        // 32 zero bytes name no profile, so the thumbnail ends up in sRGB.
        if (!ResourceEngine::ReadJPEG(record, decoded, nullptr, ColorProfileHash{}, status))
            return false;
        image = std::move(decoded);
        return true;
    }

    if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP && thumb.tcolors == 3) {
        const unsigned int width = thumb.twidth;
        const unsigned int height = thumb.theight;
        if (width == 0 || height == 0 || !Vellora::IsImageSizeAllowed(width, height))
            return false;
        // The bitmap must hold every pixel it claims.
        const std::uint64_t pixels = std::uint64_t(width) * height;
        if (std::uint64_t(thumb.tlength) < pixels * 3)
            return false;
        Image bitmap(width, height);
        if (!bitmap.data)
            return false;
        const unsigned char* source = reinterpret_cast<const unsigned char*>(thumb.thumb);
        unsigned short* target = bitmap.data;
        for (std::uint64_t i = 0; i < pixels; ++i, source += 3, target += 4) {
            target[0] = (unsigned short)(source[0] * 257u);
            target[1] = (unsigned short)(source[1] * 257u);
            target[2] = (unsigned short)(source[2] * 257u);
            target[3] = 65535;
        }
        bitmap.colorProfileHash = ColorProfileHash{};
        image = std::move(bitmap);
        return true;
    }
    return false;
}

} // namespace

bool ValidateRawData(std::vector<unsigned char> const& data, Vellora::ImageInfo& info, void** profile)
{
    try {
        RawSource source(data); // outlives the LibRaw object that reads it
        std::unique_ptr<LibRaw> raw = newLibRaw();
        if (!raw || !openRaw(*raw, source) || isPlainTIFFPicture(data, *raw) || !unpackRaw(*raw, source)
            || !levelsUsable(*raw))
            return false;

        Vellora::ImageInfo summary;
        summary.width = raw->imgdata.sizes.width;
        summary.height = raw->imgdata.sizes.height;
        GetRawInfo(*raw, summary.cfa, summary.filters, summary.raw, summary.preMultipliers,
                   summary.cameraMultipliers, summary.identityMatrix, summary.toneCurve);
        // An orientation given as an angle is reduced to LibRaw's codes by raw2image_ex.
        if (raw->imgdata.sizes.flip > 6 && raw->raw2image_ex(0) != LIBRAW_SUCCESS)
            return false;
        const int flip = raw->imgdata.sizes.flip;
        if (flip == 5 || flip == 6)
            std::swap(summary.width, summary.height);

        if (profile)
            *profile = GetRawColorProfile(*raw);
        info = std::move(summary);
        return true;
    } catch (...) {
        return false;
    }
}

bool IsCameraRawData(std::vector<unsigned char> const& data)
{
    try {
        if (hasDNGVersion(data))
            return true;
        RawSource source(data); // outlives the LibRaw object that reads it
        std::unique_ptr<LibRaw> raw = newLibRaw();
        if (!raw || source.stream.size() <= 0)
            return false;
        raw->set_dataerror_handler(noteDataError, &source);
        return raw->open_datastream(&source.stream) == LIBRAW_SUCCESS && !isPlainTIFFPicture(data, *raw);
    } catch (...) {
        return false;
    }
}

Vellora::Image ProcessRawData(std::vector<unsigned char> const& data, Vellora::RunStatus const& status)
{
    (void)status;
    Vellora::Image image;
    try {
        image = decodeRaw(data);
    } catch (...) {
        image = Vellora::Image();
    }
    if (image.width == 0 || image.height == 0)
        warnInvalidResource();
    return image;
}

Vellora::Image ProcessRaw(Vellora::ResourceId id, Vellora::RunStatus const& status)
{
    ResourceEngine::Format format = ResourceEngine::RawFile;
    std::vector<unsigned char> data;
    std::string path;
    // An id that is not stored leaves no bytes, which LibRaw refuses.
    try {
        ResourceEngine::Get()->CopyData(id, format, data, path);
    } catch (...) {
        data.clear();
    }
    return ProcessRawData(data, status);
}

void GetRawInfo(LibRaw const& raw, bool& cfa, unsigned int& filters, bool& isRaw, float* preMultipliers,
                float* cameraMultipliers, bool& identityMatrix,
                std::shared_ptr<const std::vector<Vellora::CubicBezierSpline::Point>>& toneCurve)
{
    const libraw_colordata_t& color = raw.imgdata.color;
    cfa = raw.imgdata.idata.filters != 0;
    filters = Vellora::RawDetail::FoldSecondGreen(raw.imgdata.idata.filters);
    isRaw = true;

    bool identity = true;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            identity = identity && color.rgb_cam[row][column] == (row == column ? 1.0f : 0.0f);
    identityMatrix = identity;

    Vellora::RawDetail::ChooseCameraMultipliers(color.cam_mul, color.pre_mul, cameraMultipliers);
    preMultipliers[0] = color.pre_mul[0];
    preMultipliers[1] = color.pre_mul[1];
    preMultipliers[2] = color.pre_mul[2];

    toneCurve = Vellora::RawDetail::BuildToneCurve(color.curve);
}

void* GetRawColorProfile(LibRaw const& raw)
{
    double matrix[3][3];
    const bool dng = raw.imgdata.idata.dng_version != 0;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            matrix[row][column] = dng ? raw.imgdata.color.dng_color[0].colormatrix[row][column]
                                      : raw.imgdata.color.cam_xyz[row][column];
    return Vellora::RawDetail::ColorProfileFromCameraMatrix(matrix);
}

bool ImportRawThumbnail(QString const& path, Vellora::Image& image, Vellora::RunStatus const& status)
{
    try {
        std::vector<unsigned char> data;
        if (!readFile(path, data))
            return false;
        return thumbnail(data, image, status);
    } catch (...) {
        return false;
    }
}
