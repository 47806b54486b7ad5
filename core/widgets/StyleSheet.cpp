/*
 * Loads text files whole and cuts them at the first zero byte, keeping "could not open" (null)
 * apart from "nothing in it" (empty).
 */
#include "core/widgets/StyleSheet.h"

#include <QFile>

#include "core/image/Platform.h"

namespace Vellora {

QString ReadLatin1Text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    const int end = bytes.indexOf('\0');
    QString text = QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
    if (text.isNull())
        text = QStringLiteral(""); // an empty file was still read
    return text;
}

QString StyleSheetText(const QString& fileName)
{
    // Joined as is; no separator is added.
    return ReadLatin1Text(Platform::StylesDirectory() + fileName);
}

} // namespace Vellora
