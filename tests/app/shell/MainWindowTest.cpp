// The main window on the offscreen platform with the real plug-ins: its
// menus, tool bar and status bar, the routing of render progress, and the
// document life cycle with real project files written and read back.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "app/engine/PixelNodeEngine.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/common/HumanReadableByteDisplayString.h"
#include "core/image/RunTimeStatistics.h"
#include "core/image/color/ColorManager.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/PixelOpenCL.h"
#include "tests/app/shell/FakeBrowser.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/SettingsProbes.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestInChild.h"
#include "tests/support/Screenshots.h"
#include "tests/support/StoredResources.h"

using VelloraTest::MainWindowFixture;
using VelloraTest::ModalDialogs;
using VelloraTest::temporaryRoot;

namespace {

// A project file passes zip's own test of its entries.
bool zipIsSound(const QString& path)
{
    QProcess unzip;
    unzip.start("unzip", {"-tq", path});
    return unzip.waitForFinished(VelloraTest::HangTimeoutMs) && unzip.exitStatus() == QProcess::NormalExit
        && unzip.exitCode() == 0;
}

} // namespace

TEST(ConfirmFileSuffix, RewritesTheLastSuffixAndAsksBeforeReplacing)
{
    const QString directory = temporaryRoot();
    struct Case {
        QString given;
        QString expected;
    };
    const Case cases[] = {
        {"photo.tif", "photo.vellora"},
        {"my.project", "my.vellora"},
        {"no-point", "no-point.vellora"},
        {"archive.tar.gz", "archive.tar.vellora"},
        {"UPPER.VELLORA", "UPPER.VELLORA"},
    };
    for (const Case& c : cases) {
        QString path = directory + "/" + c.given;
        EXPECT_TRUE(ConfirmFileSuffix(path, ".vellora", nullptr, "Save Vellora Project")) << c.given.toStdString();
        EXPECT_EQ(path, directory + "/" + c.expected) << c.given.toStdString();
    }

    // The corrected name exists: asked, Yes goes on and No stops.
    QFile existing(directory + "/photo.vellora");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ModalDialogs dialogs;
    for (const auto& [button, agreed] : {std::pair<QString, bool>{"Yes", true}, {"No", false}}) {
        dialogs.answer(ModalDialogs::press(button));
        QString path = directory + "/photo.tif";
        EXPECT_EQ(ConfirmFileSuffix(path, ".vellora", nullptr, "Save Vellora Project"), agreed);
        EXPECT_EQ(path, directory + "/photo.vellora");
        ASSERT_FALSE(dialogs.shown().empty());
        EXPECT_EQ(dialogs.shown().back().title, "Save Vellora Project");
        EXPECT_EQ(dialogs.shown().back().text, "photo.vellora already exists.\nDo you want to replace it?");
    }
    // A name that already carries the suffix is the file dialog's business.
    QString path = directory + "/photo.vellora";
    const size_t asked = dialogs.shown().size();
    EXPECT_TRUE(ConfirmFileSuffix(path, ".vellora", nullptr, "Save Vellora Project"));
    EXPECT_EQ(dialogs.shown().size(), asked);
}

using MainWindowFrame = MainWindowFixture;

TEST_F(MainWindowFrame, StyleSheetReloadStopsAtTheFirstZeroByte)
{
    // The data files come from the current directory when it holds the debug switch.
    const QString root = temporaryRoot() + "/program";
    QDir().mkpath(root + "/data/styles");
    QFile marker(root + "/vellora_debug.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    QFile css(root + "/data/styles/global.css");
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write(QByteArray("QToolTip { color: red; }\0QToolTip { color: blue; }", 50));
    css.close();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root));

    window->reloadStyleSheet();
    EXPECT_EQ(window->styleSheet(), "QToolTip { color: red; }");
    // A file that does not open changes nothing.
    ASSERT_TRUE(QFile::remove(root + "/data/styles/global.css"));
    window->reloadStyleSheet();
    EXPECT_EQ(window->styleSheet(), "QToolTip { color: red; }");
    EXPECT_TRUE(static_cast<QApplication*>(QCoreApplication::instance())->styleSheet().isEmpty());
    QDir::setCurrent(previous);
}

