#pragma once
// Style sheets and tinted icons are plain data files read as Latin-1 text up to
// the first zero byte. A file that cannot be read is no error: the widget
// simply stays unstyled.
#include <QString>

#include "core/VelloraExport.h"

namespace Vellora {

// The file's text, or a null string when it cannot be opened.
VELLORA_EXPORT QString ReadLatin1Text(const QString& path);

// The text of `fileName` in the styles directory of the installation.
VELLORA_EXPORT QString StyleSheetText(const QString& fileName);

} // namespace Vellora
