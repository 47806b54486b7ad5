#pragma once
// The look the program gives itself at start-up, for tests that show what a
// person sees: the Fusion style, the dark palette and the global style sheet.
#include <QApplication>
#include <QString>

#include "app/shell/MainWindow.h"
#include "app/shell/Startup.h"

namespace VelloraTest {

inline void UseProgramLook()
{
    ApplyVelloraLook(*qApp);
    QString styleSheet;
    if (ReadGlobalStyleSheet(styleSheet))
        qApp->setStyleSheet(styleSheet);
}

} // namespace VelloraTest