TEST_F(MainWindowFrame, MenusOfferEveryCategoryButNoRenderNode)
{
    QStringList titles;
    for (QAction* action : window->menuBar()->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Node", "&Help"}));

    const QStringList categories{"Input", "Geometry", "Color", "Filter", "Mask", "Composite", "Utility"};
    QMenu* nodeMenu = VelloraTest::TopMenu(window.get(), "&Node");
    ASSERT_TRUE(nodeMenu);
    QStringList subMenus;
    QStringList offered;
    for (QAction* action : nodeMenu->actions()) {
        ASSERT_TRUE(action->menu());
        subMenus.append(action->text());
        const auto expected = PixelNodeEngine::Get()->NodesByCategory(action->text());
        const QList<QAction*> entries = action->menu()->actions();
        ASSERT_EQ(size_t(entries.size()), expected.size()) << action->text().toStdString();
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(entries[int(i)]->text(), expected[i].name);
            EXPECT_EQ(entries[int(i)]->data().toString(), expected[i].id);
            offered.append(expected[i].id);
        }
    }
    EXPECT_EQ(subMenus, categories);
    EXPECT_TRUE(offered.contains("group"));
    EXPECT_FALSE(offered.contains("render"));
    // The core plug-in's nodes are there.
    EXPECT_FALSE(offered.filter("quorvane.core.node.").isEmpty()) << offered.join(", ").toStdString();

    auto* toolBar = window->findChild<QToolBar*>();
    ASSERT_TRUE(toolBar);
    EXPECT_EQ(toolBar->windowTitle(), "Nodes Toolbar");
    QStringList buttons;
    for (QToolButton* button : toolBar->findChildren<QToolButton*>()) {
        if (!button->menu())
            continue;
        buttons.append(button->text());
        EXPECT_EQ(button->toolTip(), "Add " + button->text() + " Node");
        EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_EQ(button->focusPolicy(), Qt::ClickFocus);
        EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
    }
    EXPECT_EQ(buttons, categories);
}

TEST_F(MainWindowFrame, NodeMenuInsertsItsTypeAsOneUndoStep)
{
    const QStringList before = nodeTypes();
    QMenu* nodeMenu = VelloraTest::TopMenu(window.get(), "&Node");
    ASSERT_TRUE(nodeMenu);
    QMenu* utility = nodeMenu->actions().last()->menu();
    QAction* group = nullptr;
    for (QAction* action : utility->actions()) {
        if (action->data().toString() == "group")
            group = action;
    }
    ASSERT_TRUE(group);
    Q_EMIT utility->triggered(group);
    QStringList expected = before;
    expected.append("group");
    expected.sort();
    EXPECT_EQ(nodeTypes(), expected);
    EXPECT_EQ(window->undoHistory().count(), 1);
}

TEST_F(MainWindowFrame, ProgressReportsRefreshTheMemoryLabelAndLoadingIndicator)
{
    EXPECT_EQ(window->memoryUsageLabel()->toolTip(), "Estimated Memory Usage");
    // Some pixel memory is held while the label is written.
    const auto image = std::make_shared<Vellora::Image>(300, 200);
    Q_EMIT window->graphDirector()->renderProgressChanged(40);
    EXPECT_EQ(window->memoryUsageLabel()->text(),
              HumanReadableByteDisplayString(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory)));
    EXPECT_FALSE(window->memoryUsageLabel()->text().isEmpty());
    EXPECT_TRUE(window->graphView()->isCanvasLoading());
    Q_EMIT window->graphDirector()->renderProgressChanged(100);
    EXPECT_EQ(window->graphView()->isCanvasLoading(), window->graphView()->convertingCanvas());
}

TEST_F(MainWindowFrame, HelpPagesOpenWithoutTheLibraryPath)
{
    const VelloraTest::FakeBrowser browser;
    qputenv("LD_LIBRARY_PATH", "/opt/vellora/lib");
    QMenu* help = VelloraTest::TopMenu(window.get(), "&Help");
    ASSERT_TRUE(help);
    QStringList entries;
    for (QAction* action : help->actions())
        entries.append(action->text());
    EXPECT_EQ(entries, (QStringList{"Table of Contents", "Introduction", "Getting Started", "User Interface",
                                    "Essentials", "Localized Editing", "Retouching", "Raw Images", "Output",
                                    "Nodes", "", "About Vellora...", "About Plugins..."}));

    const QStringList lines = browser.run([&] { help->actions().at(5)->trigger(); });
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("https://")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("/learn/localized-editing/ LD_LIBRARY_PATH=(unset)")) << lines[0].toStdString();
    // The program's own environment is never edited.
    EXPECT_EQ(qgetenv("LD_LIBRARY_PATH"), "/opt/vellora/lib");
}

