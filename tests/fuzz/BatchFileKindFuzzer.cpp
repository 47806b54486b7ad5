// Batch validation's own part of sorting a file, on any file bytes and any
// reply of the RAW check program: the first bytes are read from a real file
// as validation reads them, the program's reply line comes from the input, and
// the kind must follow the order of the tests: fewer than 8 bytes are
// unavailable, PNG and JPEG signatures never reach LibRaw, and only LibRaw's
// "raw" makes a file RAW.
//
// Input: a byte whose low 4 bits give the length of the reply line, that line,
// then the file's bytes.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <unistd.h>

#include "app/batch/BatchProcessImagesValidateWorker.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

QString filePath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    char pattern[] = "/tmp/vellora-fuzz-kind-XXXXXX";
    const int file = ::mkstemp(pattern);
    if (file < 0)
        std::abort();
    ::close(file);
    filePath = QString::fromLocal8Bit(pattern);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t replyLength = std::min<std::size_t>(data[0] & 15, size - 1);
    const QByteArray reply(reinterpret_cast<const char*>(data) + 1, int(replyLength));
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1 + replyLength, int(size - 1 - replyLength));
    {
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }

    unsigned char head[ImageSignatures::Length];
    const bool read = BatchProcessImagesValidateWorker::readSignature(filePath, head);
    if (read != (bytes.size() >= int(ImageSignatures::Length))
        || (read && std::memcmp(head, bytes.constData(), ImageSignatures::Length) != 0))
        std::abort();
    if (!read)
        return 0;

    int asked = 0;
    const RawFileCheck::Answer answer = RawFileCheck::parseAnswer(reply);
    ResourceEngine::Format format = ResourceEngine::ImageBuffer;
    const bool known = BatchProcessImagesValidateWorker::classify(
        head,
        [&] {
            ++asked;
            return answer;
        },
        format);

    if (ImageSignatures::isPNG(head) || ImageSignatures::isJPEG(head)) {
        const auto expected = ImageSignatures::isPNG(head) ? ResourceEngine::PNGFile : ResourceEngine::JPEGFile;
        if (!known || format != expected || asked != 0)
            std::abort();
        return 0;
    }
    if (asked != 1)
        std::abort();
    switch (answer) {
    case RawFileCheck::Answer::Raw:
        if (!known || format != ResourceEngine::RawFile || reply != "raw")
            std::abort();
        break;
    case RawFileCheck::Answer::NotRaw:
        if (known != ImageSignatures::isTIFF(head) || (known && format != ResourceEngine::TIFFFile))
            std::abort();
        break;
    case RawFileCheck::Answer::Failed:
        if (known)
            std::abort();
        break;
    }
    return 0;
}
