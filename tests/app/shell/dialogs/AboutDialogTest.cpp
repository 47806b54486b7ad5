// The About window and its two building blocks, under Xvfb: Qt's desktop
// services start a browser only on a real window system, and the fake
// `xdg-open` (FakeBrowser.h) records what was opened and with which library
// search path.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QPixmap>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <dlfcn.h>
#include <optional>
#include <string>

#include "app/shell/dialogs/AboutDialog.h"
#include "app/shell/dialogs/CreateLabel.h"
#include "app/shell/dialogs/LegalPagedWidget.h"
#include "tests/app/shell/FakeBrowser.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"

namespace {

// A press and release on the first letters of a label whose text is one link.
void clickLink(QLabel* label)
{
    // ASSERT leaves only this function, not the calling test; the list returned by the fake
    // browser then lacks the link, and the caller's comparison fails.
    ASSERT_TRUE(label->isVisible());
    const QRect contents = label->contentsRect();
    // Four pixels in from the left and halfway down lands on the text only while the link fits on
    // one line and is left-aligned.
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(contents.left() + 4, contents.center().y()));
}

// The combo box and stack of a paged widget (or of the About Plugins dialog).
QComboBox* titles(QWidget& owner) { return owner.findChild<QComboBox*>(); }
// Searches all descendants and gives null if there is no stack. With several nested stacks the
// result depends on the search order, so pass the widget that owns the wanted one.
QStackedWidget* pages(QWidget& owner) { return owner.findChild<QStackedWidget*>(); }

QStringList itemTexts(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

// The first label of a page whose text is a link, or null.
QLabel* linkLabel(QWidget* page)
{
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->text().startsWith("<a href="))
            return label;
    // Null is an expected answer: a page added without a url is checked by it.
    return nullptr;
}

// The text as read, without markup: "<p>First <b>text</b></p>" gives "First text". A page without
// a text browser gives an empty string, so a search for a fragment fails instead of crashing.
QString pageText(QWidget* page)
{
    auto* browser = page->findChild<QTextBrowser*>();
    return browser ? browser->toPlainText() : QString();
}

// What the libraries loaded into this process say about themselves.
template <typename Function>
Function loadedFunction(const char* symbol)
{
    // Looks the symbol up among the libraries already loaded and gives null if none exports it.
    // The cast is unchecked: Function has to be the exact pointer type of the C function, and
    // callers test for null before the call.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, symbol));
}

// Sets the library search path of this process for one scope. The destructor unsets the variable
// and does not bring back an earlier value, so nest no two of these.
class ScopedLibraryPath {
public:
    explicit ScopedLibraryPath(const std::optional<QByteArray>& value)
    {
        // No value means the variable is removed, which differs from an empty value:
        // qEnvironmentVariableIsSet() tells the two apart.
        if (value)
            qputenv("LD_LIBRARY_PATH", *value);
        else
            qunsetenv("LD_LIBRARY_PATH");
    }
    ~ScopedLibraryPath() { qunsetenv("LD_LIBRARY_PATH"); }
};

} // namespace

TEST(CreateLabel, WordWrappedInThePixelSize)
{
    QWidget parent;
    QLabel* label = CreateLabel("Some words", 23, &parent);
    // The parent owns the label, so nothing is deleted here.
    EXPECT_EQ(label->parent(), &parent);
    EXPECT_EQ(label->text(), "Some words");
    EXPECT_TRUE(label->wordWrap());
    EXPECT_FALSE(label->openExternalLinks()) << "links must not bypass the library-path handling";
    // pixelSize() is -1 for a font sized in points, so this also proves that the size was set in
    // pixels.
    EXPECT_EQ(label->font().pixelSize(), 23);
}

// One click, one browser, never with the program's library search path; the
// program's own value is back afterwards, or stays unset.
TEST(CreateLabel, LinkOpensOnceWithoutTheLibraryPath)
{
    const VelloraTest::FakeBrowser browser;
    // Both starting states matter. With a path set, the browser has to see none and the process
    // has to get its own back; with none set, it must not end up with an empty one.
    const std::optional<QByteArray> cases[] = {QByteArray("/opt/vellora/lib:/opt/vellora/qt"), std::nullopt};
    for (const std::optional<QByteArray>& libraryPath : cases) {
        SCOPED_TRACE(libraryPath ? libraryPath->toStdString() : std::string("unset"));
        // Lives for one pass of the loop, so the path of the first case is gone before the second
        // begins.
        const ScopedLibraryPath environment(libraryPath);
        QLabel* label = CreateLabel("<a href=\"https://example.org/page?a=1\">https://example.org/page?a=1</a>", 15,
                                    nullptr);
        label->show();

        // The click has to happen inside run(), which returns what was opened in the meantime.
        // Comparing with a list of one entry checks the address, the environment and the number of
        // launches together: a second launch would add an entry.
        const QStringList opened = browser.run([&] { clickLink(label); });

        EXPECT_EQ(opened, QStringList{"https://example.org/page?a=1 LD_LIBRARY_PATH=(unset)"});
        // qgetenv() returns an empty array for an unset variable as well, hence the separate test
        // for being set.
        EXPECT_EQ(qEnvironmentVariableIsSet("LD_LIBRARY_PATH"), libraryPath.has_value());
        if (libraryPath) {
            EXPECT_EQ(qgetenv("LD_LIBRARY_PATH"), *libraryPath);
        }
        // Created without a parent, so it is deleted by hand.
        delete label;
    }
}

