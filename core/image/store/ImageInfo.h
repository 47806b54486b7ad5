#pragma once
// The public summary of one stored source image, and the number it is kept under.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QHashFunctions>
#include <QMetaType>

#include "core/image/CubicBezierSpline.h"

namespace Vellora {

// Names one resource of the resource store; 0 never names a resource. A type
// of its own, not a plain number, so that a field value holding one has a meta
// type of its own: project saving, undo and paste find resource references by
// that type, and an ordinary unsigned value is never taken for one.
struct ResourceId {
    std::uint32_t value = 0;

    constexpr ResourceId() = default;
    constexpr explicit ResourceId(std::uint32_t number) : value(number) {}

    constexpr bool operator==(ResourceId other) const { return value == other.value; }
    constexpr bool operator!=(ResourceId other) const { return value != other.value; }
    constexpr bool operator<(ResourceId other) const { return value < other.value; }
};

inline uint qHash(ResourceId id, uint seed = 0) noexcept
{
    return ::qHash(id.value, seed);
}

struct ImageInfo {
    unsigned int width = 0;  // of the decoded image (RAW: after the camera's rotation)
    unsigned int height = 0;
    // Camera RAW information, as on Vellora::Image; zero for every other resource.
    bool cfa = false;
    unsigned int filters = 0;
    bool raw = false;
    float preMultipliers[3] = {0.0f, 0.0f, 0.0f};
    float cameraMultipliers[3] = {0.0f, 0.0f, 0.0f};
    bool identityMatrix = false;
    std::shared_ptr<const std::vector<CubicBezierSpline::Point>> toneCurve;
};

} // namespace Vellora

namespace std {
template <>
struct hash<Vellora::ResourceId> {
    std::size_t operator()(Vellora::ResourceId id) const noexcept { return std::hash<std::uint32_t>()(id.value); }
};
} // namespace std

Q_DECLARE_METATYPE(Vellora::ResourceId)

// Image fields hold one in place of the image while a geometry pass runs.
Q_DECLARE_METATYPE(Vellora::ImageInfo)
