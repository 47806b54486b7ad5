/*
 * Turns a DngOptions into a DNG file through libtiff. MakeDng() lets WriteDngFile() fill a
 * temporary file and reads the bytes back. WriteDngFile() sets the camera tags, then writes either
 * the sensor data alone or a preview followed by the sensor data in a sub-directory. The helpers
 * set tags on whichever directory of the handle is current, and TIFFWriteDirectory() ends that
 * directory, so the order of calls decides where a tag lands. When a file cannot be created or
 * written, a gtest failure is added as well as the false or empty result.
 */
#include "tests/support/DngWriter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>

#include <tiffio.h>

namespace VelloraTest {

namespace {

// Lets the unique_ptr in WriteDngFile() close the handle on every return path.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

bool writePreviewBitmap(TIFF* tiff, DngOptions const& options)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, options.previewWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, options.previewHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // One strip covers the full height, so the single write to strip 0 below stores the whole
    // image.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, options.previewHeight);
    // Widening to size_t first keeps the product out of 32-bit arithmetic. The default 16 x 12
    // preview needs 576 bytes.
    std::vector<std::uint8_t> pixels(std::size_t(options.previewWidth) * options.previewHeight * 3);
    for (unsigned int y = 0; y < options.previewHeight; ++y) {
        for (unsigned int x = 0; x < options.previewWidth; ++x) {
            const auto rgb = options.previewPixel(x, y);
            // Rows are packed without padding: at width 16, pixel (2, 1) starts at byte (1 * 16 +
            // 2) * 3 = 54.
            std::uint8_t* out = &pixels[(std::size_t(y) * options.previewWidth + x) * 3];
            out[0] = rgb[0];
            out[1] = rgb[1];
            out[2] = rgb[2];
        }
    }
    return TIFFWriteEncodedStrip(tiff, 0, pixels.data(), tmsize_t(pixels.size())) >= 0;
}

// A baseline JPEG of the preview, made by Qt so that it is independent of the
// decoder under test.
QByteArray previewJPEG(DngOptions const& options)
{
    QImage image(int(options.previewWidth), int(options.previewHeight), QImage::Format_RGB888);
    for (unsigned int y = 0; y < options.previewHeight; ++y) {
        for (unsigned int x = 0; x < options.previewWidth; ++x) {
            const auto rgb = options.previewPixel(x, y);
            image.setPixel(int(x), int(y), qRgb(rgb[0], rgb[1], rgb[2]));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty array stands for a failed encoding, and writePreviewJPEG() tests for it. JPEG is
    // lossy even at quality 95, so decoded pixels are only close to previewPixel().
    if (!image.save(&buffer, "JPEG", 95))
        return {};
    return bytes;
}

bool writePreviewJPEG(TIFF* tiff, DngOptions const& options)
{
    const QByteArray jpeg = previewJPEG(options);
    if (jpeg.isEmpty()) {
        ADD_FAILURE() << "Qt could not encode the JPEG preview";
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, options.previewWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, options.previewHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole JPEG stream is stored as the one strip, as DNG previews are.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, options.previewHeight);
    // The bytes are compressed already, so they go in raw; TIFFWriteEncodedStrip() would run them
    // through a JPEG encoder again. The cast is needed because libtiff takes a non-const pointer.
    return TIFFWriteRawStrip(tiff, 0, const_cast<char*>(jpeg.constData()), tmsize_t(jpeg.size())) >= 0;
}

bool writeSensorData(TIFF* tiff, DngOptions const& options)
{
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, options.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, options.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The claim changes only this tag. The samples stay plain 16-bit values, which is why they
    // take the raw write further down.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.sensorClaimsLosslessJPEG ? COMPRESSION_JPEG : COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, options.height);
    if (options.monochrome) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 34892); // LinearRaw
    } else {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
        // Rows come before columns. The pattern should hold cfaRows * cfaColumns entries: the
        // default 2 x 2 block has the four entries 0, 1, 1, 2, that is red, green, green, blue.
        const std::uint16_t repeat[2] = {std::uint16_t(options.cfaRows), std::uint16_t(options.cfaColumns)};
        TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
        TIFFSetField(tiff, TIFFTAG_CFAPATTERN, std::uint16_t(options.cfaPattern.size()), options.cfaPattern.data());
    }
    // TIFFSetField() is variadic and converts nothing behind a pointer, so the 16-bit option is
    // first copied into a float, the type libtiff reads for this tag.
    const float black = options.blackLevel;
    TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, std::uint16_t(1), &black);
    const std::uint32_t white = options.whiteLevel;
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, std::uint16_t(1), &white);
    if (!options.linearizationTable.empty()) {
        TIFFSetField(tiff, TIFFTAG_LINEARIZATIONTABLE, std::uint16_t(options.linearizationTable.size()),
                     options.linearizationTable.data());
    }

    std::vector<std::uint16_t> samples(std::size_t(options.width) * options.height);
    for (unsigned int y = 0; y < options.height; ++y)
        for (unsigned int x = 0; x < options.width; ++x)
            samples[std::size_t(y) * options.width + x] = options.sample(x, y);
    // A raw write skips the codec, so the strip can be shorter than the image size implies, and a
    // strip marked as JPEG is not really encoded.
    if (options.sensorStripBytes != 0 || options.sensorClaimsLosslessJPEG) {
        // Zero means the full strip, and the minimum stops a large request from reading past the
        // samples. For 2048 x 1536 samples the full strip is 6291456 bytes; a request of 4096
        // writes 4096.
        const std::size_t bytes = std::min(options.sensorStripBytes ? options.sensorStripBytes : samples.size() * 2,
                                           samples.size() * 2);
        return TIFFWriteRawStrip(tiff, 0, samples.data(), tmsize_t(bytes)) == tmsize_t(bytes);
    }
    return TIFFWriteEncodedStrip(tiff, 0, samples.data(), tmsize_t(samples.size() * 2)) >= 0;
}

