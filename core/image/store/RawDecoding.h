#pragma once
// Camera RAW files through LibRaw. A RAW file is not demosaiced here: it is
// decoded into the sensor mosaic scaled to 0 ... 65535, one colour per
// photosite, tagged with a linear profile made from the camera's colour matrix
// and carrying what a demosaicing node downstream needs (pattern, white-balance
// multipliers, tone curve, the turn the camera asked for).
//
// Every function creates its own LibRaw object, so all of them may run on any
// number of threads at once.
#include <QString>

#include <memory>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/Image.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ImageInfo.h"

class LibRaw;

// Checks RAW file bytes as the resource store does when a file is added: LibRaw
// must open and unpack them, and their size must be one this system can hold.
// Fills the summary's size (after the camera's quarter turn) and RAW fields;
// `profile` (may be null) receives the camera profile (GetRawColorProfile), or
// null when the camera matrix is singular. False, with `info` and `profile`
// untouched, when the bytes are refused.
VELLORA_EXPORT bool ValidateRawData(std::vector<unsigned char> const& data, Vellora::ImageInfo& info, void** profile);

// Whether file bytes that `raw` opened (open_file, open_buffer or a stream)
// belong to the TIFF reader rather than to RAW decoding: a TIFF that is no DNG
// and whose sensor data is described as a plain grey or RGB picture without a
// colour filter array. Bytes without a TIFF header are never one.
VELLORA_EXPORT bool isPlainTIFFPicture(std::vector<unsigned char> const& data, LibRaw& raw);

// True for the bytes of a camera RAW file, whether or not its raw data can be
// decoded: a TIFF carrying the DNG version tag, or a camera's format that LibRaw
// recognises (not counting a plain TIFF picture it would take for a mosaic).
// Such a file must not be opened as an ordinary picture: many keep a small
// preview in their first directory, which the TIFF reader would show.
VELLORA_EXPORT bool IsCameraRawData(std::vector<unsigned char> const& data);

// Decodes the stored RAW resource `id` (bytes fetched with the store's
// CopyData, without holding its lock during decoding). Any failure (an id not
// stored, bytes LibRaw cannot open, unpack or lay out, a size this system cannot
// hold) prints "Warning: Resource system is storing an invalid image
// resource." on standard error and gives an empty 0 x 0 image, which is never
// the result of a successful decode. `status` is accepted for cancellation but
// not consulted; the caller tests it afterwards.
VELLORA_EXPORT Vellora::Image ProcessRaw(Vellora::ResourceId id, Vellora::RunStatus const& status);
// The same for RAW file bytes in memory.
VELLORA_EXPORT Vellora::Image ProcessRawData(std::vector<unsigned char> const& data, Vellora::RunStatus const& status);

// The camera RAW information of an unpacked LibRaw object. The two multiplier
// pointers each address 3 floats.
VELLORA_EXPORT void GetRawInfo(LibRaw const& raw, bool& cfa, unsigned int& filters, bool& isRaw, float* preMultipliers,
                               float* cameraMultipliers, bool& identityMatrix,
                               std::shared_ptr<const std::vector<Vellora::CubicBezierSpline::Point>>& toneCurve);

// A new linear RGB Little CMS profile ("RAW Image RGB", D65) whose primaries
// come from the camera's colour matrix (DNG ColorMatrix1, or LibRaw's camera
// from XYZ matrix); owned by the caller. Null for a singular or non-finite matrix.
VELLORA_EXPORT void* GetRawColorProfile(LibRaw const& raw);

// The embedded thumbnail of the RAW file at `path`: a JPEG thumbnail decoded to
// sRGB, or an 8-bit three-colour bitmap widened to 16 bits with an all-zero
// profile hash. False for unreadable files, files without a thumbnail,
// thumbnails of any other kind and a JPEG thumbnail whose decode was stopped
// through `status`; `image` is then left as it was.
VELLORA_EXPORT bool ImportRawThumbnail(QString const& path, Vellora::Image& image,
                                       Vellora::RunStatus const& status = {});