TEST_F(MainWindowFrame, GpuSettingsSelectOrDisableTheDevice)
{
    struct Case {
        QString api;
        bool selected;
    };
    const Case cases[] = {{"OpenCL", true}, {"Vulkan", false}, {"opencl", true}, {"", false}};
    QSettings settings;
    for (const Case& c : cases) {
        settings.setValue("settings/performance/gpuacceleration/api", c.api);
        settings.setValue("settings/performance/gpuacceleration/opencl/platformid", "not a number");
        settings.sync();
        window->reloadSettings();
        EXPECT_EQ(VelloraTest::DeviceSelected(), c.selected) << c.api.toStdString();
    }

    // Going to sleep changes nothing; waking up reads the settings again.
    settings.setValue("settings/performance/gpuacceleration/api", "OpenCL");
    settings.sync();
    window->computerGoingToSleepOrWokeUp(true);
    EXPECT_FALSE(VelloraTest::DeviceSelected());
    window->computerGoingToSleepOrWokeUp(false);
    EXPECT_TRUE(VelloraTest::DeviceSelected());
}

class DocumentLifeCycle : public MainWindowFixture {
protected:
    // Saves the window's document as `name` in the test's folder and unpacks
    // its "data.xml" into the folder "unpacked" there; the project's path.
    QString saveAndUnpackDocument(const QString& name)
    {
        const QString path = temporaryRoot() + "/" + name;
        dialogs.answer(ModalDialogs::chooseFile(path));
        dialogs.answer(ModalDialogs::leaveOpen());
        EXPECT_TRUE(window->save());
        EXPECT_TRUE(QDir().mkpath(unpackedDirectory()));
        EXPECT_EQ(QProcess::execute("unzip", {"-q", "-o", path, "data.xml", "-d", unpackedDirectory()}), 0);
        return path;
    }
    static QString unpackedDirectory() { return temporaryRoot() + "/unpacked"; }
};

TEST_F(DocumentLifeCycle, SaveNamesTheWindowAndEditsMarkItModified)
{
    window->initialLoad(writePicture("photo.png"));
    EXPECT_EQ(window->windowTitle(), "Vellora");
    // The picture added is one step.
    EXPECT_FALSE(window->undoHistory().isClean());
    EXPECT_EQ(window->undoHistory().count(), 1);

    // A name without the suffix gets it.
    const QString chosen = temporaryRoot() + "/x";
    const QString saved = chosen + ".vellora";
    dialogs.answer(ModalDialogs::chooseFile(chosen));
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(window->save());
    EXPECT_EQ(window->currentFilePath(), saved);
    EXPECT_EQ(window->windowTitle(), "x.vellora - Vellora");
    EXPECT_TRUE(window->undoHistory().isClean());
    EXPECT_TRUE(zipIsSound(saved));

    window->graphDirector()->addNode(QStringLiteral("group"), nullptr);
    EXPECT_EQ(window->windowTitle(), "x.vellora [modified] - Vellora");

    // Save again writes without any dialog, even with the file gone.
    ASSERT_TRUE(QFile::remove(saved));
    const size_t asked = dialogs.shown().size();
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(window->save());
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_TRUE(zipIsSound(saved));
    EXPECT_EQ(window->windowTitle(), "x.vellora - Vellora");
    for (size_t i = asked; i < dialogs.shown().size(); ++i)
        EXPECT_EQ(dialogs.shown()[i].className, "QProgressDialog");

    // The saved project comes back under an upper-case name, as a project.
    const QString upper = temporaryRoot() + "/PORTRAIT.VELLORA";
    ASSERT_TRUE(QFile::copy(saved, upper));
    const QStringList savedTypes = nodeTypes();
    window->newFile();
    EXPECT_EQ(nodeTypes(), QStringList{"render"});
    EXPECT_EQ(window->windowTitle(), "Vellora");
    window->initialLoad(upper);
    EXPECT_EQ(nodeTypes(), savedTypes);
    EXPECT_EQ(window->currentFilePath(), upper);
    EXPECT_EQ(window->windowTitle(), "PORTRAIT.VELLORA - Vellora");
    EXPECT_TRUE(window->undoHistory().isClean());
}

