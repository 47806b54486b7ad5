// The print document: its exact bytes, what PDF tools read in it, where a
// renderer puts the picture, and failing devices reported.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <QTransform>

#include <clocale>
#include <vector>

#include "app/print/PrintPdf.h"
#include "app/print/PrintSamples.h"
#include "tests/app/print/PrintFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"

namespace {

// 8.5 x 11 inches in points, 72 to the inch.
const QSize Letter(612, 792);

QByteArray Document(unsigned int width, unsigned int height, const std::vector<unsigned char>& samples,
                    const QString& colorSpace, const QSize& page, int orientation, const QRect& rect,
                    const std::vector<unsigned char>& profile = {})
{
    // Writes into memory and returns the bytes. A failed write marks the test as failed but still
    // returns what was written, so the caller's own checks run as well.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WritePrintPdf(&buffer, width, height, samples, colorSpace, page, orientation, rect, profile));
    return buffer.data();
}

// The ten-digit offsets of the cross-reference table's object entries.
std::vector<int> XrefOffsets(const QByteArray& document)
{
    // The free entry of object 0 ends in "65535 f" and does not match, so index 0 holds the offset
    // of object 1. The blank before the line end belongs to the format, which makes each entry 20
    // bytes long.
    std::vector<int> offsets;
    const QRegularExpression entry("^(\\d{10}) 00000 n $", QRegularExpression::MultilineOption);
    // Whole, past any zero byte of the samples.
    auto matches = entry.globalMatch(QString::fromLatin1(document.constData(), document.size()));
    while (matches.hasNext())
        offsets.push_back(matches.next().captured(1).toInt());
    return offsets;
}

QString ContentLine(const QByteArray& document)
{
    // The dot does not match a line break, so the capture is exactly the six numbers before "cm";
    // without a match the result is empty. The content stream comes before the samples, so a zero
    // byte among them cannot hide it.
    const QRegularExpression line("stream\nq\n(.*) cm\n/Im0 Do\nQ\n\nendstream");
    return line.match(QString::fromLatin1(document)).captured(1);
}

QString WriteDocumentFile(const QString& name, const QByteArray& document)
{
    // All files share the temporary root, so a test needs a different name for each document it
    // wants to keep apart.
    const QString path = VelloraTest::temporaryRoot() + "/" + name;
    EXPECT_TRUE(VelloraTest::WriteBytes(path, document));
    return path;
}

} // namespace

TEST(WritePrintPdf, PortraitDocumentByteForByte)
{
    // One red and one blue pixel, chosen with zero bytes among them. The expected samples below
    // therefore need an explicit length of 6, as a C string would end at the first zero.
    const std::vector<unsigned char> samples = {255, 0, 0, 0, 0, 255};
    const QByteArray document =
        Document(2, 1, samples, "/DeviceRGB", Letter, 0, QRect(QPoint(36, 36), QPoint(575, 755)));

    // The numbers follow from the text. The header line is 10 bytes, so object 1 starts at 10. The
    // corners of a QRect are inclusive, so 36 to 575 is 540 wide and 36 to 755 is 720 high, with
    // the lower edge at 792 - 36 - 720 = 36. The last object is 21 bytes long, which puts the
    // table at 539 + 21 = 560. A change to the layout moves every later offset.
    const QByteArray expected = QByteArray("%PDF-1.3 \n"
                                           "1 0 obj\n<<\n/Pages 2 0 R\n/Type /Catalog\n>>\nendobj\n"
                                           "2 0 obj\n<<\n/Type /Pages\n/Kids [ 3 0 R ]\n/Count 1\n>>\nendobj\n"
                                           "3 0 obj\n<<\n/Type /Page\n/Parent 2 0 R\n/Resources <<\n"
                                           "/XObject << /Im0 5 0 R >>\n/ProcSet [ /PDF /ImageC ] >>\n"
                                           "/MediaBox [0 0 612 792]\n/CropBox [0 0 612 792]\n/Contents 4 0 R\n"
                                           ">>\nendobj\n"
                                           "4 0 obj\n<<\n/Length 33\n>>\nstream\n"
                                           "q\n540 0 0 720 36 36 cm\n/Im0 Do\nQ\n"
                                           "\nendstream\nendobj\n"
                                           "5 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Name /Im0\n/Width 2\n"
                                           "/Height 1\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n/Length 6\n"
                                           ">>\nstream\n")
                               + QByteArray("\xff\x00\x00\x00\x00\xff", 6)
                               + QByteArray("\nendstream\nendobj\n"
                                            "6 0 obj\n<<\n>>\nendobj\n"
                                            "xref\n0 7\n0000000000 65535 f \n"
                                            "0000000010 00000 n \n0000000059 00000 n \n0000000118 00000 n \n"
                                            "0000000297 00000 n \n0000000380 00000 n \n0000000539 00000 n \n"
                                            "trailer\n<<\n/Size 7\n/Info 6 0 R\n/Root 1 0 R\n>>\nstartxref\n560\n"
                                            "%%EOF");
    // Checked apart from the bytes so that a wrong length shows as a plain number.
    EXPECT_EQ(document.size(), 774);
    EXPECT_EQ(document, expected);
}

