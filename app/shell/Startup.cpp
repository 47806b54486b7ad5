#include "app/shell/Startup.h"

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QPalette>
#include <QSettings>
#include <QStyleFactory>

#include "app/host/LoadPlugins.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "core/image/Platform.h"
#include "core/widgets/Palettes.h"

const char* const VelloraWebDomain = "vellora.tessmark.com";

namespace {

// The text of disabled controls; the style sheets in data/styles use it too.
const char* const DisabledTextColor = "#8E8C8C";

} // namespace

void ApplyVelloraLook(QApplication& application)
{
    application.setStyle(QStyleFactory::create("Fusion"));

    QPalette palette = application.palette();
    const std::pair<QPalette::ColorRole, const char*> colors[] = {
        {QPalette::Window, "#2C2B2B"},      {QPalette::WindowText, "#B1B1B1"},
        {QPalette::Base, "#1C1C1C"},        {QPalette::Button, "#2C2B2B"},
        {QPalette::Highlight, "#FFCC00"},   {QPalette::Link, "#FFCC00"},
        {QPalette::LinkVisited, "#FFCC00"}, {QPalette::Text, "#C9C6C6"},
        {QPalette::ButtonText, "#C9C6C6"},  {QPalette::BrightText, "#8C8C8C"},
    };
    for (const auto& [role, color] : colors)
        palette.setColor(QPalette::All, role, QColor(color));
    // The highlighted item of a list, a menu or a table takes the dark text
    // that highlighted node headers have: far above 4.5:1 on the yellow.
    palette.setColor(QPalette::All, QPalette::HighlightedText, StylePalette::HighlightText);
    // A disabled control reads as disabled: its text dimmer, yet at least 3:1
    // against every face it sits on (the style sheets use the same grey), and a
    // field it cannot type into is as flat as the window around it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(DisabledTextColor));
    palette.setColor(QPalette::Disabled, QPalette::Base, palette.color(QPalette::Active, QPalette::Window));
    application.setPalette(palette);
}

int RunVellora(int argc, char** argv, SIMDCheckFunction simdCheck)
{
    // The platform layer may extend the argument list before Qt sees it.
    PlatformPrivate::get().setup(argc, argv);
    QApplication application(argc, argv);

    QCoreApplication::setOrganizationName("Tessmark");
    QCoreApplication::setOrganizationDomain(VelloraWebDomain);
    QCoreApplication::setApplicationName("Vellora");
    QCoreApplication::setApplicationVersion("0.8.2 Beta");
    QApplication::setWindowIcon(QIcon(Vellora::Platform::IconsDirectory() + "vellora.128.png"));
    QSettings::setDefaultFormat(QSettings::IniFormat);

    // Owned by the main window's file manager once the window exists.
    auto serialiser = std::make_unique<XmlGraphState>();
    Plugins plugins;
    LoadPlugins(serialiser.get(), plugins);

    QCommandLineParser parser;
    parser.setApplicationDescription("Vellora is a non-destructive photo editor");
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument("file", "A .vellora file to open.", "");
    const QCommandLineOption skipCpuCheck("skip-cpu-check",
                                          "Skip CPU check on start-up. Useful when running in a VM that does not "
                                          "report all compatible CPU instructions.");
    parser.addOption(skipCpuCheck);
    // Answered here rather than by the parser's own exit(), so the application
    // and what start-up made are destroyed as on any other way out.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fputs(qPrintable(QCoreApplication::applicationName() + ": " + parser.errorText() + "\n"), stderr);
        return 1;
    }
    if (parser.isSet("help-all")) {
        // Only the parser can list Qt's own options; it exits when done.
        serialiser.reset();
        parser.process(application);
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::fputs(qPrintable(QCoreApplication::applicationName() + " " + QCoreApplication::applicationVersion() + "\n"),
                   stdout);
        return 0;
    }

    const QStringList positional = parser.positionalArguments();
    const QString file = positional.isEmpty() ? QString() : positional.first();

    if (!parser.isSet(skipCpuCheck) && static_cast<int>(simdCheck()) < 1) {
        QMessageBox::critical(nullptr, "CPU Unsupported",
                              "Your CPU must support the SSE3 instruction set to run Vellora.\n\n"
                              "See this page for a list of known compatibile CPUs:\n"
                              "https://en.wikipedia.org/wiki/SSE3#CPUs_with_SSE3",
                              QMessageBox::Ok);
        return -1;
    }

    ApplyVelloraLook(application);

    MainWindow window(serialiser.release(), plugins, nullptr);

    QString styleSheet;
    if (ReadGlobalStyleSheet(styleSheet))
        application.setStyleSheet(styleSheet);

    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    window.initialLoad(file);

    return application.exec();
}
