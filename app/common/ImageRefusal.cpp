#include "app/common/ImageRefusal.h"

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
    case ResourceEngine::NotAnImage:
        break;
    }
    return QStringLiteral("It is not an image Vellora can read (PNG, JPEG, TIFF or camera RAW).");
}