TEST_F(DocumentLifeCycle, SaveInThePromptThenACancelledDialogStopsTheAction)
{
    window->initialLoad(writePicture("photo.png"));
    const QStringList edited = nodeTypes();
    ASSERT_EQ(edited.size(), 2);

    const std::pair<const char*, std::function<void()>> actions[] = {
        {"new", [&] { window->newFile(); }},
        {"open", [&] { window->open(); }},
        {"close", [&] { window->close(); }},
    };
    window->show();
    for (const auto& [name, action] : actions) {
        const size_t before = dialogs.shown().size();
        dialogs.answer(ModalDialogs::press("Save"));
        dialogs.answer(ModalDialogs::reject());
        action();
        ASSERT_EQ(dialogs.shown().size(), before + 2) << name;
        EXPECT_EQ(dialogs.shown()[before].title, "Unsaved Work") << name;
        EXPECT_EQ(dialogs.shown()[before + 1].className, "QFileDialog") << name;
        EXPECT_EQ(nodeTypes(), edited) << name;
        EXPECT_FALSE(window->undoHistory().isClean()) << name;
        EXPECT_TRUE(window->isVisible()) << name;
    }

    // Discard lets the close through.
    dialogs.answer(ModalDialogs::press("Discard"));
    EXPECT_TRUE(window->close());
}

TEST_F(DocumentLifeCycle, PromptTextsNameTheAction)
{
    window->initialLoad(writePicture("photo.png"));
    struct Case {
        std::function<void()> action;
        QString informative;
    };
    const Case cases[] = {
        {[&] { window->newFile(); }, "If you start a new file without saving, your changes will be lost."},
        {[&] { window->open(); }, "If you open a file without saving, your changes will be lost."},
        {[&] { window->close(); }, "If you close without saving, your changes will be lost."},
    };
    for (const Case& c : cases) {
        QString informative;
        dialogs.answer([&informative](QDialog* dialog) {
            informative = static_cast<QMessageBox*>(dialog)->informativeText();
            dialog->reject();
        });
        c.action();
        EXPECT_EQ(informative, c.informative);
        EXPECT_FALSE(window->undoHistory().isClean());
    }
}

TEST_F(DocumentLifeCycle, UnreadableProjectKeepsTheOpenDocument)
{
    const QString broken = temporaryRoot() + "/broken.vellora";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a zip archive");
    file.close();

    window->initialLoad(writePicture("photo.png"));
    const QStringList edited = nodeTypes();
    dialogs.answer(ModalDialogs::press("Discard"));
    dialogs.answer(ModalDialogs::chooseFile(broken));
    dialogs.answer(ModalDialogs::press("OK"));
    window->open();
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2].title, "Unable to open file");
    EXPECT_EQ(dialogs.shown()[2].text, "An error occurred while opening the file. Please make sure you are opening a "
                                       "valid Vellora file and then try again.");
    EXPECT_EQ(nodeTypes(), edited);
    EXPECT_TRUE(window->currentFilePath().isEmpty());
}

TEST_F(DocumentLifeCycle, ProjectNamingAMissingPluginOpensWithItsMessages)
{
    // A saved project whose picture node is rewritten to come from a plug-in
    // nobody installed.
    window->initialLoad(writePicture("photo.png"));
    const QString path = saveAndUnpackDocument("missing.vellora");
    const QString unpacked = unpackedDirectory();
    QFile document(unpacked + "/data.xml");
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    QByteArray xml = document.readAll();
    document.close();
    ASSERT_TRUE(xml.contains("quorvane.core"));
    xml.replace("quorvane.core", "quorvane.missing");
    ASSERT_TRUE(document.open(QIODevice::WriteOnly | QIODevice::Truncate));
    document.write(xml);
    document.close();
    ASSERT_EQ(QProcess::execute("zip", {"-q", "-j", path, unpacked + "/data.xml"}), 0);

    dialogs.answer(ModalDialogs::press("Discard"));
    dialogs.answer(ModalDialogs::chooseFile(path));
    QString details;
    dialogs.answer([&details](QDialog* dialog) {
        details = static_cast<QMessageBox*>(dialog)->detailedText();
        dialog->accept();
    });
    window->graphDirector()->addNode(QStringLiteral("group"), nullptr); // unsaved work to ask about
    const size_t before = dialogs.shown().size();
    window->open();
    ASSERT_EQ(dialogs.shown().size(), before + 3);
    EXPECT_EQ(dialogs.shown()[before + 2].title, "Compatibility Issues");
    EXPECT_EQ(dialogs.shown()[before + 2].text, "Some parts of this document could not be loaded.");
    // One text per message, joined by an empty line.
    const QStringList messages = details.split("\n\n");
    ASSERT_FALSE(details.isEmpty());
    for (const QString& message : messages) {
        EXPECT_TRUE(message.startsWith("Missing Plugin\n    This document depends on a plugin you don't have installed."))
            << details.toStdString();
    }
    EXPECT_EQ(nodeTypes(), QStringList{"render"});
    EXPECT_EQ(window->currentFilePath(), path);
    EXPECT_EQ(window->windowTitle(), "missing.vellora - Vellora");
    EXPECT_TRUE(window->undoHistory().isClean());
    EXPECT_EQ(window->undoHistory().count(), 0);
}

