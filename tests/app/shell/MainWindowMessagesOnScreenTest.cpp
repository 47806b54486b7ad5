// What the main window tells the user when a request cannot be carried out,
// on a real desktop (Xvfb with openbox): a file given at start-up that cannot
// be opened, a damaged project chosen with File > Open, files dropped on the
// canvas that add nothing (one box for the drop) and a save that fails, whose
// box must come after its progress dialog is gone. Each box says which file
// and why; pictures of the boxes are kept for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <functional>

#include "app/director/PixelGraphicsView.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WindowManager.h"

namespace {

// A message box as the user saw it.
struct Box {
    QString title;
    QString text;
    QString informative;
    QString detailed;
};

// The native windows of the widgets of one class, noted as each is shown.
class ShownWindows : public QObject {
public:
    explicit ShownWindows(const char* className)
        : m_className(className)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ShownWindows() override { QCoreApplication::instance()->removeEventFilter(this); }

    std::vector<WId> windows;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow() && widget->inherits(m_className))
            windows.push_back(widget->winId());
        return false;
    }

private:
    const char* m_className;
};

class MainWindowMessagesOnScreen : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override
    {
        QString why;
        if (!windowManager.start(&why))
            GTEST_SKIP() << why.toStdString();
        VelloraTest::UseProgramLook();
        // Shown anew, so that the window manager maps it as a new window.
        window->hide();
        window->showNormal();
        window->resize(1100, 700);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs));
    }

    static QString path(const QString& name) { return QDir(VelloraTest::temporaryRoot()).filePath(name); }

    static QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Answers the next message box with OK once its picture is kept (under
    // `suffix`) and its texts are in `box`.
    static VelloraTest::ModalDialogs::Answer readBox(Box& box, const QString& suffix)
    {
        return [&box, suffix](QDialog* dialog) {
            auto* message = qobject_cast<QMessageBox*>(dialog);
            if (message) {
                box = {message->windowTitle(), message->text(), message->informativeText(), message->detailedText()};
                EXPECT_TRUE(QTest::qWaitForWindowExposed(message, VelloraTest::HangTimeoutMs));
                VelloraTest::saveScreenshot(*message, suffix);
            }
            VelloraTest::ModalDialogs::press("OK")(dialog);
        };
    }

    // The document is the new one: only its render node, nothing to undo, no file.
    void expectNewDocument() const
    {
        EXPECT_EQ(nodeTypes(), QStringList{"render"});
        EXPECT_EQ(window->undoHistory().count(), 0);
        EXPECT_TRUE(window->currentFilePath().isEmpty());
        EXPECT_EQ(window->windowTitle(), "Vellora");
    }

    // A project of one picture, written through File > Save As.
    QString saveProject(const QString& name)
    {
        window->initialLoad(writePicture(name + ".png"));
        dialogs.answer(VelloraTest::ModalDialogs::chooseFile(path(name + ".vellora")));
        dialogs.answer(VelloraTest::ModalDialogs::leaveOpen());
        VelloraTest::MenuEntry(window.get(), "&File", "Save As...")->trigger();
        EXPECT_EQ(window->currentFilePath(), path(name + ".vellora"));
        window->newFile();
        return path(name + ".vellora");
    }

    VelloraTest::WindowManager windowManager;
};

} // namespace

