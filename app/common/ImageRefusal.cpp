#include "app/common/ImageRefusal.h"

QString ImageRefusalText(ResourceEngine::Refusal refusal)
{
    switch (refusal) {
    case ResourceEngine::FileNotFound:
        return QStringLiteral("The file does not exist.");
    case ResourceEngine::FileNotReadable:
        return QStringLiteral("The file cannot be read. Please check its permissions.");
    case ResourceEngine::CameraRawRefused:
        return QStringLiteral("It is a camera RAW file whose raw data Vellora cannot decode.");
    case ResourceEngine::NotAnImage:
        break;
    }
    return QStringLiteral("It is not an image Vellora can read (PNG, JPEG, TIFF or camera RAW).");
}
