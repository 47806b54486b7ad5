// The program's start-up run in the test process, from the raw command line
// to the end of the event loop: the processor check through the seam, the
// look, the first document. The event loop is ended from inside by closing the
// window once exec() runs. Without an application object at first: the
// start-up builds its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPalette>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include <functional>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Startup.h"
#include "core/image/Platform.h"
#include "core/nodes/Node.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/TestEnvironment.h"

namespace {

// What the seam and the in-loop probe saw.
struct Observed {
    int checks = 0;
    bool windowWhenAsked = false;
    QString boxTitle;
    QString boxText;
    QString windowTitle;
    QStringList nodeTypes;
    QString styleName;
    QString styleSheet;
    QColor highlight;
    QColor brightText;
    bool wasClean = false;
    size_t dialogsBeforeClose = 0;
};

Observed observed;
std::unique_ptr<VelloraTest::ModalDialogs> dialogs;

bool mainWindowExists()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<MainWindow*>(widget))
            return true;
    }
    return false;
}

// A box start-up shows runs its own loop until it is gone, also for a
// moment after it was answered and hidden.
bool dialogExists()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(widget))
            return true;
    }
    return false;
}

// Runs inside the event loop: records the window and closes it, which ends exec().
void probeOnceLoopRuns()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        // Still in start-up's own processEvents, or in a box it shows.
        if (QThread::currentThread()->loopLevel() == 0 || dialogExists())
            return;
        timer->stop();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<MainWindow*>(widget);
            if (!window)
                continue;
            observed.windowTitle = window->windowTitle();
            for (Vellora::Node* node : window->nodeGraph()->nodes())
                observed.nodeTypes.append(node->name());
            observed.nodeTypes.sort();
            observed.wasClean = window->undoHistory().isClean();
            observed.dialogsBeforeClose = dialogs->shown().size();
            // A picture added at start-up is one undo step: discard it.
            dialogs->answer(VelloraTest::ModalDialogs::press("Discard"));
            window->close();
        }
        observed.styleName = QApplication::style()->objectName();
        observed.styleSheet = qApp->styleSheet();
        observed.highlight = QApplication::palette().color(QPalette::Highlight);
        observed.brightText = QApplication::palette().color(QPalette::BrightText);
    });
    timer->start(0);
}

// Every application object the start-up builds gets the dialog answerer and
// the in-loop probe at once.
void forgetDialogs()
{
    dialogs.reset();
}

void prepareApplication()
{
    dialogs = std::make_unique<VelloraTest::ModalDialogs>();
    // Gone while the application object still exists.
    qAddPostRoutine(&forgetDialogs);
    probeOnceLoopRuns();
}
Q_COREAPP_STARTUP_FUNCTION(prepareApplication)

SIMDCompatibility refusingProcessor()
{
    ++observed.checks;
    dialogs->answer([](QDialog* dialog) {
        observed.windowWhenAsked = mainWindowExists();
        auto* box = qobject_cast<QMessageBox*>(dialog);
        observed.boxTitle = box ? box->windowTitle() : QString();
        observed.boxText = box ? box->text() : QString();
        dialog->accept();
    });
    return SIMDCompatibility::None;
}

SIMDCompatibility sse3Processor()
{
    ++observed.checks;
    return SIMDCompatibility::SSE3;
}

// The same, with the first box after the check read and closed.
SIMDCompatibility sse3ProcessorReadingTheNextBox()
{
    dialogs->answer([](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        observed.windowWhenAsked = mainWindowExists();
        observed.boxTitle = box ? box->windowTitle() : QString();
        observed.boxText = box ? box->text() + "\n" + box->informativeText() : QString();
        dialog->accept();
    });
    return sse3Processor();
}

