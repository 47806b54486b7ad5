#pragma once
// Identity of an ICC profile: a 32-byte digest of the profile bytes (see
// ColorManager::buildColorProfileHash). The all-zero value names nothing.
#include <QByteArray>

#include <algorithm>
#include <array>

using ColorProfileHash = std::array<unsigned char, 32>;

namespace Vellora {

// 32 bytes are taken as they are; shorter input is zero-padded, longer input cut.
inline ColorProfileHash QByteArrayToColorProfileHash(const QByteArray& bytes)
{
    ColorProfileHash hash = {};
    const int count = std::min<int>(bytes.size(), int(hash.size()));
    std::copy(bytes.constData(), bytes.constData() + count, hash.begin());
    return hash;
}

// The 32 bytes as they are, the form kept in settings and passed to operations.
inline QByteArray ColorProfileHashToQByteArray(const ColorProfileHash& hash)
{
    return QByteArray(reinterpret_cast<const char*>(hash.data()), int(hash.size()));
}

} // namespace Vellora

// Reserved values, never keys of the profile registry. Where a target or working
// profile is chosen, "None" means no conversion and no profile to embed, and
// "Embedded" keeps the profile that the image's file embedded.
static const ColorProfileHash NoneColorProfileHash = Vellora::QByteArrayToColorProfileHash(QByteArray("None"));
static const ColorProfileHash EmbeddedColorProfileHash =
    Vellora::QByteArrayToColorProfileHash(QByteArray("Embedded"));