// A stored picture the store cannot read (damaged bytes, or a header over the
// image size limit) opens as a node without a picture; the compatibility
// messages name each, so the user knows before the next save drops it.
TEST_F(DocumentLifeCycle, UnreadablePicturesAreNamedInTheCompatibilityMessages)
{
    const QString damaged = writePicture("damaged.png");
    const QString oversized = writePicture("oversized.png");
    window->initialLoad(damaged);
    ASSERT_TRUE(window->graphView()->addImageNode(oversized, QPointF(0, 200)));
    const QString path = saveAndUnpackDocument("pictures.vellora");

    // Each picture's entry, named after its resource id, is replaced.
    const QString unpacked = unpackedDirectory();
    const auto resourceId = [&](const QString& picture) {
        QProcess xmllint;
        xmllint.start("xmllint", {"--xpath", "string(//resource[filepath='" + picture + "']/id)",
                                  unpacked + "/data.xml"});
        xmllint.waitForFinished(VelloraTest::HangTimeoutMs);
        return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
    };
    const QString damagedId = resourceId(damaged);
    const QString oversizedId = resourceId(oversized);
    ASSERT_FALSE(damagedId.isEmpty());
    ASSERT_FALSE(oversizedId.isEmpty());
    const auto replaceEntry = [&](const QString& id, const QByteArray& bytes) {
        QFile entry(unpacked + "/" + id);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(bytes);
        entry.close();
        ASSERT_EQ(QProcess::execute("zip", {"-q", "-j", path, entry.fileName()}), 0);
    };
    QByteArray cut = QByteArray::fromStdString(std::string(1, '\x89')) + "PNG\r\n\x1a\n";
    cut += QByteArray(200, '\x5a');
    replaceEntry(damagedId, cut);
    const Fixtures::Bytes large = Fixtures::pngWithSize(VelloraTest::ReadFileBytes(oversized), 30000, 30000);
    replaceEntry(oversizedId, QByteArray(reinterpret_cast<const char*>(large.data()), int(large.size())));

    dialogs.answer(ModalDialogs::chooseFile(path));
    QString details;
    dialogs.answer([&details](QDialog* dialog) {
        auto* box = static_cast<QMessageBox*>(dialog);
        details = box->detailedText();
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click(); // "Show Details..."
        }
        box->adjustSize();
        VelloraTest::saveScreenshot(*box);
        dialog->accept();
    });
    const size_t before = dialogs.shown().size();
    window->open();
    ASSERT_EQ(dialogs.shown().size(), before + 2);
    EXPECT_EQ(dialogs.shown()[before + 1].title, "Compatibility Issues");
    const auto message = [](const QString& id, const QString& picture) {
        return "Unreadable Picture\n    A picture stored in this document is damaged or larger than this program "
               "opens. Its nodes will show no picture.\n    Picture: "
            + picture + " (resource " + id + ")";
    };
    // By ascending id.
    QStringList expected = {message(damagedId, damaged), message(oversizedId, oversized)};
    if (oversizedId.toUInt() < damagedId.toUInt())
        std::swap(expected[0], expected[1]);
    EXPECT_EQ(details, expected.join("\n\n"));
    // The nodes stay, without a picture.
    EXPECT_EQ(nodeTypes(), (QStringList{"quorvane.core.node.imageopen", "quorvane.core.node.imageopen", "render"}));
    EXPECT_EQ(window->currentFilePath(), path);
}

TEST_F(DocumentLifeCycle, WindowGoesWhileItsPictureRenders)
{
    const QString path = temporaryRoot() + "/large.png";
    QImage image(3000, 2000, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    ASSERT_TRUE(image.save(path, nullptr, 0));
    window->initialLoad(path);
    ASSERT_EQ(nodeTypes().size(), 2);
    // Renders are under way; nothing they report may reach a half-destroyed window.
    window.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QApplication::topLevelWidgets().count(), 0);
}

