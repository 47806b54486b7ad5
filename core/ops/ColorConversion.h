#pragma once
// Conversion of images between registered ICC profiles, soft proofing for an
// output device, and the relation between colour temperature and light colour.
#include <QByteArray>

#include "core/VelloraExport.h"
#include "core/image/Image.h"

// Converts `image` from `sourceHash` ("Automatic": the image's own profile) to
// `destinationHash` with a Little CMS intent (0 perceptual ... 3 absolute) and
// tags the result with the destination. Equal hashes give a plain copy; two
// CIELAB profiles give the pixels unchanged. A profile that is not registered,
// or a pair Little CMS cannot convert between (only RGB and CIELAB images are
// described), gives opaque black. Alpha is kept.
VELLORA_EXPORT Vellora::Image ConvertColorSpace(Vellora::Image const& image, QByteArray const& sourceHash,
                                                QByteArray const& destinationHash, unsigned int intent);

// How `image` would look printed with the proofing profile, rendered for the
// display profile and tagged with it. `gamutCheck` paints colours the device
// cannot reproduce pure red. An image or proofing profile that is not
// registered gives opaque black tagged with the image's hash; with colour
// management off the result is a picture saying that soft proofing is unavailable.
VELLORA_EXPORT Vellora::Image SoftProof(Vellora::Image const& image, QByteArray const& proofProfileHash,
                                        unsigned int proofingIntent, bool gamutCheck, bool blackPointCompensation);

// Linear colour of daylight at `kelvin` (1667 ... 25000, clamped), the largest
// of the three being 1. Fractions of a kelvin round down.
VELLORA_EXPORT void TemperatureToRGB(double kelvin, float& r, float& g, float& b);

// White-balance multipliers, normalised to green, that turn light of `kelvin`
// with `tint` (thousandths; 1000 neutral, more is less green) into the
// `reference` multipliers (red, green, blue).
VELLORA_EXPORT void TemperatureToRGBWB(float const* reference, float kelvin, float tint, float& r, float& g, float& b);

// The daylight temperature whose blue/red ratio is closest to the colour's, and
// the tint (100 ... 2000) between its green and the colour's. A colour matching
// no temperature gives kelvin 0 and tint 1000.
VELLORA_EXPORT void RGBToTemperature(float r, float g, float b, int& kelvin, int& tint);