TEST(WritePrintPdf, OffsetsLengthsAndContentOfEachOrientation)
{
    struct Case {
        const char* name;
        int orientation;
        QRect rect;
        std::vector<unsigned char> samples;
        const char* colorSpace;
        const char* content;
        // An empty list means that the offsets, startxref and size of the case are not compared
        // with fixed numbers, only with each other.
        std::vector<int> offsets;
        int startxref;
        int size;
    };
    // PDF counts y from the bottom of the sheet. Portrait gives "width 0 0 height left (792 - top
    // - height)": with top -50 and height 200 the last number is 792 + 50 - 200 = 642. Landscape
    // gives "0 width -height 0 (top + height) left", which turns the picture a quarter on the
    // upright sheet: top 36 and height 540 give 576.
    const std::vector<Case> cases = {
        {"portrait RGB", 0, QRect(QPoint(36, 36), QPoint(575, 755)), {1, 2, 3, 4, 5, 6}, "/DeviceRGB",
         "540 0 0 720 36 36", {10, 59, 118, 297, 380, 539}, 560, 774},
        {"landscape CMYK", 1, QRect(QPoint(36, 36), QPoint(755, 575)), {1, 2, 3, 4, 5, 6, 7, 8}, "/DeviceCMYK",
         "0 720 -540 0 576 36", {10, 59, 118, 297, 382, 544}, 565, 779},
        // Any orientation but 0 is landscape.
        {"orientation 2", 2, QRect(QPoint(36, 36), QPoint(755, 575)), {1, 2, 3, 4, 5, 6, 7, 8}, "/DeviceCMYK",
         "0 720 -540 0 576 36", {10, 59, 118, 297, 382, 544}, 565, 779},
        // A rectangle past the page keeps its numbers, negative ones included.
        {"portrait past the top-left corner", 0, QRect(QPoint(-100, -50), QPoint(199, 149)), {9, 9, 9, 9, 9, 9},
         "/DeviceRGB", "300 0 0 200 -100 642", {}, 0, 0},
        {"landscape past the top-left corner", 1, QRect(QPoint(-20, -10), QPoint(99, 89)), {9, 9, 9, 9, 9, 9, 9, 9},
         "/DeviceCMYK", "0 120 -100 0 90 -20", {}, 0, 0},
        {"portrait past the bottom", 0, QRect(QPoint(0, 700), QPoint(611, 899)), {9, 9, 9, 9, 9, 9}, "/DeviceRGB",
         "612 0 0 200 0 -108", {}, 0, 0},
    };
    for (const Case& c : cases) {
        // The picture is a single row, as wide as its samples allow: 6 bytes of RGB or 8 of CMYK
        // are both 2 pixels.
        const unsigned int pixels = unsigned(c.samples.size()) / (QString(c.colorSpace) == "/DeviceRGB" ? 3 : 4);
        const QByteArray document = Document(pixels, 1, c.samples, c.colorSpace, Letter, c.orientation, c.rect);
        EXPECT_EQ(ContentLine(document), QString(c.content)) << c.name;
        // The content's /Length counts its four lines, nothing after them.
        EXPECT_TRUE(document.contains("/Length " + QByteArray::number(QByteArray(c.content).size() + 16) + "\n"))
            << c.name;
        // The boxes stay upright for landscape too; only the matrix turns the picture.
        EXPECT_TRUE(document.contains("/MediaBox [0 0 612 792]\n/CropBox [0 0 612 792]\n")) << c.name;
        EXPECT_TRUE(document.endsWith("\n%%EOF")) << c.name;

        // Every table entry is where its object starts.
        const std::vector<int> offsets = XrefOffsets(document);
        // Fatal, because the loop below indexes six entries.
        ASSERT_EQ(offsets.size(), 6u) << c.name;
        for (int object = 1; object <= 6; ++object)
            EXPECT_TRUE(document.mid(offsets[object - 1]).startsWith(QByteArray::number(object) + " 0 obj\n"))
                << c.name << " object " << object;
        // Searched from the end, so that sample bytes cannot be taken for the table. The word
        // inside "startxref" does not match either, as an offset follows it and not "0 7".
        const int xref = document.lastIndexOf("xref\n0 7\n");
        EXPECT_TRUE(document.endsWith("startxref\n" + QByteArray::number(xref) + "\n%%EOF")) << c.name;
        if (!c.offsets.empty()) {
            EXPECT_EQ(offsets, c.offsets) << c.name;
            EXPECT_EQ(xref, c.startxref) << c.name;
            EXPECT_EQ(document.size(), c.size) << c.name;
        }
    }
}