// The test program runs this case again in a child, which closes its window
// while the picture renders and goes on to its normal end; the parent sees
// that process end. The bound on the wait only guards against a hang.
TEST_F(DocumentLifeCycle, ProcessEndsAfterTheWindowClosesDuringARender)
{
    const char* const childVariable = "VELLORA_CLOSING_CHILD";
    if (!qEnvironmentVariableIsSet(childVariable)) {
        const VelloraTest::ChildTestRun run = VelloraTest::RunTestInChild(
            "DocumentLifeCycle.ProcessEndsAfterTheWindowClosesDuringARender", {{childVariable, "1"}});
        ASSERT_TRUE(run.finished) << "the process did not end";
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }

    const QString path = temporaryRoot() + "/large.png";
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    ASSERT_TRUE(image.save(path, nullptr, 0));
    window->show();
    // Closed from within the first progress report, so the render is under way.
    bool closing = false;
    QObject::connect(window->graphDirector(), &PixelGraphDirector::renderProgressChanged, window.get(),
                     [&](int progress) {
                         if (closing || progress >= 100)
                             return;
                         closing = true;
                         dialogs.answer(ModalDialogs::press("Discard"));
                         QMetaObject::invokeMethod(window.get(), &QWidget::close, Qt::QueuedConnection);
                     });
    window->initialLoad(path);
    ASSERT_EQ(nodeTypes().size(), 2);
    // The last window closed ends the loop, as in the program.
    QApplication::exec();
    EXPECT_TRUE(closing);
    EXPECT_FALSE(window->isVisible());
}

namespace {

std::vector<ColorProfileHash> embeddedProfiles()
{
    std::vector<ColorProfileHash> hashes;
    const auto* map = Vellora::ColorManager::beginUsingColorProfileMap();
    for (const auto& [hash, profile] : *map) {
        if (profile.type == Vellora::ColorManager::ColorProfile::Embedded)
            hashes.push_back(hash);
    }
    Vellora::ColorManager::endUsingColorProfileMap();
    return hashes;
}

// A PNG embedding the registered profile `hash`.
bool writeTaggedPicture(const QString& path, const ColorProfileHash& hash)
{
    Vellora::Image pixels(32, 24);
    pixels.colorProfileHash = hash;
    ResourceEngine::ExportPNGSettings png;
    png.colorProfile = hash;
    return ResourceEngine::ExportPNG(path, pixels, png, nullptr, nullptr);
}

} // namespace

TEST_F(DocumentLifeCycle, OpenedProjectKeepsItsProfileThatAnOldPictureAlsoEmbedded)
{
    // A user profile of our own (no system profile shares its hash), in the
    // form the store registers from a picture.
    const QColorSpace space(QPointF(0.3127, 0.3290), QPointF(0.66, 0.32), QPointF(0.27, 0.63), QPointF(0.14, 0.07),
                            QColorSpace::TransferFunction::Gamma, 2.1f);
    const QByteArray icc = space.iccProfile();
    ColorProfileHash generated = {};
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(std::vector<unsigned char>(icc.begin(), icc.end()),
                                                       Vellora::ColorManager::ColorProfile::User, &generated));
    const QString picture = temporaryRoot() + "/tagged.png";
    ASSERT_TRUE(writeTaggedPicture(picture, generated));
    Vellora::ColorManager::removeColorProfile(generated, Vellora::ColorManager::ColorProfile::User);
    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ResourceId id;
    ASSERT_TRUE(store->AddImage(picture.toStdString(), id));
    ASSERT_EQ(embeddedProfiles().size(), 1u);
    const ColorProfileHash hash = embeddedProfiles().front();
    const std::vector<unsigned char> bytes = Vellora::ColorManager::copyColorProfileDataByHash(hash);
    store->RemoveResource(id);
    ASSERT_TRUE(embeddedProfiles().empty());
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(bytes, Vellora::ColorManager::ColorProfile::User, nullptr));
    ASSERT_TRUE(writeTaggedPicture(picture, hash));

    // A project whose colour-profile node names it, and no picture.
    Vellora::Node* node = window->graphDirector()->addNode(QStringLiteral("quorvane.core.node.colorprofile"), nullptr);
    ASSERT_TRUE(node);
    const int field = node->inputIndexOfFieldByName("color_profile");
    ASSERT_GE(field, 0);
    node->setInputValue(field, QByteArray(reinterpret_cast<const char*>(hash.data()), int(hash.size())));
    const QString project = temporaryRoot() + "/profile.vellora";
    dialogs.answer(ModalDialogs::chooseFile(project));
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(window->save());

    // On this machine the user profile is gone; the next document holds the
    // picture, whose profile the store registered as embedded.
    Vellora::ColorManager::removeColorProfile(hash, Vellora::ColorManager::ColorProfile::User);
    window->newFile();
    ASSERT_TRUE(window->graphView()->addImageNode(picture, QPointF(0, 0)));
    ASSERT_EQ(embeddedProfiles(), std::vector<ColorProfileHash>{hash});

    // Emptying the store drops the picture's registration; the project's own
    // stays.
    dialogs.answer(ModalDialogs::press("Discard"));
    dialogs.answer(ModalDialogs::chooseFile(project));
    window->open();
    ASSERT_EQ(window->currentFilePath(), project);
    EXPECT_EQ(embeddedProfiles(), std::vector<ColorProfileHash>{hash});
    EXPECT_EQ(Vellora::ColorManager::copyColorProfileDataByHash(hash), bytes);

    // A picture of the same profile added and dropped again leaves it alone
    // while the document is open.
    ASSERT_TRUE(store->AddImage(picture.toStdString(), id));
    ASSERT_TRUE(store->RemoveResource(id));
    EXPECT_EQ(embeddedProfiles(), std::vector<ColorProfileHash>{hash});
    // A new document names no profile: the next picture's goes with it.
    window->newFile();
    EXPECT_TRUE(embeddedProfiles().empty());
    ASSERT_TRUE(store->AddImage(picture.toStdString(), id));
    ASSERT_TRUE(store->RemoveResource(id));
    EXPECT_TRUE(embeddedProfiles().empty());
}

