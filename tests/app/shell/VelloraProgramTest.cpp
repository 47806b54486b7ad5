// The real program as a user starts it, on the offscreen platform: the texts
// of --help and --version, printed after the plug-ins were loaded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "tests/support/HangTimeout.h"

namespace {

// The exit code stays -1 and the text empty unless the program finished in time, so a hung run
// can't pass for a success.
struct Output {
    int exitCode = -1;
    QString text;
};

Output runProgram(const QStringList& arguments)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    // Error text may go to stderr and help to stdout; merged, one readAll() returns both.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationDirPath() + "/../bin/vellora", arguments);
    Output output;
    // On a timeout the defaults go back, and the destructor of QProcess kills the program still
    // running.
    if (!program.waitForFinished(VelloraTest::HangTimeoutMs))
        return output;
    // exitCode() means nothing after a crash, so a crash is reported as -1. That alone would
    // satisfy the unknown option test, which therefore looks at the text too.
    output.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    output.text = QString::fromLocal8Bit(program.readAll());
    return output;
}

} // namespace

TEST(VelloraProgram, HelpListsTheDescriptionTheFileAndTheCheckSwitch)
{
    const Output output = runProgram({"--help"});
    EXPECT_EQ(output.exitCode, 0);
    for (const char* expected :
         {"Vellora is a non-destructive photo editor", "file", "A .vellora file to open.", "--skip-cpu-check",
          "Skip CPU check on start-up. Useful when running in a VM that does not report all compatible CPU "
          "instructions.",
          "--version", "--help"}) {
        // simplified() turns line breaks and runs of spaces into single spaces, so a long
        // description wrapped over several lines still matches.
        EXPECT_TRUE(output.text.simplified().contains(QString(expected))) << expected << "\nin:\n" << output.text.toStdString();
    }
}

TEST(VelloraProgram, VersionNamesTheRelease)
{
    const Output output = runProgram({"--version"});
    EXPECT_EQ(output.exitCode, 0);
    EXPECT_TRUE(output.text.contains("Vellora 0.8.2 Beta")) << output.text.toStdString();
}

TEST(VelloraProgram, UnknownOptionIsAnError)
{
    const Output output = runProgram({"--no-such-option"});
    EXPECT_NE(output.exitCode, 0);
    EXPECT_TRUE(output.text.contains("no-such-option")) << output.text.toStdString();
}
