#pragma once
// Every web page the application opens goes through here. The program may run
// with a library search path of its own (LD_LIBRARY_PATH); the browser that
// the desktop starts must not inherit it, or it would load our copies of Qt
// and friends instead of its own.
#include <QUrl>

// Starts the desktop's URL handler (xdg-open) detached on `url`, with a copy of
// the environment that lacks LD_LIBRARY_PATH; the process's own environment is
// never touched. A missing handler is silent.
void OpenUrlInBrowser(const QUrl& url);
