#pragma once
// Little CMS helpers used wherever colour is managed: the profiles generated in
// code, moving a profile between a handle and its ICC bytes, and intents by name.
// Every handle returned here is new and belongs to the caller (cmsCloseProfile).
// All functions are reentrant; the generated profiles' bytes are made once.
//
// A profile made in code carries a fixed creation date and the profile ID of
// its bytes, never the time it was made (CIELAB once it is sealed, below):
// the same recipe gives the same bytes in every run, and so do the files and
// projects that embed it.
#include <QString>

#include <vector>

#include "core/VelloraExport.h"

namespace Vellora {

// ProPhoto RGB (D50, gamma 1.8), described "ProPhoto RGB".
VELLORA_EXPORT void* CreateProPhotoRGBColorProfile();
// ProPhoto primaries with linear tone curves, described "Linear ProPhoto RGB".
VELLORA_EXPORT void* CreateLinearProPhotoRGBColorProfile();
// Little CMS's own sRGB, described "sRGB built-in". Also the fallback for
// images whose profile is not registered.
VELLORA_EXPORT void* Create_sRGBColorProfile();
// sRGB primaries with linear tone curves, described "Linear sRGB".
VELLORA_EXPORT void* CreateLinear_sRGBColorProfile();
// CIELAB (D50), described "CIELAB D50 built-in". Handed out as Little CMS
// makes it, for exact conversions: the one generated profile whose saved
// bytes carry the clock's date, so that what keeps them seals them first
// (ReproducibleColorProfile), as the colour-profile registry does.
VELLORA_EXPORT void* CreateLabColorProfile();

// D50 white with a 2.2 gamma: the profile of grey samples that come without one.
VELLORA_EXPORT void* CreateFallbackGrayColorProfile();

// `made`, a profile built in code, as its bytes always are: serialised with
// the creation date fixed, with the ICC profile ID (MD5) of those bytes from
// version 4 on, and opened again from them. Consumes `made`; null when it is
// null or cannot be serialised. Profiles read from files keep their own dates.
VELLORA_EXPORT void* ReproducibleColorProfile(void* made);

// Writes a one-entry en/US description, replacing whatever the profile had.
VELLORA_EXPORT bool SetICCProfileDescription(void* profile, const char* description);

// Profiles the operating system offers in memory; none on Linux, where the
// profile directories are scanned instead.
VELLORA_EXPORT std::vector<std::vector<unsigned char>> EnumerateSystemColorProfiles();

// The en/US description of the ICC bytes; empty when they cannot be opened.
VELLORA_EXPORT QString GetICCProfileName(const unsigned char* data, unsigned long size);

// Serialises `profile` into `out` (resized to exactly the profile's size). A null
// handle or a failed save leaves `out` empty.
VELLORA_EXPORT void GetICCProfileData(void* profile, std::vector<unsigned char>& out);

// An independent handle with the same contents; null for null.
VELLORA_EXPORT void* CopyICCProfile(void* profile);

// "Perceptual" 0, "Relative Colorimetric" 1, "Saturation" 2, "Absolute Colorimetric" 3
// (the Little CMS intent codes), exact and case-sensitive; anything else 0.
VELLORA_EXPORT unsigned int renderingIntentFromString(const QString& intent);

} // namespace Vellora
