#include "app/shell/dialogs/OpenUrlInBrowser.h"

#include <QProcess>
#include <QProcessEnvironment>

void OpenUrlInBrowser(const QUrl& url)
{
    // The opener gets its own copy of the environment: editing the process's
    // own would race with every thread that reads it (workers, TBB, the
    // OpenCL loader).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_LIBRARY_PATH");

    QProcess opener;
    opener.setProgram("xdg-open");
    opener.setArguments({url.toString(QUrl::FullyEncoded)});
    opener.setProcessEnvironment(environment);
    opener.setStandardInputFile(QProcess::nullDevice());
    opener.startDetached();
}
