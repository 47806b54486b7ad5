#pragma once
// The one picture type of the system: interleaved 16-bit R, G, B, A samples,
// row after row without gaps, tagged with its colour profile and, for camera
// RAW files, the sensor information that plug-ins downstream need.
#include <QImage>
#include <QMetaType>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/color/ColorProfileHash.h"

namespace Vellora {

class VELLORA_EXPORT Image {
public:
    struct Histogram {
        std::vector<unsigned int> luminance;
        std::vector<unsigned int> lightness;
        std::vector<unsigned int> red;
        std::vector<unsigned int> green;
        std::vector<unsigned int> blue;
    };

    Image();
    // A size outside the global image limit (ImageLimits.h) or refused by the
    // system gives an empty 0 x 0 image.
    Image(unsigned int width, unsigned int height);
    explicit Image(QImage image);
    Image(const Image& other);
    Image(Image&& other) noexcept;
    ~Image();

    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;

    std::shared_ptr<const Image> toPtr() const;

    bool canSafelyResize(unsigned int newWidth, unsigned int newHeight) const;
    bool canSafelyAssignInPlace(const Image& other) const;

    void Fill(unsigned short r, unsigned short g, unsigned short b, unsigned short a);
    void Fill(unsigned short r, unsigned short g, unsigned short b, unsigned short a,
              unsigned int x, unsigned int y, unsigned int w, unsigned int h);
    void FastFill(unsigned short value);

    bool SampleAverageRGB(int x, int y, int w, int h, float& r, float& g, float& b) const;
    void BuildHistogram(Histogram& histogram, bool luminance, bool lightness, bool red, bool green, bool blue,
                        unsigned int bins) const;

    // Pixel (x, y) starts at data + pixelOffset(x, y); 64-bit so large images never wrap.
    std::uint64_t pixelOffset(unsigned int x, unsigned int y) const
    {
        return (std::uint64_t(y) * width + x) * 4;
    }

    unsigned int width = 0;
    unsigned int height = 0;
    std::uint64_t byteSize = 0;
    unsigned short* data = nullptr;
    ColorProfileHash colorProfileHash = {};

    // Camera RAW information, meaningful only when `raw` is true.
    bool cfa = false;
    unsigned int filters = 0;
    bool raw = false;
    float preMultipliers[3] = {1.0f, 1.0f, 1.0f};
    float cameraMultipliers[3] = {1.0f, 1.0f, 1.0f};
    bool identityMatrix = false;
    unsigned int rotation = 0;
    unsigned char cfaPattern[6][6] = {};
    std::shared_ptr<const std::vector<CubicBezierSpline::Point>> toneCurve;

private:
    // Committed and zero-filled memory of `bytes`, holding a copy of `copyFrom` when given.
    void allocate(std::uint64_t bytes, const void* copyFrom = nullptr);
    void release();
    void copyMetadata(const Image& other);
    void takeFrom(Image& other);
};

using ImagePtr = std::shared_ptr<const Image>;

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::Image)
Q_DECLARE_METATYPE(Vellora::ImagePtr)
