#pragma once
// For tests built without the test main's application object
// (VELLORA_TESTS_WITHOUT_APPLICATION) into an application folder whose
// plugins/ holds test plug-ins (tests/app/host/plugins/CMakeLists.txt).
#include <QApplication>
#include <QSettings>

#include <memory>

#include "app/host/LoadPlugins.h"
#include "core/image/Platform.h"
#include "core/plugin/ModeInterface.h"

namespace VelloraTest {

// The program's start-up, as far as the shell's widgets need it: the
// platform layer, the application object and the plug-ins of the program's
// folder. The modes the plug-ins made are deleted with it.
class LoadedApplication {
public:
    LoadedApplication()
    {
        PlatformPrivate::get().setup(m_argc, m_argv);
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
        QCoreApplication::setOrganizationName("Tessmark");
        QCoreApplication::setApplicationName("Vellora");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        LoadPlugins(nullptr, m_plugins);
    }
    ~LoadedApplication()
    {
        for (const Vellora::PluginModes::ModeInfo& mode : m_plugins.modes)
            delete mode.mode;
    }

    const Plugins& plugins() const { return m_plugins; }

private:
    char m_program[8] = "vellora";
    char* m_arguments[2] = {m_program, nullptr};
    int m_argc = 1;
    char** m_argv = m_arguments;
    std::unique_ptr<QApplication> m_application;
    Plugins m_plugins;
};

} // namespace VelloraTest
