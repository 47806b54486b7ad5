#pragma once
// Every web page the application opens goes through here. The program may run
// with a library search path of its own (LD_LIBRARY_PATH); the browser that
// the desktop starts must not inherit it, or it would load our copies of Qt
// and friends instead of its own.
#include <QUrl>

// Hands `url` to the desktop's URL handler with LD_LIBRARY_PATH taken out of
// the environment for the call, then puts the old value back. When the
// variable was not set it stays unset. A missing handler is silent. GUI thread.
void OpenUrlInBrowser(const QUrl& url);