TEST(LegalPagedWidget, PicksPagesByTitle)
{
    const VelloraTest::FakeBrowser browser;
    LegalPagedWidget widget("Pick something.");
    widget.addPage("Linked", "https://example.org/licence", "<p>First <b>text</b></p>");
    widget.addPage("Unlinked", QString(), "<pre>Second text</pre>");
    widget.show();

    QComboBox* combo = titles(widget);
    QStackedWidget* stack = pages(widget);
    ASSERT_TRUE(combo && stack);
    // The dashes take index 0, so the combo box and the stack share their indexes: the first added
    // page is 1 in both, and two added pages make three entries.
    EXPECT_EQ(itemTexts(combo), QStringList({"----------", "Linked", "Unlinked"}));
    ASSERT_EQ(stack->count(), 3);
    EXPECT_EQ(stack->currentIndex(), 0);
    auto* placeholder = qobject_cast<QLabel*>(stack->widget(0));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->text(), "Pick something.");
    EXPECT_EQ(placeholder->font().pixelSize(), 15);

    // Title in large type, link, then the text.
    QWidget* linked = stack->widget(1);
    QLayout* layout = linked->layout();
    // The positions are fixed: title at 0, link or gap at 1, text at 2. The page without a url is
    // checked at the same position 1.
    ASSERT_EQ(layout->count(), 3);
    auto* title = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Linked");
    EXPECT_EQ(title->font().pixelSize(), 28);
    QLabel* link = linkLabel(linked);
    ASSERT_TRUE(link);
    EXPECT_EQ(layout->itemAt(1)->widget(), link);
    EXPECT_EQ(link->font().pixelSize(), 15);
    EXPECT_EQ(pageText(linked), "First text");

    // Without a url a 15-pixel gap stands where the link would be.
    QWidget* unlinked = stack->widget(2);
    EXPECT_EQ(linkLabel(unlinked), nullptr);
    QLayoutItem* gap = unlinked->layout()->itemAt(1);
    // spacerItem() is null for an item that holds a widget, so this tells a gap from an empty
    // label.
    ASSERT_TRUE(gap->spacerItem());
    EXPECT_EQ(gap->spacerItem()->sizeHint().height(), 15);
    EXPECT_EQ(pageText(unlinked), "Second text");

    // Choosing a title shows its page; "----------" the placeholder again.
    const struct {
        Qt::Key key;
        int page;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Home, 0}, {Qt::Key_End, 2}};
    // The steps build on each other, with the keys sent to the closed combo box: 0 down to 1, down
    // to 2, Home back to 0, End to 2. The order can't be changed without new page numbers.
    for (const auto& step : steps) {
        QTest::keyClick(combo, step.key);
        EXPECT_EQ(combo->currentIndex(), step.page);
        EXPECT_EQ(stack->currentIndex(), step.page);
    }

    // From 2 up to 1. The linked page has to be the current one, as a label on a hidden page of
    // the stack is not visible and clickLink() would refuse it.
    QTest::keyClick(combo, Qt::Key_Up);
    ASSERT_EQ(stack->currentIndex(), 1);
    EXPECT_EQ(browser.run([&] { clickLink(link); }),
              QStringList{"https://example.org/licence LD_LIBRARY_PATH=(unset)"});
}