TEST(WritePrintPdf, NumbersStayPlainUnderAGermanDefaultLocale)
{
    // 1500 pixels of 3 bytes make 4500, and the page and rectangle have four or five digits as
    // well, because a German locale would group these numbers with dots. Letter's numbers stay
    // below 1000 and would not show it.
    const std::vector<unsigned char> samples(3 * 1500, 7);
    const QSize poster(10000, 12000);
    const QRect rect(QPoint(1000, 2000), QPoint(4599, 5799));
    const QByteArray portrait = Document(1500, 1, samples, "/DeviceRGB", poster, 0, rect);
    const QByteArray landscape = Document(1500, 1, samples, "/DeviceRGB", poster, 1, rect);

    // A default-constructed QLocale is the current default, kept here so that it can be put back.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // where installed; Qt's default locale is what counts
    const QByteArray germanPortrait = Document(1500, 1, samples, "/DeviceRGB", poster, 0, rect);
    const QByteArray germanLandscape = Document(1500, 1, samples, "/DeviceRGB", poster, 1, rect);
    std::setlocale(LC_ALL, "C");
    // The default locale belongs to the whole process, so later tests would inherit the German
    // one.
    QLocale::setDefault(before);

    // The German documents must equal those written beforehand. The fixed numbers after this rule
    // out that both are wrong in the same way: 12000 - 2000 - 3800 = 6200 in portrait, 2000 + 3800
    // = 5800 in landscape.
    EXPECT_EQ(germanPortrait, portrait);
    EXPECT_EQ(germanLandscape, landscape);
    EXPECT_EQ(ContentLine(portrait), "3600 0 0 3800 1000 6200");
    EXPECT_EQ(ContentLine(landscape), "0 3600 -3800 0 5800 1000");
    EXPECT_TRUE(portrait.contains("/MediaBox [0 0 10000 12000]\n/CropBox [0 0 10000 12000]\n"));
    EXPECT_TRUE(portrait.contains("/Width 1500\n/Height 1\n"));
    EXPECT_TRUE(portrait.contains("/Length 4500\n"));
}

