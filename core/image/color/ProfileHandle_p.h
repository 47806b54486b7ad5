#pragma once
// Owns a Little CMS profile handle and closes it when it goes out of scope.
#include <lcms2.h>

namespace Vellora {

struct ProfileHandle {
    void* handle = nullptr;

    ProfileHandle() = default;
    explicit ProfileHandle(void* profile)
        : handle(profile)
    {
    }
    ~ProfileHandle() { reset(); }
    ProfileHandle(const ProfileHandle&) = delete;
    ProfileHandle& operator=(const ProfileHandle&) = delete;

    void reset(void* profile = nullptr)
    {
        if (handle)
            cmsCloseProfile(handle);
        handle = profile;
    }
    void* release()
    {
        void* profile = handle;
        handle = nullptr;
        return profile;
    }
};

} // namespace Vellora
