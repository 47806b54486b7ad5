#pragma once
// The zip side of project files: writing an archive through a save file
// (minizip), writing one entry deflated on all threads with progress and
// cancellation, and reading an archive's directory and its entries, each
// whole under a size limit. Reading is done here, not by minizip, whose
// reader keeps 32-bit counts: every size and offset is 64-bit, zip64 fields
// read as the format defines them.

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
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

// Called with the input bytes of each block just written; false cancels.
using ZipByteProgress = std::function<bool(std::uint64_t bytes)>;

// Deflate never expands a byte into more than 1032.
constexpr std::uint64_t MaxDeflateRatio = 1032;

// Compressed bytes are read in chunks of at most this many bytes.
constexpr std::uint64_t ZipChunkSize = 65536;

// Writes one entry through `archive`, which writes to `file`: deflate level
// 9, all dates 1980-01-01 00:00 and attributes 0, no comment, no extra field
// but for an entry that may reach 4 GiB: that one has zip64 headers, its
// local header giving both sizes in its zip64 field (the 32-bit ones marked),
// the central one as minizip makes it. The pieces, in order, are deflated in
// blocks on all threads (DeflateInBlocks) and written raw with the CRC-32 and
// sizes found, calling `progress` (when not null and not empty) after each
// block. The bytes do not depend on the number of threads, and every zip
// reader inflates them as one stream. 0 written, 1 cancelled, 2 archive
// error; what `progress` throws is passed on. After anything but 0 the entry
// is left open and the archive is to be abandoned. Sizes are 64-bit: entries
// of 4 GiB and more are written whole.
int WriteZipEntry(zipFile archive, Vellora::SaveFile& file, const char* name, const std::vector<ZipPiece>& pieces,
                  const ZipByteProgress* progress);
int WriteZipEntry(zipFile archive, Vellora::SaveFile& file, const char* name, const unsigned char* data,
                  std::uint64_t size, const ZipByteProgress* progress);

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

// A file opened for reading as a zip archive, through two blocks of its bytes
// that it keeps: one stays on the central directory while the other follows
// the entries, and a project may hold thousands of small entries. Reads of a
// block or more go to the file directly.
class ZipArchive {
public:
    // Opens the file at `path`; isOpen() is false when it cannot be opened or
    // is no regular file. Whether it holds an archive is ZipDirectory's to say.
    explicit ZipArchive(const std::string& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    std::uint64_t size() const;
    // The `count` bytes at `offset` into `out`; false when the file ends
    // before them or cannot be read.
    bool read(std::uint64_t offset, unsigned char* out, std::uint64_t count) const;

private:
    class File;
    std::unique_ptr<File> m_file;
};

// The entries of an archive by name, read from its central directory (found
// through the end record, or the zip64 end record it names) in one pass when
// made. Of two entries with one name the first counts. An archive with bytes
// before it (a self-extracting one) is read where its records say, moved by
// those bytes.
class ZipDirectory {
public:
    struct Entry {
        std::uint64_t header = 0; // the entry's local header, in the file
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0; // uncompressed, as declared
        std::uint32_t crc = 0;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
    };

    explicit ZipDirectory(const ZipArchive& archive);
    // False when the archive has no end record, or its directory could not
    // be walked to the last entry it declares.
    bool isComplete() const { return m_complete; }
    // Null when no entry has exactly this name.
    const Entry* find(const std::string& name) const;

private:
    std::unordered_map<std::string, Entry> m_entries;
    bool m_complete = false;
};

// One entry read in pieces of the caller's choosing, so that its bytes can go
// straight where they are kept (the pixels of an image) without a whole copy
// of the entry beside them. Its compressed bytes are read raw from the file
// and inflated here, counted in 64 bits, and its CRC-32 is checked here.
class ZipEntryReader {
public:
    // Opens the entry of exactly this name. False when it is missing,
    // encrypted, neither stored nor deflated, declares more than `limit`
    // bytes or more than its compressed size could hold, its local header
    // disagrees with the directory, or its data would lie past the file's end.
    // Memory that cannot be had throws std::bad_alloc.
    ZipEntryReader(const ZipArchive& archive, const ZipDirectory& directory, const std::string& name,
                   std::uint64_t limit);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    bool isOpen() const { return m_open; }
    // The uncompressed size the entry declares; checked against the limit.
    std::uint64_t size() const { return m_size; }
    // The next `count` bytes into `out`; false on damaged data or when the
    // data ends before them. Memory that cannot be had throws std::bad_alloc.
    bool read(unsigned char* out, std::uint64_t count);
    // True when every declared byte was read, the data ends there and the
    // CRC-32 matched.
    bool finish();

private:
    // The next compressed bytes into the input; false when there are none or
    // the file cannot be read.
    bool refill();
    // Inflates into out[0, count); false on damaged data or an early end.
    bool inflateInto(unsigned char* out, std::uint64_t count);

    const ZipArchive& m_archive;
    std::uint64_t m_size = 0;
    std::uint64_t m_done = 0;
    std::uint64_t m_next = 0; // the next compressed byte, in the file
    std::uint64_t m_left = 0; // compressed bytes not read yet
    bool m_stored = false;
    bool m_open = false;
    bool m_failed = false;
    bool m_inflating = false; // m_stream is set up
    bool m_ended = false;     // the deflate stream reached its end
    z_stream m_stream{};
    std::vector<unsigned char> m_input;
    std::uint32_t m_crc = 0;
    std::uint32_t m_expectedCrc = 0;
};

// Reads the entry of exactly this name whole into `bytes`. False when it
// cannot be opened (above), yields another number of bytes than it declares,
// or fails its CRC-32; `bytes` is then unspecified. Memory that cannot be had
// throws std::bad_alloc.
bool ReadZipEntry(const ZipArchive& archive, const ZipDirectory& directory, const std::string& name,
                  std::vector<unsigned char>& bytes, std::uint64_t limit);

// An image buffer entry (the project's form of an in-memory picture) read
// straight into the pixels of its image, tagged with `profile`: the entry's
// bytes are never held beside the picture. False, `out` untouched, for an
// entry that is missing, damaged, or not exactly the buffer of an allowed
// image size; memory that cannot be had throws std::bad_alloc.
bool ReadImageBufferEntry(const ZipArchive& archive, const ZipDirectory& directory, const std::string& name,
                          std::uint64_t limit, const ColorProfileHash& profile, Vellora::ImagePtr& out);
