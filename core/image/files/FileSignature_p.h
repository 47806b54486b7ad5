#pragma once
// What a file's first bytes say it is, checked as each reader checks them, so
// that a file is only ever handed to the reader of its own format and no
// library complains about a file that was never meant for it.
#include <cstring>
#include <vector>

namespace Vellora::FilesDetail {

enum class FileSignature { Unknown, PNG, JPEG, TIFF };

inline FileSignature SignatureOf(std::vector<unsigned char> const& data)
{
    static const unsigned char png[4] = {0x89, 'P', 'N', 'G'};
    static const unsigned char tiffLittle[4] = {'I', 'I', 42, 0};
    static const unsigned char tiffBig[4] = {'M', 'M', 0, 42};
    static const unsigned char bigTiffLittle[4] = {'I', 'I', 43, 0};
    static const unsigned char bigTiffBig[4] = {'M', 'M', 0, 43};
    if (data.size() >= 8 && std::memcmp(data.data(), png, 4) == 0)
        return FileSignature::PNG;
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        return FileSignature::JPEG;
    if (data.size() >= 8) {
        for (const unsigned char* header : {tiffLittle, tiffBig, bigTiffLittle, bigTiffBig})
            if (std::memcmp(data.data(), header, 4) == 0)
                return FileSignature::TIFF;
    }
    return FileSignature::Unknown;
}

} // namespace Vellora::FilesDetail
