#pragma once
// How the readers note why they refused a file. The first specific cause is
// kept: what goes wrong while cleaning up after it says nothing new.
#include <cstdint>
#include <string>
#include <utility>

#include "core/image/store/ResourceEngine.h"

namespace Vellora::FilesDetail {

// Notes `refusal` (with the library's words) unless a cause is noted already;
// false, for the reader to return.
inline bool Refuse(ResourceEngine::ReadFailure* failure, ResourceEngine::Refusal refusal, std::string detail = {})
{
    if (failure && failure->refusal == ResourceEngine::NotAnImage && failure->detail.empty()) {
        failure->refusal = refusal;
        failure->detail = std::move(detail);
    }
    return false;
}

// Memory refused for a picture of `width` x `height`.
inline bool RefuseMemory(ResourceEngine::ReadFailure* failure, std::uint32_t width, std::uint32_t height)
{
    if (failure && failure->refusal == ResourceEngine::NotAnImage && failure->detail.empty()) {
        failure->refusal = ResourceEngine::NotEnoughMemory;
        failure->width = width;
        failure->height = height;
    }
    return false;
}

// A library's message as the detail: "<library>: <message>".
inline std::string LibraryWords(const char* library, const char* message)
{
    return message && *message ? std::string(library) + ": " + message : std::string();
}

} // namespace Vellora::FilesDetail