TEST_F(MainWindowMessagesOnScreen, StartUpFileThatCannotBeOpenedIsNamedWithTheReason)
{
    REQUIRE_TOOL(zip, "zip");
    const QByteArray jpeg = [] {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 40));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }();
    QByteArray noise(2048, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) >> 3);
    // A photo-sized JPEG of noise with 2000 bytes of its coded data overwritten.
    QByteArray damaged = [] {
        QImage image(640, 480, QImage::Format_RGB32);
        std::uint32_t state = 3;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, (state = state * 1664525u + 1013904223u) >> 8);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }();
    for (int i = 0, state = 11; i < 2000; ++i)
        damaged[damaged.size() / 2 + i] = char((state = state * 1103515245 + 12345) >> 16);
    ASSERT_TRUE(VelloraTest::WriteDngFile(path("pruned.dng"),
                                          VelloraTest::PrunedDngOptions(VelloraTest::DngOptions::Preview::Bitmap)));
    const QString project = saveProject("whole");
    QFile whole(project);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray projectBytes = whole.readAll();
    write("data.xml", "<data version=\"1.0\"><graph>");
    ASSERT_TRUE(Fixtures::run(zip, {"-q", "-j", path("not-xml.vellora"), path("data.xml")}));
    write("data.xml", "<!DOCTYPE data [<!ENTITY e \"x\">]><data version=\"1.0\"><graph/></data>");
    ASSERT_TRUE(Fixtures::run(zip, {"-q", "-j", path("doctype.vellora"), path("data.xml")}));
    ASSERT_TRUE(QFile::copy(project, path("no-picture.vellora")));
    ASSERT_TRUE(Fixtures::run(zip, {"-q", "-d", path("no-picture.vellora"), "1"}));

    const QString notAnImage = "It is not an image Vellora can read (PNG, JPEG, TIFF or camera RAW).";
    const QString damagedProject = "The project is damaged: ";
    const struct {
        const char* name;
        QString file;
        QString reason;
        QString details = QString(); // how the details start, where there are any
    } cases[] = {
        {"truncated-jpeg", write("broken.jpg", jpeg.left(jpeg.size() / 2)),
         "The file is incomplete: it ends before its picture does."},
        {"damaged-jpeg", write("damaged.jpg", damaged), "The file is damaged: its picture data cannot be decoded.",
         "libjpeg: "},
        {"text-named-png", write("text.png", "hello\n"), notAnImage},
        {"small-dng", write("small.dng", noise), notAnImage},
        {"pruned-camera-raw", path("pruned.dng"), "It is a camera RAW file whose raw data Vellora cannot decode."},
        {"missing", path("nowhere/photo.jpg"), "The file does not exist."},
        {"missing-project", path("gone.vellora"), "The file does not exist."},
        {"text-project", write("text.vellora", "hello\n"),
         "The file is not a Vellora project: it is no zip archive, or a damaged one."},
        {"truncated-project", write("truncated.vellora", projectBytes.left(projectBytes.size() / 2)),
         "The file is not a Vellora project: it is no zip archive, or a damaged one."},
        {"project-document-not-xml", path("not-xml.vellora"),
         damagedProject + "its document \"data.xml\" is not well-formed XML."},
        {"project-declaring-a-document-type", path("doctype.vellora"),
         damagedProject + "its document \"data.xml\" declares a document type, which projects never have."},
        {"project-without-its-picture", path("no-picture.vellora"),
         damagedProject + "the picture in entry \"1\" is missing, too large or unreadable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = dialogs.shown().size();
        Box box;
        dialogs.answer(readBox(box, c.name));
        window->initialLoad(c.file);
        ASSERT_EQ(dialogs.shown().size(), before + 1) << "one box";
        EXPECT_EQ(box.title, "Unable to open file");
        EXPECT_EQ(box.text, "The file given at start-up could not be opened. A new document was started instead.");
        EXPECT_EQ(box.informative, QDir::toNativeSeparators(c.file) + "\n\n" + c.reason);
        // The decoding library's own words, for whoever asks for the details.
        EXPECT_EQ(box.detailed.left(c.details.size()), c.details);
        EXPECT_EQ(box.detailed.isEmpty(), c.details.isEmpty()) << box.detailed.toStdString();
        expectNewDocument();
    }

    // A file that opens, or none at all, says nothing.
    const std::size_t before = dialogs.shown().size();
    window->initialLoad(QString());
    window->initialLoad(project);
    EXPECT_EQ(dialogs.shown().size(), before);
    EXPECT_EQ(window->currentFilePath(), project);
}

TEST_F(MainWindowMessagesOnScreen, FileOpenOfADamagedProjectSaysWhy)
{
    REQUIRE_TOOL(zip, "zip");
    const QString project = saveProject("whole");
    ASSERT_TRUE(QFile::copy(project, path("no-picture.vellora")));
    ASSERT_TRUE(Fixtures::run(zip, {"-q", "-d", path("no-picture.vellora"), "1"}));
    const QString opened = saveProject("current");
    window->initialLoad(opened);
    ASSERT_EQ(window->currentFilePath(), opened);

    Box box;
    dialogs.answer(VelloraTest::ModalDialogs::chooseFile(path("no-picture.vellora")));
    dialogs.answer(readBox(box, "box"));
    VelloraTest::MenuEntry(window.get(), "&File", "&Open")->trigger();
    EXPECT_EQ(box.title, "Unable to open file");
    EXPECT_EQ(box.text, "An error occurred while opening the file. Please make sure you are opening a valid Vellora "
                        "file and then try again.");
    EXPECT_EQ(box.informative, QDir::toNativeSeparators(path("no-picture.vellora")) + "\n\n"
                                   + "The project is damaged: the picture in entry \"1\" is missing, too large or "
                                     "unreadable.");
    // The document that was open stays, with its path.
    EXPECT_EQ(window->currentFilePath(), opened);
    EXPECT_EQ(nodeTypes().size(), 2);
}

