// The window's output commands under a window system (Xvfb) with the real
// pointer and keyboard (xdotool): a right-click on the picture node's output
// opens "Render to" > "Paint Canvas Node", and choosing it puts a canvas node
// with the picture under the pointer; Control+E writes the last export
// again; the File menu opens from the keyboard with its entries, shortcuts
// and icons, and Control+Shift+B reaches batch processing. Screenshots of the
// menus and of the new node are kept for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

#include "app/director/PixelGraphicsView.h"
#include "app/shell/Startup.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/StoredResources.h"
#include "tests/support/XdoTool.h"

using VelloraTest::ModalDialogs;

namespace {

const QString PaintCanvas = QStringLiteral("quorvane.core.node.paintcanvas");

// Hands every menu that shows, in order, to the next queued step. A menu run
// with exec() holds its own event loop: what the user does in it has to
// happen from inside that loop, so the steps run as queued calls there.
class MenuSteps : public QObject {
public:
    using Step = std::function<void(QMenu*)>;

    MenuSteps() { qApp->installEventFilter(this); }
    ~MenuSteps() override { qApp->removeEventFilter(this); }

    void then(Step step) { steps.push_back(std::move(step)); }
    int menusShown() const { return shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::Show)
            return false;
        ++shown;
        if (steps.empty()) {
            // Nothing planned: closed, so the test goes on.
            QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
            return false;
        }
        Step step = std::move(steps.front());
        steps.pop_front();
        QPointer<QMenu> target(menu);
        QMetaObject::invokeMethod(
            menu,
            [target, step] {
                if (target)
                    step(target);
                // A step that failed leaves no menu open to hold the test.
                if (::testing::Test::HasFatalFailure())
                    while (QWidget* popup = QApplication::activePopupWidget())
                        popup->close();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::deque<Step> steps;
    int shown = 0;
};

class MainWindowOutputOnScreen : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override
    {
        ApplyVelloraLook(*qApp);
        ASSERT_NO_FATAL_FAILURE(showActive());
    }

    void TearDown() override { VelloraTest::xdotool({"mouseup", "3"}); }

    QWidget* viewport() const { return window->graphView()->viewport(); }
    QPoint global(QPointF scenePoint) const
    {
        return viewport()->mapToGlobal(window->graphView()->mapFromScene(scenePoint));
    }

    QPoint actionCentre(QMenu* menu, const QString& text) const
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return menu->mapToGlobal(menu->actionGeometry(action).center());
        return QPoint(-1, -1);
    }

    QRect screenRectOf(const std::vector<QMenu*>& menus) const
    {
        QRect united;
        for (QMenu* menu : menus)
            united |= QRect(menu->mapToGlobal(QPoint(0, 0)), menu->size());
        return united.adjusted(-40, -40, 40, 40);
    }
};

// An icon theme of the test's own, made the desktop's before the window asks
// for its menu icons: every icon the menus name is a square of its own colour,
// so the screenshot shows which entries have one.
class FileMenuOnScreen : public MainWindowOutputOnScreen {
public:
    static void SetUpTestSuite()
    {
        const QString root = VelloraTest::temporaryRoot() + "/icons";
        const QString folder = root + "/vtest/16x16/actions";
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile index(root + "/vtest/index.theme");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=vtest\nDirectories=16x16/actions\n\n"
                    "[16x16/actions]\nSize=16\nType=Fixed\n");
        index.close();
        const char* const names[] = {"document-new",  "document-open",  "document-save",
                                     "document-save-as", "application-export", "application-preferences",
                                     "document-print", "application-exit"};
        int hue = 0;
        for (const char* name : names) {
            QImage icon(16, 16, QImage::Format_ARGB32);
            icon.fill(QColor::fromHsv(hue, 200, 230));
            hue += 40;
            ASSERT_TRUE(icon.save(folder + "/" + name + ".png"));
        }
        QIcon::setThemeSearchPaths({root});
        QIcon::setThemeName("vtest");
    }
};

} // namespace