// Camera tags of the first directory.
void writeCameraTags(TIFF* tiff, DngOptions const& options)
{
    const std::uint8_t version[4] = {1, 4, 0, 0};
    const std::uint8_t backward[4] = {1, 1, 0, 0};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Vellora");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Test Sensor");
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Vellora Test Sensor");
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, options.orientation);
    // The count is passed with the data because these tags vary in length. The illuminant says
    // which light the matrix is for, so it is left out along with an empty matrix.
    if (!options.colorMatrix.empty()) {
        TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, std::uint16_t(options.colorMatrix.size()),
                     options.colorMatrix.data());
        TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, std::uint16_t(21)); // D65
    }
    if (!options.asShotNeutral.empty()) {
        TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, std::uint16_t(options.asShotNeutral.size()),
                     options.asShotNeutral.data());
    }
}

} // namespace

DngOptions PrunedDngOptions(DngOptions::Preview preview)
{
    DngOptions options;
    options.width = 2048;
    options.height = 1536;
    // Only the stored strip shrinks. The width and height tags still describe the full sensor.
    options.sensorStripBytes = 4096;
    options.preview = preview;
    return options;
}

bool WriteDngFile(QString const& path, DngOptions const& options)
{
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(QFile::encodeName(path).constData(), "w"));
    if (!tiff) {
        ADD_FAILURE() << "libtiff cannot create " << path.toStdString();
        return false;
    }
    TIFF* handle = tiff.get();
    // These tags must be set before any TIFFWriteDirectory(), so that they go into the first
    // directory, whichever image that one holds.
    writeCameraTags(handle, options);

    bool ok = true;
    if (options.preview == DngOptions::Preview::None) {
        ok = writeSensorData(handle, options) && TIFFWriteDirectory(handle);
    } else {
        // Preview first, the sensor data in a sub-directory.
        TIFFSetField(handle, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        // A placeholder offset. Announcing one sub-directory makes libtiff write the next
        // directory as that child and fill in its real offset.
        std::uint64_t subDirectory = 0;
        TIFFSetField(handle, TIFFTAG_SUBIFD, std::uint16_t(1), &subDirectory);
        // The chain runs strictly from left to right: preview, end of the first directory, sensor
        // data, end of the sub-directory. The first failure skips the rest.
        ok = (options.preview == DngOptions::Preview::Bitmap ? writePreviewBitmap(handle, options)
                                                              : writePreviewJPEG(handle, options))
            && TIFFWriteDirectory(handle) && writeSensorData(handle, options) && TIFFWriteDirectory(handle);
    }
    if (!ok)
        ADD_FAILURE() << "libtiff could not write the DNG " << path.toStdString();
    return ok;
}

std::vector<unsigned char> MakeDng(DngOptions const& options)
{
    std::vector<unsigned char> bytes;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/dng-XXXXXX.dng"));
    if (!file.open()) {
        ADD_FAILURE() << "no temporary file for the DNG";
        return bytes;
    }
    // Opening was needed to create the unique file name. Closing keeps the file on disk until
    // `file` is destroyed, so libtiff can write to it by name.
    file.close();
    if (!WriteDngFile(file.fileName(), options))
        return bytes;
    // WriteDngFile() has closed its handle by now, so the file is complete when it is read.
    QFile written(file.fileName());
    if (written.open(QIODevice::ReadOnly)) {
        const QByteArray all = written.readAll();
        bytes.assign(all.begin(), all.end());
    }
    return bytes;
}

} // namespace VelloraTest
