#include "app/print/PrintWorker.h"

#include <QFile>

#include <cups/cups.h>
#include <lcms2.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/print/PrintPdf.h"
#include "app/print/PrintSamples.h"
#include "core/image/ImageLimits.h"
#include "core/image/color/ColorManager.h"

namespace {

QString CupsLastErrorText()
{
    return QString::fromLatin1(cupsLastErrorString());
}

std::atomic<PrintWorker::ErrorTextFunction> errorTextFunction{&CupsLastErrorText};

// Asked for a password, a job answers none: CUPS then reports the refusal,
// where its own default would wait at a terminal prompt.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
}

// The name the profile dialogs show, or an empty text when it is not registered.
QString ProfileName(const ColorProfileHash& hash)
{
    using Profile = Vellora::ColorManager::ColorProfile;
    std::vector<std::pair<QString, ColorProfileHash>> profiles;
    Vellora::ColorManager::colorProfileNamesAndHashesSorted(
        profiles, {Profile::RGB, Profile::CMYK, Profile::Lab},
        {Profile::BuiltIn, Profile::System, Profile::User, Profile::Embedded});
    for (const auto& [name, profileHash] : profiles)
        if (profileHash == hash)
            return name;
    return QString();
}

// Why writing to the spool file stopped. Qt keeps no reason for a write that
// stopped part way (a full disk, a file size limit), so the descriptor is
// asked with one more byte; the file is removed afterwards anyway.
QString WriteFailureText(int descriptor)
{
    const char byte = 0;
    if (::write(descriptor, &byte, 1) < 0)
        return QStringLiteral("The print document could not be written: %1").arg(qt_error_string(errno));
    return QStringLiteral("The print document could not be written.");
}