TEST_F(MainWindowMessagesOnScreen, FilesOfADropThatAddNothingAreListedInOneBox)
{
    ASSERT_TRUE(VelloraTest::WriteDngFile(path("pruned.dng"),
                                          VelloraTest::PrunedDngOptions(VelloraTest::DngOptions::Preview::JPEG)));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(writePicture("first.png")), QUrl::fromLocalFile(write("notes.png", "notes\n")),
                  QUrl::fromLocalFile(path("missing.jpg")), QUrl(QStringLiteral("https://example.org/web.png")),
                  QUrl::fromLocalFile(path("pruned.dng")), QUrl::fromLocalFile(writePicture("second.png"))});

    Box box;
    dialogs.answer(readBox(box, "box"));
    PixelGraphicsView* view = window->graphView();
    const QPoint position = view->viewport()->rect().center();
    QDragEnterEvent enter(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    // The box comes once the drop has returned.
    EXPECT_TRUE(dialogs.shown().empty());
    QCoreApplication::sendPostedEvents(view, QEvent::MetaCall);

    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(box.title, "Unable to add files");
    EXPECT_EQ(box.text, "These 4 files could not be added to the graph:");
    EXPECT_EQ(box.informative,
              QStringList({"\u2022 notes.png: It is not an image Vellora can read (PNG, JPEG, TIFF or camera RAW).",
                           "\u2022 missing.jpg: The file does not exist.",
                           "\u2022 web.png: It is not a file on this computer.",
                           "\u2022 pruned.dng: It is a camera RAW file whose raw data Vellora cannot decode."})
                  .join("\n"));
    // The files that could be added are, as one step.
    EXPECT_EQ(nodeTypes(), QStringList({"quorvane.core.node.imageopen", "quorvane.core.node.imageopen", "render"}));
    EXPECT_EQ(window->undoHistory().count(), 1);
}

TEST_F(MainWindowMessagesOnScreen, FailedSaveShowsItsBoxOnlyOnceTheProgressDialogIsGone)
{
    bool boxActive = false;
    WId activeUnderBox = 0;
    WId boxWindow = 0;
    bool progressMapped = true;
    bool progressVisible = true;
    dialogs.answer(VelloraTest::ModalDialogs::chooseFile(path("no such folder/project.vellora")));
    // The progress dialog runs unanswered; its window is noted as it shows.
    dialogs.answer(VelloraTest::ModalDialogs::leaveOpen());
    ShownWindows progressDialogs("QProgressDialog");
    dialogs.answer([&](QDialog* dialog) {
        // As the desktop has it once the box has come up and every pending
        // event has been handled.
        boxWindow = dialog->winId();
        boxActive = QTest::qWaitForWindowActive(dialog, VelloraTest::HangTimeoutMs);
        dialog->repaint();
        QCoreApplication::processEvents();
        activeUnderBox = VelloraTest::WindowManager::activeWindowOnceItIs(boxWindow);
        progressMapped = false;
        for (const WId progress : progressDialogs.windows)
            progressMapped = progressMapped || VelloraTest::WindowManager::isMapped(progress);
        progressVisible = false;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(widget) && widget->isVisible())
                progressVisible = true;
        VelloraTest::saveScreenScreenshot(QApplication::primaryScreen()->geometry());
        VelloraTest::ModalDialogs::press("OK")(dialog);
    });
    // Should the progress dialog come back, it stays, as it did for the user.
    dialogs.answer(VelloraTest::ModalDialogs::leaveOpen());

    VelloraTest::MenuEntry(window.get(), "&File", "Save As...")->trigger();

    ASSERT_FALSE(progressDialogs.windows.empty());
    ASSERT_GE(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[1].className, "QProgressDialog");
    EXPECT_EQ(dialogs.shown()[2].title, "Unable to save file");
    EXPECT_EQ(dialogs.shown().size(), 3u) << "the progress dialog showed again";
    EXPECT_TRUE(boxActive);
    EXPECT_EQ(activeUnderBox, boxWindow) << "the box is the window the desktop has active";
    EXPECT_FALSE(progressMapped);
    EXPECT_FALSE(progressVisible);
    EXPECT_TRUE(window->currentFilePath().isEmpty());
}
