/*
 * Builds a two-tab window that tells which program and version is running and which libraries it
 * links, with their legal texts. The constructor lays out both tabs and calls
 * setupSoftwarePages(), which gives m_softwarePages a title, a link and HTML for each library.
 * That HTML starts as a list of file names: licenseFiles() reads the texts in the order given, and
 * pageHtml() escapes and joins them. The licence files are read while the dialog is constructed.
 * The dialog deletes itself after its accepted or rejected signal, so it has to be created with
 * new.
 */
#include "app/shell/dialogs/AboutDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

#include <png.h>

#include "app/shell/dialogs/CreateLabel.h"
#include "app/shell/dialogs/LegalPagedWidget.h"
#include "core/image/Platform.h"

namespace {

// A thin grey rule between a notice and the licence it refers to.
const char* const Separator = "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
                              "style=\"background-color: #EFEFEF; font-size: 1px; margin-top: 20px; "
                              "margin-bottom: 20px;\"><tr><td></td></tr></table>";

// The texts are installed as plain text under data/licenses/, as their
// projects publish them; a missing file leaves its block empty.
QString licenseFile(const QString& fileName)
{
    // No slash is put before the folder name, so DataDirectory() has to end in one.
    QFile file(Vellora::Platform::DataDirectory() + QStringLiteral("licenses/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Decoded as UTF-8 whatever the system's locale, so an installed text has to be stored that
    // way for its accented names to survive.
    return QString::fromUtf8(file.readAll());
}

// Each text preformatted, as published, with a rule between two texts.
QString pageHtml(const QStringList& texts)
{
    QStringList blocks;
    // A licence may hold angle brackets, for instance around a mail address; unescaped, they would
    // be read as a tag and the words between them lost. The preformatted block keeps line breaks
    // and indents.
    for (const QString& text : texts)
        blocks.append(QStringLiteral("<pre>") + text.toHtmlEscaped() + QStringLiteral("</pre>"));
    // The rule goes between blocks and not after the last: three texts give two rules, a single
    // text gives none.
    return blocks.join(QLatin1String(Separator));
}

// Keeps the order and number of the names. A file that cannot be read leaves an empty string in
// its place, so pageHtml() still makes a block for it.
QStringList licenseFiles(std::initializer_list<const char*> fileNames)
{
    QStringList texts;
    for (const char* fileName : fileNames)
        texts.append(licenseFile(QString::fromLatin1(fileName)));
    return texts;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setWindowTitle(QStringLiteral("About Vellora"));
    setMinimumSize(640, 320);

    // The widgets start without a parent; the layouts and the tab widget adopt them as they are
    // added, which is how the dialog comes to own them.
    auto* information = new QWidget;
    auto* icon = new QLabel;
    // A missing file leaves the label empty.
    icon->setPixmap(QPixmap(Vellora::Platform::IconsDirectory() + QStringLiteral("vellora.128.png")));

    // Name and version are what RunVellora set on QCoreApplication, so the window follows a change
    // made there.
    QLabel* name = CreateLabel(QCoreApplication::applicationName(), 32, nullptr);
    QLabel* version = CreateLabel(QStringLiteral("Version ") + QCoreApplication::applicationVersion(), 15, nullptr);
    version->setWordWrap(false);
    QLabel* copyright = CreateLabel(QStringLiteral("Copyright \u00A9 2024-2026 Tessmark.<br>All rights reserved."),
                                    15, nullptr);
    copyright->setWordWrap(false);

    auto* text = new QVBoxLayout;
    text->addStretch(1);
    text->addWidget(name, 0, Qt::AlignLeft | Qt::AlignVCenter);
    text->addWidget(version, 0, Qt::AlignLeft | Qt::AlignVCenter);
    text->addSpacing(15);
    text->addWidget(copyright, 0, Qt::AlignLeft | Qt::AlignVCenter);
    text->addStretch(1);

    auto* row = new QHBoxLayout(information);
    row->addSpacing(35);
    row->addWidget(icon, 0, Qt::AlignRight | Qt::AlignVCenter);
    row->addSpacing(15);
    row->addLayout(text, 1);
    row->addSpacing(35);

    // Has to exist before setupSoftwarePages() runs, which dereferences the pointer without a
    // test. It gets its parent later, from addTab().
    m_softwarePages = new LegalPagedWidget(
        QStringLiteral("Select an option above to view details and licensing information."));
    setupSoftwarePages();

    auto* tabs = new QTabWidget;
    tabs->addTab(information, QCoreApplication::applicationName());
    tabs->addTab(m_softwarePages, QStringLiteral("Open Source Software"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(buttons);

    connect(buttons, SIGNAL(accepted()), this, SLOT(accept()));
    // deleteLater() waits until control is back in the event loop, so the dialog is not destroyed
    // inside a signal it is still emitting. Without the rejected connection, Escape would leave a
    // hidden dialog alive until its parent goes.
    connect(this, SIGNAL(accepted()), this, SLOT(deleteLater()));
    connect(this, SIGNAL(rejected()), this, SLOT(deleteLater()));
}

AboutDialog::~AboutDialog() = default;

// The libraries the program links, with the notices and licences of the
// versions it is built against.
void AboutDialog::setupSoftwarePages()
{
    // A new library needs a page here and its files in the licences folder. A misspelt file name
    // raises no error; it shows as an empty block.
    LegalPagedWidget& pages = *m_softwarePages;
    pages.addPage(QStringLiteral("Eigen"), QStringLiteral("https://eigen.tuxfamily.org/"),
                  pageHtml(licenseFiles({"MPL-2.0.txt"})));
    pages.addPage(QStringLiteral("Intel\u00AE Threading Building Blocks"),
                  QStringLiteral("https://github.com/oneapi-src/oneTBB"),
                  pageHtml(licenseFiles({"tbb-notice.txt", "Apache-2.0.txt"})));
    // Three files make three blocks with two rules, in this order, so the exception is read before
    // the licence.
    pages.addPage(QStringLiteral("Cups"), QStringLiteral("https://openprinting.github.io/cups/"),
                  pageHtml(licenseFiles({"cups-notice.txt", "cups-exception.txt", "Apache-2.0.txt"})));
    pages.addPage(QStringLiteral("libjpeg-turbo"), QStringLiteral("https://libjpeg-turbo.org/"),
                  pageHtml(licenseFiles({"ijg-acknowledgement.txt", "libjpeg-turbo-license.txt",
                                         "ijg-legal-notice.txt", "gif-notice.txt"})));
    // The copyright of the libpng actually loaded, which may be newer than the headers.
    pages.addPage(QStringLiteral("libpng"), QStringLiteral("http://www.libpng.org/pub/png/libpng.html"),
                  pageHtml({QString::fromLatin1(png_get_copyright(nullptr)).trimmed(),
                            licenseFile(QStringLiteral("libpng-license.txt"))}));
    pages.addPage(QStringLiteral("libraw"), QStringLiteral("https://www.libraw.org/"),
                  pageHtml(licenseFiles({"libraw-notice.txt", "LGPL-2.1.txt"})));
    pages.addPage(QStringLiteral("libtiff"), QStringLiteral("http://www.simplesystems.org/libtiff/"),
                  pageHtml(licenseFiles({"libtiff-license.txt"})));
    pages.addPage(QStringLiteral("Little CMS"), QStringLiteral("https://www.littlecms.com/"),
                  pageHtml(licenseFiles({"lcms-license.txt"})));
    pages.addPage(QStringLiteral("MiniZip"), QStringLiteral("https://zlib.net/"),
                  pageHtml(licenseFiles({"minizip-notice.txt", "zlib-license.txt"})));
    pages.addPage(QStringLiteral("ocl-icd"), QStringLiteral("https://github.com/OCL-dev/ocl-icd"),
                  pageHtml(licenseFiles({"ocl-icd-notice.txt", "ocl-icd-license.txt"})));
    pages.addPage(QStringLiteral("Qt"), QStringLiteral("https://www.qt.io/"),
                  pageHtml(licenseFiles({"qt-notice.txt", "LGPL-3.txt"})));
    pages.addPage(QStringLiteral("zlib"), QStringLiteral("https://zlib.net/"), pageHtml(licenseFiles({"zlib.h.txt"})));
}
