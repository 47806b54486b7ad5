#pragma once
// The zip side of project files (minizip over zlib): writing an archive
// through a save file, writing one entry deflated on all threads with
// progress and cancellation, and reading one entry whole under a size limit.

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/project/ParallelDeflate.h"
#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/files/SaveFile.h"

// minizip's 64-bit file functions over the SaveFile given as the opaque
// pointer; minizip's own stream handle and the name it passes are ignored.
// Open opens the save file (null on failure); Write returns the
// bytes written; Seek moves relative to the origin minizip names (0 on
// success, -1 on failure); Close does nothing, the caller commits or discards
// the save file; TestError is -1 once the save file reports an error.
voidpf ZCALLBACK ZipDeviceOpen(voidpf opaque, const void* filename, int mode);
uLong ZCALLBACK ZipDeviceWrite(voidpf opaque, voidpf stream, const void* buffer, uLong size);
ZPOS64_T ZCALLBACK ZipDeviceTell(voidpf opaque, voidpf stream);
long ZCALLBACK ZipDeviceSeek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
int ZCALLBACK ZipDeviceClose(voidpf opaque, voidpf stream);
int ZCALLBACK ZipDeviceTestError(voidpf opaque, voidpf stream);
// The table of those functions for `file`; it has no read function.
zlib_filefunc64_def ZipDeviceFunctions(Vellora::SaveFile* file);

// Opens the archive at `path` for reading; null when it cannot be opened or
// is no zip archive. Reads go through file functions that keep the last
// blocks of the file: for every entry minizip goes back and forth between the
// central directory and the entry, which through stdio costs system calls
// each time, and a project may hold thousands of small entries.
unzFile OpenZipArchive(const std::string& path);

// Called with the input bytes of each block just written; false cancels.
using ZipByteProgress = std::function<bool(std::uint64_t bytes)>;

// Deflate never expands a byte into more than 1032.
constexpr std::uint64_t MaxDeflateRatio = 1032;

// Entries are read in chunks of at most this many bytes.
constexpr std::uint64_t ZipChunkSize = 65536;

// Writes one entry (deflate level 9, zip64, all dates and attributes 0, no
// extra fields, no comment) from the pieces in order, deflated in blocks on
// all threads (DeflateInBlocks) and written raw with the CRC-32 and sizes
// found, calling `progress` (when not null and not empty) after each block.
// The bytes do not depend on the number of threads, and every zip reader
// inflates them as one stream. 0 written, 1 cancelled, 2 archive error;
// after 1 or 2 the entry is left open and the archive is to be abandoned.
// Sizes are 64-bit: entries of 4 GiB and more are written whole.
int WriteZipEntry(zipFile archive, const char* name, const std::vector<ZipPiece>& pieces,
                  const ZipByteProgress* progress);
int WriteZipEntry(zipFile archive, const char* name, const unsigned char* data, std::uint64_t size,
                  const ZipByteProgress* progress);

// The byte progress of all image entries of one save as a percentage for the
// caller's progress function: the bytes written so far over `total` (which
// the caller makes a little more than the bytes to write, so the percentage
// stays below 100). With an empty caller's function it counts nothing.
class ZipEntryProgressCallback {
public:
    ZipEntryProgressCallback(double total, std::function<bool(unsigned int percent)> progress);
    bool operator()(std::uint64_t bytes);

private:
    double m_written = 0.0;
    double m_total;
    std::function<bool(unsigned int percent)> m_progress;
};

// The entries of an archive by name, read from its central directory in one
// pass when the archive is opened: looking an entry up by name through
// minizip walks the whole directory each time. Of two entries with one name
// the first counts, as for minizip's own lookup.
class ZipDirectory {
public:
    struct Entry {
        unz64_file_pos position{};
        std::uint64_t size = 0; // uncompressed, as declared (zip64 sizes read whole)
    };

    explicit ZipDirectory(unzFile archive);
    // False when the directory could not be walked to its end.
    bool isComplete() const { return m_complete; }
    // Null when no entry has exactly this name.
    const Entry* find(const std::string& name) const;

private:
    std::unordered_map<std::string, Entry> m_entries;
    bool m_complete = false;
};

// One entry read in pieces of the caller's choosing, so that its bytes can go
// straight where they are kept (the pixels of an image) without a whole copy
// of the entry beside them.
class ZipEntryReader {
public:
    // Opens the entry of exactly this name. False when it is missing, declares
    // more than `limit` bytes or more than its compressed size could hold, or
    // cannot be opened.
    ZipEntryReader(unzFile archive, const ZipDirectory& directory, const std::string& name, std::uint64_t limit);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    bool isOpen() const { return m_open; }
    // The uncompressed size the entry declares; checked against the limit.
    std::uint64_t size() const { return m_size; }
    // The next `count` bytes into `out`; false on an error or when the data
    // ends before them.
    bool read(unsigned char* out, std::uint64_t count);
    // True when every declared byte was read and the CRC-32 matched.
    bool finish();

private:
    unzFile m_archive = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_done = 0;
    bool m_open = false;
    bool m_failed = false;
    bool m_ownCheck = false; // the CRC-32 is checked here, not by minizip
    std::uint32_t m_crc = 0;
    std::uint32_t m_expectedCrc = 0;
};

// Reads the entry of exactly this name whole into `bytes`. False when it is
// missing, declares more than `limit` bytes or more than its compressed size
// could hold, yields another number of bytes than it declares, or fails its
// CRC-32; `bytes` is then unspecified. Memory that cannot be had throws
// std::bad_alloc.
bool ReadZipEntry(unzFile archive, const ZipDirectory& directory, const std::string& name,
                  std::vector<unsigned char>& bytes, std::uint64_t limit);

// An image buffer entry (the project's form of an in-memory picture) read
// straight into the pixels of its image, tagged with `profile`: the entry's
// bytes are never held beside the picture. False, `out` untouched, for an
// entry that is missing, damaged, or not exactly the buffer of an allowed
// image size; memory that cannot be had throws std::bad_alloc.
bool ReadImageBufferEntry(unzFile archive, const ZipDirectory& directory, const std::string& name, std::uint64_t limit,
                          const ColorProfileHash& profile, Vellora::ImagePtr& out);
