/*
 * Turns a refusal from the resource store into a sentence for the user. The overload that takes a
 * whole failure names the picture's size and memory when memory ran out, and otherwise falls back
 * to the fixed sentence for the reason. The decoder's own words stay apart in ImageRefusalDetails.
 */
#include "app/common/ImageRefusal.h"

#include "app/common/HumanReadableByteDisplayString.h"
#include "core/image/ImageLimits.h"

QString ImageRefusalText(ResourceEngine::Refusal refusal)
{
    switch (refusal) {
    case ResourceEngine::FileNotFound:
        return QStringLiteral("The file does not exist.");
    case ResourceEngine::FileNotReadable:
        return QStringLiteral("The file cannot be read. Please check its permissions.");
    case ResourceEngine::FolderNotFile:
        return QStringLiteral("It is a folder, not a file.");
    case ResourceEngine::NotARegularFile:
        return QStringLiteral("It is not a file but a device, a pipe or a socket.");
    case ResourceEngine::FileTruncated:
        return QStringLiteral("The file is incomplete: it ends before its picture does.");
    case ResourceEngine::NotEnoughMemory:
        return QStringLiteral("There is not enough memory to open it.");
    case ResourceEngine::CameraRawRefused:
        return QStringLiteral("It is a camera RAW file whose raw data Vellora cannot decode.");
    case ResourceEngine::FileDamaged:
        return QStringLiteral("The file is damaged: its picture data cannot be decoded.");
    case ResourceEngine::NotAnImage:
        break;
    }
    // NotAnImage arrives here through its break. The switch has no default label, so the compiler
    // can warn when a new reason is left without a sentence.
    return QStringLiteral("It is not an image Vellora can read (PNG, JPEG, TIFF or camera RAW).");
}

QString ImageRefusalText(const ResourceEngine::ReadFailure& failure)
{
    // With either dimension zero there is no size to name, so the plain sentence is used.
    if (failure.refusal == ResourceEngine::NotEnoughMemory && failure.width != 0 && failure.height != 0)
        return QStringLiteral("There is not enough memory to open it: it holds %1.")
            .arg(PictureMemoryText(failure.width, failure.height));
    return ImageRefusalText(failure.refusal);
}

QString ImageRefusalDetails(const ResourceEngine::ReadFailure& failure)
{
    return QString::fromStdString(failure.detail);
}

QString PictureMemoryText(std::uint32_t width, std::uint32_t height)
{
    // Each arg call fills the lowest-numbered marker left, so the order of the three calls
    // matters.
    return QStringLiteral("a picture of %1 \u00d7 %2 pixels (%3)")
        .arg(width)
        .arg(height)
        .arg(HumanReadableByteDisplayString(Vellora::ImageByteSize(width, height)));
}
