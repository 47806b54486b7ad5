#include "core/image/files/ExportRows_p.h"

#include <lcms2.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/ProfileHandle_p.h"
#include "core/image/store/ResourceEngine.h"

namespace Vellora {

namespace {

// Rows converted together: enough for every thread to get a share, little
// enough to keep an export's memory flat.
constexpr unsigned int BlockRows = 512;

} // namespace

ExportRows::ExportRows(const Image& image)
    : m_image(image)
{
}

ExportRows::~ExportRows() = default;

bool ExportRows::prepare(const ColorProfileHash& target, std::vector<unsigned char>& icc)
{
    icc.clear();
    m_refusal = ResourceEngine::WriteFailed;
    // No file holds an image without pixels.
    if (!m_image.data || m_image.width == 0 || m_image.height == 0)
        return false;
    if (target == NoneColorProfileHash)
        return true;
    const auto refuseProfile = [this] {
        m_refusal = ResourceEngine::ProfileUnusable;
        return false;
    };
    // An image that names no profile is written as it is; one in a profile
    // nobody knows can be neither converted nor described, and a file without
    // the profile would show its samples as something they are not.
    std::vector<unsigned char> own = ColorManager::copyColorProfileDataByHash(m_image.colorProfileHash);
    if (own.empty())
        return m_image.colorProfileHash == ColorProfileHash{} || refuseProfile();
    // The registered bytes are embedded as they are, so that reading the file back
    // gives the very hash the registry knows.
    if (target == EmbeddedColorProfileHash || target == m_image.colorProfileHash) {
        icc.swap(own);
        return true;
    }
    std::vector<unsigned char> targetBytes = ColorManager::copyColorProfileDataByHash(target);
    if (targetBytes.empty())
        return refuseProfile();

    ProfileHandle source(ColorManager::copyColorProfileByHash(m_image.colorProfileHash));
    ProfileHandle destination(ColorManager::copyColorProfileByHash(target));
    if (!source.handle || !destination.handle)
        return refuseProfile();
    // Made once here so that an impossible conversion fails before anything is written.
    errno = 0;
    m_transform.reset(new (std::nothrow) ColorTransform(source.handle, ImagePixelFormatForProfile(source.handle),
                                                        destination.handle,
                                                        ImagePixelFormatForProfile(destination.handle),
                                                        INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
    if (!m_transform) {
        m_refusal = ResourceEngine::WriteOutOfMemory;
        return false;
    }
    if (!m_transform->isValid()) {
        m_transform.reset();
        // Little CMS says only that it failed: the system tells a refused allocation.
        if (errno == ENOMEM) {
            m_refusal = ResourceEngine::WriteOutOfMemory;
            return false;
        }
        return refuseProfile();
    }
    try {
        m_block.resize(std::size_t(std::min(BlockRows, m_image.height)) * m_image.width * 4);
    } catch (const std::bad_alloc&) {
        m_refusal = ResourceEngine::WriteOutOfMemory;
        return false;
    }
    icc.swap(targetBytes);
    return true;
}

bool ExportRows::convertBlock(unsigned int first)
{
    const unsigned int rows = std::min(BlockRows, m_image.height - first);
    m_transform->convertRows(m_image.data + m_image.pixelOffset(0, first), m_block.data(), m_image.width, rows);
    m_blockFirst = first;
    m_blockRows = rows;
    return true;
}

const unsigned short* ExportRows::row(unsigned int y)
{
    if (!m_image.data || y >= m_image.height)
        return nullptr;
    if (!m_transform)
        return m_image.data + m_image.pixelOffset(0, y);
    if (y < m_blockFirst || y >= m_blockFirst + m_blockRows) {
        if (!convertBlock(y))
            return nullptr;
    }
    return m_block.data() + std::size_t(y - m_blockFirst) * m_image.width * 4;
}

const unsigned short* ExportRows::rows(unsigned int first, unsigned int& count)
{
    const unsigned short* pointer = row(first);
    if (!pointer)
        return nullptr;
    const unsigned int end = m_transform ? m_blockFirst + m_blockRows : m_image.height;
    count = std::min(count, end - first);
    return pointer;
}

bool ExportRows::convertAll(Image& out)
{
    out = Image();
    if (!m_transform)
        return true;
    Image converted(m_image.width, m_image.height);
    if (m_image.byteSize != 0 && !converted.data)
        return false;
    m_transform->convertRows(m_image.data, converted.data, m_image.width, m_image.height);
    converted.colorProfileHash = m_image.colorProfileHash; // tagged as before: callers take the samples only
    out = std::move(converted);
    return true;
}

} // namespace Vellora

bool ResourceEngine::PrepareImageForExport(Vellora::Image const& image, ColorProfileHash const& colorProfile,
                                           std::vector<unsigned char>& icc, Vellora::Image& converted)
{
    Vellora::ExportRows rows(image);
    if (!rows.prepare(colorProfile, icc) || !rows.convertAll(converted)) {
        icc.clear();
        converted = Vellora::Image();
        return false;
    }
    return true;
}
