/*
 * Hides LD_LIBRARY_PATH around one openUrl call.
 */
#include "app/shell/OpenUrlInBrowser.h"

#include <QByteArray>
#include <QDesktopServices>

#include <cstdlib>

void OpenUrlInBrowser(const QUrl& url)
{
    // Copied: getenv's pointer dies with unsetenv.
    const char* current = std::getenv("LD_LIBRARY_PATH");
    // Kept apart from the saved text, so a variable that was set but empty is put back as empty.
    const bool wasSet = current != nullptr;
    const QByteArray saved = wasSet ? QByteArray(current) : QByteArray();
    if (wasSet)
        ::unsetenv("LD_LIBRARY_PATH");

    QDesktopServices::openUrl(url);

    if (wasSet)
        ::setenv("LD_LIBRARY_PATH", saved.constData(), 1);
}