int run(QStringList arguments, SIMDCheckFunction check)
{
    arguments.prepend(QStringLiteral("vellora"));
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    for (QByteArray& bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    return RunVellora(int(storage.size()), argv.data(), check);
}

// Data files from `root` (the platform layer's debug switch): the real icons
// and a style sheet of our own.
void useDataDirectory(const QString& root, const QByteArray& styleSheet)
{
    QDir().mkpath(root + "/data/styles");
    QFile marker(root + "/vellora_debug.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    QFile css(root + "/data/styles/global.css");
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write(styleSheet);
    css.close();
    ASSERT_TRUE(QDir::setCurrent(root));
}

} // namespace

TEST(Startup, ProcessorWithoutSSE3IsRefusedBeforeAnyWindow)
{
    EXPECT_EQ(run({}, &refusingProcessor), -1);
    EXPECT_EQ(observed.checks, 1);
    EXPECT_FALSE(observed.windowWhenAsked);
    EXPECT_EQ(observed.boxTitle, "CPU Unsupported");
    EXPECT_TRUE(observed.boxText.startsWith("Your CPU must support the SSE3 instruction set to run Vellora.\n\n"
                                            "See this page for a list of known compatibile CPUs:\nhttps://"))
        << observed.boxText.toStdString();
    EXPECT_TRUE(observed.windowTitle.isEmpty());
}

TEST(Startup, SkippedCheckGivesTheDarkLookAndANewDocument)
{
    const QString root = VelloraTest::temporaryRoot() + "/program";
    // Nothing before the zero byte: no style sheet at all, so the style is
    // still the one start-up chose rather than a style-sheet wrapper.
    useDataDirectory(root, QByteArray("\0QToolTip { color: blue; }", 26));

    // The refusing seam would end the run with -1 if it were asked.
    EXPECT_EQ(run({"--skip-cpu-check"}, &refusingProcessor), 0);
    EXPECT_EQ(observed.checks, 0);
    EXPECT_EQ(observed.windowTitle, "Vellora");
    EXPECT_EQ(observed.nodeTypes, QStringList{"render"});
    EXPECT_TRUE(observed.wasClean);
    EXPECT_EQ(observed.styleName.toLower(), "fusion");
    EXPECT_EQ(observed.highlight, QColor("#FFCC00"));
    EXPECT_EQ(observed.brightText, QColor("#8C8C8C"));
    EXPECT_EQ(observed.styleSheet, "");
}

TEST(Startup, FirstPositionalArgumentBecomesAnImageNode)
{
    const QString picture = VelloraTest::temporaryRoot() + "/photo.png";
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    ASSERT_TRUE(image.save(picture));

    EXPECT_EQ(run({picture, VelloraTest::temporaryRoot() + "/ignored.png"}, &sse3Processor), 0);
    EXPECT_EQ(observed.checks, 1);
    ASSERT_EQ(observed.nodeTypes.size(), 2) << observed.nodeTypes.join(", ").toStdString();
    EXPECT_EQ(observed.nodeTypes.last(), "render");
    EXPECT_NE(observed.nodeTypes.first(), "render");
    // Adding the picture is an edit, yet the document has no file to name.
    EXPECT_EQ(observed.windowTitle, "Vellora");
    EXPECT_FALSE(observed.wasClean);
}

TEST(Startup, UnreadableArgumentGivesANewDocumentAndSaysWhy)
{
    const QString missing = VelloraTest::temporaryRoot() + "/missing.vellora";
    EXPECT_EQ(run({missing}, &sse3ProcessorReadingTheNextBox), 0);
    EXPECT_EQ(observed.nodeTypes, QStringList{"render"});
    EXPECT_EQ(observed.windowTitle, "Vellora");
    EXPECT_TRUE(observed.wasClean);
    EXPECT_EQ(observed.dialogsBeforeClose, 1u);
    EXPECT_TRUE(observed.windowWhenAsked);
    EXPECT_EQ(observed.boxTitle, "Unable to open file");
    EXPECT_EQ(observed.boxText, "The file given at start-up could not be opened. A new document was started instead.\n"
                                    + missing + "\n\nThe file does not exist.");
}