// The libraries' pages, in their order, each with the notices and licence
// of the version the program links, not of older releases.
TEST(AboutDialog, OpenSourcePagesShowTheLinkedLibrariesLicences)
{
    // Asked of the loaded libraries at run time, so an upgrade of zlib or libpng changes the
    // expected text without an edit here.
    const auto zlibVersion = loadedFunction<const char* (*)()>("zlibVersion");
    const auto pngCopyright = loadedFunction<const char* (*)(const void*)>("png_get_copyright");
    ASSERT_TRUE(zlibVersion && pngCopyright) << "zlib and libpng are linked";

    AboutDialog* dialog = new AboutDialog(nullptr);
    auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QCoreApplication::applicationName());
    EXPECT_EQ(tabs->tabText(1), "Open Source Software");
    auto* software = qobject_cast<LegalPagedWidget*>(tabs->widget(1));
    ASSERT_TRUE(software);

    // The fragments in "absent" catch a licence text that belongs to another release. The Qt page,
    // for example, has to show version 3 of the LGPL and must not contain "Version 2.1", while the
    // libraw page has to contain just that.
    const struct {
        QString title;
        QStringList present;
        QStringList absent;
    } expected[] = {
        {"Eigen", {"Mozilla Public License Version 2.0"}, {}},
        {"Intel\u00AE Threading Building Blocks",
         {"Intel Corporation", "Apache License", "Version 2.0, January 2004"},
         {"GNU GENERAL PUBLIC LICENSE"}},
        {"Cups",
         {"Apple Inc.", "As an exception", "Apache License", "Version 2.0, January 2004"},
         {"CUPS License Agreement"}},
        {"libjpeg-turbo",
         {"based in part on the work of the Independent JPEG Group", "D. R. Commander",
          "Neither the name of the libjpeg-turbo Project", "Thomas G. Lane", "CompuServe Incorporated"},
         {}},
        {"libpng",
         {QString::fromLatin1(pngCopyright(nullptr)).trimmed(), "PNG Reference Library License version 2"},
         {}},
        {"libraw", {"LibRaw LLC", "Dave Coffin", "GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1"}, {}},
        {"libtiff", {"Sam Leffler", "Silicon Graphics", "Permission to use, copy, modify"}, {}},
        {"Little CMS", {"Marti Maria Saguer", "Permission is hereby granted, free of charge"}, {}},
        {"MiniZip", {"Gilles Vollant", "This software is provided 'as-is'"}, {}},
        {"ocl-icd", {"Brice Videau", "Vincent Danjean", "Redistribution and use in source and binary forms"}, {}},
        {"Qt",
         {"The Qt Company", "GNU LESSER GENERAL PUBLIC LICENSE", "Version 3, 29 June 2007"},
         {"Version 2.1"}},
        {"zlib",
         {QStringLiteral("version ") + zlibVersion(), "Jean-loup Gailly and Mark Adler"},
         {"version 1.2.8"}},
    };

    QStringList expectedTitles{"----------"};
    for (const auto& page : expected)
        expectedTitles.append(page.title);
    // Compares the whole list, so a library added to the dialog, removed or moved needs the same
    // change in the table above.
    EXPECT_EQ(itemTexts(titles(*software)), expectedTitles);

    QStackedWidget* stack = pages(*software);
    ASSERT_EQ(stack->count(), int(std::size(expected)) + 1);
    // Page 0 is the placeholder, so row i belongs to page i + 1: Eigen, row 0, is page 1, and
    // zlib, row 11, is page 12.
    for (int i = 0; i < int(std::size(expected)); ++i) {
        SCOPED_TRACE(expected[i].title.toStdString());
        QWidget* page = stack->widget(i + 1);
        const QString text = pageText(page);
        for (const QString& fragment : expected[i].present)
            EXPECT_TRUE(text.contains(fragment)) << fragment.toStdString();
        for (const QString& fragment : expected[i].absent)
            EXPECT_FALSE(text.contains(fragment)) << fragment.toStdString();
        // Every library page needs a link; a page added with an empty url would have a gap and
        // fail here.
        QLabel* link = linkLabel(page);
        ASSERT_TRUE(link);
        EXPECT_TRUE(link->text().contains("https://") || link->text().contains("http://"));
    }
    // The window was not closed, so it doesn't go away on its own and is deleted here.
    delete dialog;
}