TEST_F(MainWindowOutputOnScreen, RightClickOnAnOutputAnchorRendersIntoANewCanvasUnderThePointer)
{
    Vellora::Node* open = openPictureIntoRender(writePicture("source.png"));
    ASSERT_TRUE(open);
    window->graphView()->fitAllNodes();
    QCoreApplication::processEvents();
    Vellora::Anchor* output = open->outputAnchorOfFieldByName("image");
    ASSERT_TRUE(output);
    const QPoint anchor = global(output->sceneBoundingRect().center());
    const std::size_t storedBefore = VelloraTest::storedResources().size();

    // The menu at the pointer, "Render to" clicked; in the submenu that
    // opens, "Paint Canvas Node" clicked.
    QStringList entries;
    QPoint menuAt;
    QPoint entry;
    QString screenshot;
    MenuSteps menus;
    menus.then([&](QMenu* menu) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, VelloraTest::HangTimeoutMs));
        for (QAction* action : menu->actions())
            entries << action->text();
        menuAt = menu->pos();
        ASSERT_TRUE(VelloraTest::movePointer(actionCentre(menu, "Render to"), menu));
        ASSERT_TRUE(VelloraTest::xdotool({"click", "1"}));
    });
    menus.then([&](QMenu* renderTo) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(renderTo, VelloraTest::HangTimeoutMs));
        for (QAction* action : renderTo->actions())
            entries << action->text();
        auto* parent = qobject_cast<QMenu*>(renderTo->menuAction()->associatedWidgets().value(0));
        screenshot = VelloraTest::saveScreenScreenshot(
            parent ? screenRectOf({parent, renderTo}) : screenRectOf({renderTo}), "anchor-menu");
        entry = actionCentre(renderTo, "Paint Canvas Node");
        ASSERT_TRUE(VelloraTest::movePointer(entry, renderTo));
        ASSERT_TRUE(VelloraTest::xdotool({"click", "1"}));
    });
    dialogs.answer(ModalDialogs::leaveOpen());
    QSignalSpy steps(&window->undoHistory(), &MemoryAwareUndoStack::indexChanged);
    ASSERT_TRUE(VelloraTest::movePointer(anchor, viewport()));
    ASSERT_TRUE(VelloraTest::xdotool({"click", "3"}));
    ASSERT_TRUE(steps.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(menus.menusShown(), 2);
    EXPECT_EQ(entries, (QStringList{"Render to", "Paint Canvas Node"}));
    EXPECT_EQ(menuAt, anchor) << "the menu opens at the pointer";
    EXPECT_FALSE(screenshot.isEmpty());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Rendering");

    Vellora::Node* canvas = nullptr;
    for (Vellora::Node* node : window->nodeGraph()->nodes())
        if (node->name() == PaintCanvas)
            canvas = node;
    ASSERT_TRUE(canvas);
    // Placed where the pointer was when the entry was chosen.
    const QPointF under = window->graphView()->mapToScene(viewport()->mapFromGlobal(entry));
    EXPECT_LE((canvas->scenePos() - under).manhattanLength(), 2.0);
    EXPECT_EQ(canvas->inputValue(3).toUInt(), 64u);
    EXPECT_EQ(canvas->inputValue(4).toUInt(), 48u);
    EXPECT_EQ(VelloraTest::storedResources().size(), storedBefore + 1);

    // The node shows its thumbnail once it is rendered and converted; then a picture of the graph.
    Vellora::ImagePreviewField* field = nullptr;
    for (QGraphicsItem* item : canvas->scene()->items()) {
        if (auto* row = dynamic_cast<Vellora::ImagePreviewField*>(item); row && canvas->isAncestorOf(row))
            field = row;
    }
    ASSERT_TRUE(field);
    QSignalSpy converted(field, &Vellora::ImagePreviewField::imageChanged);
    while (field->image().isNull())
        ASSERT_TRUE(converted.wait(VelloraTest::HangTimeoutMs));
    // The picture's own colour, fitted to the thumbnail's width.
    EXPECT_EQ(field->image().width(), 182);
    EXPECT_EQ(field->image().pixelColor(field->image().rect().center()), QColor(200, 120, 40));
    QCoreApplication::processEvents();
    EXPECT_FALSE(VelloraTest::saveScreenshot(*window, "new-canvas").isEmpty());
}

// Control+E as the keyboard sends it: after an export, the same file is
// written again without any dialog but the render's and the write's progress.
TEST_F(MainWindowOutputOnScreen, ControlEWritesTheLastExportAgain)
{
    ASSERT_TRUE(openPictureIntoRender(writePicture("source.png")));
    const QString path = VelloraTest::temporaryRoot() + "/again.png";
    dialogs.answer(ModalDialogs::chooseFile(path));
    dialogs.answer(ModalDialogs::press("Export"));
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::leaveOpen());
    VelloraTest::MenuEntry(window.get(), "&File", "&Export Image As...")->trigger();
    ASSERT_TRUE(QFile::remove(path));
    QAction* again = VelloraTest::MenuEntry(window.get(), "&File", "Export image again.png");
    ASSERT_TRUE(again);

    // The window has the keyboard again once the dialogs are gone.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs));
    const std::size_t before = dialogs.shown().size();
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"key", "ctrl+e"}, again, QEvent::Shortcut));
    EXPECT_TRUE(QFile::exists(path));
    ASSERT_EQ(dialogs.shown().size(), before + 2);
    EXPECT_EQ(dialogs.shown()[before].title, "Rendering");
    EXPECT_EQ(dialogs.shown()[before + 1].title, "Export PNG");
}

// Alt+F opens the File menu: the entries in order with their shortcuts and
// theme icons. Control+Shift+B from the keyboard reaches batch processing,
// which a graph without an image-open node refuses with its box.
TEST_F(FileMenuOnScreen, TheFileMenuFromTheKeyboardAndBatchProcessingByItsShortcut)
{
    QMenu* file = VelloraTest::TopMenu(window.get(), "&File");
    ASSERT_TRUE(file);
    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"key", "alt+f"}, file, QEvent::Show));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file, VelloraTest::HangTimeoutMs));
    QCoreApplication::processEvents();
    QStringList icons;
    for (QAction* action : file->actions())
        if (!action->isSeparator())
            icons << action->text() + ": " + action->icon().name();
    EXPECT_EQ(icons, (QStringList{"&New: document-new", "&Open: document-open", "&Save: document-save",
                                  "Save As...: document-save-as", "Export Image...: ",
                                  "&Export Image As...: application-export", "Batch Process Images...: ",
                                  "Export Graph Image...: ", "Preferences...: application-preferences",
                                  "Print...: document-print", "&Quit: application-exit"}));
    VelloraTest::saveScreenScreenshot(QRect(file->mapToGlobal(QPoint(0, 0)), file->size()), "file-menu");
    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"key", "Escape"}, file, QEvent::Hide));

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs));
    QAction* batch = VelloraTest::MenuEntry(file, "Batch Process Images...");
    dialogs.answer([](QDialog* box) {
        VelloraTest::saveScreenshot(*box, "batch-box");
        ModalDialogs::press("OK")(box);
    });
    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"key", "ctrl+shift+b"}, batch, QEvent::Shortcut));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Batch Processing Unavailable");
    EXPECT_EQ(dialogs.unanswered(), 0);
}
