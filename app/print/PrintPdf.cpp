#include "app/print/PrintPdf.h"

#include <QIODevice>
#include <QLocale>
#include <QTextStream>

#include <cstdint>

namespace {

// The text of the document goes through one stream; offsets are read from the
// device after each flush, never computed, so they are whatever really landed.
class PdfText {
public:
    explicit PdfText(QIODevice* device) : m_device(device), m_stream(device)
    {
        m_stream.setCodec("ISO 8859-1");
        m_stream.setLocale(QLocale::c());
    }

    QTextStream& stream() { return m_stream; }

    // Flushes the text written so far; false once anything failed.
    bool flush()
    {
        m_stream.flush();
        if (m_stream.status() != QTextStream::Ok)
            m_ok = false;
        return m_ok;
    }

    // Flushes and records where the next object starts.
    bool mark()
    {
        if (!flush())
            return false;
        const qint64 position = m_device->pos();
        if (position < 0)
            return m_ok = false;
        m_offsets.push_back(position);
        return true;
    }

    bool writeRaw(const std::vector<unsigned char>& bytes)
    {
        if (!flush())
            return false;
        if (bytes.empty())
            return true;
        const qint64 size = qint64(bytes.size());
        if (m_device->write(reinterpret_cast<const char*>(bytes.data()), size) != size)
            m_ok = false;
        return m_ok;
    }

    // Offset of object `number` (from 1), or, one past the last object, of the
    // cross-reference table.
    qint64 offset(int number) const { return m_offsets[std::size_t(number - 1)]; }

private:
    QIODevice* m_device;
    QTextStream m_stream;
    std::vector<qint64> m_offsets;
    bool m_ok = true;
};

// Numbers of the content stream come from a QRect's int fields; their sums
// are formed in 64 bits so that a rectangle at the int limits cannot wrap.
QString ContentText(const QSize& pageSize, int orientation, const QRect& rect)
{
    const std::int64_t left = rect.left();
    const std::int64_t top = rect.top();
    const std::int64_t right = rect.right();
    const std::int64_t bottom = rect.bottom();
    const std::int64_t width = right - left + 1;
    const std::int64_t height = bottom - top + 1;
    auto n = [](std::int64_t value) { return QString::number(qint64(value)); };

    QString matrix;
    if (orientation == 0) {
        // [w 0 0 h left f]: the picture's lower edge at H - bottom - 1.
        const std::int64_t f = std::int64_t(pageSize.height()) - (bottom + 1);
        matrix = n(width) + " 0 0 " + n(height) + " " + n(left) + " " + n(f) + " cm";
    } else {
        // [0 w -h 0 e left]: the landscape page's top-left corner is the
        // sheet's bottom-left one, so the sheet turned a quarter clockwise
        // shows the picture upright.
        const std::int64_t e = bottom + 1;
        matrix = "0 " + n(width) + " " + n(-height) + " 0 " + n(e) + " " + n(left) + " cm";
    }
    return "q\n" + matrix + "\n/Im0 Do\nQ\n";
}

} // namespace

bool WritePrintPdf(QIODevice* device, unsigned int width, unsigned int height,
                   const std::vector<unsigned char>& samples, const QString& colorSpace, const QSize& pageSize,
                   int orientation, const QRect& imageRect, const std::vector<unsigned char>& profile)
{
    if (!device || !device->isWritable())
        return false;
    const QString pageWidth = QString::number(pageSize.width());
    const QString pageHeight = QString::number(pageSize.height());
    const QString content = ContentText(pageSize, orientation, imageRect);

    // Written in file order; after each part the position where the next
    // object begins is recorded.
    const QString header = "%PDF-1.3 \n";
    const QString catalog = "1 0 obj\n<<\n/Pages 2 0 R\n/Type /Catalog\n>>\nendobj\n";
    const QString pages = "2 0 obj\n<<\n/Type /Pages\n/Kids [ 3 0 R ]\n/Count 1\n>>\nendobj\n";
    // The page is always described in portrait; landscape lives in the content.
    const QString page = "3 0 obj\n<<\n/Type /Page\n/Parent 2 0 R\n/Resources <<\n/XObject << /Im0 5 0 R >>\n"
                         "/ProcSet [ /PDF /ImageC ] >>\n/MediaBox [0 0 " + pageWidth + " " + pageHeight +
                         "]\n/CropBox [0 0 " + pageWidth + " " + pageHeight + "]\n/Contents 4 0 R\n>>\nendobj\n";
    const QString contentObject = "4 0 obj\n<<\n/Length " + QString::number(content.size()) + "\n>>\nstream\n" +
                                  content + "\nendstream\nendobj\n";
    // With a profile the samples say what they mean: an ICC-based space (seventh
    // object), the device space its alternate for readers that ignore it.
    const bool withProfile = !profile.empty();
    const QString imageSpace = withProfile ? QStringLiteral("[/ICCBased 7 0 R]") : colorSpace;
    const QString imageHead = "5 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Name /Im0\n/Width " +
                              QString::number(width) + "\n/Height " + QString::number(height) + "\n/ColorSpace " +
                              imageSpace + "\n/BitsPerComponent 8\n/Length " +
                              QString::number(qulonglong(samples.size())) + "\n>>\nstream\n";
    const QString streamTail = "\nendstream\nendobj\n";
    const QString info = "6 0 obj\n<<\n>>\nendobj\n";
    const QString profileHead = "7 0 obj\n<<\n/N " + QString::number(colorSpace == "/DeviceCMYK" ? 4 : 3) +
                                "\n/Alternate " + colorSpace + "\n/Length " +
                                QString::number(qulonglong(profile.size())) + "\n>>\nstream\n";
    const int objects = withProfile ? 7 : 6;

    PdfText text(device);
    QTextStream& out = text.stream();
    for (const QString* part : {&header, &catalog, &pages, &page, &contentObject}) {
        out << *part;
        if (!text.mark())
            return false;
    }
    // The samples go to the device itself, in one write, after the text before them.
    out << imageHead;
    if (!text.writeRaw(samples))
        return false;
    for (const QString* part : {&streamTail, &info}) {
        out << *part;
        if (!text.mark())
            return false;
    }
    if (withProfile) {
        out << profileHead;
        if (!text.writeRaw(profile))
            return false;
        out << streamTail;
        if (!text.mark())
            return false;
    }

    // Ten digits hold every offset a document of an allowed image can reach.
    const QString size = QString::number(objects + 1);
    out << "xref\n0 " << size << "\n0000000000 65535 f \n";
    for (int object = 1; object <= objects; ++object)
        out << QStringLiteral("%1").arg(text.offset(object), 10, 10, QLatin1Char('0')) << " 00000 n \n";
    out << "trailer\n<<\n/Size " << size << "\n/Info 6 0 R\n/Root 1 0 R\n>>\nstartxref\n"
        << QString::number(text.offset(objects + 1)) << "\n%%EOF";
    return text.flush();
}
