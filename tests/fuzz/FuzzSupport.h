#pragma once
// Shared set-up of the fuzz targets: the colour-profile registry that the
// decoders consult wants an application object for its directories; widgets
// want a GUI application, on the offscreen platform.
#include <QApplication>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/image/store/ResourceEngine.h"

namespace VelloraFuzz {

inline void initialize()
{
    static int argc = 1;
    static char name[] = "vellora-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

inline void initializeWidgets()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vellora-fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
}

inline std::shared_ptr<ResourceEngine::ImageInfo> record(const std::uint8_t* data, std::size_t size)
{
    auto info = std::make_shared<ResourceEngine::ImageInfo>();
    info->data.assign(data, data + size);
    return info;
}

// Half of the inputs keep the file's own profile, half convert to sRGB.
inline ColorProfileHash workingProfile(const std::uint8_t* data, std::size_t size)
{
    return size != 0 && (data[size - 1] & 1) ? EmbeddedColorProfileHash : ColorProfileHash{};
}

} // namespace VelloraFuzz
