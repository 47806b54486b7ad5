// vellora-rawcheck: tells batch validation which files LibRaw takes for camera
// RAW, in a process of its own, so that a file that crashes LibRaw ends only
// this program (app/batch/RawFileCheck.h starts it and restarts it).
//
// Standard input carries paths, each ended by a NUL byte; for each, one line
// goes to standard output: "raw" when LibRaw opens the file and the resource
// store would not leave it to the TIFF reader, "no" otherwise. The program ends
// at the end of its input.
#include <libraw/libraw.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/batch/ImageSignatures.h"
#include "core/image/store/RawDecoding.h"

namespace {

// LibRaw's own default for the largest file it reads into memory at once.
constexpr INT64 MaximumBufferSize = 262144000;
// No path is longer; a longer one is answered "no" unread.
constexpr std::size_t MaximumPathLength = 65536;

// The bytes of a regular file, opened without waiting (a FIFO put in its
// place would block); only the first bytes when it has no TIFF header, since
// no other file can be a plain TIFF picture. Empty when unreadable.
std::vector<unsigned char> readForTIFFRule(const std::string& path)
{
    std::vector<unsigned char> data;
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return data;
    struct stat status {};
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0
        && status.st_size <= MaximumBufferSize) {
        data.resize(ImageSignatures::Length);
        std::size_t size = 0;
        const auto fill = [&](std::size_t wanted) {
            while (size < wanted) {
                const ssize_t count = ::read(file, data.data() + size, wanted - size);
                if (count <= 0)
                    break;
                size += std::size_t(count);
            }
        };
        fill(data.size());
        if (size == data.size() && ImageSignatures::isTIFF(data.data())) {
            data.resize(std::size_t(status.st_size));
            fill(data.size());
        }
        data.resize(size);
    }
    ::close(file);
    return data;
}

bool isRaw(const std::string& path)
{
    try {
        // LibRaw objects are several hundred kilobytes: not on the stack.
        std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
        if (!raw || raw->open_file(path.c_str(), MaximumBufferSize) != LIBRAW_SUCCESS)
            return false;
        return !isPlainTIFFPicture(readForTIFFRule(path), *raw);
    } catch (...) {
        return false;
    }
}

} // namespace

int main()
{
    std::string path;
    bool tooLong = false;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c != '\0') {
            if (path.size() < MaximumPathLength)
                path.push_back(char(c));
            else
                tooLong = true;
            continue;
        }
        const bool raw = !tooLong && !path.empty() && isRaw(path);
        std::fputs(raw ? "raw\n" : "no\n", stdout);
        std::fflush(stdout);
        path.clear();
        tooLong = false;
    }
    return 0;
}