// Modeless, and each window goes away on its own once closed, by OK or by
// Escape. Pictures of both tabs.
TEST(AboutDialog, TwoWindowsCloseIndependently)
{
    VelloraTest::UseDarkTheme();
    // Set before the windows are built, because one of their labels is expected to show it.
    QCoreApplication::setApplicationVersion("0.8.2 Beta");
    QWidget mainWindow;
    // A QPointer turns null when its object is destroyed, so the test can ask whether a window
    // still exists without touching a deleted one.
    QPointer<AboutDialog> first = new AboutDialog(&mainWindow);
    QPointer<AboutDialog> second = new AboutDialog(&mainWindow);
    first->show();
    second->show();
    EXPECT_FALSE(first->isModal());
    EXPECT_EQ(first->windowTitle(), "About Vellora");
    EXPECT_EQ(first->windowFlags() & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
              Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    // Tested apart from the hints above, since comparing those two bits says nothing about other
    // buttons.
    EXPECT_FALSE(first->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_GE(first->minimumWidth(), 640);
    EXPECT_GE(first->minimumHeight(), 320);

    QStringList labelTexts;
    for (QLabel* label : first->findChildren<QLabel*>())
        labelTexts.append(label->text());
    EXPECT_TRUE(labelTexts.contains("Vellora"));
    EXPECT_TRUE(labelTexts.contains("Version 0.8.2 Beta"));
    VelloraTest::saveScreenshot(*first, "information");

    auto* tabs = first->findChild<QTabWidget*>();
    tabs->setCurrentIndex(1);
    QComboBox* combo = titles(*tabs->widget(1));
    QTest::keyClick(combo, Qt::Key_End); // "zlib"
    VelloraTest::saveScreenshot(*first, "zlib");
    // The previous picture left the combo box on its last entry, where Down has no effect. From 0,
    // two presses lead to page 2.
    combo->setCurrentIndex(0);
    QTest::keyClick(combo, Qt::Key_Down); // "Eigen"
    QTest::keyClick(combo, Qt::Key_Down); // TBB, notice and licence
    VelloraTest::saveScreenshot(*first, "tbb");

    // The spy has to exist before the click to see the signal. wait() then runs an event loop,
    // which a deferred deletion needs, so the window is expected to disappear during the wait and
    // not within the click itself.
    QSignalSpy firstGone(first.data(), &QObject::destroyed);
    auto* ok = first->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(firstGone.wait(VelloraTest::HangTimeoutMs));
    EXPECT_TRUE(second) << "closing one window leaves the other";
    EXPECT_TRUE(second->isVisible());

    QSignalSpy secondGone(second.data(), &QObject::destroyed);
    // QDialog treats Escape as a rejection, the other way to close besides OK.
    QTest::keyClick(second.data(), Qt::Key_Escape);
    ASSERT_TRUE(secondGone.wait(VelloraTest::HangTimeoutMs));
}

TEST(AboutDialog, LibraryLinkOpensOnce)
{
    const VelloraTest::FakeBrowser browser;
    // On the stack and therefore not to be closed in this test: a closed window destroys itself,
    // as the test above shows, and would be deleted twice.
    AboutDialog dialog(nullptr);
    dialog.show();
    auto* tabs = dialog.findChild<QTabWidget*>();
    tabs->setCurrentIndex(1);
    QComboBox* combo = titles(*tabs->widget(1));
    QTest::keyClick(combo, Qt::Key_End);
    // currentWidget() is the page that End has just selected, the last one, and its link is
    // visible for the click.
    QLabel* link = linkLabel(pages(*tabs->widget(1))->currentWidget());
    ASSERT_TRUE(link);

    EXPECT_EQ(browser.run([&] { clickLink(link); }), QStringList{"https://zlib.net/ LD_LIBRARY_PATH=(unset)"});
}

// The icon and the texts are data files; without them (data directories
// relative to an empty working directory) the window still opens, with an
// empty icon and empty blocks, and libpng's own copyright still shows.
TEST(AboutDialog, MissingDataFilesLeaveGaps)
{
    // Finds the icon as the label that has a picture and no text. A null pixmap comes back if
    // there is none, so the width of a missing icon would be 0.
    const auto iconOf = [](AboutDialog& dialog) {
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text().isEmpty() && !label->pixmap(Qt::ReturnByValue).isNull())
                return label->pixmap(Qt::ReturnByValue);
        return QPixmap();
    };
    {
        // The counter-check: with the data files in place the same search finds a 128-pixel icon.
        // The block destroys this window before the marker file changes the conditions.
        AboutDialog installed(nullptr);
        EXPECT_EQ(iconOf(installed).width(), 128);
    }

    // The file's presence is what counts, so it is closed without any content. It is the one thing
    // that changes between the two windows and has to exist before the second is built.
    QFile marker(VelloraTest::temporaryRoot() + "/vellora_debug.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    AboutDialog dialog(nullptr);
    EXPECT_TRUE(iconOf(dialog).isNull());
    auto* software = dialog.findChild<LegalPagedWidget*>();
    // The placeholder and twelve libraries: a missing text empties its page but does not remove
    // it, so the page numbers stay valid.
    ASSERT_EQ(pages(*software)->count(), 13);
    const auto pngCopyright = loadedFunction<const char* (*)(const void*)>("png_get_copyright");
    // libpng is the fifth library of the list, hence page 5 behind the placeholder.
    const QString libpng = pageText(pages(*software)->widget(5));
    EXPECT_TRUE(libpng.contains(QString::fromLatin1(pngCopyright(nullptr)).trimmed()));
    EXPECT_FALSE(libpng.contains("PNG Reference Library License"));
}