TEST_F(DocumentLifeCycle, FailedSaveKeepsTheOldFileThePathAndTheModifiedMark)
{
    // A picture that does not compress away.
    const QString picture = temporaryRoot() + "/noise.png";
    QImage noise(400, 300, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    }
    ASSERT_TRUE(noise.save(picture));
    window->initialLoad(picture);
    const QString path = temporaryRoot() + "/kept.vellora";
    dialogs.answer(ModalDialogs::chooseFile(path));
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(window->save());
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray before = saved.readAll();
    saved.close();

    // This test's process may write no file as large as the project any more.
    window->graphDirector()->addNode(QStringLiteral("group"), nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(before.size() / 2), rlim_t(before.size() / 2)};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    const size_t asked = dialogs.shown().size();
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK"));
    EXPECT_FALSE(window->save());
    ASSERT_EQ(dialogs.shown().size(), asked + 2);
    EXPECT_EQ(dialogs.shown()[asked + 1].title, "Unable to save file");
    EXPECT_EQ(dialogs.shown()[asked + 1].text, "Failed to save file. Please make sure you have appropriate "
                                               "permissions/disk space and then try again.");
    EXPECT_EQ(window->currentFilePath(), path);
    EXPECT_FALSE(window->undoHistory().isClean());
    EXPECT_EQ(window->windowTitle(), "kept.vellora [modified] - Vellora");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), before);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"kept*"}, QDir::Files), QStringList{"kept.vellora"});
}

// A chosen name whose suffix is corrected into that of a folder (photo.tif
// becoming photo.vellora): once replacing it is agreed to, the save fails at
// once and its box says a folder has the name; the folder stays as it was.
TEST_F(DocumentLifeCycle, AFolderAtTheProjectsNameIsNamedInTheSaveBox)
{
    window->initialLoad(writePicture("photo.png"));
    const QString folder = temporaryRoot() + "/photo.vellora";
    ASSERT_TRUE(QDir().mkpath(folder + "/inside"));
    dialogs.answer(ModalDialogs::chooseFile(temporaryRoot() + "/photo.tif"));
    dialogs.answer(ModalDialogs::press("Yes"));
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK"));
    EXPECT_FALSE(window->save());
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, "Unable to save file");
    EXPECT_EQ(dialogs.shown().back().text, "Failed to save file. A folder already has this name. Please choose another "
                                           "name and then try again.");
    EXPECT_TRUE(window->currentFilePath().isEmpty());
    EXPECT_FALSE(window->undoHistory().isClean());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"inside"});
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"photo.vellora*"}, QDir::AllEntries | QDir::Hidden),
              QStringList{"photo.vellora"});
}