// 3 x 2 pixels, RGB and CMYK, as device samples and with the ICC profile they
// are in (the device space its alternate).
TEST(WritePrintPdf, PdfToolsReadTheDocument)
{
    const std::vector<unsigned char> srgb = PrintSystemProfile();
    const std::vector<unsigned char> cmykProfile = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    // With an empty profile the sRGB case would be written as device samples and test nothing new.
    ASSERT_FALSE(srgb.empty());
    struct Case {
        const char* name;
        const char* colorSpace;
        unsigned int components;
        int orientation;
        // The name pdfimages lists for the colour space; it is "icc" as soon as a profile is
        // embedded, whatever the number of components.
        const char* listedColor;
        std::vector<unsigned char> profile;
    };
    std::vector<Case> cases = {
        {"rgb.pdf", "/DeviceRGB", 3, 0, "rgb", {}},
        {"cmyk.pdf", "/DeviceCMYK", 4, 1, "cmyk", {}},
        {"srgb.pdf", "/DeviceRGB", 3, 0, "icc", srgb},
    };
    // The CMYK profile is read from a file; if that gave no bytes, its case is left out and the
    // others still run.
    if (!cmykProfile.empty())
        cases.push_back({"cmyk-icc.pdf", "/DeviceCMYK", 4, 1, "icc", cmykProfile});
    for (const Case& c : cases) {
        // Steps of 11 keep all samples different: the 24 of the CMYK picture end at 23 x 11 = 253,
        // still within a byte, so a swapped or shifted sample shows.
        std::vector<unsigned char> samples(3 * 2 * c.components);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (unsigned char)(i * 11);
        // This QRect is given as x, y, width and height, unlike the corner pairs used elsewhere
        // here.
        const QByteArray document =
            Document(3, 2, samples, c.colorSpace, Letter, c.orientation, QRect(72, 72, 300, 200), c.profile);
        const QString pdf = WriteDocumentFile(c.name, document);

        // Every table entry is where its object starts; the profile is a seventh.
        const int objects = c.profile.empty() ? 6 : 7;
        const std::vector<int> offsets = XrefOffsets(document);
        ASSERT_EQ(offsets.size(), std::size_t(objects)) << c.name;
        for (int object = 1; object <= objects; ++object)
            EXPECT_TRUE(document.mid(offsets[object - 1]).startsWith(QByteArray::number(object) + " 0 obj\n"))
                << c.name << " object " << object;
        // The size also counts the free entry of object 0, so it is one more than the number of
        // objects.
        EXPECT_TRUE(document.contains("trailer\n<<\n/Size " + QByteArray::number(objects + 1) + "\n")) << c.name;

        const VelloraTest::PrintToolRun check = VelloraTest::RunPrintTool("qpdf", {"--check", pdf});
        EXPECT_EQ(check.exitCode, 0) << c.name << ": " << check.output.toStdString() << check.errors.toStdString();
        EXPECT_TRUE(check.output.contains("No syntax or stream encoding errors found")) << check.output.toStdString();
        // qpdf must print nothing on standard error, so warnings fail the test as well.
        EXPECT_TRUE(check.errors.isEmpty()) << check.errors.toStdString();

        // pdfinfo pads its columns; simplified() reduces each run of blanks to one, so the plain
        // substrings match.
        const QString info = QString::fromLatin1(VelloraTest::RunPrintTool("pdfinfo", {pdf}).output).simplified();
        EXPECT_TRUE(info.contains("Pages: 1")) << info.toStdString();
        EXPECT_TRUE(info.contains("PDF version: 1.3")) << info.toStdString();
        EXPECT_TRUE(info.contains("Page size: 612 x 792 pts (letter)")) << info.toStdString();

        // page num type width height color comp bpc enc interp object ID ...
        const VelloraTest::PrintToolRun images = VelloraTest::RunPrintTool("pdfimages", {"-list", pdf});
        const QList<QByteArray> lines = images.output.split('\n');
        ASSERT_GE(lines.size(), 3) << images.output.toStdString();
        const QStringList fields = QString::fromLatin1(lines[2]).split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 10) << lines[2].toStdString();
        // Skips the page and picture numbers and compares the eight columns from type to interp.
        // "image" in the enc column means that the samples are stored without compression.
        EXPECT_EQ(fields.mid(2, 8), QStringList({"image", "3", "2", c.listedColor, QString::number(c.components), "8",
                                                  "image", "no"}))
            << c.name;

        // The samples arrive unchanged, and so does the profile.
        const QByteArray stream = VelloraTest::PdfStream(pdf, 5);
        EXPECT_EQ(stream, QByteArray(reinterpret_cast<const char*>(samples.data()), int(samples.size()))) << c.name;
        if (c.profile.empty())
            continue;
        const QByteArray profile = VelloraTest::PdfStream(pdf, 7);
        EXPECT_EQ(std::vector<unsigned char>(profile.begin(), profile.end()), c.profile) << c.name;
        // Without the raw stream option qpdf prints the object's dictionary, which must name the
        // device space as the alternate and the matching number of components.
        const QByteArray dictionary =
            VelloraTest::RunPrintTool("qpdf", {"--show-object=7", pdf}).output.simplified();
        EXPECT_TRUE(dictionary.contains("/Alternate " + QByteArray(c.colorSpace))) << dictionary.toStdString();
        EXPECT_TRUE(dictionary.contains("/N " + QByteArray::number(c.components))) << dictionary.toStdString();
    }
}

