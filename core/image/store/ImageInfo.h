#pragma once
// The public summary of one stored source image, and the number it is kept under.
#include <cstdint>
#include <memory>
#include <vector>

#include <QMetaType>

#include "core/image/CubicBezierSpline.h"

namespace Vellora {

// Names one resource of the resource store; 0 never names a resource.
using ResourceId = std::uint32_t;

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

// Image fields hold one in place of the image while a geometry pass runs.
Q_DECLARE_METATYPE(Vellora::ImageInfo)