// Little CMS profile handles owned by one conversion.
struct Profile {
    explicit Profile(void* handle) : handle(handle) {}
    ~Profile()
    {
        if (handle)
            cmsCloseProfile(handle);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    void* handle;
};

// Sizes the sample buffer, catching a refusal of the memory.
bool Allocate(std::vector<unsigned char>& samples, std::uint64_t bytes)
{
    try {
        samples.resize(std::size_t(bytes));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

} // namespace

struct PrintWorker::Samples {
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<unsigned char> bytes;
    QString colorSpace;
    std::vector<unsigned char> profile; // ICC bytes the samples are in; empty for the printer's CMYK
};

PrintWorker::PrintWorker(const PrintInfo& info, Vellora::ThreadedOperationStatus* status)
    : m_info(info), m_status(status)
{
}

void PrintWorker::setErrorTextFunction(ErrorTextFunction function)
{
    errorTextFunction = function ? function : &CupsLastErrorText;
}

QString PrintWorker::noImageText()
{
    return QStringLiteral("Rendered image does not contain any data.");
}

QString PrintWorker::noMemoryText()
{
    return QStringLiteral("There is not enough memory to print the picture.");
}

QString PrintWorker::notAcceptedText()
{
    return QStringLiteral("The print system did not accept the job.");
}

QString PrintWorker::printSystemUnreachableText(const QString& printerName)
{
    return QStringLiteral("The print system could not be reached to print on \"%1\". Make sure it is running.")
        .arg(printerName);
}

QString PrintWorker::printerGoneText(const QString& printerName)
{
    return QStringLiteral("The printer \"%1\" no longer exists. Choose another printer.").arg(printerName);
}

bool PrintWorker::wasCanceled()
{
    if (!m_status || m_status->load() != 1)
        return false;
    Q_EMIT error(QString());
    return true;
}

void PrintWorker::process()
{
    Q_EMIT progress(0);
    // Per thread in libcups: this thread never prompts.
    cupsSetPasswordCB2(NoPassword, nullptr);

    Samples samples;
    if (!prepareSamples(samples))
        return;
    if (wasCanceled())
        return;
    Q_EMIT progress(50);
    printDocument(samples);
}

bool PrintWorker::prepareSamples(Samples& samples)
{
    const std::shared_ptr<const Vellora::Image> source = std::move(m_info.image);
    if (!source || source->width == 0 || source->height == 0 || !source->data) {
        Q_EMIT error(noImageText());
        return false;
    }
    if (!Vellora::IsImageSizeAllowed(source->width, source->height)) {
        Q_EMIT error(QStringLiteral("The picture is too large to print."));
        return false;
    }

    // The backdrop is laid in place when this job holds the only reference to
    // its copy (the dialog hands it over); a picture still shared elsewhere is
    // copied first, since a shared image is never written.
    std::shared_ptr<Vellora::Image> image;
    if (source.use_count() == 1)
        image = std::const_pointer_cast<Vellora::Image>(source);
    else
        image = std::make_shared<Vellora::Image>(*source);
    if (!image->data) {
        Q_EMIT error(noMemoryText());
        return false;
    }

    ApplyWhiteBackdrop(*image);
    if (wasCanceled())
        return false;
    Q_EMIT progress(25);

    samples.width = image->width;
    samples.height = image->height;
    const unsigned int bytesPerPixel = m_info.usePrinterProfile ? 4 : 3;
    if (!Allocate(samples.bytes, PrintSampleBytes(*image, bytesPerPixel))) {
        Q_EMIT error(noMemoryText());
        return false;
    }
    if (!m_info.usePrinterProfile) {
        // The print system takes RGB as sRGB, whether or not it reads the
        // profile the document declares.
        samples.profile = PrintSystemProfile();
        if (!ConvertToSRGB(*image)) {
            Q_EMIT error(QStringLiteral("The picture could not be converted to sRGB for the print system."));
            return false;
        }
        PackRGB8(*image, samples.bytes.data());
        samples.colorSpace = QStringLiteral("/DeviceRGB");
        return true;
    }
    if (!convertToPrinterProfile(*image, samples))
        return false;
    samples.colorSpace = QStringLiteral("/DeviceCMYK");
    return true;
}

bool PrintWorker::convertToPrinterProfile(const Vellora::Image& image, Samples& samples)
{
    const Profile output(Vellora::ColorManager::copyColorProfileByHash(m_info.printerProfileHash));
    if (!output.handle) {
        Q_EMIT error(QStringLiteral("The printer profile is not installed. Choose another printer profile, or print "
                                    "without one."));
        return false;
    }
    const Profile input(Vellora::ColorManager::copyColorProfileByHash(image.colorProfileHash));
    if (!input.handle
        || !ConvertToCMYK8(image, input.handle, output.handle, unsigned(m_info.renderingIntent),
                           m_info.blackPointCompensation, samples.bytes.data())) {
        // Never an unconverted or blank page in its place.
        Q_EMIT error(QStringLiteral("The picture could not be converted with the printer profile \"%1\".")
                         .arg(ProfileName(m_info.printerProfileHash)));
        return false;
    }
    return true;
}

void PrintWorker::printDocument(const Samples& samples)
{
    char name[512] = {};
    const int descriptor = cupsTempFd(name, sizeof name);
    if (descriptor < 0) {
        const int why = errno;
        cupsError(QStringLiteral("The print spool file could not be created: %1").arg(qt_error_string(why)));
        return;
    }
    const QString spoolFile = QString::fromLocal8Bit(name);

    // Every write, the flush and both closes must succeed: a truncated
    // document is never submitted.
    QString failure;
    {
        QFile file;
        if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::DontCloseHandle)) {
            failure = file.errorString();
        } else {
            const bool written = WritePrintPdf(&file, samples.width, samples.height, samples.bytes, samples.colorSpace,
                                               m_info.pageSize, m_info.orientation, m_info.imageRect,
                                               samples.profile)
                                 && file.flush();
            file.close();
            if (!written)
                failure = WriteFailureText(descriptor);
        }
    }
    if (::close(descriptor) != 0 && failure.isEmpty())
        failure = qt_error_string(errno);
    if (!failure.isEmpty()) {
        QFile::remove(spoolFile);
        Q_EMIT error(failure);
        return;
    }
    if (wasCanceled()) {
        QFile::remove(spoolFile);
        return;
    }
    Q_EMIT progress(75);

    const int job = cupsPrintFile(m_info.printerName.toLocal8Bit().constData(), name,
                                  m_info.title.toLocal8Bit().constData(), 0, nullptr);
    QFile::remove(spoolFile);
    if (job == 0) {
        const QString unreachable = unreachablePrinterText();
        if (!unreachable.isEmpty())
            Q_EMIT error(unreachable);
        else
            cupsError(notAcceptedText());
        return;
    }
    Q_EMIT progress(100);
    Q_EMIT success();
}

void PrintWorker::cupsError(const QString& fallback)
{
    const QString text = errorTextFunction.load()();
    Q_EMIT error(text.isEmpty() ? fallback : text);
}

// A queue that answers refuses with a status of its own ("not accepting
// jobs"). Without an answer, libcups reports an internal error whose text is
// the last system call's ("No such file or directory" both for a print server
// that went away and for a removed queue), so the two are told apart by asking
// the print system itself.
QString PrintWorker::unreachablePrinterText() const
{
    const ipp_status_t status = cupsLastError();
    if (status != IPP_STATUS_ERROR_INTERNAL && status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE
        && status != IPP_STATUS_ERROR_NOT_FOUND)
        return QString();
    http_t* connection =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!connection)
        return printSystemUnreachableText(m_info.printerName);
    cups_dest_t* destination = cupsGetNamedDest(connection, m_info.printerName.toLocal8Bit().constData(), nullptr);
    httpClose(connection);
    if (!destination)
        return printerGoneText(m_info.printerName);
    cupsFreeDests(1, destination);
    return QString();
}