namespace {

// The process's resident set size, from the kernel's page counts.
long long residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> pages = statm.readAll().split(' ');
    return pages.size() > 1 ? pages[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

// A project of a few hundred nodes with combo boxes opens through File >
// Open built batch by batch, with the view painting nothing meanwhile; once
// open, the view paints again and shows the graph.
TEST_F(DocumentLifeCycle, ALargeProjectOpensAndIsPaintedOnceBuilt)
{
    window->initialLoad(QString());
    const QString profile = QStringLiteral("quorvane.core.node.colorprofile");
    const QPointF origin(0, 0);
    ASSERT_NE(window->graphDirector()->addNode(profile, &origin), nullptr);
    NodeNetwork::State state = window->graphDirector()->save();
    const auto made = std::find_if(state.nodes.begin(), state.nodes.end(),
                                   [&](const NodeNetwork::State::Node& node) { return node.type == profile; });
    ASSERT_NE(made, state.nodes.end());
    NodeNetwork::State::Node record = *made;
    state.nodes.erase(made);
    constexpr int Count = 200;
    for (int i = 0; i < Count; ++i) {
        record.id = std::uint64_t(100 + i);
        record.position = QPoint((i % 20) * 260, (i / 20) * 200);
        state.nodes.push_back(record);
        if (i > 0)
            state.connections.push_back({record.id, "image", record.id - 1, "image"});
    }
    window->graphDirector()->load(state, true);
    const QString project = temporaryRoot() + "/large.vellora";
    dialogs.answer(ModalDialogs::chooseFile(project));
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(window->save());
    window->newFile();

    dialogs.answer(ModalDialogs::chooseFile(project));
    window->open();
    EXPECT_EQ(window->currentFilePath(), project);
    EXPECT_EQ(nodeTypes().count(profile), Count);
    QWidget* viewport = window->graphView()->viewport();
    EXPECT_TRUE(viewport->updatesEnabled());
    QCoreApplication::processEvents();

    // The nodes' bodies and texts stand out of the dark canvas and its grid.
    const QImage picture = window->grab().toImage();
    const QRect area(viewport->mapTo(window.get(), QPoint(0, 0)), viewport->size());
    int bright = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            bright += qGray(picture.pixel(x, y)) > 90 ? 1 : 0;
    EXPECT_GT(bright, 200);
    EXPECT_FALSE(VelloraTest::saveScreenshot(picture).isEmpty());
}

TEST_F(DocumentLifeCycle, RepeatedDocumentsLeaveNothingBehind)
{
    // Large enough that keeping one copy per round shows in the resident size.
    const QString picture = temporaryRoot() + "/photo.png";
    QImage pixels(640, 480, QImage::Format_RGB32);
    pixels.fill(QColor(200, 120, 40));
    ASSERT_TRUE(pixels.save(picture, nullptr, 0));
    window->initialLoad(picture);
    const QString project = temporaryRoot() + "/cycle.vellora";
    dialogs.answer(ModalDialogs::chooseFile(project));
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_TRUE(window->save());

    // Open, new, add a picture, then leave it unsaved for the next open.
    const auto cycle = [&] {
        dialogs.answer(ModalDialogs::press("Discard"));
        dialogs.answer(ModalDialogs::chooseFile(project));
        window->open();
        window->newFile();
        ASSERT_TRUE(window->graphView()->addImageNode(picture, QPointF(0, 0)));
    };
    const long long pictureBytes = [&] {
        const long long before = (long long)RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
        const Vellora::Image copy(pixels.width(), pixels.height());
        return (long long)RunTimeStatistics::Get(RunTimeStatistics::ImageMemory) - before;
    }();
    ASSERT_GT(pictureBytes, 0);

    // The warm-up rounds fill the one-time caches and the allocator's pools.
    for (int i = 0; i < 3; ++i)
        cycle();
    QCoreApplication::processEvents();
    const size_t size = VelloraTest::storedResources().size();
    const size_t profiles = embeddedProfiles().size();
    const long long pixelMemory = (long long)RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
    const long long resident = residentBytes();
    ASSERT_GT(resident, 0);
    for (int i = 0; i < 50; ++i)
        cycle();
    QCoreApplication::processEvents();
    EXPECT_EQ(VelloraTest::storedResources().size(), size);
    EXPECT_EQ(embeddedProfiles().size(), profiles);
    // The last round's renders may still be running, each holding a few
    // copies of the picture at most; one copy kept per round is 50.
    EXPECT_LE((long long)RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), pixelMemory + 8 * pictureBytes);
#if !defined(__SANITIZE_ADDRESS__)
    // The allocator may keep some freed pages besides. (AddressSanitizer holds
    // freed memory back on purpose, so the resident size says nothing there.)
    EXPECT_LE(residentBytes(), resident + 8 * pictureBytes + (32LL << 20));
#endif
}