// Rendered at 72 dpi, one pixel a point: the picture's box lies on the
// rectangle within a pixel, and the sheet of a landscape page, turned a
// quarter clockwise, shows the picture upright.
TEST(WritePrintPdf, RendererPutsThePictureOnItsRectangle)
{
    // 2 x 2: red, green / blue, black.
    const std::vector<unsigned char> samples = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    // Indexed by row and column, in the order of the samples. None of the four colours is white,
    // so the search for the picture's box below can treat white as empty page.
    const QRgb quadrantColors[2][2] = {{qRgb(255, 0, 0), qRgb(0, 255, 0)}, {qRgb(0, 0, 255), qRgb(0, 0, 0)}};
    struct Case {
        int orientation;
        QRect rect;
    };
    // For each orientation: the margins, a rectangle inside the page, one past the top-left corner
    // and one past the bottom-right. The last landscape one starts at 700, 500 because that page
    // is 792 x 612.
    const std::vector<Case> cases = {
        {0, QRect(QPoint(36, 36), QPoint(575, 755))}, {0, QRect(QPoint(100, 200), QPoint(299, 349))},
        {0, QRect(QPoint(-50, -30), QPoint(199, 99))}, {0, QRect(QPoint(500, 700), QPoint(699, 899))},
        {1, QRect(QPoint(36, 36), QPoint(755, 575))}, {1, QRect(QPoint(100, 200), QPoint(299, 349))},
        {1, QRect(QPoint(-50, -30), QPoint(199, 99))}, {1, QRect(QPoint(700, 500), QPoint(899, 699))},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString name = QString("case%1").arg(index++);
        const QString pdf =
            WriteDocumentFile(name + ".pdf", Document(2, 2, samples, "/DeviceRGB", Letter, c.orientation, c.rect));
        const QString prefix = VelloraTest::temporaryRoot() + "/" + name;
        // With -singlefile pdftoppm adds no page number, so the result is exactly the prefix plus
        // ".png".
        const VelloraTest::PrintToolRun render =
            VelloraTest::RunPrintTool("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, prefix});
        ASSERT_EQ(render.exitCode, 0) << render.errors.toStdString();
        QImage sheet(prefix + ".png");
        // The sheet is upright in both orientations. This also stops the test if the picture could
        // not be loaded, since a null image has no size.
        ASSERT_EQ(sheet.size(), Letter) << name.toStdString();
        sheet = sheet.convertToFormat(QImage::Format_RGB32);
        // The page as oriented.
        const QImage page = c.orientation == 0 ? sheet : sheet.transformed(QTransform().rotate(90));
        // The index has already been raised for this case, so 5 is the fifth one, the first
        // landscape page.
        if (index == 5)
            VelloraTest::saveScreenshot(page, "landscape-turned");

        // Only the part on the page can be found, so the rectangle is clipped first.
        const QRect expected = c.rect.intersected(QRect(QPoint(0, 0), page.size()));
        // Starts as a null rectangle; uniting it with the first coloured pixel gives that pixel,
        // and each further one widens the box.
        QRect found;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (page.pixel(x, y) != qRgb(255, 255, 255))
                    found |= QRect(x, y, 1, 1);
        EXPECT_LE(std::abs(found.left() - expected.left()), 1) << name.toStdString();
        EXPECT_LE(std::abs(found.top() - expected.top()), 1) << name.toStdString();
        EXPECT_LE(std::abs(found.right() - expected.right()), 1) << name.toStdString();
        EXPECT_LE(std::abs(found.bottom() - expected.bottom()), 1) << name.toStdString();

        // The centre of each quadrant of the rectangle, where it is on the page.
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column) {
                // The centres lie at a quarter and three quarters of each side: for left 36 and
                // width 540 they are at 36 + 135 = 171 and 36 + 405 = 441. The unclipped rectangle
                // is used, since a cut-off picture keeps its scale.
                const QPoint centre(c.rect.left() + c.rect.width() * (2 * column + 1) / 4,
                                    c.rect.top() + c.rect.height() * (2 * row + 1) / 4);
                // Where the rectangle runs off the page, some centres do too. At left 500 and
                // width 200 they are at 550 and 650, and the second is past the last column, 611.
                if (!page.rect().contains(centre))
                    continue;
                EXPECT_EQ(page.pixel(centre), quadrantColors[row][column])
                    << name.toStdString() << " quadrant " << row << "," << column;
            }
    }
}

TEST(WritePrintPdf, FailingDevicesAreReported)
{
    const std::vector<unsigned char> samples(6, 1);
    const QRect rect(QPoint(36, 36), QPoint(575, 755));

    // A device full from the first byte (unbuffered, so every write meets it).
    QFile full("/dev/full");
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_FALSE(WritePrintPdf(&full, 2, 1, samples, "/DeviceRGB", Letter, 0, rect));
    // The error stays on the device, so a caller can still read the reason after the writer has
    // returned false.
    EXPECT_NE(full.error(), QFileDevice::NoError);

    // A device not open for writing.
    QBuffer readOnly;
    // Open, but for reading only: the writer must return false and leave the buffer empty.
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(WritePrintPdf(&readOnly, 2, 1, samples, "/DeviceRGB", Letter, 0, rect));
    EXPECT_TRUE(readOnly.data().isEmpty());
    QBuffer closed;
    // Never opened at all, unlike the buffer above; a missing device, next, must also give false
    // and not be dereferenced.
    EXPECT_FALSE(WritePrintPdf(&closed, 2, 1, samples, "/DeviceRGB", Letter, 0, rect));
    EXPECT_FALSE(WritePrintPdf(nullptr, 2, 1, samples, "/DeviceRGB", Letter, 0, rect));
}
