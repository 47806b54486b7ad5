#pragma once
// The profile that decoded samples are converted into.
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/color/ProfileHandle_p.h"

namespace Vellora::FilesDetail {

// A new handle of the registered profile `workingProfileHash` names, else of
// sRGB; `hash` receives the hash of the one returned. sRGB is read back from
// its bytes, as the registry holds it and as the display and the export open
// it by that hash: built in memory it converts some colours several units
// differently. Null when no profile can be made.
inline void* OpenWorkingProfile(ColorProfileHash const& workingProfileHash, ColorProfileHash& hash)
{
    if (void* registered = ColorManager::copyColorProfileByHash(workingProfileHash)) {
        hash = workingProfileHash;
        return registered;
    }
    const ProfileHandle built(Create_sRGBColorProfile());
    void* profile = CopyICCProfile(built.handle);
    if (profile)
        hash = ColorManager::buildColorProfileHash(profile);
    return profile;
}

} // namespace Vellora::FilesDetail
